// The tolerant scanner and XML to item over any bytes: no crash, no leak,
// bounded time and stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/screens/xml/tolerant_xml_scanner.h"
#include "host/screens/xml/xml_to_item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  XMLToItem(text);
  solvan::screens::TTolerantXmlScanner scanner(text);
  solvan::screens::TXmlPart part;
  while (scanner.Next(part)) {
  }
  return 0;
}
