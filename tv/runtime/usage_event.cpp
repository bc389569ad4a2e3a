/*
 * Packs name and value texts into a dictionary and passes it with the event name to the object's
 * instrumentation interface, giving up silently when an argument does not fit or a step throws.
 */
#include "tv/runtime/usage_event.h"

#include "foundation/objects/item.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
void RecordUsageEvent(IUnknown* object, const std::string& event_name, const std::vector<std::string>& names_and_values) {
  if (event_name.empty() || !object) return;
  try {
    ComPtr<ISolvanInstrumentation> instrumentation;
    if (FAILED(object->QueryInterface(ISolvanInstrumentation::kIID, instrumentation.put_void())) || !instrumentation)
      return;
    if (names_and_values.size() % 2 != 0) return;
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    // Texts 0 and 1 form the first pair, 2 and 3 the second.
    for (size_t i = 0; i + 1 < names_and_values.size(); i += 2)
      item->SetValue(names_and_values[i], Variant(names_and_values[i + 1]));
    instrumentation->RecordEvent(event_name, item.get());
  } catch (...) {
    // Usage reporting is best effort.
  }
}
