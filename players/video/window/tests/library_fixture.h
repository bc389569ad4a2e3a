// A real media library for the video window's tests: a registry of its own
// whose library folder lies in it, the SolvanLibrary server registered from
// the build, and a library object over it. Header only; the test program is
// built with SUITE_TYPELIB and SOLVAN_LIBRARY_SERVER.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

namespace solvan::testing {

class VideoLibrary {
 public:
  VideoLibrary() {
    EXPECT_TRUE(SUCCEEDED(
        RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("library", Folder());
    key.SetString("data", registry_.folder() + "data/");
    server_ = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    EXPECT_EQ(server_->register_server()(), S_OK);
    library_ = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  }
  ~VideoLibrary() { library_ = {}; }

  // The library folder, with a trailing "/".
  std::string Folder() const { return registry_.folder() + "library/"; }
  const solvan::com::ComPtr<ISolvanLibrary>& Library() const { return library_; }
  // The section, made when missing.
  solvan::com::ComPtr<ISLSection> Section(const std::string& name) const {
    solvan::com::ComPtr<ISLSection> section;
    solvan::objects::OleCheck(library_->OpenSection(name, VARIANT_TRUE, section.put()));
    return section;
  }
  // A stored tag of an item, read afresh from its file; "" when it has none.
  std::string Tag(const std::string& section, const std::string& external_id, const std::string& tag) const {
    solvan::com::ComPtr<ISLSection> opened;
    solvan::objects::OleCheck(library_->OpenSection(section, VARIANT_FALSE, opened.put()));
    if (!opened) return "(no section)";
    solvan::com::ComPtr<ISLItem> item;
    solvan::objects::OleCheck(opened->FindItemByExternalID(external_id, item.put()));
    if (!item) return "(no item)";
    solvan::com::ComPtr<ISolvanItem> tags;
    solvan::objects::OleCheck(item->get_Tags(tags.put()));
    solvan::oleauto::Variant value;
    solvan::objects::OleCheck(tags->GetValueDef(tag, solvan::oleauto::Variant(""), &value));
    return solvan::oleauto::VariantToString(value);
  }
  // Adds an item with an external id and tags.
  solvan::com::ComPtr<ISLItem> Add(const std::string& section, const std::string& name, const std::string& location,
                                  const std::string& external_id,
                                  std::initializer_list<std::pair<const char*, const char*>> tags = {}) const {
    solvan::com::ComPtr<ISLItem> item;
    solvan::objects::OleCheck(Section(section)->AddItem(name, location, item.put()));
    solvan::objects::OleCheck(item->put_ExternalID(external_id));
    if (tags.size() > 0) {
      solvan::com::ComPtr<ISolvanItem> values;
      solvan::objects::OleCheck(item->get_Tags(values.put()));
      for (const auto& [k, v] : tags)
        solvan::objects::OleCheck(values->put_Values(solvan::oleauto::Variant(k), solvan::oleauto::Variant(v)));
      solvan::objects::OleCheck(item->SaveTags());
    }
    return item;
  }

 private:
  solvan::registry::ScopedTestRegistry registry_;
  std::shared_ptr<solvan::com::ComLibrary> server_;
  solvan::com::ComPtr<ISolvanLibrary> library_;
};

}  // namespace solvan::testing
