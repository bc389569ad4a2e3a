// A remote program for the network server tests: a TCP connection to
// 127.0.0.1 whose reads run the loop, so the server works while it waits.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/loop/message_loop.h"

class TestPeer {
 public:
  explicit TestPeer(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect failed");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~TestPeer() { Close(); }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Sends everything, running the loop while the socket is full.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        Loop().RunUntil([] { return false; }, 5);
      } else {
        return;  // the server has closed
      }
    }
  }
  void SendLine(std::string_view line) { Send(std::string(line) + "\r\n"); }

  // The next line without its CR LF; none when the time runs out or the
  // connection ends first.
  std::optional<std::string> ReadLine(int timeout_ms = 3000) {
    Loop().RunUntil([&] { return Pump() || buffer_.find("\r\n") != std::string::npos; }, timeout_ms);
    const size_t end = buffer_.find("\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
  }

  // True when the server closes the connection within the time.
  bool WaitClosed(int timeout_ms = 3000) {
    Loop().RunUntil([&] { return Pump(); }, timeout_ms);
    return closed_;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }
  // What arrived and was not read as lines.
  const std::string& Buffered() const { return buffer_; }

 private:
  static solvan::loop::MessageLoop& Loop() { return solvan::loop::MessageLoop::Instance(); }

  // Reads what is there; true once the connection has ended.
  bool Pump() {
    if (closed_) return true;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
      closed_ = true;
      return true;
    }
  }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};
