// The radio and music video plug-in as the host launches it, on the headless
// screen engine with the default theme's screen "OrvelMusic". Most cases
// play the portal base service themselves, answering the plug-in's
// requests; one runs the real base service against a loopback portal.
// Station files go to a runtime folder of each test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/inifile/ini_file.h"
#include "platform/kernel/kernel.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/content/common/tests/menu_items.h"
#include "portal/content/common/tests/server_checks.h"
#include "portal/content/music/music_helpers.h"
#include "portal/content/music/orvel_music.h"
#include "portal/content/music/tests/music_test.h"
#include "portal/content/music/wavelander.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using content_test::Body;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;

namespace {

using namespace music_test;

// Sign-in gates everything here: the launch alone asks for a login and makes no screen. The answer
// then makes the screen and the module, and three requests follow in a fixed order, which the
// vector comparison checks along with their number.
TEST_F(MusicTest, TheRadioSignsInThenOpensItsScreenWithTheModuleAndAsksForTheBandwidth) {
  Launch("wavelander");
  EXPECT_EQ(Subjects(), std::vector<std::string>{"orvel-base.login"});
  EXPECT_EQ(Screen(), nullptr);
  // The login request is dropped here, so that the next list holds just what the sign-in answer
  // caused.
  host_->ClearSent();
  LoginOk();
  ASSERT_NE(Screen(), nullptr);
  ASSERT_NE(Radio(), nullptr);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"orvel-base.page-stamp", "orvel-base.generic-download",
                                                  "orvel-base.get-bw-test-results"}));
  EXPECT_EQ(Find("orvel-base.page-stamp")->Value("space-id"), "2015050031");
  // The whole entry is compared, so an added or dropped value fails too. Index 0 marks this as the
  // download helper's first request, and the genres' reply must carry the same index.
  EXPECT_EQ(Find("orvel-base.generic-download")->values,
            (Entry{{"url", "http://portal.test/wavelander/default_xml.asp"},
                   {"timeout", "5000"},
                   {"result-as-string", "True"},
                   {"cbfn-index", "0"}}));
  // The screen exists by now but stays hidden until the genres have been answered.
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Data("title"), "Music");
  EXPECT_EQ(Data("subtitle"), "Wavelander");
  ComPtr<ISolvanMenu> results = Menu("results-menu");
  std::string mode;
  EXPECT_EQ(results->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, "music");
  VARIANT_BOOL legend = VARIANT_FALSE;
  EXPECT_EQ(util::get_control<ISolvanControl>(Screen().get(), "legend")->get_Visible(&legend), S_OK);
  EXPECT_NE(legend, VARIANT_FALSE);

  // A repeated sign-in answer keeps the module and its screen.
  music::OMusicModule* module = plugin_->module();
  // Holding the screen keeps the first one alive, so a second screen could not turn up at the same
  // address and pass the comparison below.
  ComPtr<ISolvanScreen> screen = Screen();
  host_->ClearSent();
  LoginOk();
  EXPECT_EQ(plugin_->module(), module);
  EXPECT_EQ(Screen(), screen);
  // A repeated answer must not ask again for the genres or the bandwidth either.
  EXPECT_TRUE(host_->Sent().empty());
}

TEST_F(MusicTest, TheObjectAnswersItsOwnInterfaceAndRegistersItsNames) {
  content_test::ExpectOwnDispatch(plugin_.get(), IOrvelMusicPlugin::kIID, "OrvelMusicLib");
  // The library path is built from the environment, so the test needs SOLVAN_STAGE_DIR to be set.
  content_test::ExpectRegisteredServer(
      std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/OrvelMusic/OrvelMusic.so",
      {kMusicId, "OrvelMusicPlugin Class", "OrvelMusic.OrvelMusicPlugin.1", "OrvelMusic.OrvelMusicPlugin",
       "OrvelMusic", "{D38E3539-A094-430C-A0D0-3860130524C7}"});
}

// The mode is compared exactly: "Wavelander" with a capital counts as unknown, just like "other".
// An unknown mode still gets its screen after sign-in, but no module, and the screen stays hidden.
TEST_F(MusicTest, ASignInFailureClosesAndAnotherLaunchModeMakesNoModule) {
  Launch("wavelander");
  host_->Send("orvel-base.response.login-failed", {{"reason", Variant("Canceled")}});
  EXPECT_TRUE(Closed());
  EXPECT_EQ(Screen(), nullptr);

  for (const char* mode : {"Music-Videos", "Wavelander", "other"}) {
    // gtest runs SetUp once before the body, so it is called again by hand to launch each mode
    // afresh.
    SetUp();
    Launch(mode);
    EXPECT_EQ(plugin_->launchMode(), mode);
    host_->ClearSent();
    LoginOk();
    EXPECT_NE(Screen(), nullptr) << mode;
    EXPECT_EQ(plugin_->module(), nullptr) << mode;
    EXPECT_FALSE(Shown()) << mode;
    // The page stamp and the genre download are absent because they come with the module. The
    // bandwidth is asked for regardless.
    EXPECT_EQ(Subjects(), std::vector<std::string>{"orvel-base.get-bw-test-results"}) << mode;
    // The bandwidth has no module to go to; the message is still passed on.
    bool not_consumed = false;
    EXPECT_EQ(Offer("orvel-base.response.bw-test-results", {{"KBps", Variant(int32_t{75})}}, &not_consumed), S_OK);
    EXPECT_TRUE(not_consumed);
    EXPECT_FALSE(Shown()) << mode;
  }
}

// A theme whose screen lacks one of the radio's controls: the plug-in asks
// to be closed and asks the portal for nothing.
TEST(MusicTheme, AScreenWithoutARadioControlClosesThePlugin) {
  // Each round leaves out one of the three controls and keeps the other two, so a check that
  // skipped one of them would fail under that control's name.
  for (const char* missing : {"left-hand-menu", "results-menu", "legend"}) {
    solvan::testing::TempFolder theme{"solvan-music-theme"};
    std::string screen = "<screen><cells>";
    for (const char* name : {"left-hand-menu", "results-menu"})
      if (std::string(name) != missing) screen += std::string("<cell><menu name=\"") + name + "\"/></cell>";
    // The legend is a plain named cell and not a menu, so it is added apart from the loop above.
    if (std::string(missing) != "legend") screen += "<cell name=\"legend\"/>";
    theme.Write("OrvelMusic.screen", screen + "</cells></screen>");
    auto host = std::make_unique<PluginTestHost>("", true, theme.Path());
    RegisterMusicLibrary();
    auto plugin = solvan::com::MakeCom<music::COrvelMusicPlugin>();
    ASSERT_TRUE(host->LoadObject(kMusicId, plugin.get()));
    host->Send("plugin.loaded", {{"launch-mode", Variant("wavelander")}});
    // Everything up to the login is dropped, so the list below begins with the sign-in answer's
    // own messages.
    host->ClearSent();
    host->Send("orvel-base.response.login-ok", {{"user", Variant("alice")}});
    std::vector<std::string> subjects;
    for (const Message& m : host->Sent()) subjects.push_back(m.subject);
    // The close comes first, yet the sign-in step still runs on to the bandwidth request. What is
    // missing is the page stamp and the genre download.
    EXPECT_EQ(subjects, (std::vector<std::string>{"plugin.close", "orvel-base.get-bw-test-results"})) << missing;
    // The plug-in is let go before the host that loaded it, and both before the theme folder,
    // which lasts until the end of the round.
    plugin.reset();
    host.reset();
  }
}

TEST_F(MusicTest, TheModulesBandwidthIs300UntilTheBaseServiceAnswers) {
  Launch("wavelander");
  LoginOk();
  ASSERT_NE(Radio(), nullptr);
  EXPECT_EQ(Radio()->m_bandwidth, 300);
  // Negative numbers are stored as they come, and text that is not a number becomes 0. Each
  // expected value differs from the one before it, so a reply that changed nothing would be
  // noticed.
  const std::pair<Variant, int32_t> cases[] = {
      {Variant(int32_t{75}), 75}, {Variant(int32_t{-1}), -1}, {Variant(int32_t{-2}), -2}, {Variant("fast"), 0}};
  for (const auto& [kbps, expected] : cases) {
    host_->Send("orvel-base.response.bw-test-results", {{"KBps", kbps}});
    EXPECT_EQ(Radio()->m_bandwidth, expected) << solvan::oleauto::VariantToString(kbps);
  }
}

// BACK works in two steps from the stations: it first moves the focus to the left menu, and closes
// from there. From the menu above the left one it closes at once.
TEST_F(MusicTest, BackReturnsFromTheStationsAndClosesFromEitherLeftMenu) {
  StartRadio();
  ASSERT_EQ(host_->FocusedControl(), "left-hand-menu");
  host_->Command("RIGHT");
  ASSERT_EQ(host_->FocusedControl(), "results-menu");
  host_->ClearSent();
  host_->Command("BACK");
  EXPECT_EQ(host_->FocusedControl(), "left-hand-menu");
  EXPECT_FALSE(Closed());
  host_->Command("BACK");
  EXPECT_TRUE(Closed());

  // The first radio has asked to be closed, so the second path starts from a fresh one.
  SetUp();
  StartRadio();
  host_->Command("UP");
  ASSERT_EQ(host_->FocusedControl(), "left-hand-back-menu");
  host_->ClearSent();
  host_->Command("BACK");
  EXPECT_TRUE(Closed());
}

TEST_F(MusicTest, DownloadRepliesGoToTheirOwnCallbacksByIndex) {
  // An unknown launch mode makes no module, so no genre request takes index 0 and the helper's
  // numbering can be followed from its start.
  Launch("other");
  LoginOk();
  host_->ClearSent();
  music::OSolvanDownloadHelper& helper = plugin_->downloads();
  std::vector<std::string> got;
  // get returns the index that its reply must carry. The second request also has a failure
  // callback, which must not run when the reply is a success.
  EXPECT_EQ(helper.get("http://portal.test/a", [&](const std::string& r) { got.push_back("a:" + r); }), 0);
  EXPECT_EQ(helper.get("http://portal.test/b", [&](const std::string& r) { got.push_back("b:" + r); },
                       [&] { got.push_back("b failed"); }),
            1);
  // get is called directly here and not through a host command, so the host has to deliver before
  // the requests are looked for.
  host_->Deliver();
  EXPECT_EQ(Downloads(), (std::vector<std::pair<std::string, std::string>>{{"http://portal.test/a", "0"},
                                                                         {"http://portal.test/b", "1"}}));
  // Nothing to ask for: -1 and no message.
  host_->ClearSent();
  EXPECT_EQ(helper.get("", [&](const std::string&) {}), -1);
  EXPECT_EQ(helper.get("http://portal.test/c", nullptr), -1);
  // Delivering first makes the empty list mean something: a request still waiting would turn up
  // here.
  host_->Deliver();
  EXPECT_TRUE(host_->Sent().empty());

  // The answers come in the opposite order to the requests, so matching by arrival would hand "B"
  // to the first callback.
  Answer(1, "B");
  Answer(0, "A");
  EXPECT_EQ(got, (std::vector<std::string>{"b:B", "a:A"}));
  // An answered entry is removed, which is why the same index is refused further down.
  EXPECT_EQ(helper.pending(), 0u);

  // An index already answered: the error, and the message still goes on.
  bool not_consumed = false;
  EXPECT_EQ(Offer("orvel-base.response.generic-download-ok", {{"cbfn-index", Variant(int32_t{0})}, {"result", Variant("x")}},
                  &not_consumed),
            E_FAIL);
  EXPECT_TRUE(not_consumed);
  host_->WatchPassedOn();
  // Index 1 is spent as well, and this reply carries no result at all. It must still reach whoever
  // comes after the plug-in, and no callback may run a second time.
  host_->Send("orvel-base.response.generic-download-ok", {{"cbfn-index", Variant(int32_t{1})}}, true);
  EXPECT_EQ(host_->PassedOn(), std::vector<std::string>{"orvel-base.response.generic-download-ok"});
  EXPECT_EQ(got.size(), 2u);

  // A failure runs the failure callback when there is one, and removes the entry either way.
  const int32_t c = helper.get("http://portal.test/c", [&](const std::string&) { got.push_back("c"); },
                               [&] { got.push_back("c failed"); });
  const int32_t d = helper.get("http://portal.test/d", [&](const std::string&) { got.push_back("d"); });
  host_->Send("orvel-base.response.generic-download-failed", {{"cbfn-index", Variant(c)}});
  host_->Send("orvel-base.response.generic-download-failed", {{"cbfn-index", Variant(d)}});
  // The request for "d" failed last but has no failure callback, so the last entry is still that
  // of "c". The three entries are "b:B", "a:A" and "c failed".
  EXPECT_EQ(got.back(), "c failed");
  EXPECT_EQ(got.size(), 3u);
  // With nothing pending, no stored callback still refers to the local list when the test ends.
  EXPECT_EQ(helper.pending(), 0u);
}

TEST(MusicCookies, TheWholeNameAndTheWholeKeyAreFound) {
  // The shared jar filled by a real reply of a loopback portal.
  TLoopbackPortal portal(false);
  solvan::registry::ScopedTestRegistry registry;
  const std::string site = "http://127.0.0.1:" + std::to_string(portal.Port());
  // The portal host is set to the loopback address before the first lookup, the same address that
  // the cookies are then downloaded from.
  solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
      .SetString(std::string(solvan::portal::kPortalHostValue), site);
  EXPECT_THROW(music::getCookie("QMZ"), std::runtime_error);  // nothing held yet
  TFixture cookies = Body("ok");
  // QMZX is sent ahead of QMZ, so a search by prefix would stop at the wrong cookie. The value of
  // QMZ itself contains "=" and "&", which must not cut it short.
  cookies.SetCookies = {"QMZX=1; Path=/", "QMZ=a=1&q_qid=v; Path=/", "other=2; Path=/"};
  portal.Set("/cookies", cookies);
  std::ostringstream body;
  ASSERT_EQ(DownloadUrl(site + "/cookies", body, 10000), 200);

  // The value keeps the "=" that follows the name: "QMZ=a=1&q_qid=v" gives "=a=1&q_qid=v".
  // findKeyValue takes that text as it is and finds "v" behind the "&".
  EXPECT_EQ(music::getCookie("QMZ"), "=a=1&q_qid=v");
  EXPECT_EQ(music::findKeyValue(music::getCookie("QMZ"), "q_qid"), "v");
  EXPECT_EQ(music::getCookie("QMZX"), "=1");
  // Once the jar holds cookies, an unknown name gives an empty string and no error. "QM" begins
  // both QMZ and QMZX and still must not match.
  EXPECT_EQ(music::getCookie("QM"), "");
  EXPECT_EQ(music::getCookie("absent"), "");

  struct Case {
    const char* name;
    const char* cookies;
    const char* value;
  };
  // The longer name stands before and after the wanted one, and once the wanted name is merely the
  // end of another, as in "xQMZ=1". An empty cookie text gives an empty value here and does not
  // throw.
  const Case names[] = {
      {"QMZ", "QMZX=1; QMZ=a=1&q_qid=v", "=a=1&q_qid=v"},
      {"QMZ", "QMZ=a=1; QMZX=2", "=a=1"},
      {"QMZ", "xQMZ=1; QMZ=3", "=3"},
      {"QMZ", "QMZX=1", ""},
      {"QMZ", "", ""},
  };
  for (const Case& c : names) EXPECT_EQ(music::findCookieValue(c.name, c.cookies), c.value) << c.cookies;
  // For these rows the second field holds one cookie's value and the first holds the key. A key
  // counts at the start of the text or after "=" or "&", so the one inside "xq_qid=1" is not
  // found.
  const Case keys[] = {
      {"q_qid", "=a=1&q_qid=v", "v"},
      {"q_qid", "q_qidx=9&q_qid=v", "v"},
      {"q_qid", "q_qid=w&q_qidx=9", "w"},
      {"q_qid", "xq_qid=1&a=2", ""},
      {"q_qid", "a=1", ""},
  };
  // The two functions take their arguments in opposite order: findCookieValue has the name first,
  // findKeyValue has the text first.
  for (const Case& c : keys) EXPECT_EQ(music::findKeyValue(c.cookies, c.name), c.value) << c.cookies;

  const std::pair<std::function<void()>, const char*> errors[] = {
      {[] { music::getCookie(""); }, "Cookie string (\"\") is not valid"},
      {[] { music::findKeyValue("", "q_qid"); }, "Cookie string (\"\") is not valid"},
      {[] { music::findKeyValue("a=1", ""); }, "Key (\"\") is not valid"},
  };
  for (const auto& [call, text] : errors) {
    // The error is caught by hand because EXPECT_THROW would check its type and not its text.
    try {
      call();
      ADD_FAILURE() << "no error: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST_F(MusicTest, GenresComeFirstThenTheFirstGenresStationsAndOnlyThenTheScreen) {
  Launch("wavelander");
  LoginOk();
  EXPECT_FALSE(Shown());
  Answer(0, kGenres);
  std::vector<std::vector<std::string>> left;
  for (const Entry& e : Items(Menu("left-hand-menu").get())) left.push_back(Pick(e, {"caption", "category-id", "index", "frame"}));
  // "My Station" is added ahead of the portal's genres with category 0. The active frame goes to
  // the first real genre, Rock, whose stations are asked for next.
  EXPECT_EQ(left, (std::vector<std::vector<std::string>>{{"My Station", "0", "0", ""},
                                                         {"Rock", "11", "1", "new-left-active-frame"},
                                                         {"Jazz", "12", "2", ""},
                                                         {"Pop", "13", "3", ""}}));
  EXPECT_EQ(Downloads(), (std::vector<std::pair<std::string, std::string>>{
                             {"http://portal.test/wavelander/category_xml.asp?i=11", "1"}}));
  // The screen is shown once the first genre's stations have been asked for. Their reply is not
  // waited for, as it comes in the next step.
  EXPECT_TRUE(Shown());

  Answer(1, kStations);
  EXPECT_EQ(Find("orvel-base.page-stamp")->Value("space-id"), "2015050069");
  std::vector<std::vector<std::string>> results;
  for (const Entry& e : Items(Menu("results-menu").get())) results.push_back(Pick(e, {"itemNum", "image", "artist", "station-id"}));
  // itemNum counts from 1, while the selected index below counts from 0. The "artist" column is
  // filled from the station's NAME, as the "Only" station further down shows.
  EXPECT_EQ(results, (std::vector<std::vector<std::string>>{{"1", "http://127.0.0.1:1/501.png", kCafe, "501"},
                                                            {"2", "http://127.0.0.1:1/502.png", "Second", "502"}}));
  int32_t selected = -1;
  EXPECT_EQ(Menu("results-menu")->get_SelectedIndex(&selected), S_OK);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(Data("active-subtitle"), "Rock Classics");

  // Another genre's reply takes the place of the first's.
  host_->Command("DOWN");
  // The selection starts on "My Station" even though Rock has the active frame, so two steps down
  // reach Jazz. Moving asks for nothing, and SELECT sends the request.
  host_->Command("DOWN");
  ASSERT_EQ(Downloads(), (std::vector<std::pair<std::string, std::string>>{}));
  host_->ClearSent();
  host_->Command("SELECT");
  ASSERT_EQ(Downloads(), (std::vector<std::pair<std::string, std::string>>{
                             {"http://portal.test/wavelander/category_xml.asp?i=12", "2"}}));
  EXPECT_EQ(Pick(Items(Menu("left-hand-menu").get())[2], {"frame"}), std::vector<std::string>{"new-left-active-frame"});
  // The reply has one station with an empty IMAGE, and the station is still listed. A single row
  // numbered 1 proves that the old rows were cleared and not added to.
  Answer(2, "<O><CATEGORY><NAME>Late Jazz</NAME><STATION id='7'><NAME>Only</NAME><ARTIST><IMAGE></IMAGE>"
            "</ARTIST></STATION></CATEGORY></O>");
  results.clear();
  for (const Entry& e : Items(Menu("results-menu").get())) results.push_back(Pick(e, {"itemNum", "artist", "station-id"}));
  EXPECT_EQ(results, (std::vector<std::vector<std::string>>{{"1", "Only", "7"}}));
  EXPECT_EQ(Data("active-subtitle"), "Late Jazz");
}

TEST_F(MusicTest, RepliesWithoutWhatTheyNeedStopWhereTheyFail) {
  Launch("wavelander");
  LoginOk();
  // No genre: "My Station" added, then the error; the screen stays hidden.
  EXPECT_EQ(Offer("orvel-base.response.generic-download-ok",
                  {{"cbfn-index", Variant(int32_t{0})}, {"result", Variant("<O><APPMINI/></O>")}}),
            E_FAIL);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Items(Menu("left-hand-menu").get()).size(), 1u);
  try {
    // A direct call lets the exception through, so its text can be checked, which the result code
    // above does not carry.
    Radio()->_displayGenresAndThemes("<O><APPMINI><GROUP/></APPMINI></O>");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid position");
  }

  // A station without NAME: the stations before it stay, it keeps what came before its name.
  SetUp();
  // The first genre's stations, index 1, must still be unanswered here, because the faulty reply
  // below uses that index.
  StartRadio(false);
  EXPECT_EQ(Offer("orvel-base.response.generic-download-ok",
                  {{"cbfn-index", Variant(int32_t{1})},
                   {"result", Variant("<O><CATEGORY><NAME>N</NAME>"
                                      "<STATION id='1'><NAME>A</NAME><ARTIST><IMAGE>a</IMAGE></ARTIST></STATION>"
                                      "<STATION id='2'><ARTIST><IMAGE>b</IMAGE></ARTIST></STATION>"
                                      "<STATION id='3'><NAME>C</NAME><ARTIST><IMAGE>c</IMAGE></ARTIST></STATION>"
                                      "</CATEGORY></O>")}}),
            E_FAIL);
  const std::vector<Entry> items = Items(Menu("results-menu").get());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Pick(items[0], {"itemNum", "image", "artist", "station-id"}), (std::vector<std::string>{"1", "a", "A", "1"}));
  // The second row got its number and picture before the missing NAME stopped the work, so its
  // later columns show "-". Station 3 is not reached.
  EXPECT_EQ(Pick(items[1], {"itemNum", "image", "artist", "station-id"}), (std::vector<std::string>{"2", "b", "-", "-"}));
  // The category's name stands first in the reply but goes to the screen after the stations, so
  // "N" does not appear.
  EXPECT_EQ(Data("active-subtitle"), "");
}

TEST_F(MusicTest, StartingAStationWritesTheStationFileAndHandsItToTheMusicPlayer) {
  StartRadio();
  host_->Command("DOWN");
  host_->Command("SELECT");  // "Rock": its stations asked for again
  // Indexes 0 and 1 went to the genres and the first stations at start-up, so selecting Rock again
  // uses index 2.
  Answer(2, kStations);
  // 200 is at or above the limit of 128, which gives "bw=128" in the file. The values 75 and -1
  // further down fall below it and give "bw=3".
  host_->Send("orvel-base.response.bw-test-results", {{"KBps", Variant(int32_t{200})}});
  host_->Command("RIGHT");
  host_->Command("DOWN");
  host_->ClearSent();
  host_->Command("SELECT");
  const std::string file = StationFile();
  // RIGHT and DOWN lead to the second station, hence m=502 and its picture. The title is the
  // genre's name, Rock, and not the station's.
  EXPECT_EQ(ReadFile(file),
            "[Media]\r\nurl=http://portal.test/radio/getMedia.asp?p=1&s=0&asid=" + std::string(music::kRadioClientId) +
                "&bw=128&m=502\r\n[Station]\r\ntitle=Rock\r\nimage=http://127.0.0.1:1/502.png\r\n");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.play-file", "music.show-now-playing", "orvel-base.page-stamp"}));
  EXPECT_EQ(host_->Sent()[0].values, (Entry{{"file", file}}));
  EXPECT_TRUE(host_->Sent()[1].values.empty());
  EXPECT_EQ(host_->Sent()[2].Value("space-id"), "2015050070");
  // Read back as the players' radio loader reads it.
  EXPECT_EQ(solvan::ini::ReadIniString(file, "media", "URL", ""),
            "http://portal.test/radio/getMedia.asp?p=1&s=0&asid=" + std::string(music::kRadioClientId) + "&bw=128&m=502");
  EXPECT_EQ(solvan::ini::ReadIniString(file, "STATION", "title", ""), "Rock");

  // "My Station": no request, p=0 and m=0, no picture; "bw" 3 below 128 KB per second.
  host_->Command("BACK");
  // The genre menu was left on Rock, so one step up reaches "My Station".
  host_->Command("UP");
  ASSERT_EQ(host_->FocusedControl(), "left-hand-menu");
  for (int32_t kbps : {75, -1}) {
    host_->Send("orvel-base.response.bw-test-results", {{"KBps", Variant(kbps)}});
    host_->ClearSent();
    host_->Command("SELECT");
    EXPECT_TRUE(Downloads().empty());
    // The same file is written over completely: no image line of the earlier station is left
    // behind.
    EXPECT_EQ(ReadFile(file), "[Media]\r\nurl=http://portal.test/radio/getMedia.asp?p=0&s=0&asid=" +
                                  std::string(music::kRadioClientId) + "&bw=3&m=0\r\n[Station]\r\ntitle=My Station\r\n")
        << kbps;
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.play-file", "music.show-now-playing",
                                                    "orvel-base.page-stamp"}));
    // Starting "My Station" also moves the active frame to it, although no stations are loaded.
    EXPECT_EQ(Pick(Items(Menu("left-hand-menu").get())[0], {"frame"}), std::vector<std::string>{"new-left-active-frame"});
  }
}

TEST_F(MusicTest, TheStationFileIsTheUsersOwnAndNeverWrittenThroughALink) {
  StartRadio();
  const std::string file = StationFile();
  EXPECT_EQ(file, solvan::kernel::RuntimeFolder() + "radio.wavelander");
  // A link planted at the name, pointing at a file of someone else's.
  solvan::testing::TempFolder elsewhere{"solvan-music-victim"};
  const std::string victim = elsewhere.File("victim");
  std::ofstream(victim) << "untouched";
  // Opening the name for writing would follow the link and change the victim, so the link itself
  // has to be replaced by a new file.
  fs::create_symlink(victim, file);
  host_->ClearSent();
  ASSERT_TRUE(Radio()->_startStation("0", "My Station", ""));
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(file));
  struct stat st {};
  ASSERT_EQ(::stat(runtime_.Dir().c_str(), &st), 0);
  // The mask drops the file type bits. 0700 leaves the folder to its owner alone, so other users
  // cannot plant names in it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The station was started by a direct call, so its messages have to be delivered before they are
  // looked for.
  host_->Deliver();
  EXPECT_NE(Find("music.play-file"), nullptr);

  // A station file that cannot be written, and no runtime folder at all:
  // nothing is started and the music player is not asked.
  fs::remove(file);
  // A folder with something in it stands at the file's name. It can neither be replaced by a file
  // nor removed as an empty one, so the write has to fail.
  fs::create_directories(file + "/in-the-way");
  host_->ClearSent();
  EXPECT_FALSE(Radio()->_startStation("0", "My Station", ""));
  // The new runtime folder would lie beneath a regular file, so it cannot be created.
  setenv("SOLVAN_RUNTIME_DIR", (victim + "/runtime").c_str(), 1);
  EXPECT_FALSE(Radio()->_startStation("0", "My Station", ""));
  // Both failed starts are delivered first, so that any message they left waiting would show in
  // the list.
  host_->Deliver();
  EXPECT_TRUE(host_->Sent().empty()) << ::testing::PrintToString(Subjects());
}

// A station identifier or a picture with a line break cannot add lines of
// its own to the station file, nor a parameter to its request.
TEST_F(MusicTest, ValuesFromTheRepliesStayInTheirOwnLineAndParameter) {
  StartRadio();
  // The identifier goes into the address and is percent-encoded: "&" becomes %26 and the line
  // break %0D%0A. Title and picture are plain lines, where each break character becomes one space,
  // so "\r\n" leaves two and "\n" one. Any identifier other than "0" gives p=1.
  ASSERT_TRUE(Radio()->_startStation("5&m=6\r\n[Station]\r\ntitle=Evil", "Rock\r\nimage=x", "p\nq"));
  EXPECT_EQ(ReadFile(StationFile()),
            "[Media]\r\nurl=http://portal.test/radio/getMedia.asp?p=1&s=0&asid=" + std::string(music::kRadioClientId) +
                "&bw=128&m=5%26m%3D6%0D%0A%5BStation%5D%0D%0Atitle%3DEvil\r\n[Station]\r\ntitle=Rock  image=x\r\n"
                "image=p q\r\n");
}

// The real base service signs the user in and fetches through the loopback
// portal: the radio's requests and replies end to end.
TEST(MusicWithBaseService, TheGenresAndStationsComeFromThePortalAndAStationStarts) {
  solvan::testing::TempFolder runtime{"solvan-music-runtime"};
  // The runtime folder is set before anything starts, so the station file lands in this test's own
  // folder.
  setenv("SOLVAN_RUNTIME_DIR", runtime.Dir().c_str(), 1);
  content_test::TBaseServiceHost base(GLOBAL_PROPERTIES_SERVER);
  PluginTestHost* host = base.host.get();
  const std::string& site = base.site;
  ASSERT_TRUE(SaveToken(base));
  TLoopbackPortal& portal = base.portal;
  // The answers down to the album list serve the base service's own requests, and the two
  // wavelander pages serve the radio. They are all in place before the base service starts.
  portal.Set("/rate/rate-256k.html", Body(std::string(1024, 'x')));
  portal.Set("/config/pwtoken_login", Body("0"));
  portal.Set("/listServices", Body("<Services><Service><id>photo</id><url>" + site +
                                   "/photo/list</url></Service></Services>"));
  portal.Set("/photo/list", Body("<Services><Service><id>listAlbums</id><Url>" + site +
                                 "/photo/listAlbums</Url></Service></Services>"));
  portal.Set("/wavelander/default_xml.asp", Body(kGenres));
  portal.Set("/wavelander/category_xml.asp?i=11", Body(kStations));
  ASSERT_TRUE(base.Start());
  RegisterMusicLibrary();
  auto plugin = solvan::com::MakeCom<music::COrvelMusicPlugin>();
  ASSERT_TRUE(host->LoadObject(kMusicId, plugin.get()));
  host->Send("plugin.loaded", {{"launch-mode", Variant("wavelander")}});
  // The module is made by the sign-in answer, so finding it here proves that the real sign-in went
  // through.
  ASSERT_NE(plugin->module(), nullptr) << ::testing::PrintToString(host->MainLog());

  // The menu is looked up afresh on each call, because the wait below asks again as the replies
  // come in.
  auto stations = [&] {
    ComPtr<ISolvanScreen> screen = host->MadeScreen("OrvelMusic");
    return Items(util::get_control<ISolvanMenu>(screen.get(), "results-menu").get());
  };
  // The replies come over a real connection at no fixed moment, so the host delivers until both
  // stations are listed. By then the genres' reply has been handled too.
  ASSERT_TRUE(base.DeliverUntil([&] { return stations().size() == 2; })) << ::testing::PrintToString(host->MainLog());
  EXPECT_EQ(Pick(stations()[0], {"artist", "station-id"}), (std::vector<std::string>{kCafe, "501"}));
  host->Command("RIGHT");
  host->ClearSent();
  host->Command("SELECT");
  const std::string file = runtime.File(music::kStationFileName);
  // rfind with position 0 tests just the beginning of the address. The rest includes "bw", which
  // depends on the speed the base service reports.
  EXPECT_EQ(solvan::ini::ReadIniString(file, "media", "url", "").rfind(site + "/radio/getMedia.asp?p=1&s=0&asid=", 0), 0u)
      << ReadFile(file);
  // The genres' selection was not moved: the title is the selected genre's, "My Station".
  EXPECT_EQ(solvan::ini::ReadIniString(file, "station", "title", ""), "My Station");
  bool played = false;
  // The messages are searched and not compared as a list, since the real base service shares this
  // host and may send its own.
  for (const Message& m : host->Sent()) played = played || (m.subject == "music.play-file" && m.Value("file") == file);
  EXPECT_TRUE(played);
  // The plug-in goes first, then the host, and the runtime folder's variable is cleared after
  // both.
  plugin.reset();
  base.host.reset();
  unsetenv("SOLVAN_RUNTIME_DIR");
}

}  // namespace
