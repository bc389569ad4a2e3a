#include "library/media_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/db.h"
#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "library/section.h"
#include "library/section_schema.h"

namespace fs = std::filesystem;

TMediaLibrary::TMediaLibrary() : TMediaLibrary(GetLibraryFolder()) {}

TMediaLibrary::TMediaLibrary(std::string library_folder)
    : TSolvanIntfImpl(ISolvanLibrary::kIID, true), folder_(std::move(library_folder)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  std::error_code ec;
  if (fs::is_directory(folder_, ec)) {
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      std::error_code file_ec;
      if (!entry.is_regular_file(file_ec)) continue;
      const std::string name = entry.path().filename().string();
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
        const std::string path = trimmed.find('/') == std::string::npos ? folder_ + trimmed + ".mlf" : trimmed;
        std::error_code ec;
        const bool is_new = !fs::exists(path, ec);
        if (is_new && !create) return;
        ComPtr<IDB> db = TSQLiteDatabase::Create(path);
        if (is_new) {
          try {
            db->Exec(slib::SectionCreationScript());
          } catch (...) {
            db = nullptr;
            fs::remove(path, ec);  // a half-made new file holds nothing worth keeping
            throw;
          }
        } else {
          slib::UpgradeSection(db.get());
        }
        db->SetNestedTransactions(true);
        AddSection(path);
        *section = ComPtr<TSLSection>(new TSLSection(db, path, folder_)).Detach();
      },
      section);
}

HRESULT TMediaLibrary::DeleteSection(const std::string& name) {
  return Safe([&] {
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
      if (!SameText(SectionNameOf(*it, folder_), name)) continue;
      std::error_code ec;
      fs::remove(*it, ec);  // a file that cannot be deleted is left as it is
      sections_.erase(it);
      break;
    }
    // The imports aimed at the section go with the imports database, which
    // this build does not contain yet.
  });
}

HRESULT TMediaLibrary::get_Imports(ISLImports** imports) {
  return Safe([&] { throw ComError(E_NOTIMPL, "The imports database is not available"); }, imports);
}

HRESULT TMediaLibrary::RunImport(int32_t, ISLImportProgress*, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        *ok = VARIANT_FALSE;
        *error_text = "Unable to open imports database : The imports database is not available";
      },
      error_text, ok);
}
