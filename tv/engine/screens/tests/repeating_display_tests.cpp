// The real program on a virtual X server: the home menu launches the TV
// module stand-in, which opens the repeating-recording screen on a new
// season recording; arrows and Return alone reach "Record", the save
// announces the change, the series and its showing are in the listings
// file, and Return on the outcome page closes the screen.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include "tv/engine/screens/tests/display_fixture.h"

namespace {

using solvan::testing::ReadTextFile;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class RepeatingDisplayTest : public tvscreens::DisplayTest {
 protected:
  RepeatingDisplayTest() : DisplayTest("repeating-display", "{8C1F4A2D-6B3E-4D57-A9C8-2E7F1B3D5A94}", OPENER_FOLDER) {}
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddShowing(12, HoursAhead(2), "News", "", "news");
  }
};

TEST_F(RepeatingDisplayTest, KeysAloneRecordASeason) {
  Launch({{"method", "edit"}, {"rs-type", "1"}, {"title", "News"}, {"search-criteria", "title news"}});
  ASSERT_TRUE(Showing("TV-Repeating"));
  // From "Keep" down past the options that follow it to "Record".
  Press({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
  // The change notice follows the save; the file is read only then, so that
  // no reader stands in the save's way.
  ASSERT_TRUE(Logged("RECEIVE : tv.event.program-changed : ")) << Diagnosis();
  EXPECT_EQ(Sqlite3("select title , rs_type from repeating_schedules"), "News|1\n");
  EXPECT_EQ(Sqlite3("select program_id , deleted from schedules where rs_id > 0"), "12|0\n");
  // The outcome page is up: its button menu has the focus, and Return on
  // its only button, "Continue", closes the screen and brings the home menu
  // back.
  EXPECT_NE(ReadTextFile(DebugLog()).find("control.menu.enter : FROM confirmation-buttons "), std::string::npos)
      << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(Eventually([&] {
    return ReadTextFile(DebugLog()).find("screen.close : FROM screen.TV-Repeating ") != std::string::npos;
  })) << Diagnosis();
  EXPECT_EQ(Count(ReadTextFile(DebugLog()), "screen.showing : FROM screen.OrvelMainGroup "), 2) << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
