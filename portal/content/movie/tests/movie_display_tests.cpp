// A new installation on a virtual X server with the home menu, the base
// service (one saved portal ID, signed in at start) and the movie plug-in,
// the portal a loopback one over plain http. By arrows, digits, Return and
// Escape alone "Today's Features" is opened from the home menu's "Movies"
// entry, its directories and list fetched, a movie chosen, the detail tabs
// switched (each switch reaching the portal as the tab's page stamp) and
// the movie's trailer started, and Back returns to the home menu; then
// "Local Theaters" shows a chosen theater, one of its movies and, on Back,
// that theater again. CTest runs it at 1920x1080 and at 1280x720; without a
// display or XTEST it skips.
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
constexpr const char* kMovieXmlns =
    "xmlns:m='urn:orvel:movie' xmlns:p='urn:orvel:movie:photo' xmlns:momedia='urn:orvel:movie:media' "
    "xmlns:mmedia='urn:orvel:multimedia' xmlns:c='urn:orvel:movie:credit'";

// A movie with every value it shows and one trailer of its own.
std::string Movie(const std::string& n, const std::string& site) {
  return "<p:Photos><p:Poster><p:Image>" + site + "/poster/" + n + ".png</p:Image></p:Poster></p:Photos>"
         "<m:TitleList><m:Title>Caf\u00e9 " + n + "</m:Title></m:TitleList><m:GenreList><m:Genre>Drama</m:Genre>"
         "</m:GenreList><m:Release><m:Theater><m:Date>2026-05-01</m:Date></m:Theater></m:Release><m:RatingList>"
         "<m:Rating>PG</m:Rating></m:RatingList><m:Distributor>Studio</m:Distributor><m:ReviewList><m:Review "
         "type='critics'>Good</m:Review><m:Review type='orvel'>Fine</m:Review></m:ReviewList><m:Synopsis>Story " + n +
         "</m:Synopsis><c:CastAndCrew><c:CreditList job='director'><c:Credit><c:Name>Zo\u00eb</c:Name></c:Credit>"
         "</c:CreditList></c:CastAndCrew><momedia:TrailerList><momedia:Trailer><momedia:Name>Trailer " + n +
         "</momedia:Name><mmedia:Multimedia><mmedia:Url>" + site + "/movie/trailer?id=" + n + "</mmedia:Url>"
         "<mmedia:Media bitrate='1' format='wmv'/></mmedia:Multimedia></momedia:Trailer></momedia:TrailerList>";
}

std::string Theater(const std::string& name, const std::string& mid) {
  return "<t:Theater><t:Name>" + name + "</t:Name><t:PostalAddress><t:DeliveryAddress><t:AddressLine>1 Main St"
         "</t:AddressLine></t:DeliveryAddress><t:Municipality>Springfield</t:Municipality></t:PostalAddress>"
         "<t:Phone>(555)1234567</t:Phone><t:MovieList><t:Movie m:id='" + mid + "'><m:Title>Movie " + mid +
         "</m:Title><m:RatingList><m:Rating>R</m:Rating></m:RatingList><t:Shows><t:Time>14:30</t:Time></t:Shows>"
         "</t:Movie></t:MovieList></t:Theater>";
}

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
                     "<o:Url>" + site + "/movie/featured</o:Url></o:Service><o:Service m:id='listTheatersByPCode'>"
                     "<o:Url>" + site + "/movie/local</o:Url></o:Service></o:Services>"));
    portal_.Set("/movie/featured", Body(std::string("<m:List ") + kMovieXmlns + "><m:OFeaturedMovie>" +
                                        Movie("1", site) + "</m:OFeaturedMovie><m:OFeaturedMovie>" +
                                        Movie("2", site) + "</m:OFeaturedMovie></m:List>"));
    portal_.Set("/movie/local", Body("<t:TheaterList xmlns:t='urn:orvel:movie:theater' xmlns:m='urn:orvel:movie'>" +
                                     Theater("Cinema 9", "31") + Theater("Odeon", "32") + "</t:TheaterList>"));
    portal_.Set("/v2/movieDetails", Body(std::string("<m:MovieDetails ") + kMovieXmlns + ">" + Movie("3", site) +
                                         "</m:MovieDetails>"));
    portal_.Set("/movie/trailer", Body("<m:Trailer xmlns:m='urn:orvel:multimedia' xmlns:movie='urn:orvel:movie'>"
                                       "<movie:Title>Caf\u00e9</movie:Title><m:Video>" + site +
                                       "/trailer.asx</m:Video></m:Trailer>"));
    portal_.Set(kStampPath, Body(""));
  }
  // Waits until the portal was asked count times for the path with a query holding the part.
  bool AskedTimes(const std::string& path, const std::string& query_part, size_t count) {
    return Eventually([&] {
      size_t n = 0;
      for (const auto& r : portal_.Log())
        if (r.Path == path && r.Query.find(query_part) != std::string::npos) ++n;
      return n >= count;
    });
  }
  bool Stamped(const char* space_id, size_t count = 1) {
    return AskedTimes(kStampPath, std::string("spaceid=") + space_id, count);
  }
};

// One run of the program: the saved sign-in is read once per process.
TEST_F(MovieDisplayTest, KeysChooseAMovieItsTrailerAndATheatersMovieAndGoBack) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Movies" is the only group here: OK opens it, RIGHT reaches its launch
  // modes, OK launches the first ("Today's Features").
  Press({XK_Return, XK_Right, XK_Return});
  ASSERT_TRUE(Showing("OrvelListMovies"));
  ASSERT_TRUE(Asked("/movie/featured", "count=20")) << Diagnosis();
  ASSERT_TRUE(Stamped("2015050027")) << Diagnosis();
  // The list shown: its first movie and the "select" stamp. DOWN reaches
  // the list, DOWN the second movie, OK shows it.
  ASSERT_TRUE(Stamped("2015050054")) << Diagnosis();
  Press({XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Stamped("2015050054", 2)) << Diagnosis();
  // RIGHT reaches the tabs; RIGHT shows the trailers, then cast and crew;
  // LEFT twice back to the synopsis.
  Press({XK_Right, XK_Right});
  ASSERT_TRUE(Stamped("2015050056")) << Diagnosis();
  Press({XK_Right});
  ASSERT_TRUE(Stamped("2015050057")) << Diagnosis();
  Press({XK_Left, XK_Left});
  ASSERT_TRUE(Stamped("2015050055")) << Diagnosis();
  // The trailers again, DOWN to the second movie's trailer, OK plays it.
  Press({XK_Right});
  ASSERT_TRUE(Stamped("2015050056", 2)) << Diagnosis();
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/movie/trailer", "id=2&bitrate=1&fmt=wmv")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "video.now-playing : FROM ")) << Diagnosis();
  // LEFT to the list; Back there closes.
  Press({XK_Left, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();

  // Digit 4 launches the fourth launch mode, "Local Theaters".
  Press({XK_4});
  ASSERT_TRUE(Showing("OrvelListMovies", 2));
  ASSERT_TRUE(Asked("/movie/local", "count=20")) << Diagnosis();
  ASSERT_TRUE(Stamped("2015050064")) << Diagnosis();
  // The second theater, then RIGHT to its movies and OK on its one.
  Press({XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Stamped("2015050064", 2)) << Diagnosis();
  Press({XK_Right, XK_Return});
  ASSERT_TRUE(Asked("/v2/movieDetails", "mid=32")) << Diagnosis();
  ASSERT_TRUE(Stamped("2015050065")) << Diagnosis();
  // Back returns to the theaters, showing the second again: OK on its
  // movie asks for the same details once more.
  Press({XK_Escape});
  ASSERT_TRUE(Stamped("2015050064", 3)) << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(AskedTimes("/v2/movieDetails", "mid=32", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
