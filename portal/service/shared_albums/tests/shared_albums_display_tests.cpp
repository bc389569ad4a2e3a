// A new installation on a virtual X server with the home menu, the base
// service (one saved portal ID, signed in at start) and the shared photo
// albums module, the portal a loopback one over plain http. By arrows,
// letters and Return alone the module is opened from the home menu's
// "Photos" entry, a portal ID typed on its keyboard and added, that
// person's album opened, and Back leads out to the home menu. CTest runs it
// at 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <string>

#include "portal/service/helper/tests/album_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

class SharedAlbumsDisplayTest : public album_test::TAlbumDisplayTest {
 protected:
  SharedAlbumsDisplayTest()
      : TAlbumDisplayTest("shared-albums-display", SHARED_ALBUMS_FOLDER, "SharedPhotoAlbumsModule") {}

  void SetUp() override {
    TAlbumDisplayTest::SetUp();
    if (IsSkipped()) return;
    portal_.Set("/photo/albums?oid=bob", Body("<Albums><Album id=\"b1\"><Caption>Beach</Caption><numPhotos>2</numPhotos>"
                                              "</Album></Albums>"));
    std::string photos = "<Photos>";
    for (const char* n : {"1", "2"})
      photos += std::string("<Photo id=\"b1-") + n + "\"><Caption>Photo " + n + "</Caption><Image>" + Portal() +
                "/pictures/b1-" + n + ".jpg</Image></Photo>";
    portal_.Set("/photo/photos?oid=bob&aid=b1", Body(photos + "</Photos>"));
  }
};

TEST_F(SharedAlbumsDisplayTest, KeysAddAnIdOpenTheirAlbumAndLeadBackToTheHomeMenu) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Photos" is the only group here: OK opens it, RIGHT reaches its ways,
  // DOWN passes "Public Photos", OK launches "Shared Photo Albums".
  Press({XK_Return, XK_Right, XK_Down, XK_Return});
  ASSERT_TRUE(Showing("OrvelPhotosSharedAlbums"));
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.login-ok : FROM ")) << Diagnosis();
  // "Add a new user" is chosen: OK reaches the keys, the letters type the
  // ID, DOWN past the last row of keys reaches OK below them.
  Press({XK_Return, XK_b, XK_o, XK_b});
  Press({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down});
  Press({XK_Return});
  ASSERT_TRUE(Asked("/photo/albums", "oid=bob")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.download-ok : FROM ")) << Diagnosis();
  // RIGHT to bob's albums, OK opens the first.
  Press({XK_Right, XK_Return});
  ASSERT_TRUE(Asked("/photo/photos", "oid=bob&aid=b1")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.response.download-ok : FROM ", 2)) << Diagnosis();
  // Back to the people, and out.
  Press({XK_Escape, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
