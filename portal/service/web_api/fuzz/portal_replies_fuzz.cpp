// Replies of the portal and URLs from requesters: the first byte chooses the
// reader (0 token reply, 1 version reply, 2 error list, 3 page-stamp reply,
// 4 URL). No reader crashes or raises past its contract, and the URL check
// and the decoding keep their invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/net/download.h"
#include "foundation/objects/intf_object.h"
#include "portal/service/web_api/web_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kTypeLibrary = (solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB), true);
  (void)kTypeLibrary;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      try {
        if (solvan::portal::TokenFromReply(text, "pw").empty()) std::abort();
      } catch (const std::runtime_error&) {
      }
      try {
        solvan::portal::CheckLoginReply(text);
      } catch (const std::runtime_error&) {
      }
      break;
    case 1: {
      const auto latest = ParseLatestVersion(text);
      if (!latest.Version.empty() && CompareVersions(latest.Version, latest.Version) != 0) std::abort();
      break;
    }
    case 2:
      ReadPortalErrors(text);
      break;
    case 3:
      ExtractBeaconUrl(text);
      break;
    default: {
      const int code = CheckUrl(text);
      if (code < -1 || code > 7) std::abort();
      if (DecodeUrl(text).size() > text.size()) std::abort();
      break;
    }
  }
  return 0;
}
