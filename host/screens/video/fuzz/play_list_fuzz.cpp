// Reads arbitrary bytes as a play list the video core downloaded: whatever
// it holds, the player is sent to a network address or nowhere, never to a
// local file or device.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/screens/video/video_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string trace;
  const std::string address = solvan::screens::PlayListAddress(text, &trace);
  if (address.empty()) return 0;
  bool network = false;
  for (const char* scheme : {"mms:", "http://", "https://", "mmsh://", "rtsp://"})
    network = network || strncasecmp(address.c_str(), scheme, std::char_traits<char>::length(scheme)) == 0;
  if (!network || trace.find(address) == std::string::npos) __builtin_trap();
  return 0;
}
