// The display tests' fixture of the radio and music video plug-in: a new
// installation on a virtual X server with the home menu, the base service
// (one saved portal ID, signed in at start) and the plug-in, the portal a
// loopback one over plain http. One test a program: the saved ID is
// written through the global-properties server of the test's process.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dataprotect/data_protect.h"
#include "portal/testing/portal_display.h"

namespace music_test {

using solvan::com::ComPtr;
using solvan::portal::testing::TPortalDisplayTest;

class MusicDisplayTest : public TPortalDisplayTest {
 protected:
  MusicDisplayTest()
      : TPortalDisplayTest(OVTV_PROGRAM, "music-display",
                           {MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, GLOBAL_PROPERTIES_SERVER}) {}

  void SetUp() override {
    TPortalDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkPlugin(MUSIC_FOLDER, "OrvelMusic", {"OrvelMusic.so", "OrvelMusic.plugin", "OrvelMusic.tlb"});
    ComPtr<ISolvanGlobalProperties> store;
    ASSERT_EQ(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                               reinterpret_cast<void**>(store.put())),
              S_OK);
    ASSERT_EQ(store->SetValue("orvel-base.login-tokens", "alice", solvan::dataprotect::Protect("tok-a")), S_OK);
    portal_.Set("/config/pwtoken_login", Body("0"));
    portal_.Set("/listServices", Body("<Services/>"));
  }
};

}  // namespace music_test
