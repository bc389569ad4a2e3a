// The control-type registry: the element names of screen files mapped to the
// control classes that build them. Control modules register their types when
// the program starts, in one fixed order; names are compared without regard
// to case and the first registration of a name wins.
//
//   RegisterControlType("label", &MakeControl<TLabelControl>);
//
// Threading: filled at start-up before any screen is built, read on the
// user-interface thread.
#pragma once

#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"

// Makes a control owned by owner from its element's attributes, over the
// screen's resource stack (constructed; its interface comes on first use).
using TControlFactory = TBaseControl* (*)(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                          TResourceStack* stack);

namespace solvan::screens {

template <class T>
TBaseControl* MakeControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                          TResourceStack* stack) {
  return TBaseControl::Create<T>(owner, std::move(properties), stack);
}

}  // namespace solvan::screens

// Appends the pair; a name registered before keeps its first class.
void RegisterControlType(const std::string& type_name, TControlFactory factory);
namespace solvan::screens {

// The factory of the first registration of that name; null when none.
TControlFactory FindControlType(const std::string& type_name);
// Empties the registry (the program stops).
void ClearControlTypes();

}  // namespace solvan::screens
