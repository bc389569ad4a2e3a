// List-tag values as read from a section file: any text must read without
// fault, and what is read must write and read back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/tag_ids.h"

using solvan::library::FromCommaText;
using solvan::library::ToCommaText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values = FromCommaText(text);
  std::vector<std::string> again = FromCommaText(ToCommaText(values));
  // NUL ends a stored text, so values holding one cannot round-trip.
  bool has_nul = false;
  for (const std::string& v : values) has_nul = has_nul || v.find('\0') != std::string::npos;
  if (!has_nul && again != values) std::abort();
  return 0;
}
