// Any bytes as frames sent to a window of the inter-process transport, one
// connection each: the receiver takes what is whole, drops the rest, never
// hangs on a short frame, and hands on only data of peers it knows.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "host/runtime/ipc/ipc_transport.h"
#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;

namespace fs = std::filesystem;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct RuntimeFolder {
  fs::path path;
  RuntimeFolder() {
    path = fs::temp_directory_path() / ("solvan-ipc-fuzz-" + std::to_string(getpid()));
    fs::create_directories(path);
    setenv("SOLVAN_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Sends the bytes on one connection and waits until the receiver closes it.
void SendConnection(const std::string& socket_path, const uint8_t* bytes, size_t length) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  size_t done = 0;
  while (done < length) {
    ssize_t n = send(fd, bytes + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char ack[16];
  while (recv(fd, ack, sizeof ack, 0) > 0) {
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RuntimeFolder folder;
  MessageLoop& loop = MessageLoop::Instance();
  TIPCWindow window(nullptr, 7, 1);
  std::set<int32_t> known;
  window.OnConnect = [&](int32_t peer) { known.insert(peer); };
  window.OnDisconnect = [&](int32_t peer) { known.erase(peer); };
  window.OnData = [&](int32_t peer, int32_t, const uint8_t* bytes, size_t length) {
    Check(known.count(peer) == 1 && (length == 0 || bytes != nullptr));
  };
  // Each frame: a flag byte, then the header and payload bytes up to the
  // header's length. Flag bit 0 makes the window field one of this process.
  size_t pos = 0;
  while (pos < size) {
    const uint8_t flags = data[pos++];
    const size_t header = std::min<size_t>(24, size - pos);
    std::string frame(reinterpret_cast<const char*>(data) + pos, header);
    pos += header;
    if (frame.size() == 24) {
      if (flags & 1) {
        const uint32_t own = (static_cast<uint32_t>(getpid()) << 8) | static_cast<uint8_t>(frame[12]);
        std::memcpy(frame.data() + 12, &own, 4);
      }
      uint32_t length = 0;
      std::memcpy(&length, frame.data() + 20, 4);
      const size_t payload = std::min<size_t>(length, size - pos);
      frame.append(reinterpret_cast<const char*>(data) + pos, payload);
      pos += payload;
    }
    SendConnection(window.SocketPath(), reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    loop.RunPending();
  }
  loop.RunPending();
  for (const TIPCWindow::Peer& peer : window.Peers()) Check(known.count(peer.Window) == 1);
  return 0;
}
