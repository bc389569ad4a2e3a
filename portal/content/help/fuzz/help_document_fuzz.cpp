// Any bytes as the service list and as the document, through the
// plug-in's readers: they answer or raise the content library's texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "portal/content/help/help_document.h"

namespace help = solvan::portal::content::help;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string url, description;
  for (const char* mode : {"listTOS", "x']|//*['"}) {
    try {
      if (help::find_service(bytes, mode, url, description) && url.find('\0') != std::string::npos) std::abort();
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    }
  }
  try {
    std::string text = help::help_text(bytes, "Version 1 Beta");
    if (!text.empty() && text.size() < 2) std::abort();
  } catch (const std::runtime_error&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
