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
// presses alone.
using SetupWizardAppTest = SetupWizardDisplayTest;

TEST_F(SetupWizardAppTest, KeysAloneAddTheCard) {
  pid_ = run_.Start(WIZARD_HOST_APP, {"{34DCD6B6-DF35-410B-B618-3BFC55CCF7CB}"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(TakeWindow());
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
