// One file's bytes as a frequency list: the names it offers, then the
// entries of each, neither operation failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testing/temp_folder.h"
#include "tv/tuner/library/frequencies/frequency_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static solvan::testing::TempFolder folder("frequency-list-fuzz");
  folder.Write("list.dvbt", std::string(reinterpret_cast<const char*>(data), size));
  auto names = GetFrequencySourceNames(folder.Path(), "*.dvbt");
  // A few names are enough: each load reads the whole file again.
  for (int i = 0; i < names->Count() && i < 8; ++i) {
    auto entries = LoadFrequencies(folder.Path(), "*.dvbt", names->Get(i));
    int32_t count = 0;
    entries->get_Count(&count);
  }
  return 0;
}
