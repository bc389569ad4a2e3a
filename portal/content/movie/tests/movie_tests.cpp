// The movie plug-in's object as the home menu launches it, on the headless
// screen engine with the default theme's screen "OrvelListMovies". The
// sign-in and its directories run through the real portal base service
// (one saved portal ID, so the sign-in succeeds at once) against a loopback
// portal over plain http; where the service's own answers would be in the
// way (its timer, its bandwidth), the test plays the service.
#include <gtest/gtest.h>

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
      for (const char* id : kListIds) portal.Set(std::string("/movie/") + id, Reply("<List/>", replies->list_status));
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
      if (r.Path.rfind("/movie/", 0) == 0 || r.Path.rfind("/other/", 0) == 0 ||
          (r.Path == "/listServices" && r.Query == kDirectoryQuery))
        out.push_back(r.Path + (r.Query.empty() ? "" : "?" + r.Query));
    return out;
  }
  // The test as the base service: the download of that sequence number succeeds.
  void Answer(uint32_t sequence, const std::string& result) {
    host()->Send("orvel-base.response.generic-download-ok",
                 {{"sequence", Variant(sequence)}, {"result", Variant(result)}});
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
// the list was asked for.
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
    Launch(c.mode, &replies);
    const std::string list = std::string("/movie/") + c.list + "?count=20";
    ASSERT_TRUE(Until([&] { return Asked().size() == 3; })) << ::testing::PrintToString(Asked());
    EXPECT_EQ(Asked(), (std::vector<std::string>{std::string("/listServices?") + kDirectoryQuery, "/movie/services",
                                                 list}));
    EXPECT_EQ(Downloads(), (std::vector<std::string>{base_->site + "/listServices?" + kDirectoryQuery,
                                                     base_->site + "/movie/services", base_->site + list}));
    const std::vector<std::string> subjects = Subjects();
    ASSERT_GE(subjects.size(), 2u);
    EXPECT_EQ(subjects.back(), "orvel-base.page-stamp");
    EXPECT_EQ(subjects[subjects.size() - 2], "orvel-base.generic-download");
    EXPECT_EQ(Stamps(), std::vector<std::string>{c.launch_stamp});
    EXPECT_EQ(Data("subtitle"), c.subtitle);
    EXPECT_EQ(Data("select"), c.select);
    EXPECT_EQ(Data("select_movie"), c.select_movie);
    EXPECT_EQ(Data("cast"), c.cast);
    EXPECT_EQ(Data("synopsis"), c.synopsis);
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

}  // namespace
