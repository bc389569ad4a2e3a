// What the TV screens' tests share: a host on the real screen engine with
// the default theme (and a theme folder of the test's before it), whose
// plug-in under test is a TV module stand-in, and readers of the screen it
// shows and of the listings file (through Debian's sqlite3, whose lock
// holder is here too).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/path_utils.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/oleauto/oleauto.h"
#include "testing/plugin_host.h"
#include "tv/engine/screens/tests/sqlite3_tool.h"
#include "tv/engine/testing/zone_scope.h"

namespace tvscreens {

// 20 December 2026 (a Sunday), local readings.
inline DATE At(int hour, int minute) { return solvan::oleauto::DateFromParts(2026, 12, 20, hour, minute); }
inline int32_t Unix(DATE d) { return static_cast<int32_t>(std::llround((d - 25569.0) * 86400.0)); }

// The default theme's screen file of that name, whole, for a test's copy.
inline std::string DefaultScreenText(const std::string& file) {
  std::ifstream in(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScreenTest : public ::testing::Test {
 protected:
  // A host whose themes are theme_folder's files first, then the default
  // theme, with the stand-in of that id from the plug-ins folder loaded.
  void StartHost(const char* plugins_folder, const char* opener, const std::string& theme_folder) {
    host.reset();
    host = std::make_unique<solvan::testing::PluginTestHost>(plugins_folder, true, theme_folder);
    ASSERT_TRUE(host->Load(opener)) << ::testing::PrintToString(host->MainLog());
    listings = host->DataFolder() + "tv/listings.1.dat";
  }

  // Runs the action of the button menu's item that names it.
  void Press(const std::string& menu, const std::string& action) {
    solvan::com::ComPtr<ISolvanMenu> buttons = Control<ISolvanMenu>(menu);
    ASSERT_TRUE(buttons) << menu;
    int32_t count = 0;
    solvan::objects::OleCheck(buttons->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      solvan::com::ComPtr<ISolvanItem> item;
      solvan::objects::OleCheck(buttons->get_Items(i, item.put()));
      solvan::oleauto::Variant name;
      solvan::objects::OleCheck(item->get_Values(solvan::oleauto::Variant(".action"), &name));
      if (solvan::oleauto::VariantToString(name) != action) continue;
      solvan::objects::OleCheck(buttons->put_SelectedIndex(i));
      solvan::objects::OleCheck(buttons->SetFocus());
      host->Command("SELECT");
      return;
    }
    ADD_FAILURE() << "no button " << action;
  }

  solvan::com::ComPtr<ISolvanScreen> Screen() { return host->FocusedScreen(); }
  template <class I>
  solvan::com::ComPtr<I> Control(const std::string& name) {
    solvan::com::ComPtr<ISolvanControl> c;
    if (auto s = Screen()) solvan::objects::OleCheck(s->get_Controls(name, c.put()));
    return c ? c.template As<I>() : nullptr;
  }
  std::string Data(const std::string& name) {
    solvan::com::ComPtr<ISolvanItem> data;
    solvan::objects::OleCheck(Screen()->get_Data(data.put()));
    solvan::oleauto::Variant v;
    solvan::objects::OleCheck(data->get_Values(solvan::oleauto::Variant(name), &v));
    return solvan::oleauto::VariantToString(v);
  }
  bool ActionVisible(const std::string& name) {
    VARIANT_BOOL v = VARIANT_FALSE;
    solvan::objects::OleCheck(Screen()->get_ActionVisible(name, &v));
    return v != VARIANT_FALSE;
  }
  bool Visible(const std::string& name) {
    VARIANT_BOOL v = VARIANT_FALSE;
    solvan::objects::OleCheck(Control<ISolvanControl>(name)->get_Visible(&v));
    return v != VARIANT_FALSE;
  }
  std::string Page() {
    std::string page;
    solvan::objects::OleCheck(Control<ISolvanPages>("pages")->get_Page(&page));
    return page;
  }
  DATE Value(const std::string& name) {
    solvan::oleauto::Variant v;
    solvan::objects::OleCheck(Control<ISolvanUpDown>(name)->get_Value(&v));
    return solvan::oleauto::VariantToDate(v);
  }
  // What Debian's sqlite3 prints for the query on the listings file.
  std::string Sqlite3(const std::string& sql) { return tvscreens::Sqlite3(listings, sql); }

  // The engine reads the fixed clock as a local reading, Unix() as UTC.
  solvan::tv::testing::ZoneScope zone_{"UTC"};
  std::unique_ptr<solvan::testing::PluginTestHost> host;
  std::string listings;
};

}  // namespace tvscreens
