/*
 * Drives a wizard run as a stack of steps, each paired with the wizard that made it. A press goes
 * to the top step: the host's input is read for Next and Finish, the wizard may refuse, and for
 * Next a step name or command is worked out and turned into pops and a push. Pushing creates the
 * step, has the wizard prepare it and only then shows it. If preparing fails, the stack is put
 * back, since the host still shows the earlier step.
 */
#include "wizards/host/framework/wizard_runner.h"

#include <utility>

#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TryParseGuid;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// An empty stack reports index -1, from DeleteLast as well as from Last, which asks for Count() -
// 1.
[[noreturn]] void ThrowIndexError(int32_t index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// Changes A to Z only and ignores the locale, so the command words compare the same everywhere.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// ---- TWizardStepStack ----

const TWizardStepInfo& TWizardStepStack::Last() const { return GetItem(Count() - 1); }

void TWizardStepStack::DeleteLast() {
  if (entries_.empty()) ThrowIndexError(-1);
  entries_.pop_back();
}

const TWizardStepInfo& TWizardStepStack::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) ThrowIndexError(index);
  return entries_[static_cast<size_t>(index)];
}

// ---- TWizardRunner ----

TWizardRunner::TWizardRunner(ISolvanWizardHost* host, const std::string& plugins_folder)
    : TSolvanIntfImpl(ISolvanWizardSystem::kIID, false), host_(host), wizards_(plugins_folder) {}

TWizardRunner::~TWizardRunner() = default;

void TWizardRunner::Start(const std::string& plugin_id) { PushStep(wizards_.LoadWizard(plugin_id), "start"); }

// The body stores nothing in host: a wizard that asks here gets no host object from this runner.
HRESULT TWizardRunner::GetHostObject(IUnknown** host) {
  return Safe([] {}, host);
}

// Splits at the first colon into verb and argument and leaves in text what the code needs: " Back
// : pick " gives nsBackTo with "pick", and "summary" gives nsStep. An unknown verb such as
// "foo:bar" gives nsNone with text untouched, so PressNext takes the whole of it as a step name.
int32_t TWizardRunner::ParseNextStepName(std::string& text) {
  std::string verb, argument;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    argument = Trim(text);
  } else {
    verb = AsciiLower(Trim(std::string_view(text).substr(0, colon)));
    argument = Trim(std::string_view(text).substr(colon + 1));
  }
  if (verb.empty() && argument.empty()) return nsNone;
  if (verb.empty()) {
    text = argument;
    return nsStep;
  }
  if (verb == "start" || verb == "root" || verb == "close") {
    text.clear();
    return verb == "start" ? nsStart : verb == "root" ? nsRoot : nsClose;
  }
  if (verb == "back") {
    text = argument;
    return argument.empty() ? nsBack : nsBackTo;
  }
  if (verb == "reload" && !argument.empty()) {
    text = argument;
    return nsReload;
  }
  GUID id;
  // 38 characters is the length of a GUID written with braces and hyphens, so an id without braces
  // is not taken as a wizard command.
  if (verb == "wizard" && argument.size() == 38 && TryParseGuid(argument, id)) {
    text = argument;
    return nsWizard;
  }
  return nsNone;
}

// The cast gives null for a step that is not a TSolvanWizardStep, and the host is then called with
// null.
bool TWizardRunner::StepProgress(ISolvanWizardStep* step, const std::string& title, int32_t position,
                                 const std::string& subtitle) {
  return host_->Progress(dynamic_cast<TSolvanWizardStep*>(step), title, position, subtitle);
}

void TWizardRunner::PushStep(const ComPtr<TWizardPlugin>& wizard, const std::string& name) {
  // After the swaps the locals hold the previous title and folder, ready to be put back if
  // PrepareStep fails.
  std::string title = wizard->Name(), folder = wizard->Folder();
  std::swap(title_, title);
  std::swap(folder_, folder);
  ComPtr<TSolvanWizardStep> step = MakeCom<TSolvanWizardStep>(name);
  // The step goes on the stack before it is prepared, so the count used for the first-step flag
  // already includes it.
  stack_.Add({wizard, step});
  // The step gets a plain pointer to this runner, and the callback captures it too, so the runner
  // must outlive their use.
  step->SetWizardSystem(this);
  step->SetProgressCallback([this](ISolvanWizardStep* s, const std::string& t, int32_t p, const std::string& sub) {
    return StepProgress(s, t, p, sub);
  });
  step->SetIsFirstStep(ToVariantBool(stack_.Count() == 1));
  try {
    OleCheck(wizard->PrepareStep(step.get()));
  } catch (...) {
    // The host still shows the step below: the next press must act on it.
    stack_.DeleteLast();
    title_ = std::move(title);
    folder_ = std::move(folder);
    throw;
  }
  // These adjustments follow PrepareStep so that they act on what the wizard set: an empty title
  // falls back to the wizard's name, and a first step with buttons 6 is left with 4.
  if (step->Title().empty()) OleCheck(step->SetTitle(wizard->Name()));
  if (stack_.Count() == 1 && step->HasButton(WizardButton::Back))
    OleCheck(step->SetButtons(step->Buttons() & ~WizardButton::Back));
  host_->ShowStep(step.get());
}

bool TWizardRunner::PressButton(int32_t button) {
  // A progress step moves on as if Next were pressed on it; a chain of them
  // is a loop here, not a recursion.
  TPress press = PressOnce(button);
  while (press == TPress::ProgressShown) press = PressOnce(WizardButton::Next);
  return press == TPress::Taken;
}

TWizardRunner::TPress TWizardRunner::PressOnce(int32_t button) {
  const TWizardStepInfo top = stack_.Last();  // held: the entry may leave the stack
  TSolvanWizardStep* step = top.Step.get();
  if (!step->HasButton(button)) return TPress::Refused;
  // Input is read before the wizard is asked, so that OnStepButton and the choice of the next step
  // see what the user entered.
  if (button == WizardButton::Next || button == WizardButton::Finish) host_->ReadStep(step);
  VARIANT_BOOL proceed = VARIANT_TRUE;
  OleCheck(top.Wizard->OnStepButton(step, button, &proceed));
  if (!proceed) return TPress::Refused;
  switch (button) {
    case WizardButton::Skip:
    case WizardButton::Finish:
      return TPress::Taken;
    case WizardButton::Back:
      // The lone first step has nothing to go back to.
      if (stack_.Count() < 2) return TPress::Refused;
      stack_.DeleteLast();
      host_->ShowStep(CurrentStep());
      return TPress::Taken;
    case WizardButton::Next:
      return PressNext(top);
    default:
      return TPress::Refused;
  }
}

TWizardRunner::TPress TWizardRunner::PressNext(const TWizardStepInfo& top) {
  TSolvanWizardStep* step = top.Step.get();
  // Candidates in rising order of weight: the step's NextStep, the "next-step" of a sole selected
  // choice if not empty, then whatever the wizard makes of the name in GetNextStepName.
  std::string name = step->NextStep();
  if (step->StepType() == WizardStepType::SingleChoice) {
    const std::vector<ComPtr<ISolvanItem>> selected = step->SelectedChoices();
    if (selected.size() == 1) {
      Variant next;
      OleCheck(selected[0]->GetValueDef("next-step", Variant(name), &next));
      std::string text = VariantToString(next);
      if (!text.empty()) name = std::move(text);
    }
  }
  OleCheck(top.Wizard->GetNextStepName(step, &name));

  const int32_t count = stack_.Count();
  int32_t pops = 0;
  ComPtr<TWizardPlugin> target = top.Wizard;
  const int32_t code = ParseNextStepName(name);
  switch (code) {
    case nsStart:
      // Counts the unbroken run of this wizard's steps at the top. With steps of A, A, B, B and B
      // on top, two go, and B starts again above A's steps.
      for (int32_t i = count - 1; i >= 0 && stack_.GetItem(i).Wizard.get() == top.Wizard.get(); --i) ++pops;
      name = "start";
      break;
    case nsRoot:
      pops = count;
      name = "start";
      // The root wizard is fetched now because its entry is about to be popped.
      target = stack_.GetItem(0).Wizard;
      break;
    case nsBack:
      pops = 1;
      break;
    case nsBackTo:
    case nsReload: {
      int32_t found = -1;
      for (int32_t i = count - 1; i >= 0 && found < 0; --i) {
        const TWizardStepInfo& entry = stack_.GetItem(i);
        if (entry.Wizard.get() == top.Wizard.get() && SameText(entry.Step->Name(), name)) found = i;
      }
      // An empty name means that nothing is pushed: the step gone back to is shown again as it is,
      // and a name not found ends in a refusal.
      if (found < 0 || code == nsBackTo) name.clear();
      // With four steps and the match at index 1, going back pops 4 - 1 - 1 = 2 and leaves the
      // match on top; reloading pops 3, the match included, and pushes it anew.
      if (found >= 0) pops = code == nsBackTo ? count - found - 1 : count - found;
      break;
    }
    case nsWizard:
      try {
        // Loading comes before any pop, so a failure leaves the stack as it was. The calling
        // wizard's steps stay below the new one's.
        target = wizards_.LoadWizard(name);
      } catch (const std::exception& e) {
        throw EFailedToLoadNewWizard(e.what());
      }
      name = "start";
      break;
    case nsClose:
      host_->Close();
      return TPress::Refused;
    default:  // a step name, or a text taken whole as one
      break;
  }

  // Emptying the stack without naming a step would leave nothing to show.
  if (name.empty() && pops >= count) return TPress::Refused;
  // Entries are kept, top first, so that they can be put back if the push fails.
  std::vector<TWizardStepInfo> removed;
  for (int32_t i = 0; i < pops; ++i) {
    removed.push_back(stack_.Last());
    stack_.DeleteLast();
  }
  if (name.empty()) {
    if (pops == 0) return TPress::Refused;
    host_->ShowStep(CurrentStep());
    return TPress::Taken;
  }
  // A progress step is left behind when the run moves on.
  if (stack_.Count() > 0 && CurrentStep()->StepType() == WizardStepType::Progress) {
    removed.push_back(stack_.Last());
    stack_.DeleteLast();
  }
  const int32_t below = stack_.Count();
  try {
    PushStep(target, name);
  } catch (...) {
    // A step that failed to prepare is gone again, and the host still shows
    // the step the press started from: put back what was taken off.
    if (stack_.Count() == below)
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) stack_.Add(std::move(*it));
    throw;
  }
  TSolvanWizardStep* pushed = CurrentStep();
  if (pushed->StepType() != WizardStepType::Progress) return TPress::Taken;
  // The work starts only after the step has been shown and the host told. If it raises, the
  // progress step stays on top of the stack.
  host_->BeginProgress(pushed);
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(target->ExecuteProgressStep(pushed, &ok));
  return TPress::ProgressShown;
}

// The first step is shown through the host before the runner is returned, so the host must cope
// with ShowStep while it has no runner yet. If starting fails, the runner is destroyed and the
// error goes to the caller.
std::unique_ptr<IWizardRunner> CreateWizardRunner(ISolvanWizardHost* host, const std::string& plugin_id,
                                                  const std::string& plugins_folder) {
  auto runner = std::make_unique<TWizardRunner>(host, plugins_folder);
  runner->Start(plugin_id);
  return runner;
}
