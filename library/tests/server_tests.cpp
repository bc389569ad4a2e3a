// The staged server as other deliverables meet it: registered by its own
// DllRegisterServer, created by class, called early and late bound.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "library/media_library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

using solvan::com::ComError;
using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::InprocServerPath;
using solvan::com::LoadComLibrary;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;

namespace {

TEST(LibraryServerTest, RegistersAndServesNewLibraryObjects) {
  ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  const std::string folder = registry.folder() + "library/";
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("library", folder);

  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
  ASSERT_TRUE(server->register_server());
  ASSERT_EQ(server->register_server()(), S_OK);
  EXPECT_EQ(InprocServerPath(CLSID_MediaLibrary), std::filesystem::path(SOLVAN_LIBRARY_SERVER).lexically_normal().string());

  {
    ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISolvanLibrary> other = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    EXPECT_NE(library.get(), other.get());
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("Music", VARIANT_TRUE, section.put()));
    ASSERT_TRUE(section);
    EXPECT_TRUE(std::filesystem::exists(folder + "Music.mlf"));

    ComPtr<IDispatch> late;
    OleCheck(library->QueryInterface(IDispatch::kIID, reinterpret_cast<void**>(late.put())));
    EXPECT_EQ(VariantToInt32(CallByName(late.get(), "SectionCount", DISPATCH_PROPERTYGET, {})), 1);
    EXPECT_EQ(VariantToString(CallByName(late.get(), "SectionName", DISPATCH_PROPERTYGET, {Variant(int32_t(0))})),
              "Music");

    // Failures come back as error results with the library's own text.
    ComPtr<ISLItem> item;
    HRESULT hr = section->get_Items(3, item.put());
    EXPECT_TRUE(FAILED(hr));
    try {
      OleCheck(hr);
    } catch (const ComError& e) {
      EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    EXPECT_EQ(server->can_unload_now()(), S_FALSE);
  }
  EXPECT_EQ(server->can_unload_now()(), S_OK);
  EXPECT_EQ(server->unregister_server()(), S_OK);
}

}  // namespace
