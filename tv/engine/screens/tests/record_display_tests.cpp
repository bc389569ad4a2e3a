// The real program on a virtual X server: the home menu launches the TV
// module stand-in, which opens the record screen on a programme with its
// confirmation; arrows and Return alone set a padding, record and continue,
// and the schedule with that padding is in the listings file.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include "tv/engine/screens/tests/display_fixture.h"

namespace {

class RecordDisplayTest : public tvscreens::DisplayTest {
 protected:
  RecordDisplayTest() : DisplayTest("record-display", "{5B0E7A3C-2D41-4C8E-9F16-7A2B3C4D5E61}", OPENER_FOLDER) {}
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddShowing(12, HoursAhead(2), "News");
  }
};

TEST_F(RecordDisplayTest, KeysAloneSetAPaddingAndRecord) {
  Launch({{"method", "record-program"}, {"program-id", "12"}, {"confirm", "1"}});
  ASSERT_TRUE(Showing("tv-record"));
  // OK on "Start early" steps it on (its arrow points up at the first
  // item), then down past the options to "Record".
  Press({XK_Down, XK_Return, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Logged(" :   page = confirmation")) << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(Logged("RECEIVE : tv.event.program-changed : ")) << Diagnosis();
  EXPECT_EQ(Sqlite3("select program_id , hard_padding_before , deleted from schedules"), "12|60|0\n");
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
