/*
 * Carries messages between windows of different processes over Unix sockets, one connection for
 * each frame. A window listens on a socket file whose name holds its number, and Announce finds
 * the others by listing those files. Discovery and answer frames fill the peer list, goodbyes
 * shrink it, and data goes to listed peers. A receiver thread reads and checks frames, then posts
 * them to the message loop, where Handle updates the list and calls the listeners. The peer list
 * is shared between threads and guarded by peers_lock_.
 */
#include "host/runtime/ipc/ipc_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/text_format.h"
#include "platform/kernel/kernel.h"
#include "platform/loop/message_loop.h"

using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::bus::SetMessageTransportFactory;
using solvan::ipc::BuildIPCPayload;

namespace {

constexpr uint32_t kFrameMagic = 0x43504953;  // "SIPC"
constexpr size_t kHeaderSize = 24;
// How long the receiver waits for a connected peer to write its frame.
constexpr int kReadTimeoutMs = 2000;
// Discovery answers and goodbyes are posted: a short wait, no acknowledgement.
constexpr int kPostTimeoutMs = 1000;

std::string ErrorText(int code) { return std::strerror(code); }

// The limit holds for each blocking call, not for a whole frame: a peer that keeps moving some
// bytes may take longer. 2500 ms becomes 2 s and 500000 us.
void SetTimeouts(int fd, int timeout_ms) {
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Errors of a blocking call cut short by the socket's time-out read as one.
int Normalised(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS ? ETIMEDOUT : code; }

// A stream socket may take part of the data, so this repeats until all is sent. MSG_NOSIGNAL turns
// a peer that has closed into an error code instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const void* data, size_t length, int* error) {
  auto* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Normalised(errno);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Succeeds only with the full length. An end of stream before that counts as a reset connection,
// so a short frame is not taken for a whole one; a length of 0 succeeds without reading.
bool ReadAll(int fd, void* data, size_t length, int* error) {
  auto* p = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = recv(fd, p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Normalised(errno);
      return false;
    }
    if (n == 0) {
      *error = ECONNRESET;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The bytes are copied in the machine's own order, which suffices because both ends run on the
// same machine. memcpy also avoids any alignment demand on the buffer.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A path as long as the field is refused too, which keeps room for the closing zero left by the
  // memset.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Window numbers name the process in their upper bits, so a frame's window
// can be checked against the connecting process.
int32_t PidOfWindow(int32_t window) { return window >> 8; }

// Puts the process id above an 8-bit count of 1 to 255. The first window of process 1000 gets 1000
// x 256 + 1 = 256001. The count returns to 1 after 255 windows.
int32_t NewWindowNumber() {
  static std::atomic<uint32_t> counter{0};
  uint32_t n = counter.fetch_add(1) % 255 + 1;
  return static_cast<int32_t>((static_cast<uint32_t>(getpid()) << 8) | n);
}

}  // namespace

// Lays out the tag, the text and a closing zero byte. With the 16-byte GUID, "abc" makes 20 bytes,
// and the receiver's listeners get the last 4, zero included.
std::string solvan::ipc::BuildIPCPayload(const std::string& text) {
  std::string payload(sizeof(GUID) + text.size() + 1, '\0');
  std::memcpy(payload.data(), &IPCDataTag, sizeof(GUID));
  std::memcpy(payload.data() + sizeof(GUID), text.data(), text.size());
  return payload;
}

// Leaves a window that is already receiving, or throws. A constructor that throws gets no
// destructor call, so whatever was opened before a failure is released here by hand.
TIPCWindow::TIPCWindow(ILogger* logger, int discovery_number, int32_t peer_type, IMessageTransportEvents* events)
    : events_(events), discovery_number_(discovery_number), peer_type_(peer_type) {
  if (peer_type == 0) throw std::runtime_error("Cannot create IPC window with peer type equal to 0");
  if (logger)
    logger_ = logger;
  else
    logger_ = MakeCom<TODSLogger>("SOLVAN:IPCWINDOW:");
  auto fail = [](const std::string& text) {
    throw std::runtime_error(Format("Call to RegisterWindowMessage failed : %s", {text}));
  };
  try {
    folder_ = solvan::kernel::RuntimeFolder();
    // The closing dot keeps discovery numbers apart: without it, the names of number 10 would also
    // begin with the prefix of number 1.
    prefix_ = solvan::kernel::SafeObjectName(Format("solvan.ipc.discovery.%d", {discovery_number})) + ".";
  } catch (const std::exception& e) {
    fail(e.what());
  }
  window_ = NewWindowNumber();
  socket_path_ = SocketPathOf(window_);
  sockaddr_un address;
  if (!FillAddress(socket_path_, &address)) fail(ErrorText(ENAMETOOLONG));
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail(ErrorText(errno));
  unlink(socket_path_.c_str());  // left by an ended process that had our pid
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 64) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    // Saved first, because the cleanup calls may overwrite errno.
    int code = errno;
    close(listen_fd_);
    if (stop_pipe_[0] >= 0) close(stop_pipe_[0]);
    if (stop_pipe_[1] >= 0) close(stop_pipe_[1]);
    unlink(socket_path_.c_str());
    fail(ErrorText(code));
  }
  // The target must exist before the thread starts, since the first frame received is posted to
  // it.
  target_ = MessageLoop::Instance().RegisterTarget();
  receiver_ = std::thread([this] { ReceiveLoop(); });
}

TIPCWindow::~TIPCWindow() {
  Frame goodbye{kGoodbye, peer_type_, window_, 0, {}};
  // Peers returns a copy, so no lock is held during the sends. A goodbye that fails is not
  // repeated.
  for (const Peer& peer : Peers()) SendFrame(peer.Window, goodbye, false, kPostTimeoutMs);
  char stop = 1;
  // The byte makes the stop pipe readable, which wakes the receiver from a poll without time
  // limit.
  if (write(stop_pipe_[1], &stop, 1) < 0) {
  }
  // The thread uses the target and the descriptors, so it has to end before they are released.
  receiver_.join();
  MessageLoop::Instance().DestroyTarget(target_);
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  unlink(socket_path_.c_str());
}

std::string TIPCWindow::SocketPathOf(int32_t window) const {
  return folder_ + prefix_ + std::to_string(window) + ".sock";
}

// Sends a discovery frame to each other window with the same discovery number. Peers are not known
// when this returns: their answers enter the list once the message loop handles them.
void TIPCWindow::Announce() {
  std::vector<int32_t> windows;
  if (DIR* dir = opendir(folder_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      const std::string suffix = ".sock";
      // The length test demands at least one character between prefix and suffix, so that the two
      // cannot overlap.
      if (name.size() <= prefix_.size() + suffix.size() || name.compare(0, prefix_.size(), prefix_) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::string digits = name.substr(prefix_.size(), name.size() - prefix_.size() - suffix.size());
      // Ten digits are enough for any 32-bit number and cannot overflow the conversion below.
      if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      long long value = std::stoll(digits);
      if (value <= 0 || value > INT32_MAX || value == window_) continue;
      windows.push_back(static_cast<int32_t>(value));
    }
    closedir(dir);
  }
  Frame discovery{kDiscovery, peer_type_, window_, 0, {}};
  // Sending starts after the listing has ended, so files are not removed while the folder is being
  // read.
  for (int32_t window : windows) {
    std::string error = SendFrame(window, discovery, false, kPostTimeoutMs);
    // Nobody listens: the socket of a process that ended without a goodbye.
    if (error == ErrorText(ECONNREFUSED)) unlink(SocketPathOf(window).c_str());
  }
}

int TIPCWindow::PeerCount() const {
  std::lock_guard<std::mutex> guard(peers_lock_);
  return static_cast<int>(peers_.size());
}

// The index can be outdated once the lock is released, as the list may change; Handle uses it just
// to test for presence.
int TIPCWindow::IndexOfPeer(int32_t window) const {
  std::lock_guard<std::mutex> guard(peers_lock_);
  for (size_t i = 0; i < peers_.size(); ++i)
    if (peers_[i].Window == window) return static_cast<int>(i);
  return -1;
}

// Hands out a copy so that callers can send, which may block, without holding the lock.
std::vector<TIPCWindow::Peer> TIPCWindow::Peers() const {
  std::lock_guard<std::mutex> guard(peers_lock_);
  return peers_;
}

// Zero for the peer type or the window means no restriction; when both are given, a peer must
// match both. Peers are served one after another, so a slow one delays the rest. A failure is
// logged and the next peer is still tried.
void TIPCWindow::SendData(int32_t peer_type, int32_t data_kind, const std::string& text, int32_t peer_window) {
  std::vector<Peer> peers = Peers();
  if (peers.empty()) return;
  logger_->LogFmt("Sending data of type %d to peer type %u (%u)",
                  {data_kind, static_cast<uint32_t>(peer_type), static_cast<uint32_t>(peer_window)});
  Frame frame{kData, peer_type_, window_, data_kind, BuildIPCPayload(text)};
  for (const Peer& peer : peers) {
    if (peer_type != 0 && peer.PeerType != peer_type) continue;
    if (peer_window != 0 && peer.Window != peer_window) continue;
    logger_->LogFmt("Sending to peer %u : timeout %u",
                    {static_cast<uint32_t>(peer.Window), static_cast<uint32_t>(send_timeout_ms_)});
    std::string error = SendFrame(peer.Window, frame, true, send_timeout_ms_);
    if (error.empty())
      logger_->Log("Message sent");
    else
      logger_->LogFmt("Failed to send message : %s", {error});
  }
}

// Opens a connection, writes header and payload, and optionally waits for one byte back. Returns
// an empty text on success, otherwise the error's text.
std::string TIPCWindow::SendFrame(int32_t peer_window, const Frame& frame, bool wait_ack, int timeout_ms) const {
  sockaddr_un address;
  if (!FillAddress(SocketPathOf(peer_window), &address)) return ErrorText(ENAMETOOLONG);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrorText(errno);
  SetTimeouts(fd, timeout_ms);
  int error = 0;
  // Zeroed so that bytes 5 to 7, which no field uses, have a fixed value. ReadConnection reads the
  // fields at the same offsets.
  uint8_t header[kHeaderSize] = {};
  PutU32(header, kFrameMagic);
  header[4] = frame.Kind;
  PutU32(header + 8, static_cast<uint32_t>(frame.PeerType));
  PutU32(header + 12, static_cast<uint32_t>(frame.Window));
  PutU32(header + 16, static_cast<uint32_t>(frame.DataKind));
  PutU32(header + 20, static_cast<uint32_t>(frame.Payload.size()));
  bool ok = true;
  while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    error = Normalised(errno);
    ok = false;
    break;
  }
  ok = ok && WriteAll(fd, header, sizeof header, &error) &&
       WriteAll(fd, frame.Payload.data(), frame.Payload.size(), &error);
  // The byte confirms that the frame arrived in full, not that it was handled: the receiver thread
  // sends it before the message loop sees the frame. Two processes sending to each other therefore
  // do not wait on each other's loops.
  if (ok && wait_ack) {
    uint8_t ack = 0;
    ok = ReadAll(fd, &ack, 1, &error);
  }
  close(fd);
  return ok ? std::string() : ErrorText(error);
}

// Serves one connection at a time on the receiver thread; others wait in the listen queue.
void TIPCWindow::ReceiveLoop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before new connections, so waiting ones cannot delay the end of the window.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReadConnection(fd);
    close(fd);
  }
}

// Reads and checks one frame, and drops it without an answer if a check fails. The sender's user
// and process ids come from the kernel, not from the frame, and the user must be ours before any
// byte is read.
void TIPCWindow::ReadConnection(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != getuid()) {
    logger_->LogFmt("Refused a connection from user id %u", {static_cast<uint32_t>(credentials.uid)});
    return;
  }
  SetTimeouts(fd, kReadTimeoutMs);
  uint8_t header[kHeaderSize];
  int error = 0;
  if (!ReadAll(fd, header, sizeof header, &error) || GetU32(header) != kFrameMagic) return;
  Frame frame;
  uint8_t kind = header[4];
  // Tested before the cast, so that a number outside the enumeration does not become a FrameKind.
  if (kind < kDiscovery || kind > kData) return;
  frame.Kind = static_cast<FrameKind>(kind);
  frame.PeerType = static_cast<int32_t>(GetU32(header + 8));
  frame.Window = static_cast<int32_t>(GetU32(header + 12));
  frame.DataKind = static_cast<int32_t>(GetU32(header + 16));
  uint32_t length = GetU32(header + 20);
  // A frame may speak only for a window of the process that sends it.
  if (length > kMaxPayload || PidOfWindow(frame.Window) != credentials.pid) return;
  // The length has passed the limit above by now, so a header cannot ask for an arbitrarily large
  // buffer.
  frame.Payload.resize(length);
  if (!ReadAll(fd, frame.Payload.data(), length, &error)) return;
  uint8_t ack = 1;
  // The result is ignored because senders of discovery, answer and goodbye frames may have closed
  // already.
  WriteAll(fd, &ack, 1, &error);
  // Moves the work to the message loop's thread, so listeners are not called from the receiver
  // thread.
  MessageLoop::Instance().PostTo(target_, [this, frame = std::move(frame)] { Handle(frame); });
}

void TIPCWindow::DoConnect(int32_t peer_window) {
  if (events_) events_->OnConnect(peer_window);
  if (OnConnect) OnConnect(peer_window);
}

void TIPCWindow::Handle(const Frame& frame) {
  switch (frame.Kind) {
    case kDiscovery:
    case kAnswer: {
      if (frame.Window == window_) return;  // our own announcement
      {
        // The lock ends with this block. Listeners run outside it, since one that asks for the
        // peers or sends data takes the same lock and would hang.
        std::lock_guard<std::mutex> guard(peers_lock_);
        bool known = false;
        for (const Peer& peer : peers_) known = known || peer.Window == frame.Window;
        if (!known) peers_.push_back({frame.Window, frame.PeerType});
      }
      // Runs for a peer already listed as well, so listeners can be told of the same window more
      // than once.
      DoConnect(frame.Window);
      // Only a discovery is answered; answering answers would keep two windows sending to each
      // other without end.
      if (frame.Kind == kDiscovery) SendFrame(frame.Window, {kAnswer, peer_type_, window_, 0, {}}, false, kPostTimeoutMs);
      return;
    }
    case kGoodbye: {
      {
        std::lock_guard<std::mutex> guard(peers_lock_);
        for (auto it = peers_.begin(); it != peers_.end(); ++it)
          if (it->Window == frame.Window) {
            peers_.erase(it);
            break;
          }
      }
      // Reported even if the window was not in the list.
      if (events_) events_->OnDisconnect(frame.Window);
      if (OnDisconnect) OnDisconnect(frame.Window);
      return;
    }
    case kData: {
      // Data counts only from a window that has announced itself or answered, and is dropped when
      // nobody listens.
      if (IndexOfPeer(frame.Window) < 0 || (!events_ && !OnData)) return;
      if (frame.Payload.size() < sizeof(GUID) || std::memcmp(frame.Payload.data(), &IPCDataTag, sizeof(GUID)) != 0)
        return;
      // The pointer leads into the frame, which lives for the duration of this call; a listener
      // that needs the bytes later must copy them.
      const auto* bytes = reinterpret_cast<const uint8_t*>(frame.Payload.data()) + sizeof(GUID);
      size_t length = frame.Payload.size() - sizeof(GUID);
      if (events_) events_->OnData(frame.Window, frame.DataKind, bytes, length);
      if (OnData) OnData(frame.Window, frame.DataKind, bytes, length);
      return;
    }
  }
}

// Windows made here share discovery number 1 and so find one another. Announcing follows
// construction because answers need a listening socket. The window keeps a pointer to the events
// object, which must outlive it.
void solvan::ipc::InstallIPCTransport() {
  SetMessageTransportFactory([](IMessageTransportEvents& events, int32_t peer_type) {
    auto window = std::make_unique<TIPCWindow>(DebugLogger.get(), 1, peer_type, &events);
    window->Announce();
    return std::unique_ptr<IMessageTransport>(std::move(window));
  });
}
