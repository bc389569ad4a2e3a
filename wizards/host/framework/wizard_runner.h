// The wizard runner: a stack of (wizard, step) entries that it grows by
// creating each step by name, letting its wizard prepare it and having the
// host show it, and that the buttons and the wizards' verbs move along.
//
// Threading: user-interface thread only; nothing is locked. A host's
// Progress may pump window messages in the middle of a press, so a host
// disables its buttons in BeginProgress until the next step is shown.
// Errors of the wizards, of loading a wizard and of the host are not caught:
// they reach the caller of CreateWizardRunner or PressButton.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "wizards/host/framework/wizard_classes.h"
#include "wizards/host/framework/wizard_plugin.h"

// What shows the steps; each host implements it. The runner calls ShowStep
// after every push and when a step is on top again, ReadStep before the
// wizard hears of Next or Finish, BeginProgress once a progress step is
// shown and before its work starts, Progress whenever the wizard reports,
// and Close on the verb "close".
class ISolvanWizardHost {
 public:
  virtual void ShowStep(TSolvanWizardStep* step) = 0;
  virtual void ReadStep(TSolvanWizardStep* step) = 0;
  virtual void BeginProgress(TSolvanWizardStep* step) = 0;
  // True to continue.
  virtual bool Progress(TSolvanWizardStep* step, const std::string& title, int32_t position,
                        const std::string& subtitle) = 0;
  virtual void Close() = 0;

 protected:
  ~ISolvanWizardHost() = default;
};

// A run as its host drives it; the host owns it.
class IWizardRunner {
 public:
  virtual ~IWizardRunner() = default;
  // The plug-in name of the wizard of the step pushed last.
  virtual std::string GetTitle() = 0;
  // The folder of that wizard's description, ending in "/".
  virtual std::string GetFolder() = 0;
  // One WizardButton bit; true when the run moved or the press was taken.
  virtual bool PressButton(int32_t button) = 0;
};

// The verb "wizard" could not load its wizard; the loader's message.
class EFailedToLoadNewWizard : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry of the stack; it holds its wizard and its step.
struct TWizardStepInfo {
  solvan::com::ComPtr<TWizardPlugin> Wizard;
  solvan::com::ComPtr<TSolvanWizardStep> Step;
};

// Bottom first. Last and GetItem raise the list's index error outside it.
class TWizardStepStack {
 public:
  void Add(TWizardStepInfo entry) { entries_.push_back(std::move(entry)); }
  const TWizardStepInfo& Last() const;
  void DeleteLast();
  const TWizardStepInfo& GetItem(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::vector<TWizardStepInfo> entries_;
};

// The answers of ParseNextStepName.
enum TNextStepCode : int32_t {
  nsNone = -1,   // nothing recognised: the text is taken whole as a step name
  nsStep = 0,    // a step name
  nsStart = 1,   // "start:": the top wizard's first step again
  nsRoot = 2,    // "root:": the run's first step again
  nsBack = 3,    // "back:": the step below
  nsBackTo = 4,  // "back:NAME": that step of the top wizard
  nsReload = 5,  // "reload:NAME": that step of the top wizard, prepared anew
  nsWizard = 6,  // "wizard:{ID}": another wizard's first step
  nsClose = 7,   // "close:": the host closes the run
};

// Uncounted: its host owns it, and destroying it frees the wizard list and
// the stack. Steps hold it as their wizard system without a count.
class TWizardRunner : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardSystem>,
                      public IWizardRunner {
 public:
  // Scans the installed wizards (below plugins_folder when one is given).
  TWizardRunner(ISolvanWizardHost* host, const std::string& plugins_folder);
  ~TWizardRunner() override;

  // Loads the wizard and pushes its step "start".
  void Start(const std::string& plugin_id);

  std::string GetTitle() override { return title_; }
  std::string GetFolder() override { return folder_; }
  bool PressButton(int32_t button) override;

  // Always nil.
  HRESULT GetHostObject(IUnknown** host) override;

  // Splits the text at its first colon into a verb (trimmed, ASCII letters
  // lower-cased) and an argument (trimmed) and answers the verb's code,
  // changing the text as the verb says.
  static int32_t ParseNextStepName(std::string& text);

  const TWizardStepStack& Stack() const { return stack_; }
  TSolvanWizardStep* CurrentStep() const { return stack_.Last().Step.get(); }

 private:
  enum class TPress { Refused, Taken, ProgressShown };

  TPress PressOnce(int32_t button);
  TPress PressNext(const TWizardStepInfo& top);
  void PushStep(const solvan::com::ComPtr<TWizardPlugin>& wizard, const std::string& name);
  bool StepProgress(ISolvanWizardStep* step, const std::string& title, int32_t position, const std::string& subtitle);

  ISolvanWizardHost* const host_;
  TWizardStepStack stack_;
  std::string title_;
  std::string folder_;
  TInstalledWizardList wizards_;
};

// A runner that has pushed and shown the wizard's "start" (so the host shows
// a step before it holds the runner). Loading or preparing errors reach the
// caller.
std::unique_ptr<IWizardRunner> CreateWizardRunner(ISolvanWizardHost* host, const std::string& plugin_id,
                                                  const std::string& plugins_folder = "");
