// Feeds arbitrary bytes as a web-service reply to the flat-list reader. The
// first byte gives the length of the element name that follows it; the rest
// is the reply. The reader must end, keep its items whole and fail only with
// its own errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/objects/intf_object.h"
#include "portal/service/flat_list/flat_list_parser.h"

using solvan::com::ComPtr;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kTypeLibrary = (solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB), true);
  (void)kTypeLibrary;
  if (size == 0) return 0;
  const size_t name_length = std::min<size_t>(data[0] % 16, size - 1);
  const std::string element(reinterpret_cast<const char*>(data + 1), name_length);
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data + 1 + name_length), size - 1 - name_length));
  ComPtr<ISolvanItemList> list;
  bool parsed = true;
  try {
    ParseFlatList(stream, element, list);
  } catch (const std::runtime_error&) {
    parsed = false;
  }
  Check(list != nullptr);
  int32_t count = 0;
  Check(SUCCEEDED(list->get_Count(&count)));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    Check(SUCCEEDED(list->get_Items(i, item.put())) && item != nullptr);
    int32_t values = 0;
    Check(SUCCEEDED(item->get_Count(&values)) && values >= 0);
  }
  // A whole document opens as many occurrences as it closes.
  if (parsed && element.empty()) Check(count == 0);
  return 0;
}
