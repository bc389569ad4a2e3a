// The real program on a virtual X server, tried as a new user would: the
// shipped template's "TV Setup" entry opens the wizard host screen on the TV
// setup wizard, and arrows and OK alone add the one card there is, a
// file-backed tuner, which the tuner tool then lists; so do key presses in
// the stand-alone wizard host's dialog. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/child_process.h"
#include "wizards/setup/testing/wizard_host_display.h"

// Last: Xlib defines plain words as macros.
#include <X11/Xatom.h>

namespace {

// The tool's output for its arguments.
std::string RunTool(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), STVTOOL);
  solvan::process::TChildOptions options{std::move(args)};
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Files;
  options.output_file = folder + "stvtool.txt";
  options.error_file = "/dev/null";
  solvan::process::TChildProcess tool(options);
  tool.Wait(-1);
  return solvan::testing::ReadTextFile(options.output_file);
}

class SetupWizardDisplayTest : public solvan::testing::TWizardHostDisplayTest {
 protected:
  SetupWizardDisplayTest() : TWizardHostDisplayTest(OVTV_PROGRAM, "tv-setup-display") {}

  void SetUp() override {
    if (!SetUpWizard(SETUP_WIZARD_FOLDER, "TvSetupWizard")) return;
    // A new user: the file tuner is there, no card is configured yet.
    std::filesystem::remove(base_ + "data/tuner-configuration.xml");
  }
};

TEST_F(SetupWizardDisplayTest, TheHomeMenusEntryAddsTheCardByKeysAlone) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // "TV Setup" is the first entry whose module is installed.
  PressHandled({XK_Return});
  ASSERT_TRUE(Showing("WizardHost", 1));
  // The first page: OK takes its first choice, the cards.
  ASSERT_TRUE(StepShown(1));
  PressHandled({XK_Return});
  // The card page offers only adding; the list holds the tuner's one graph.
  ASSERT_TRUE(StepShown(2));
  PressHandled({XK_Return});
  ASSERT_TRUE(StepShown(3));
  PressHandled({XK_Return});
  // A digital card is saved at once.
  ASSERT_TRUE(StepShown(4));
  const std::string listed = RunTool(base_, {"tuners"});
  EXPECT_NE(listed.find("\nconfigured: 1\ntuner 0 graph \"menu-file-tuner\" flags \"BDA DVB-T\"\n"), std::string::npos)
      << listed;
  EXPECT_NE(listed.find("    property tuning-mode = BDA\navailable: 0\n"), std::string::npos) << listed;
  EXPECT_FALSE(Ended()) << Diagnosis();
}

// The stand-alone wizard host on the same installation, driven by key
// presses alone: each page is waited for by its title's picture, since the
// dialog tells nothing else of its pages.
class SetupWizardAppTest : public SetupWizardDisplayTest {
 protected:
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

  static constexpr int kTitle = 40, kWhole = 10000;
  ::Window window_ = 0;
};

TEST_F(SetupWizardAppTest, KeysAloneAddTheCard) {
  pid_ = run_.Start(WIZARD_HOST_APP, {"{34DCD6B6-DF35-410B-B618-3BFC55CCF7CB}"});
  ASSERT_GT(pid_, 0);
  window_ = ProgramWindow();
  ASSERT_NE(window_, 0u) << Diagnosis();
  XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
  XSync(x_, False);
  Still();
  // The first page: Up to its first choice, the cards; Tab past Cancel to Next.
  ASSERT_TRUE(PressToNextPage({XK_Up, XK_Up, XK_Up, XK_Tab, XK_Tab, XK_Return}));
  // The card page and the card list: Next has the focus, the one choice is
  // two Tabs on (past Back); Space takes it, two Tabs back to Next.
  const std::initializer_list<KeySym> kOnlyChoice = {XK_Tab, XK_Tab, XK_space, XK_Tab, XK_Tab, XK_Return};
  ASSERT_TRUE(PressToNextPage(kOnlyChoice));
  ASSERT_TRUE(PressToNextPage(kOnlyChoice));
  // A digital card is saved at once.
  const std::string listed = RunTool(base_, {"tuners"});
  EXPECT_NE(listed.find("\nconfigured: 1\ntuner 0 graph \"menu-file-tuner\" flags \"BDA DVB-T\"\n"), std::string::npos)
      << listed;
  EXPECT_NE(listed.find("    property tuning-mode = BDA\navailable: 0\n"), std::string::npos) << listed;
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
