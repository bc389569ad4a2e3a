// The loaders' tests: the suite's type library, fixture files in a temporary
// folder, and entries read back as texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "players/video/playlists/playlist_files.h"
#include "players/video/playlists/playlist_loaders.h"
#include "testing/temp_folder.h"

class PlayListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    solvan::objects::UseSuiteTypeLibraryFile(std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
  }

  // Each entry as the values of names, joined by "|".
  static std::vector<std::string> Entries(ISolvanItemList* list, const std::vector<std::string>& names) {
    std::vector<std::string> entries;
    int32_t n = 0;
    solvan::objects::OleCheck(list->get_Count(&n));
    for (int32_t i = 0; i < n; ++i) {
      solvan::com::ComPtr<ISolvanItem> item;
      solvan::objects::OleCheck(list->get_Items(i, item.put()));
      std::string text;
      for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) text += "|";
        text += solvan::playlists::TextValue(item.get(), names[k]);
      }
      entries.push_back(text);
    }
    return entries;
  }
  static solvan::com::ComPtr<ISolvanItemList> Load(IPlayListLoader* loader, const std::string& path,
                                                   ISolvanItem* source = nullptr) {
    solvan::com::ComPtr<ISolvanItemList> list;
    loader->Load(source, path, list);
    EXPECT_NE(list, nullptr);
    return list;
  }
  static std::string ErrorOf(IPlayListLoader* loader, const std::string& path) {
    try {
      Load(loader, path);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> expected;  // the entries' values of the names; "<dir>": the list's folder
  };
  // Each case's text as "list.<ext>" in a folder of its own, loaded and read back.
  template <class Loader>
  void RunCases(const std::string& ext, const std::vector<std::string>& names, const std::vector<Case>& cases) {
    auto loader = solvan::com::MakeCom<Loader>();
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string dir = "case" + std::to_string(n++);
      std::vector<std::string> expected = c.expected;
      for (std::string& e : expected)
        for (size_t at; (at = e.find("<dir>")) != std::string::npos;) e.replace(at, 5, temp_.Path() + dir);
      EXPECT_EQ(Entries(Load(loader.get(), temp_.Write(dir + "/list." + ext, c.text)).get(), names), expected);
    }
  }

  solvan::testing::TempFolder temp_;
};
