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
  // The type library and the library folder are both registered before the first object is
  // created, since a library object takes its folder from the registry at creation.
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  const std::string folder = registry.folder() + "library/";
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("library", folder);

  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
  ASSERT_TRUE(server->register_server());
  ASSERT_EQ(server->register_server()(), S_OK);
  // The build's path is normalised before the comparison, because the two are compared as text and
  // "a/../b" would differ from "b".
  EXPECT_EQ(InprocServerPath(CLSID_MediaLibrary), std::filesystem::path(SOLVAN_LIBRARY_SERVER).lexically_normal().string());

  {
    // The inner block limits the life of every pointer to the server's objects. While they live
    // the server must refuse to unload with S_FALSE; after the block it must answer S_OK. A
    // pointer moved out of the block would break the second check.
    ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISolvanLibrary> other = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    // Two creations give two objects; the class is not a shared single instance.
    EXPECT_NE(library.get(), other.get());
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("Music", VARIANT_TRUE, section.put()));
    ASSERT_TRUE(section);
    EXPECT_TRUE(std::filesystem::exists(folder + "Music.mlf"));

    ComPtr<IDispatch> late;
    OleCheck(library->QueryInterface(IDispatch::kIID, reinterpret_cast<void**>(late.put())));
    // Late bound calls go by name through IDispatch and must see the state made by the early bound
    // OpenSection: one section, at index 0.
    EXPECT_EQ(VariantToInt32(CallByName(late.get(), "SectionCount", DISPATCH_PROPERTYGET, {})), 1);
    EXPECT_EQ(VariantToString(CallByName(late.get(), "SectionName", DISPATCH_PROPERTYGET, {Variant(int32_t(0))})),
              "Music");

    // Failures come back as error results with the library's own text.
    ComPtr<ISLItem> item;
    // The section is new and empty, so any index is out of range. OleCheck turns the failed result
    // into a ComError that carries the text.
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

// Each library object works in the folder the registry names at its
// creation: a section of the same name in an earlier folder is not its own.
TEST(LibraryServerTest, EachLibraryObjectKeepsTheFolderOfItsCreation) {
  ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  // Declared before the object pointers, so it is destroyed after them: locals go in reverse
  // order, and the objects need the server's code until their last release.
  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
  ASSERT_EQ(server->register_server()(), S_OK);
  // Writes the folder anew before each creation, which gives two live libraries with different
  // folders. The names have no trailing slash, so the library must add the separator itself to
  // reach "second/Music.mlf".
  auto library_in = [&](const std::string& folder) {
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("library", folder);
    return CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  };
  ComPtr<ISolvanLibrary> first = library_in(registry.folder() + "first");
  ComPtr<ISLSection> music;
  OleCheck(first->OpenSection("Music", VARIANT_TRUE, music.put()));
  ASSERT_TRUE(music);

  ComPtr<ISolvanLibrary> second = library_in(registry.folder() + "second");
  // Starts at -1 so that a zero can only come from the call.
  int32_t count = -1;
  OleCheck(second->get_SectionCount(&count));
  EXPECT_EQ(count, 0);
  ComPtr<ISLSection> none;
  // With VARIANT_FALSE a section that is not there is not created: the call succeeds and gives
  // null. "Music" exists in the first folder only, so finding it here would mean that the folders
  // are mixed up.
  OleCheck(second->OpenSection("Music", VARIANT_FALSE, none.put()));
  EXPECT_FALSE(none);
  ComPtr<ISLSection> own;
  // The first library still holds its own "Music" open, so both sections of that name are alive at
  // once.
  OleCheck(second->OpenSection("Music", VARIANT_TRUE, own.put()));
  EXPECT_TRUE(std::filesystem::exists(registry.folder() + "second/Music.mlf"));
  std::string name;
  OleCheck(own->get_Name(&name));
  EXPECT_EQ(name, "Music");
  EXPECT_EQ(server->unregister_server()(), S_OK);
}

}  // namespace
