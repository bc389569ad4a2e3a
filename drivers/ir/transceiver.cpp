#include "drivers/ir/transceiver.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "drivers/ir/remote_file.h"

namespace quillon2 {
namespace {

// A reply longer than the longest storable signal plus room for the device's
// own framing is noise, not a reply.
constexpr size_t kMaxReplyLength = 4 * 1024;
constexpr size_t kMinIdentifyReply = 7;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the descriptor until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    // A hung-up or failed line without data to read will bring none.
    if (r > 0) return (p.revents & events) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Leaves the line open to others again: the exclusive mode outlives this
// descriptor while anyone else holds the device; closing releases the lock.
void CloseDescriptor(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace

std::string DeviceForPort(int32_t port) {
  if (port < 1) return {};
  std::string env_name = "SOLVAN_COM" + std::to_string(port);
  if (const char* mapped = std::getenv(env_name.c_str()); mapped && *mapped) return mapped;
  return "/dev/ttyS" + std::to_string(static_cast<int64_t>(port) - 1);
}

std::string SignalOfReply(std::string_view reply) {
  if (reply.size() <= 2) return {};
  std::string_view text = reply.substr(2);
  return std::string(text.substr(0, text.find('#')));
}

bool SerialPort::Open(const std::string& device) {
  Close();
  if (device.empty()) return false;
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Exclusive use: the advisory lock holds against every other user of the
  // port, root included; TIOCEXCL also keeps out programs that do not lock.
  termios tio{};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::tcgetattr(fd, &tio) != 0) {
    ::close(fd);  // someone else's port, or no serial line at all: leave it as it is
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  bool ok = ::cfsetispeed(&tio, B19200) == 0 && ::cfsetospeed(&tio, B19200) == 0 &&
            ::tcsetattr(fd, TCSANOW, &tio) == 0;
  if (!ok) {
    CloseDescriptor(fd);
    return false;
  }
  // DTR and RTS stay low; devices without modem lines (adapters, terminals)
  // refuse this harmlessly.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
  fd_ = fd;
  pending_.clear();
  return true;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  CloseDescriptor(fd_);
  fd_ = -1;
  pending_.clear();
}

void SerialPort::DiscardInput() {
  pending_.clear();
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

bool SerialPort::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (!WaitFor(fd_, POLLOUT, deadline)) return false;
  }
  return true;
}

ReplyCut CutReply(std::string& pending, std::string& reply) {
  const size_t mark = pending.find_first_of("[]");
  if (mark == std::string::npos) {
    pending.clear();
    return ReplyCut::kMore;
  }
  if (pending[mark] == ']') {
    pending.erase(0, mark + 1);
    reply.clear();
    return ReplyCut::kReply;
  }
  pending.erase(0, mark);
  const size_t close = pending.find(']', 1);
  if (close != std::string::npos) {
    reply = pending.substr(0, close + 1);
    pending.erase(0, close + 1);
    return ReplyCut::kReply;
  }
  if (pending.size() > kMaxReplyLength) {
    pending.clear();
    return ReplyCut::kTooLong;
  }
  return ReplyCut::kMore;
}

std::optional<std::string> SerialPort::ReadReply() {
  if (fd_ < 0) return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    std::string reply;
    switch (CutReply(pending_, reply)) {
      case ReplyCut::kReply:
        return reply;
      case ReplyCut::kTooLong:
        return std::nullopt;
      case ReplyCut::kMore:
        break;
    }
    if (RemainingMs(deadline) == 0) return std::nullopt;  // a device that chatters without replying
    char buf[512];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::nullopt;
    if (!WaitFor(fd_, POLLIN, deadline)) return std::nullopt;
  }
}

bool Transceiver::Open(int32_t port) {
  port_.Close();
  if (!port_.Open(DeviceForPort(port))) return false;
  port_.SetTimeout(timeouts_.probe_ms);
  port_.DiscardInput();
  std::optional<std::string> reply;
  if (port_.Write("[I]")) reply = port_.ReadReply();
  if (!reply || reply->size() < kMinIdentifyReply) {
    port_.Close();
    return false;
  }
  port_.SetTimeout(timeouts_.session_ms);
  return true;
}

std::optional<std::string> Transceiver::Learn() {
  if (!port_.IsOpen()) return std::nullopt;
  port_.DiscardInput();
  if (!port_.Write("[S]")) return std::nullopt;
  if (!port_.ReadReply()) return std::nullopt;
  std::optional<std::string> reply = port_.ReadReply();
  if (!reply || reply->empty()) return std::nullopt;
  std::string signal = SignalOfReply(*reply);
  if (!IsStorableField(signal, kMaxSignalLength)) return std::nullopt;
  return signal;
}

void Transceiver::Play(std::string_view signal) {
  std::string request;
  request.reserve(signal.size() + 3);
  request.append("[P").append(signal).append("]");
  port_.Write(request);
}

}  // namespace quillon2
