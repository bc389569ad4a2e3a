// The XMLTV lineups' import plug-in: every "*.xml" file of a folder, then
// deleted or renamed as the lineup says once the update has committed; or
// the file an XMLTV grabber writes. The grabber runs as a child process in a
// group of its own at idle priority, for at most 60 minutes.
//
// Threading: one call runs on the update's thread.
#pragma once

#include <string>
#include <vector>

#include "tv/engine/update/import_plugin.h"

class TXMLTVListingsWizard final : public TTVListingsImportPlugin {
 protected:
  bool Import(ISolvanItem& properties, ITVListingsImportSystem& system, std::string& error_message) override;

 private:
  void ReportProgress(ITVListingsImportSystem& system, int32_t percent, const std::string& text);
  void Log(ITVListingsImportSystem& system, const std::string& text);
  std::vector<std::string> ScanFolder(ITVListingsImportSystem& system, const std::string& folder);
  // Runs the grabber into a new file of the update's temporary folder; the
  // file's path.
  std::string RunGrabber(ITVListingsImportSystem& system, const std::string& exe, const std::string& grabber,
                         const std::string& params, int32_t days);
  void ImportFile(ITVListingsImportSystem& system, ISolvanItem* properties, const std::string& path);
};
