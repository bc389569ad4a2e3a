// The tuner's test program. "stvtool channel TEXT" prints what the tuning
// string parses to: the kind, the text form, the display text and the fields.
#include <cstdio>
#include <string>
#include <string_view>

#include "tv/tuner/library/channels/stv_channel.h"

namespace {

constexpr const char* kUsage =
    "usage: stvtool channel TEXT    the kind, text form, display text and fields of a tuning string\n";

const char* KindOf(ISTVChannel& channel) {
  if (channel.Supports(ISTVAnalogChannel::kIID)) return "analog";
  if (channel.Supports(ISTVDVBSChannel::kIID)) return "dvbs";
  if (channel.Supports(ISTVDVBCChannel::kIID)) return "dvbc";
  if (channel.Supports(ISTVDVBTChannel::kIID)) return "dvbt";
  if (channel.Supports(ISTVATSCChannel::kIID)) return "atsc";
  return "plain";
}

int ShowChannel(std::string_view text) {
  auto channel = ParseChannel(text);
  std::printf("kind: %s\ntext: %s\ndisplay: %s\n", KindOf(*channel), channel->GetText().c_str(),
              channel->GetDisplayText().c_str());
  auto fields = channel->GetFields();
  for (int i = 0; i < fields->Count(); ++i) std::printf("field %d: %s\n", i, fields->Get(i).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "channel" && argc == 3) return ShowChannel(argv[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
