// Template conditions come from screen files and item values from plug-ins
// and the web: any mask against any value ends, quickly, without fault. The
// input is the mask, a zero byte, then the value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/objects/item.h"
#include "host/controls/grid/layout_cells.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::controls::CellsConditionMatches;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string mask = input.substr(0, split);
  const std::string value = split == std::string::npos ? std::string() : input.substr(split + 1);
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("v", Variant(value));
  CellsConditionMatches(item.get(), "v", mask);
  CellsConditionMatches(item.get(), "absent", mask);
  return 0;
}
