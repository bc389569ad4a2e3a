// What a wizard host reads from and writes into a step: its properties by
// position (added with empty names where a step type needs more than the
// wizard gave), values as text, and the values of its choice items.
// Both wizard hosts use these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oleauto/oleauto.h"
#include "wizards/host/framework/wizard_classes.h"

// A value as text; empty when it cannot be converted.
std::string StepValueText(const solvan::oleauto::Variant& value);
// The item's value of that name (def when it has none, or no item).
solvan::oleauto::Variant StepItemValue(ISolvanItem* item, const std::string& name,
                                       const solvan::oleauto::Variant& def = solvan::oleauto::Variant(""));
void StepItemPut(ISolvanItem* item, const std::string& name, const solvan::oleauto::Variant& value);

int32_t StepPropertyCount(TSolvanWizardStep* step);
// By position; outside the list: the list's index error.
solvan::com::ComPtr<TSolvanWizardStepProperty> StepProperty(TSolvanWizardStep* step, int32_t index);
// The property at index, after adding properties with empty names while the step has too few.
solvan::com::ComPtr<TSolvanWizardStepProperty> EnsureStepProperty(TSolvanWizardStep* step, int32_t index);
// The value as text of the property at index; empty when there is none.
std::string StepPropertyText(TSolvanWizardStep* step, int32_t index);
// Whether a property is named exactly "is-password".
bool StepHasPasswordProperty(TSolvanWizardStep* step);
