// The content library's host side with a real system object and a real
// screen: a plug-in object of the test's own launched by the plug-in test
// host on the headless screen engine, with a theme screen of two menus and a
// label.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "portal/content/common/host_helpers.h"
#include "portal/content/common/tests/menu_items.h"
#include "portal/content/common/tests/probe/content_probe.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace content_test {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using Entry = PluginTestHost::Entry;
namespace util = solvan::portal::content::util;

inline constexpr const char* kScreen =
    "<screen><cells>"
    "<cell><menu name=\"results\"/></cell>"
    "<cell><menu name=\"left\"/></cell>"
    "<cell><label name=\"title\" caption=\"{title}\"/></cell>"
    "</cells></screen>";

class ContentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = solvan::com::MakeCom<TContentProbe>();
    Start(probe.get(), [probe] { return probe->SystemObject(); });
  }
  // Launches the plug-in object under the probe's description; system gives
  // the system object it kept.
  void Start(ISolvanPlugin* plugin, const std::function<ISolvanSystem*()>& system) {
    theme_.Write("ContentProbe.screen", kScreen);
    host_ = std::make_unique<PluginTestHost>(std::string(CONTENT_PROBE_FOLDER) + "/", true, theme_.Path());
    plugin_ = ComPtr<ISolvanPlugin>(plugin);
    ASSERT_TRUE(host_->LoadObject(kContentProbeId, plugin)) << ::testing::PrintToString(host_->MainLog());
    system_ = system();
    ASSERT_NE(system_, nullptr);
    host_->ClearSent();
  }
  void TearDown() override {
    screen_.reset();
    plugin_.reset();
    host_.reset();
  }
  ISolvanScreen* Screen() {
    if (!screen_) {
      EXPECT_EQ(system_->NewScreen("ContentProbe", nullptr, screen_.put()), S_OK);
      EXPECT_TRUE(screen_);
    }
    return screen_.get();
  }
  ComPtr<ISolvanMenu> Menu(const char* name) { return util::get_control<ISolvanMenu>(Screen(), name); }
  bool Shown() {
    VARIANT_BOOL visible = VARIANT_FALSE;
    EXPECT_EQ(Screen()->get_Visible(&visible), S_OK);
    return visible != VARIANT_FALSE;
  }
  // The items of a menu, each its values as texts in order.
  static std::vector<Entry> Items(ISolvanMenu* menu) { return MenuItems(menu); }
  // A message of the system object's plug-in, not sent.
  ComPtr<ISolvanMessage> NewMessage(const std::string& subject,
                                    std::initializer_list<std::pair<const char*, Variant>> values = {}) {
    ComPtr<ISolvanMessage> m;
    EXPECT_EQ(system_->NewMessage(subject, m.put()), S_OK);
    for (const auto& [key, value] : values) EXPECT_EQ(m->put_Values(Variant(key), value), S_OK);
    return m;
  }
  // The one message sent, or a failure.
  PluginTestHost::Message Sent() {
    host_->Deliver();
    EXPECT_EQ(host_->Sent().size(), 1u);
    PluginTestHost::Message m = host_->Sent().empty() ? PluginTestHost::Message{} : host_->Sent().back();
    host_->ClearSent();
    return m;
  }

  solvan::testing::TempFolder theme_{"solvan-content-theme"};
  std::unique_ptr<PluginTestHost> host_;
  ComPtr<ISolvanPlugin> plugin_;
  ISolvanSystem* system_ = nullptr;
  ComPtr<ISolvanScreen> screen_;
};

}  // namespace content_test
