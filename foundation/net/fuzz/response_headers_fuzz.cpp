// Any bytes as an HTTP server's answer: a download ends with a status or a
// clear error, never hangs or crashes, and the headers and progress it hands
// out are well-formed. The answer comes from a server on 127.0.0.1 that is
// also the proxy for every address, so a redirect never leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/download.h"

namespace {

// Ends the process on a broken rule, because a fuzzer records an abort as a finding with the input
// that caused it.
void Check(bool ok) {
  if (!ok) std::abort();
}

// One detached thread serves connections one after the other and never ends, so an instance must
// outlive the process's downloads. The mutex guards only the answer, which the fuzzing thread
// replaces between runs.
class AnswerServer {
 public:
  AnswerServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the system picks a free one and getsockname reads it back.
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  int port() const { return port_; }
  void SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(answer);
  }

 private:
  void Serve() {
    for (;;) {
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Reads the request's head (briefly), then answers and closes.
      std::string request;
      char buffer[4096];
      pollfd p{fd, POLLIN, 0};
      // Stops at the blank line, at 64 KB, or after a second without data, so that one stalled
      // client cannot block the connections behind it.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && poll(&p, 1, 1000) > 0) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string answer;
      {
        // Copied under the lock, so a slow send does not hold up SetAnswer.
        std::lock_guard<std::mutex> lock(mu_);
        answer = answer_;
      }
      size_t done = 0;
      // A send may take only part of the bytes. MSG_NOSIGNAL makes a client that has already gone
      // an error here instead of a SIGPIPE that ends the process.
      while (done < answer.size()) {
        ssize_t n = send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;
};

// The proxy variables are set while the server is made, before the first download. The no_proxy
// lists are removed because an address in them would bypass the server.
AnswerServer& Server() {
  static AnswerServer* server = [] {
    auto* s = new AnswerServer();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(s->port());
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
      setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    return s;
  }();
  return *server;
}

}  // namespace

// The first byte holds the options and the rest is the answer, byte for byte: 0x03 accepts any
// status and asks for headers only. A single byte makes the server close without answering.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  AnswerServer& server = Server();
  server.SetAnswer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::vector<std::string> headers;
  TDownloadTiming timing;
  TDownloadRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file";
  request.TimeoutMs = 3000;
  request.AcceptAnyStatus = data[0] & 1;
  request.HeadersOnly = data[0] & 2;
  request.Headers = &headers;
  request.Timing = &timing;
  request.OnProgress = [](int state, int received_kb, int length_kb, bool&) {
    Check(state >= dsConnecting && state <= dsReceiving && received_kb >= 0 && length_kb >= 0);
  };
  std::ostringstream body;
  int status = 0;
  try {
    status = DownloadUrl(request, request.HeadersOnly ? nullptr : &body);
  } catch (const std::runtime_error& e) {
    // A failure must carry a text; an exception of another kind is not caught and ends the run.
    Check(e.what()[0] != '\0');
    return 0;
  }
  Check(status >= 100 && status <= 999);
  Check(request.AcceptAnyStatus || status == 200);
  Check(timing.ContentLength >= 0);
  for (const std::string& line : headers) Check(line.find_first_of("\r\n") == std::string::npos);
  return 0;
}
