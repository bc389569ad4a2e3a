// The start-up table of control types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/controls/types/control_types.h"
#include "host/screens/controls/base_control.h"

using solvan::controls::ControlTypes;
using solvan::controls::TControlFactory;

// One cursor moves forward through the expected order and is never set back. A type missing from
// the table therefore passes, but a swapped, repeated or unknown name runs the cursor off the end:
// with "time" registered before "label", the search for "label" starts after "time" and finds
// nothing.
TEST(ControlTypes, TheBuiltTypesComeInTheProgramsRegistrationOrder) {
  const std::vector<std::string> order = {
      "label", "time", "menu", "image", "slider", "animated_image", "file_browser", "touchbar",
      "keyboard", "pickone", "panel", "views", "effects_menu", "text", "epg", "checkbox",
      "horizontal_menu", "updown", "flash", "folders", "inplace-ticker", "cross-menu", "slideshow", "video"};
  std::vector<std::string> registered;
  solvan::controls::RegisterControlTypes([&](const std::string& name, TControlFactory factory) {
    EXPECT_NE(factory, nullptr) << name;
    registered.push_back(name);
  });
  ASSERT_FALSE(registered.empty());
  ASSERT_EQ(registered.size(), ControlTypes().size());
  // Each registered name is a type of the program's list, after the one before it.
  size_t at = 0;
  for (const std::string& name : registered) {
    while (at < order.size() && order[at] != name) ++at;
    ASSERT_LT(at, order.size()) << name << " is out of order or unknown";
    ++at;
  }
}

TEST(ControlTypes, TheMenuFactoryMakesAGridWithItsInterface) {
  for (const auto& type : ControlTypes()) {
    if (std::string(type.Name) != "menu") continue;
    // Owner, attributes and stack are all null here, so the factory has to make a grid with its
    // interface from nothing.
    TBaseControl* control = type.Factory(nullptr, nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control->Intf(), nullptr);
    delete control;
    return;
  }
  // Reached only when the loop found no "menu" entry, because the matching branch returns.
  FAIL() << "no menu type";
}
