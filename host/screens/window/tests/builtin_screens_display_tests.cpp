// The dialog box, the on-screen keyboard and the file browser of the real
// program on a virtual X server (CTest runs it at 1920x1080 and 1280x720),
// drawn from the default theme and driven only by key presses (arrows,
// Return for OK, Escape for Back) sent to the main window. A probe plug-in
// asks and journals the answers; each answer makes it ask the next
// question. Pictures of the screen show that each is readable at that size.
// Without a display (or without the XTEST extension) the test skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/screen_pixels.h"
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

using solvan::testing::Contrast;
using solvan::testing::Distance;
using solvan::testing::PixelBox;
using solvan::testing::Rgb;
using solvan::testing::ScreenShot;

// What a screen of the default theme must look like to be read from a sofa:
// its gradients smooth, its texts clear of their boxes' edges and at a
// contrast of at least 4.5:1 to what lies under them, the edges of its
// unfocused buttons at 3:1 to their surroundings.
class ScreenLook {
 public:
  ScreenLook(const ScreenShot& shot, const std::string& resources) : shot_(shot) {
    for (const char* name : {"panel-edge", "key-face"}) colours_[name] = solvan::testing::ThemeColour(resources, name);
  }

  // The focused item's fill is the only strong blue of these screens.
  static bool FocusFill(Rgb c) {
    return solvan::testing::Blue(c) > 100 && solvan::testing::Blue(c) - solvan::testing::Red(c) > 70;
  }

  // The panel the screen's content lies on: the box of its edge's colour.
  PixelBox Panel() const {
    const Rgb edge = colours_.at("panel-edge");
    return shot_.Where([&](Rgb c) { return Distance(c, edge) <= 10; });
  }

  void ExpectSmooth(const PixelBox& panel) const {
    // The backdrop from top to bottom, and the panel inside its round corners.
    EXPECT_LE(shot_.LargestStep(3, 0, shot_.Height() - 1), 3) << "backdrop";
    EXPECT_LE(shot_.LargestStep(panel.left + 8, panel.top + 30, panel.bottom - 30), 3) << "panel " << panel;
  }

  // A face: the box of the fill at the seed (a gradient of at most `spread`
  // levels from the seed's colour).
  struct Face {
    PixelBox box;
    Rgb fill;
    int spread;
  };
  Face FaceAt(int x, int y, int spread) const {
    if (!shot_.Inside(x, y)) return {{}, 0, 0};
    return {shot_.Component(x, y, spread), shot_.At(x, y), spread};
  }

  // The text on the face keeps a margin inside it and stands out from it.
  void ExpectText(const Face& f, const char* what) const {
    const PixelBox& face = f.box;
    ASSERT_FALSE(face.Empty()) << what;
    ASSERT_GE(face.Height(), 16) << what << " " << face;
    const PixelBox inner{face.left + 3, face.top, face.right - 3, face.bottom};
    const PixelBox ink = shot_.Ink(inner, f.fill, f.spread);
    ASSERT_FALSE(ink.Empty()) << what << " shows no text in " << face;
    const int margin = std::max(2, face.Height() / 10);
    EXPECT_GE(ink.top - face.top, margin) << what << ": text " << ink << " crowds the top of " << face;
    EXPECT_GE(face.bottom - ink.bottom, margin) << what << ": text " << ink << " crowds the bottom of " << face;
    EXPECT_GE(ink.left - face.left, margin) << what << ": text " << ink << " crowds the left of " << face;
    EXPECT_GE(face.right - ink.right, margin) << what << ": text " << ink << " crowds the right of " << face;
    EXPECT_GE(shot_.TextContrast(inner, f.fill, f.spread), 4.5) << what << " in " << face;
  }

  // The face's edge, left and right of it at mid height, against what lies
  // outside it.
  void ExpectEdges(const Face& f, const char* what) const {
    const PixelBox& face = f.box;
    const int y = face.MidY();
    for (const int side : {-1, 1}) {
      const int at = side < 0 ? face.left : face.right;
      const Rgb outside = shot_.At(at + side * 5, y);
      double best = 1;
      for (int d = 1; d <= 3; ++d) best = std::max(best, Contrast(shot_.At(at + side * d, y), outside));
      EXPECT_GE(best, 3.0) << what << (side < 0 ? ": left" : ": right") << " edge of " << face << " against "
                           << std::hex << outside;
    }
  }

  // The first pixel of the key face on the row right of x.
  int NextFace(int x, int y) const {
    const Rgb face = colours_.at("key-face");
    for (; x < shot_.Width(); ++x)
      if (Distance(shot_.At(x, y), face) <= 3) return x;
    return -1;
  }

 private:
  const ScreenShot& shot_;
  std::map<std::string, Rgb> colours_;
};

// At the screen's size: the question with its focused and unfocused button,
// the keyboard with its focused key and the one beside it, the file
// browser with its focused row and the rows below it.
TEST_F(BuiltinScreensDisplayTest, EachScreenIsReadableAtTheScreensSize) {
  const std::string files = base_ + "files/";
  Configure("dialogbox.show?dialog-type=yes/no&caption=Record the film?&description=It starts in five minutes.&id=d1",
            {"osk.show?caption=Name the list&id=k1",
             "filebrowser.show?root_folders=" + files + "&id=f1"});
  // Without debugging, which outlines every cell.
  pid_ = run_.Start({"-no-splash"});
  ASSERT_GT(pid_, 0);
  const std::string resources = base_ + "root/themes/default/default.resources";
  const std::string size = std::to_string(DisplayWidth(x_, DefaultScreen(x_))) + "x" +
                           std::to_string(DisplayHeight(x_, DefaultScreen(x_)));
  SCOPED_TRACE(size);
  ScreenShot shot(x_);
  // The pictures stay beside the test for a look at a failure.
  auto keep = [](const ScreenShot& picture, const std::string& name) {
    fs::create_directories("artefacts");
    picture.Save("artefacts/builtin-" + name + ".ppm");
  };

  struct Screen {
    const char* name;
    const char* focused;
    const char* beside;  // the unfocused item right of the focused one, if any
    int text_on_panel;   // more text on the panel: -1 above the focused item, 1 below it, 0 none
    std::vector<KeySym> leave;
  };
  const Screen screens[] = {
      {"DialogBoxBI", "focused button", "unfocused button", -1, {XK_Return}},
      {"keyboard-bi", "focused key", "unfocused key", 0, {XK_Escape, XK_Escape}},
      {"filebrowser-bi", "focused row", nullptr, 1, {XK_Escape}},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    ASSERT_TRUE(Showing(screen.name, 1));
    ASSERT_TRUE(ShowsBackdrop());
    shot = ScreenShot::Changed(x_, shot);
    keep(shot, std::string(screen.name) + "-" + size);
    const ScreenLook look(shot, resources);
    const PixelBox panel = look.Panel();
    ASSERT_GE(panel.Height(), 100) << panel;
    look.ExpectSmooth(panel);
    const PixelBox focus = shot.Where(ScreenLook::FocusFill, panel);
    const ScreenLook::Face focused = look.FaceAt(focus.left + 8, focus.MidY(), 60);
    look.ExpectText(focused, screen.focused);
    const PixelBox& at = focused.box;
    if (screen.beside != nullptr) {
      const int seed = look.NextFace(at.right + 1, at.MidY());
      ASSERT_GT(seed, 0) << "nothing right of " << at;
      const ScreenLook::Face beside = look.FaceAt(seed, at.MidY(), 3);
      look.ExpectText(beside, screen.beside);
      look.ExpectEdges(beside, screen.beside);
    }
    if (screen.text_on_panel != 0) {
      const PixelBox text = screen.text_on_panel < 0
                                ? PixelBox{panel.left + 10, panel.top + 26, panel.right - 10, at.top - 10}
                                : PixelBox{panel.left + 10, at.bottom + 6, panel.right - 10,
                                           std::min(at.bottom + 3 * at.Height(), panel.bottom - 26)};
      EXPECT_FALSE(shot.Ink(text).Empty()) << text;
      EXPECT_GE(shot.TextContrast(text), 4.5) << text;
    }
    for (KeySym key : screen.leave) Press({key});
  }
  ASSERT_TRUE(Journaled("filebrowser.cancel")) << Diagnosis();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
