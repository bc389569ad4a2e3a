// What the library's tests share: the suite's type library, a temporary
// library folder with a library object over it, and Debian's sqlite3 tool
// for looking at the section files from outside.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "library/media_library.h"
#include "testing/temp_folder.h"

namespace libtest {

// Runs sqlite3 on a file with one SQL text; its standard output, rows as
// lines with "|" between the fields.
inline std::string Sqlite(const std::string& file, const std::string& sql) {
  // The arguments go straight to the process with no shell between, so quotes and semicolons in
  // the SQL need no escaping. argv points into these strings, so args must stay as it is until the
  // spawn returns.
  std::vector<std::string> args{"sqlite3", "-batch", file, sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // The return value only tells whether the process could be run. A failing SQL text shows in
  // status, with its message in err, which is why both are checked below.
  bool ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                         &error);
  // Copied before the buffers are freed; out is null when the process could not be started.
  std::string result = out ? out : "";
  std::string problem = error ? error->message : (err ? err : "");
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  EXPECT_TRUE(ok && status == 0) << problem;
  return result;
}

inline std::string Str(HRESULT hr, const std::string& s) {
  solvan::objects::OleCheck(hr);
  return s;
}

class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB); }

  void SetUp() override { library_ = solvan::com::MakeCom<TMediaLibrary>(folder_); }
  void TearDown() override { library_ = nullptr; }

  // With create false a missing file gives a null pointer, not an error, so such callers have to
  // test the result.
  solvan::com::ComPtr<ISLSection> Open(const std::string& name, bool create = true) {
    solvan::com::ComPtr<ISLSection> s;
    solvan::objects::OleCheck(library_->OpenSection(name, solvan::oleauto::ToVariantBool(create), s.put()));
    return s;
  }
  // Nothing is put between folder and name, so folder_ has to end in a separator.
  std::string File(const std::string& name) const { return folder_ + name + ".mlf"; }

  // An item without a location gets one from its name: "One" is stored as "/media/One", and tests
  // look it up by that.
  solvan::com::ComPtr<ISLItem> AddItem(ISLSection* s, const std::string& name, const std::string& location = "") {
    solvan::com::ComPtr<ISLItem> item;
    solvan::objects::OleCheck(s->AddItem(name, location.empty() ? "/media/" + name : location, item.put()));
    return item;
  }
  // Adds an item with tag values, saved in one go.
  solvan::com::ComPtr<ISLItem> AddTagged(ISLSection* s, const std::string& name,
                            std::initializer_list<std::pair<const char*, const char*>> tags) {
    solvan::com::ComPtr<ISLItem> item = AddItem(s, name);
    solvan::com::ComPtr<ISolvanItem> values;
    solvan::objects::OleCheck(item->get_Tags(values.put()));
    for (auto& [tag, value] : tags) solvan::objects::OleCheck(values->put_Values(solvan::oleauto::Variant(tag), solvan::oleauto::Variant(value)));
    solvan::objects::OleCheck(item->SaveTags());
    return item;
  }
  // A null list and an empty one both give no names, so a test that must tell them apart has to
  // check the pointer itself.
  static std::vector<std::string> Names(ISLItemList* list) {
    std::vector<std::string> names;
    if (!list) return names;
    int32_t n = 0;
    solvan::objects::OleCheck(list->get_Count(&n));
    for (int32_t i = 0; i < n; ++i) {
      solvan::com::ComPtr<ISLItem> item;
      solvan::objects::OleCheck(list->get_Items(i, item.put()));
      std::string name;
      solvan::objects::OleCheck(item->get_Name(&name));
      names.push_back(name);
    }
    return names;
  }
  static int32_t DataVersion(ISLSection* s) {
    int32_t v = 0;
    solvan::objects::OleCheck(s->get_DataVersion(&v));
    return v;
  }

  // The order of these members matters. folder_ is initialised from temp_, and as destruction runs
  // backwards, the temporary folder goes last.
  solvan::testing::TempFolder temp_{"solvan-library"};
  std::string folder_ = temp_.Path();
  solvan::com::ComPtr<TMediaLibrary> library_;
};

}  // namespace libtest
