// Serial replies of the transceiver: the input arrives in two reads, is cut
// into replies, and each reply's signal text is taken as a learn would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "drivers/ir/remote_file.h"
#include "drivers/ir/transceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  std::string pending;
  for (const std::string& chunk : {input.substr(0, split), input.substr(split)}) {
    pending += chunk;
    for (;;) {
      std::string reply;
      const quillon2::ReplyCut cut = quillon2::CutReply(pending, reply);
      if (cut != quillon2::ReplyCut::kReply) break;
      if (!reply.empty() && (reply.front() != '[' || reply.back() != ']')) std::abort();
      const std::string signal = quillon2::SignalOfReply(reply);
      if (signal.find('#') != std::string::npos || signal.size() > reply.size()) std::abort();
      quillon2::IsStorableField(signal, quillon2::kMaxSignalLength);
    }
    if (pending.size() > 4 * 1024 + chunk.size()) std::abort();
  }
  return 0;
}
