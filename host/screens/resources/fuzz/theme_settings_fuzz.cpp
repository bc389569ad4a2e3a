// Reads arbitrary bytes as a theme's option files: "theme.settings" (XML)
// and "theme.properties" (name=value lines). The first byte picks which of
// them gets the bytes (or both, split at the first NUL); the merge must end
// with options or none, whatever the files hold.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/screens/resources/resource_stack.h"
#include "testing/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static solvan::testing::TempFolder folder("theme-settings-fuzz");
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::error_code ec;
  std::filesystem::remove(folder.File("theme.settings"), ec);
  std::filesystem::remove(folder.File("theme.properties"), ec);
  switch (data[0] % 3) {
    case 0:
      folder.Write("theme.settings", bytes);
      break;
    case 1:
      folder.Write("theme.properties", bytes);
      break;
    default: {
      const size_t nul = bytes.find('\0');
      folder.Write("theme.settings", bytes.substr(0, nul));
      folder.Write("theme.properties", nul == std::string::npos ? std::string() : bytes.substr(nul + 1));
      break;
    }
  }
  LoadThemeProperties(folder.Dir());
  LoadThemeProperties(folder.Path());
  return 0;
}
