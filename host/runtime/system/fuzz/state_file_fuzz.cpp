// Reads arbitrary bytes as a plug-in's state file. What a file loads to is
// written back and loaded again: the second file must equal the first, so a
// state survives any number of saves, escapes included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/runtime/system/system_services.h"
#include "testing/temp_folder.h"

using solvan::system::LoadStateFile;
using solvan::system::SaveStateFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static solvan::testing::TempFolder folder("state-file-fuzz");
  const std::string input = folder.Write("input.state", std::string(reinterpret_cast<const char*>(data), size));
  const std::string first = folder.File("first.state"), second = folder.File("second.state");
  const auto ignore = [](const std::string&) {};
  SaveStateFile(first, LoadStateFile(input).get(), ignore);
  SaveStateFile(second, LoadStateFile(first).get(), ignore);
  if (solvan::testing::ReadFile(first) != solvan::testing::ReadFile(second)) __builtin_trap();
  return 0;
}
