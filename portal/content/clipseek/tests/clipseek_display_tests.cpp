// A new installation on a virtual X server with the home menu, the base
// service and the web video search plug-in, the portal a loopback one over
// plain http. By arrows and Return alone "Top searches" is opened from the
// home menu's "Video" entry, the second list chosen, its results paged by
// the down key at their end, and a video played; Back returns to the home
// menu. CTest runs it at 1920x1080 and at 1280x720; without a display or
// XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "portal/testing/portal_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {


std::string Results(int first, int last) {
  std::string r = "<ResultSet xmlns='urn:orvel:srchmv' totalResultsAvailable='30'>";
  for (int n = first; n <= last; ++n) {
    const std::string s = std::to_string(n);
    r += "<Result><Title>Clip " + s + "</Title><Summary>The clip number " + s + "</Summary><Url>http://v.test/" + s +
         ".wmv</Url><FileSize>" + std::to_string(n * 100000) + "</FileSize><Duration>" + std::to_string(n * 30) +
         "</Duration><Thumbnail><Url></Url></Thumbnail></Result>";
  }
  return r + "</ResultSet>";
}

class ClipseekDisplayTest : public solvan::portal::testing::TPortalDisplayTest {
 protected:
  ClipseekDisplayTest()
      : TPortalDisplayTest(OVTV_PROGRAM, "clipseek-display", {MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, GLOBAL_PROPERTIES_SERVER}) {}

  void SetUp() override {
    TPortalDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkPlugin(CLIPSEEK_FOLDER, "Clipseek", {"Clipseek.so", "Clipseek.plugin", "Clipseek.tlb"});
    const std::string portal = Portal();
    std::string lists = "<rss version='2.0'><channel><title>Top</title>";
    for (const char* name : {"sport", "music"})
      lists += std::string("<item><title>") + name + "</title><link>" + portal + "/feeds/" + name + "</link></item>";
    portal_.Set("/V0_1/listPopularVideos", Body(lists + "</channel></rss>"));
    portal_.Set("/feeds/sport", Body(Results(1, 3)));
    portal_.Set("/feeds/music", Body(Results(1, 6)));
    portal_.Set("/ClipseekService/V1/clipseek", Body(Results(7, 12)));
  }
};

TEST_F(ClipseekDisplayTest, KeysChooseAListPageItsResultsAndPlayOne) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Video" is the only group here: OK opens it, RIGHT reaches its launch
  // modes, the first of which ("Top searches") OK launches.
  Press({XK_Return, XK_Right, XK_Return});
  ASSERT_TRUE(Showing("Clipseek"));
  ASSERT_TRUE(Asked("/V0_1/listPopularVideos")) << Diagnosis();
  ASSERT_TRUE(Asked("/feeds/sport")) << Diagnosis();
  // The lists hold the focus: DOWN and OK choose the second ("music").
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/feeds/music")) << Diagnosis();
  // RIGHT reaches the six results; DOWN past the last asks for the next page.
  Press({XK_Right, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down});
  ASSERT_TRUE(AskedWith("/ClipseekService/V1/clipseek", "&start=7&query=music%20%28source.all%3Atheweb%29")) << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(Holds(DebugLog(), "video2.play-file : FROM ")) << Diagnosis();
  // Back on the results returns to the lists, Back there to the home menu.
  Press({XK_Escape, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
