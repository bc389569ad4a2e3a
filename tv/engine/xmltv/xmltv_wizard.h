// The XMLTV lineups' import plug-in: every "*.xml" file of a folder, then
// deleted or renamed as the lineup says once the update has committed; or
// the file an XMLTV grabber writes. The grabber runs as a child process in a
// group of its own at idle priority, for at most 60 minutes; while it runs,
// the calling thread's default main context is dispatched between waits, so
// work posted to that thread is not held up for the grabber's run.
//
// Threading: one call runs on the update's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tv/engine/update/import_plugin.h"

namespace solvan::tv {
// The clock of the grabber's run limit, in milliseconds: the monotonic
// clock, or the one a test installs for the object's life.
int64_t GrabberClockMs();
class ScopedGrabberClock {
 public:
  explicit ScopedGrabberClock(std::function<int64_t()> clock);
  ~ScopedGrabberClock();
  ScopedGrabberClock(const ScopedGrabberClock&) = delete;
  ScopedGrabberClock& operator=(const ScopedGrabberClock&) = delete;

 private:
  std::function<int64_t()> previous_;
};
}  // namespace solvan::tv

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
