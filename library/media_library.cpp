/*
 * Keeps a sorted list of the .mlf section files in one folder and works on the sections and
 * imports stored there. The constructor scans the folder once; after that the list changes only
 * through OpenSection and DeleteSection. A section is addressed by its name, from which
 * OpenSection forms a path, while SectionNameOf turns listed paths back into names. Each call that
 * needs the imports makes its own TSLImports object over the folder.
 */
#include "library/media_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/db/db.h"
#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "library/imports.h"
#include "library/section.h"
#include "library/section_schema.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::db::KeepTemporariesInMemory;
using solvan::db::OpenCreatedDatabase;
using solvan::library::SectionNameOf;

namespace fs = std::filesystem;

TMediaLibrary::TMediaLibrary() : TMediaLibrary(ReadLibraryFolder()) {}

TMediaLibrary::TMediaLibrary(std::string library_folder)
    : TSolvanIntfImpl(ISolvanLibrary::kIID, true), folder_(std::move(library_folder)) {
  // Names are appended directly to folder_, so it must end in a slash; an empty folder stays empty
  // rather than becoming the root.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  std::error_code ec;
  if (fs::is_directory(folder_, ec)) {
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      std::error_code file_ec;
      if (!entry.is_regular_file(file_ec)) continue;
      const std::string name = entry.path().filename().string();
      // The length test leaves out a file named just ".mlf", which would have no section name.
      if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".mlf")) AddSection(folder_ + name);
    }
  } else if (!folder_.empty()) {
    fs::create_directories(folder_, ec);  // a folder that cannot be made leaves the list empty
  }
}

void TMediaLibrary::AddSection(const std::string& path) {
  const std::string key = FoldCase(path);
  auto at = std::lower_bound(sections_.begin(), sections_.end(), key,
                             [](const std::string& s, const std::string& k) { return FoldCase(s) < k; });
  // lower_bound stops at the first path not less than the new one, so a duplicate can only be at
  // this position.
  if (at != sections_.end() && SameText(*at, path)) return;
  sections_.insert(at, path);
}

HRESULT TMediaLibrary::get_SectionCount(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(sections_.size()); }, count);
}

HRESULT TMediaLibrary::get_SectionName(int32_t index, std::string* name) {
  return Safe(
      [&] {
        if (index >= 0 && static_cast<size_t>(index) < sections_.size())
          *name = SectionNameOf(sections_[index], folder_);
      },
      name);
}

HRESULT TMediaLibrary::OpenSection(const std::string& name, VARIANT_BOOL create, ISLSection** section) {
  return Safe(
      [&] {
        const std::string trimmed = Trim(name);
        // A name holding a slash is taken as a full path; with folder "/lib/", "Jazz" becomes
        // "/lib/Jazz.mlf".
        const std::string path = trimmed.find('/') == std::string::npos ? folder_ + trimmed + ".mlf" : trimmed;
        bool is_new = false;
        ComPtr<IDB> db = OpenCreatedDatabase(path, slib::SectionCreationScript(), create != VARIANT_FALSE, &is_new);
        if (!db) return;
        // Imports add thousands of items in one transaction.
        KeepTemporariesInMemory(*db);
        // A new file was just built by the creation script; only an existing one may need
        // upgrading, before TSLSection uses it.
        if (!is_new) slib::UpgradeSection(db.get());
        db->SetNestedTransactions(true);
        AddSection(path);
        CopyToOut(MakeCom<TSLSection>(db, path, folder_), section);
      },
      section);
}

HRESULT TMediaLibrary::DeleteSection(const std::string& name) {
  return Safe([&] {
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
      if (!SameText(SectionNameOf(*it, folder_), name)) continue;
      std::error_code ec;
      fs::remove(*it, ec);  // a file that cannot be deleted is left as it is
      // erase invalidates the iterator, so the loop must end here.
      sections_.erase(it);
      break;
    }
    auto imports = MakeCom<TSLImports>(folder_);
    int32_t count = 0;
    OleCheck(imports->get_Count(&count));
    // Counting down keeps the positions still to visit valid, since deleting import 2 does not
    // move 0 and 1. The scan runs even when no listed section matched.
    for (int32_t i = count - 1; i >= 0; --i) {
      ComPtr<ISLImport> import;
      OleCheck(imports->get_Items(i, import.put()));
      std::string target;
      OleCheck(import->get_Section(&target));
      if (SameText(target, name)) OleCheck(imports->Delete(import.get()));
    }
  });
}

HRESULT TMediaLibrary::get_Imports(ISLImports** imports) {
  return Safe([&] { CopyToOut(MakeCom<TSLImports>(folder_), imports); }, imports);
}

HRESULT TMediaLibrary::RunImport(int32_t import_id, ISLImportProgress* progress, std::string* error_text,
                                 VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        *ok = VARIANT_FALSE;
        ComPtr<TSLImports> imports;
        // Failing to open the imports is reported in error_text with ok left false, not as an
        // error from OleCheck.
        try {
          imports = MakeCom<TSLImports>(folder_);
        } catch (const std::exception& e) {
          *error_text = std::string("Unable to open imports database : ") + e.what();
          return;
        }
        ComPtr<ISLImport> import;
        OleCheck(imports->FindImport(import_id, import.put()));
        if (!import) {
          *error_text = "Unable to find import with ID " + std::to_string(import_id);
          return;
        }
        OleCheck(import->Run(progress, error_text, ok));
      },
      error_text, ok);
}
