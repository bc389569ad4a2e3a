// A CDDB reply of any bytes read as a query reply and as a read reply, as
// the service's completion handler reads it: no crash, no hang, and what
// comes out keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/disc_info/cddb_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > solvan::cddb::kMaxReplyBytes) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto reply = solvan::cddb::ReadReply(solvan::cddb::SplitLines(body));
  if (!reply) return 0;
  if (reply->status == 0 || reply->lines.empty()) std::abort();
  if (const auto query = solvan::cddb::ReadQuery(*reply)) {
    if (query->matches.size() > reply->lines.size()) std::abort();
  }
  if (const auto details = solvan::cddb::ReadDetails(*reply)) {
    if (details->tracks.size() > 100) std::abort();
    if (details->decade && (*details->decade % 10 != 0 || *details->decade > *details->year)) std::abort();
  }
  // The cache file's text reads back as the same lines.
  if (solvan::cddb::SplitLines(solvan::cddb::CacheText(reply->lines)).size() < reply->lines.size()) std::abort();
  return 0;
}
