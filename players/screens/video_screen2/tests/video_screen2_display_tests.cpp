// A new installation on a virtual X server with the home menu, the second
// video screen and a module that hands it a clip from a screen of its own,
// as the portal's video lists do. By keys alone the clip, a red video made
// at test time, is played: its picture fills the screen, the display comes
// up with it and closes by itself; then OK and UP bring the display back,
// DOWN hides it, and Back stops the video and returns to the module's
// screen. The keys reach the video screen on top, never the module's screen
// beneath it. CTest runs it at 1920x1080 and at 1280x720; without a display
// or XTEST it skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/media/testing.h"
// Last: Xlib defines plain words (None, Status) as macros.
#include "testing/program_display.h"

namespace {

using solvan::testing::Occurrences;
using solvan::testing::ReadTextFile;
using solvan::testing::ScopedVariable;

const char* const kOpenerId = "{3C0F7B52-8E4A-4D19-B6A1-72E95D0C4B38}";
const char* const kDisplayShow = "screen.show : FROM screen.VideoScreen2-OSD ";
const char* const kDisplayClose = "screen.close : FROM screen.VideoScreen2-OSD ";
const char* const kFromOpener = " : FROM screen.clip-opener ";

class VideoScreen2DisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  VideoScreen2DisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "video-screen2-display") {}
  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    LinkPlugin(VIDEO_SCREEN2_FOLDER, "VideoScreen2Service",
               {"VideoScreen2Service.so", "VideoScreen2Service.plugin", "VideoScreen2Service.tlb"});
    LinkPlugin(CLIP_OPENER_FOLDER, "ClipOpener", {"ClipOpener.so", "ClipOpener.plugin"});
    AddRootMenuItems(std::string("<menu-item id=\"17901\" caption=\"Clips\" image=\"group-videos\" plugin-id=\"") +
                     kOpenerId + "\"/>");
    // One button, OK on it plays the clip.
    std::filesystem::copy_file(std::string(SOLVAN_SOURCE_DIR) + "/players/screens/video_screen2/tests/opener/clip-opener.screen",
                               base_ + "root/themes/default/clip-opener.screen");
    std::string error;
    // Longer than the test may take: its end would close the screen.
    ASSERT_TRUE(solvan::media::MakeTestVideo(base_ + "red.mp4", 8000, 64, 48, &error, 1, 1, "red")) << error;
  }

  ::testing::AssertionResult Logged(const std::string& part, size_t count = 1) {
    if (Holds(DebugLog(), part, count)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not logged " << count << " times\n" << Diagnosis();
  }
  size_t Count(const std::string& part) const { return Occurrences(ReadTextFile(DebugLog()), part); }
  // Whether the screen's middle shows the clip's red.
  bool Red() {
    const unsigned long p = Pixel(0.5, 0.55);
    return ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80;
  }

  ScopedVariable clip_{"SOLVAN_CLIP_FILE", base_ + "red.mp4"};
};

TEST_F(VideoScreen2DisplayTest, AClipShowsItsPictureTheKeysDriveItsDisplayAndBackStopsIt) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // The module's group is the only one: OK launches it, OK on its button plays.
  Press({XK_Return});
  ASSERT_TRUE(Showing("clip-opener"));
  Press({XK_Return});
  ASSERT_TRUE(Logged("video2.play-file : FROM "));
  ASSERT_TRUE(Showing("VideoScreen2"));
  EXPECT_TRUE(Eventually([&] { return Red(); })) << "no red picture\n" << Diagnosis();
  // The display comes with the playing and goes by itself a few seconds later.
  ASSERT_TRUE(Logged(kDisplayShow));
  ASSERT_TRUE(Logged(kDisplayClose));
  Settle();
  FocusToolkitWindow();
  const size_t plays = Count("video2.play-file : FROM ");
  const size_t from_opener = Count(kFromOpener);
  const size_t shows = Count(kDisplayShow), closes = Count(kDisplayClose);
  // OK over the picture brings the display back, DOWN hides it (or its
  // time-out did meanwhile), UP brings it once more.
  Press({XK_Return});
  ASSERT_TRUE(Logged(kDisplayShow, shows + 1));
  Press({XK_Down});
  ASSERT_TRUE(Logged(kDisplayClose, closes + 1));
  Press({XK_Up});
  ASSERT_TRUE(Logged(kDisplayShow, shows + 2));
  EXPECT_EQ(Count("video2.play-file : FROM "), plays) << "OK reached the module's button\n" << Diagnosis();
  EXPECT_EQ(Count(kFromOpener), from_opener) << "keys reached the module's screen\n" << Diagnosis();
  Press({XK_Escape});
  ASSERT_TRUE(Logged("screen.close : FROM screen.VideoScreen2 "));
  ASSERT_TRUE(Logged("screen.showing : FROM screen.clip-opener ", 2));
  EXPECT_TRUE(Eventually([&] { return !Red(); })) << "the picture stays\n" << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
