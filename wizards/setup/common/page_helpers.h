// The setup wizards' page helpers: one call for what every page sets,
// the choices, and the runner's step types and buttons.
#pragma once

#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/wizard.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::wizards::pages {

using solvan::objects::OleCheck;

// Step types and buttons as the runner knows them.
inline constexpr int32_t kPlainText = 1, kSingleChoice = 2, kCheckList = 3, kProperties = 4, kProgress = 5, kFolder = 6, kFreeText = 9;
inline constexpr int32_t kBack = 2, kNext = 4, kFinish = 8;

inline std::string StepName(ISolvanWizardStep* step) {
  std::string name;
  OleCheck(step->GetName(&name));
  return name;
}

inline bool IsFirstStep(ISolvanWizardStep* step) {
  VARIANT_BOOL first = VARIANT_FALSE;
  OleCheck(step->GetIsFirstStep(&first));
  return first != VARIANT_FALSE;
}

inline solvan::com::ComPtr<ISolvanItem> AddChoice(ISolvanWizardStep* step, const std::string& caption, const std::string& next,
                              bool selected = false) {
  solvan::com::ComPtr<ISolvanItem> choice;
  OleCheck(step->AddChoice(caption, next, solvan::oleauto::ToVariantBool(selected), choice.put()));
  return choice;
}

// Type, buttons (0: the default), title, help text and next step of a page.
inline void SetPage(ISolvanWizardStep* step, int32_t type, int32_t buttons, const std::string& title, const std::string& help,
             const std::string& next = "") {
  OleCheck(step->SetStepType(type));
  if (buttons != 0) OleCheck(step->SetButtons(buttons));
  OleCheck(step->SetTitle(title));
  OleCheck(step->SetHelpText(help));
  if (!next.empty()) OleCheck(step->SetNextStep(next));
}

inline solvan::com::ComPtr<ISolvanItemList> SelectedChoices(ISolvanWizardStep* step) {
  solvan::com::ComPtr<ISolvanItemList> selected;
  OleCheck(step->GetSelectedChoices(selected.put()));
  return selected;
}

inline int32_t CountOf(ISolvanItemList* list) {
  int32_t count = 0;
  if (list != nullptr) OleCheck(list->get_Count(&count));
  return count;
}

// Next on a single-choice page wants exactly one choice made.
inline bool NextLacksOneChoice(ISolvanWizardStep* step, int32_t button) {
  int32_t type = 0;
  OleCheck(step->GetStepType(&type));
  return button == kNext && type == kSingleChoice && CountOf(SelectedChoices(step).get()) != 1;
}

}  // namespace solvan::wizards::pages
