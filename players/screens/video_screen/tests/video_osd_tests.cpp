// The video screen's on-screen display: the player's events fill "OSD" and
// "OSD-Details" and show and hide them, the buttons drive the player, and
// the panel's second page lists the queue.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/plugin_kit/message_helpers.h"
#include "interfaces/menu.h"
#include "interfaces/slider.h"
#include "platform/ui/form.h"
#include "players/screens/video_screen/tests/video_screen_fixture.h"
#include "testing/screen_probe.h"

using namespace video_screen_testing;
using solvan::testing::MenuItemTexts;
using solvan::testing::ScreenActionVisible;
using solvan::testing::ScreenControl;
using solvan::testing::ScreenDataText;
using Entry = PluginTestHost::Entry;

namespace {

// Drives the video screen from outside, with messages and key commands sent through the host, and
// judges it by the screens the host has made and the messages it has recorded.
class VideoOsdTest : public VideoScreenTest {
 protected:
  // Asked of the host on each call and not kept, because a renderer report can replace the OSD
  // with a new screen in the middle of a test.
  ComPtr<ISolvanScreen> Osd() const { return host->MadeScreen("OSD"); }
  ComPtr<ISolvanScreen> Details() const { return host->MadeScreen("OSD-Details"); }

  // A file plays, the player reports its queue and the item at `position`.
  void PlayQueue(const std::vector<Entry>& queue, int position = 1) {
    // The order counts: playing the file brings up the panel and makes the OSD, which the queue
    // and position events then fill. Positions count from 1. The recorded messages are cleared
    // last, so a test sees just what its own steps send.
    host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
    ASSERT_TRUE(Shown(Panel()));
    ASSERT_TRUE(Osd());
    host->Send("video.event.queue-changed", {}, true, queue);
    host->Send("video.event.current-item-changed", {{"position", Variant(int32_t{position})}}, true);
    host->ClearSent();
  }
  void Event(const std::string& subject, solvan::kit::MessageValues values = {}) {
    host->Send("video.event." + subject, values, true);
  }
  // Shows the OSD as the player would ask for it, without a key press.
  void ShowDisplay() { Event("display-change", {{"visible", Variant(true)}}); }
  void Playing() { Event("play-state-changed", {{"play-state", Variant("play")}}); }

  // The button of that action in the OSD's "menu", reached and pressed with OK.
  void Press(const std::string& action, ISolvanScreen* screen = nullptr, const char* menu_name = "menu") {
    // Without a screen the button is sought on the OSD, which UP brings up first if it is hidden.
    // A caller that passes a screen must have it showing already.
    if (!screen) {
      if (!Shown(Osd())) host->Command("UP");
      screen = Osd().get();
    }
    ComPtr<ISolvanMenu> menu = ScreenControl<ISolvanMenu>(screen, menu_name);
    ASSERT_TRUE(menu);
    // A negative index means the menu has no button for the action. A hidden or disabled action
    // still needs its button here, or the test fails before anything is pressed.
    const int32_t i = solvan::testing::ActionButtonIndex(menu.get(), action);
    ASSERT_GE(i, 0) << "no button for " << action;
    // SELECT names no target of its own, so the focus and the selected entry have to be set before
    // it is sent.
    OleCheck(menu->SetFocus());
    OleCheck(menu->put_SelectedIndex(i));
    host->Command("SELECT");
  }
  bool Visible(const char* action) const { return ScreenActionVisible(Osd().get(), action); }
  // The state names what a press would do, not what the player is doing: during play it is
  // "pause".
  std::string PlayState() const { return State(Osd(), "play"); }
  // Position first, maximum second, both in the milliseconds of the time event.
  std::pair<double, double> Bar() const {
    ComPtr<ISolvanSlider> bar = ScreenControl<ISolvanSlider>(Osd().get(), "progress-bar");
    double position = 0, maximum = 0;
    OleCheck(bar->get_Position(&position));
    OleCheck(bar->get_Max(&maximum));
    return {position, maximum};
  }
};

// ---- Time ----

TEST_F(VideoOsdTest, TimeEventsShowTheTimeAndTheProgress) {
  struct Case {
    // Milliseconds, as the player sends them: 3725000 is 3725 seconds, or 1 hour, 2 minutes and 5
    // seconds, shown as "1:02:05". 1499 shows as "0:00:01", its part of a second dropped.
    int32_t elapsed, total;
    const char* display;
    const char* shown;
    const char* elapsed_text;
    const char* total_text;
  };
  const Case cases[] = {
      {3725000, 7200000, nullptr, "1:02:05 / 2:00:00", "1:02:05", "2:00:00"},
      {3725000, 7200000, "Live", "Live", "1:02:05", "2:00:00"},
      {1499, 60000, nullptr, "0:00:01 / 0:01:00", "0:00:01", "0:01:00"},
  };
  PlayQueue({{{"file", "a.avi"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    host->ClearSent();
    // A null display leaves the value out of the event altogether. When it is there, it replaces
    // the combined text alone; the elapsed text, the bar and the feed still follow the numbers.
    if (c.display)
      Event("time", {{"elapsed", Variant(c.elapsed)}, {"total", Variant(c.total)}, {"display", Variant(c.display)}});
    else
      Event("time", {{"elapsed", Variant(c.elapsed)}, {"total", Variant(c.total)}});
    EXPECT_EQ(ScreenDataText(Osd().get(), "current-total-time"), c.shown);
    EXPECT_EQ(ScreenDataText(Osd().get(), "current-time"), c.elapsed_text);
    // The bar takes the times unrounded, so 1499 stays 1499 although the text beside it says one
    // second.
    EXPECT_EQ(Bar(), (std::pair<double, double>{double(c.elapsed), double(c.total)}));
    // One time event publishes exactly one feed message, which carries the formatted texts and not
    // the milliseconds. The clearing at the top of the loop keeps earlier cases out of this count.
    const std::vector<Message> feed = SentOf("datafeed.publish");
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].Value("data-subject"), "video.time");
    EXPECT_EQ(feed[0].Value("elapsed"), c.elapsed_text);
    EXPECT_EQ(feed[0].Value("total"), c.total_text);
  }
}

// ---- Showing and hiding ----

TEST_F(VideoOsdTest, TheDisplayOffersTheButtonsTheItemAllows) {
  struct Case {
    const char* name;
    Entry item;
    // Just the actions listed here are checked; a case leaves out those it has nothing to say
    // about.
    std::map<std::string, bool> visible;
  };
  const Case cases[] = {
      {"an mms stream that says it seeks", {{"file", "MMS://host/a"}, {"can-seek", "True"}},
       {{"next", true}, {"previous", false}, {"ffwd", false}, {"rew", false}, {"play", true}}},
      {"an https stream", {{"file", "https://host/a.mp4"}},
       {{"next", true}, {"previous", false}, {"ffwd", false}, {"rew", false}}},
      {"a file that cannot skip but seeks", {{"file", "/v/a.avi"}, {"can-skip", "False"}, {"can-seek", "True"}},
       {{"next", false}, {"previous", false}, {"ffwd", true}, {"rew", true}}},
      {"a file that cannot skip nor seek", {{"file", "/v/a.avi"}, {"can-skip", "False"}, {"can-seek", "False"}},
       {{"next", false}, {"previous", false}, {"ffwd", false}, {"rew", false}}},
      {"a file without a seek value winds as it skips", {{"file", "/v/a.avi"}, {"can-skip", "False"}},
       {{"next", false}, {"previous", false}, {"ffwd", false}, {"rew", false}}},
      {"a file that cannot pause", {{"file", "/v/a.avi"}, {"can-pause", "False"}},
       {{"play", false}, {"next", true}, {"previous", true}, {"ffwd", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    PlayQueue({c.item});
    ShowDisplay();
    EXPECT_TRUE(Shown(Osd()));
    for (const auto& [action, visible] : c.visible) EXPECT_EQ(Visible(action.c_str()), visible) << action;
  }
}

TEST_F(VideoOsdTest, HidingClosesWhatTheItemAndTheCaptionAllow) {
  TempFolder theme("solvan-video-osd-theme");
  // A panel without "titlecell": the caption can only show on the OSD.
  std::ofstream(theme.Path() + "VideoPanel.screen")
      << "<?xml version=\"1.0\"?><screen first_focus=\"panel\"><cells><cell><pages name=\"pages\">"
         "<page name=\"main-page\"><cells><cell><panel name=\"panel\" paint=\"true\"/></cell></cells></page>"
         "</pages></cell></cells></screen>";
  struct Case {
    const char* name;
    std::string theme;
    Entry item;
    bool osd_after, details_after;
  };
  // Each screen has its own reason to stay: "show-details-always" holds the details while the OSD
  // goes, and a permanent caption holds the OSD only if the panel has no title cell to carry it.
  // The last case uses the theme written above to get such a panel.
  const Case cases[] = {
      {"a plain item", "", {{"file", "a.avi"}, {"overview", "About it"}}, false, false},
      {"details shown always", "", {{"file", "a.avi"}, {"overview", "About it"}, {"show-details-always", "True"}},
       false, true},
      {"a caption with a title cell", "", {{"file", "a.avi"}, {"overview", "x"}, {"permanent-caption", "Channel 5"}},
       false, false},
      {"a caption on the OSD alone", theme.Path(),
       {{"file", "a.avi"}, {"overview", "x"}, {"permanent-caption", "Channel 5"}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({}, c.theme);
    PlayQueue({c.item});
    Playing();
    ShowDisplay();
    // The "addl-info" destination puts the status text on the details screen. Both screens are
    // then required to be showing, since otherwise a screen that had never appeared would pass for
    // one that was hidden.
    Event("display-change", {{"visible", Variant(true)}, {"destination", Variant("addl-info")},
                             {"status", Variant("More about it")}});
    ASSERT_TRUE(Shown(Osd()));
    ASSERT_TRUE(Shown(Details()));
    Event("display-change", {{"visible", Variant(false)}});
    EXPECT_EQ(Shown(Osd()), c.osd_after);
    EXPECT_EQ(Shown(Details()), c.details_after);
  }
  // With the title cell the caption stands on the panel too.
  Start();
  PlayQueue({{{"file", "a.avi"}, {"permanent-caption", "Channel 5"}}});
  EXPECT_EQ(Data(Panel(), "constant-text"), "Channel 5");
  EXPECT_EQ(Data(Osd(), "constant-text"), "Channel 5");
  VARIANT_BOOL title_shown = VARIANT_FALSE;
  OleCheck(ScreenControl<ISolvanControl>(Panel().get(), "titlecell")->get_Visible(&title_shown));
  EXPECT_TRUE(Yes(title_shown));
}

TEST_F(VideoOsdTest, TheQueueFillsTheDetailsAndTheNowPlayingFeed) {
  PlayQueue({{{"file", "a.avi"}, {"name", "Holiday"}, {"subtitle", "Day one"}, {"overview", "By the sea"},
              {"channel", "5"}}});
  // PlayQueue has cleared the messages of its own run, so the same queue is sent once more to
  // record what a single queue event puts on the feed: one remove and one publish.
  host->Send("video.event.queue-changed", {}, true,
             {{{"file", "a.avi"}, {"name", "Holiday"}, {"subtitle", "Day one"}, {"overview", "By the sea"},
               {"channel", "5"}}});
  // The title joins name and subtitle with " - ".
  EXPECT_EQ(Data(Details(), "video-title"), "Holiday - Day one");
  EXPECT_EQ(Data(Details(), "video-description"), "By the sea");
  EXPECT_EQ(Data(Details(), "channel-num"), "5");
  const std::vector<Message> removed = SentOf("datafeed.remove"), published = SentOf("datafeed.publish");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Value("data-subject"), "video.now-playing");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].Value("data-subject"), "video.now-playing");
  EXPECT_EQ(published[0].Value("name"), "Holiday");
}

// ---- The renderer without a colour key ----

TEST_F(VideoOsdTest, AfterTheVmr9ReportTheDisplayIsRebuiltKeepingWhatItShowed) {
  TempFolder disc("solvan-video-osd-disc");
  std::filesystem::create_directories(disc.Path() + "VIDEO_TS");
  // The content is a mere placeholder; the test needs a disc folder with this file in it, not a
  // playable disc.
  std::ofstream(disc.Path() + "VIDEO_TS/VIDEO_TS.IFO") << "ifo";
  host->Send("standard-action.video.play-dvd", {{"file", Variant(disc.Path() + "VIDEO_TS")}});
  ASSERT_TRUE(Shown(Panel()));
  // This reference keeps the old screen alive through the rebuild. If it were freed, the new OSD
  // could land at the same address and the comparison below would fail for no reason.
  const ComPtr<ISolvanScreen> before = Osd();
  ASSERT_TRUE(before);
  EXPECT_TRUE(Visible("dvdMenu"));
  Playing();
  // Fills the OSD with values that the rebuilt one must show again. The "info" destination sets
  // "video-info", while an event without a destination sets "current-status"; both arrive with the
  // display asked to be hidden.
  Event("display-change", {{"visible", Variant(false)}, {"destination", Variant("info")}, {"status", Variant("PAL")}});
  Event("display-change", {{"visible", Variant(false)}, {"status", Variant("Playing")}});
  Event("time", {{"elapsed", Variant(int32_t{5000})}, {"total", Variant(int32_t{60000})}});
  Event("video-renderer", {{"param", Variant("VMR9")}});
  ASSERT_TRUE(Osd());
  EXPECT_NE(Osd().get(), before.get());
  EXPECT_EQ(Data(Osd(), "video-info"), "PAL");
  EXPECT_EQ(Data(Osd(), "current-status"), "Playing");
  // The play state reaches the new screen too: play was reported before the rebuild, so the button
  // offers "pause".
  EXPECT_EQ(PlayState(), "pause");
  EXPECT_EQ(Bar(), (std::pair<double, double>{5000, 60000}));
  EXPECT_TRUE(Visible("dvdMenu"));
  EXPECT_TRUE(std::find(host->DebugLog().begin(), host->DebugLog().end(), "Turning off the transparency") !=
              host->DebugLog().end());
}

// ---- The colour key ----

// Headless the layer composes the OSD itself: its black ground is keyed out
// to nothing, its light texts stay opaque. The keyed OSD leaves a margin at
// each side; the rebuilt one is not keyed and spans the usable area.
TEST_F(VideoOsdTest, TheOsdGroundIsTransparentAndItsTextsOpaque) {
  PlayQueue({{{"file", "a.avi"}, {"name", "Holiday"}}});
  Event("display-change", {{"visible", Variant(true)}, {"status", Variant("Playing")}});
  ASSERT_TRUE(Shown(Osd()));
  const auto bounds = [](ISolvanScreen* screen) {
    int32_t handle = 0;
    OleCheck(screen->get_WindowHandle(&handle));
    solvan::ui::Form* form = solvan::ui::FormOfHandle(static_cast<uint32_t>(handle));
    EXPECT_NE(form, nullptr);
    // Without a form an empty rectangle is returned, so the test reports failures instead of
    // crashing.
    return form != nullptr ? form->Bounds() : solvan::ui::Rect{};
  };
  // "OSD-Details" spans the usable area along its top; the OSD sits centred
  // on its bottom, the width and height given as shares of it.
  const solvan::ui::Rect screen = bounds(Panel().get()), details = bounds(Details().get());
  // The gap above the details is taken to be the same below the OSD, hence twice. With a panel
  // 1000 high and details starting 50 below its top, the usable height is 900.
  const solvan::ui::Rect usable{details.x, details.y, details.width, screen.height - 2 * (details.y - screen.y)};
  // Checks the OSD against shares of the usable area, with one pixel of slack for rounding. The
  // bottom edge has to match exactly.
  const auto expect_osd = [&](double width) {
    const solvan::ui::Rect osd = bounds(Osd().get());
    EXPECT_NEAR(osd.width, width * usable.width, 1.0);
    EXPECT_NEAR(osd.height, 0.14 * usable.height, 1.0);
    EXPECT_NEAR(osd.x + osd.width / 2, usable.x + usable.width / 2, 1.0);
    EXPECT_EQ(osd.Bottom(), usable.Bottom());
  };
  // Guards the measurement itself: shares of an area that came out far too small would prove
  // little.
  EXPECT_GT(usable.height, screen.height / 2);
  EXPECT_NEAR(details.height, 0.15 * usable.height, 1.0);
  expect_osd(0.95);
  // The share of clear and of opaque pixels of the OSD's form.
  const auto alphas = [](ISolvanScreen* screen) {
    int32_t handle = 0;
    OleCheck(screen->get_WindowHandle(&handle));
    solvan::ui::Form* form = solvan::ui::FormOfHandle(static_cast<uint32_t>(handle));
    EXPECT_NE(form, nullptr);
    // Spelled out as a pair because both returns of the lambda must have the same type.
    if (form == nullptr) return std::pair<int, int>{0, 0};
    // Forces a repaint, so that the pixels read below show the form's present state.
    form->Invalidate();
    form->PaintPending();
    cairo_surface_t* surface = form->Surface();
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // Rows are stepped by the stride in bytes, since cairo may pad a row beyond its width times
    // four.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int clear = 0, opaque = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Each pixel is read as a 32-bit number in the machine's own byte order, with alpha in its
        // top eight bits.
        const uint32_t alpha = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x] >> 24;
        clear += alpha == 0;
        opaque += alpha == 0xFF;
      }
    // Whole percents, rounded down: 9 clear pixels in 1000 give 0. A result above 0 therefore
    // means at least one percent of the form.
    return std::pair<int, int>{clear * 100 / (w * h), opaque * 100 / (w * h)};
  };
  const auto [clear, opaque] = alphas(Osd().get());
  EXPECT_GT(clear, 25) << "the ground lets the picture through";
  EXPECT_GT(opaque, 0) << "the texts and buttons stay";
  // The report replaces the OSD with one that has no colour key, so the display is asked for again
  // and both the pixels and the bounds are measured on the new screen.
  Event("video-renderer", {{"param", Variant("VMR9")}});
  Event("display-change", {{"visible", Variant(true)}});
  ASSERT_TRUE(Shown(Osd()));
  EXPECT_EQ(alphas(Osd().get()).first, 0) << "without the key the OSD is opaque";
  expect_osd(1.0);
}

// ---- The play-list page ----

TEST_F(VideoOsdTest, ThePlaylistPageListsTheQueueAndPlaysOrClearsIt) {
  // The second entry has an empty name, to show what the list puts in its place, and the third is
  // the current one.
  PlayQueue({{{"file", "/v/a.avi"}, {"name", "A"}}, {{"file", "/v/b.avi"}, {"name", ""}}, {{"file", "/v/c.avi"},
             {"name", "C"}}},
            3);
  Press("playlist-page");
  EXPECT_EQ(solvan::testing::ShownPage(Panel().get()), "playlist-page");
  EXPECT_FALSE(Shown(Osd()));
  ComPtr<ISolvanMenu> list = ScreenControl<ISolvanMenu>(Panel().get(), "playlistmenu");
  // An entry without a name takes its path as the caption and leaves "file-name" empty, so the
  // path does not appear twice.
  EXPECT_EQ(MenuItemTexts(list.get(), "caption"), (Strings{"A", "/v/b.avi", "C"}));
  EXPECT_EQ(MenuItemTexts(list.get(), "file-name"), (Strings{"/v/a.avi", "", "/v/c.avi"}));
  EXPECT_EQ(MenuItemTexts(list.get(), "in-queue-indicator-img"), (Strings{"", "", "in-queue-image"}));
  // OK on the second entry plays it.
  host->ClearSent();
  OleCheck(list->SetFocus());
  // The menu counts from 0 and the player's queue from 1, so index 1 becomes position "2" in the
  // message.
  OleCheck(list->put_SelectedIndex(1));
  host->Command("SELECT");
  ASSERT_GE(SentOf("video.set-queue-position").size(), 1u);
  EXPECT_EQ(SentOf("video.set-queue-position").at(0).Value("position"), "2");
  EXPECT_EQ(SentOf("video.play").size(), 1u);
  EXPECT_EQ(solvan::testing::ShownPage(Panel().get()), "main-page");
  // Back on the list, "Clear the list" empties it and the player's queue.
  Press("playlist-page");
  // Cleared once the page is open, so that the exact comparison below sees the effect of the clear
  // button alone.
  host->ClearSent();
  // This button sits in a second menu on the panel, not on the OSD, so both the screen and the
  // menu are named.
  Press("clear-playlist", Panel().get(), "CancelMenu");
  EXPECT_EQ(MenuItemTexts(list.get(), "caption"), Strings{});
  EXPECT_EQ(Subjects(), Strings{"video.clear-queue"});
}

// ---- Buttons and keys ----

TEST_F(VideoOsdTest, TheButtonsDriveThePlayer) {
  struct Case {
    const char* action;
    // Null leaves the button as it is.
    const char* play_state;  // the "play" button's state first, for its two faces
    Entry item;
    Strings sent;
  };
  // The second item says nothing of "can-seek", so it blocks winding as well as skipping.
  const Entry plain = {{"file", "a.avi"}}, no_skip = {{"file", "a.avi"}, {"can-skip", "False"}};
  // An empty list means the press must send nothing: the button is found and selected, but what
  // the item forbids is not passed on to the player.
  const Case cases[] = {
      {"play", "play", plain, {"video.play"}},
      {"play", "pause", plain, {"video.pause"}},
      {"play", "pause", {{"file", "a.avi"}, {"can-pause", "False"}}, {}},
      {"next", nullptr, plain, {"video.next"}},
      {"previous", nullptr, plain, {"video.previous"}},
      {"rew", nullptr, plain, {"video.rewind"}},
      {"ffwd", nullptr, plain, {"video.forward"}},
      {"next", nullptr, no_skip, {}},
      {"previous", nullptr, no_skip, {}},
      {"rew", nullptr, no_skip, {}},
      {"ffwd", nullptr, no_skip, {}},
      {"dvdMenu", nullptr, plain, {"video.top-menu"}},
      {"dvdAudio", nullptr, plain, {"video.audio-next"}},
      {"dvdSubtitle", nullptr, plain, {"video.subtitle-next"}},
      {"dvdAngle", nullptr, plain, {"video.angle-next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.play_state ? std::string(" ") + c.play_state : ""));
    Start();
    host->Send("standard-action.video.play-dvd", {{"file", Variant("x/VIDEO_TS.IFO")}});
    host->Send("video.event.queue-changed", {}, true, {c.item});
    // The OSD is brought up before the state is set and the messages are cleared, so Press finds
    // it showing and sends no UP of its own.
    host->Command("UP");
    ASSERT_TRUE(Shown(Osd()));
    // Sets the button's face directly, so both faces can be tried without a play-state event from
    // the player.
    if (c.play_state) OleCheck(Osd()->put_ActionState("play", c.play_state));
    host->ClearSent();
    Press(c.action);
    // The whole list is compared, so an extra message fails the case as surely as a missing one.
    EXPECT_EQ(Subjects(), c.sent);
  }
  // "stop" ends the video and closes every screen.
  Start();
  PlayQueue({{{"file", "a.avi"}}});
  Press("stop");
  EXPECT_FALSE(SentOf("video.stop").empty());
  EXPECT_FALSE(Shown(Panel()));
  EXPECT_FALSE(Shown(Osd()));
}

TEST_F(VideoOsdTest, OnADvdMenuTheArrowsAndOkGoToTheDisc) {
  host->Send("standard-action.video.play-dvd", {{"file", Variant("x/VIDEO_TS.IFO")}});
  ASSERT_TRUE(Shown(Panel()));
  // While the disc reports the "buttons" domain, the keys belong to its menu: each of the five is
  // passed on as one player command, and UP does not bring up the OSD as it otherwise would.
  Event("dvd-domain-changed", {{"domain", Variant("buttons")}});
  host->ClearSent();
  for (const char* key : {"LEFT", "RIGHT", "UP", "DOWN", "SELECT"}) host->Command(key);
  EXPECT_EQ(Subjects(), (Strings{"video.left", "video.right", "video.up", "video.down", "video.select"}));
  EXPECT_FALSE(Shown(Osd()));
  // Out of the disc's menu, UP brings the display.
  Event("dvd-domain-changed", {{"domain", Variant("title")}});
  host->ClearSent();
  host->Command("UP");
  EXPECT_TRUE(Shown(Osd()));
  // UP is now used up by the screen itself, and the player hears nothing of it.
  EXPECT_EQ(Subjects(), Strings{});
}

}  // namespace
