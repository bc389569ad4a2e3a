// Any bytes as a folder group file: the names hold no line ends and are
// valid UTF-8, and writing them and reading them back gives the same names.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tv/modules/channels/folder_groups.h"

using solvan::tv::modules::FormatGroupNames;
using solvan::tv::modules::ParseGroupNames;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto names = ParseGroupNames(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& name : names) {
    if (name.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) std::abort();
  }
  if (ParseGroupNames(FormatGroupNames(names)) != names) std::abort();
  return 0;
}
