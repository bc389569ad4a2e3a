// The tolerant scanner and XML to item over any bytes: no crash, no leak,
// bounded time and stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/xml/tolerant_xml_scanner.h"
#include "foundation/xml/xml_to_item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  XMLToItem(text);
  solvan::xml::TTolerantXmlScanner scanner(text);
  solvan::xml::TXmlPart part;
  while (scanner.Next(part)) {
  }
  return 0;
}
