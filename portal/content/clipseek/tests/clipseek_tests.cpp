// The web video search plug-in as the home menu launches it, on the headless
// screen engine with the default theme, its downloads through the real
// portal base service against a loopback portal over plain http. Where the
// service's own bandwidth answer would be in the way, the test plays the
// service and answers the downloads itself. The readers alone on a plain menu.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/clipseek.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "portal/content/clipseek/clipseek_results.h"
#include "portal/content/common/content_text.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/common/tests/menu_items.h"
#include "portal/content/common/testing/plain_menu.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::PluginTestHost;
using Message = PluginTestHost::Message;
using Entry = PluginTestHost::Entry;
namespace clipseek = solvan::portal::content::clipseek;
namespace util = solvan::portal::content::util;

namespace {

constexpr const char* kClipseek = "{BB7EC6A7-8E22-4BEA-918B-1AD12F18C70E}";
constexpr const char* kBaseService = "{164DF71C-B2AF-4F66-8A80-99D351422A70}";
constexpr const char* kSearchPath = "/ClipseekService/V1/clipseek";
// Ends in "start=" so that the number can follow directly. It must match what keyword_search_url
// builds, because the tests compare whole queries.
constexpr const char* kFixedQuery = "appid=SolvanOrvel&format=mpeg&format=avi&format=msmedia&start=";
constexpr const char* kMediaNs = "http://search.yahoo.com/mrss";

TFixture Body(const std::string& body, int status = 200) {
  TFixture f;
  f.Body = body;
  f.Status = status;
  return f;
}

// A search reply of results first..last ("Clip n", its video at
// http://v.test/n.wmv); a total when given.
std::string Results(int first, int last, int total = 0) {
  std::string r = "<ResultSet xmlns='urn:orvel:srchmv'";
  if (total > 0) r += " totalResultsAvailable='" + std::to_string(total) + "'";
  r += ">";
  for (int n = first; n <= last; ++n) {
    const std::string s = std::to_string(n);
    // Carries the four elements the search reader requires; leaving one out would turn each test
    // that uses this reply into an error case.
    r += "<Result><Title>Clip " + s + "</Title><Summary>About " + s + "</Summary><Url>http://v.test/" + s +
         ".wmv</Url><Thumbnail><Url>http://v.test/" + s + ".jpg</Url></Thumbnail></Result>";
  }
  return r + "</ResultSet>";
}

// A feed of items, each "<item>" text given whole.
std::string Feed(const std::vector<std::string>& items) {
  // The media prefix is declared once on the root, so the item texts can use media:content without
  // declaring it themselves.
  std::string f = "<rss version='2.0' xmlns:media='" + std::string(kMediaNs) + "'><channel><title>T</title>";
  for (const std::string& item : items) f += "<item>" + item + "</item>";
  return f + "</channel></rss>";
}

// The query of a keyword search as it reaches the server.
std::string SearchQuery(int start, const std::string& encoded_text) {
  // The text must already be percent-encoded: SearchQuery(21, "cats") ends in
  // "start=21&query=cats%20%28source.all%3Atheweb%29".
  return kFixedQuery + std::to_string(start) + "&query=" + encoded_text + "%20%28source.all%3Atheweb%29";
}

std::string Value(const Entry& entry, const std::string& key) {
  for (const auto& [name, value] : entry)
    if (name == key) return value;
  // Tells a value that was not set from one set to "", a difference several tests rest on.
  return "(none)";
}

// Runs the plug-in in a test host against a loopback portal. A test sets the portal's replies,
// calls Launch, drives the plug-in with Focus, Command and Send, waits with Until and then reads
// the menus, the screen data and the sent messages. The reading helpers need a Launch before them,
// as it makes the host and sets the screen's name.
class ClipseekTest : public ::testing::Test {
 protected:
  // The host goes first, while the portal its downloads talk to is still there.
  void TearDown() override { host_.reset(); }

  std::string Portal() const { return "http://127.0.0.1:" + std::to_string(portal_.Port()); }

  // A host with the base service (or with the test as the service), then
  // the plug-in launched as the home menu launches it; mode null: none.
  void Launch(const char* mode, bool with_service = true) {
    // The old host must be gone before the next is made; the assignment alone would build the new
    // one while the old still lived.
    host_.reset();
    host_ = std::make_unique<PluginTestHost>("", true);
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    // The portal's address is in the registry before the service and the plug-in load, so whatever
    // they read while loading finds the loopback one.
    RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), Portal());
    portal_.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
    if (with_service) {
      ASSERT_TRUE(host_->Load(kBaseService)) << ::testing::PrintToString(host_->MainLog());
    }
    // Drops what the service sent while loading, so the messages the tests find date from the
    // plug-in's launch. The time is taken just before the launch, as a lower bound for the date in
    // the search.
    host_->ClearSent();
    launch_time_ = util::now();
    const bool loaded =
        mode ? host_->LoadWithData(kClipseek, {{"launch-mode", Variant(mode)}}) : host_->LoadWithData(kClipseek, {});
    ASSERT_TRUE(loaded) << ::testing::PrintToString(host_->MainLog());
    // The featured videos have a screen of their own name; every other mode, and none, uses
    // "Clipseek". Screen() finds the screen by this name.
    screen_name_ = mode && std::string(mode) == "featured-videos" ? "FeaturedVideo" : "Clipseek";
  }

  // Runs the loop (the service's downloads end on it) until the check holds.
  bool Until(const std::function<bool()>& check) {
    // The wait has a limit, so a check that does not come true gives false instead of hanging the
    // test. The check is asked again after Deliver, so the answer holds for the state the test
    // goes on with.
    solvan::loop::MessageLoop::Instance().RunUntil(check, 30000);
    host_->Deliver();
    return check();
  }
  // Points into the host's list of sent messages, null when there is none. Use the pointer before
  // the next ClearSent, which Answer and Launch also call.
  const Message* Find(const std::string& subject) const {
    for (const Message& m : host_->Sent())
      if (m.subject == subject) return &m;
    return nullptr;
  }
  std::vector<const Message*> All(const std::string& subject) const {
    std::vector<const Message*> out;
    for (const Message& m : host_->Sent())
      if (m.subject == subject) out.push_back(&m);
    return out;
  }
  std::vector<std::string> Stamps() const {
    std::vector<std::string> out;
    for (const Message* m : All("orvel-base.page-stamp")) out.push_back(m->Value("space-id"));
    return out;
  }
  // The queries of the searches the portal was asked, in order.
  std::vector<std::string> Searches() const {
    // Requests for lists and feeds are left out, so an empty answer means that no search went out,
    // not that nothing was asked.
    std::vector<std::string> out;
    for (const auto& r : portal_.Log())
      if (r.Path == kSearchPath) out.push_back(r.Query);
    return out;
  }

  ComPtr<ISolvanScreen> Screen() const { return host_->MadeScreen(screen_name_); }
  ComPtr<ISolvanMenu> Menu(const char* name) const { return util::get_control<ISolvanMenu>(Screen().get(), name); }
  int32_t Count(const char* menu) const {
    // Starts at -1 so that a failed read cannot pass for an empty menu.
    int32_t n = -1;
    EXPECT_EQ(Menu(menu)->get_Count(&n), S_OK);
    return n;
  }
  int32_t Selected(const char* menu) const {
    // Starts at -2, a value no test expects, so a failed read cannot pass for a selection.
    int32_t i = -2;
    EXPECT_EQ(Menu(menu)->get_SelectedIndex(&i), S_OK);
    return i;
  }
  std::vector<Entry> Items(const char* menu) const {
    return content_test::MenuItems(Menu(menu).get());
  }
  std::string Data(const char* key) const {
    ComPtr<ISolvanItem> data;
    EXPECT_EQ(Screen()->get_Data(data.put()), S_OK);
    Variant v;
    EXPECT_EQ(data->get_Values(Variant(key), &v), S_OK);
    return solvan::oleauto::VariantToString(v);
  }
  bool Shown() const {
    ComPtr<ISolvanScreen> screen = Screen();
    VARIANT_BOOL visible = VARIANT_FALSE;
    // A screen that was not made counts as not shown, so this can be asked before the keyboard has
    // answered.
    return screen && screen->get_Visible(&visible) == S_OK && visible != VARIANT_FALSE;
  }
  bool Closed() const { return Find("plugin.close") != nullptr; }
  // Puts the focus on the menu's item, as the arrows would.
  void Focus(const char* menu, int32_t index) {
    // The focus is set before the index, and the host is asked at the end whether it agrees,
    // because the commands that follow are meant for this menu.
    ASSERT_EQ(Menu(menu)->SetFocus(), S_OK);
    ASSERT_EQ(Menu(menu)->put_SelectedIndex(index), S_OK);
    ASSERT_EQ(host_->FocusedControl(), menu);
  }
  // Two entries whose links are feeds of the portal; the first's gives
  // two results, the second's one.
  void ServeLists() {
    // The two entries differ on purpose. The first has a picture and links to a search reply; the
    // second has none and links to an RSS feed. Opening both therefore runs both readers and the
    // case of an empty logo.
    const std::string entries = Feed({"<title>Sport</title><link>" + Portal() +
                                          "/feeds/sport</link>"
                                          "<media:content url='http://img.test/sport.png'/>",
                                      "<title>Music</title><link>" + Portal() + "/feeds/music</link>"});
    portal_.Set("/V0_1/listPopularVideos", Body(entries));
    portal_.Set("/V0_1/listFeaturedVideos", Body(entries));
    portal_.Set("/feeds/sport", Body(Results(1, 2)));
    portal_.Set("/feeds/music", Body(Feed({"<title>Song</title>"
                                           "<media:content url='http://v.test/song.ASX' bitrate='300'/>"})));
  }
  // The test as the base service: the download of that sequence number (the
  // one asked for last when none is given) succeeds.
  void Answer(const std::string& result, std::string sequence_text = "") {
    // The sequence number has to be taken from the sent list before ClearSent below empties it.
    if (sequence_text.empty()) {
      std::vector<const Message*> asked = All("orvel-base.generic-download");
      ASSERT_FALSE(asked.empty());
      sequence_text = asked.back()->Value("sequence");
    }
    const uint32_t sequence = static_cast<uint32_t>(std::stoul(sequence_text));
    // After this call the sent list holds only what the answer itself brought about, such as the
    // next download or an error dialog.
    host_->ClearSent();
    host_->Send("orvel-base.response.generic-download-ok",
                {{"sequence", Variant(sequence)}, {"result", Variant(result)}});
  }

  // Declared before the host, so it is also destroyed after it.
  TLoopbackPortal portal_{false};
  std::unique_ptr<PluginTestHost> host_;
  std::string screen_name_;
  int64_t launch_time_ = 0;
};

// Takes each launch mode through the same path: the texts and the page stamp of its screen, the
// first load, playing the second result, and the down key at the end of the results.
TEST_F(ClipseekTest, EachLaunchModeOpensItsView) {
  struct Case {
    const char* mode;
    const char* subtitle;
    const char* stamp;
    bool list;  // else the new-on-the-web search
  };
  // The last three rows expect the same view: no mode, the mode's own name and an unknown name all
  // open the new-on-the-web search.
  const Case cases[] = {
      {"featured-videos", "Featured Videos", "2015050044", true},
      {"top-searches", "Top Web Searches", "2015050045", true},
      {nullptr, "New on the Web", "2015050046", false},
      {"new-on-the-web", "New on the Web", "2015050046", false},
      {"no-such-mode", "New on the Web", "2015050046", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "(none)");
    portal_.ClearLog();
    ServeLists();
    // The total of 3 equals the results served, and the down key below still asks for start=4, so
    // reaching the total does not stop the paging.
    portal_.Set(kSearchPath, Body(Results(1, 3, 3)));
    Launch(c.mode);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(Data("title"), "Video");
    EXPECT_EQ(Data("subtitle"), c.subtitle);
    EXPECT_EQ(Stamps(), std::vector<std::string>{c.stamp});
    EXPECT_TRUE(Find("orvel-base.get-bw-test-results"));
    if (c.list) {
      // The list arrives, its first entry is chosen and its results loaded.
      ASSERT_TRUE(Until([&] { return Count("results_menu") == 2; })) << ::testing::PrintToString(host_->MainLog());
      EXPECT_EQ(Count("left-hand-menu"), 2);
      EXPECT_EQ(host_->FocusedControl(), "left-hand-menu");
      EXPECT_EQ(Data("active-subtitle"), "Sport");
      EXPECT_EQ(Data("logo"), "http://img.test/sport.png");
      // The first entry's results come from the entry's own link; the search address is not asked
      // until the results are paged.
      EXPECT_TRUE(Searches().empty());
    } else {
      ASSERT_TRUE(Until([&] { return Count("results_menu") == 3; })) << ::testing::PrintToString(host_->MainLog());
      EXPECT_EQ(Count("left-hand-menu"), 0);
      EXPECT_EQ(Selected("results_menu"), 0);
      // The search of the last seven days, the source term twice.
      ASSERT_EQ(Searches().size(), 1u);
      const std::string query = Searches()[0];
      const std::string head = std::string(kFixedQuery) + "1&query=%28date%3A%3E";
      // rfind from position 0 is a "starts with" test. What follows the head, up to the next
      // encoded bracket, is the date as a number.
      ASSERT_EQ(query.rfind(head, 0), 0u) << query;
      const size_t end = query.find("%29", head.size());
      ASSERT_NE(end, std::string::npos) << query;
      const int64_t since = std::stoll(query.substr(head.size(), end - head.size()));
      // The plug-in reads the clock somewhere between the launch and this point, so the date is
      // checked against both ends instead of one exact value.
      EXPECT_GE(since, launch_time_ - 604800);
      EXPECT_LE(since, util::now() - 604800);
      EXPECT_EQ(query.substr(end), "%29%20%28source.all%3Atheweb%29%20%28source.all%3Atheweb%29");
    }

    // A result played; ".wmv" is an ASX only where every play is.
    host_->ClearSent();
    // Index 1 is "Clip 2" in every mode, as both the first entry's feed and the search begin with
    // clips 1 and 2.
    Focus("results_menu", 1);
    host_->Command("SELECT");
    const Message* play = Find("video2.play-file");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->Value("file"), "http://v.test/2.wmv");
    EXPECT_EQ(play->Value("is-asx"), c.mode && std::string(c.mode) == "featured-videos" ? "Yes" : "");

    // The down key at the end of the results: a next page everywhere but
    // in the featured videos.
    const int32_t shown = Count("results_menu");
    Focus("results_menu", shown - 1);
    // Cleared after the focus has moved, so that the downloads counted below come from the down
    // key alone.
    host_->ClearSent();
    portal_.ClearLog();
    host_->Command("DOWN");
    // Counted right after the command, without running the loop, so the download message must go
    // out while the key is handled. The loop is needed only for the request to reach the portal.
    const size_t more = All("orvel-base.generic-download").size();
    EXPECT_EQ(more, c.mode && std::string(c.mode) == "featured-videos" ? 0u : 1u);
    if (more == 1) {
      ASSERT_TRUE(Until([&] { return Searches().size() == 1; }));
      // The start is 1-based: two results shown ask for start=3, three ask for start=4.
      EXPECT_NE(Searches()[0].find("&start=" + std::to_string(shown + 1) + "&query="), std::string::npos);
      // After a list entry the search goes on with its caption.
      if (c.list) {
        // The entry's feed is not asked for a second page; its caption becomes the search text,
        // here "Sport" from start=3.
        EXPECT_EQ(Searches()[0], SearchQuery(shown + 1, "Sport"));
      }
    }
  }
}

// Until the keyboard answers there must be no screen, no download and no page stamp. The first
// "osk.ok" brings all three, and a cancel means something different before it than after it.
TEST_F(ClipseekTest, TheKeywordSearchWaitsForTheKeyboard) {
  portal_.Set(kSearchPath, Body(Results(1, 2, 2)));
  Launch("keyword-search");
  // The pointer is read in full before ClearSent below, which would leave it without its message.
  const Message* keyboard = Find("osk.show");
  ASSERT_TRUE(keyboard);
  EXPECT_EQ(keyboard->Value("subtitle"), "Enter Search Terms:");
  EXPECT_EQ(keyboard->Value("required"), "True");
  EXPECT_TRUE(All("orvel-base.generic-download").empty());
  EXPECT_TRUE(Stamps().empty());
  EXPECT_FALSE(Shown());

  host_->ClearSent();
  host_->Send("osk.ok", {{"text", Variant("cats")}, {"title", Variant("Video")}});
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Data("active-subtitle"), "cats");
  EXPECT_EQ(Data("subtitle"), "Search");
  EXPECT_EQ(Stamps(), std::vector<std::string>{"2015050047"});
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 2; }));
  EXPECT_EQ(Searches(), std::vector<std::string>{SearchQuery(1, "cats")});
  // Once the screen was shown, a keyboard's cancel is none of its business.
  host_->Send("osk.cancel");
  EXPECT_FALSE(Closed());

  // The keyboard left without a search, or closed, ends the plug-in.
  for (const char* subject : {"osk.cancel", "osk.close"}) {
    SCOPED_TRACE(subject);
    // Each subject needs a fresh launch, since the one before it has already ended the plug-in.
    Launch("keyword-search");
    // Cleared first, so that a "plugin.close" found afterwards is the answer to this subject.
    host_->ClearSent();
    host_->Send(subject);
    EXPECT_TRUE(Closed());
  }
}

// Each text holds a character that would change the address if it went in as typed: "&" would
// start a new parameter after "AT", and "#" would cut the query after "x=1". The portal must see
// "AT%26T" and "x%3D1%23y" within the one query value.
TEST_F(ClipseekTest, SearchTextsReachTheServerAsOneQueryValue) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {{"AT&T", "AT%26T"}, {"a b", "a%20b"}, {"x=1#y", "x%3D1%23y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    portal_.ClearLog();
    portal_.Set(kSearchPath, Body(Results(1, 1, 1)));
    Launch("keyword-search");
    host_->Send("osk.ok", {{"text", Variant(c.text)}});
    ASSERT_TRUE(Until([&] { return Count("results_menu") == 1; }));
    EXPECT_EQ(Searches(), std::vector<std::string>{SearchQuery(1, c.encoded)});
  }
}

// Covers a full page turn: twenty results, the down key on the last, then five more appended and
// the first of them selected.
TEST_F(ClipseekTest, TheDownKeyAtTheEndFetchesTheNextPageAndSelectsItsFirst) {
  portal_.Set(kSearchPath, Body(Results(1, 20, 57)));
  // A reply set under path and query answers that one request, while the reply under the bare path
  // serves the first page. The second page starts at 21, one past the twenty shown.
  portal_.Set(std::string(kSearchPath) + "?" + SearchQuery(21, "cats"), Body(Results(21, 25, 57)));
  Launch("keyword-search");
  host_->Send("osk.ok", {{"text", Variant("cats")}});
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 20; }));
  Focus("results_menu", 19);
  host_->Command("DOWN");
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 25; }));
  EXPECT_EQ(Searches().back(), SearchQuery(21, "cats"));
  // The selection is 0-based and "ItemNum" 1-based, so the first new result is index 20 with
  // number 21. The index is the count load_reply answers for the second page.
  EXPECT_EQ(Selected("results_menu"), 20);
  EXPECT_EQ(Value(Items("results_menu")[20], "caption"), "Clip 21");
  EXPECT_EQ(Value(Items("results_menu")[20], "ItemNum"), "21");
}

TEST_F(ClipseekTest, AFailedDownloadShowsNetworkProblemAndKeepsTheResults) {
  portal_.Set(kSearchPath, Body(Results(1, 20)));
  // Only the second page fails, so the test can tell whether the first page's results survive the
  // error.
  portal_.Set(std::string(kSearchPath) + "?" + SearchQuery(21, "cats"), Body("", 500));
  Launch("keyword-search");
  host_->Send("osk.ok", {{"text", Variant("cats")}});
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 20; }));
  Focus("results_menu", 19);
  host_->ClearSent();
  host_->Command("DOWN");
  ASSERT_TRUE(Until([&] { return Find("dialogbox.show") != nullptr; }));
  // The dialog and the log must name the complete address, with its query, exactly as it was asked
  // for.
  const std::string url = Portal() + kSearchPath + "?" + SearchQuery(21, "cats");
  EXPECT_EQ(Find("dialogbox.show")->Value("caption"), "Network Problem");
  EXPECT_EQ(Find("dialogbox.show")->Value("description"), "Unable to fetch: " + url);
  bool logged = false;
  for (const std::string& line : host_->MainLog())
    logged = logged || line.find("Unable to fetch: " + url) != std::string::npos;
  EXPECT_TRUE(logged) << ::testing::PrintToString(host_->MainLog());
  // A failed download brings no reply to read, so the results menu keeps its twenty items and gets
  // no half page.
  EXPECT_EQ(Count("results_menu"), 20);
}

// Covers two kinds of unreadable reply: one that parses but lacks a required value, which keeps
// what was read up to there, and one that is no XML, which leaves the menu alone.
TEST_F(ClipseekTest, RepliesThatCannotBeReadShowSeriousError) {
  // A result without a title: the one before it stays, the one after is not read.
  portal_.Set(kSearchPath, Body("<ResultSet xmlns='urn:orvel:srchmv'>"
                                "<Result><Title>One</Title><Summary>s</Summary><Url>http://v.test/1.wmv</Url>"
                                "<Thumbnail><Url>i</Url></Thumbnail></Result>"
                                "<Result><Summary>no title</Summary></Result>"
                                "<Result><Title>Three</Title></Result></ResultSet>"));
  Launch("keyword-search");
  host_->Send("osk.ok", {{"text", Variant("cats")}});
  ASSERT_TRUE(Until([&] { return Find("dialogbox.show") != nullptr; }));
  EXPECT_EQ(Find("dialogbox.show")->Value("caption"), "Serious error");
  EXPECT_EQ(Find("dialogbox.show")->Value("description"), "xml::first");
  const std::vector<Entry> items = Items("results_menu");
  // The result that failed is in the menu as a second item without a caption, so an item joins the
  // menu before its values are read. The third result does not appear, because the error ends the
  // reading.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Value(items[0], "caption"), "One");
  EXPECT_EQ(Value(items[1], "caption"), "(none)") << ::testing::PrintToString(items[1]);

  // Two entries chosen one after the other, the second's reply no XML: it
  // fails before it would clear what the first's brought.
  Launch("top-searches", false);
  // Answering the list makes the plug-in ask for the first entry's results; the next Answer serves
  // that download.
  Answer(Feed({"<title>Sport</title><link>http://feeds.test/sport</link>",
               "<title>Music</title><link>http://feeds.test/music</link>"}));
  Answer(Results(1, 1));
  Focus("left-hand-menu", 0);
  // Cleared so that the two downloads asked for below are the only ones in the list. Both are
  // still open when the first is answered.
  host_->ClearSent();
  host_->Command("SELECT");
  Focus("left-hand-menu", 1);
  host_->Command("SELECT");
  const std::vector<const Message*> asked = All("orvel-base.generic-download");
  ASSERT_EQ(asked.size(), 2u);
  // Copied as text because the first Answer clears the sent list that the pointers lead into.
  const std::string first = asked[0]->Value("sequence"), second = asked[1]->Value("sequence");
  EXPECT_EQ(asked[1]->Value("url"), "http://feeds.test/music");
  Answer(Results(1, 2), first);
  EXPECT_EQ(Count("results_menu"), 2);
  // The elements are left open, so the parser refuses the text. load_reply raises before its
  // Clear, and the two results of the first answer stay.
  Answer("<rss><channel><item>", second);
  ASSERT_TRUE(Find("dialogbox.show"));
  EXPECT_EQ(Find("dialogbox.show")->Value("caption"), "Serious error");
  // Only the start is compared, as the rest of the description is the parser's own wording.
  EXPECT_EQ(Find("dialogbox.show")->Value("description").rfind("ERROR", 0), 0u);
  EXPECT_EQ(Count("results_menu"), 2);
  EXPECT_FALSE(Closed());
}

TEST_F(ClipseekTest, SelectLoadsAnEntryOrPlaysAResultAndBackLeaves) {
  ServeLists();
  Launch("top-searches");
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 2; }));
  // SELECT on the second entry: its feed replaces the results.
  Focus("left-hand-menu", 1);
  host_->Command("SELECT");
  // The count falls from 2 to 1, which shows that choosing an entry replaces the results; paging
  // would have appended and given 3.
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 1; }));
  EXPECT_EQ(Data("active-subtitle"), "Music");
  EXPECT_EQ(Data("logo"), "");  // an entry without a picture still loads
  const std::vector<Entry> left = Items("left-hand-menu");
  // The frame marks the entry whose results are shown, so it must leave the first entry as the
  // second takes it.
  EXPECT_EQ(Value(left[0], "frame"), "");
  EXPECT_EQ(Value(left[1], "frame"), "new-left-active-frame");

  // SELECT on a result plays it; ".ASX" in capitals is no ASX here.
  host_->ClearSent();
  Focus("results_menu", 0);
  host_->Command("SELECT");
  ASSERT_EQ(All("video2.play-file").size(), 1u);
  const Message& play = *All("video2.play-file")[0];
  // Compares the whole message, names and order included, so the missing "is-asx" is part of what
  // is checked. The song's feed has no description, hence the empty one here.
  EXPECT_EQ(play.values, (Entry{{"file", "http://v.test/song.ASX"},
                                {"can-pause", "True"},
                                {"can-skip", "False"},
                                {"name", ""},
                                {"video-description", ""},
                                {"permanent-caption", "Song"}}));
  // This is the stamp the feed reader gave the played item, not the one sent when the screen
  // opened; ClearSent above has dropped that one.
  EXPECT_EQ(Stamps(), std::vector<std::string>{"2015050077"});
  // Both pointers lead into the same sent list, so comparing their offsets checks that the play
  // message went out before the page stamp.
  EXPECT_LT(&play - &host_->Sent()[0], &*Find("orvel-base.page-stamp") - &host_->Sent()[0]);

  // BACK on the results moves the focus back; on either left menu it closes.
  host_->Command("BACK");
  // The first BACK only moves the focus, so leaving from the results takes two. After the close,
  // the next case needs a new launch.
  EXPECT_FALSE(Closed());
  EXPECT_EQ(host_->FocusedControl(), "left-hand-menu");
  host_->Command("BACK");
  EXPECT_TRUE(Closed());
  Launch("top-searches");
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 2; }));
  ASSERT_EQ(Menu("left-hand-back-menu")->SetFocus(), S_OK);
  host_->Command("BACK");
  EXPECT_TRUE(Closed());

  // In the featured videos the same capitals are an ASX.
  Launch("featured-videos");
  // The first entry's two results must be there before the second entry is chosen; only then does
  // the later count of one show that the song's feed has arrived.
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 2; }));
  Focus("left-hand-menu", 1);
  host_->Command("SELECT");
  ASSERT_TRUE(Until([&] { return Count("results_menu") == 1; }));
  host_->ClearSent();
  Focus("results_menu", 0);
  host_->Command("SELECT");
  ASSERT_TRUE(Find("video2.play-file"));
  EXPECT_EQ(Find("video2.play-file")->Value("is-asx"), "Yes");
}

// The bandwidth the service reports (kilobytes a second) picks the media
// content; with the test as the service, so that "no reply yet" holds.
TEST_F(ClipseekTest, TheReportedBandwidthPicksTheMediaContent) {
  const std::string feed =
      Feed({"<title>Clip</title>"
            "<media:content url='http://v.test/300' bitrate='300' width='1' duration='75'/>"
            "<media:content url='http://v.test/700' bitrate='700' width='2' duration='0'/>"
            "<media:content url='http://v.test/1500' bitrate='1500' width='3'/>"});
  // 100 KB/s is 800 kbit/s, so 700 is the highest that fits, and its duration of 0 reads as "".
  // Without a reply the starting 200 fits none, so the first content is taken, and its 75 seconds
  // read "1 min 15 sec". -1 becomes -8, which read unsigned is 4294967288, so even 1500 fits; that
  // content has no duration.
  const struct {
    const char* what;
    bool reply;
    int32_t kbps;
    const char* link;
    const char* duration;
  } cases[] = {
      {"100 KB/s carries 700 kbit/s", true, 100, "http://v.test/700", ""},
      {"before any reply (200 kbit/s) none fits: the first", false, 0, "http://v.test/300", "1 min 15 sec"},
      {"not measured yet (-1): no limit", true, -1, "http://v.test/1500", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Launch(nullptr, false);
    // Must come before the answer, because the content is chosen while the reply is read; a later
    // bandwidth would not change items already made.
    if (c.reply) host_->Send("orvel-base.response.bw-test-results", {{"KBps", Variant(c.kbps)}});
    Answer(feed);
    const std::vector<Entry> items = Items("results_menu");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Value(items[0], "media_link"), c.link);
    EXPECT_EQ(Value(items[0], "duration"), c.duration);
  }
}

// Checks what the registration wrote by reading the registry back, then makes the class directly
// to see which interfaces and which type library it answers with.
TEST_F(ClipseekTest, RegistrationNamesTheClassAndItsLibrary) {
  Launch("featured-videos");
  const std::string cls = std::string("CLSID\\") + kClipseek;
  auto text = [](const std::string& key, const char* name = "") {
    // A missing key or value reads "(none)", so the comparison fails with a readable text and not
    // on an empty optional.
    return solvan::registry::RegistryReadString(RegRoot::ClassesRoot, key, name).value_or(std::string("(none)"));
  };
  EXPECT_EQ(text(cls + "\\ProgID"), "Clipseek.ClipseekPlugin.1");
  EXPECT_EQ(text(cls + "\\VersionIndependentProgID"), "Clipseek.ClipseekPlugin");
  EXPECT_EQ(text("Clipseek.ClipseekPlugin\\CurVer"), "Clipseek.ClipseekPlugin.1");
  EXPECT_EQ(text("Clipseek.ClipseekPlugin\\CLSID"), kClipseek);
  // Goes in two steps: the class's "AppID" value names a key under AppID, and that key's default
  // value holds the name.
  EXPECT_EQ(text("AppID\\" + text(cls, "AppID")), "Clipseek");

  ComPtr<IDispatch> object;
  ASSERT_EQ(CoCreateInstance(CLSID_ClipseekPlugin, nullptr, CLSCTX_INPROC_SERVER, IClipseekPlugin::kIID,
                             reinterpret_cast<void**>(object.put())),
            S_OK);
  ComPtr<ITypeInfo> info;
  // The type information comes from the plug-in's own library, so finding the interface's name in
  // it shows that the library was found and the right entry taken.
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  const solvan::typelib::TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->name, "IClipseekPlugin");
  ComPtr<ISolvanPlugin> plugin;
  // The same object must also answer for the host's interface, although it was created through the
  // dispatch one.
  EXPECT_EQ(object->QueryInterface(ISolvanPlugin::kIID, plugin.put_void()), S_OK);
}

// The readers alone, on a menu without the host.
TEST(ClipseekReaders, ASearchReplyFillsEveryValueAndTheTotal) {
  solvan::portal::content::testing::TPlainMenu menu;
  const std::string reply =
      "<ResultSet xmlns='urn:orvel:srchmv' totalResultsAvailable='57'>"
      "<Result><Title>Cats</Title><Summary>Two cats</Summary><Url>http://v.test/cats.asx</Url>"
      "<FileSize>2048</FileSize><Duration>75</Duration><Width>320</Width><Height>240</Height>"
      "<Thumbnail><Url>http://v.test/cats.jpg</Url></Thumbnail></Result>"
      "<Result><Title>Dogs</Title><Summary/><Url>http://v.test/dogs.wmv</Url><Thumbnail><Url/></Thumbnail></Result>"
      "</ResultSet>";
  // The answer is the count before the new items, so it is 0 although two are added.
  EXPECT_EQ(clipseek::load_reply(&menu, reply, false, 200), 0);
  ASSERT_EQ(menu.items.size(), 2u);
  auto values = [&](size_t i) {
    Entry out;
    for (const auto& [k, v] : menu.items[i]->values) out.emplace_back(k, solvan::oleauto::VariantToString(v));
    return out;
  };
  // The entries are compared in order, so this list must follow the reader's table. 2048 bytes
  // read "2.0 KB" and 75 seconds "1 min 15 sec".
  EXPECT_EQ(values(0), (Entry{{"caption", "Cats"},
                              {"image", "http://v.test/cats.jpg"},
                              {"media_link", "http://v.test/cats.asx"},
                              {"summary", "Two cats"},
                              {"width", "320"},
                              {"height", "240"},
                              {"size", "2.0 KB"},
                              {"duration", "1 min 15 sec"},
                              {"credit", "Host website: http://v.test/cats.asx"},
                              {"ItemNum", "1"},
                              {"stamp", "2015050079"}}));
  // The empty Summary and thumbnail address are present and read as "", which does not raise.
  // Width, height, size and duration are missing altogether and read as "" too.
  EXPECT_EQ(values(1), (Entry{{"caption", "Dogs"},
                              {"image", ""},
                              {"media_link", "http://v.test/dogs.wmv"},
                              {"summary", ""},
                              {"width", ""},
                              {"height", ""},
                              {"size", ""},
                              {"duration", ""},
                              {"credit", "Host website: http://v.test/dogs.wmv"},
                              {"ItemNum", "2"},
                              {"stamp", "2015050079"}}));
  EXPECT_EQ(menu.total, 57);

  // Without the total the menu keeps its own count; a root rss from the
  // search address is read as a feed.
  solvan::portal::content::testing::TPlainMenu other;
  EXPECT_EQ(clipseek::load_reply(&other, Results(1, 1), false, 200), 0);
  // The reply has no "totalResultsAvailable", so the total is not set and the plain menu still has
  // its starting 0.
  EXPECT_EQ(other.total, 0);
  // The same menu is used again without clearing, so the answer is 1, the place of the feed's item
  // after the search result.
  EXPECT_EQ(clipseek::load_reply(&other, Feed({"<title>Feed item</title>"}), false, 200), 1);
  ASSERT_EQ(other.items.size(), 2u);
  // Relies on "ItemNum" being the last row of the feed reader's table; a row added after it would
  // break this check. The number is 2 because the search result already holds the first place.
  EXPECT_EQ(solvan::oleauto::VariantToString(other.items[1]->values.back().second), "2");
  EXPECT_EQ(other.items[1]->values[0].first, "caption");
  EXPECT_EQ(solvan::oleauto::VariantToString(other.items[1]->values[0].second), "Feed item");
}

// Gives one feed item different media contents and compares every value, to fix which content is
// chosen and what is left when none can be.
TEST(ClipseekReaders, FeedItemsTakeTheChosenContentsValues) {
  const std::string item =
      "<title>T</title><description>D</description><link>http://l.test/</link><image>http://i.test/</image>";
  // "logo" stays the first content's address even where another content is played. In the third
  // case one missing bit rate empties all four media values, though the first content would fit.
  // In the fourth, "fast" counts as 0 and 900 exceeds 800, so the first content is the fallback,
  // and its 3600 seconds read "1 hours 0 min 0 sec".
  const struct {
    const char* what;
    std::string contents;
    int32_t bandwidth;
    const char* logo;  // the first content's address
    Entry media;       // media_link, width, height, duration
  } cases[] = {
      {"the highest that fits",
       "<media:content url='u300' bitrate='300' width='1' height='2' duration='75'/>"
       "<media:content url='u700' bitrate='700' width='3' height='4' duration='0'/>"
       "<media:content url='u1500' bitrate='1500' width='5' height='6'/>",
       800,
       "u300",
       {{"media_link", "u700"}, {"width", "3"}, {"height", "4"}, {"duration", ""}}},
      {"equal rates: the first",
       "<media:content url='a' bitrate='700'/><media:content url='b' bitrate='700'/>",
       800,
       "a",
       {{"media_link", "a"}, {"width", ""}, {"height", ""}, {"duration", ""}}},
      {"a content without a bit rate",
       "<media:content url='a' bitrate='300'/><media:content url='b'/>",
       800,
       "a",
       {{"media_link", ""}, {"width", ""}, {"height", ""}, {"duration", ""}}},
      {"a rate that is no number is none",
       "<media:content url='a' bitrate='fast' duration='3600'/><media:content url='b' bitrate='900'/>",
       800,
       "a",
       {{"media_link", "a"}, {"width", ""}, {"height", ""}, {"duration", "1 hours 0 min 0 sec"}}},
      {"no content", "", 800, "", {{"media_link", ""}, {"width", ""}, {"height", ""}, {"duration", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    solvan::portal::content::testing::TPlainMenu menu;
    clipseek::load_reply(&menu, Feed({item + c.contents}), false, c.bandwidth);
    // The item must be added in every case: missing or unusable media contents leave empty values
    // and do not raise.
    ASSERT_EQ(menu.items.size(), 1u);
    Entry got;
    for (const auto& [k, v] : menu.items[0]->values) got.emplace_back(k, solvan::oleauto::VariantToString(v));
    Entry expected = {{"caption", "T"},
                      {"summary", "D"},
                      {"logo_link", c.logo},
                      {"image", "http://i.test/"},
                      {"link", "http://l.test/"}};
    // Put together in the order of the reader's table: the five plain values, the four media
    // values, then credit, stamp and number. Moving a row there means changing this too.
    expected.insert(expected.end(), c.media.begin(), c.media.end());
    expected.insert(expected.end(), {{"credit", "T"}, {"stamp", "2015050077"}, {"ItemNum", "1"}});
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
