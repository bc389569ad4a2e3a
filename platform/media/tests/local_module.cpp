// A module that uses the media layer, for a program that loads it with
// local symbols, as the hosts load their plug-ins.
#include <string>

#include "platform/media/media.h"

extern "C" __attribute__((visibility("default"))) bool MediaModuleInitialize(std::string* error) {
  return solvan::media::Initialize(error) && solvan::media::HasElement("fakesink");
}
