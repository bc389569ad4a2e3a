// Any text parses to a channel whose text form parses back to itself, and a
// channel is always the same channel as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tv/tuner/library/channels/stv_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto channel = ParseChannel(text);
  const std::string form = channel->GetText();
  auto again = ParseChannel(form);
  if (again->GetText() != form) std::abort();
  if (!channel->IsSameChannel(channel.get()) || !again->IsSameChannel(again.get())) std::abort();
  channel->GetDisplayText();
  channel->GetFields();
  return 0;
}
