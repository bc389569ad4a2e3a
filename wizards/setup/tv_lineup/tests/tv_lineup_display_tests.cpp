// The real program on a virtual X server, tried as a new user would: the
// shipped template's "TV Lineup" entry opens the wizard host screen on the
// TV lineup wizard over one lineup, which arrows, OK and Back alone delete.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wizards/setup/testing/wizard_host_display.h"

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

class LineupWizardDisplayTest : public solvan::testing::TWizardHostDisplayTest {
 protected:
  LineupWizardDisplayTest() : TWizardHostDisplayTest(OVTV_PROGRAM, "tv-lineup-display") {}

  void SetUp() override {
    if (!SetUpWizard(LINEUP_WIZARD_FOLDER, "TvLineupWizard")) return;
    ComPtr<ITVLineup> lineup;
    OleCheck(Lineups()->get_Items(0, lineup.put()));
    OleCheck(lineup->put_LastUpdateTime(solvan::oleauto::DateFromParts(2026, 12, 14, 15, 15)));
    OleCheck(lineup->put_LastUpdateOK(VARIANT_TRUE));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    ASSERT_TRUE(saved) << error;
  }

  static ComPtr<ITVLineups> Lineups() {
    auto tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    return lineups;
  }
  static int32_t LineupCount() {
    int32_t count = -1;
    OleCheck(Lineups()->get_Count(&count));
    return count;
  }
  std::string Focused() {
    const std::string log = solvan::testing::ReadTextFile(DebugLog());
    size_t at = log.rfind(".enter : FROM ");
    if (at == std::string::npos) return "";
    at += 14;
    return log.substr(at, log.find(' ', at) - at);
  }
  // The focus once it is on `name`, or where it stands after 10 s: the
  // module moves the focus by messages of its own.
  std::string FocusOn(const std::string& name) {
    std::string now = Focused();
    for (int i = 0; now != name && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = Focused();
    }
    return now;
  }
};

TEST_F(LineupWizardDisplayTest, TheHomeMenusEntryShowsTheLineupAndKeysAloneDeleteIt) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // "TV Lineup" comes after "TV Setup", the other wizard host entry.
  PressHandled({XK_Down, XK_Return});
  ASSERT_TRUE(Showing("WizardHost", 1));
  // "Configure lineup", the focus on its choices: Download, Delete, All done.
  ASSERT_TRUE(StepShown(1));
  EXPECT_EQ(FocusOn("choices"), "choices");
  PressHandled({XK_Down, XK_Return});
  // "Delete lineup": No is first; DOWN and OK delete.
  ASSERT_TRUE(StepShown(2));
  PressHandled({XK_Down, XK_Return});
  ASSERT_TRUE(StepShown(3));
  EXPECT_EQ(LineupCount(), 0);
  // "Lineup deleted": DOWN reaches Next, which returns to the first page.
  EXPECT_EQ(FocusOn("the-toolbar-back"), "the-toolbar-back");
  PressHandled({XK_Down});
  EXPECT_EQ(FocusOn("the-toolbar-next"), "the-toolbar-next");
  PressHandled({XK_Return});
  ASSERT_TRUE(StepShown(4));
  // The first page has no Back: LEFT from Next reaches Cancel, which leaves
  // the wizard for the home menu.
  EXPECT_EQ(FocusOn("the-toolbar-next"), "the-toolbar-next");
  PressHandled({XK_Left});
  EXPECT_EQ(FocusOn("the-toolbar-back"), "the-toolbar-back");
  PressHandled({XK_Return});
  EXPECT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
