// FSCommand argument texts come from movies: any text splits without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/controls/flash/flash_control.h"

using solvan::controls::FlashCommandValues;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto values = FlashCommandValues(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t total = 0;
  for (const auto& [name, value] : values) total += name.size() + value.size() + 1;
  return total <= size + 1 ? 0 : 1;
}
