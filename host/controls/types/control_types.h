// The control types of the screens, in the order the program registers
// them: one entry per type name, each with the factory that makes the
// control for an element of that name.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

class TBaseControl;
class TDictionary;
class TResourceStack;
namespace solvan::ui {
class Control;
}

namespace solvan::controls {

// The virtual constructor of a control type: (owner, the element's
// attributes, the screen's resource stack) -> the control, its interface made.
using TControlFactory = TBaseControl* (*)(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                          TResourceStack* stack);

struct TControlType {
  const char* Name;
  TControlFactory Factory;
};

// The types built so far, in registration order.
std::span<const TControlType> ControlTypes();

// Hands every type, in order, to register_type (the screen loader's
// registration, where the first registration of a name wins).
void RegisterControlTypes(const std::function<void(const std::string& name, TControlFactory factory)>& register_type);

}  // namespace solvan::controls
