// The real program on a virtual X server, from the shipped template's home
// menu: its "Browse TV" entry, shown since a file tuner and a lineup are
// configured, opens the listings browse on a real listings file of
// tomorrow; by channel, the first channel's programmes are listed (always
// within the next 72 hours), OK on one opens the programme screen, and Back
// returns from there to the list, to the channel lists and to the home
// menu. CTest runs it at 1920x1080 and 1280x720; without a display or XTEST
// it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "testing/guide_listings.h"
#include "tv/modules/common/tests/module_display_fixture.h"

namespace {

using solvan::testing::ReadTextFile;

class BrowseDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  BrowseDisplayTest() : ModuleDisplayTest(OVTV_PROGRAM, "browse-module-display") {}

  void SetUp() override {
    if (!SetUpModule(BROWSE_FOLDER, "TvBrowseModule", {"TvBrowseModule.so", "TvBrowseModule.plugin", "TvBrowseModule.tlb"}))
      return;
    solvan::tv::AcquireTVTypeLibrary();
    guidetest::ImportGuideListings(base_ + "data/tv/listings.1.dat", 1,
                                   std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr))) + 1);
    solvan::tv::ReleaseTVTypeLibrary();
  }
  ::testing::AssertionResult Logged(const std::string& part, size_t count = 1) {
    if (Holds(DebugLog(), part, count)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" #" << count << " not logged\n" << Diagnosis();
  }
  // Presses the key until the focus is on the control (at most ten times).
  ::testing::AssertionResult MoveTo(KeySym key, const std::string& control) {
    for (int i = 0; i < 10 && Focused() != control && !Ended(); ++i) PressHandled({key});
    if (Focused() == control) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the focus is on \"" << Focused() << "\", not " << control << "\n"
                                         << Diagnosis();
  }
};

TEST_F(BrowseDisplayTest, ByChannelOKOpensAProgrammeAndBackLeadsHome) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Browse TV" is the only group whose module is here.
  PressHandled({XK_Return});
  ASSERT_TRUE(Showing("TVBrowse"));
  // LEFT of the channel lists the mode button, whose OK switches to by channel.
  ASSERT_TRUE(MoveTo(XK_Left, "mode-buttons"));
  PressHandled({XK_Return});
  ASSERT_TRUE(Logged("action = searchtype"));
  ASSERT_TRUE(MoveTo(XK_Right, "choose-mode-menu"));
  PressHandled({XK_Return});
  ASSERT_TRUE(Logged("Selected Channel List = 0"));
  // The first channel's programmes below the channel; OK opens the first.
  ASSERT_TRUE(MoveTo(XK_Down, "results-menu"));
  PressHandled({XK_Return});
  ASSERT_TRUE(Showing("tv-program"));
  // Back closes the programme screen, then returns to the channel lists, then home.
  PressHandled({XK_Escape});
  ASSERT_TRUE(Logged("screen.showing : FROM screen.TVBrowse ", 2));
  const size_t lists = solvan::testing::Occurrences(ReadTextFile(DebugLog()), "page = choosemodepage");
  PressHandled({XK_Escape});
  ASSERT_TRUE(Logged("page = choosemodepage", lists + 1));
  PressHandled({XK_Escape});
  EXPECT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
