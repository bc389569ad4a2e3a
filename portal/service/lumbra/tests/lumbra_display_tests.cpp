// A new installation on a virtual X server with the home menu, the base
// service (one saved portal ID, signed in at start) and the photo-sharing
// browse module, the portal a loopback one over plain http that answers the
// service's REST calls and serves the pictures. By arrows, Return and Escape
// alone the public photos are opened from the home menu's "Photos" entry, a
// group chosen and shown, the slide show asked for, and Back returns to the
// home menu. CTest runs it at 1920x1080 and at 1280x720; without a display or
// XTEST it skips.
#include <gtest/gtest.h>

#include <string>

// Before anything that brings in Xlib, whose macros clash with the server's names.
#include "testing/image_test_util.h"

#include "platform/dataprotect/data_protect.h"
#include "portal/testing/portal_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using solvan::com::ComPtr;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TPortalDisplayTest;

constexpr const char* kRest = "/services/rest/";

class LumbraDisplayTest : public TPortalDisplayTest {
 protected:
  LumbraDisplayTest()
      : TPortalDisplayTest(OVTV_PROGRAM, "lumbra-display",
                           {MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, GLOBAL_PROPERTIES_SERVER}) {}

  void SetUp() override {
    TPortalDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkPlugin(LUMBRA_FOLDER, "LumbraModule", {"LumbraModule.so", "LumbraModule.plugin"});
    ComPtr<ISolvanGlobalProperties> store;
    ASSERT_EQ(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                               reinterpret_cast<void**>(store.put())),
              S_OK);
    ASSERT_EQ(store->SetValue("orvel-base.login-tokens", "alice", solvan::dataprotect::Protect("tok-a")), S_OK);
    portal_.Set("/config/pwtoken_login", Body("0"));
    portal_.Set("/listServices", Body("<Services/>"));
    // The selection answers with two photos, every group with two others.
    const std::string selection = std::string(kRest) +
                                  "?method=lumbra.interestingness.getList&api_key=5f3c9a1e7b2d4086c1e9f0a3b7d2c845"
                                  "&extras=owner_name";
    portal_.Set(selection, Body("<rsp stat='ok'><photos>"
                                "<photo id='1' server='5' secret='a1' title='Quay' ownername='ann'/>"
                                "<photo id='2' server='5' secret='b2' title='Pier' ownername='bob'/>"
                                "</photos></rsp>"));
    portal_.Set(kRest, Body("<rsp stat='ok'><photos>"
                            "<photo id='3' server='6' secret='c3' title='Field'/>"
                            "<photo id='4' server='6' secret='d4' ownername='dee'/>"
                            "</photos></rsp>"));
    TFixture picture = Body(imgtest::Encode(imgtest::Solid(64, 48, 0xFF2266AA), "image/jpeg"));
    picture.ContentType = "image/jpeg";
    for (const char* path : {"/5/1_a1.jpg", "/5/2_b2.jpg", "/6/3_c3.jpg", "/6/4_d4.jpg"}) portal_.Set(path, picture);
  }
};

TEST_F(LumbraDisplayTest, KeysChooseAGroupShowItsPicturesPlayTheSlideShowAndGoBackHome) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Photos" is the only group here: OK opens it, RIGHT reaches "Public
  // Photos", OK launches it.
  Press({XK_Return, XK_Right, XK_Return});
  ASSERT_TRUE(Showing("OrvelLumbra"));
  ASSERT_TRUE(AskedWith(kRest, "method=lumbra.interestingness.getList")) << Diagnosis();
  ASSERT_TRUE(Asked("/5/1_a1.jpg")) << Diagnosis();
  // DOWN to the first featured group, OK shows it.
  Press({XK_Down, XK_Return});
  ASSERT_TRUE(AskedWith(kRest, "method=lumbra.groups.pools.getPhotos")) << Diagnosis();
  ASSERT_TRUE(Asked("/6/3_c3.jpg")) << Diagnosis();
  // DOWN past the last source reaches the slide show; OK plays it.
  Press({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
  ASSERT_TRUE(Holds(DebugLog(), "slideshow.start : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "slideshow.files : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "orvel-base.page-stamp : FROM ")) << Diagnosis();
  // Back returns to the sources, Back again closes the module.
  Press({XK_Escape, XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "plugin.close : FROM ")) << Diagnosis();
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
