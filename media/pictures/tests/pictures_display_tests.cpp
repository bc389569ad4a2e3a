// A new installation on a virtual X server: the real program seeds its
// configuration from the shipped template, whose home menu holds
// "Pictures" over the user's pictures folder (a user-dirs file of the test's
// own names it), which holds an empty folder and an album of red pictures. By keys alone: OK opens the
// module; RIGHT and PLAY on the album fill the screen with its first
// picture, the bar shown; the bar's "hide" hides it, Back pauses and shows
// it again, and Back once more closes the show. CTest runs it at 1920x1080 and at 1280x720; without a
// display or XTEST it skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "players/screens/slideshow/tests/picture_files.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x11_tools.h"
#include "testing/x_input.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

class PicturesDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (const char* missing = solvan::testing::XTestMissing(x_)) SOLVAN_MISSING_TOOL(missing);
    run_.InstallDefaultTheme(SOLVAN_SOURCE_DIR);
    run_.LinkPlugin(MAIN_MENU_FOLDER, "OrvelMainMenuModule");
    run_.LinkPlugin(PICTURES_FOLDER, "PictureBrowserModule");
    run_.LinkPlugin(SLIDESHOW_FOLDER, "SlideShowService");
    const std::string album = base_ + "home/Shots/album/";
    std::filesystem::create_directories(album);
    std::filesystem::create_directories(base_ + "home/Shots/about");  // before the album, and empty
    for (const char* name : {"one.jpg", "two.jpg"})
      ASSERT_TRUE(solvan::pictures::testing::WritePicture(album + name, "jpeg", 640, 480, 0xff0000ff));
    std::filesystem::create_directories(base_ + "config");
    std::ofstream(base_ + "config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Shots\"\n";
    // Debugging on: the message spy's file shows the screens and the bar's toggles.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("ovtv", std::string(kDebugSwitchWord));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  std::string DebugLog() const { return base_ + "data/logs/OVTV.debug.log"; }
  std::string Diagnosis() const { return ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr()); }
  ::testing::AssertionResult Logged(const std::string& part, size_t count) {
    if (run_.WaitForCount(DebugLog(), part, count, pid_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" #" << count << " not logged\n" << Diagnosis();
  }
  // The debug trace goes to standard error.
  ::testing::AssertionResult Traced(const std::string& part, size_t count) {
    if (run_.WaitForCount(run_.Stderr(), part, count, pid_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" #" << count << " not traced\n" << Diagnosis();
  }
  ::testing::AssertionResult Showing(const std::string& screen, size_t count) {
    ::testing::AssertionResult shown = Logged("screen.show : FROM screen." + screen + " ", count);
    if (shown && !solvan::testing::FocusFullScreenWindow(x_))
      return ::testing::AssertionFailure() << "no main window\n" << Diagnosis();
    return shown;
  }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }

  // Whether the screen's pixel at that fraction of its size is the pictures' red.
  bool Red(double fx, double fy) {
    ::Window root = DefaultRootWindow(x_);
    XWindowAttributes a{};
    XGetWindowAttributes(x_, root, &a);
    XImage* shot = XGetImage(x_, root, int(a.width * fx), int(a.height * fy), 1, 1, AllPlanes, ZPixmap);
    if (shot == nullptr) return false;
    const unsigned long p = XGetPixel(shot, 0, 0);
    XDestroyImage(shot);
    return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60;
  }
  // Polls until the pixel is (or is not) red.
  ::testing::AssertionResult Becomes(double fx, double fy, bool red) {
    if (solvan::testing::PollUntil([&] { return Red(fx, fy) == red; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pixel at " << fx << "," << fy << " stays " << (red ? "not " : "")
                                         << "red\n" << Diagnosis();
  }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "pictures-display"};
  std::string base_ = run_.Base();
  solvan::testing::ScopedVariable home_{"HOME", base_ + "home"};
  solvan::testing::ScopedVariable config_{"XDG_CONFIG_HOME", base_ + "config"};
  // The fonts' cache stays where it was built.
  solvan::testing::ScopedVariable cache_{
      "XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME")
                        : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.cache"};
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(PicturesDisplayTest, PlayShowsAFolderFullScreenAndBackPausesThenCloses) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // "Pictures" is the only group whose module is here: OK opens it.
  Press({XK_Return});
  ASSERT_TRUE(Showing("Pictures", 1));
  // RIGHT reaches the album, the second thumbnail; PLAY starts the show on it.
  Press({XK_Right, XF86XK_AudioPlay});
  ASSERT_TRUE(Showing("Slideshow", 1));
  ASSERT_TRUE(Becomes(0.5, 0.4, true));
  // The bar is shown at the bottom, over no picture.
  EXPECT_TRUE(Becomes(0.5, 0.92, false));
  // Its "hide", the sixth button: the picture takes the whole screen.
  Press({XK_Right, XK_Right, XK_Right, XK_Right, XK_Right, XK_Return});
  ASSERT_TRUE(Traced("ControlBar: False", 2));  // the first came at the open
  EXPECT_TRUE(Becomes(0.5, 0.92, true));
  // Back pauses and shows the bar; Back again closes the show.
  Press({XK_Escape});
  ASSERT_TRUE(Traced("ControlBar: True", 1));
  EXPECT_TRUE(Becomes(0.5, 0.92, false));
  Press({XK_Escape});
  ASSERT_TRUE(Logged("screen.close : FROM screen.Slideshow ", 1));
  ASSERT_TRUE(Logged("system.screensaver-enable", 1));
  EXPECT_FALSE(solvan::testing::Ended(pid_)) << Diagnosis();
}

}  // namespace
