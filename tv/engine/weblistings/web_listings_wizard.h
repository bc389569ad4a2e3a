// The web listings lineups' import plug-in: the lineup's whole listings come
// from the web listings service as one zip archive over plain HTTP, which is
// kept in the update's temporary folder, unpacked beside it and read record
// by record into the update. The service's host is the installation key's
// registry value "listings-host" ("host" or "host:port").
//
// Threading: one call runs on the update's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tv/engine/update/import_plugin.h"
#include "tv/engine/weblistings/web_listings_service.h"

namespace solvan::tv::web {

// The request's path and query, each value percent-encoded.
std::string WebListingsRequest(std::string_view headend_id, std::string_view device_id, std::string_view country);

}  // namespace solvan::tv::web

class TTribuneListingsWizard final : public TTVListingsImportPlugin {
 public:
  TTribuneListingsWizard();

  // The download gives up after this long without data (lowered by tests).
  int32_t TimeoutMs = 120000;
  // The most the listings text may inflate to (lowered by tests).
  uint64_t MaxTextBytes;
  // The most the download may bring: as much as the text may hold (lowered
  // by tests).
  uint64_t MaxDownloadBytes;

 protected:
  bool Import(ISolvanItem& properties, ITVListingsImportSystem& system, std::string& error_message) override;

 private:
  // The lineup's plug-in properties, read anew by every import.
  std::string Country;
  std::string HeadendID;
  std::string DeviceID;
  std::vector<std::string> IgnoredChannels;
};
