#include "tv/engine/xmltv/xmltv_wizard.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "foundation/directory_scan.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/update/update_session.h"
#include "tv/engine/xmltv/xmltv_import.h"

namespace {

std::string Property(ISolvanItem& properties, const char* name) {
  Variant value;
  OleCheck(properties.get_Values(Variant(std::string(name)), &value));
  return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
}

// Deletes or renames the imported files; a failure is logged only.
void AfterImport(ComPtr<ISolvanLog> log, const std::string& action, const std::vector<std::string>& files) {
  log->Write("");
  for (const std::string& file : files) {
    if (SameText(action, "delete")) {
      const bool ok = std::remove(file.c_str()) == 0;
      log->Write(Format(ok ? "Deleted \"%s\"" : "Failed to delete \"%s\"", {file}));
    } else if (SameText(action, "rename")) {
      const std::string renamed = file + ".imported";
      const bool ok = std::rename(file.c_str(), renamed.c_str()) == 0;
      log->Write(Format(ok ? "Renamed \"%s\" to \"%s\"" : "Failed to rename \"%s\" to \"%s\"", {file, renamed}));
    }
  }
}

}  // namespace

void TXMLTVListingsWizard::ReportProgress(ITVListingsImportSystem& system, int32_t percent, const std::string& text) {
  ComPtr<ISLImportProgress> progress;
  OleCheck(system.get_Progress(progress.put()));
  VARIANT_BOOL go_on = VARIANT_TRUE;
  OleCheck(progress->Progress(percent, text, &go_on));
  if (go_on == VARIANT_FALSE) throw std::runtime_error("canceled");
}

void TXMLTVListingsWizard::Log(ITVListingsImportSystem& system, const std::string& text) {
  ComPtr<ISolvanLog> log;
  OleCheck(system.get_Log(log.put()));
  OleCheck(log->Write(text));
}

bool TXMLTVListingsWizard::Import(ISolvanItem& properties, ITVListingsImportSystem& system,
                                  std::string& error_message) {
  try {
    const bool folder_mode = Property(properties, "mode") == "I";
    const std::string folder = Property(properties, "dir");
    const std::string after_import = Property(properties, "after-import");
    ComPtr<TDictionary> copy = TDictionary::CreateCounted();
    OleCheck(copy->CopyFrom(&properties));

    if (!folder_mode)
      throw std::runtime_error("Running an XMLTV grabber is not available in this build");
    const std::vector<std::string> files = ScanFolder(system, folder);
    for (const std::string& file : files) ImportFile(system, copy.get(), file);

    if (!SameText(after_import, "nothing")) {
      ComPtr<ISolvanLog> log;
      OleCheck(system.get_Log(log.put()));
      // The files go only once the update has kept what was read from them.
      ComPtr<ITVListingsUpdateSession> session = ComPtr<ITVListingsImportSystem>(&system).As<ITVListingsUpdateSession>();
      auto action = [log, after_import, files] { AfterImport(log, after_import, files); };
      if (session)
        session->AfterCommit(action);
      else
        action();
    }
    return true;
  } catch (const std::exception& e) {
    error_message = e.what();
    return false;
  }
}

std::vector<std::string> TXMLTVListingsWizard::ScanFolder(ITVListingsImportSystem& system, const std::string& folder) {
  ReportProgress(system, -1, "Scanning for files...");
  Log(system, "Importing from " + folder);
  TDirectoryScan scan;
  scan.Folders = {folder};
  scan.IncludeMasks = {"*.xml"};
  scan.Recursive = false;
  scan.FollowShortcuts = false;
  scan.FollowFileShortcuts = false;
  scan.Scan();
  // In name order: a folder lists its files in no fixed order.
  std::vector<std::string> files;
  for (int i = 0; i < scan.Count(); ++i) files.push_back(scan.GetFile(i).FullPath);
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) Log(system, "Found " + file);
  if (files.empty()) throw std::runtime_error(Format("No files to import in \"%s\"", {folder}));
  return files;
}

void TXMLTVListingsWizard::ImportFile(ITVListingsImportSystem& system, ISolvanItem* properties,
                                      const std::string& path) {
  ReportProgress(system, 0, "Importing XMLTV data");
  Log(system, Format("Importing from \"%s\"", {path}));
  TXMLTVImport import(ComPtr<ITVListingsImportSystem>(&system), properties, path);
  import.Import();
}
