/*
 * Talks to a line-based server on the loopback address with time limits on reading. Receive is the
 * one place that reads the socket: it appends raw bytes to buffer_, from which ReadLine cuts
 * lines. Limits become a fixed end time on the steady clock, so several short reads cannot stretch
 * the wait.
 */
#include "testing/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace solvan::testing {

LineClient::LineClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

LineClient::~LineClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineClient::SendLine(const std::string& line) {
  const std::string bytes = line + "\r\n";
  // MSG_NOSIGNAL makes a broken connection return false here instead of ending the process with
  // SIGPIPE.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> LineClient::ReadLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (buffer_.find("\r\n") == std::string::npos && Receive(end)) {
  }
  const size_t at = buffer_.find("\r\n");
  if (at == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, at);
  // Drops the line and its two end bytes: "OK\r\nNEXT" has at = 2, so four bytes go and "NEXT"
  // stays for the next call.
  buffer_.erase(0, at + 2);
  return line;
}

std::optional<std::string> LineClient::ReadLineWith(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> line = ReadLine(left);
    if (!line) return std::nullopt;
    // Lines without the text are consumed and cannot be read again.
    if (line->find(text) != std::string::npos) return line;
  }
}

bool LineClient::Closed(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Data arriving meanwhile stays in buffer_, so ReadLine can still return it afterwards.
  while (Receive(end)) {
  }
  return closed_;
}

bool LineClient::Receive(std::chrono::steady_clock::time_point end) {
  if (closed_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // Less than one millisecond left rounds down to 0 and counts as out of time. A negative value
  // must not reach poll, which would wait without limit.
  if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace solvan::testing
