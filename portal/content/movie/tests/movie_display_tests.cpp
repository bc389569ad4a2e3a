// A new installation on a virtual X server with the home menu, the base
// service (one saved portal ID, signed in at start) and the movie plug-in,
// the portal a loopback one over plain http. By arrows, Return and Escape
// alone "Today's Features" is opened from the home menu's "Movies" entry,
// its directories and list fetched, the detail tabs switched (each switch
// reaching the portal as the tab's page stamp), and Back returns to the
// home menu. CTest runs it at 1920x1080 and at 1280x720; without a display
// or XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "platform/dataprotect/data_protect.h"
#include "portal/testing/portal_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using solvan::com::ComPtr;
using solvan::portal::testing::TPortalDisplayTest;

constexpr const char* kStampPath = "/ws/misc/V1/getAd";

class MovieDisplayTest : public TPortalDisplayTest {
 protected:
  MovieDisplayTest()
      : TPortalDisplayTest(OVTV_PROGRAM, "movie-display",
                           {MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, GLOBAL_PROPERTIES_SERVER}) {}

  void SetUp() override {
    TPortalDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkPlugin(MOVIE_FOLDER, "movie", {"movie.so", "movie.plugin", "movie.tlb"});
    ComPtr<ISolvanGlobalProperties> store;
    ASSERT_EQ(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                               reinterpret_cast<void**>(store.put())),
              S_OK);
    ASSERT_EQ(store->SetValue("orvel-base.login-tokens", "alice", solvan::dataprotect::Protect("tok-a")), S_OK);
    const std::string site = Portal();
    portal_.Set("/config/pwtoken_login", Body("0"));
    portal_.Set("/listServices", Body("<Services/>"));
    portal_.Set("/listServices?partner=solvan&svc=movie",
                Body("<o:Services xmlns:o='urn:orvel'><o:Service><o:Url>" + site + "/movie/services</o:Url>"
                     "</o:Service></o:Services>"));
    portal_.Set("/movie/services",
                Body("<o:Services xmlns:o='urn:orvel' xmlns:m='urn:orvel:movie'><o:Service m:id='listOFeatured'>"
                     "<o:Url>" + site + "/movie/featured</o:Url></o:Service></o:Services>"));
    portal_.Set("/movie/featured", Body("<m:List xmlns:m='urn:orvel:movie'/>"));
    portal_.Set(kStampPath, Body(""));
  }
  bool Stamped(const char* space_id) { return AskedWith(kStampPath, std::string("spaceid=") + space_id); }
};

TEST_F(MovieDisplayTest, KeysOpenTodaysFeaturesSwitchTheTabsAndGoBackHome) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Movies" is the only group here: OK opens it, RIGHT reaches its launch
  // modes, OK launches the first ("Today's Features").
  Press({XK_Return, XK_Right, XK_Return});
  ASSERT_TRUE(Showing("OrvelListMovies"));
  ASSERT_TRUE(Asked("/movie/featured", "count=20")) << Diagnosis();
  ASSERT_TRUE(Stamped("2015050027")) << Diagnosis();
  // From the menu above the list RIGHT reaches the tabs; RIGHT shows the
  // trailers, then cast and crew.
  Press({XK_Right, XK_Right});
  ASSERT_TRUE(Stamped("2015050056")) << Diagnosis();
  Press({XK_Right});
  ASSERT_TRUE(Stamped("2015050057")) << Diagnosis();
  // LEFT twice back to the synopsis, once more to the left; Back there closes.
  Press({XK_Left, XK_Left});
  ASSERT_TRUE(Stamped("2015050055")) << Diagnosis();
  Press({XK_Left, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
