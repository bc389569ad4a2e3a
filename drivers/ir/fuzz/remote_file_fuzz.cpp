// Learned-remote file content: parsing never crashes, and whatever parses
// formats back to content that parses to the same commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/ir/remote_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  auto entries = quillon2::ParseRemoteFile(content);
  auto formatted = quillon2::FormatRemoteFile(entries);
  if (!formatted) std::abort();
  if (quillon2::ParseRemoteFile(*formatted) != entries) std::abort();
  return 0;
}
