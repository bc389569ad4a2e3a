// Driving the module's screen as the remote does, shared by its tests and
// its benchmark: OK on a menu's item, a button of an action pressed.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "interfaces/menu.h"
#include "testing/plugin_host.h"
#include "testing/screen_probe.h"

namespace chedittest {

// OK on the item at that place of the menu; false when there is no such menu.
inline bool Choose(solvan::testing::PluginTestHost& host, ISolvanScreen* screen, const std::string& menu,
                   int32_t index) {
  using solvan::objects::OleCheck;
  solvan::com::ComPtr<ISolvanMenu> control = solvan::testing::ScreenControl<ISolvanMenu>(screen, menu);
  if (!control) return false;
  OleCheck(control->SetFocus());
  OleCheck(control->put_SelectedIndex(index));
  host.Command("SELECT");
  return true;
}

// The button of the action in that menu of buttons, reached and pressed
// with OK; false when the menu has no such button.
inline bool Press(solvan::testing::PluginTestHost& host, ISolvanScreen* screen, const std::string& menu,
                  const std::string& action) {
  solvan::com::ComPtr<ISolvanMenu> buttons = solvan::testing::ScreenControl<ISolvanMenu>(screen, menu);
  if (!buttons) return false;
  const std::vector<std::string> actions = solvan::testing::MenuItemTexts(buttons.get(), ".action");
  const auto at = std::find(actions.begin(), actions.end(), action);
  return at != actions.end() && Choose(host, screen, menu, static_cast<int32_t>(at - actions.begin()));
}

}  // namespace chedittest
