// Any bytes as a URL: the canonical form keeps everything from the first "?"
// or "#" as it was, holds no blank, control or non-ASCII byte before it, and
// canonicalizing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "portal/content/common/content_dispatch.h"

namespace util = solvan::portal::content::util;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string out = util::canonicalize_url(url);
  Check(util::canonicalize_url(out) == out);
  if (out == url) return 0;
  const size_t tail = url.find_first_of("?#");
  if (tail != std::string::npos) {
    const std::string rest = url.substr(tail);
    Check(out.size() >= rest.size() && out.compare(out.size() - rest.size(), rest.size(), rest) == 0);
  }
  const size_t out_tail = out.find_first_of("?#");
  for (size_t i = 0; i < (out_tail == std::string::npos ? out.size() : out_tail); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    Check(c > 0x20 && c < 0x7F);
  }
  return 0;
}
