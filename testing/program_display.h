// For display tests of the real program driven by keys: a fixture that runs
// it in an installation of its own with the default theme and the debug log
// on, waits for what its logs show, and presses keys on its full-screen
// window. Without a display or XTEST the test skips. Header only; the test
// links solvan_test_program, X11 and Xtst.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace solvan::testing {

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class ProgramDisplayTest : public ::testing::Test {
 protected:
  // program: the staged main program; stem: the temporary folder's name.
  ProgramDisplayTest(const std::string& program, std::string_view stem) : run_(program, stem) {}

  // The display, the default theme and the debug switch; a subclass adds its
  // plug-ins after calling this.
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &event, &error, &major, &minor)) SOLVAN_MISSING_TOOL("no XTEST");
    std::filesystem::create_directories(base_ + "root/themes");
    std::filesystem::copy(std::string(SOLVAN_SOURCE_DIR) + "/themes/default", base_ + "root/themes/default",
                          std::filesystem::copy_options::recursive);
    // Debugging on: the message spy's file shows which screens are shown.
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // Links the files of a staged plug-in folder into plugins/NAME/.
  void LinkPlugin(const std::string& from, const std::string& name, std::initializer_list<const char*> files) {
    std::filesystem::create_directories(base_ + "plugins/" + name);
    for (const char* f : files) std::filesystem::create_symlink(from + "/" + f, base_ + "plugins/" + name + "/" + f);
  }
  // The home menu module, staged in `folder`.
  void LinkMainMenu(const std::string& folder) {
    LinkPlugin(folder, "OrvelMainMenuModule",
               {"OrvelMainMenuModule.so", "OrvelMainMenuModule.plugin", "OrvelMainMenuModule.tlb"});
  }
  // Puts menu items first below the template's root. The template's own are
  // left in: their modules are not in this plug-ins folder, so the home menu
  // leaves them out.
  void AddRootMenuItems(const std::string& items) {
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(template_file);
    const size_t at = text.find("<menu-items>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 12, items);
    std::ofstream(template_file, std::ios::binary) << text;
  }

  std::string DebugLog() const { return base_ + "data/logs/OVTV.debug.log"; }
  virtual std::string Diagnosis() const { return ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr()); }
  bool Ended() {
    siginfo_t info{};
    return pid_ <= 0 || (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
  }
  // Waits (generously: the machine may be loaded) until the check holds.
  template <class Check>
  bool Eventually(Check check) {
    for (int i = 0; i < 90 * 20; ++i) {
      if (check()) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the file holds the part `count` times.
  bool Holds(const std::string& file, const std::string& part, size_t count = 1) {
    return Eventually([&] { return Occurrences(ReadTextFile(file), part) >= count; });
  }
  // The `count`th showing of the screen; then the main window has the keyboard.
  ::testing::AssertionResult Showing(const std::string& screen, size_t count = 1) {
    if (!Holds(DebugLog(), "screen.show : FROM screen." + screen + " ", count))
      return ::testing::AssertionFailure() << screen << " #" << count << " not shown\n" << Diagnosis();
    return FocusFullScreenWindow(x_) ? ::testing::AssertionSuccess()
                                     : ::testing::AssertionFailure() << "no main window\n" << Diagnosis();
  }
  void Press(std::initializer_list<KeySym> keys) { PressKeys(x_, keys); }
  // The control that last took the focus, as the debug log tells.
  std::string Focused() const {
    const std::string log = ReadTextFile(DebugLog());
    size_t at = log.rfind(".enter : FROM ");
    if (at == std::string::npos) return "";
    at += 14;
    return log.substr(at, log.find(' ', at) - at);
  }
  // Presses the keys one at a time, each once the program has handled the
  // one before: its input is in the debug log and the log has gone quiet.
  void PressHandled(std::initializer_list<KeySym> keys) {
    static constexpr const char* kKeyInput = "RECEIVE : input : FROM BuiltIns.Keyboard";
    for (KeySym k : keys) {
      const size_t before = Occurrences(ReadTextFile(DebugLog()), kKeyInput);
      PressKeys(x_, {k});
      if (!Holds(DebugLog(), kKeyInput, before + 1)) return;
      Settle();
    }
  }
  // Waits until the debug log has stopped growing for 300 ms (at most 90 s):
  // what the last key set off is done.
  void Settle() {
    auto size = [&] { return ReadTextFile(DebugLog()).size(); };
    size_t last = size();
    for (int still = 0, i = 0; still < 6 && i < 90 * 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t now = size();
      still = now == last ? still + 1 : 0;
      last = now;
    }
  }

  // The full-screen window's 1x1 child, which the toolkit keeps for the
  // keyboard focus, takes the focus: keys go to the window under the
  // pointer inside the focused window, and a video sink's picture takes
  // keys, so the focus goes there as a window manager would put it.
  void FocusToolkitWindow() {
    const int w = DisplayWidth(x_, DefaultScreen(x_)), h = DisplayHeight(x_, DefaultScreen(x_));
    ::Window root = 0, parent = 0, *tops = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &tops, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(x_, tops[i], &a) || a.map_state != IsViewable || a.width != w || a.height != h) continue;
      ::Window *children = nullptr;
      unsigned int m = 0;
      if (XQueryTree(x_, tops[i], &root, &parent, &children, &m)) {
        for (unsigned int j = 0; j < m; ++j) {
          XWindowAttributes c{};
          if (XGetWindowAttributes(x_, children[j], &c) && c.width == 1 && c.height == 1)
            XSetInputFocus(x_, children[j], RevertToParent, CurrentTime);
        }
        if (children) XFree(children);
      }
    }
    if (tops) XFree(tops);
    XSync(x_, False);
  }
  // The screen's pixel at that fraction of its size, as 0xRRGGBB.
  unsigned long Pixel(double fx, double fy) {
    const int width = DisplayWidth(x_, DefaultScreen(x_)), height = DisplayHeight(x_, DefaultScreen(x_));
    XImage* shot = XGetImage(x_, DefaultRootWindow(x_), int(width * fx), int(height * fy), 1, 1, AllPlanes, ZPixmap);
    if (shot == nullptr) return 0;
    const unsigned long p = shot->f.get_pixel(shot, 0, 0) & 0xFFFFFF;
    shot->f.destroy_image(shot);
    return p;
  }

  ProgramRun run_;
  std::string base_ = run_.Base();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

}  // namespace solvan::testing
