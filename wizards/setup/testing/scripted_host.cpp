/*
 * Keeps a copy of what each step held when it was shown, and writes scripted input into the live
 * step when that step is read. ShowStep takes the copy and drops the input left from the step
 * before; the input methods check choices and picks against the latest copy and only store them;
 * ReadStep then puts the stored input into the step. Input must therefore come after its step is
 * shown and before it is read. Calls are also passed on to the recording host, which keeps the
 * journal.
 */
#include "wizards/setup/testing/scripted_host.h"

#include <sstream>
#include <stdexcept>

#include "wizards/host/framework/step_fields.h"

namespace solvan::testing {

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

// A null list gives an empty vector because count stays 0, so callers can loop over the result
// without a test of their own.
std::vector<ComPtr<ISolvanItem>> Items(ISolvanItemList* list) {
  std::vector<ComPtr<ISolvanItem>> out;
  int32_t count = 0;
  if (list != nullptr) OleCheck(list->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(list->get_Items(i, item.put()));
    out.push_back(item);
  }
  return out;
}

std::map<std::string, std::string> AllValues(ISolvanItem* item) {
  std::map<std::string, std::string> out;
  int32_t count = 0;
  OleCheck(item->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(item->get_Names(i, &name));
    out[name] = StepValueText(StepItemValue(item, name));
  }
  return out;
}

ComPtr<ISolvanItemList> ChoiceList(TSolvanWizardStep* step) {
  ComPtr<ISolvanItemList> list;
  OleCheck(step->GetChoices(list.put()));
  return list;
}

}  // namespace

// A missing value reads as an empty string, so Selected() is false for a choice whose item has no
// "selected" value.
std::string TShownChoice::Value(const std::string& name) const {
  const auto found = Values.find(name);
  return found == Values.end() ? std::string() : found->second;
}

std::vector<std::string> TShownStep::Captions() const {
  std::vector<std::string> out;
  for (const TShownChoice& c : Choices) out.push_back(c.Caption);
  return out;
}

std::vector<std::string> TShownStep::SelectedCaptions() const {
  std::vector<std::string> out;
  for (const TShownChoice& c : Choices)
    if (c.Selected()) out.push_back(c.Caption);
  return out;
}

std::vector<std::string> TShownStep::PropertyNames() const {
  std::vector<std::string> out;
  for (const TShownProperty& p : Properties) out.push_back(p.Name);
  return out;
}

// The first match wins when captions repeat. The result refers to an element inside Choices, not a
// copy, and Choose depends on that to work out its position.
const TShownChoice& TShownStep::Choice(const std::string& caption) const {
  for (const TShownChoice& c : Choices)
    if (c.Caption == caption) return c;
  throw std::out_of_range("The step \"" + Name + "\" has no choice \"" + caption + "\"");
}

const TShownProperty& TShownStep::Property(const std::string& name) const {
  for (const TShownProperty& p : Properties)
    if (p.Name == name) return p;
  throw std::out_of_range("The step \"" + Name + "\" has no property \"" + name + "\"");
}

void TScriptedWizardHost::ShowStep(TSolvanWizardStep* step) {
  recorder_.ShowStep(step);
  TShownStep shown;
  shown.Name = step->Name();
  shown.Title = step->Title();
  shown.Type = step->StepType();
  shown.Buttons = step->Buttons();
  OleCheck(step->GetHelpText(&shown.Help));
  for (const ComPtr<ISolvanItem>& item : Items(ChoiceList(step).get())) {
    TShownChoice choice{StepValueText(StepItemValue(item.get(), "caption")), AllValues(item.get())};
    shown.Choices.push_back(std::move(choice));
  }
  for (int32_t i = 0; i < StepPropertyCount(step); ++i) {
    ComPtr<TSolvanWizardStepProperty> property = StepProperty(step, i);
    TShownProperty p;
    OleCheck(property->GetName(&p.Name));
    OleCheck(property->GetCaption(&p.Caption));
    p.Value = StepPropertyText(step, i);
    ComPtr<ISolvanItemList> choices;
    OleCheck(property->GetChoices(choices.put()));
    for (const ComPtr<ISolvanItem>& item : Items(choices.get()))
      p.Choices.emplace_back(StepValueText(StepItemValue(item.get(), "caption")),
                             StepValueText(StepItemValue(item.get(), "id")));
    shown.Properties.push_back(std::move(p));
  }
  steps_.push_back(std::move(shown));
  // Input belongs to one step, so it is cleared here. The progress answers are left alone, which
  // lets a script queue them before the step that reports progress is shown.
  chosen_.reset();
  picks_.clear();
  text_.reset();
  password_.reset();
}

void TScriptedWizardHost::ReadStep(TSolvanWizardStep* step) {
  recorder_.ReadStep(step);
  const int32_t type = step->StepType();
  // An unset chosen_ leaves the step's own selection untouched, while an empty set writes false to
  // every item. With three choices and positions {1}, the items get false, true, false. The
  // positions were checked against the copy, so the live list must still be in the same order.
  if ((type == WizardStepType::SingleChoice || type == WizardStepType::MultipleChoice) && chosen_) {
    const std::vector<ComPtr<ISolvanItem>> items = Items(ChoiceList(step).get());
    for (size_t i = 0; i < items.size(); ++i)
      StepItemPut(items[i].get(), "selected", Variant(solvan::oleauto::ToVariantBool(chosen_->count(i) > 0)));
  } else if (type == WizardStepType::Properties) {
    for (int32_t i = 0; i < StepPropertyCount(step); ++i) {
      ComPtr<TSolvanWizardStepProperty> property = StepProperty(step, i);
      std::string name;
      OleCheck(property->GetName(&name));
      const auto pick = picks_.find(name);
      if (pick == picks_.end()) continue;
      ComPtr<ISolvanItemList> choices;
      OleCheck(property->GetChoices(choices.put()));
      // The user picks by caption but the property stores the id. The loop runs on after a match,
      // so with repeated captions the last one's id stays.
      for (const ComPtr<ISolvanItem>& item : Items(choices.get()))
        if (StepValueText(StepItemValue(item.get(), "caption")) == pick->second)
          OleCheck(property->SetValue(StepItemValue(item.get(), "id")));
    }
  } else if (type >= WizardStepType::SingleFolder && type <= WizardStepType::FreeText && text_) {
    // This range test relies on the numeric order of the step types: any type placed between these
    // two also takes its text from property 0.
    OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(*text_)));
  } else if (type == WizardStepType::UserPwd) {
    if (text_) OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(*text_)));
    if (password_) OleCheck(EnsureStepProperty(step, 1)->SetValue(Variant(*password_)));
  }
}

bool TScriptedWizardHost::Progress(TSolvanWizardStep* step, const std::string& title, int32_t position,
                                   const std::string& subtitle) {
  recorder_.Progress(step, title, position, subtitle);
  // Each call uses up one answer. With "yes" and "no" queued, the calls return true, false, then
  // true from there on.
  if (progress_answers_.empty()) return true;
  const bool answer = progress_answers_.front();
  progress_answers_.pop_front();
  return answer;
}

void TScriptedWizardHost::Close() {
  recorder_.Close();
  closed_ = true;
}

void TScriptedWizardHost::Choose(const std::set<std::string>& captions) {
  std::set<size_t> positions;
  const std::vector<TShownChoice>& choices = Shown().Choices;
  for (const std::string& caption : captions) {
    const TShownChoice& choice = Shown().Choice(caption);
    // The distance from the start of the vector is the position: for captions A, B, C, choosing
    // "C" gives 2. This holds only because Choice returns a reference into this same vector. An
    // unknown caption throws before chosen_ changes.
    positions.insert(static_cast<size_t>(&choice - choices.data()));
  }
  ChooseAt(std::move(positions));
}

void TScriptedWizardHost::ChooseAt(std::set<size_t> positions) {
  // All positions are checked before any is stored, so a bad one leaves the earlier choice in
  // place.
  for (size_t i : positions)
    if (i >= Shown().Choices.size()) throw std::out_of_range("The step \"" + Shown().Name + "\" has no choice " + std::to_string(i));
  chosen_ = std::move(positions);
}

// Checking the caption here makes a wrong one fail at once; ReadStep would just find no match and
// leave the value as it was. A second pick for the same property replaces the first.
void TScriptedWizardHost::Pick(const std::string& property, const std::string& caption) {
  const TShownProperty& shown = Shown().Property(property);
  for (const auto& [choice, id] : shown.Choices)
    if (choice == caption) {
      picks_[property] = caption;
      return;
    }
  throw std::out_of_range("The property \"" + property + "\" has no choice \"" + caption + "\"");
}

void TScriptedWizardHost::Run(IWizardRunner& runner, const std::string& script) {
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    // Only the first blank splits the line, so "choose Next week" gives the caption "Next week".
    // Without the npos test, blank + 1 would wrap to 0 and a bare "next" would have itself as its
    // argument.
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "choose") {
      // Each "choose" line replaces the one before, so a script can select at most one caption per
      // step.
      Choose(rest.empty() ? std::set<std::string>{} : std::set<std::string>{rest});
    } else if (verb == "pick" && rest.find('=') != std::string::npos) {
      // The first "=" splits name from caption: "pick a=b=c" picks "b=c" for property "a".
      Pick(rest.substr(0, rest.find('=')), rest.substr(rest.find('=') + 1));
    } else if (verb == "type") {
      Type(rest);
    } else if (verb == "password") {
      TypePassword(rest);
    } else if (verb == "progress" && (rest == "yes" || rest == "no")) {
      AnswerProgress(rest == "yes");
    } else if (verb == "next" || verb == "back" || verb == "finish" || verb == "skip") {
      runner.PressButton(verb == "next"     ? WizardButton::Next
                         : verb == "back"   ? WizardButton::Back
                         : verb == "finish" ? WizardButton::Finish
                                            : WizardButton::Skip);
    } else {
      throw std::invalid_argument("Unknown script line \"" + line + "\"");
    }
  }
}

std::vector<std::string> TScriptedWizardHost::Names() const {
  std::vector<std::string> out;
  for (const TShownStep& s : steps_) out.push_back(s.Name);
  return out;
}

// The reference points into steps_, so don't hold it across a ShowStep, which may move the
// elements as the vector grows.
const TShownStep& TScriptedWizardHost::Shown() const {
  if (steps_.empty()) throw std::logic_error("No step was shown");
  return steps_.back();
}

}  // namespace solvan::testing
