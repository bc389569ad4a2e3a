// A transport window in a process of its own: announces itself with peer
// type 2, prints its window number, and answers every text it receives with
// "echo:" and the text, to the sender only.
#include <cstdio>
#include <string>

#include "host/runtime/ipc/ipc_transport.h"
#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;

int main() {
  MessageLoop& loop = MessageLoop::Instance();
  TIPCWindow window(nullptr, 1, 2);
  window.OnData = [&window](int32_t peer, int32_t kind, const uint8_t* bytes, size_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length ? length - 1 : 0);
    window.SendData(0, kind, "echo:" + text, peer);
  };
  window.Announce();
  std::printf("%d\n", window.OwnWindow());
  std::fflush(stdout);
  loop.Run();
  return 0;
}
