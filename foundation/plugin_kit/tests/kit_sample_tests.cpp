// The kit's sample plug-in, built by its one CMake call, discovered and
// launched by the test host as the program launches plug-ins.
#include <gtest/gtest.h>

#include <string>

#include "testing/plugin_host.h"

using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;

namespace {

const char* const kSampleId = "{3E0B6A52-7C1D-4F8E-9A24-5D61C0B7E913}";

// KIT_SAMPLE_FOLDER is a macro that must be defined when this test is built.
std::string Plugins() { return std::string(KIT_SAMPLE_FOLDER) + "/"; }

TEST(KitSample, IsDiscoveredLoadedAndAnswersItsSender) {
  PluginTestHost host(Plugins());
  EXPECT_EQ(host.Discovered(), 1);
  // ASSERT stops the test here, with the main log printed, since the later checks need a loaded
  // plug-in.
  ASSERT_TRUE(host.Load(kSampleId)) << testing::PrintToString(host.MainLog());
  host.Send("kit-sample.ping", {{"name", Variant("Ann")}});
  ASSERT_EQ(host.Sent().size(), 1u);
  EXPECT_EQ(host.Sent()[0].subject, "kit-sample.pong");
  // The answer must be addressed to the handle the ping came from, not broadcast.
  EXPECT_EQ(host.Sent()[0].target, host.TestHandle());
  EXPECT_EQ(host.Sent()[0].Value("text"), "Hello, Ann");
}

TEST(KitSample, ConfiguredSettingsReachThePlugin) {
  PluginTestHost host(Plugins());
  // The extra "unknown" setting must not keep the plug-in from loading.
  ASSERT_TRUE(host.Load(kSampleId, {{"greeting", "Hi"}, {"unknown", "x"}}));
  // The subject is in upper case to show that letter case does not matter for it, while "Bo" must
  // come back unchanged.
  host.Send("KIT-SAMPLE.PING", {{"name", Variant("Bo")}});
  ASSERT_EQ(host.Sent().size(), 1u);
  EXPECT_EQ(host.Sent()[0].Value("text"), "Hi, Bo");
}

// The timer fires once a second for "ticks" times, and only as the clock moves.
TEST(KitSample, TimersRunOnTheHostsClock) {
  PluginTestHost host(Plugins());
  ASSERT_TRUE(host.Load(kSampleId, {{"ticks", "2"}}));
  host.Send("kit-sample.count");
  EXPECT_TRUE(host.Sent().empty());
  // Stops one millisecond short of the second; the next single step reaches 1000 and must bring
  // exactly one message.
  host.AdvanceTimers(999);
  EXPECT_TRUE(host.Sent().empty());
  host.AdvanceTimers(1);
  ASSERT_EQ(host.Sent().size(), 1u);
  EXPECT_EQ(host.Sent()[0].subject, "kit-sample.counted");
  EXPECT_EQ(host.Sent()[0].Value("count"), "1");
  // Ten more seconds would allow ten firings, but "ticks" is 2, so only one further message may
  // come.
  host.AdvanceTimers(10'000);
  ASSERT_EQ(host.Sent().size(), 2u);
  EXPECT_EQ(host.Sent()[1].Value("count"), "2");
}

TEST(KitSample, ItsScreensShowOnTheHeadlessBackEndWhenTheHostHasThem) {
  // Runs with and without the host's screens; the plug-in must load and answer both times, and
  // only the reported visibility differs.
  for (bool screens : {true, false}) {
    SCOPED_TRACE(screens);
    PluginTestHost host(Plugins(), screens);
    ASSERT_TRUE(host.Load(kSampleId));
    host.Send("kit-sample.show");
    ASSERT_EQ(host.Sent().size(), 1u);
    EXPECT_EQ(host.Sent()[0].Value("visible"), screens ? "True" : "False");
  }
}

TEST(KitSample, AnUnknownPluginIsNotLoadedAndTheLogSaysWhy) {
  PluginTestHost host(Plugins());
  const std::string id = "{00000000-0000-0000-0000-0000000000AB}";
  EXPECT_FALSE(host.Load(id));
  // The reason must be the last line of the main log, with the ID quoted in both places.
  EXPECT_EQ(host.MainLog().back(),
            "Failed to launch plugin \"" + id + "\" : Unable to find plugin with ID \"" + id + "\"");
}

}  // namespace
