// The dialog box, the on-screen keyboard and the file browser of the real
// program on a virtual X server of 1920x1080, drawn from the default theme
// and driven only by key presses (arrows, Return for OK, Escape for Back)
// sent to the main window. A probe plug-in asks and journals the answers;
// each answer makes it ask the next question. Without a display (or
// without the XTEST extension) the test skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;

namespace {

namespace fs = std::filesystem;

using solvan::testing::ReadTextFile;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Whether an answer line of the journal holds the value "name=value" whole.
bool HasValue(const std::string& journal, const std::string& pair) {
  const std::string part = " " + pair;
  for (size_t at = journal.find(part); at != std::string::npos; at = journal.find(part, at + 1)) {
    const size_t end = at + part.size();
    if (end == journal.size() || journal[end] == ' ' || journal[end] == '\n') return true;
  }
  return false;
}

class BuiltinScreensDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &event, &error, &major, &minor)) SOLVAN_MISSING_TOOL("no XTEST");
    for (const char* f : {"root/themes", "plugins/probe", "files/music", "files/photos"})
      fs::create_directories(base_ + f);
    std::ofstream(base_ + "files/music/song.mp3") << "x";
    fs::copy(std::string(SOLVAN_SOURCE_DIR) + "/themes/default", base_ + "root/themes/default",
             fs::copy_options::recursive);
    fs::copy_file(MAIN_PROBE, base_ + "plugins/probe/probe.so");
    std::ofstream(base_ + "plugins/probe/probe.plugin")
        << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Probe</plugin-name><plugin-id>"
        << kProbeId << "</plugin-id><short-description>probe</short-description><plugin-version>1.0</plugin-version>"
        << "<plugin-type>general</plugin-type><program-details><main-file>probe.so</main-file></program-details>"
        << "</plugin-description>";
    // The probe's own screen lies beneath the questions, so that closing one never empties the window.
    std::ofstream(base_ + "plugins/probe/main.screen") << "<screen><cells><cell/></cells></screen>";
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // The configuration: the probe asks `first`, then one of `replies` after each answer.
  void Configure(const std::string& first, const std::vector<std::string>& replies) {
    std::string joined;
    for (const std::string& r : replies) joined += (joined.empty() ? "" : "|") + r;
    auto property = [](const char* name, const std::string& value) {
      std::string escaped;
      for (char c : value) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
      return std::string("<plugin-property name=\"") + name + "\">" + escaped + "</plugin-property>";
    };
    auto map = [](const char* action, const char* key) {
      return std::string("<action name=\"") + action + "\"><action-map source=\"Keyboard\">" + key +
             "</action-map></action>";
    };
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general/><input><plugins/><actions>" << map("UP", "UP")
        << map("DOWN", "DOWN") << map("LEFT", "LEFT") << map("RIGHT", "RIGHT") << map("SELECT", "RETURN")
        << map("BACK", "ESCAPE") << "</actions></input><users/><menu/><plugins><plugin plugin-id=\"" << kProbeId
        << "\"><plugin-properties>" << property("journal", Journal()) << property("screen", "main")
        << property("watch", "screen.*") << property("send", first) << property("replies", joined)
        << "</plugin-properties></plugin></plugins></configuration>";
  }
  void Start() {
    pid_ = run_.Start({"-no-splash", "-debug"});
    ASSERT_GT(pid_, 0);
  }
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return run_.Wait(pid_, 30);
  }
  std::string Journal() const { return base_ + "probe.journal"; }
  std::string Diagnosis() const { return ReadTextFile(Journal()) + ReadTextFile(run_.Stderr()); }

  // Waits (generously: the machine may be loaded) until the journal holds
  // the line part `count` times.
  bool Journaled(const std::string& part, size_t count = 1) {
    for (int i = 0; i < 90 * 20; ++i) {
      if (Occurrences(ReadTextFile(Journal()), part) >= count) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Whether the program ended (left for the run to reap).
  bool Ended() {
    siginfo_t info{};
    return pid_ <= 0 || (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
  }
  // The `count`th showing of the screen; the main window then has the keyboard.
  ::testing::AssertionResult Showing(const std::string& screen, size_t count) {
    if (!Journaled("screen.show screen." + screen + "\n", count))
      return ::testing::AssertionFailure() << screen << " #" << count << " not shown\n" << Diagnosis();
    return FocusMainWindow() ? ::testing::AssertionSuccess()
                             : ::testing::AssertionFailure() << "no main window\n" << Diagnosis();
  }
  // The program's mapped top-level window that covers the display.
  bool FocusMainWindow() { return solvan::testing::FocusFullScreenWindow(x_); }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }
  // The pixel as 0xRRGGBB, and whether it lies within a few levels of rgb.
  uint32_t Pixel(int px, int py) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), px, py, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xDEADBEEF;
    const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 4) return false;
    return true;
  }
  // The theme's backdrop shows at the top left of every question.
  bool ShowsBackdrop() {
    for (int i = 0; i < 60 * 20; ++i) {
      if (Near(Pixel(3, 3), 0x1C2838)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static constexpr const char* kProbeId = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C31}";
  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "ovtv-builtins"};
  std::string base_ = run_.Base();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

// One run of the program: every answer of the three screens in turn, each
// question asked once the answer before it arrived.
TEST_F(BuiltinScreensDisplayTest, EachScreenGivesEveryAnswerByKeyPresses) {
  const std::string files = base_ + "files/";
  Configure("dialogbox.show?dialog-type=yes/no&caption=Record the film?&id=d1",
            {"dialogbox.show?dialog-type=yes/no&description=It starts soon.&id=d2",
             "dialogbox.show?dialog-type=okcancel&id=d3", "dialogbox.show?caption=Done&id=d4",
             "dialogbox.show?dialog-type=information&id=d5",
             "osk.show?password=true&text=zyx&id=k1", "osk.show?required=true&id=k2",
             "filebrowser.show?root_folders=" + files + "&id=f1", "filebrowser.show?root_folders=" + files + "&id=f2",
             "filebrowser.show?root_folders=" + files + "&folder=" + files + "photos"});
  // Debugging on: the message spy's file takes every debug line.
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("ovtv", std::string(kDebugSwitchWord));
  Start();

  ASSERT_TRUE(Showing("DialogBoxBI", 1));
  EXPECT_EQ(DisplayWidth(x_, DefaultScreen(x_)), 1920);
  EXPECT_TRUE(ShowsBackdrop()) << std::hex << Pixel(3, 3);
  Press({XK_Return});
  ASSERT_TRUE(Journaled("dialogbox.event.yes")) << Diagnosis();
  ASSERT_TRUE(Showing("DialogBoxBI", 2));
  Press({XK_Right, XK_Return});
  ASSERT_TRUE(Journaled("dialogbox.event.no")) << Diagnosis();
  ASSERT_TRUE(Showing("DialogBoxBI", 3));
  Press({XK_Right, XK_Return});
  ASSERT_TRUE(Journaled("dialogbox.event.cancel\n")) << Diagnosis();
  ASSERT_TRUE(Showing("DialogBoxBI", 4));
  Press({XK_Return});
  ASSERT_TRUE(Journaled("dialogbox.event.ok")) << Diagnosis();
  ASSERT_TRUE(Showing("DialogBoxBI", 5));
  Press({XK_Escape});
  ASSERT_TRUE(Journaled("dialogbox.event.cancel\n", 2)) << Diagnosis();

  // The password: two rows down is "q"; three more reach the buttons, OK first.
  ASSERT_TRUE(Showing("keyboard-bi", 1));
  EXPECT_TRUE(ShowsBackdrop()) << std::hex << Pixel(3, 3);
  Press({XK_Down, XK_Down, XK_Return, XK_Down, XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Journaled("osk.ok")) << Diagnosis();
  // Back on the empty text leaves the keys; Back on the buttons cancels.
  ASSERT_TRUE(Showing("keyboard-bi", 2));
  Press({XK_Escape, XK_Escape});
  ASSERT_TRUE(Journaled("osk.cancel")) << Diagnosis();

  // "music" first; in it the way back, then the song.
  ASSERT_TRUE(Showing("filebrowser-bi", 1));
  EXPECT_TRUE(ShowsBackdrop()) << std::hex << Pixel(3, 3);
  Press({XK_Return, XK_Down, XK_Return, XK_Down, XK_Return});
  ASSERT_TRUE(Journaled("filebrowser.ok")) << Diagnosis();
  ASSERT_TRUE(Showing("filebrowser-bi", 2));
  Press({XK_Return, XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Journaled("filebrowser.ok", 2)) << Diagnosis();
  ASSERT_TRUE(Showing("filebrowser-bi", 3));
  Press({XK_Escape});
  ASSERT_TRUE(Journaled("filebrowser.cancel")) << Diagnosis();
  EXPECT_EQ(Stop(), 0);

  const std::string journal = ReadTextFile(Journal());
  for (const std::string& pair : {std::string("id=d1"), std::string("desc=It starts soon."), std::string("subtitle=Done"),
                                  std::string("text=zyxq"), std::string("id=k1"),
                                  "folder=" + files + "music/song.mp3", "folder=" + files + "music"})
    EXPECT_TRUE(HasValue(journal, pair)) << pair << "\n" << journal;
  const std::string debug = ReadTextFile(base_ + "data/logs/OVTV.debug.log");
  EXPECT_NE(debug.find("osk.ok"), std::string::npos);
  EXPECT_EQ(debug.find("zyx"), std::string::npos);
}

}  // namespace
