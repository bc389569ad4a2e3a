// The real program on a virtual X server: the home menu launches the TV
// module stand-in, which opens the programme screen on the list of five
// showings of one series; arrows and Return alone choose a showing, record
// it through the record screen and its confirmation, and come back to the
// details, which then show the record marker; the schedule is in the
// listings file. On a showing on now, "Watch now" reaches a player that
// listens for it.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include "tv/engine/screens/tests/display_fixture.h"

namespace {

class ProgramDisplayTest : public tvscreens::DisplayTest {
 protected:
  ProgramDisplayTest() : DisplayTest("program-display", "{3E9D6B21-7C4A-4F08-B1D2-5A6E8C0F4B37}", OPENER_FOLDER) {}
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddGeneralPlugin(LISTENER_FOLDER, "{6A2C9E14-3B7D-4F50-8E21-C4D9A7B6E308}");
    // On now whatever the minute: from the last whole hour for three hours.
    AddShowing(10, HoursAhead(-1), "News", "", "news", 3);
    // Five showings a day apart, the first two hours ahead.
    for (int i = 0; i < 5; ++i)
      AddShowing(20 + i, HoursAhead(2) + i, "Quiz", "Round " + std::to_string(i + 1), i % 2 ? "QUIZ" : "quiz");
  }
  // Waits until the text is in the debug log after the first line holding `line`.
  bool LoggedAfter(const std::string& line, const std::string& text) {
    return Eventually([&] {
      const std::string log = solvan::testing::ReadTextFile(DebugLog());
      const size_t at = log.find(line);
      return at != std::string::npos && log.find(text, at) != std::string::npos;
    });
  }
};

TEST_F(ProgramDisplayTest, KeysAloneRecordAShowingFromTheList) {
  Launch({{"program-ids", "20,21,22,23,24"}, {"allow-upcoming", "1"}, {"start-with-list", "1"}});
  ASSERT_TRUE(Showing("tv-program"));
  // The second showing's details. Its buttons keep the list page's
  // selection, "Back", the last of two rows of four; "Record" is the first.
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Logged(" :   page = details")) << Diagnosis();
  Press({XK_Up, XK_Left, XK_Left, XK_Left, XK_Return});
  ASSERT_TRUE(Showing("tv-record"));
  // From "Keep" down past the options to "Record", then "Continue".
  Press({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Logged(" :   page = confirmation")) << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(Logged("RECEIVE : opener.details : ")) << Diagnosis();
  // The message's values are written after its line: wait for them too.
  ASSERT_TRUE(LoggedAfter("RECEIVE : opener.details : ", "record-marker = ")) << Diagnosis();
  const std::string log = solvan::testing::ReadTextFile(DebugLog());
  const size_t at = log.find("RECEIVE : opener.details : ");
  const size_t marker = log.find("record-marker = ", at);
  ASSERT_NE(marker, std::string::npos) << log.substr(at, 400);
  EXPECT_EQ(log.substr(marker, 17), "record-marker = 1") << log.substr(at, 400);
  EXPECT_EQ(Sqlite3("select program_id , deleted from schedules"), "21|0\n");
  EXPECT_FALSE(Ended()) << Diagnosis();
}

TEST_F(ProgramDisplayTest, WatchReachesThePlayer) {
  Launch({{"program-ids", "10"}});
  ASSERT_TRUE(Showing("tv-program"));
  // The details' first button.
  Press({XK_Return});
  ASSERT_TRUE(Logged("RECEIVE : listener.watched : ")) << Diagnosis();
  ASSERT_TRUE(LoggedAfter("RECEIVE : listener.watched : ", "channel = ")) << Diagnosis();
  const std::string log = solvan::testing::ReadTextFile(DebugLog());
  const size_t at = log.find("RECEIVE : listener.watched : ");
  const size_t channel = log.find("channel = ", at);
  ASSERT_NE(channel, std::string::npos) << log.substr(at, 400);
  EXPECT_EQ(log.substr(channel, 11), "channel = 4") << log.substr(at, 400);
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
