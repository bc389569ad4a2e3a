#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace solvan::serial {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the descriptor until the deadline: 1 ready, 0 time-out, -1 error.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, RemainingMs(deadline));
    // A hung-up or failed line without data to read will bring none.
    if (r > 0) return (p.revents & events) != 0 ? 1 : -1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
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
  const std::string env_name = "SOLVAN_COM" + std::to_string(port);
  if (const char* mapped = std::getenv(env_name.c_str()); mapped && *mapped) return mapped;
  return "/dev/ttyS" + std::to_string(static_cast<int64_t>(port) - 1);
}

bool TSerialPort::Fail(const std::string& what, int err) {
  error_ = what + " \"" + device_ + "\"";
  if (err != 0) error_ += " : " + std::string(std::strerror(err));
  return false;
}

bool TSerialPort::Open(const std::string& device, const TLineSettings& settings) {
  Close();
  device_ = device;
  if (device.empty()) return Fail("No device for serial port", 0);
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail("Cannot open serial port", errno);
  // Exclusive use: the advisory lock holds against every other user of the
  // port, root included; TIOCEXCL also keeps out programs that do not lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);  // someone else's port: leave it as it is
    return Fail(err == EWOULDBLOCK ? "Serial port in use" : "Cannot lock serial port", err == EWOULDBLOCK ? 0 : err);
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    const int err = errno;
    ::close(fd);  // no serial line at all: leave it as it is
    return Fail("Not a serial port", err);
  }
  ::ioctl(fd, TIOCEXCL);
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, settings.speed) != 0 || ::cfsetospeed(&tio, settings.speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    CloseDescriptor(fd);
    return Fail("Cannot set up serial port", err);
  }
  if (settings.lower_modem_lines) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
  }
  fd_ = fd;
  error_.clear();
  return true;
}

void TSerialPort::Close() {
  if (fd_ < 0) return;
  CloseDescriptor(fd_);
  fd_ = -1;
}

bool TSerialPort::Purge() {
  if (fd_ < 0) return Fail("Serial port not open", 0);
  if (::tcflush(fd_, TCIFLUSH) != 0) return Fail("Cannot purge serial port", errno);
  return true;
}

bool TSerialPort::Write(std::string_view bytes, int timeout_ms) {
  if (fd_ < 0) return Fail("Serial port not open", 0);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Fail("Cannot write to serial port", errno);
    const int ready = WaitFor(fd_, POLLOUT, deadline);
    if (ready == 0) return Fail("Write time-out on serial port", 0);
    if (ready < 0) return Fail("Cannot write to serial port", 0);
  }
  return true;
}

ssize_t TSerialPort::Read(char* buffer, size_t size, int timeout_ms) {
  if (fd_ < 0) {
    Fail("Serial port not open", 0);
    return -1;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Fail("Cannot read from serial port", errno);
      return -1;
    }
    if (n == 0 && timeout_ms == 0) return 0;
    const int ready = WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) return 0;
    if (ready < 0) {
      Fail("Serial line hung up", 0);
      return -1;
    }
  }
}

}  // namespace solvan::serial
