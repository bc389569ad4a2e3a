// The music player's now-playing, queue and full screens in the plug-in test
// host: the default theme's screens on the headless back end, generated
// media on the null output, and one hand-driven clock for the plug-in's
// timers and the screens' own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/control_interface.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/registry/registry.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "players/music/bass/testing/bass_testing.h"
#include "testing/ink_box.h"
#include "testing/plugin_host.h"
#include "testing/screen_probe.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::InkBox;
using solvan::testing::PluginTestHost;
using solvan::testing::ScreenActionVisible;
using solvan::testing::ScreenControl;
using solvan::testing::ScreenDataText;
using solvan::testing::ShownPage;
using solvan::testing::TempFolder;
using Entry = PluginTestHost::Entry;
using Strings = std::vector<std::string>;

namespace {

// Start loads the player under this id, and the player's state file in the host's data folder
// carries the same id as its name.
const char* const kPlayer = "{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}";

// Null and empty values both come out as "", so a comparison with "" holds for a value that is
// absent as well as for one that is blank.
std::string ItemText(ISolvanItem* item, const char* name) {
  Variant v;
  OleCheck(item->get_Values(Variant(name), &v));
  return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v);
}

// A null screen and a failed call both count as not visible. Tests that wait for a screen to close
// therefore first assert that it was visible.
bool Visible(ISolvanScreen* screen) {
  VARIANT_BOOL visible = VARIANT_FALSE;
  return screen && SUCCEEDED(screen->get_Visible(&visible)) && visible;
}

// Each test gets its own host, made by Start, while the generated songs are shared by the suite.
// Messages go in through host_->Send, keys through host_->Command, and the helpers read the
// outcome back either from the screen's data, menus and actions or from the messages the player
// sent.
class NowPlayingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Song builds its paths from this folder, so it can only be called between here and
    // TearDownTestSuite.
    media_ = new TempFolder("solvan-now-playing-media");
    std::string error;
    // At 200 seconds these outlast a test that plays them, so a track change comes from a message
    // or a key and not from the song running out.
    for (const char* name : {"One.mp3", "Two.mp3", "Three.mp3"})
      ASSERT_TRUE(solvan::media::MakeTestSine(media_->Path() + name, 200, "wavenc", &error)) << error;
    // At 0.3 seconds this one is meant to run out during a test, for the cases where the end of
    // the track does the stopping.
    ASSERT_TRUE(solvan::media::MakeTestSine(media_->Path() + "Short.mp3", 0.3, "wavenc", &error)) << error;
  }
  static void TearDownTestSuite() {
    // The last TearDown has already dropped its host, so the player's host is gone before the
    // songs' folder object.
    delete media_;
    media_ = nullptr;
  }
  // A test that needs another screen size calls Start again, which is why Start first clears away
  // the host made here.
  void SetUp() override { Start({1920, 1080}); }
  // A new host with screens of that size, the player loaded in it.
  void Start(std::pair<int, int> screen_size) {
    // The library server and the player stay loaded for the process:
    // unloading would drop what they keep for good.
    using Module = std::shared_ptr<solvan::com::ComLibrary>;
    // The static is set on the first call only, and the heap object is not deleted, so no
    // destructor runs for it even when the process exits.
    static const Module* library = new Module(solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER));
    static const Module* player =
        new Module(solvan::com::LoadComLibrary(std::string(MUSIC_PLAYER_FOLDER) + "/MusicPlayerService.so"));
    (void)player;
    // On the first call of a test there is no host yet. On a second call the old player is stopped
    // before its host goes.
    if (host_) host_->Send("music.stop");
    // Assigning the new host alone would build it while the old one still existed; the reset keeps
    // the two from overlapping.
    host_.reset();
    host_ = std::make_unique<PluginTestHost>(std::string(MUSIC_PLAYER_FOLDER) + "/../", true, "", screen_size);
    // The library is loaded once but registered again for each host, before the player is loaded
    // into it.
    ASSERT_EQ((*library)->register_server()(), S_OK);
    // Keeps clock_ in step with the host's timers: both move by the same number of milliseconds. A
    // test that calls clock_.Advance itself moves only clock_.
    host_->OnTimerClockMove([this](int64_t ms) { clock_.Advance(ms); });
    // Since the folder stays the same for the whole process, lists saved by an earlier test would
    // still be there. The "no saved lists" case relies on this removal.
    std::filesystem::remove_all(PlayLists());
    ASSERT_TRUE(host_->Load(kPlayer, {{"bass-device", std::to_string(solvan::bass::testing::NullDevice())}}))
        << ::testing::PrintToString(host_->MainLog());
  }
  void TearDown() override {
    host_->Send("music.stop");
    host_.reset();
  }

  static std::string Song(const char* name) { return media_->Path() + name; }
  // The play-list folder of the data folder the system objects answer: the
  // process reads it once, from its first host.
  static std::string PlayLists() { return GetDataFolder() + "playlists/"; }

  // Asked of the host each time and not kept, so the helpers built on it follow a host replaced by
  // Start.
  ComPtr<ISolvanScreen> Screen() const { return host_->MadeScreen("NowPlaying"); }
  template <class I>
  ComPtr<I> Control(const char* name, ISolvanScreen* screen = nullptr) const {
    // Without a screen the control is looked up on "NowPlaying". The temporary pointer from
    // Screen() lives until the end of this statement, so the raw pointer taken from it is valid
    // during the call.
    return ScreenControl<I>(screen ? screen : Screen().get(), name);
  }
  std::string Data(const char* name) const { return ScreenDataText(Screen().get(), name); }
  bool ActionShown(const char* action) const { return ScreenActionVisible(Screen().get(), action); }
  std::string Page() const { return ShownPage(Screen().get()); }
  // What a user does from the sofa: the button of that action in the
  // screen's "controls", reached and pressed with OK.
  void Press(const std::string& action, ISolvanScreen* screen = nullptr) {
    ComPtr<ISolvanMenu> controls = Control<ISolvanMenu>("controls", screen);
    const int32_t i = solvan::testing::ActionButtonIndex(controls.get(), action);
    // A failed assertion leaves only this helper; the calling test goes on to its next line.
    ASSERT_GE(i, 0) << "no button for " << action;
    // The key goes to whatever has the focus, so the button row is focused and the button selected
    // before SELECT is sent. Tests that work in a list or a slider afterwards must set the focus
    // there again.
    OleCheck(controls->SetFocus());
    OleCheck(controls->put_SelectedIndex(i));
    host_->Command("SELECT");
  }
  // One text per row in row order, with "" where the row lacks the value. Comparing the whole
  // result checks the number of rows and their order too.
  Strings Column(ISolvanMenu* menu, const char* name) const {
    Strings out;
    int32_t count = 0;
    OleCheck(menu->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu->get_Items(i, item.put()));
      out.push_back(ItemText(item.get(), name));
    }
    return out;
  }
  // Entries are added behind those already queued, so the tests that loop over cases send
  // "music.clear-queue" before each one.
  void Queue(const std::vector<Entry>& entries) { host_->Send("music.add-to-queue", {}, false, entries); }
  // A value of the current entry, as the player answers it.
  std::string Current(const char* name) {
    // Cleared first so that the loop finds the answer to this request and not an older event. This
    // also drops everything collected before, so a test must look at Sent() before it calls
    // Current, PlayState or QueueLength.
    host_->ClearSent();
    host_->Send("music.send-current-item");
    for (const auto& m : host_->Sent())
      if (m.subject == "music.event.current-item-changed") return m.Value(name);
    // Differs from "", which means that the player did answer but the entry has no such value.
    return "(none)";
  }
  std::string PlayState() {
    host_->ClearSent();
    host_->Send("music.send-state");
    for (const auto& m : host_->Sent())
      if (m.subject == "music.event.play-state-changed") return m.Value("play-state");
    return "(none)";
  }
  size_t QueueLength() {
    host_->ClearSent();
    host_->Send("music.send-queue");
    for (const auto& m : host_->Sent())
      if (m.subject == "music.queue") return m.list.size();
    // An empty queue and a missing answer both give 0.
    return 0;
  }
  bool SentSubject(const std::string& subject) const {
    // Covers what was sent since the last ClearSent, so a test clears just before the step it
    // wants to check.
    for (const auto& m : host_->Sent())
      if (m.subject == subject) return true;
    return false;
  }

  static inline TempFolder* media_ = nullptr;
  // Members are destroyed in reverse order: the host goes first, then the scope that installs the
  // clock, then the clock itself. The host's callback uses clock_, so host_ must stay declared
  // after it.
  solvan::ui::ManualClock clock_{1'000'000};
  solvan::ui::ScopedClock scoped_clock_{clock_};
  std::unique_ptr<PluginTestHost> host_;
};

TEST_F(NowPlayingTest, RadioEntriesShowTheirStationInTheQueueAndInvisibleOnesAreLeftOut) {
  Queue({{{"file", Song("One.mp3")}, {"caption", "Track"}, {"image", "track-img"},
          {"playlist-caption", "Station"}, {"playlist-image", "station-img"}},
         {{"file", "/hidden1.mp3"}, {"caption", "Hidden 1"}, {"invisible", "true"}},
         {{"file", "/hidden2.mp3"}, {"caption", "Hidden 2"}, {"invisible", "TRUE"}},
         {{"file", "/radio2"}, {"caption", "Song"}, {"playlist-caption", "Other station"}},
         {{"file", "/plain.mp3"}, {"caption", "Plain"}, {"playlist-caption", "  "}}});
  host_->Send("music.play");
  ComPtr<ISolvanMenu> queue = Control<ISolvanMenu>("queue");
  // Five entries give three rows, as both spellings of "true" hide an entry. A station name takes
  // the caption's place; the blank one of the last entry counts as none, so "Plain" stays.
  EXPECT_EQ(Column(queue.get(), "caption"), (Strings{"Station", "Other station", "Plain"}));
  // The track's own caption moves here only when a station took its place, so the last row has
  // none.
  EXPECT_EQ(Column(queue.get(), "track-caption"), (Strings{"Track", "Song", ""}));
  // The second row has a station but no station picture, and its image stays empty.
  EXPECT_EQ(Column(queue.get(), "image"), (Strings{"station-img", "", ""}));
  EXPECT_EQ(Column(queue.get(), "track-image"), (Strings{"track-img", "", ""}));
  EXPECT_EQ(Column(queue.get(), "in-queue-image"), (Strings{"playing-indicator-img", "", ""}));
  host_->Send("music.show-now-playing");
  EXPECT_EQ(Page(), "current");
  // The playing page shows the track's own caption, where the queue row of the same entry shows
  // the station.
  EXPECT_EQ(Data("caption"), "Track");
  EXPECT_EQ(Data("title-img"), "logo-onmypc");
  EXPECT_EQ(Data("category-caption"), "Music");
}

// OK on a queue row plays that row's entry, past the invisible ones before it.
TEST_F(NowPlayingTest, OkOnAQueueRowPlaysItsEntryPastTheInvisibleOnes) {
  Queue({{{"file", Song("One.mp3")}, {"caption", "One"}},
         {{"file", Song("Two.mp3")}, {"caption", "Two"}, {"invisible", "true"}},
         {{"file", Song("Three.mp3")}, {"caption", "Three"}}});
  host_->Send("music.play");
  host_->Send("music.show-playlist");
  ComPtr<ISolvanMenu> queue = Control<ISolvanMenu>("queue");
  ASSERT_EQ(Column(queue.get(), "caption"), (Strings{"One", "Three"}));
  OleCheck(queue->SetFocus());
  // Row 1 is the third entry of the queue, because "Two" holds a place there but has no row.
  // Taking the row number for the queue position would play "Two".
  OleCheck(queue->put_SelectedIndex(1));
  host_->Command("SELECT");
  EXPECT_EQ(Current("caption"), "Three");
  OleCheck(queue->put_SelectedIndex(0));
  host_->Command("SELECT");
  EXPECT_EQ(Current("caption"), "One");
}

// The purchase hint names the store the installation is given; the
// now-playing report goes out without waiting for its answer.
TEST_F(NowPlayingTest, AnEntryOfTheStoreGetsItsHintAndItsReport) {
  const struct {
    const char* name;
    const char* store;  // the installation's "music-store"; null: none
    const char* title_image;
    const char* message;
  } cases[] = {
      {"store entry", "http://store.example/music", "logo-wavelander", "Buy this song from http://store.example/music"},
      {"no store", "", "logo-wavelander", ""},
      {"own music", "http://store.example/music", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written in every case, because the value outlives the case before. The hint needs both a
    // store name here and an entry with "otitle": the second case lacks the one, the third the
    // other.
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                     std::string(solvan::files::kInstallKeyPath))
        .SetString("music-store", c.store);
    host_->Send("music.clear-queue");
    Entry entry = {{"file", Song("One.mp3")}, {"ocallback", "http://127.0.0.1:9/played?id=7"}};
    if (c.title_image) entry.push_back({"otitle", c.title_image});
    Queue({entry});
    // Drops what queueing sent, so the download request found below was sent by playing.
    host_->ClearSent();
    host_->Send("music.play");
    EXPECT_EQ(Data("title-img"), c.title_image ? c.title_image : "logo-onmypc");
    EXPECT_EQ(Data("now-playing-message"), c.message);
    std::string url, as_text;
    for (const auto& m : host_->Sent())
      if (m.subject == "orvel-base.generic-download") url = m.Value("url"), as_text = m.Value("result-as-string");
    // The report depends on "ocallback" alone: it is expected in all three cases, also where no
    // hint is shown.
    EXPECT_EQ(url, "http://127.0.0.1:9/played?id=7");
    EXPECT_EQ(as_text, "True");
  }
}

// The first lines a reader sees from the sofa and the pop-up's band, at the
// two screen sizes.
TEST_F(NowPlayingTest, TheScreensAreLegibleAndInPlaceAtBothSizes) {
  for (const std::pair<int, int>& size : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
    SCOPED_TRACE(size.first);
    // Replaces the host made by SetUp, even for the first size, which is the same as the default.
    Start(size);
    Queue({{{"file", Song("One.mp3")}, {"caption", "Evening Song"}, {"artist", "The Band"}},
           {{"file", Song("Two.mp3")}, {"caption", "Morning Song"}}});
    host_->Send("music.play");
    host_->Send("music.show-now-playing");
    // The least heights grow with the screen: 1080 / 40 = 27 and 720 / 40 = 18 pixels for title
    // and caption, 1080 / 50 = 21 and 720 / 50 = 14 for the artist.
    for (const auto& [name, least] : {std::pair{"title", size.second / 40}, std::pair{"caption", size.second / 40},
                                      std::pair{"artist", size.second / 50}}) {
      SCOPED_TRACE(name);
      auto* link = dynamic_cast<TControlLink*>(Control<ISolvanControl>(name).get());
      ASSERT_NE(link, nullptr);
      TBaseControl& label = link->Control();
      solvan::ui::Form* form = label.GetForm();
      ASSERT_NE(form, nullptr);
      // The surface is read directly below, so outstanding painting has to be done first;
      // otherwise the ink measured could be that of an earlier state.
      form->PaintPending();
      // The surface belongs to the whole form, so the label's corner is turned into form
      // coordinates.
      const solvan::ui::Point origin = label.ClientToForm({0, 0});
      // From a little left of the label: its text starts at its edge.
      const solvan::ui::Rect ink =
          InkBox(form->Surface(), {origin.x - 4, origin.y, label.Width() + 4, label.Height()});
      EXPECT_GE(ink.height, least);
      // The box begins 4 pixels left of the label and ends at its right edge. Ink in its first
      // column would mean text running out to the left, and ink up to the last column would mean
      // text cut off on the right.
      EXPECT_GT(ink.x, origin.x - 4);
      EXPECT_LT(ink.Right(), origin.x + label.Width()) << "whole inside its label";
    }

    host_->Send("music.full-screen");
    // The pop-up comes with a change of track during the full screen, so the order of these two
    // messages matters.
    host_->Send("music.next");
    ComPtr<ISolvanScreen> popup = host_->MadeScreen("fullscreen-popup");
    ASSERT_TRUE(Visible(popup.get()));
    auto* link = dynamic_cast<TControlLink*>(Control<ISolvanControl>("caption", popup.get()).get());
    ASSERT_NE(link, nullptr);
    const solvan::ui::Rect band = link->Control().GetForm()->Bounds();
    EXPECT_EQ(band.width, size.first);
    // A fifth of the height: 216 pixels from y = 864 at 1080, and 144 from y = 576 at 720. One
    // pixel is allowed for rounding.
    EXPECT_NEAR(band.height, 0.2 * size.second, 1);
    EXPECT_NEAR(band.y, size.second - band.height, 1) << "along the bottom";
    host_->Command("BACK");
  }
}

// The lists and sliders of the screen, worked with the keys alone.
TEST_F(NowPlayingTest, KeysArrangeTheQueueLoadAndDeleteSavedListsAndMoveABand) {
  Queue({{{"file", Song("One.mp3")}, {"caption", "One"}},
         {{"file", Song("Two.mp3")}, {"caption", "Two"}},
         {{"file", Song("Three.mp3")}, {"caption", "Three"}}});
  host_->Send("music.play");
  host_->Send("music.show-playlist");
  ComPtr<ISolvanMenu> queue = Control<ISolvanMenu>("queue");

  // The play button pauses while playing and plays while paused.
  for (const char* shown : {"pause", "play", "pause"}) {
    // The state names what the next press will do, so "pause" stands for a playing song. Three
    // presses run pause, play, pause and leave the player paused, which the check after the loop
    // confirms.
    std::string state;
    OleCheck(Screen()->get_ActionState("play", &state));
    EXPECT_EQ(state, shown);
    Press("play");
  }
  EXPECT_EQ(PlayState(), "pause");
  Press("play");
  EXPECT_EQ(PlayState(), "play");

  // Arranging: OK picks the entry to move, which gets the mark.
  Press("arrange");
  // Pressing "arrange" left the focus on the button row; without this, SELECT would press a button
  // again.
  OleCheck(queue->SetFocus());
  OleCheck(queue->put_SelectedIndex(1));
  host_->Command("SELECT");
  // The playing entry keeps its own mark while another one is picked to be moved.
  EXPECT_EQ(Column(queue.get(), "in-queue-image"), (Strings{"playing-indicator-img", "arrange-indicator-img", ""}));
  Press("move-down");
  EXPECT_EQ(Column(queue.get(), "caption"), (Strings{"One", "Three", "Two"}));
  Press("arrange");  // done: OK plays the entry chosen
  EXPECT_EQ(Column(queue.get(), "in-queue-image"), (Strings{"playing-indicator-img", "", ""}));
  OleCheck(queue->SetFocus());
  // After the move row 2 holds "Two". That it plays shows the queue itself was reordered, not only
  // the rows on the screen.
  OleCheck(queue->put_SelectedIndex(2));
  host_->Command("SELECT");
  EXPECT_EQ(Current("caption"), "Two");

  // Saved lists: OK loads one in place of the queue; while deleting, OK
  // deletes it.
  host_->Send("music.save-playlist", {{"file", Variant("Pair")}}, false,
              {{{"file", Song("Three.mp3")}}, {{"file", Song("One.mp3")}}});
  // The list was saved with two entries of its own, in an order the queue does not have. A length
  // of 2 and "Three.mp3" as current can thus only come from loading it.
  Press("load");
  ComPtr<ISolvanMenu> lists = Control<ISolvanMenu>("playlists");
  ASSERT_EQ(Page(), "playlists");
  ASSERT_EQ(Column(lists.get(), "caption"), Strings{"Pair"});
  OleCheck(lists->SetFocus());
  OleCheck(lists->put_SelectedIndex(0));
  host_->Command("SELECT");
  EXPECT_EQ(QueueLength(), 2u);
  EXPECT_EQ(Current("file"), Song("Three.mp3"));
  EXPECT_EQ(Page(), "queue") << "back to the page before";
  EXPECT_TRUE(Visible(Screen().get())) << "the queue's stop on the way closed the screen";
  host_->Send("music.show-load-playlist");
  Press("delete-playlist");
  EXPECT_EQ(Data("subtitle"), "Select a playlist to delete");
  // The same steps as for loading; the "delete-playlist" pressed before is what turns OK into
  // deleting.
  OleCheck(lists->SetFocus());
  OleCheck(lists->put_SelectedIndex(0));
  host_->Command("SELECT");
  EXPECT_FALSE(std::filesystem::exists(PlayLists() + "Pair.playlist"));
  EXPECT_EQ(Column(lists.get(), "caption"), Strings{});
  // It was the only list, and with nothing left to delete the action goes too.
  EXPECT_FALSE(ActionShown("delete-playlist"));

  // A band moved with UP is kept for the next start, and so is the view.
  host_->Send("music.show-now-playing");
  // Each press turns to the next view, and the third one reaches the equaliser, where the bands
  // are.
  for (int i = 0; i < 3; ++i) Press("viz-coverart");
  OleCheck(Control<ISolvanControl>("eq3")->SetFocus());
  // Each UP raises the focused band by one, so two of them give the "eq3=2" looked for below.
  host_->Command("UP");
  host_->Command("UP");
  // The state is read from the file right after this, so the message that the plug-in is closing
  // has to come first.
  host_->Send("plugin.closing");
  const std::string state = solvan::testing::ReadFile(host_->DataFolder() + "state/" + kPlayer + ".state");
  EXPECT_NE(state.find("eq3=2"), std::string::npos) << state;
  EXPECT_NE(state.find("coverart-page=equalizer"), std::string::npos) << state;
}

TEST_F(NowPlayingTest, AnEntryHidesThePlayControlsItNames) {
  const std::vector<std::string> all = {"play", "pause", "stop", "fwd", "rew", "next", "previous"};
  Queue({{{"file", Song("One.mp3")}, {"hide-playcontrols", "fwd,rew"}}, {{"file", Song("Two.mp3")}}});
  host_->Send("music.play");
  const struct {
    const char* name;
    std::set<std::string> hidden;
  } cases[] = {{"fwd,rew", {"fwd", "rew"}}, {"none", {}}};
  // The first round sees "One.mp3", which hides two controls. The "music.next" at the end of the
  // round brings "Two.mp3", which names none, so the hidden ones must come back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& action : all) EXPECT_EQ(ActionShown(action.c_str()), c.hidden.count(action) == 0) << action;
    host_->Send("music.next");
  }
}

TEST_F(NowPlayingTest, TheSubtitleTurnsNoFasterThanEveryThreeSeconds) {
  Queue({{{"file", Song("One.mp3")}, {"caption", "Caption"}, {"artist", "Artist"}, {"album", "Album"},
          {"reason", "Reason"}}});
  host_->Send("music.play");
  host_->Send("music.pause");  // the track's own time does not matter
  host_->Send("music.show-now-playing");
  EXPECT_EQ(Data("title"), "Now playing");
  EXPECT_EQ(Data("subtitle"), "Caption");
  // The timer fires every 2 s; a turn needs 3 s since the last.
  const struct {
    int64_t at;
    const char* subtitle;
  } steps[] = {{2000, "Caption"}, {4000, "Artist"}, {6000, "Artist"}, {8000, "Album"},
               {10000, "Album"},  {12000, "Reason"}, {14000, "Reason"}, {16000, "Caption"}};
  int64_t now = 0;
  for (const auto& s : steps) {
    // The table holds times since the start, AdvanceTimers takes a step, so each round advances
    // 2000 ms, one tick. At 2000 only 2 s have passed and the caption stays; at 4000 it is 4 s and
    // the artist comes; at 6000 it is again 2 s since that turn.
    host_->AdvanceTimers(s.at - now);
    now = s.at;
    EXPECT_EQ(Data("subtitle"), s.subtitle) << "at " << s.at << " ms";
  }

  // A stop closes the screen and its timer; playing again turns on.
  host_->Send("music.stop");
  host_->Send("music.play");
  host_->Send("music.pause");
  host_->Send("music.show-now-playing");
  // Covers two ticks: the one at 2000 is too early, the one at 4000 turns once, from the caption
  // to the artist.
  host_->AdvanceTimers(4000);
  EXPECT_EQ(Data("subtitle"), "Artist");

  Press("show-queue");
  EXPECT_EQ(Page(), "queue");
  EXPECT_EQ(Data("title"), "Playlist");
  // The queue page has a subtitle only once the queue has a name, which saving it gives below.
  EXPECT_EQ(Data("subtitle"), "");
  host_->Send("music.save-playlist", {{"file", Variant("Evening")}});
  EXPECT_EQ(Data("subtitle"), "Evening");
  std::filesystem::remove(PlayLists() + "Evening.playlist");
}

TEST_F(NowPlayingTest, EachPageShowsTheActionsThatFitIt) {
  // Only these actions are compared; a case says nothing about others, such as "save".
  const std::vector<const char*> tracked = {"show-queue", "shuffle", "clear",           "arrange", "move-up",
                                            "delete-item", "load",  "delete-playlist", "do-save"};
  // The "a saved list" case creates this file and it stays for the cases after it, so "no saved
  // lists" has to come earlier in the table.
  const std::string saved = PlayLists() + "Kept.playlist";
  const struct {
    const char* name;
    int entries;
    std::function<void()> go;
    std::set<std::string> shown;
  } cases[] = {
      {"current, empty", 0, [this] { host_->Send("music.show-now-playing"); }, {"shuffle", "load"}},
      {"current", 2, [this] { host_->Send("music.show-now-playing"); },
       {"show-queue", "shuffle", "load"}},
      {"queue, empty", 0, [this] { host_->Send("music.show-playlist"); }, {"load"}},
      {"queue", 2, [this] { host_->Send("music.show-playlist"); }, {"clear", "arrange", "load"}},
      {"queue, arranging", 2,
       [this] {
         // The queue page must be open first, because Press looks for the button among those the
         // screen has now.
         host_->Send("music.show-playlist");
         Press("arrange");
       },
       {"clear", "arrange", "move-up", "delete-item", "load"}},
      {"no saved lists", 2, [this] { host_->Send("music.show-load-playlist"); }, {}},
      {"a saved list", 2,
       [this] {
         host_->Send("music.save-playlist", {{"file", Variant("Kept")}}, false, {{{"file", "/k.mp3"}}});
         host_->Send("music.show-load-playlist");
       },
       {"delete-playlist"}},
      {"name, empty", 2,
       [this] {
         host_->Send("music.show-playlist");
         Press("save");
       },
       {}},
      {"name typed", 2,
       [this] {
         host_->Send("music.show-playlist");
         Press("save");
         OleCheck(Control<ISolvanKeyboard>("keyboard")->put_Text("Mix"));
         // The keyboard's change reaches the player as a message; until it is delivered the player
         // knows no name and "do-save" stays hidden.
         host_->Deliver();
       },
       {"do-save"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->Send("music.clear-queue");
    std::vector<Entry> entries;
    // These files need not exist, as the entries are queued and not played.
    for (int i = 0; i < c.entries; ++i) entries.push_back({{"file", "/e" + std::to_string(i) + ".mp3"}});
    if (!entries.empty()) Queue(entries);
    c.go();
    // Checks both ways: a listed action must be visible, and a tracked one that is not listed must
    // be hidden.
    for (const char* action : tracked) EXPECT_EQ(ActionShown(action), c.shown.count(action) == 1) << action;
  }
  std::filesystem::remove(saved);
}

// The up-down tells a change only when its value changes: a rating the
// player shows must not be taken for the user's, nor swallow the user's.
TEST_F(NowPlayingTest, OnlyTheUsersRatingIsWritten) {
  Queue({{{"file", Song("One.mp3")}, {"rating", "4"}},
         {{"file", Song("Two.mp3")}, {"rating", "4"}},
         {{"file", Song("Three.mp3")}}});
  host_->Send("music.play");
  ComPtr<ISolvanUpDown> rating = Control<ISolvanUpDown>("rating-updown");
  // Reads the control, while Current asks the player for the entry's value. The two are checked
  // apart because the control may show a rating the entry does not have.
  auto shown = [&] {
    Variant v;
    OleCheck(rating->get_Value(&v));
    return VariantToString(v);
  };
  EXPECT_EQ(shown(), "4");
  host_->Send("music.next");  // the same rating again: no change event
  EXPECT_EQ(Current("file"), Song("Two.mp3"));
  EXPECT_EQ(shown(), "4");
  // Moving from 4 to 4 raised no event. A player that still waited to ignore one would swallow
  // this change, and the entry would keep its 4.
  OleCheck(rating->put_Value(Variant(2)));  // the user's
  host_->Deliver();
  EXPECT_EQ(Current("rating"), "2");
  host_->Send("music.next");
  EXPECT_EQ(shown(), "3") << "an entry without a rating shows 3";
  // Here the control did change, from 2 to 3, by the player's own doing, and that must not be
  // written to the entry.
  EXPECT_EQ(Current("rating"), "") << "and keeps none";
  OleCheck(rating->put_Value(Variant(5)));
  host_->Deliver();
  EXPECT_EQ(Current("rating"), "5");
}

TEST_F(NowPlayingTest, StoppingClosesTheScreenAndAnEntryMayTakeTheQueueAlong) {
  const struct {
    const char* name;
    const char* clear;  // the entry's "clear-playlist"
    bool by_message;    // "music.stop", else the track ends
    size_t left;
  } cases[] = {
      {"stop, kept", "", true, 2},
      {"stop, cleared", "True", true, 0},
      {"track ends, cleared", "true", false, 0},
      {"track ends, kept", "no", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->Send("music.clear-queue");
    std::vector<Entry> entries = {
        {{"file", Song(c.by_message ? "One.mp3" : "Short.mp3")}, {"caption", "Song"}, {"clear-playlist", c.clear}}};
    if (c.by_message) entries.push_back({{"file", "/other.mp3"}});
    Queue(entries);
    // Position and repeat are set anew for each case. With repeat on, the short track's end would
    // not have to end the queue.
    host_->Send("music.set-queue-position", {{"position", Variant(0)}});
    host_->Send("music.repeat", {{"repeat", Variant(false)}});
    host_->Send("music.play");
    host_->Send("music.show-now-playing");
    ASSERT_TRUE(Visible(Screen().get()));
    if (c.by_message) {
      host_->Send("music.stop");
    } else {
      // The short track ends, and with it the queue.
      for (int i = 0; i < 500 && Visible(Screen().get()); ++i) {
        // The track ends in real time, which the hand-driven clock does not move. The condition is
        // false throughout, so each round runs the loop for its 20 ms; 500 rounds allow about 10
        // s, and the wait stops as soon as the screen closes.
        solvan::loop::MessageLoop::Instance().RunUntil([] { return false; }, 20);
        host_->Deliver();
      }
    }
    EXPECT_FALSE(Visible(Screen().get()));
    // A kept queue has two entries when stopped by message and one when the track ends, since
    // "/other.mp3" is added only in the first kind. "True" and "true" both clear; "" and "no"
    // keep.
    EXPECT_EQ(QueueLength(), c.left);
    if (c.left == 0) {
      EXPECT_EQ(Data("caption"), "") << "the screen's data goes with the queue";
    }
  }
}

TEST_F(NowPlayingTest, TheFullScreenHoldsOffTheScreenSaverAndPopsUpEachNewTrack) {
  Queue({{{"file", Song("One.mp3")}, {"caption", "First"}}, {{"file", Song("Two.mp3")}, {"caption", "Second"}}});
  host_->Send("music.play");
  // Ensures that the message found next was caused by opening the full screen.
  host_->ClearSent();
  host_->Send("music.full-screen");
  EXPECT_TRUE(SentSubject("system.screensaver-disable"));
  ComPtr<ISolvanScreen> full = host_->MadeScreen("fullscreen");
  ASSERT_TRUE(Visible(full.get()));
  VARIANT_BOOL shown = VARIANT_TRUE;
  OleCheck(Control<ISolvanControl>("nowplaying", full.get())->get_Visible(&shown));
  EXPECT_FALSE(shown) << "the track's details start hidden";
  std::string state;
  OleCheck(full->get_ActionState("play", &state));
  EXPECT_EQ(state, "pause");

  host_->Send("music.next");
  ComPtr<ISolvanScreen> popup = host_->MadeScreen("fullscreen-popup");
  ASSERT_TRUE(Visible(popup.get()));
  ComPtr<ISolvanItem> data;
  OleCheck(popup->get_Data(data.put()));
  EXPECT_EQ(ItemText(data.get(), "caption"), "Second");
  // 4900 ms is just short of the 5 s and the further 200 make 5100, just past it. Deliver is
  // needed after each step so that the screens act on the new time.
  clock_.Advance(4900);
  host_->Deliver();
  EXPECT_TRUE(Visible(popup.get()));
  clock_.Advance(200);
  host_->Deliver();
  EXPECT_FALSE(Visible(popup.get())) << "gone after 5 s";

  // With the details shown there is no pop-up.
  Press("show-npl", full.get());
  // A change of track as before, but with the details visible, so the pop-up closed above must
  // stay closed.
  host_->Send("music.previous");
  EXPECT_FALSE(Visible(popup.get()));

  host_->ClearSent();
  host_->Command("BACK");
  EXPECT_TRUE(SentSubject("system.screensaver-enable"));
  EXPECT_FALSE(Visible(full.get()));
}

TEST_F(NowPlayingTest, ANameTypedOnTheKeyboardSavesTheQueueAndAFailedSaveSaysSo) {
  Queue({{{"file", "/a.mp3"}, {"caption", "A"}}});
  host_->Send("music.show-playlist");
  const struct {
    const char* name;
    bool saved;
  } cases[] = {{"../outside", false}, {"Sofa", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs the queue page, so each round has to end there: a good save returns to it by itself, a
    // failed one goes back with BACK.
    Press("save");
    ASSERT_EQ(Page(), "playlist-name");
    OleCheck(Control<ISolvanKeyboard>("keyboard")->put_Text(c.name));
    host_->Deliver();
    Press("do-save");
    ComPtr<ISolvanScreen> error = host_->MadeScreen("PlaylistError");
    EXPECT_EQ(Visible(error.get()), !c.saved);
    // A refused name leaves the user on the page where it was typed, so it can be changed.
    EXPECT_EQ(Page(), c.saved ? "queue" : "playlist-name");
    if (!c.saved) {
      // This key only closes the error; the name page is still below it, and BACK then leaves that
      // page.
      host_->Command("LEFT");  // any key
      EXPECT_FALSE(Visible(error.get()));
      host_->Command("BACK");  // back to the queue
    }
  }
  EXPECT_TRUE(std::filesystem::exists(PlayLists() + "Sofa.playlist"));
  EXPECT_EQ(Data("subtitle"), "Sofa");
  std::filesystem::remove(PlayLists() + "Sofa.playlist");
}

}  // namespace
