// The step objects of a wizard run: the step a wizard fills and a host shows,
// its labelled values, and the progress sink a library import reports into.
// Both wizard hosts link these.
//
// Threading: user-interface thread only; nothing is locked. A progress
// callback may pump window messages, so UpdateProgress can see user input
// handled during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/wizard.h"

class TSolvanItemList;

// The buttons a step offers, a bit set.
namespace WizardButton {
inline constexpr int32_t Skip = 1;
inline constexpr int32_t Back = 2;
inline constexpr int32_t Next = 4;
inline constexpr int32_t Finish = 8;
}  // namespace WizardButton

// How a host presents a step.
namespace WizardStepType {
inline constexpr int32_t Plain = 1;
inline constexpr int32_t SingleChoice = 2;
inline constexpr int32_t MultipleChoice = 3;
inline constexpr int32_t Properties = 4;
inline constexpr int32_t Progress = 5;
inline constexpr int32_t SingleFolder = 6;
inline constexpr int32_t MultipleFolder = 7;
inline constexpr int32_t File = 8;
inline constexpr int32_t FreeText = 9;
inline constexpr int32_t UserPwd = 10;
}  // namespace WizardStepType

// Progress reported on a step: (step, title, position 0..100 or -1 when
// unknown, subtitle) → true to continue. Errors it raises reach the reporter
// as an error result.
using TWizardProgressEvent =
    std::function<bool(ISolvanWizardStep* step, const std::string& title, int32_t position, const std::string& subtitle)>;

class TSolvanWizardStepProperty
    : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardStepProperty> {
 public:
  explicit TSolvanWizardStepProperty(std::string name);
  ~TSolvanWizardStepProperty() override;

  HRESULT GetName(std::string* name) override;
  HRESULT GetCaption(std::string* caption) override;
  HRESULT SetCaption(const std::string& caption) override;
  HRESULT GetChoices(ISolvanItemList** choices) override;
  HRESULT GetValue(solvan::oleauto::Variant* value) override;
  HRESULT SetValue(const solvan::oleauto::Variant& value) override;
  // A choice with "caption" and "id"; no "selected".
  HRESULT AddChoice(const std::string& caption, const solvan::oleauto::Variant& id, ISolvanItem** choice) override;

 private:
  const std::string name_;
  std::string caption_;
  solvan::com::ComPtr<TSolvanItemList> choices_;
  solvan::oleauto::Variant value_;
};

class TSolvanWizardStep : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardStep> {
 public:
  explicit TSolvanWizardStep(std::string name);
  ~TSolvanWizardStep() override;

  // ---- ISolvanWizardStep (setters store what they are given, unchecked) ----
  HRESULT GetName(std::string* name) override;
  HRESULT GetTitle(std::string* title) override;
  HRESULT SetTitle(const std::string& title) override;
  HRESULT GetHelpText(std::string* text) override;
  HRESULT SetHelpText(const std::string& text) override;
  HRESULT GetButtons(int32_t* buttons) override;
  HRESULT SetButtons(int32_t buttons) override;
  HRESULT GetStepType(int32_t* step_type) override;
  HRESULT SetStepType(int32_t step_type) override;
  HRESULT GetNextStep(std::string* name) override;
  HRESULT SetNextStep(const std::string& name) override;
  HRESULT GetValues(ISolvanItem** values) override;
  HRESULT GetWizardSystem(ISolvanWizardSystem** system) override;
  // A choice with "caption", "next-step" and "selected".
  HRESULT AddChoice(const std::string& caption, const std::string& next_step, VARIANT_BOOL selected,
                    ISolvanItem** choice) override;
  // A new list of the very choice items whose "selected" is true, in order.
  HRESULT GetSelectedChoices(ISolvanItemList** choices) override;
  // A choice with "caption", "id" and "selected".
  HRESULT AddChoiceEx(const std::string& caption, const solvan::oleauto::Variant& id, VARIANT_BOOL selected,
                      ISolvanItem** choice) override;
  HRESULT AddProperty(const std::string& name, ISolvanWizardStepProperty** property) override;
  HRESULT GetPropertyCount(int32_t* count) override;
  // By position from 0; outside the list: the list's index error.
  HRESULT GetProperty(int32_t index, ISolvanWizardStepProperty** property) override;
  // The callback's answer; false when none is set.
  HRESULT UpdateProgress(const std::string& title, int32_t position, const std::string& subtitle,
                         VARIANT_BOOL* continue_work) override;
  // The step's own list, not a copy.
  HRESULT GetChoices(ISolvanItemList** choices) override;
  HRESULT GetIsFirstStep(VARIANT_BOOL* first) override;
  // A sink holding this step and the callback as it is now.
  HRESULT CreateImportProgress(const std::string& title, ISLImportProgress** progress) override;

  // ---- What the runner sets and reads on the object it made ----
  // True when every bit of mask is among the buttons (so always for 0).
  bool HasButton(int32_t mask) const { return (buttons_ & mask) == mask; }
  // Not counted: the runner's count is off, it owns itself.
  void SetWizardSystem(ISolvanWizardSystem* system) { wizard_system_ = system; }
  void SetIsFirstStep(VARIANT_BOOL flag) { is_first_step_ = flag; }
  void SetProgressCallback(TWizardProgressEvent callback) { progress_ = std::move(callback); }

  const std::string& Name() const { return name_; }
  const std::string& Title() const { return title_; }
  int32_t Buttons() const { return buttons_; }
  int32_t StepType() const { return step_type_; }
  const std::string& NextStep() const { return next_step_; }
  // The choices whose "selected" is true (the items themselves).
  std::vector<solvan::com::ComPtr<ISolvanItem>> SelectedChoices() const;

 private:
  const std::string name_;
  std::string title_;
  std::string help_text_;
  int32_t buttons_ = WizardButton::Back | WizardButton::Next;
  int32_t step_type_ = WizardStepType::Plain;
  std::string next_step_;
  solvan::com::ComPtr<ISolvanItem> values_;
  ISolvanWizardSystem* wizard_system_ = nullptr;
  solvan::com::ComPtr<TSolvanItemList> choices_;
  std::vector<solvan::com::ComPtr<ISolvanWizardStepProperty>> properties_;
  TWizardProgressEvent progress_;
  VARIANT_BOOL is_first_step_ = VARIANT_FALSE;
};

// The import progress of a step: Progress(percent, text) reports (step,
// title, percent, text) through the callback copied at creation; without
// one it answers true and reports nothing.
class TStepSLImportProgress : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  TStepSLImportProgress(std::string title, TWizardProgressEvent callback, ISolvanWizardStep* step);
  ~TStepSLImportProgress() override;

  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) override;

 private:
  const std::string title_;
  const TWizardProgressEvent progress_;
  const solvan::com::ComPtr<ISolvanWizardStep> step_;
};
