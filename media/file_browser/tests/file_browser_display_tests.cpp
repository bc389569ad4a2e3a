// A new installation on a virtual X server with the music player: the real
// program seeds its configuration from the shipped template, whose home menu
// holds "Music folders" over the user's music folder (a user-dirs file of the
// test's own names it). By arrows and Return alone the module is opened, a
// generated folder entered and its one song played; the player reports
// the song as playing and the song's row gains the playing mark. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>
#include <signal.h>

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
using solvan::testing::ScopedVariable;

class FileBrowserDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  FileBrowserDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "file-browser-display") {}
  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    for (const auto& [folder, name] : {std::pair<std::string, std::string>{FILE_BROWSER_MODULE_FOLDER, "FileBrowserModule"},
                                       {MUSIC_PLAYER_FOLDER, "MusicPlayerService"}})
      LinkPlugin(folder, name, {(name + ".so").c_str(), (name + ".plugin").c_str(), (name + ".tlb").c_str()});
    fs::create_directories(base_ + "config");
    std::ofstream(base_ + "config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestSine(song_, 1, "lamemp3enc", &error)) << error;
    // The machine may have no sound card: the player plays into its silent output.
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(template_file);
    const size_t player = text.find("plugin-id=\"{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}\"");
    const size_t properties = text.find("<plugin-properties/>", player);
    ASSERT_NE(player, std::string::npos);
    ASSERT_NE(properties, std::string::npos);
    text.replace(properties, std::string("<plugin-properties/>").size(),
                 "<plugin-properties><plugin-property name=\"bass-device\">" +
                     std::to_string(solvan::bass::testing::NullDevice()) + "</plugin-property></plugin-properties>");
    std::ofstream(template_file, std::ios::binary | std::ios::trunc) << text;
  }

  ::testing::AssertionResult Logged(const std::string& part) {
    if (Holds(DebugLog(), part)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not logged\n" << Diagnosis();
  }
  // The pixels of the strip where the list's marks stand: the left of the
  // list panel, before the names, between the title band and the hint.
  std::vector<unsigned long> MarkStrip() {
    XSync(x_, False);
    const int width = DisplayWidth(x_, DefaultScreen(x_)), height = DisplayHeight(x_, DefaultScreen(x_));
    const int left = width * 5 / 100, strip = width * 5 / 100, top = height * 18 / 100, bottom = height * 90 / 100;
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), left, top, strip, bottom - top, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < bottom - top; ++y)
      for (int x = 0; x < strip; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }
  // The strip once it has stayed the same for a second (at most 20 s).
  std::vector<unsigned long> SettledStrip() {
    std::vector<unsigned long> strip = MarkStrip();
    for (int i = 0, still = 0; i < 100 && still < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<unsigned long> now = MarkStrip();
      still = Changed(strip, now) == 0 ? still + 1 : 0;
      strip = std::move(now);
    }
    return strip;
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

  std::string song_ = [this] {
    fs::create_directories(base_ + "home/Tunes/Album");
    return base_ + "home/Tunes/Album/song.mp3";
  }();
  ScopedVariable home_{"HOME", base_ + "home"};
  ScopedVariable config_{"XDG_CONFIG_HOME", base_ + "config"};
  // The fonts' cache stays where it was built.
  ScopedVariable cache_{"XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME")
                                          : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.cache"};
};

TEST_F(FileBrowserDisplayTest, ASongInTheUsersMusicFolderIsReachedByKeysAndPlaysWithItsMark) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // "Music folders" is the first group the installed modules offer.
  Press({XK_Return});
  ASSERT_TRUE(Showing("MusicFileBrowser", 1));
  // The music folder holds "Album": OK enters it; its first row leads back.
  Press({XK_Return});
  ASSERT_TRUE(Logged("control.file_browser.advanced : FROM browser "));
  Press({XK_Down});
  ASSERT_TRUE(Logged("control.file_browser.selection-changed : FROM browser "));
  const std::vector<unsigned long> before = SettledStrip();
  Press({XK_Return});
  ASSERT_TRUE(Logged("music.add-to-queue : FROM File Browser Module "));
  // The player starts without a play-state event: it reports playing by its
  // current item and the time it publishes.
  ASSERT_TRUE(Logged("file = " + song_));
  ASSERT_TRUE(Logged("data-subject = music.time"));
  ASSERT_TRUE(Logged("DELIVER : music.queue : TO File Browser Module "));
  ASSERT_TRUE(Logged("DELIVER : music.event.current-item-changed : TO File Browser Module "));
  // The row gains its mark once the module has the player's queue; what
  // only flickers on the way (the row's press) does not count.
  int changed = 0;
  for (int i = 0; i < 20 && changed < 40; ++i) changed = Changed(before, SettledStrip());
  EXPECT_GE(changed, 40) << "no playing mark on the song's row\n" << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
