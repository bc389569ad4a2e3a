/*
 * Keeps names and factories in one vector that registering appends to and finding scans from the
 * front, so later duplicates are stored but not returned.
 */
#include "host/screens/screen/control_types.h"

#include <utility>
#include <vector>

#include "foundation/text_utils.h"

using solvan::text::SameText;

namespace {

std::vector<std::pair<std::string, TControlFactory>>& Registry() {
  static std::vector<std::pair<std::string, TControlFactory>> registry;
  return registry;
}

}  // namespace

void RegisterControlType(const std::string& type_name, TControlFactory factory) {
  // A null factory is dropped, so a null answer from the search means an unknown name.
  if (factory != nullptr) Registry().emplace_back(type_name, factory);
}

TControlFactory solvan::screens::FindControlType(const std::string& type_name) {
  for (const auto& [name, factory] : Registry())
    if (SameText(name, type_name)) return factory;
  return nullptr;
}

void solvan::screens::ClearControlTypes() { Registry().clear(); }
