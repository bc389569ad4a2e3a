// A new installation on a virtual X server with the home menu, the base
// service (one saved portal ID, signed in at start) and the radio plug-in,
// the portal a loopback one over plain http. By arrows, Return and Escape
// alone the internet radio is opened from the home menu's "Music" entry, a
// genre chosen and one of its stations started (the station file handed to
// the music player), and Back returns to the home menu. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "portal/content/music/tests/music_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using music_test::MusicDisplayTest;

TEST_F(MusicDisplayTest, KeysChooseAGenreStartAStationAndGoBackHome) {
  portal_.Set("/wavelander/default_xml.asp",
              Body("<O><APPMINI><CATEGORY id='11'>Rock</CATEGORY><CATEGORY id='12'>Jazz</CATEGORY></APPMINI></O>"));
  for (const char* id : {"11", "12"})
    portal_.Set(std::string("/wavelander/category_xml.asp?i=") + id,
                Body(std::string("<O><CATEGORY><NAME>Genre ") + id + "</NAME>"
                     "<STATION id='" + id + "1'><NAME>First of " + id + "</NAME><ARTIST><IMAGE></IMAGE></ARTIST></STATION>"
                     "<STATION id='" + id + "2'><NAME>Second of " + id + "</NAME><ARTIST><IMAGE></IMAGE></ARTIST></STATION>"
                     "</CATEGORY></O>"));
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Music" is the only group here: OK opens it, RIGHT reaches its launch
  // modes, OK launches the first ("Internet radio").
  Press({XK_Return, XK_Right, XK_Return});
  ASSERT_TRUE(Showing("OrvelMusic"));
  ASSERT_TRUE(Asked("/wavelander/category_xml.asp", "i=11")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.generic-download-ok : FROM ", 2)) << Diagnosis();
  // DOWN twice from "My Station" to "Jazz", OK shows its stations.
  Press({XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/wavelander/category_xml.asp", "i=12")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.generic-download-ok : FROM ", 3)) << Diagnosis();
  // RIGHT to the stations, DOWN to the second, OK starts it.
  Press({XK_Right, XK_Down, XK_Return});
  ASSERT_TRUE(Holds(DebugLog(), "music.play-file : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "music.show-now-playing : FROM ")) << Diagnosis();
  // Back moves to the genres, Back again closes the radio.
  Press({XK_Escape, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
