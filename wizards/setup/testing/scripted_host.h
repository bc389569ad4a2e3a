// For the setup wizards' tests: a wizard host that keeps what each shown
// step held (title, type, buttons, help, choices with all their values,
// properties with their choices and values) beside the recording host's
// journal, reads the user's input back into the step as a real host does,
// and takes that input, the button presses and the progress answers from a
// script.
//
// Threading: the test's thread, which is the runner's.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wizards/host/framework/tests/recording_host.h"
#include "wizards/host/framework/wizard_runner.h"

namespace solvan::testing {

struct TShownChoice {
  std::string Caption;
  // Every value of the choice item as text ("selected", "next-step", "id"...).
  std::map<std::string, std::string> Values;
  std::string Value(const std::string& name) const;
  bool Selected() const { return Value("selected") == "True"; }
};

struct TShownProperty {
  std::string Name;
  std::string Caption;
  std::string Value;
  std::vector<std::pair<std::string, std::string>> Choices;  // caption, id
};

struct TShownStep {
  std::string Name;
  std::string Title;
  int32_t Type = 0;
  int32_t Buttons = 0;
  std::string Help;
  std::vector<TShownChoice> Choices;
  std::vector<TShownProperty> Properties;

  std::vector<std::string> Captions() const;
  // The captions of the choices shown selected.
  std::vector<std::string> SelectedCaptions() const;
  std::vector<std::string> PropertyNames() const;
  // Throws std::out_of_range when the step has none of that caption or name.
  const TShownChoice& Choice(const std::string& caption) const;
  const TShownProperty& Property(const std::string& name) const;
};

class TScriptedWizardHost final : public ISolvanWizardHost {
 public:
  explicit TScriptedWizardHost(std::string journal) : recorder_(std::move(journal)) {}

  void ShowStep(TSolvanWizardStep* step) override;
  // Choices: "selected" set as chosen (kept as shown when nothing was
  // chosen on the step); properties: the id of the chosen choice, unchanged
  // when none; folder, file and text steps: the text in property 0, added
  // when missing.
  void ReadStep(TSolvanWizardStep* step) override;
  void BeginProgress(TSolvanWizardStep* step) override { recorder_.BeginProgress(step); }
  // The next scripted answer, true once there is none.
  bool Progress(TSolvanWizardStep* step, const std::string& title, int32_t position,
                const std::string& subtitle) override;
  void Close() override;

  // ---- Input for the step shown now (each new step starts with none) ----
  // Only the first choice of each of these captions selected (none:
  // nothing selected).
  void Choose(const std::set<std::string>& captions);
  // Only the choices at these positions selected.
  void ChooseAt(std::set<size_t> positions);
  // The property's value becomes the id of its choice of that caption.
  void Pick(const std::string& property, const std::string& caption);
  void Type(const std::string& text) { text_ = text; }
  void TypePassword(const std::string& password) { password_ = password; }
  void AnswerProgress(bool answer) { progress_answers_.push_back(answer); }

  // Runs the script's lines in order on the runner: "choose CAPTION" (an
  // empty caption selects nothing), "pick NAME=CAPTION", "type TEXT",
  // "password TEXT", "next", "back", "finish", "skip", "progress yes|no". Throws
  // std::invalid_argument for any other line and std::out_of_range for a
  // caption or name the shown step lacks.
  void Run(IWizardRunner& runner, const std::string& script);

  // Every step shown, in order (a step shown again comes again).
  const std::vector<TShownStep>& Steps() const { return steps_; }
  std::vector<std::string> Names() const;
  // The step shown last; throws std::logic_error before any.
  const TShownStep& Shown() const;
  TSolvanWizardStep* Current() const { return recorder_.Shown.get(); }
  bool Closed() const { return closed_; }

 private:
  TRecordingWizardHost recorder_;
  std::vector<TShownStep> steps_;
  std::optional<std::set<size_t>> chosen_;
  std::map<std::string, std::string> picks_;
  std::optional<std::string> text_;
  std::optional<std::string> password_;
  std::deque<bool> progress_answers_;
  bool closed_ = false;
};

}  // namespace solvan::testing
