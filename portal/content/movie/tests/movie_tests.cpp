// The movie plug-in's object as the home menu launches it, on the headless
// screen engine with the default theme's screen "OrvelListMovies". The
// sign-in and its directories run through the real portal base service
// (one saved portal ID, so the sign-in succeeds at once) against a loopback
// portal over plain http; where the service's own answers would be in the
// way (its timer, its bandwidth), the test plays the service.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/global_properties.h"
#include "interfaces/screens.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/content/common/tests/menu_items.h"
#include "portal/content/common/tests/server_checks.h"
#include "portal/content/movie/movie_plugin.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace movie = solvan::portal::content::movie;
namespace util = solvan::portal::content::util;
using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::portal::testing::TFixture;
using solvan::testing::PluginTestHost;
using Message = PluginTestHost::Message;

namespace {

constexpr const char* kMovieId = "{C3CA1B58-5960-4926-9370-43E7F2C21A37}";
constexpr const char* kDirectoryQuery = "partner=solvan&svc=movie";
constexpr const char* kListIds[] = {"listBoxOffice", "listOFeatured", "listFavoriteTheaters", "listTheatersByPCode"};

// The portal's directory: the movie service's address is its first "Url",
// though not a child of the root; the address after it is never asked.
constexpr const char* kDirectory =
    "<o:Directory xmlns:o='urn:orvel'><o:Group><o:Service><o:Url>{site}/movie/services</o:Url></o:Service>"
    "</o:Group><o:Service><o:Url>{site}/other/services</o:Url></o:Service></o:Directory>";

// The movie service's directory of lists, without the one named.
std::string Services(const std::string& without = "") {
  std::string s = "<o:Services xmlns:o='urn:orvel' xmlns:m='urn:orvel:movie'>";
  for (const char* id : kListIds)
    if (without != id)
      s += std::string("<o:Service m:id='") + id + "'><o:Url>{site}/movie/" + id + "</o:Url></o:Service>";
  return s + "</o:Services>";
}

std::string WithSite(std::string text, const std::string& site) {
  for (size_t at = text.find("{site}"); at != std::string::npos; at = text.find("{site}", at + site.size()))
    text.replace(at, 6, site);
  return text;
}

// Replies in the movie service's formats. Titles and names hold accented
// and non-BMP characters, as the portal sends them (UTF-8).
constexpr const char* kMovieXmlns =
    "xmlns:m='urn:orvel:movie' xmlns:p='urn:orvel:movie:photo' xmlns:momedia='urn:orvel:movie:media' "
    "xmlns:mmedia='urn:orvel:multimedia' xmlns:c='urn:orvel:movie:credit'";
constexpr const char* kTheaterXmlns = "xmlns:t='urn:orvel:movie:theater' xmlns:m='urn:orvel:movie'";
constexpr const char* kJobs[] = {"actor",    "director", "cinematographer", "co-producer",
                                 "composer", "costume",  "designer",        "executive-producer",
                                 "producer", "screenwriter", "source-writer", "voice"};

std::string Title(int n) { return "Caf\u00e9 \U0001F3AC " + std::to_string(n); }

// A trailer with media elements of (bit rate, format), in that order.
std::string Trailer(const std::string& name, const std::string& url,
                    const std::vector<std::pair<int, std::string>>& media) {
  std::string t = "<momedia:Trailer><momedia:Name>" + name + "</momedia:Name><mmedia:Multimedia><mmedia:Url>" + url +
                  "</mmedia:Url>";
  for (const auto& [rate, format] : media)
    t += "<mmedia:Media bitrate='" + std::to_string(rate) + "' format='" + format + "'/>";
  return t + "</mmedia:Multimedia></momedia:Trailer>";
}
std::string Trailer(int n, const std::string& site = "http://trailers.test") {
  return Trailer("Trailer " + std::to_string(n), site + "/movie/trailer?id=" + std::to_string(n), {{1, "wmv"}});
}

// The content of movie n: two genres, the users' review before the critics',
// two directors, one name for each other job but the voices.
std::string MovieContent(int n, const std::string& trailers, bool distributor = true) {
  const std::string s = std::to_string(n);
  std::string m = "<p:Photos><p:Poster><p:Image>{site}/poster/" + s + ".png</p:Image></p:Poster></p:Photos>" +
                  "<m:TitleList><m:Title>" + Title(n) + "</m:Title><m:Title>Other " + s + "</m:Title></m:TitleList>" +
                  "<m:GenreList><m:Genre>Drama " + s + "</m:Genre><m:Genre>Comedy</m:Genre></m:GenreList>" +
                  "<m:Release><m:Theater><m:Date>2026-05-0" + s + "</m:Date></m:Theater></m:Release>" +
                  "<m:RatingList><m:Rating>PG-" + s + "</m:Rating></m:RatingList>";
  if (distributor) m += "<m:Distributor>Studio " + s + "</m:Distributor>";
  m += "<m:ReviewList><m:Review type='orvel'>Users " + s + "</m:Review><m:Review type='critics'>Critics " + s +
       "</m:Review></m:ReviewList><m:Synopsis>Story " + s + "</m:Synopsis><c:CastAndCrew>";
  m += "<c:CreditList job='director'><c:Credit><c:Name>Zo\u00eb " + s + "</c:Name></c:Credit><c:Credit><c:Name>"
       "\U0001D504 " + s + "</c:Name></c:Credit></c:CreditList>";
  for (const char* job : kJobs)
    if (std::string(job) != "director" && std::string(job) != "voice")
      m += std::string("<c:CreditList job='") + job + "'><c:Credit><c:Name>" + job + " " + s +
           "</c:Name></c:Credit></c:CreditList>";
  return m + "</c:CastAndCrew><momedia:TrailerList>" + trailers + "</momedia:TrailerList>";
}

std::string MovieList(const std::string& tag, const std::vector<std::string>& contents) {
  std::string l = std::string("<m:List ") + kMovieXmlns + ">";
  for (const std::string& c : contents) l += "<" + tag + ">" + c + "</" + tag + ">";
  return l + "</m:List>";
}
std::string Details(const std::string& content) {
  return std::string("<m:MovieDetails ") + kMovieXmlns + ">" + content + "</m:MovieDetails>";
}

// A movie of a theater's programme; an empty id leaves "m:id" out.
std::string Playing(const std::string& id, const std::string& title, const std::vector<std::string>& times) {
  std::string m = "<t:Movie" + (id.empty() ? std::string() : " m:id='" + id + "'") + "><m:Title>" + title +
                  "</m:Title><m:RatingList><m:Rating>R</m:Rating></m:RatingList><t:Shows>";
  for (const std::string& t : times) m += "<t:Time>" + t + "</t:Time>";
  return m + "</t:Shows></t:Movie>";
}
// Empty texts leave the element out.
std::string Theater(const std::string& name, const std::string& municipality, const std::string& address,
                    const std::string& phone, const std::vector<std::string>& movies) {
  std::string t = "<t:Theater><t:Name>" + name + "</t:Name><t:PostalAddress>";
  if (!address.empty())
    t += "<t:DeliveryAddress><t:AddressLine>" + address + "</t:AddressLine></t:DeliveryAddress>";
  if (!municipality.empty()) t += "<t:Municipality>" + municipality + "</t:Municipality>";
  t += "</t:PostalAddress>";
  if (!phone.empty()) t += "<t:Phone>" + phone + "</t:Phone>";
  t += "<t:MovieList>";
  for (const std::string& m : movies) t += m;
  return t + "</t:MovieList></t:Theater>";
}
std::string TheaterList(const std::vector<std::string>& theaters) {
  std::string l = std::string("<t:TheaterList ") + kTheaterXmlns + ">";
  for (const std::string& t : theaters) l += t;
  return l + "</t:TheaterList>";
}

std::string TrailerReply(const std::string& title, const std::string& video) {
  return "<m:Trailer xmlns:m='urn:orvel:multimedia' xmlns:movie='urn:orvel:movie'><movie:Title>" + title +
         "</movie:Title>" + (video.empty() ? std::string() : "<m:Video>" + video + "</m:Video>") + "</m:Trailer>";
}

// What each list answers unless a test says otherwise: one entry each.
std::string DefaultList(const std::string& id) {
  if (id == "listOFeatured") return MovieList("m:OFeaturedMovie", {MovieContent(1, "")});
  if (id == "listBoxOffice") return MovieList("m:BoxOfficeMovie", {MovieContent(1, "")});
  return TheaterList({Theater("Cinema 9", "Springfield", "1 Main St", "(555)1234567", {Playing("1", "A", {})})});
}

TFixture Reply(const std::string& body, int status = 200) {
  TFixture f;
  f.Body = body;
  f.Status = status;
  return f;
}

// What the loopback portal answers the plug-in.
struct Replies {
  std::string directory = kDirectory;
  int directory_status = 200;
  std::string services = Services();
  int services_status = 200;
  int list_status = 200;
  std::string list;  // empty: DefaultList
  // Further paths (with query) and what they answer.
  std::vector<std::pair<std::string, TFixture>> more;
};

// The plug-in's own library, registered as the program registers it: the
// objects the tests make answer IDispatch from it.
void RegisterMovieLibrary() {
  const std::string file = std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/movie/movie.tlb";
  ASSERT_EQ(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(file).get(), file), S_OK);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class MovieTest : public ::testing::Test {
 protected:
  void TearDown() override { Reset(); }
  void Reset() {
    plugin_.reset();
    base_.reset();  // one host at a time: each takes over the process's loggers
  }

  // With replies, the real base service answers against the loopback portal;
  // without, the test plays the service. The plug-in is launched with the
  // mode (null: no "launch-mode" value), its screens from theme_folder
  // before the default theme.
  void Launch(const char* mode, const Replies* replies, const std::string& theme_folder = "") {
    Reset();
    base_ = std::make_unique<content_test::TBaseServiceHost>(GLOBAL_PROPERTIES_SERVER, "", theme_folder);
    if (replies) {
      ComPtr<ISolvanGlobalProperties> store = base_->Store();
      ASSERT_TRUE(store);
      ASSERT_EQ(store->DeleteProperty("orvel-base.login-tokens"), S_OK);
      ASSERT_EQ(store->SetValue("orvel-base.login-tokens", "alice", solvan::dataprotect::Protect("tok-a")), S_OK);
      auto& portal = base_->portal;
      portal.Set("/config/pwtoken_login", Reply("0"));
      portal.Set("/listServices", Reply("<Services/>"));
      portal.Set("/rate/rate-256k.html", Reply(std::string(1024, 'x')));
      portal.Set(std::string("/listServices?") + kDirectoryQuery,
                 Reply(Site(replies->directory), replies->directory_status));
      portal.Set("/movie/services", Reply(Site(replies->services), replies->services_status));
      for (const char* id : kListIds)
        portal.Set(std::string("/movie/") + id,
                   Reply(Site(replies->list.empty() ? DefaultList(id) : replies->list), replies->list_status));
      for (const auto& [path, fixture] : replies->more) {
        TFixture f = fixture;
        f.Body = Site(f.Body);
        portal.Set(path, f);
      }
      ASSERT_TRUE(base_->Start());
    }
    RegisterMovieLibrary();
    plugin_ = solvan::com::MakeCom<movie::CMoviePlugin>();
    const bool loaded = mode ? host()->LoadObjectWithData(kMovieId, plugin_.get(), {{"launch-mode", Variant(mode)}})
                             : host()->LoadObjectWithData(kMovieId, plugin_.get(), {});
    ASSERT_TRUE(loaded) << ::testing::PrintToString(host()->MainLog());
  }

  PluginTestHost* host() const { return base_->host.get(); }
  std::string Site(const std::string& text) const { return WithSite(text, base_->site); }
  bool Until(const std::function<bool()>& done) { return base_->DeliverUntil(done); }

  std::vector<const Message*> All(const std::string& subject) const {
    std::vector<const Message*> out;
    for (const Message& m : host()->Sent())
      if (m.subject == subject) out.push_back(&m);
    return out;
  }
  std::vector<std::string> Subjects() const {
    std::vector<std::string> out;
    for (const Message& m : host()->Sent()) out.push_back(m.subject);
    return out;
  }
  std::vector<std::string> Downloads() const {
    std::vector<std::string> out;
    for (const Message* m : All("orvel-base.generic-download")) out.push_back(m->Value("url"));
    return out;
  }
  std::vector<std::string> Stamps() const {
    std::vector<std::string> out;
    for (const Message* m : All("orvel-base.page-stamp")) out.push_back(m->Value("space-id"));
    return out;
  }
  // Caption and text of each dialog asked for.
  std::vector<std::pair<std::string, std::string>> Dialogs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Message* m : All("dialogbox.show")) out.emplace_back(m->Value("caption"), m->Value("description"));
    return out;
  }
  bool Closed() const { return !All("plugin.close").empty(); }
  // The plug-in's requests as the portal saw them (the service's own left out).
  std::vector<std::string> Asked() const {
    std::vector<std::string> out;
    for (const auto& r : base_->portal.Log())
      if (r.Path.rfind("/movie/", 0) == 0 || r.Path.rfind("/other/", 0) == 0 || r.Path.rfind("/v2/", 0) == 0 ||
          (r.Path == "/listServices" && r.Query == kDirectoryQuery))
        out.push_back(r.Path + (r.Query.empty() ? "" : "?" + r.Query));
    return out;
  }
  // The test as the base service: the download of that sequence number succeeds.
  void Answer(uint32_t sequence, const std::string& result) {
    host()->Send("orvel-base.response.generic-download-ok",
                 {{"sequence", Variant(sequence)}, {"result", Variant(result)}});
  }

  // The test as the service, the bandwidth reported first (in KBps) when
  // given: signed in, both directories and the mode's list answered.
  void Serve(const char* mode, const std::string& list, const Variant& kbps = Variant()) {
    Launch(mode, nullptr);
    if (!kbps.IsEmpty()) host()->Send("orvel-base.response.bw-test-results", {{"KBps", kbps}});
    host()->Send("orvel-base.response.login-ok");
    Answer(0, Site(kDirectory));
    Answer(1, Site(Services()));
    Answer(2, Site(list));
  }
  // Launched with the real service, until each download asked for was answered.
  ::testing::AssertionResult LaunchServed(const char* mode, const Replies& replies) {
    Launch(mode, &replies);
    if (Until([&] { return Asked().size() >= 3 && plugin_->pending_downloads() == 0; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(Asked());
  }
  ::testing::AssertionResult Settled() {
    if (Until([&] { return plugin_->pending_downloads() == 0; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(Asked());
  }
  uint32_t NextSequence() const { return static_cast<uint32_t>(Downloads().size()); }

  // The menu's focus on the item, then the remote's command.
  void Press(const char* menu, int32_t index, const char* command = "SELECT") {
    ComPtr<ISolvanMenu> m = Control<ISolvanMenu>(menu);
    ASSERT_EQ(m->SetFocus(), S_OK);
    ASSERT_EQ(m->put_SelectedIndex(index), S_OK);
    ASSERT_EQ(host()->FocusedControl(), menu);
    host()->Command(command);
  }
  std::vector<PluginTestHost::Entry> Items(const char* menu) const {
    return content_test::MenuItems(Control<ISolvanMenu>(menu).get());
  }
  // One value of each item of the menu.
  std::vector<std::string> Column(const char* menu, const char* key) const {
    std::vector<std::string> out;
    for (const auto& item : Items(menu)) {
      std::string value = "(none)";
      for (const auto& [k, v] : item)
        if (k == key) value = v;
      out.push_back(value);
    }
    return out;
  }
  // The trailers tab, whose menu takes the focus only while it shows.
  void ShowTrailers() { ASSERT_EQ(Control<ISolvanPages>("pages")->put_Page("trailers"), S_OK); }
  std::string Page() const {
    std::string page;
    EXPECT_EQ(Control<ISolvanPages>("root_pages")->get_Page(&page), S_OK);
    return page;
  }

  ComPtr<ISolvanScreen> Screen() const { return host()->MadeScreen("OrvelListMovies"); }
  bool Shown() const {
    ComPtr<ISolvanScreen> screen = Screen();
    VARIANT_BOOL visible = VARIANT_FALSE;
    return screen && screen->get_Visible(&visible) == S_OK && visible != VARIANT_FALSE;
  }
  // A screen data value; "(none)" when there is none.
  std::string Data(const char* key) const {
    ComPtr<ISolvanItem> data;
    EXPECT_EQ(Screen()->get_Data(data.put()), S_OK);
    VARIANT_BOOL exists = VARIANT_FALSE;
    EXPECT_EQ(data->Exists(key, &exists), S_OK);
    if (!exists) return "(none)";
    Variant v;
    EXPECT_EQ(data->get_Values(Variant(key), &v), S_OK);
    return solvan::oleauto::VariantToString(v);
  }
  template <class T>
  ComPtr<T> Control(const char* name) const {
    return util::get_control<T>(Screen().get(), name);
  }

  std::unique_ptr<content_test::TBaseServiceHost> base_;
  ComPtr<movie::CMoviePlugin> plugin_;
};

// The test as the service: answers to "orvel-base.login" at the times of
// each row. Without an answer the plug-in closes five seconds after its
// start; an answer that the sign-in started keeps it open however long the
// sign-in takes, until it fails.
TEST_F(MovieTest, TheSignInWatchClosesWithoutAStartedSignInWithinFiveSeconds) {
  const char* const kStarted = "orvel-base.response.login-started";
  struct Step {
    const char* subject;  // null: nothing arrives
    int64_t then_ms;      // the time that passes after it
  };
  const char* const kOk = "orvel-base.response.login-ok";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool closed;
    size_t directories;  // requests of the portal's directory
  };
  const int64_t kHour = 3600 * 1000;
  const Case cases[] = {
      {"no answer, just inside the five seconds", {{nullptr, 4999}}, false, 0},
      {"no answer within five seconds", {{nullptr, 5000}}, true, 0},
      {"sign-in started within them", {{nullptr, 4900}, {kStarted, kHour}}, false, 0},
      {"started, then signed in", {{kStarted, kHour}, {kOk, kHour}}, false, 1},
      // The service may tell everyone of a later sign-in: one list per launch.
      {"signed in twice", {{kOk, 0}, {kOk, kHour}}, false, 1},
      {"started, then failed", {{kStarted, kHour}, {"orvel-base.response.login-failed", 0}}, true, 0},
      {"failed at once", {{"orvel-base.response.login-failed", 0}}, true, 0},
      {"keyboard closed at once", {{"osk.close", 0}}, true, 0},
      {"keyboard closed while signing in", {{kStarted, kHour}, {"osk.close", 0}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch("features", nullptr);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"orvel-base.login", "orvel-base.get-bw-test-results"}));
    EXPECT_TRUE(Shown());
    for (const Step& step : c.steps) {
      if (step.subject) host()->Send(step.subject);
      host()->AdvanceTimers(step.then_ms);
    }
    EXPECT_EQ(Closed(), c.closed);
    EXPECT_EQ(Downloads(), std::vector<std::string>(c.directories, base_->site + "/listServices?" + kDirectoryQuery));
    EXPECT_TRUE(Dialogs().empty());
  }
}

// Signed in by the real service, each launch mode follows the portal's
// directory to the movie service's and from there to its own list; the
// screen data of its row is written and its launch stamp sent right after
// the list was asked for, the list's "select" stamp once it is shown.
TEST_F(MovieTest, EachLaunchModeFollowsBothDirectoriesToItsList) {
  struct Case {
    const char* mode;
    const char* list;
    const char* subtitle;
    const char* select;
    const char* select_movie;
    const char* cast;
    const char* synopsis;
    const char* trailers;
    const char* launch_stamp;
    bool theaters;
  };
  const Case cases[] = {
      {"features", "listOFeatured", "Today's Features", "2015050054", "(none)", "2015050057", "2015050055",
       "2015050056", "2015050027", false},
      {"boxoffice", "listBoxOffice", "Top Box Office", "2015050049", "(none)", "2015050052", "2015050050",
       "2015050051", "2015050026", false},
      {"mytheaters", "listFavoriteTheaters", "My Theaters", "2015050058", "2015050059", "2015050062", "2015050060",
       "2015050061", "2015050028", true},
      {"localtheaters", "listTheatersByPCode", "Local Theaters", "2015050064", "2015050065", "2015050068",
       "2015050066", "2015050067", "2015050029", true},
  };
  const Replies replies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string list = std::string("/movie/") + c.list + "?count=20";
    ASSERT_TRUE(LaunchServed(c.mode, replies));
    EXPECT_EQ(Asked(), (std::vector<std::string>{std::string("/listServices?") + kDirectoryQuery, "/movie/services",
                                                 list}));
    EXPECT_EQ(Downloads(), (std::vector<std::string>{base_->site + "/listServices?" + kDirectoryQuery,
                                                     base_->site + "/movie/services", base_->site + list}));
    const std::vector<std::string> subjects = Subjects();
    ASSERT_GE(subjects.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(subjects.end() - 3, subjects.end()),
              (std::vector<std::string>{"orvel-base.generic-download", "orvel-base.page-stamp",
                                        "orvel-base.page-stamp"}));
    EXPECT_EQ(Stamps(), (std::vector<std::string>{c.launch_stamp, c.select}));
    EXPECT_EQ(Page(), c.theaters ? "theater_listing" : "movie_details");
    EXPECT_EQ(Data("subtitle"), c.subtitle);
    EXPECT_EQ(Data("select"), c.select);
    EXPECT_EQ(Data("select_movie"), c.select_movie);
    EXPECT_EQ(Data("cast"), c.cast);
    // A movie's synopsis is shown under the name of its stamp's id.
    EXPECT_EQ(Data("synopsis"), c.theaters ? c.synopsis : "Story 1");
    EXPECT_EQ(Data("trailers"), c.trailers);
    EXPECT_EQ(plugin_->theater_mode(), c.theaters);
    // Signed in: the five-second watch is over.
    host()->AdvanceTimers(60000);
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(Dialogs().empty());
    EXPECT_TRUE(Shown());
  }
}

// Each row ends in its dialog, after the plug-in asked the portal for what
// it shows; the problems that are no network's close the plug-in.
TEST_F(MovieTest, RepliesWithoutWhatTheyNeedAndFailedDownloadsEndInTheirDialog) {
  const std::string apology = movie::kApologyText;
  Replies no_url;
  no_url.directory = "<o:Directory xmlns:o='urn:orvel'><o:Service><o:Name>movies</o:Name></o:Service></o:Directory>";
  Replies no_xml;
  no_xml.directory = "<o:Directory xmlns:o='urn:orvel'><o:Url>";
  Replies no_service;
  no_service.services = Services("listBoxOffice");
  Replies directory_fails;
  directory_fails.directory_status = 500;
  Replies services_fail;
  services_fail.services_status = 404;
  Replies list_fails;
  list_fails.list_status = 404;
  const Replies fine;
  struct Case {
    const char* name;
    const char* mode;
    const Replies* replies;
    size_t asked;  // requests of the plug-in before the dialog
    const char* caption;
    std::string text;  // "{site}" for the portal's address
    bool closed;
  };
  const Case cases[] = {
      {"a letter's case differs", "Features", &fine, 2, "Launch Problem", "Unrecognized launch mode.", true},
      {"an empty launch mode", "", &fine, 2, "Launch Problem", "Unrecognized launch mode.", true},
      {"no launch mode", nullptr, &fine, 2, "Launch Problem", "Unrecognized launch mode.", true},
      {"a directory without any Url", "features", &no_url, 1, "Movies Problem", apology, true},
      {"a directory that is no XML", "features", &no_xml, 1, "Movies Problem", apology, true},
      {"a movie directory without the mode's list", "boxoffice", &no_service, 2, "Movies Problem", apology, true},
      {"a failed directory", "features", &directory_fails, 1, "Network Problem", apology, false},
      {"a failed movie directory", "mytheaters", &services_fail, 2, "Network Problem", apology, false},
      {"a failed movie list", "boxoffice", &list_fails, 3, "Network Problem", apology, false},
      {"a failed theater list", "localtheaters", &list_fails, 3, "Network Problem",
       "Orvel! Hearth could not access your theater listings.  Please visit\n{site} and check the setup\n"
       "of your theaters.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch(c.mode, c.replies);
    ASSERT_TRUE(Until([&] { return !Dialogs().empty(); })) << ::testing::PrintToString(host()->MainLog());
    EXPECT_EQ(Asked().size(), c.asked) << ::testing::PrintToString(Asked());
    EXPECT_EQ(Dialogs(), (std::vector<std::pair<std::string, std::string>>{{c.caption, Site(c.text)}}));
    EXPECT_EQ(Closed(), c.closed);
    if (c.closed && std::string(c.caption) == "Launch Problem") {
      // Closed first, then told why.
      const std::vector<std::string> subjects = Subjects();
      EXPECT_EQ(std::vector<std::string>(subjects.end() - 2, subjects.end()),
                (std::vector<std::string>{"plugin.close", "dialogbox.show"}));
      EXPECT_TRUE(Stamps().empty());
    }
    // What was raised reaches neither the user nor the log.
    for (const std::string& line : host()->MainLog()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
}

// A theme whose screen lacks a control the plug-in needs: the start fails
// as a host call does, with the apology, and the plug-in closes.
TEST_F(MovieTest, AScreenWithoutOneOfItsControlsShowsTheApologyAndCloses) {
  const std::string screen = ReadFile(std::string(std::getenv("SOLVAN_STAGE_DIR")) +
                                      "/themes/default/OrvelListMovies.screen");
  ASSERT_FALSE(screen.empty());
  for (const char* missing : {"trailer_menu", "left-hand-back-menu"}) {
    SCOPED_TRACE(missing);
    solvan::testing::TempFolder theme{"solvan-movie-theme"};
    std::string changed = screen;
    const std::string name = std::string("name=\"") + missing + "\"";
    ASSERT_NE(changed.find(name), std::string::npos);
    changed.replace(changed.find(name), name.size(), "name=\"renamed\"");
    theme.Write("OrvelListMovies.screen", changed);
    Launch("features", nullptr, theme.Path());
    EXPECT_EQ(Dialogs(), (std::vector<std::pair<std::string, std::string>>{{"Movies Problem", movie::kApologyText}}));
    EXPECT_TRUE(Closed());
    Reset();  // before its theme goes
  }
}

// "KBps" in kilobytes per second, held as kilobits in 32 unsigned bits.
TEST_F(MovieTest, TheBandwidthIsEightTimesTheServicesKilobytes) {
  struct Case {
    const char* name;
    bool reply;
    Variant kbps;  // empty: the reply has no value
    uint32_t expected;
  };
  const Case cases[] = {
      {"96", true, Variant(int32_t{96}), 768},
      {"-1, not measured yet", true, Variant(int32_t{-1}), 4294967288u},
      {"-2, the test failed", true, Variant(int32_t{-2}), 4294967280u},
      {"a reply without a value", true, Variant(), 0},
      {"no reply", false, Variant(), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch("features", nullptr);
    if (c.reply) {
      if (c.kbps.IsEmpty())
        host()->Send("orvel-base.response.bw-test-results");
      else
        host()->Send("orvel-base.response.bw-test-results", {{"KBps", c.kbps}});
    }
    EXPECT_EQ(plugin_->bandwidth(), c.expected);
    EXPECT_FALSE(Closed());
  }
}

// The test as the service, the screen with a fourth tab: each selection
// switches the detail page and marks its tab; the first three send the
// stamps the launch mode assigned to them, even once "synopsis" in the
// screen data holds something else.
TEST_F(MovieTest, TheTabsSwitchThePageAndStampWhatTheLaunchModeAssigned) {
  std::string screen = ReadFile(std::string(std::getenv("SOLVAN_STAGE_DIR")) +
                                "/themes/default/OrvelListMovies.screen");
  const std::string last_tab = "<item caption=\"Cast and Crew\"/>";
  ASSERT_NE(screen.find(last_tab), std::string::npos);
  screen.insert(screen.find(last_tab) + last_tab.size(), "<item caption=\"More\"/>");
  // The first closing tag of a set of pages is that of the detail pages.
  ASSERT_NE(screen.find("</pages>"), std::string::npos);
  screen.insert(screen.find("</pages>"), "<page name=\"more\"><cells><cell/></cells></page>");
  solvan::testing::TempFolder theme{"solvan-movie-theme"};
  theme.Write("OrvelListMovies.screen", screen);
  Launch("mytheaters", nullptr, theme.Path());
  host()->Send("orvel-base.response.login-ok");
  Answer(0, Site(kDirectory));
  Answer(1, Site(Services()));
  ASSERT_EQ(Downloads().size(), 3u) << ::testing::PrintToString(Subjects());
  ASSERT_EQ(Control<ISolvanPages>("root_pages")->put_Page("movie_details"), S_OK);
  ComPtr<ISolvanItem> data;
  ASSERT_EQ(Screen()->get_Data(data.put()), S_OK);
  ASSERT_EQ(data->put_Values(Variant("synopsis"), Variant("A long story.")), S_OK);

  struct Case {
    int32_t tab;
    std::vector<std::string> stamps;
  };
  const Case cases[] = {{1, {"2015050061"}}, {2, {"2015050062"}}, {3, {}}, {0, {"2015050060"}}};
  ComPtr<ISolvanMenu> tabs = Control<ISolvanMenu>("page_selection_menu");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    host()->ClearSent();
    ASSERT_EQ(tabs->put_SelectedIndex(c.tab), S_OK);
    host()->Deliver();
    int32_t page = -1;
    EXPECT_EQ(Control<ISolvanPages>("pages")->get_PageIndex(&page), S_OK);
    EXPECT_EQ(page, c.tab);
    const auto items = content_test::MenuItems(tabs.get());
    ASSERT_EQ(items.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
      std::string frame;
      for (const auto& [key, value] : items[size_t(i)])
        if (key == "frame") frame = value;
      EXPECT_EQ(frame, i == c.tab ? "new-left-active-frame" : "") << i;
    }
    EXPECT_EQ(Stamps(), c.stamps);
    EXPECT_FALSE(Closed());
  }
  Reset();  // before its theme goes
}

// While no movie chosen from a theater is shown, BACK on either left menu
// closes the plug-in.
TEST_F(MovieTest, BackOnEitherLeftMenuCloses) {
  for (const char* menu : {"left-hand-menu", "left-hand-back-menu"}) {
    SCOPED_TRACE(menu);
    Launch("features", nullptr);
    // An entry as the list would hold: an empty menu takes no focus.
    ComPtr<ISolvanItem> entry;
    ASSERT_EQ(Control<ISolvanMenu>("left-hand-menu")->Add(entry.put()), S_OK);
    ASSERT_EQ(entry->put_Values(Variant("caption"), Variant("A movie")), S_OK);
    ASSERT_EQ(Control<ISolvanMenu>(menu)->SetFocus(), S_OK);
    ASSERT_EQ(host()->FocusedControl(), menu);
    host()->ClearSent();
    host()->Command("BACK");
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(Dialogs().empty());
  }
}

TEST_F(MovieTest, TheObjectAnswersItsOwnInterfaceRegistersItsNamesAndHasNoSettings) {
  Launch("features", nullptr);
  content_test::ExpectOwnDispatch(plugin_.get(), IMoviePlugin::kIID, "movieLib");

  // No settings, the out values 0 and 1.
  VARIANT_BOOL more = 7, ok = 7, done = 7;
  std::string error_text = "x", value;
  EXPECT_EQ(plugin_->GetProperty(0, nullptr, &more), S_OK);
  EXPECT_EQ(plugin_->SetProperties(nullptr, &error_text, &ok), S_OK);
  EXPECT_EQ(plugin_->EditCustomProperty(0, "", &value, &done), S_OK);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(error_text, "");

  content_test::ExpectRegisteredServer(std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/movie/movie.so",
                                       {kMovieId, "MoviePlugin Class", "movie.MoviePlugin.1", "movie.MoviePlugin",
                                        "movie", "{2B3D3574-5A49-46DE-8A3F-E006A2B2A5FC}"});
}

// The values movie n shows (DefaultList, MovieContent), in the table's order,
// then each job's names.
std::vector<std::pair<std::string, std::string>> MovieValues(int n) {
  const std::string s = std::to_string(n);
  std::vector<std::pair<std::string, std::string>> v = {
      {"poster-image", "{site}/poster/" + s + ".png"},
      {"active-subtitle", Title(n)},
      {"genre", "Drama " + s},
      {"release-date", "2026-05-0" + s},
      {"rating", "PG-" + s},
      {"distributors", "Studio " + s},
      {"review-critic", "Critics " + s},
      {"review-orvel", "Users " + s},
      {"synopsis", "Story " + s},
  };
  for (const char* job : kJobs) {
    const std::string j = job;
    v.emplace_back(j, j == "director" ? "Zo\u00eb " + s + ", \U0001D504 " + s : j == "voice" ? "" : j + " " + s);
  }
  return v;
}

// A list of three movies: three titled entries, the first shown though the
// menu has no selection; SELECT on the second shows it, its stamp first,
// the other menus emptied and refilled with its own trailers only.
TEST_F(MovieTest, AMovieListShowsTheFirstMovieAndEachOneSelected) {
  Replies replies;
  replies.list = MovieList("m:OFeaturedMovie", {MovieContent(1, Trailer(11) + Trailer(12)), MovieContent(2, Trailer(21)),
                                                MovieContent(3, "")});
  ASSERT_TRUE(LaunchServed("features", replies));
  EXPECT_EQ(Column("left-hand-menu", "caption"), (std::vector<std::string>{Title(1), Title(2), Title(3)}));
  for (const auto& [key, value] : MovieValues(1)) EXPECT_EQ(Data(key.c_str()), Site(value)) << key;
  EXPECT_EQ(Column("left-hand-menu", "frame"), (std::vector<std::string>{"new-left-active-frame", "", ""}));
  EXPECT_EQ(Column("trailer_menu", "caption"), (std::vector<std::string>{"Trailer 11", "Trailer 12"}));
  EXPECT_EQ(Stamps(), (std::vector<std::string>{"2015050027", "2015050054"}));
  EXPECT_EQ(Page(), "movie_details");

  // Something in the theater programme too, to see it go.
  ComPtr<ISolvanItem> stale;
  ASSERT_EQ(Control<ISolvanMenu>("now_playing_menu")->Add(stale.put()), S_OK);
  host()->ClearSent();
  Press("left-hand-menu", 1);
  EXPECT_EQ(Subjects(), std::vector<std::string>{"orvel-base.page-stamp"});
  EXPECT_EQ(Stamps(), std::vector<std::string>{"2015050054"});
  EXPECT_EQ(Column("left-hand-menu", "frame"), (std::vector<std::string>{"", "new-left-active-frame", ""}));
  EXPECT_EQ(Column("trailer_menu", "caption"), std::vector<std::string>{"Trailer 21"});
  EXPECT_TRUE(Items("now_playing_menu").empty());
  for (const auto& [key, value] : MovieValues(2)) EXPECT_EQ(Data(key.c_str()), Site(value)) << key;
  EXPECT_FALSE(Closed());
  EXPECT_TRUE(Dialogs().empty());
}

// A list entry without what it must show: the values before the missing
// one stay written, then "Movies Problem" and the plug-in closes.
TEST_F(MovieTest, AListEntryWithoutWhatItShowsEndsInTheProblemDialog) {
  struct Case {
    const char* name;
    const char* mode;
    std::string list;
    std::vector<std::pair<std::string, std::string>> written;  // "(none)": not written
  };
  std::vector<std::pair<std::string, std::string>> to_rating = MovieValues(1);
  to_rating.resize(6);
  to_rating.back().second = "(none)";  // "distributors"
  const Case cases[] = {
      {"a movie without a distributor", "features", MovieList("m:OFeaturedMovie", {MovieContent(1, "", false)}),
       to_rating},
      {"a movie list without movies", "boxoffice", MovieList("m:BoxOfficeMovie", {}), {{"active-subtitle", "(none)"}}},
      {"a list that is no XML", "features", "<m:List", {{"active-subtitle", "(none)"}}},
      {"a theater without an address line", "localtheaters",
       TheaterList({Theater("Cinema 9", "Springfield", "", "(555)1234567", {})}),
       {{"active-subtitle", "Cinema 9, Springfield"}, {"theater-address", "(none)"}}},
      {"a theater's movie without an id", "mytheaters",
       TheaterList({Theater("Cinema 9", "", "1 Main St", "", {Playing("5", "A", {}), Playing("", "B", {})})}),
       {{"theater-address", "1 Main St"}, {"theater-phone", ""}}},
      {"a theater list without theaters", "mytheaters", TheaterList({}), {{"active-subtitle", "(none)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replies replies;
    replies.list = c.list;
    Launch(c.mode, &replies);
    ASSERT_TRUE(Until([&] { return Closed(); })) << ::testing::PrintToString(Asked());
    EXPECT_EQ(Dialogs(), (std::vector<std::pair<std::string, std::string>>{{"Movies Problem", movie::kApologyText}}));
    for (const auto& [key, value] : c.written) EXPECT_EQ(Data(key.c_str()), Site(value)) << key;
  }
}

// The test as the service, reporting the bandwidth: each trailer asks for
// the highest bit rate at or below it and the format of the first media
// element at or below it; with none at or below it the movie fails.
TEST_F(MovieTest, ATrailerAsksForTheHighestBitRateTheBandwidthCarries) {
  const std::vector<std::pair<int, std::string>> rising = {{100, "lo"}, {300, "mid"}, {700, "hi"}};
  const std::vector<std::pair<int, std::string>> falling = {{700, "hi"}, {300, "mid"}, {100, "lo"}};
  struct Case {
    const char* name;
    Variant kbps;  // empty: no report, the bandwidth stays 200
    std::vector<std::pair<int, std::string>> media;
    const char* query;  // null: "Movies Problem"
  };
  const Case cases[] = {
      {"768, rising", Variant(int32_t{96}), rising, "&bitrate=700&fmt=lo"},
      {"768, falling", Variant(int32_t{96}), falling, "&bitrate=700&fmt=hi"},
      {"200, rising", Variant(), rising, "&bitrate=100&fmt=lo"},
      {"200, falling", Variant(int32_t{25}), falling, "&bitrate=100&fmt=lo"},
      {"not measured yet", Variant(int32_t{-1}), falling, "&bitrate=700&fmt=hi"},
      {"nothing at or below 200", Variant(), {{300, "mid"}, {700, "hi"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve("features", MovieList("m:OFeaturedMovie",
                                {MovieContent(1, Trailer("Teaser", "http://t.test/get?id=7", c.media))}),
          c.kbps);
    if (c.query) {
      EXPECT_EQ(Items("trailer_menu"), (std::vector<PluginTestHost::Entry>{
                                           {{"caption", "Teaser"}, {"url", std::string("http://t.test/get?id=7") + c.query}}}));
      EXPECT_FALSE(Closed());
      EXPECT_TRUE(Dialogs().empty());
    } else {
      EXPECT_TRUE(Closed());
      EXPECT_EQ(Dialogs(), (std::vector<std::pair<std::string, std::string>>{{"Movies Problem", movie::kApologyText}}));
    }
  }
}

// A theater list: each theater shows its name and town, address and
// telephone; its programme gives each movie its id, title, rating, show
// times on a 12-hour clock and place, counted from 1 for each theater.
TEST_F(MovieTest, TheatersShowTheirAddressTelephoneAndProgramme) {
  Replies replies;
  replies.list = TheaterList({
      Theater("Cinema 9", "Springfield", "1 Main St", "(555)1234567",
              {Playing("123", "Caf\u00e9 \U0001F3AC", {"14:30", "19:45", "22:00"}), Playing("124", "B", {"09:05", "12:00"}),
               Playing("125", "C", {"12:10", "00:15", "00:30"})}),
      Theater("\u00c9den \U0001F3A5", "", "2 Elm St", "5551234", {Playing("7", "D", {}), Playing("8", "E", {"23:59"})}),
      Theater("Odeon", "Shelbyville", "3 Oak St", "(555)123", {}),
      Theater("Rex", "Ogdenville", "4 Ash St", "", {}),
  });
  ASSERT_TRUE(LaunchServed("localtheaters", replies));
  EXPECT_EQ(Column("left-hand-menu", "caption"),
            (std::vector<std::string>{"Cinema 9", "\u00c9den \U0001F3A5", "Odeon", "Rex"}));
  EXPECT_EQ(Page(), "theater_listing");
  EXPECT_EQ(Items("now_playing_menu"),
            (std::vector<PluginTestHost::Entry>{
                {{"mid", "123"}, {"caption", "Caf\u00e9 \U0001F3AC"}, {"rating", "R"},
                 {"times", "2:30 PM, 7:45 PM, 10:00 PM"}, {"ItemNum", "1"}},
                {{"mid", "124"}, {"caption", "B"}, {"rating", "R"}, {"times", "9:05 AM, 12:00 PM"}, {"ItemNum", "2"}},
                {{"mid", "125"}, {"caption", "C"}, {"rating", "R"}, {"times", "12:10 PM, 0:15 AM, 0:30 AM"},
                 {"ItemNum", "3"}}}));
  struct Case {
    int32_t theater;
    const char* subtitle;
    const char* address;
    const char* phone;
  };
  const Case cases[] = {
      {1, "\u00c9den \U0001F3A5", "2 Elm St", ""},          // seven digits
      {2, "Odeon, Shelbyville", "3 Oak St", "(555) 123-"},  // eight characters
      {3, "Rex, Ogdenville", "4 Ash St", ""},               // no telephone
      {0, "Cinema 9, Springfield", "1 Main St", "(555) 123-4567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theater);
    host()->ClearSent();
    Press("left-hand-menu", c.theater);
    EXPECT_EQ(Data("active-subtitle"), c.subtitle);
    EXPECT_EQ(Data("theater-address"), c.address);
    EXPECT_EQ(Data("theater-phone"), c.phone);
    EXPECT_EQ(Stamps(), std::vector<std::string>{"2015050064"});
  }
  Press("left-hand-menu", 1);
  EXPECT_EQ(Column("now_playing_menu", "ItemNum"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column("now_playing_menu", "times"), (std::vector<std::string>{"", "11:59 PM"}));
  EXPECT_FALSE(Closed());
  EXPECT_TRUE(Dialogs().empty());
}

const std::string kTwoTheaters = TheaterList({
    Theater("Cinema 9", "Springfield", "1 Main St", "(555)1234567", {Playing("9", "A", {})}),
    Theater("Odeon", "Shelbyville", "3 Oak St", "", {Playing("123", "B", {"14:30"}), Playing("124", "C", {})}),
});

// The test as the service: a movie of the second theater's programme is
// fetched (its stamp after the request, before the reply), shown with the
// left-hand menu empty, and BACK returns to that theater, also when a
// second choice came before the first reply.
TEST_F(MovieTest, AMovieFromATheatersProgrammeAndBackToThatTheater) {
  struct Case {
    const char* name;
    std::vector<int32_t> chosen;     // the now-playing items selected, in order
    std::vector<size_t> answered;    // of those, the replies in the order they come
  };
  const Case cases[] = {
      {"one choice", {0}, {0}},
      {"two choices before the first reply", {0, 1}, {0, 1}},
      {"two choices, the later answered first", {0, 1}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve("localtheaters", kTwoTheaters);
    Press("left-hand-menu", 1);
    std::vector<uint32_t> sequences;
    for (int32_t item : c.chosen) {
      // The programme hides behind "now_loading" at once: a second OK
      // queued behind the first reaches it as if it still showed.
      ASSERT_EQ(Control<ISolvanPages>("root_pages")->put_Page("theater_listing"), S_OK);
      sequences.push_back(NextSequence());
      const size_t before = host()->Sent().size();
      Press("now_playing_menu", item);
      const std::vector<std::string> subjects = Subjects();
      EXPECT_EQ(std::vector<std::string>(subjects.begin() + std::ptrdiff_t(before), subjects.end()),
                (std::vector<std::string>{"orvel-base.generic-download", "orvel-base.page-stamp"}));
      EXPECT_EQ(Stamps().back(), "2015050065");
      EXPECT_EQ(Page(), "now_loading");
    }
    const std::vector<std::string> asked = Downloads();
    ASSERT_EQ(asked.size(), 3 + c.chosen.size());
    EXPECT_EQ(asked[3], base_->site + "/v2/movieDetails?mid=123");
    if (c.chosen.size() > 1) {
      EXPECT_EQ(asked[4], base_->site + "/v2/movieDetails?mid=124");
    }
    for (size_t i : c.answered) {
      const int n = int(i) + 1;
      Answer(sequences[i], Site(Details(MovieContent(n, Trailer(n)))));
      for (const auto& [key, value] : MovieValues(n)) EXPECT_EQ(Data(key.c_str()), Site(value)) << key;
      // The movie's own trailers only, whatever came before.
      EXPECT_EQ(Column("trailer_menu", "caption"), std::vector<std::string>{"Trailer " + std::to_string(n)});
      EXPECT_EQ(Page(), "movie_details");
      EXPECT_TRUE(Items("left-hand-menu").empty());
    }
    ASSERT_EQ(Control<ISolvanMenu>("left-hand-back-menu")->SetFocus(), S_OK);
    host()->Command("BACK");
    EXPECT_EQ(Page(), "theater_listing");
    EXPECT_EQ(Column("left-hand-menu", "caption"), (std::vector<std::string>{"Cinema 9", "Odeon"}));
    EXPECT_EQ(Column("left-hand-menu", "frame"), (std::vector<std::string>{"", "new-left-active-frame"}));
    EXPECT_EQ(Data("active-subtitle"), "Odeon, Shelbyville");
    EXPECT_EQ(Column("now_playing_menu", "mid"), (std::vector<std::string>{"123", "124"}));
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(Dialogs().empty());
    // Back at the theaters, BACK on the left closes.
    ASSERT_EQ(Control<ISolvanMenu>("left-hand-back-menu")->SetFocus(), S_OK);
    host()->Command("BACK");
    EXPECT_TRUE(Closed());
  }
}

// A failed details download: "Network Problem", the page stays "now_loading"
// and the theater list stays.
TEST_F(MovieTest, AFailedMovieDetailsDownloadKeepsTheLoadingPage) {
  Serve("localtheaters", kTwoTheaters);
  Press("left-hand-menu", 1);
  const uint32_t sequence = NextSequence();
  Press("now_playing_menu", 0);
  host()->Send("orvel-base.response.generic-download-failed", {{"sequence", Variant(sequence)}});
  EXPECT_EQ(Dialogs(), (std::vector<std::pair<std::string, std::string>>{{"Network Problem", movie::kApologyText}}));
  EXPECT_EQ(Page(), "now_loading");
  EXPECT_EQ(Column("left-hand-menu", "caption"), (std::vector<std::string>{"Cinema 9", "Odeon"}));
  EXPECT_FALSE(Closed());
}

// Through the real service: the movie id goes into the details query as
// one value ("&" percent-encoded); digits go out as they are.
TEST_F(MovieTest, TheMovieIdReachesThePortalAsOneQueryValue) {
  struct Case {
    const char* mid;  // as the theater list holds it, XML-escaped
    const char* query;
  };
  const Case cases[] = {{"123", "mid=123"}, {"1&amp;2#3", "mid=1%262%233"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Replies replies;
    replies.list = TheaterList({Theater("Cinema 9", "Springfield", "1 Main St", "", {Playing(c.mid, "B", {})})});
    replies.more = {{"/v2/movieDetails", Reply(Details(MovieContent(2, "")))}};
    ASSERT_TRUE(LaunchServed("mytheaters", replies));
    Press("now_playing_menu", 0);
    ASSERT_TRUE(Settled());
    std::vector<std::string> details;
    for (const auto& r : base_->portal.Log())
      if (r.Path == "/v2/movieDetails") details.push_back(r.Query);
    EXPECT_EQ(details, std::vector<std::string>{c.query});
    EXPECT_EQ(Data("active-subtitle"), Title(2));
    EXPECT_EQ(Page(), "movie_details");
    EXPECT_TRUE(Dialogs().empty());
  }
}

// SELECT on a trailer, through the real service: its reply empties the
// video queue, queues the video with the decoded title and opens the video
// screen, in that order. A reply without the video fails before the queue.
TEST_F(MovieTest, ATrailerReplyReplacesTheVideoQueue) {
  struct Case {
    const char* name;
    std::string reply;
    bool plays;
  };
  const Case cases[] = {
      {"a trailer", TrailerReply(Title(1), "{site}/asx/1.asx"), true},
      {"no video", TrailerReply(Title(1), ""), false},
      {"no title", "<m:Trailer xmlns:m='urn:orvel:multimedia'><m:Video>x</m:Video></m:Trailer>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replies replies;
    replies.list = MovieList("m:OFeaturedMovie", {MovieContent(1, Trailer(1, "{site}"))});
    replies.more = {{"/movie/trailer", Reply(c.reply)}};
    ASSERT_TRUE(LaunchServed("features", replies));
    host()->ClearSent();
    ShowTrailers();
    Press("trailer_menu", 0);
    // A reply that fails keeps its download pending: the plug-in closes.
    ASSERT_TRUE(Until([&] { return plugin_->pending_downloads() == 0 || Closed(); }));
    std::vector<std::string> trailer;
    for (const auto& r : base_->portal.Log())
      if (r.Path == "/movie/trailer") trailer.push_back(r.Query.substr(0, r.Query.find('&')));
    EXPECT_EQ(trailer, std::vector<std::string>{"id=1"});
    std::vector<std::string> video;
    for (const std::string& subject : Subjects())
      if (subject.rfind("video.", 0) == 0) video.push_back(subject);
    if (c.plays) {
      EXPECT_EQ(video, (std::vector<std::string>{"video.clear-queue", "video.add-to-queue", "video.now-playing"}));
      ASSERT_EQ(All("video.add-to-queue").size(), 1u);
      EXPECT_EQ(All("video.add-to-queue")[0]->values,
                (PluginTestHost::Entry{{"file", Site("{site}/asx/1.asx")},
                                       {"is-asx", "Yes"},
                                       {"can-pause", "True"},
                                       {"can-skip", "False"},
                                       {"name", ""},
                                       {"video-description", ""},
                                       {"permanent-caption", Title(1)}}));
      EXPECT_EQ(All("video.now-playing")[0]->Value("auto-resume"), "False");
      EXPECT_TRUE(Dialogs().empty());
      EXPECT_FALSE(Closed());
    } else {
      EXPECT_TRUE(video.empty());
      EXPECT_EQ(Dialogs(), (std::vector<std::pair<std::string, std::string>>{{"Movies Problem", movie::kApologyText}}));
      EXPECT_TRUE(Closed());
    }
  }
}

// The test as the service: two trailers chosen before either reply; each
// reply replaces the queue when it comes, so the later one wins.
TEST_F(MovieTest, OfTwoTrailerRepliesTheLaterOneWins) {
  Serve("features", MovieList("m:OFeaturedMovie", {MovieContent(1, Trailer(1) + Trailer(2))}));
  const uint32_t first = NextSequence();
  ShowTrailers();
  Press("trailer_menu", 0);
  Press("trailer_menu", 1);
  ASSERT_EQ(Downloads().size(), 5u);
  EXPECT_EQ(Downloads()[3], "http://trailers.test/movie/trailer?id=1&bitrate=1&fmt=wmv");
  EXPECT_EQ(Downloads()[4], "http://trailers.test/movie/trailer?id=2&bitrate=1&fmt=wmv");
  host()->ClearSent();
  Answer(first + 1, TrailerReply("Second", "http://v.test/2.asx"));
  Answer(first, TrailerReply("First", "http://v.test/1.asx"));
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"video.clear-queue", "video.add-to-queue", "video.now-playing",
                                                  "video.clear-queue", "video.add-to-queue", "video.now-playing"}));
  ASSERT_EQ(All("video.add-to-queue").size(), 2u);
  EXPECT_EQ(All("video.add-to-queue")[1]->Value("file"), "http://v.test/1.asx");
  EXPECT_EQ(All("video.add-to-queue")[1]->Value("permanent-caption"), "First");
}

}  // namespace
