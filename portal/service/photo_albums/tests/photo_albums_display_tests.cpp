// A new installation on a virtual X server with the home menu, the base
// service (one saved portal ID, signed in at start) and the own photo albums
// module, the portal a loopback one over plain http. By arrows and Return
// alone the albums are opened from the home menu's "Photos" entry, a second
// album chosen, a photo played and then the whole album, and Back closes
// the module. CTest runs it at 1920x1080 and at 1280x720; without a display
// or XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "portal/service/helper/tests/album_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

class AlbumsDisplayTest : public album_test::TAlbumDisplayTest {
 protected:
  AlbumsDisplayTest() : TAlbumDisplayTest("photo-albums-display", PHOTO_ALBUMS_FOLDER, "PhotoAlbumsModule") {}

  void SetUp() override {
    TAlbumDisplayTest::SetUp();
    if (IsSkipped()) return;
    portal_.Set("/photo/albums", Body("<Albums><Album id=\"a1\"><Caption>Beach</Caption><Desc>At the sea</Desc></Album>"
                                      "<Album id=\"a2\"><Caption>Garden</Caption></Album></Albums>"));
    for (const char* id : {"a1", "a2"}) {
      std::string photos = "<Photos>";
      for (const char* n : {"1", "2"})
        photos += std::string("<Photo id=\"") + id + "-" + n + "\"><Caption>Photo " + n + "</Caption><Image>" +
                  Portal() + "/pictures/" + id + "-" + n + ".jpg</Image></Photo>";
      portal_.Set(std::string("/photo/photos?aid=") + id, Body(photos + "</Photos>"));
    }
  }
};

TEST_F(AlbumsDisplayTest, KeysOpenAnAlbumPlayAPhotoAndTheAlbumThenClose) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Photos" is the only group here: OK opens it, RIGHT reaches its ways,
  // DOWN passes "Public Photos", OK launches "My Photo Albums".
  Press({XK_Return, XK_Right, XK_Down, XK_Return});
  ASSERT_TRUE(Showing("OrvelPhotosAlbums"));
  ASSERT_TRUE(Asked("/photo/albums")) << Diagnosis();
  ASSERT_TRUE(Asked("/photo/photos", "aid=a1")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.download-ok : FROM ", 2)) << Diagnosis();
  // DOWN to "Garden", OK opens it.
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Asked("/photo/photos", "aid=a2")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.download-ok : FROM ", 3)) << Diagnosis();
  // RIGHT to its photos, RIGHT to the second, OK plays from it.
  Press({XK_Right, XK_Right, XK_Return});
  ASSERT_TRUE(Holds(DebugLog(), "slideshow.start : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "slideshow.files : FROM ")) << Diagnosis();
  // DOWN to the slide show, OK plays the album from its start and stamps the page.
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(Holds(DebugLog(), "slideshow.start : FROM ", 2)) << Diagnosis();
  ASSERT_TRUE(AskedWith("/ws/misc/V1/getAd", "spaceid=2015050088")) << Diagnosis();
  // Back to the photos, to the albums, and out.
  Press({XK_Escape, XK_Escape, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
