// URL cracking and escaping for the wire: no crash on any text, parts within
// their limits, and an escaped URL holds only bytes a URL may carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/net/download.h"

using solvan::net::EscapeUrlForWire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  std::string host, path;
  int port = 0, scheme = 0;
  if (CrackUrl(url, host, path, port, scheme)) {
    if (host.size() > 1024 || path.size() > 1024) std::abort();
  }
  const std::string wire = EscapeUrlForWire(url);
  for (unsigned char c : wire) {
    if (c <= ' ' || c >= 0x7F || c == '"') std::abort();
  }
  return 0;
}
