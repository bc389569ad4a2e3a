// The TV setup wizard's reads and writes of item values and of the chosen
// choice, shared by its page files.
#pragma once

#include <charconv>
#include <optional>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/wizard.h"
#include "platform/oleauto/oleauto.h"
#include "wizards/setup/common/page_helpers.h"

namespace solvan::wizards::tvsetup {

// The value, the empty text when missing.
inline solvan::oleauto::Variant ItemValue(ISolvanItem* item, const std::string& name) {
  solvan::oleauto::Variant value;
  solvan::objects::OleCheck(item->GetValueDef(name, solvan::oleauto::Variant(""), &value));
  return value;
}

inline void PutValue(ISolvanItem* item, const std::string& name, const solvan::oleauto::Variant& value) {
  solvan::objects::OleCheck(item->put_Values(solvan::oleauto::Variant(name), value));
}

inline bool HasValue(ISolvanItem* item, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  solvan::objects::OleCheck(item->Exists(name, &exists));
  return exists != VARIANT_FALSE;
}

// The whole text as a decimal integer; nothing for any other text.
inline std::optional<int32_t> WholeNumber(const std::string& text) {
  int32_t number = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return number;
}

// The single selected choice; null unless exactly one is selected.
inline solvan::com::ComPtr<ISolvanItem> SelectedChoice(ISolvanWizardStep* step) {
  solvan::com::ComPtr<ISolvanItemList> selected = pages::SelectedChoices(step);
  if (pages::CountOf(selected.get()) != 1) return nullptr;
  solvan::com::ComPtr<ISolvanItem> choice;
  solvan::objects::OleCheck(selected->get_Items(0, choice.put()));
  return choice;
}

inline int32_t PropertyCount(ISolvanWizardStep* step) {
  int32_t count = 0;
  solvan::objects::OleCheck(step->GetPropertyCount(&count));
  return count;
}

inline solvan::com::ComPtr<ISolvanWizardStepProperty> PropertyAt(ISolvanWizardStep* step, int32_t index) {
  solvan::com::ComPtr<ISolvanWizardStepProperty> property;
  solvan::objects::OleCheck(step->GetProperty(index, property.put()));
  return property;
}

// A new property of the page with its caption (none when empty) and value.
inline solvan::com::ComPtr<ISolvanWizardStepProperty> AddProperty(ISolvanWizardStep* step, const std::string& name,
                                                                  const std::string& caption,
                                                                  const solvan::oleauto::Variant& value) {
  solvan::com::ComPtr<ISolvanWizardStepProperty> property;
  solvan::objects::OleCheck(step->AddProperty(name, property.put()));
  if (!caption.empty()) solvan::objects::OleCheck(property->SetCaption(caption));
  solvan::objects::OleCheck(property->SetValue(value));
  return property;
}

// Every property of the page into the item: its name, its value.
inline void CopyPropertiesInto(ISolvanWizardStep* step, ISolvanItem* item) {
  for (int32_t i = 0; i < PropertyCount(step); ++i) {
    solvan::com::ComPtr<ISolvanWizardStepProperty> property = PropertyAt(step, i);
    std::string name;
    solvan::objects::OleCheck(property->GetName(&name));
    solvan::oleauto::Variant value;
    solvan::objects::OleCheck(property->GetValue(&value));
    PutValue(item, name, value);
  }
}

}  // namespace solvan::wizards::tvsetup
