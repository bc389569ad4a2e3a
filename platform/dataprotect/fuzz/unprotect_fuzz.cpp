// Any bytes as a stored value: Unprotect answers the text itself, a token or
// nothing, never fails; the bytes protected come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dataprotect/data_protect.h"
#include "testing/temp_folder.h"

using solvan::dataprotect::kProtectedPrefix;
using solvan::dataprotect::Protect;
using solvan::dataprotect::Unprotect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const solvan::testing::TempFolder folder("solvan-unprotect-fuzz");
  static const std::string key_file = folder.File("data-protection.key");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> read = Unprotect(text, key_file);
  if (text.substr(0, kProtectedPrefix.size()) != kProtectedPrefix && read != std::string(text)) std::abort();
  if (Unprotect(Protect(text, key_file), key_file) != std::string(text)) std::abort();
  return 0;
}
