// For the photo album modules' tests: the module launched by the plug-in
// test host with the default theme's screen, read the way the tests compare
// it (its data values, its page, its menus' items, what it sent), and the
// sign-in replies both modules answer alike; and the real base service
// serving the portal's photo service. Header only; the test links
// solvan_test_plugin_host, solvan_portal_loopback, solvan_portal_web_api,
// solvan_registry, solvan_loop and solvan_dataprotect.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/dataprotect/data_protect.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/content/common/tests/menu_items.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

namespace album_test {

using Message = solvan::testing::PluginTestHost::Message;
using Entry = solvan::testing::PluginTestHost::Entry;

// Nothing listens there: the pictures of the lists are never fetched.
inline const std::string& Site() {
  static const std::string site =
      "http://127.0.0.1:" + std::to_string(solvan::portal::testing::TLoopbackPortal::RefusedPort());
  return site;
}

// Without the values the screen engine keeps in a menu's items (":cell-state").
inline Entry OwnValues(Entry item) {
  item.erase(std::remove_if(item.begin(), item.end(), [](const auto& v) { return v.first.rfind(':', 0) == 0; }),
             item.end());
  return item;
}

inline std::vector<Entry> Items(ISolvanMenu* menu) {
  std::vector<Entry> items = content_test::MenuItems(menu);
  for (Entry& item : items) item = OwnValues(item);
  return items;
}

inline std::vector<std::string> Captions(ISolvanMenu* menu) {
  std::vector<std::string> out;
  for (const Entry& item : content_test::MenuItems(menu))
    for (const auto& [name, text] : item)
      if (name == "caption") out.push_back(text);
  return out;
}

inline std::vector<Message> Only(const std::vector<Message>& sent, const std::string& subject) {
  std::vector<Message> out;
  std::copy_if(sent.begin(), sent.end(), std::back_inserter(out),
               [&](const Message& m) { return m.subject == subject; });
  return out;
}

inline std::string DataText(ISolvanScreen* screen, const char* name) {
  solvan::com::ComPtr<ISolvanItem> data;
  EXPECT_EQ(screen->get_Data(data.put()), S_OK);
  solvan::oleauto::Variant value;
  EXPECT_EQ(data->get_Values(solvan::oleauto::Variant(name), &value), S_OK);
  return value.vt() == VT_EMPTY || value.vt() == VT_NULL ? std::string() : solvan::oleauto::VariantToString(value);
}

class AlbumScreenTest : public ::testing::Test {
 protected:
  explicit AlbumScreenTest(std::string screen) : screen_(std::move(screen)) {}

  solvan::com::ComPtr<ISolvanScreen> Screen() const { return host.MadeScreen(screen_); }
  template <class I>
  solvan::com::ComPtr<I> Control(const char* name) const {
    solvan::com::ComPtr<ISolvanControl> control;
    EXPECT_EQ(Screen()->get_Controls(name, control.put()), S_OK);
    return control ? control.template As<I>() : nullptr;
  }
  solvan::com::ComPtr<ISolvanMenu> Left() const { return Control<ISolvanMenu>("left-hand-menu"); }
  solvan::com::ComPtr<ISolvanMenu> Right() const { return Control<ISolvanMenu>("right-hand-menu"); }
  std::string Data(const char* name) const { return DataText(Screen().get(), name); }
  std::string Page() const {
    std::string page;
    EXPECT_EQ(Control<ISolvanPages>("pages")->get_Page(&page), S_OK);
    return page;
  }
  // The page and its message, or the page alone when it is not "message".
  std::string Shown() const { return Page() == "message" ? "message: " + Data("page-message") : Page(); }
  // What the module sent since the last call, and of that the subjects.
  std::vector<Message> Take() {
    std::vector<Message> sent = host.Sent();
    host.ClearSent();
    return sent;
  }
  std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    for (const Message& m : Take()) out.push_back(m.subject);
    return out;
  }

  solvan::testing::PluginTestHost host{"", true};

 private:
  std::string screen_;
};

// No reply within five seconds gives the apology; the base service's sign-in
// screens stop the timer; a failed sign-in closes the module.
inline void ExpectSignInReplies(const char* plugin_id, const std::string& screen_name, const std::string& wait) {
  struct Case {
    const char* name;
    const char* reply;  // before the clock moves; "" for none
    std::string shown;  // after five seconds
    bool closed;
  };
  const std::vector<Case> cases = {
      {"no reply", "", "Sorry! There was a problem signing you into Orvel!", false},
      {"the sign-in screens shown", "orvel-base.response.login-started", wait, false},
      {"sign-in failed", "orvel-base.response.login-failed", wait, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solvan::testing::PluginTestHost own("", true);
    ASSERT_TRUE(own.Load(plugin_id));
    own.ClearSent();
    solvan::com::ComPtr<ISolvanScreen> screen = own.MadeScreen(screen_name);
    ASSERT_TRUE(screen);
    if (*c.reply) own.Send(c.reply);
    own.AdvanceTimers(4999);
    EXPECT_EQ(DataText(screen.get(), "page-message"), wait);
    own.AdvanceTimers(1);
    EXPECT_EQ(DataText(screen.get(), "page-message"), c.shown);
    bool closed = false;
    for (const Message& m : own.Sent()) closed = closed || m.subject == "plugin.close";
    EXPECT_EQ(closed, c.closed);
  }
}

// A saved token for the user, and the loopback portal listing the photo
// service's two calls at the token sign-in, "listAlbums" at /photo/albums
// and "listPhotos" at /photo/photos.
inline void ServePhotoService(content_test::TBaseServiceHost& base, const std::string& user) {
  solvan::com::ComPtr<ISolvanGlobalProperties> store = base.Store();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->DeleteProperty("orvel-base.login-tokens"), S_OK);
  ASSERT_EQ(store->SetValue("orvel-base.login-tokens", user, solvan::dataprotect::Protect("tok-" + user)), S_OK);
  const std::string& site = base.site;
  base.portal.Set("/rate/rate-256k.html", content_test::Body(std::string(1024, 'x')));
  base.portal.Set("/config/pwtoken_login", content_test::Body("0"));
  base.portal.Set("/listServices", content_test::Body("<Services><Service><id>photo</id><url>" + site +
                                                      "/photo/list</url></Service></Services>"));
  base.portal.Set("/photo/list", content_test::Body("<Services><Service><id>listAlbums</id><Url>" + site +
                                                    "/photo/albums</Url></Service><Service><id>listPhotos</id><Url>" +
                                                    site + "/photo/photos</Url></Service></Services>"));
}

}  // namespace album_test
