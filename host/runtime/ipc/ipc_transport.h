// The transport between the two instances of the main program (the
// user-interface instance and the service instance).
//
// Each TIPCWindow listens on a Unix-domain socket in the per-user runtime
// folder, named after its discovery number and its window number. Announcing
// connects to every other socket of the same discovery number; the hearer adds
// the announcer to its peer table and answers, so both learn of each other
// whichever starts first. A window that goes away says goodbye to its peers.
// Data carries a data kind and a payload that starts with the IPC tag.
//
// A receiver thread accepts connections, refuses those of another user id,
// acknowledges each frame once read, and hands it to the loop's thread, where
// the peer table changes and every event fires. A send therefore waits only
// for the peer process to read the frame, never for its user-interface
// thread, and at most the send time-out for a peer that does not read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/loggers.h"
#include "host/runtime/bus/message_queue.h"
#include "platform/com/com_base.h"

// The tag every data payload starts with, in its 16-byte memory layout.
inline constexpr GUID IPCDataTag = solvan::com::MakeGuid("{F2CF79D0-2040-4955-8C1D-3A924FFB098F}");

namespace solvan::ipc {

// The tag, the text's bytes and one zero byte.
std::string BuildIPCPayload(const std::string& text);

}  // namespace solvan::ipc

class TIPCWindow : public IMessageTransport {
 public:
  struct Peer {
    int32_t Window;
    int32_t PeerType;
  };

  // Raises "Cannot create IPC window with peer type equal to 0" for peer type
  // 0 and "Call to RegisterWindowMessage failed : %s" when the socket cannot
  // be made. No logger: a debug-output logger with the prefix
  // "SOLVAN:IPCWINDOW:". Events may be null. Must be made on the loop's thread.
  TIPCWindow(ILogger* logger, int discovery_number, int32_t peer_type, IMessageTransportEvents* events = nullptr);
  // Tells every peer in the table that this window leaves.
  ~TIPCWindow() override;
  TIPCWindow(const TIPCWindow&) = delete;
  TIPCWindow& operator=(const TIPCWindow&) = delete;

  // Announces this window to every other window of the discovery number.
  void Announce();

  int32_t OwnWindow() const override { return window_; }
  int32_t OwnPeerType() const { return peer_type_; }
  int PeerCount() const override;
  int IndexOfPeer(int32_t window) const;
  std::vector<Peer> Peers() const;
  // To every known peer of the type (0: any) and window (0: any).
  void SendData(int32_t peer_type, int32_t data_kind, const std::string& text, int32_t peer_window) override;

  // How long a send waits for one peer to take the frame.
  int SendTimeout() const { return send_timeout_ms_; }
  void SetSendTimeout(int timeout_ms) { send_timeout_ms_ = timeout_ms; }

  // The socket this window listens on.
  const std::string& SocketPath() const { return socket_path_; }

  // Events beside the sink given at creation, on the loop's thread.
  std::function<void(int32_t peer_window)> OnConnect;
  std::function<void(int32_t peer_window)> OnDisconnect;
  std::function<void(int32_t peer_window, int32_t data_kind, const uint8_t* bytes, size_t length)> OnData;

  // The largest payload a peer may send (bigger frames are refused).
  static constexpr uint32_t kMaxPayload = 64u << 20;

 protected:
  virtual void DoConnect(int32_t peer_window);

 private:
  enum FrameKind : uint8_t { kDiscovery = 1, kAnswer = 2, kGoodbye = 3, kData = 4 };
  struct Frame {
    FrameKind Kind;
    int32_t PeerType;
    int32_t Window;
    int32_t DataKind;
    std::string Payload;
  };

  void ReceiveLoop();
  void ReadConnection(int fd);
  void Handle(const Frame& frame);
  // Writes the frame to the peer's socket; waits for its acknowledgement
  // when asked. Empty on success, else the system's error text.
  std::string SendFrame(int32_t peer_window, const Frame& frame, bool wait_ack, int timeout_ms) const;
  std::string SocketPathOf(int32_t window) const;

  solvan::com::ComPtr<ILogger> logger_;
  IMessageTransportEvents* events_;
  int discovery_number_;
  int32_t peer_type_;
  int32_t window_ = 0;
  std::string folder_;  // the runtime folder, ending in "/"
  std::string prefix_;  // socket file names of the discovery number start with it
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint32_t target_ = 0;  // the loop target frames are handed to
  int send_timeout_ms_ = 5000;
  mutable std::mutex peers_lock_;
  std::vector<Peer> peers_;
  std::thread receiver_;
};

namespace solvan::ipc {

// The factory queues use: one TIPCWindow per queue with discovery number 1,
// logging to the debug logger, announced at once. Installs it for every
// queue made afterwards.
void InstallIPCTransport();

}  // namespace solvan::ipc
