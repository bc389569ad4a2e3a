// The helper base through a probe module on it, launched by the plug-in test
// host with the theme's screens: which hook or callback each message of a
// screen reaches, and when the state file is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/plugin_host.h"

using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;

namespace {

const char* const kProbeId = "{7A1C52E4-93B0-4D6F-8E21-3C5B90A4D7F6}";

std::string Plugins() { return std::string(HELPER_PROBE_FOLDER) + "/"; }

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Load(kProbeId)) << ::testing::PrintToString(host.MainLog());
  }
  // The probe's journal since the last call.
  std::vector<std::string> Journal() {
    std::vector<std::string> out;
    for (const PluginTestHost::Message& m : host.Sent())
      if (m.subject == "probe.journal") out.push_back(m.Value("entry"));
    host.ClearSent();
    return out;
  }
  static bool Has(const std::vector<std::string>& journal, const std::string& entry) {
    return std::find(journal.begin(), journal.end(), entry) != journal.end();
  }
  // The entries that begin with one of the prefixes.
  static std::vector<std::string> Only(const std::vector<std::string>& journal,
                                       std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const std::string& e : journal)
      for (const char* p : prefixes)
        if (e.rfind(p, 0) == 0) out.push_back(e);
    return out;
  }

  PluginTestHost host{Plugins(), true};
};

TEST_F(HelperTest, InitRunsAtLoadAndTheModuleDeclaresNoSettings) {
  EXPECT_EQ(Journal(), std::vector<std::string>{"init"});
  host.Send("probe.properties");
  // GetProperty false at once, SetProperties ok with an empty error, custom edits done.
  EXPECT_EQ(Journal(), std::vector<std::string>{"properties:0:1::1"});
}

// Where a screen's BACK (its "close" action) and an unbound command (a
// "command" message) go, by the handlers registered for the screen.
TEST_F(HelperTest, ScreenMessagesReachTheFirstMatchingHandlerOnly) {
  struct Case {
    const char* name;
    std::vector<const char*> tags;  // one handler per tag for the one screen; "" for none
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"callbacks", {"first"}, {"first-action:close:close", "first-message:command"}},
      {"registered twice", {"first", "second"}, {"first-action:close:close", "first-message:command"}},
      {"no callbacks: the virtual defaults", {""}, {"virtual-action:close:close", "virtual-screen:command"}},
      {"no callbacks first", {"", "second"}, {"virtual-action:close:close", "virtual-screen:command"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginTestHost own(Plugins(), true);
    ASSERT_TRUE(own.Load(kProbeId));
    own.Send("probe.open", {{"tag", Variant(c.tags[0])}});
    for (size_t i = 1; i < c.tags.size(); ++i) own.Send("probe.again", {{"tag", Variant(c.tags[i])}});
    own.ClearSent();
    own.Command("PLAY");
    own.Command("BACK");
    std::vector<std::string> journal;
    for (const PluginTestHost::Message& m : own.Sent())
      if (m.subject == "probe.journal") journal.push_back(m.Value("entry"));
    const auto routed = Only(journal, {"first-", "second-", "virtual-", "other:command", "other:action"});
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = routed;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << ::testing::PrintToString(journal);
  }
}

TEST_F(HelperTest, AClosedScreensMessagesGoToOnOtherMessage) {
  host.Send("probe.open", {{"tag", Variant("first")}});
  EXPECT_TRUE(Has(Journal(), "first-message:screen.show"));
  host.Send("probe.close");
  const auto journal = Journal();
  // The screen's own close announcement comes after its handler went.
  EXPECT_TRUE(Has(journal, "other:screen.close")) << ::testing::PrintToString(journal);
  EXPECT_TRUE(Only(journal, {"first-"}).empty()) << ::testing::PrintToString(journal);
}

TEST_F(HelperTest, AFailingHookFailsTheCallWithItsText) {
  host.Send("probe.raise");
  // The host logs the failed delivery with the hook's text.
  const auto log = host.MainLog();
  const bool logged = std::any_of(log.begin(), log.end(),
                                  [](const std::string& l) { return l.find("The probe failed") != std::string::npos; });
  EXPECT_TRUE(logged) << ::testing::PrintToString(log);
}

TEST_F(HelperTest, AfterClosingNoScreenMessageIsRouted) {
  host.Send("probe.open", {{"tag", Variant("first")}});
  host.Send("plugin.closing");
  EXPECT_TRUE(Has(Journal(), "close"));
  host.Command("BACK");
  const auto journal = Journal();
  EXPECT_TRUE(Only(journal, {"first-"}).empty()) << ::testing::PrintToString(journal);
}

// The state file is written at closing only when the item holds values.
TEST(HelperState, AnEmptyStateLeavesTheFileAsItWas) {
  PluginTestHost host(Plugins(), true);
  const std::string folder = host.DataFolder() + "state/";
  std::filesystem::create_directories(folder);
  const std::string file = folder + kProbeId + ".state";
  std::ofstream(file, std::ios::binary) << "kept from an earlier run\r\n";
  auto text = [&] {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  ASSERT_TRUE(host.Load(kProbeId));
  host.Send("plugin.closing");
  EXPECT_EQ(text(), "kept from an earlier run\r\n");
  host.Send("probe.state", {{"name", Variant("last")}, {"value", Variant("3")}});
  host.Send("plugin.closing");
  EXPECT_EQ(text(), "last=3\r\n");
}

}  // namespace
