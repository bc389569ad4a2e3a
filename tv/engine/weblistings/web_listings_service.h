// What the web listings service's clients share: the client identifier, the
// service's host setting, the cap on a reply, and the reading of its text
// lines. The engine's importer and the lineup wizard's lists both use it.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "foundation/net/download.h"

namespace solvan::tv::web {

// The system's fixed client identifier, sent as the User-Agent.
inline constexpr std::string_view kWebListingsClientID = "{7B1E5C09-D24A-4B6F-93C8-A05E6D2B17C4}";
// The registry value (installation key) that holds the service's host.
inline constexpr std::string_view kWebListingsHostValue = "listings-host";
// The most the listings text may inflate to, and the most a reply may bring.
inline constexpr uint64_t kMaxListingsTextBytes = uint64_t{256} << 20;

// The value percent-encoded for a query: letters, digits and "-._~" stay.
using solvan::net::EncodeQueryValue;

// The service's host ("host" or "host:port"), trimmed; raises "No host is
// set for the web listings service" when there is none.
std::string WebListingsHost();

// One line of the listings text as UTF-8: as it stands when it is valid
// UTF-8, else read as code page 437.
std::string ListingsLineToUtf8(std::string_view line);

// Runs the download into target through a cap of max_bytes: the write
// that would cross it ends the download, which then raises "The listings
// are larger than %d bytes"; every other failure propagates.
void DownloadCapped(std::ostream& target, uint64_t max_bytes, const std::function<void(std::ostream&)>& download);

}  // namespace solvan::tv::web
