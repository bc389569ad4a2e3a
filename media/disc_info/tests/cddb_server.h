// A CDDB server on 127.0.0.1 for tests: it answers each "cmd" with the
// canned reply set for it (else "202 No match found"), keeps the request
// targets as they arrived, and can hold every reply back until released.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cddbtest {

class CddbServer {
 public:
  CddbServer() {
    server_.Get("/~cddb/cddb.cgi", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m_);
      targets_.push_back(req.target);
      held_.wait(lock, [this] { return !holding_; });
      const auto at = replies_.find(req.get_param_value("cmd"));
      const std::string body = at == replies_.end() ? "202 No match found\r\n" : at->second;
      // An empty body, too, ends at its length.
      if (body.empty()) res.set_header("Content-Length", "0");
      res.set_content(body, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~CddbServer() { Stop(); }
  CddbServer(const CddbServer&) = delete;
  CddbServer& operator=(const CddbServer&) = delete;

  // Afterwards nothing listens at Url().
  void Stop() {
    Release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/~cddb/cddb.cgi"; }
  // cmd as the server reads it: "cddb query 7a0a6b09 2 150 14717 340".
  void Set(const std::string& cmd, const std::string& reply) {
    std::lock_guard lock(m_);
    replies_[cmd] = reply;
  }
  void Hold() {
    std::lock_guard lock(m_);
    holding_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(m_);
      holding_ = false;
    }
    held_.notify_all();
  }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(m_);
    return targets_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable held_;
  bool holding_ = false;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> targets_;
};

}  // namespace cddbtest
