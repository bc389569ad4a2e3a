// For the setup wizards' display tests: the real program with the home
// menu, the wizard host screen module and one staged setup wizard, over the
// TV modules' test installation (a file-backed tuner, one lineup). Header
// only; the test is made with solvan_tv_module_display_test and defines
// WIZARD_HOST_FOLDER.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tv/modules/common/tests/module_display_fixture.h"

// Last: Xlib defines plain words as macros.
#include <X11/Xatom.h>

namespace solvan::testing {

class TWizardHostDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  using ModuleDisplayTest::ModuleDisplayTest;

  // False when the test skips or failed; staged_folder holds NAME.so,
  // .plugin and .tlb.
  bool SetUpWizard(const std::string& staged_folder, const std::string& name) {
    if (!SetUpModule(WIZARD_HOST_FOLDER, "WizardHostModule",
                     {"WizardHostModule.so", "WizardHostModule.plugin", "WizardHostModule.tlb"}))
      return false;
    const std::string files[] = {name + ".so", name + ".plugin", name + ".tlb"};
    LinkPlugin(staged_folder, name, {files[0].c_str(), files[1].c_str(), files[2].c_str()});
    return true;
  }

  // The `count`th step shown on the screen, settled.
  ::testing::AssertionResult StepShown(size_t count) {
    if (!Holds(DebugLog(), "DELIVER : screen.refocus : TO screen.WizardHost", count))
      return ::testing::AssertionFailure() << "no step #" << count << "\n" << Diagnosis();
    Settle();
    return ::testing::AssertionSuccess();
  }

  // ---- The stand-alone wizard host's dialog ----
  // The dialog tells nothing of its pages, so each page is waited for by the
  // picture of its title strip.

  // Finds the window the started program maps and gives it the focus.
  ::testing::AssertionResult TakeWindow() {
    // A window that goes while it is looked at fails the test, not the process.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    window_ = ProgramWindow();
    if (window_ == 0) return ::testing::AssertionFailure() << "no window\n" << Diagnosis();
    XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
    XSync(x_, False);
    Still();
    return ::testing::AssertionSuccess();
  }
  // The top-level window the process maps (0 when none shows).
  ::Window ProgramWindow() {
    const Atom pid_atom = XInternAtom(x_, "_NET_WM_PID", False);
    ::Window found = 0;
    Eventually([&] {
      ::Window root = 0, parent = 0, *tops = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &tops, &n)) return false;
      for (unsigned int i = 0; i < n && found == 0; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(x_, tops[i], &a) || a.map_state != IsViewable) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x_, tops[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data != nullptr) {
          if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid_) found = tops[i];
          XFree(data);
        }
      }
      if (tops) XFree(tops);
      return found != 0;
    });
    return found;
  }
  // The pixels of a strip of the window, from the top down to `height`.
  std::string Picture(int height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_, window_, &a)) return "";
    XImage* shot = XGetImage(x_, window_, 0, 0, a.width, std::min(height, a.height), AllPlanes, ZPixmap);
    if (shot == nullptr) return "";
    std::string pixels(shot->data, static_cast<size_t>(shot->bytes_per_line) * shot->height);
    shot->f.destroy_image(shot);
    return pixels;
  }
  // Waits until the window has stopped changing for a second.
  void Still() {
    std::string last = Picture(kWhole);
    for (int still = 0, i = 0; still < 20 && i < 90 * 20 && !Ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string now = Picture(kWhole);
      still = now == last ? still + 1 : 0;
      last = now;
    }
  }
  // Presses the keys, the last of which leaves the page; then waits until
  // the next page's title has replaced this one's and the window is still.
  ::testing::AssertionResult PressToNextPage(std::initializer_list<KeySym> keys) {
    const std::string title = Picture(kTitle);
    for (KeySym k : keys) Press({k});
    if (!Eventually([&] { return Picture(kTitle) != title; }))
      return ::testing::AssertionFailure() << "the page did not change\n" << Diagnosis();
    Still();
    return ::testing::AssertionSuccess();
  }
  // Types lower-case letters and digits into the focused field.
  void Type(std::string_view text) {
    for (char c : text) Press({static_cast<KeySym>(c)});
  }

  static constexpr int kTitle = 40, kWhole = 10000;
  ::Window window_ = 0;
};

}  // namespace solvan::testing
