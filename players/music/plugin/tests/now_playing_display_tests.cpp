// The real program on a virtual X server with the default theme and the
// music player on its silent output: a probe plug-in queues a generated song
// and opens the now-playing screen. By keys alone the song is paused and
// played again, the full screen opened and left, and a queue of three songs
// arranged, saved under a typed name, loaded back and deleted, and an
// equaliser band raised; the probe's journal of
// "music.event.*" in the message spy's file and the screen's pixels show each
// step. CTest runs it at 1920x1080 and at 1280x720; without a display or
// XTEST it skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/testing.h"
#include "players/music/bass/testing/bass_testing.h"
// Last: Xlib defines plain words (None, Status) as macros.
#include "testing/program_display.h"

#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using solvan::testing::ReadTextFile;

constexpr const char* kToProbe = " : TO Now Playing Probe ";

class NowPlayingDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  NowPlayingDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "now-playing-display") {}
  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    LinkPlugin(MUSIC_PLAYER_FOLDER, "MusicPlayerService",
               {"MusicPlayerService.so", "MusicPlayerService.plugin", "MusicPlayerService.tlb"});
    fs::create_directory_symlink(PROBE_FOLDER, base_ + "plugins/NowPlayingProbe");
    std::string error;
    // Ten minutes: on a loaded machine the steps take minutes, and the song's
    // end would stop the player and close the screens under the test.
    ASSERT_TRUE(solvan::media::MakeTestSine(song_, 600, "lamemp3enc", &error)) << error;
    ::setenv("SOLVAN_PROBE_SONG", song_.c_str(), 1);
    // The probe among the general plug-ins; the player into its silent output,
    // since the machine may have no sound card.
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(template_file);
    const size_t plugins = text.find("<plugins>");
    ASSERT_NE(plugins, std::string::npos);
    text.insert(plugins + 9, "<plugin plugin-id=\"{8C3F1A52-6E09-4B7D-A2E4-1D5B9F7C3E86}\"><plugin-properties/></plugin>");
    const size_t player = text.find("plugin-id=\"{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}\"");
    ASSERT_NE(player, std::string::npos);
    const size_t properties = text.find("<plugin-properties/>", player);
    ASSERT_NE(properties, std::string::npos);
    text.replace(properties, std::string("<plugin-properties/>").size(),
                 "<plugin-properties><plugin-property name=\"bass-device\">" +
                     std::to_string(solvan::bass::testing::NullDevice()) + "</plugin-property></plugin-properties>");
    std::ofstream(template_file, std::ios::binary | std::ios::trunc) << text;
  }
  void TearDown() override {
    ProgramDisplayTest::TearDown();
    ::unsetenv("SOLVAN_PROBE_SONG");
  }

  ::testing::AssertionResult Logged(const std::string& part, size_t count = 1) {
    if (Holds(DebugLog(), part, count)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" #" << count << " not logged\n" << Diagnosis();
  }
  // The pixels of the band from `top` to `bottom` (per cent of the height),
  // once they have stayed nearly the same for a second (at most 20 s). The
  // playing time ticks every second, so a few changed pixels still count as
  // settled; a whole screen taken pixel by pixel may take a while, so the
  // limit is one of time.
  std::vector<unsigned long> SettledBand(int top, int bottom) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<unsigned long> band = Band(top, bottom);
    const int ticking = std::max<int>(4, static_cast<int>(band.size() / 500));
    for (int still = 0; still < 5 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<unsigned long> now = Band(top, bottom);
      still = Changed(band, now) <= ticking ? still + 1 : 0;
      band = std::move(now);
    }
    return band;
  }
  std::vector<unsigned long> Band(int top, int bottom) {
    XSync(x_, False);
    const int width = DisplayWidth(x_, DefaultScreen(x_)), height = DisplayHeight(x_, DefaultScreen(x_));
    const int y0 = height * top / 100, rows = height * bottom / 100 - y0;
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, y0, width, rows, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }
  // How many pixels differ clearly in some colour.
  static int Changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    int n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      for (int shift : {0, 8, 16})
        if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > 48) {
          ++n;
          break;
        }
    return n;
  }
  // How many colours the band holds: a drawn screen has text and buttons.
  static size_t Colours(std::vector<unsigned long> band) {
    std::sort(band.begin(), band.end());
    return static_cast<size_t>(std::unique(band.begin(), band.end()) - band.begin());
  }

  // The value `name` of the last message whose log line holds `line`, or "".
  std::string LastValue(const std::string& line, const std::string& name) {
    const std::string log = ReadTextFile(DebugLog());
    const size_t at = log.rfind(line);
    if (at == std::string::npos) return "";
    const size_t end = log.find(" : RECEIVE : ", at + line.size());
    const size_t value = log.find(" :   " + name + " = ", at);
    if (value == std::string::npos || value > end) return "";
    const size_t from = value + name.size() + 8;
    std::string text = log.substr(from, log.find('\n', from) - from);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  }
  // The button row's selected button (its place among the visible ones).
  int Selected() {
    const std::string text = LastValue("RECEIVE : control.menu.selection-changed : FROM controls (", "selected");
    return text.empty() ? -1 : std::stoi(text);
  }
  // Arrows in the button row (eight to a row; LEFT and RIGHT wrap within
  // it) until `button` is selected; false when it cannot be reached.
  bool SelectButton(int button) {
    // A page may hand the focus to its list: DOWN leads back to the row.
    for (int i = 0; i < 8 && !Focused("controls"); ++i) PressHandled({XK_Down});
    PressHandled({XK_Right});
    for (int i = 0; i < 30 && Selected() != button; ++i) {
      const int now = Selected();
      if (now < 0) return false;
      if (now / 8 != button / 8)
        PressHandled({KeySym(now / 8 < button / 8 ? XK_Down : XK_Up)});
      else
        PressHandled({XK_Right});
    }
    return Selected() == button;
  }
  // The control that took the focus last, by its "enter" event.
  std::string FocusedControl() {
    const std::string log = ReadTextFile(DebugLog());
    const size_t at = log.rfind(".enter : FROM ");
    if (at == std::string::npos) return "";
    return log.substr(at + 14, log.find(" (", at + 14) - (at + 14));
  }
  bool Focused(const std::string& control) { return FocusedControl() == control; }
  // The file of the last "current-item-changed", once it is `file` (at most 30 s).
  bool CurrentBecomes(const std::string& file) {
    for (int i = 0; i < 30 * 10; ++i) {
      if (LastValue("RECEIVE : music.event.current-item-changed", "file") == file) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Whether `path` is gone within 30 s.
  static bool Removed(const std::string& path) {
    for (int i = 0; i < 30 * 10 && fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !fs::exists(path);
  }
  // The page the right-hand side shows.
  std::string Page() { return LastValue("RECEIVE : control.pages.show : FROM pages (", "page"); }

  std::string song_ = base_ + "song.mp3";
};

TEST_F(NowPlayingDisplayTest, KeysPauseAndPlayTheSongAndOpenAndLeaveTheFullScreen) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("NowPlaying"));
  ASSERT_TRUE(Logged("file = " + song_));
  ASSERT_TRUE(Logged(std::string("DELIVER : music.event.current-item-changed") + kToProbe));
  ASSERT_TRUE(Logged("data-subject = music.time"));
  // The button row: drawn, its first button "Pause" while the song plays.
  // Pause and play are no changes of the engine's state: no event tells
  // them, the button's caption does.
  const std::vector<unsigned long> playing = SettledBand(86, 97);
  EXPECT_GT(Colours(playing), 8u) << "the button row is blank";
  Press({XK_Return});
  ASSERT_TRUE(Logged("DELIVER : music.pause : TO Music Player "));
  const std::vector<unsigned long> paused = SettledBand(86, 97);
  EXPECT_GT(Changed(playing, paused), 40) << "the play button did not turn to \"Play\"\n" << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(Logged("DELIVER : music.play : TO Music Player "));
  EXPECT_LT(Changed(playing, SettledBand(86, 97)), 40) << "the play button did not turn back\n" << Diagnosis();

  // "Full screen" stands on the buttons' second row, before "Back", its
  // last: LEFT wraps within the row.
  const std::vector<unsigned long> screen = SettledBand(0, 100);
  Press({XK_Down, XK_Left, XK_Left, XK_Return});
  ASSERT_TRUE(Logged("music.full-screen : "));
  ASSERT_TRUE(Showing("fullscreen"));
  ASSERT_TRUE(Logged("system.screensaver-disable"));
  const std::vector<unsigned long> full = SettledBand(0, 100);
  EXPECT_GT(Changed(screen, full), static_cast<int>(full.size() / 20)) << "the full screen looks like the last";
  Press({XK_Escape});
  ASSERT_TRUE(Logged("system.screensaver-enable"));
  EXPECT_LT(Changed(screen, SettledBand(0, 100)), static_cast<int>(full.size() / 20))
      << "the now-playing screen is not back\n" << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

// The queue of three songs by keys alone: its page, arranging the playing
// song one place down, saving the queue as "qw" typed on the on-screen
// keyboard, loading the list back, deleting it, and an equaliser band.
TEST_F(NowPlayingDisplayTest, KeysArrangeSaveLoadAndDeleteTheQueueAndMoveAnEqualiserBand) {
  std::string error;
  const std::string second = base_ + "second.mp3", third = base_ + "third.mp3";
  for (const std::string& song : {second, third})
    ASSERT_TRUE(solvan::media::MakeTestSine(song, 600, "lamemp3enc", &error)) << error;
  ::setenv("SOLVAN_PROBE_SONG", (song_ + "|" + second + "|" + third).c_str(), 1);
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("NowPlaying"));
  ASSERT_TRUE(Logged("file = " + third));
  ASSERT_TRUE(Logged(std::string("DELIVER : music.event.current-item-changed") + kToProbe));
  Settle();
  // The playing page: play stop previous next rewind forward queue playlists | ...
  ASSERT_TRUE(SelectButton(6)) << Diagnosis();
  PressHandled({XK_Return});
  EXPECT_EQ(Page(), "queue");
  // The queue page: ... playlists clear | arrange save shuffle-order full-screen back.
  // Arranging takes the playing song; "Move down" (after "Move up" once
  // arranging) puts it second.
  ASSERT_TRUE(SelectButton(8)) << Diagnosis();
  PressHandled({XK_Return});
  ASSERT_TRUE(SelectButton(10)) << Diagnosis();
  PressHandled({XK_Return});
  ASSERT_TRUE(SelectButton(8)) << Diagnosis();
  PressHandled({XK_Return});
  ASSERT_TRUE(SelectButton(9)) << Diagnosis();
  PressHandled({XK_Return});
  EXPECT_EQ(Page(), "playlist-name");
  // UP reaches the keyboard on its first key: two rows down is "q", then "w".
  PressHandled({XK_Up, XK_Down, XK_Down, XK_Return, XK_Right, XK_Return});
  EXPECT_EQ(LastValue("RECEIVE : control.keyboard.text : FROM keyboard (", "text"), "qw");
  // With a name the row is: play ... forward, "Save playlist", full screen, back.
  ASSERT_TRUE(SelectButton(6)) << Diagnosis();
  PressHandled({XK_Return});
  EXPECT_EQ(Page(), "queue");
  // The list keeps the new order: the playing song second.
  const std::string saved = base_ + "data/playlists/qw.playlist";
  const std::string list = ReadTextFile(saved);
  ASSERT_NE(list.find(song_), std::string::npos) << list;
  EXPECT_LT(list.find(second), list.find(song_)) << list;
  EXPECT_LT(list.find(song_), list.find(third)) << list;

  // "Playlists", UP into the list, OK: the list takes the queue's place and
  // plays from its first song, and the queue page is back.
  ASSERT_TRUE(SelectButton(6)) << Diagnosis();
  PressHandled({XK_Return});
  EXPECT_EQ(Page(), "playlists");
  PressHandled({XK_Up});
  ASSERT_TRUE(Focused("playlists")) << Diagnosis();
  PressHandled({XK_Return});
  EXPECT_TRUE(CurrentBecomes(second)) << Diagnosis();
  EXPECT_EQ(Page(), "queue");

  // Deleting: "Playlists" again, "Delete playlist" (where the list page has
  // it), UP into the list, OK: the file is gone.
  ASSERT_TRUE(SelectButton(6)) << Diagnosis();
  PressHandled({XK_Return});
  ASSERT_EQ(Page(), "playlists");
  ASSERT_TRUE(SelectButton(6)) << Diagnosis();
  PressHandled({XK_Return});
  PressHandled({XK_Up});
  ASSERT_TRUE(Focused("playlists")) << Diagnosis();
  PressHandled({XK_Return});
  EXPECT_TRUE(Removed(saved)) << Diagnosis();

  // BACK to the playing page; "Cover art" three times shows the equaliser,
  // UP reaches a band and two more raise it by 2 dB.
  for (int i = 0; i < 3 && Page() != "current"; ++i) {
    for (int k = 0; k < 8 && !Focused("controls"); ++k) PressHandled({XK_Down});
    PressHandled({XK_Escape});
  }
  ASSERT_EQ(Page(), "current") << Diagnosis();
  const std::vector<unsigned long> cover = SettledBand(0, 100);
  ASSERT_TRUE(SelectButton(11)) << Diagnosis();
  PressHandled({XK_Return, XK_Return, XK_Return});
  EXPECT_EQ(LastValue("RECEIVE : control.pages.show : FROM visualization-pages (", "page"), "equalizer");
  EXPECT_GT(Changed(cover, SettledBand(0, 100)), static_cast<int>(cover.size() / 50))
      << "the equaliser looks like the cover art";
  for (int i = 0; i < 4 && FocusedControl().rfind("eq", 0) != 0; ++i) PressHandled({XK_Up});
  const std::string band = FocusedControl();
  ASSERT_EQ(band.rfind("eq", 0), 0u) << band << "\n" << Diagnosis();
  PressHandled({XK_Up, XK_Up});
  const std::string gain = LastValue(".position-changed : FROM " + band + " (", "position");
  ASSERT_FALSE(gain.empty()) << Diagnosis();
  EXPECT_EQ(std::stod(gain), 2.0);
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
