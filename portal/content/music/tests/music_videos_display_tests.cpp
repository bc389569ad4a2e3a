// The music videos on a virtual X server (see music_display.h). By arrows,
// Return and Escape alone, from the home menu's "Music" entry: the music
// videos are opened, their three lists switched and a video show started
// (its queue messages in the program's debug log, where no video player
// takes them), and Back returns to the home menu. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "portal/content/music/tests/music_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using music_test::MusicDisplayTest;

TEST_F(MusicDisplayTest, KeysSwitchTheVideoListsStartAShowAndGoBackHome) {
  auto videos = [](const std::string& first, const std::string& second) {
    return "<LIST><LIST_ROW><VIDEO ID='" + first + "'><ARTIST><NAME>Artist " + first +
           "</NAME><IMAGE_PATH_135></IMAGE_PATH_135></ARTIST><TITLE>Title " + first +
           "</TITLE></VIDEO></LIST_ROW><LIST_ROW><VIDEO ID='" + second + "'><ARTIST><NAME>Artist " + second +
           "</NAME><IMAGE_PATH_135></IMAGE_PATH_135></ARTIST><TITLE>Title " + second + "</TITLE></VIDEO></LIST_ROW></LIST>";
  };
  portal_.Set("/musicvideos/video_xml.asp?t=1",
              Body("<O><FEATUREDGENRES><FEATUREDGENRE><VIDEO artistImage='' artistName='Featured' videoName='One' "
                   "videoID='1'/></FEATUREDGENRE></FEATUREDGENRES></O>"));
  portal_.Set("/musicvideos/top_xml.asp?n=100&p=1", Body("<O><MV_TOP_VIDEOS_LIST>" + videos("21", "22") +
                                                         "</MV_TOP_VIDEOS_LIST></O>"));
  portal_.Set("/musicvideos/new_xml.asp?n=100&p=1", Body("<O><MV_RECENTLY_ADDED_VIDEOS_LIST>" + videos("31", "32") +
                                                         "</MV_RECENTLY_ADDED_VIDEOS_LIST></O>"));
  portal_.Set("/musicvideos/videoShow.asp?vid=32",
              Body("<O><VIDEOSHOW><VIDEO ID='ad' mediaURL='" + Portal() + "/ads/a.asx'/><VIDEO ID='32' mediaURL='" +
                   Portal() + "/musicvideos/mediainfo.asp?id=32'/></VIDEOSHOW></O>"));
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // OK opens "Music", RIGHT reaches its launch modes, DOWN the second
  // ("Music videos"), OK launches it.
  Press({XK_Return, XK_Right, XK_Down, XK_Return});
  ASSERT_TRUE(Showing("OrvelMusic"));
  ASSERT_TRUE(Asked("/musicvideos/video_xml.asp", "t=1")) << Diagnosis();
  // DOWN and OK: "Top 100 Videos"; again: "New Videos".
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/musicvideos/top_xml.asp", "n=100&p=1")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.generic-download-ok : FROM ", 2)) << Diagnosis();
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/musicvideos/new_xml.asp", "n=100&p=1")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.generic-download-ok : FROM ", 3)) << Diagnosis();
  // RIGHT to the videos, DOWN to the second, OK starts its show.
  Press({XK_Right, XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/musicvideos/videoShow.asp", "vid=32")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "video.clear-queue : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "video.add-to-queue : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "video.now-playing : FROM ")) << Diagnosis();
  // Back moves to the lists, Back again closes the music videos.
  Press({XK_Escape, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
