#include "host/controls/types/control_types.h"

#include "host/controls/grid/grid_control.h"

namespace solvan::controls {

namespace {

template <class T>
TBaseControl* Make(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack) {
  return TBaseControl::Create<T>(owner, std::move(properties), stack);
}

// One line per type, in the order of registration.
constexpr TControlType kControlTypes[] = {
    {"menu", &Make<TGridControl>},
};

}  // namespace

std::span<const TControlType> ControlTypes() { return kControlTypes; }

void RegisterControlTypes(const std::function<void(const std::string& name, TControlFactory factory)>& register_type) {
  for (const TControlType& type : kControlTypes) register_type(type.Name, type.Factory);
}

}  // namespace solvan::controls
