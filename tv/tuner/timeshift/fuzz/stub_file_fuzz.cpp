// The stub reader on any bytes: a stub read must format and read back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tv/tuner/timeshift/time_shift_files.h"

using namespace solvan::tv::timeshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStub stub;
  std::string error;
  if (!ParseStub(std::string(reinterpret_cast<const char*>(data), size), &stub, &error)) return 0;
  TStub again;
  if (!ParseStub(FormatStub(stub), &again, &error) || FormatStub(again) != FormatStub(stub)) std::abort();
  return 0;
}
