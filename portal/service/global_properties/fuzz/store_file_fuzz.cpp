// Any bytes as the store's file: a file that reads gives a table that writes
// and reads back the same; any other is set aside and the store answers
// empty, then takes a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "portal/service/global_properties/global_properties_store.h"
#include "testing/temp_folder.h"

using solvan::portal::FormatGlobalPropertiesFile;
using solvan::portal::ParseGlobalPropertiesFile;
using solvan::portal::TGlobalPropertiesStore;
using solvan::portal::TGlobalPropertyTable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TGlobalPropertyTable table;
  const bool whole = ParseGlobalPropertiesFile(bytes, table);
  if (whole) {
    TGlobalPropertyTable again;
    if (!ParseGlobalPropertiesFile(FormatGlobalPropertiesFile(table), again)) std::abort();
    if (again.size() != table.size()) std::abort();
    for (size_t i = 0; i < table.size(); ++i)
      if (again[i].Key != table[i].Key || again[i].Values != table[i].Values) std::abort();
  }
  solvan::testing::TempFolder folder("solvan-store-fuzz");
  const std::string file = folder.Write("global-properties", bytes);
  bool logged = false;
  TGlobalPropertiesStore store(file, [&](const std::string&) { logged = true; });
  const std::string key = whole && !table.empty() ? table[0].Key : "k";
  const auto values = store.GetValues(key);
  if (logged == whole) std::abort();
  if (whole && !table.empty() && values != table[0].Values) std::abort();
  store.SetValue(key, "fuzz", "value");
  bool found = false;
  for (const auto& [name, value] : store.GetValues(key)) found = found || (name == "fuzz" && value == "value");
  if (!found) std::abort();
  return 0;
}
