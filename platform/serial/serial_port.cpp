#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <dirent.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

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

// The whole text as a decimal number without sign or leading zeros.
bool Decimal(std::string_view digits, int32_t& number) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  const char* end = digits.data() + digits.size();
  auto [at, ec] = std::from_chars(digits.data(), end, number);
  return ec == std::errc() && at == end && number >= 0;
}

// Opened without waiting for a carrier and closed again: a terminal, and
// for a UART port one the kernel found the chip of.
bool IsTerminal(const std::string& device, bool uart) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool present = ::isatty(fd) == 1;
  if (present && uart) {
    serial_struct info{};
    present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  }
  ::close(fd);
  return present;
}

}  // namespace

std::vector<int32_t> EnumComPorts(const std::string& device_folder) {
  std::vector<int32_t> ports;
  std::vector<int32_t> mapped;  // numbers a variable names, present or not
  constexpr std::string_view kPrefix = "SOLVAN_COM";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const size_t equals = text.find('=');
    int32_t number = 0;
    if (equals == std::string_view::npos || text.substr(0, kPrefix.size()) != kPrefix ||
        !Decimal(text.substr(kPrefix.size(), equals - kPrefix.size()), number) || number == 0 ||
        equals + 1 == text.size())
      continue;
    if (std::find(mapped.begin(), mapped.end(), number) != mapped.end()) continue;
    mapped.push_back(number);
    if (IsTerminal(std::string(text.substr(equals + 1)), false)) ports.push_back(number);
  }
  std::vector<int32_t> uarts;
  if (DIR* dir = ::opendir(device_folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      int32_t index = 0;
      // ttyS<k> is port k + 1.
      if (name.substr(0, 4) != "ttyS" || !Decimal(name.substr(4), index) || index == INT32_MAX) continue;
      const int32_t number = index + 1;
      if (std::find(mapped.begin(), mapped.end(), number) != mapped.end()) continue;
      if (IsTerminal(device_folder + std::string(name), true)) uarts.push_back(number);
    }
    ::closedir(dir);
  }
  std::sort(uarts.begin(), uarts.end());
  ports.insert(ports.end(), uarts.begin(), uarts.end());
  return ports;
}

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
