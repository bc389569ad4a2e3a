// Feeds arbitrary bytes, in chunks the first byte sizes, to a network client
// without a socket, and checks what the line reader hands on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/runtime/netserver/socket_server.h"

using solvan::netserver::kPreAuthBufferLimit;

namespace {

constexpr size_t kMaxLine = 256;

void Check(bool condition) {
  if (!condition) std::abort();
}

class TCheckedClient : public TSocketClient {
 public:
  TCheckedClient() : TSocketClient(-1, "pw", "192.0.2.1") {
    SetMaxLineLength(kMaxLine);
    SetMaxPendingOutput(4096);
  }
  bool ProcessLine(const std::string& line) override {
    // A line holds no line end and starts and ends with no blank or control character.
    Check(line.find_first_of("\r\n") == std::string::npos);
    Check(line.find('\0') == std::string::npos);
    if (!line.empty()) {
      Check(static_cast<unsigned char>(line.front()) > 32);
      Check(static_cast<unsigned char>(line.back()) > 32);
    }
    const bool was_authenticated = Authenticated();
    const bool result = TSocketClient::ProcessLine(line);
    if (!was_authenticated && Authenticated()) Check(Name() == fields_[1] + "@192.0.2.1");
    return result;
  }
  bool HandleCommand(const std::string& command, const TNoFailStringList& fields) override {
    Check(Authenticated());
    Check(command.find_first_of("abcdefghijklmnopqrstuvwxyz\t") == std::string::npos);
    Check(command != "QUIT");
    for (const auto& item : fields.Items()) Check(item.Text.find('\t') == std::string::npos);
    // Answers fill the send buffer until the client is cut off.
    SendLine(command);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 200;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  TCheckedClient client;
  while (!rest.empty()) {
    const std::string_view part = rest.substr(0, chunk);
    rest.remove_prefix(part.size());
    if (!client.ReceiveData(part)) {
      Check(!client.Reason().empty());
      return 0;
    }
    Check(client.ReceivedCount() <= (client.Authenticated() ? kMaxLine : kPreAuthBufferLimit));
    Check(client.PendingCount() <= 4096);
  }
  return 0;
}
