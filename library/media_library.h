// The media library object: the entry point that lists the section files of
// the library folder and opens, creates and deletes sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_server.h"

class TMediaLibrary : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanLibrary> {
 public:
  // Over the installation's library folder.
  TMediaLibrary();
  // Over the given folder (ending in "/").
  explicit TMediaLibrary(std::string library_folder);

  HRESULT get_SectionCount(int32_t* count) override;
  HRESULT get_SectionName(int32_t index, std::string* name) override;
  HRESULT OpenSection(const std::string& name, VARIANT_BOOL create, ISLSection** section) override;
  HRESULT DeleteSection(const std::string& name) override;
  HRESULT get_Imports(ISLImports** imports) override;
  HRESULT RunImport(int32_t import_id, ISLImportProgress* progress, std::string* error_text,
                    VARIANT_BOOL* ok) override;

  const std::string& LibraryFolder() const { return folder_; }

 private:
  void AddSection(const std::string& path);

  solvan::com::ComModuleObject module_;
  std::string folder_;
  std::vector<std::string> sections_;  // full paths, sorted ignoring case, no duplicates
};
