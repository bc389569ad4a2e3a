// The serial infrared transceiver: the port on termios and its request and
// reply protocol. The exported functions drive one process-wide instance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/serial_port.h"

namespace quillon2 {

// Read and write time-outs: short while probing, long once the transceiver
// has answered (learning waits for the user to press a button).
struct Timeouts {
  int probe_ms = 250;
  int session_ms = 30000;
};

// The device file of port number n: $SOLVAN_COM<n> when set, else
// /dev/ttyS<n-1>; empty for numbers below 1.
using solvan::serial::DeviceForPort;

// The signal text of a learn reply: from its third character up to the first
// "#" after it, or to its end.
std::string SignalOfReply(std::string_view reply);

// What CutReply found in the bytes read so far.
enum class ReplyCut { kMore, kReply, kTooLong };

// Takes the next reply out of the bytes read from the device: the bytes from
// a "[" through the next "]" (bytes before the "[" are dropped; a "]" before
// any "[" is an empty reply). kMore when the reply is not complete yet;
// kTooLong (and nothing kept) when it grows past any reply's length.
ReplyCut CutReply(std::string& pending, std::string& reply);

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() = default;

  // Opens an existing device for exclusive use at 19200 baud, 8 data bits,
  // no parity, one stop bit, raw, with DTR and RTS low. False (and nothing
  // left open) when it cannot be opened, locked or set up.
  bool Open(const std::string& device);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }

  void SetTimeout(int ms) { timeout_ms_ = ms; }
  // Drops input that arrived before a request.
  void DiscardInput();
  // Writes all bytes within the time-out.
  bool Write(std::string_view bytes);
  // Reads one reply: the bytes from a "[" through the next "]". Bytes before
  // the "[" are skipped; a "]" before any "[" gives an empty reply. Empty
  // optional on a time-out, an error or a reply too long to be one.
  std::optional<std::string> ReadReply();

 private:
  solvan::serial::TSerialPort port_;
  int timeout_ms_ = 0;
  std::string pending_;
};

class Transceiver {
 public:
  explicit Transceiver(Timeouts timeouts = {}) : timeouts_(timeouts) {}

  // Opens the port and identifies the transceiver; on any failure the port
  // is closed again.
  bool Open(int32_t port);
  void Close() { port_.Close(); }
  bool IsOpen() const { return port_.IsOpen(); }

  // Learns one signal; empty when the device fails or sends a signal that a
  // learned-remote file cannot hold.
  std::optional<std::string> Learn();
  // Sends a signal; failures are not reported.
  void Play(std::string_view signal);

 private:
  Timeouts timeouts_;
  SerialPort port_;
};

}  // namespace quillon2
