// For the photo album modules' display tests: the real program with the
// home menu, the base service (one saved portal ID, signed in at start), the
// public photos module whose home-menu entry "Photos" leads to the album
// modules, and the album module under test; the loopback portal lists the
// photo service and its two list calls. A subclass sets its lists after
// SetUp. Header only; the test target defines OVTV_PROGRAM,
// MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, LUMBRA_FOLDER and
// GLOBAL_PROPERTIES_SERVER, and links what portal_display.h names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dataprotect/data_protect.h"
#include "portal/testing/portal_display.h"

namespace album_test {

class TAlbumDisplayTest : public solvan::portal::testing::TPortalDisplayTest {
 protected:
  // module: the album module's name, staged in module_folder.
  TAlbumDisplayTest(std::string_view stem, std::string module_folder, std::string module)
      : TPortalDisplayTest(OVTV_PROGRAM, stem, {MAIN_MENU_FOLDER, BASE_SERVICE_FOLDER, GLOBAL_PROPERTIES_SERVER}),
        module_folder_(std::move(module_folder)),
        module_(std::move(module)) {}

  void SetUp() override {
    TPortalDisplayTest::SetUp();
    if (IsSkipped()) return;
    const std::string so = module_ + ".so", plugin = module_ + ".plugin", tlb = module_ + ".tlb";
    LinkPlugin(module_folder_, module_, {so.c_str(), plugin.c_str(), tlb.c_str()});
    LinkPlugin(LUMBRA_FOLDER, "LumbraModule", {"LumbraModule.so", "LumbraModule.plugin"});
    solvan::com::ComPtr<ISolvanGlobalProperties> store;
    ASSERT_EQ(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                               reinterpret_cast<void**>(store.put())),
              S_OK);
    ASSERT_EQ(store->SetValue("orvel-base.login-tokens", "alice", solvan::dataprotect::Protect("tok-a")), S_OK);
    portal_.Set("/config/pwtoken_login", Body("0"));
    portal_.Set("/listServices",
                Body("<Services><Service><id>photo</id><url>" + Portal() + "/photo/list</url></Service></Services>"));
    portal_.Set("/photo/list", Body("<Services><Service><id>listAlbums</id><Url>" + Portal() +
                                    "/photo/albums</Url></Service><Service><id>listPhotos</id><Url>" + Portal() +
                                    "/photo/photos</Url></Service></Services>"));
  }

 private:
  std::string module_folder_, module_;
};

}  // namespace album_test
