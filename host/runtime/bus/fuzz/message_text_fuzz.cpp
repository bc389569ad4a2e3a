// Feeds arbitrary bytes to both message text readers: the inter-process text
// (with and without a proxy) and the fields of a network line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/runtime/bus/message.h"

using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::bus::SplitMessageFields;
using solvan::bus::kTabSeparator;

namespace {

bool Setup() {
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  UseSuiteTypeLibraryFile(std::string(stage ? stage : SOLVAN_FUZZ_STAGE_DIR) + "/SolvanSuite.tlb");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    if (auto m = MessageFromText(text, nullptr, size % 3, kTabSeparator)) {
      // What was read writes back to a text that reads again.
      MessageFromText(MessageToText(m.get(), kTabSeparator), nullptr, 0, kTabSeparator);
    }
  } catch (const std::runtime_error&) {
  }
  TextSourceHandle(text, kTabSeparator);
  auto fields = SplitMessageFields(text, '\t');
  if (!fields.empty()) {
    auto m = TSolvanMessage::New(nullptr, false, fields[0], "net", 9);
    try {
      ReadNetworkMessage(m.get(), fields);
      MessageToNetworkLine(m.get());
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
