// The music videos module as the host launches it ("music-videos"), on the
// headless screen engine with the default theme's screen "OrvelMusic". The
// test plays the base service and, through TPlayer, the video player: it
// reads the queue messages the module sends and broadcasts the player's
// play-state and time events. One case runs the real base service against
// a loopback portal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/net/download.h"
#include "interfaces/global_properties.h"
#include "platform/dataprotect/data_protect.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/content/music/music_videos.h"
#include "portal/content/music/tests/music_test.h"
#include "portal/testing/loopback_portal.h"

namespace {

using namespace music_test;
using content_test::Body;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using Rows = std::vector<std::vector<std::string>>;
using Urls = std::vector<std::string>;

const std::string kVsid = music::kVideoClientId;

// A featured reply (binding table A): one FEATUREDGENRE per (artist, title, id).
std::string Featured(const std::vector<std::vector<std::string>>& videos) {
  std::string out = "<O><FEATUREDGENRES>";
  for (const auto& v : videos)
    out += "<FEATUREDGENRE><VIDEO artistImage='http://127.0.0.1:1/" + v[2] + ".jpg' artistName='" + v[0] +
           "' videoName='" + v[1] + "' videoID='" + v[2] + "'/></FEATUREDGENRE>";
  return out + "</FEATUREDGENRES></O>";
}

// A top or new reply (binding table B) under its list element.
std::string Rowed(const std::string& list, const std::vector<std::vector<std::string>>& videos) {
  std::string out = "<O><" + list + "><LIST>";
  for (const auto& v : videos)
    out += "<LIST_ROW><VIDEO ID='" + v[2] + "'><ARTIST><NAME>" + v[0] + "</NAME><IMAGE_PATH_135>http://127.0.0.1:1/" +
           v[2] + ".png</IMAGE_PATH_135></ARTIST><TITLE>" + v[1] + "</TITLE></VIDEO></LIST_ROW>";
  return out + "</LIST></" + list + "></O>";
}

// A show reply: each entry (ID, mediaURL); an attribute given as "-" is left out.
std::string Show(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "<O><VIDEOSHOW>";
  for (const auto& [id, url] : entries) {
    out += "<VIDEO";
    if (id != "-") out += " ID='" + id + "'";
    if (url != "-") out += " mediaURL='" + url + "'";
    out += "/>";
  }
  return out + "</VIDEOSHOW></O>";
}

std::string MediaInfo(const std::string& media, const std::string& name, const std::string& artist,
                      const std::string& label, const std::string& log = "") {
  return "<MEDIAINFO><VIDEODATA mediaURL='" + media + "' videoName='" + name + "' artistName='" + artist +
         "' labelName='" + label + "' logURL='" + log + "'/></MEDIAINFO>";
}

// Stands for the video player: what the module asked of its queue since
// the test last cleared the host's journal, and the player's events.
struct TPlayer {
  PluginTestHost& host;
  // Each queue message as its subject and values: "subject key=value ...".
  std::vector<std::string> Journal() const {
    std::vector<std::string> out;
    for (const Message& m : host.Sent()) {
      if (m.subject.rfind("video.", 0) != 0) continue;
      std::string line = m.subject;
      for (const auto& [key, value] : m.values) line += " " + key + "=" + value;
      out.push_back(line);
    }
    return out;
  }
  void State(const char* state) { host.Send("video.event.play-state-changed", {{"play-state", Variant(state)}}, true); }
  void Time(int32_t total, int32_t elapsed) {
    host.Send("video.event.time", {{"total", Variant(total)}, {"elapsed", Variant(elapsed)}}, true);
  }
};

std::string Advertisement(const std::string& file, const std::string& beacon = "") {
  return "video.add-to-queue file=" + file + " is-asx=Yes" + (beacon.empty() ? "" : " beacon-url=" + beacon) +
         " can-pause=False can-skip=False name= video-description= permanent-caption=Advertisement";
}

std::string Video(const std::string& file, const std::string& name, const std::string& artist,
                  const std::string& caption) {
  return "video.add-to-queue file=" + file + " is-asx=Yes can-pause=True can-skip=True name=" + name +
         " video-description=" + artist + " permanent-caption=" + caption;
}

const std::string kNowPlaying = "video.now-playing auto-resume=False";

class VideosTest : public MusicTest {
 protected:
  // Signed in with "music-videos"; with a featured reply, that answered.
  void StartVideos(const std::string& featured = "") {
    Launch("music-videos");
    LoginOk();
    ASSERT_NE(Videos(), nullptr);
    if (!featured.empty()) Answer(0, featured);
  }
  music::OMusicVideos* Videos() const { return dynamic_cast<music::OMusicVideos*>(plugin_->module()); }
  // The generic downloads asked for since the host's journal was cleared.
  Urls Asked() const {
    Urls out;
    for (const Message& m : host_->Sent())
      if (m.subject == "orvel-base.generic-download") out.push_back(m.Value("url"));
    return out;
  }
  // Answers the last generic download asked for.
  void AnswerLast(const std::string& reply) {
    int32_t index = -1;
    for (const Message& m : host_->Sent())
      if (m.subject == "orvel-base.generic-download") index = std::atoi(m.Value("cbfn-index").c_str());
    ASSERT_GE(index, 0) << "nothing was asked for";
    Answer(index, reply);
  }
  std::string Stamp() const {
    const Message* m = Find("orvel-base.page-stamp");
    return m ? m->Value("space-id") : "-";
  }
  // SELECT on the results' selected video: its show asked for.
  void StartShow() {
    if (host_->FocusedControl() != "results-menu") host_->Command("RIGHT");
    ASSERT_EQ(host_->FocusedControl(), "results-menu");
    host_->ClearSent();
    host_->Command("SELECT");
  }
  int32_t State() const { return Videos()->playState(); }
  TPlayer Player() { return TPlayer{*host_}; }
};

const std::string kThree = Featured({{"Ana", "One", "101"}, {"Bo", "Two", "102"}, {"Cy", "Three", "103"}});

TEST_F(VideosTest, TheModuleShowsItsScreenAtOnceAndAsksForTheFeaturedVideos) {
  Launch("music-videos");
  host_->ClearSent();
  LoginOk();
  ASSERT_NE(Videos(), nullptr);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"orvel-base.page-stamp", "orvel-base.generic-download",
                                                  "orvel-base.get-bw-test-results"}));
  EXPECT_EQ(Stamp(), "2015050032");
  EXPECT_EQ(Asked(), Urls{"http://portal.test/musicvideos/video_xml.asp?t=1"});
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Data("title"), "Music");
  EXPECT_EQ(Data("subtitle"), "Music Videos");
  Rows left;
  for (const Entry& e : Items(Menu("left-hand-menu").get())) left.push_back(Pick(e, {"caption", "category"}));
  EXPECT_EQ(left, (Rows{{"Featured Videos", "0"}, {"Top 100 Videos", "1"}, {"New Videos", "2"}}));
  int32_t selected = -1;
  EXPECT_EQ(Menu("left-hand-menu")->get_SelectedIndex(&selected), S_OK);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(host_->FocusedControl(), "left-hand-menu");
  std::string mode;
  EXPECT_EQ(Menu("results-menu")->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, "video");
  VARIANT_BOOL legend = VARIANT_TRUE;
  EXPECT_EQ(util::get_control<ISolvanControl>(Screen().get(), "legend")->get_Visible(&legend), S_OK);
  EXPECT_EQ(legend, VARIANT_FALSE);
  EXPECT_EQ(Videos()->playState(), 0);
  EXPECT_EQ(Videos()->category(), music::OMusicVideos::eFeaturedVideos);
}

// Each list: how it is reached from the left list, its request and reply,
// the results it gives and what is shown with them; then a show started
// from it sends that list's show stamp.
TEST_F(VideosTest, EachListFillsTheResultsWithItsOwnBindingCaptionAndStamps) {
  const std::string cafe = kCafe;  // an accent and an emoji, as UTF-8
  struct Case {
    const char* what;
    std::vector<const char*> keys;
    const char* request;
    std::string reply;
    Rows items;  // itemNum, image, artist, title, video-id
    int32_t selected;  // a lone item is the grid's own first selection
    const char* caption;
    const char* stamp;
    const char* show_stamp;
  };
  const Case cases[] = {
      {"featured, one video", {}, "/musicvideos/video_xml.asp?t=1", Featured({{cafe, "Solo", "100"}}),
       {{"1", "http://127.0.0.1:1/100.jpg", cafe, "Solo", "100"}}, 0, "Featured Videos", "2015050071",
       "2015050074"},
      {"featured, three", {}, "/musicvideos/video_xml.asp?t=1", kThree,
       {{"1", "http://127.0.0.1:1/101.jpg", "Ana", "One", "101"},
        {"2", "http://127.0.0.1:1/102.jpg", "Bo", "Two", "102"},
        {"3", "http://127.0.0.1:1/103.jpg", "Cy", "Three", "103"}},
       0, "Featured Videos", "2015050071", "2015050074"},
      {"top 100", {"DOWN", "SELECT"}, "/musicvideos/top_xml.asp?n=100&p=1",
       Rowed("MV_TOP_VIDEOS_LIST", {{"Dee", "Four", "204"}, {"El", cafe, "205"}}),
       {{"1", "http://127.0.0.1:1/204.png", "Dee", "Four", "204"}, {"2", "http://127.0.0.1:1/205.png", "El", cafe, "205"}},
       0, "Top Videos", "2015050072", "2015050076"},
      {"new", {"DOWN", "DOWN", "SELECT"}, "/musicvideos/new_xml.asp?n=100&p=1",
       Rowed("MV_RECENTLY_ADDED_VIDEOS_LIST", {{"Fa", "Five", "306"}, {"Gi", "Six", "307"}}),
       {{"1", "http://127.0.0.1:1/306.png", "Fa", "Five", "306"}, {"2", "http://127.0.0.1:1/307.png", "Gi", "Six", "307"}},
       0, "New Videos", "2015050073", "2015050075"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    StartVideos();
    for (const char* key : c.keys) host_->Command(key);
    ASSERT_FALSE(Asked().empty());
    ASSERT_EQ(Asked().back(), std::string("http://portal.test") + c.request);
    AnswerLast(c.reply);
    Rows items;
    for (const Entry& e : Items(Menu("results-menu").get()))
      items.push_back(Pick(e, {"itemNum", "image", "artist", "title", "video-id"}));
    EXPECT_EQ(items, c.items);
    int32_t selected = -2;
    EXPECT_EQ(Menu("results-menu")->get_SelectedIndex(&selected), S_OK);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(Data("active-subtitle"), c.caption);
    EXPECT_EQ(Stamp(), c.stamp);
    const int32_t category = static_cast<int32_t>(c.keys.empty() ? 0 : c.keys.size() - 1);
    EXPECT_EQ(Videos()->category(), category);
    std::vector<std::string> frames;
    for (const Entry& e : Items(Menu("left-hand-menu").get())) frames.push_back(Pick(e, {"frame"})[0]);
    std::vector<std::string> framed(3, "");
    framed[category] = "new-left-active-frame";
    EXPECT_EQ(frames, framed);

    StartShow();
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"orvel-base.page-stamp", "orvel-base.generic-download"}));
    EXPECT_EQ(Stamp(), c.show_stamp);
    EXPECT_EQ(Asked(), Urls{"http://portal.test/musicvideos/videoShow.asp?vid=" + c.items[0][4]});
  }
}

TEST_F(VideosTest, AFailedOrBrokenListKeepsWhatCameBeforeIt) {
  StartVideos(kThree);
  host_->Command("DOWN");
  host_->Command("SELECT");
  // A failed request: the featured results and their caption stay.
  host_->ClearSent();
  host_->Send("orvel-base.response.generic-download-failed", {{"cbfn-index", Variant(int32_t{1})}});
  EXPECT_EQ(Items(Menu("results-menu").get()).size(), 3u);
  EXPECT_EQ(Data("active-subtitle"), "Featured Videos");
  EXPECT_EQ(Videos()->category(), music::OMusicVideos::eFeaturedVideos);
  EXPECT_TRUE(host_->Sent().empty());

  // The second row lacks its title: the first row stays, the second keeps
  // what came before its title; no caption, stamp or category change.
  host_->Command("SELECT");
  const std::string broken =
      "<O><MV_TOP_VIDEOS_LIST><LIST>"
      "<LIST_ROW><VIDEO ID='1'><ARTIST><NAME>A</NAME><IMAGE_PATH_135>a</IMAGE_PATH_135></ARTIST><TITLE>T</TITLE></VIDEO></LIST_ROW>"
      "<LIST_ROW><VIDEO ID='2'><ARTIST><NAME>B</NAME><IMAGE_PATH_135>b</IMAGE_PATH_135></ARTIST></VIDEO></LIST_ROW>"
      "<LIST_ROW><VIDEO ID='3'><ARTIST><NAME>C</NAME><IMAGE_PATH_135>c</IMAGE_PATH_135></ARTIST><TITLE>U</TITLE></VIDEO></LIST_ROW>"
      "</LIST></MV_TOP_VIDEOS_LIST></O>";
  host_->ClearSent();
  EXPECT_EQ(Offer("orvel-base.response.generic-download-ok", {{"cbfn-index", Variant(int32_t{2})}, {"result", Variant(broken)}}),
            E_FAIL);
  Rows items;
  for (const Entry& e : Items(Menu("results-menu").get()))
    items.push_back(Pick(e, {"itemNum", "image", "artist", "title", "video-id"}));
  EXPECT_EQ(items, (Rows{{"1", "a", "A", "T", "1"}, {"2", "b", "B", "-", "-"}}));
  EXPECT_EQ(Data("active-subtitle"), "Featured Videos");
  EXPECT_EQ(Videos()->category(), music::OMusicVideos::eFeaturedVideos);
  EXPECT_EQ(Find("orvel-base.page-stamp"), nullptr);
}

TEST_F(VideosTest, AShowQueuesItsFirstAdvertisementAndOpensTheVideoScreen) {
  StartVideos(kThree);
  host_->Command("RIGHT");
  host_->Command("DOWN");
  StartShow();
  EXPECT_EQ(Asked(), Urls{"http://portal.test/musicvideos/videoShow.asp?vid=102"});
  EXPECT_TRUE(Player().Journal().empty());
  // Subscribed: the player's events reach the module from now on.
  Player().State("play");
  EXPECT_EQ(State(), 1);
  Player().State("stop");

  StartShow();
  // The first entry has no media: the advertisement after it comes first.
  AnswerLast(Show({{"77", ""}, {"ad", "http://127.0.0.1:1/ad1.asx"}, {"78", "http://portal.test/mi?v=78"},
                   {"79", "http://portal.test/mi?v=79"}}));
  EXPECT_EQ(Player().Journal(), (std::vector<std::string>{"video.clear-queue", Advertisement("http://127.0.0.1:1/ad1.asx"),
                                                         kNowPlaying}));
  EXPECT_TRUE(Asked().empty());
  // An empty show queues nothing and leaves the queue alone.
  StartShow();
  AnswerLast("<O><VIDEOSHOW/></O>");
  EXPECT_TRUE(Player().Journal().empty());
}

// One show [advertisement, video, video] through the player's events: each
// step's play state after it and the downloads it asked for.
TEST_F(VideosTest, ThePlayStatesQueueEachNextEntryFifteenSecondsBeforeTheEnd) {
  StartVideos(kThree);
  StartShow();
  AnswerLast(Show({{"ad", "http://127.0.0.1:1/ad.asx"}, {"1", "http://portal.test/mi?v=1"},
                   {"2", "http://portal.test/mi?v=2"}}));
  const std::string info1 = "http://portal.test/mi?v=1&url=1&bw=300&vsid=" + kVsid;
  const std::string info2 = "http://portal.test/mi?v=2&url=1&bw=300&vsid=" + kVsid;
  struct Step {
    const char* what;
    std::function<void()> act;
    int32_t state;
    Urls asked;
  };
  auto time = [&](int32_t total, int32_t elapsed) { return [=, this] { Player().Time(total, elapsed); }; };
  auto state = [&](const char* s) { return [=, this] { Player().State(s); }; };
  // The downloads so far: 0 the featured list, 1 the show; then 2 the
  // first video's media information, 3 its log, 4 the second's.
  auto info = [&](int32_t index, const char* n) {
    return [=, this] {
      Answer(index, MediaInfo("http://127.0.0.1:1/v" + std::string(n) + ".asx", "N", "A", "",
                              "http://portal.test/log?v=" + std::string(n)));
    };
  };
  const Step steps[] = {
      {"a time event while idle", time(200000, 190000), 0, {}},
      {"the advertisement starts", state("play"), 1, {}},
      {"under way, no log pending", time(200000, 10000), 2, {}},
      {"15 s and more before the end", time(200000, 185000), 2, {}},
      {"less than 15 s before the end", time(200000, 186000), 3, {info1}},
      {"the first video's media information", info(2, "1"), 3, {}},
      {"still the advertisement", time(200000, 199000), 3, {}},
      {"the first video begins", time(200000, 0), 1, {}},
      {"under way: its log fetched", time(180000, 500), 2, {"http://portal.test/log?v=1"}},
      {"the log only once", time(180000, 1000), 2, {}},
      {"the second video queued", time(180000, 170000), 3, {info2}},
      {"its media information", info(4, "2"), 3, {}},
      {"the second video begins", time(180000, 0), 1, {}},
      {"under way", time(180000, 500), 2, {"http://portal.test/log?v=2"}},
      {"the end of the list", time(180000, 170000), 0, {}},
      {"no events any more", state("play"), 0, {}},
  };
  for (const Step& s : steps) {
    host_->ClearSent();
    s.act();
    EXPECT_EQ(State(), s.state) << s.what;
    EXPECT_EQ(Asked(), s.asked) << s.what;
  }

  // "stop" ends the show and its events at any state.
  StartShow();
  Player().State("play");
  Player().Time(100000, 1000);
  ASSERT_EQ(State(), 2);
  Player().State("pause");
  EXPECT_EQ(State(), 2);
  Player().State("stop");
  EXPECT_EQ(State(), 0);
  Player().State("play");
  EXPECT_EQ(State(), 0);
}

TEST_F(VideosTest, MediaInformationGivesTheVideosQueueItemAndCaption) {
  StartVideos(kThree);
  struct Case {
    const char* name;
    const char* artist;
    const char* label;
    std::string caption;
  };
  const Case cases[] = {
      {"B", "A", "", "A - B"},
      {"B", "A", "L", "A - B ( L )"},
      {"B", "", "", " - B"},
      {"", "A", "L", "A ( L )"},
      {kCafe, "\xC3\x89mile", "", "\xC3\x89mile - " + std::string(kCafe)},
  };
  for (const Case& c : cases) {
    StartShow();
    AnswerLast(Show({{"5", "http://portal.test/mi?v=5"}}));
    EXPECT_EQ(Player().Journal(), std::vector<std::string>{"video.clear-queue"});
    EXPECT_EQ(Asked(), Urls{"http://portal.test/mi?v=5&url=1&bw=300&vsid=" + kVsid});
    AnswerLast(MediaInfo("http://127.0.0.1:1/v5.asx", c.name, c.artist, c.label));
    EXPECT_EQ(Player().Journal(),
              (std::vector<std::string>{Video("http://127.0.0.1:1/v5.asx", c.name, c.artist, c.caption), kNowPlaying}))
        << c.caption;
  }

  // A video without media is skipped at once: the advertisement after it
  // is queued and opens the video screen.
  StartShow();
  AnswerLast(Show({{"5", "http://portal.test/mi?v=5"}, {"ad", "http://127.0.0.1:1/ad.asx"}}));
  AnswerLast(MediaInfo("", "B", "A", ""));
  EXPECT_EQ(Player().Journal(), (std::vector<std::string>{Advertisement("http://127.0.0.1:1/ad.asx"), kNowPlaying}));

  // The bandwidth goes as the base service reported it, -1 before a measurement.
  for (int32_t kbps : {-1, 75}) {
    host_->Send("orvel-base.response.bw-test-results", {{"KBps", Variant(kbps)}});
    StartShow();
    AnswerLast(Show({{"5", "http://portal.test/mi?v=5"}}));
    EXPECT_EQ(Asked(), Urls{"http://portal.test/mi?v=5&url=1&bw=" + std::to_string(kbps) + "&vsid=" + kVsid});
  }
}

// The beacon's number is "q_qid" of the portal site's cookie "QMZ", read
// from the jar the plug-in's own downloads fill: here the test's.
TEST_F(VideosTest, TheAdvertisementsBeaconComesFromTheQmzCookie) {
  TLoopbackPortal portal(false);
  const std::string site = "http://127.0.0.1:" + std::to_string(portal.Port());
  solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
      .SetString(std::string(solvan::portal::kPortalHostValue), site);
  StartVideos(kThree);
  struct Case {
    const char* what;
    std::vector<std::string> cookies;
    const char* u;  // "" for no beacon
  };
  const Case cases[] = {
      {"q_qid after an \"&\"", {"QMZ=x=1&q_qid=10; Path=/"}, "32"},
      {"a 60-bit number", {"QMZ=x=1&q_qid=vvvvvvvvvvvv; Path=/"}, "1152921504606846975"},
      {"no QMZ cookie", {"QMZ=; Max-Age=0; Path=/", "other=1; Path=/"}, ""},
      {"no q_qid key", {"QMZ=x=1&q_qidx=10; Path=/"}, ""},
      {"q_qid first, no \"&\" before it", {"QMZ=q_qid=10&x=1; Path=/"}, ""},
  };
  for (const Case& c : cases) {
    TFixture set = Body("ok");
    set.SetCookies = c.cookies;
    portal.Set("/cookies", set);
    std::ostringstream body;
    ASSERT_EQ(DownloadUrl(site + "/cookies", body, 10000), 200) << c.what;
    StartShow();
    const uint32_t before = music::tickCount();
    AnswerLast(Show({{"ad", "http://127.0.0.1:1/ad.asx"}}));
    const uint32_t after = music::tickCount();
    const Message* queued = Find("video.add-to-queue");
    ASSERT_NE(queued, nullptr) << c.what;
    const std::string beacon = queued->Value("beacon-url");
    if (!*c.u) {
      EXPECT_EQ(beacon, "") << c.what;
      continue;
    }
    const std::string head = site + "/adproxy?action=getBeacon&u=" + c.u + "&z=";
    ASSERT_EQ(beacon.rfind(head, 0), 0u) << c.what << ": " << beacon;
    const std::string z = beacon.substr(head.size());
    ASSERT_EQ(z.find_first_not_of("0123456789"), std::string::npos) << beacon;
    const uint64_t ticks = std::stoull(z);
    if (before <= after) {
      EXPECT_GE(ticks, before);
      EXPECT_LE(ticks, after);
    }
  }
}

TEST(MusicVideosBase32, DigitsOfEitherCaseAndSixtyFourBitsKept) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"10", 32},
      {"V", 31},
      {"v", 31},
      {"=1", 1},
      {"a0", 320},
      {"", 0},
      {"w!", 0},
      {"10000000000000", 0},  // 32^13 = 2^65: shifted out
      {"1vvvvvvvvvvvvv", 0xFFFFFFFFFFFFFFFFull},
      {"2000000000000v", 31},  // 2 * 2^65 wraps to 0
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(music::decodeBase32(text), value) << text;
}

// Entries without their ID or mediaURL are passed over like entries with
// an empty mediaURL, so a show goes on past them.
TEST_F(VideosTest, EntriesWithoutIdOrMediaAreSkippedAndTheShowGoesOn) {
  StartVideos(kThree);
  StartShow();
  AnswerLast(Show({{"7", "-"}, {"-", "http://portal.test/mi?v=8"}, {"ad", ""}, {"ad", "http://127.0.0.1:1/ad.asx"},
                   {"9", "-"}, {"10", "http://portal.test/mi?v=10"}}));
  EXPECT_EQ(Player().Journal(), (std::vector<std::string>{"video.clear-queue", Advertisement("http://127.0.0.1:1/ad.asx"),
                                                         kNowPlaying}));
  Player().State("play");
  Player().Time(30000, 1000);
  host_->ClearSent();
  Player().Time(30000, 16000);
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(Asked(), Urls{"http://portal.test/mi?v=10&url=1&bw=300&vsid=" + kVsid});
}

// A new show while one runs: the queue is emptied when the new list comes,
// and what the old show still receives is dropped.
TEST_F(VideosTest, ANewShowTakesOverWhenItsListArrives) {
  StartVideos(kThree);
  StartShow();
  AnswerLast(Show({{"ad", "http://127.0.0.1:1/ad1.asx"}, {"1", "http://portal.test/mi?v=1"}}));
  Player().State("play");
  Player().Time(30000, 1000);
  host_->ClearSent();
  Player().Time(30000, 20000);
  ASSERT_EQ(State(), 3);
  int32_t old_info = -1;
  for (const Message& m : host_->Sent())
    if (m.subject == "orvel-base.generic-download") old_info = std::atoi(m.Value("cbfn-index").c_str());
  ASSERT_GE(old_info, 0);
  host_->Command("DOWN");
  StartShow();
  EXPECT_EQ(State(), 0);
  EXPECT_TRUE(Player().Journal().empty());
  AnswerLast(Show({{"ad", "http://127.0.0.1:1/ad2.asx"}}));
  EXPECT_EQ(Player().Journal(), (std::vector<std::string>{"video.clear-queue", Advertisement("http://127.0.0.1:1/ad2.asx"),
                                                         kNowPlaying}));
  // The first show's video comes too late: nothing is queued.
  Answer(old_info, MediaInfo("http://127.0.0.1:1/v1.asx", "N", "A", ""));
  EXPECT_TRUE(Player().Journal().empty());
}

// The real base service fetches the lists, the show and the media
// information from a loopback portal.
TEST(MusicVideosWithBaseService, AShowComesFromThePortalAndPlaysThroughThePlayer) {
  solvan::testing::TempFolder runtime{"solvan-music-runtime"};
  setenv("SOLVAN_RUNTIME_DIR", runtime.Dir().c_str(), 1);
  content_test::TBaseServiceHost base(GLOBAL_PROPERTIES_SERVER);
  PluginTestHost* host = base.host.get();
  const std::string& site = base.site;
  ASSERT_TRUE(SaveToken(base));
  TLoopbackPortal& portal = base.portal;
  portal.Set("/config/pwtoken_login", Body("0"));
  portal.Set("/listServices", Body("<Services/>"));
  portal.Set("/musicvideos/video_xml.asp?t=1", Body(kThree));
  portal.Set("/musicvideos/top_xml.asp?n=100&p=1", Body(Rowed("MV_TOP_VIDEOS_LIST", {{"Dee", "Four", "204"}})));
  // The show's reply sets the cookie of the advertisements' beacon: it lands
  // in the jar of the base service's downloads, which the module reads.
  TFixture show = Body(Show({{"ad", site + "/ads/a.asx"}, {"7", site + "/musicvideos/mediainfo.asp?id=7"}}));
  show.SetCookies = {"QMZ=x=1&q_qid=10; Path=/"};
  portal.Set("/musicvideos/videoShow.asp?vid=204", show);
  portal.Set("/musicvideos/mediainfo.asp",
             Body(MediaInfo(site + "/videos/7.asx", "Four", "Dee", "Label", site + "/musicvideos/log.asp?id=7")));
  portal.Set("/musicvideos/log.asp", Body("ok"));
  ASSERT_TRUE(base.Start());
  RegisterMusicLibrary();
  auto plugin = solvan::com::MakeCom<music::COrvelMusicPlugin>();
  ASSERT_TRUE(host->LoadObject(kMusicId, plugin.get()));
  host->Send("plugin.loaded", {{"launch-mode", Variant("music-videos")}});
  ASSERT_NE(plugin->module(), nullptr) << ::testing::PrintToString(host->MainLog());
  auto* videos = dynamic_cast<music::OMusicVideos*>(plugin->module());
  ASSERT_NE(videos, nullptr);
  auto results = [&] {
    return Items(util::get_control<ISolvanMenu>(host->MadeScreen("OrvelMusic").get(), "results-menu").get());
  };
  ASSERT_TRUE(base.DeliverUntil([&] { return results().size() == 3; })) << ::testing::PrintToString(host->MainLog());
  host->Command("DOWN");
  host->Command("SELECT");
  ASSERT_TRUE(base.DeliverUntil([&] { return results().size() == 1; })) << ::testing::PrintToString(host->MainLog());
  EXPECT_EQ(Pick(results()[0], {"artist", "title", "video-id"}), (std::vector<std::string>{"Dee", "Four", "204"}));

  TPlayer player{*host};
  host->Command("RIGHT");
  host->ClearSent();
  host->Command("SELECT");
  auto journal_holds = [&](const std::string& line) {
    for (const std::string& l : player.Journal())
      if (l == line) return true;
    return false;
  };
  ASSERT_TRUE(base.DeliverUntil([&] { return journal_holds(kNowPlaying); })) << ::testing::PrintToString(host->MainLog());
  const std::vector<std::string> shown = player.Journal();
  ASSERT_EQ(shown.size(), 3u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[0], "video.clear-queue");
  const std::string beacon = site + "/adproxy?action=getBeacon&u=32&z=";
  const std::string ad = Advertisement(site + "/ads/a.asx", beacon);
  const size_t ticks = ad.find(beacon) + beacon.size();
  EXPECT_EQ(shown[1].substr(0, ticks), ad.substr(0, ticks)) << shown[1];
  EXPECT_NE(shown[1].find(ad.substr(ticks)), std::string::npos) << shown[1];
  EXPECT_EQ(shown[2], kNowPlaying);
  host->ClearSent();
  player.State("play");
  player.Time(30000, 1000);
  player.Time(30000, 20000);
  EXPECT_EQ(videos->playState(), 3);
  const std::string video = Video(site + "/videos/7.asx", "Four", "Dee", "Dee - Four ( Label )");
  ASSERT_TRUE(base.DeliverUntil([&] { return journal_holds(video); })) << ::testing::PrintToString(host->MainLog());
  bool asked = false;
  for (const auto& r : portal.Log())
    if (r.Path == "/musicvideos/mediainfo.asp") {
      asked = true;
      EXPECT_EQ(r.Query.rfind("id=7&url=1&bw=", 0), 0u) << r.Query;
      EXPECT_NE(r.Query.find("&vsid=" + kVsid), std::string::npos) << r.Query;
    }
  EXPECT_TRUE(asked);
  // Under way: the video's log is fetched from the portal.
  player.Time(30000, 0);
  player.Time(30000, 500);
  auto logged = [&] {
    for (const auto& r : portal.Log())
      if (r.Path == "/musicvideos/log.asp") return true;
    return false;
  };
  EXPECT_TRUE(base.DeliverUntil(logged));
  plugin.reset();
  base.host.reset();
  unsetenv("SOLVAN_RUNTIME_DIR");
}

}  // namespace
