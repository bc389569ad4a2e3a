/*
 * Gives wizard hosts simple access to a step's properties and choice items. Results pass through
 * OleCheck, and values become text through StepValueText. Reading a position that has no property
 * gives empty text, while EnsureStepProperty adds what is missing so that a host can write there.
 */
#include "wizards/host/framework/step_fields.h"

#include "foundation/objects/intf_object.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

std::string StepValueText(const Variant& value) {
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    // Only a failed conversion becomes empty text; other exceptions pass through.
    return {};
  }
}

Variant StepItemValue(ISolvanItem* item, const std::string& name, const Variant& def) {
  Variant value;
  if (item) OleCheck(item->GetValueDef(name, def, &value));
  return value;
}

void StepItemPut(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

int32_t StepPropertyCount(TSolvanWizardStep* step) {
  int32_t count = 0;
  OleCheck(step->GetPropertyCount(&count));
  return count;
}

ComPtr<TSolvanWizardStepProperty> StepProperty(TSolvanWizardStep* step, int32_t index) {
  ComPtr<ISolvanWizardStepProperty> property;
  OleCheck(step->GetProperty(index, property.put()));
  // The cast is unchecked, so every property a step holds must be a TSolvanWizardStepProperty.
  return ComPtr<TSolvanWizardStepProperty>(static_cast<TSolvanWizardStepProperty*>(property.get()));
}

ComPtr<TSolvanWizardStepProperty> EnsureStepProperty(TSolvanWizardStep* step, int32_t index) {
  // The count is read again each round: an empty step asked for index 1 gets two properties.
  while (StepPropertyCount(step) <= index) {
    ComPtr<ISolvanWizardStepProperty> added;
    OleCheck(step->AddProperty("", added.put()));
  }
  return StepProperty(step, index);
}

std::string StepPropertyText(TSolvanWizardStep* step, int32_t index) {
  if (StepPropertyCount(step) <= index) return {};
  Variant value;
  OleCheck(StepProperty(step, index)->GetValue(&value));
  return StepValueText(value);
}

bool StepHasPasswordProperty(TSolvanWizardStep* step) {
  for (int32_t i = 0; i < StepPropertyCount(step); ++i) {
    std::string name;
    OleCheck(StepProperty(step, i)->GetName(&name));
    if (name == "is-password") return true;
  }
  return false;
}
