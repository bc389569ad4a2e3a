// For filing and space tests: a real media library in the test's folder, a
// recording folder there and one on a tmpfs (another file system), and a
// logger that keeps its lines without their prefixes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "tv/engine/filing/recording_space.h"
#include "tv/engine/testing/listings_fixture.h"

namespace solvan::tv::testing {

// The media library reads its folder once per process, so every case of a
// process shares one, removed when the process ends.
inline const std::string& ProcessLibraryFolder() {
  static const solvan::testing::TempFolder folder("solvan-filing-library");
  return folder.Path();
}

class FilingTest : public ListingsTest {
 protected:
  void SetUp() override {
    ListingsTest::SetUp();
    solvan::registry::RegKey key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("library", ProcessLibraryFolder());
    key.SetString("data", folder_ + "data/");
    server_ = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);
    // Each case starts without a recordings section.
    if (Section(false)) solvan::objects::OleCheck(Library()->DeleteSection(kRecordingsSection));
    rec_ = folder_ + "rec/";
    std::filesystem::create_directories(rec_);
    // A folder on another file system, when the machine has a tmpfs.
    const std::string shm = "/dev/shm/solvan-filing-" + std::to_string(getpid()) + "/";
    std::error_code ec;
    if (std::filesystem::create_directories(shm, ec) && !SameDrive(shm, rec_)) other_ = shm;
    else std::filesystem::remove_all(shm, ec);
    logger_ = solvan::com::MakeCom<TStringsLogger>(&lines_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!other_.empty()) std::filesystem::remove_all(other_, ec);
    logger_ = nullptr;
    server_ = nullptr;
    ListingsTest::TearDown();
  }

  static solvan::com::ComPtr<ISolvanLibrary> Library() { return solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary); }

  solvan::com::ComPtr<ISLSection> Section(bool create = true) {
    solvan::com::ComPtr<ISLSection> section;
    solvan::objects::OleCheck(Library()->OpenSection(kRecordingsSection, create ? VARIANT_TRUE : VARIANT_FALSE, section.put()));
    return section;
  }

  // A recording file of some bytes; answers its path.
  static std::string MakeFile(const std::string& path, const std::string& bytes = "recording") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A recordings-section entry with the tags given (name=value pairs).
  void AddEntry(const std::string& name, const std::string& location,
                const std::vector<std::pair<std::string, std::string>>& tags) {
    solvan::com::ComPtr<ISLItem> item;
    solvan::objects::OleCheck(Section()->AddItem(name, location, item.put()));
    solvan::com::ComPtr<ISolvanItem> values;
    solvan::objects::OleCheck(item->get_Tags(values.put()));
    for (const auto& [k, v] : tags) solvan::objects::OleCheck(values->put_Values(solvan::oleauto::Variant(k), solvan::oleauto::Variant(v)));
    solvan::objects::OleCheck(item->SaveTags());
  }

  std::vector<std::string> Locations() {
    solvan::com::ComPtr<ISLItemList> all;
    solvan::objects::OleCheck(Section()->get_AllItems(all.put()));
    int32_t n = 0;
    solvan::objects::OleCheck(all->get_Count(&n));
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) {
      solvan::com::ComPtr<ISLItem> item;
      solvan::objects::OleCheck(all->get_Items(i, item.put()));
      std::string location;
      solvan::objects::OleCheck(item->get_Location(&location));
      out.push_back(location);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The logged lines without their prefixes.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < lines_.Count(); ++i) {
      const std::string& line = lines_[i];
      size_t pos = 0;
      for (int k = 0; k < 3 && pos != std::string::npos; ++k) {
        pos = line.find(" : ", pos);
        if (pos != std::string::npos) pos += 3;
      }
      out.push_back(pos == std::string::npos ? line : line.substr(pos));
    }
    return out;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& l : Lines())
      if (l == text) return true;
    return false;
  }

  std::string rec_, other_;
  TStringList lines_;
  solvan::com::ComPtr<ILogger> logger_;
  std::shared_ptr<solvan::com::ComLibrary> server_;
};

}  // namespace solvan::tv::testing
