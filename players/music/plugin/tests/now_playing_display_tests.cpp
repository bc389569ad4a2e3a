// The real program on a virtual X server with the default theme and the
// music player on its silent output: a probe plug-in queues a generated song
// and opens the now-playing screen. By keys alone the song is paused and
// played again, and the full screen opened and left; the probe's journal of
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

}  // namespace
