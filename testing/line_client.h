// For tests: a program on the other end of a line protocol, over a blocking
// TCP connection to 127.0.0.1, and a port nobody listens on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace solvan::testing {

class LineClient {
 public:
  explicit LineClient(uint16_t port);
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return connected_; }
  // Sends the line with "\r\n"; false when not all of it went.
  bool SendLine(const std::string& line);
  // The next line; none when the connection ends or the time runs out first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // The next line that holds text; none when none comes within the time.
  std::optional<std::string> ReadLineWith(const std::string& text, std::chrono::milliseconds limit);
  // True when the server closes the connection within the time.
  bool Closed(std::chrono::milliseconds limit);

 private:
  // Reads what arrives before the end; false once closed or out of time.
  bool Receive(std::chrono::steady_clock::time_point end);

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

// A port of 127.0.0.1 nobody listens on at the moment.
uint16_t FreePort();

}  // namespace solvan::testing
