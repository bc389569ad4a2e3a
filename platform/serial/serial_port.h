#pragma once
// Serial ports on termios, for the set-top box changers and the infrared
// transceiver driver. Port n (COMn) is the device $SOLVAN_COM<n> names when it
// is set (a USB adapter, a test's pseudo-terminal), else /dev/ttyS<n-1>.
//
// An open port is held exclusively (flock and TIOCEXCL), so two users never
// share a line at once. One thread at a time.

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace solvan::serial {

// The device file of port number n; empty for numbers below 1.
std::string DeviceForPort(int32_t port);

// The port numbers whose device exists and is a terminal: the $SOLVAN_COM<n>
// ports in the order the environment lists them, then the ttyS<n-1> ports of
// device_folder (ending in "/") whose UART is present, by number; each
// number once.
std::vector<int32_t> EnumComPorts(const std::string& device_folder = "/dev/");

struct TLineSettings {
  speed_t speed = B9600;
  // DTR and RTS low (devices without modem lines refuse it harmlessly).
  bool lower_modem_lines = false;
};

class TSerialPort {
 public:
  TSerialPort() = default;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;
  ~TSerialPort() { Close(); }

  // Opens an existing device: raw, 8 data bits, no parity, one stop bit, no
  // hardware or software flow control, reads answering what has arrived.
  // False (nothing left open, Error() telling why) when it cannot be opened,
  // locked or set up.
  bool Open(const std::string& device, const TLineSettings& settings = {});
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Drops the input that has arrived.
  bool Purge();
  // Writes every byte within timeout_ms.
  bool Write(std::string_view bytes, int timeout_ms);
  // Reads what has arrived, up to size bytes, waiting up to timeout_ms for
  // the first (0: not at all). The count, 0 when nothing came, -1 on an
  // error or a line that hung up.
  ssize_t Read(char* buffer, size_t size, int timeout_ms);

  // Why the last failing call failed.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what, int err);

  int fd_ = -1;
  std::string device_;
  std::string error_;
};

}  // namespace solvan::serial
