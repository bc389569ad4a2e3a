// A code file's bytes: loading never crashes, and every code can be looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tv/tuner/library/changers/usbuirt_channel_changer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto codes = solvan::tv::changers::TUSBUIRTCodeFile::Parse(std::string(reinterpret_cast<const char*>(data), size), &error);
  if (!codes) return 0;
  for (const char* name : {"CHANNEL0", "CHANNEL1", "CHANNEL2", "CHANNEL3", "CHANNEL4", "CHANNEL5", "CHANNEL6",
                           "CHANNEL7", "CHANNEL8", "CHANNEL9", "ENTER"})
    (void)codes->Code(name);
  return 0;
}
