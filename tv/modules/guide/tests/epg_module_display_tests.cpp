// The real program on a virtual X server, from the shipped template's home
// menu: its "TV Guide" entry, shown since a file tuner and a lineup are
// configured, opens the guide on a real listings file; the arrows move over
// the programmes, OK on one to come opens its details and Back returns,
// OK on the one on now asks the TV player for its channel, and Back closes
// the guide. The listings lie around the real clock: the half hour the test
// starts in stands for 14:30 of the guide's headless listings, and the
// programmes the keys reach run from 14:00 to 16:30 there, so the test may
// run at any moment. CTest runs it at 1920x1080 and 1280x720; without a
// display or XTEST it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/guide_listings.h"
#include "platform/com/com_runtime.h"
#include "platform/typelib/typelib.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/modules/common/tests/module_display_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::testing::ReadTextFile;

class GuideModuleDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  GuideModuleDisplayTest() : ModuleDisplayTest(OVTV_PROGRAM, "guide-module-display") {}

  void SetUp() override {
    // The template's entry shows lineup 1.
    if (!SetUpModule(GUIDE_FOLDER, "TvGuideModule", {"TvGuideModule.so", "TvGuideModule.plugin", "TvGuideModule.tlb"}))
      return;
    solvan::tv::AcquireTVTypeLibrary();
    guidetest::ImportGuideListings(base_ + "data/tv/listings.1.dat", 1, HalfHourNow() - 14.5 / 24);
    news_channel_ = ChannelID("News 24");
    solvan::tv::ReleaseTVTypeLibrary();
  }

  static DATE HalfHourNow() {
    return std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr)) * 48) / 48;
  }
  static int32_t ChannelID(const std::string& external_id) {
    ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->GetLineup(1, lineup.put()));
    ComPtr<ITVListings> listings;
    OleCheck(lineup->GetListings(listings.put()));
    ComPtr<ITVChannel> channel;
    OleCheck(listings->FindChannelByExternalID(external_id, channel.put()));
    int32_t id = 0;
    if (channel) OleCheck(channel->get_ID(&id));
    return id;
  }
  // Waits for the count-th "tv.show"; its "channel" and "lineup-id" values.
  ::testing::AssertionResult Watched(size_t count, std::string* channel, std::string* lineup) {
    static const std::string kShow = "RECEIVE : tv.show : ";
    if (!Holds(DebugLog(), kShow, count)) return ::testing::AssertionFailure() << "no tv.show #" << count << "\n" << Diagnosis();
    const std::string log = ReadTextFile(DebugLog());
    size_t at = 0;
    for (size_t n = 0; n < count; ++n) at = log.find(kShow, n == 0 ? 0 : at + 1);
    const auto value = [&](const std::string& name) {
      const size_t from = log.find("  " + name + " = ", at);
      if (from == std::string::npos) return std::string();
      const size_t start = from + name.size() + 5;
      return log.substr(start, log.find_first_of("\r\n", start) - start);
    };
    *channel = value("channel");
    *lineup = value("lineup-id");
    return ::testing::AssertionSuccess();
  }

  int32_t news_channel_ = 0;
};

TEST_F(GuideModuleDisplayTest, TheHomeMenuOpensTheGuideAndItsKeysChooseProgrammes) {
  ASSERT_NE(news_channel_, 0);
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "TV Guide" is the only group whose module is here.
  Press({XK_Return});
  ASSERT_TRUE(Showing("EPG"));
  // Onto the programme after the afternoon news, which is still to come:
  // OK shows its details, and Back returns to the guide.
  Press({XK_Right});
  Press({XK_Return});
  ASSERT_TRUE(Showing("tv-program"));
  Press({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "screen.close : FROM screen.tv-program ")) << Diagnosis();
  // Back on the afternoon news, on now: OK asks for its channel.
  Press({XK_Left});
  Press({XK_Return});
  std::string channel, lineup;
  ASSERT_TRUE(Watched(1, &channel, &lineup));
  EXPECT_EQ(channel, std::to_string(news_channel_));
  EXPECT_EQ(lineup, "1");
  // Back closes the guide, which is unloaded, and the home menu is in front again.
  Press({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "Unloaded plug-in \"TV Guide\"")) << Diagnosis();
  EXPECT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
