// For tests: a web server on 127.0.0.1 that serves play lists as given,
// plus the ways a server can misbehave (silent, trickling, endless); it
// counts the requests it gets.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace solvan::testing {

// Maps request paths to bodies. Handlers run on the server's threads while the test thread calls
// Serve, so the map is guarded by m_ and the flag and counter are atomic.
class TListServer {
 public:
  TListServer() {
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the lookup, so requests answered with 404 are included.
      ++requests_;
      std::string body;
      {
        std::lock_guard<std::mutex> lock(m_);
        auto it = files_.find(req.path);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        // Copied so that the lock is released before the slow behaviours below; otherwise Serve
        // would block meanwhile.
        body = it->second;
      }
      if (body == kSilent) {
        // Up to 70 waits of 100 ms, about 7 seconds, which outlasts the 5000 ms inactivity
        // time-out of a play-list download. The flag lets the destructor cut it short.
        for (int i = 0; i < 70 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content("late", "text/plain");
      } else if (body == kTrickle || body == kEndless) {
        const bool trickle = body == kTrickle;
        // The library calls this again as long as it returns true, after the handler has returned;
        // hence trickle is captured by value.
        res.set_chunked_content_provider("text/plain", [this, trickle](size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          if (trickle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sink.write("x", 1);
          } else {
            static const std::string block(16 * 1024, 'y');
            sink.write(block.data(), block.size());
          }
          return true;
        });
      } else {
        res.set_content(body, "text/plain");
      }
    });
    // Binding comes before the thread starts, so port_ is known to Url and no longer changes once
    // the server listens.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TListServer() {
    // Set before stopping, so the waiting and endless handlers finish and the join can return.
    stopping_ = true;
    srv_.stop();
    thread_.join();
  }
  TListServer(const TListServer&) = delete;
  TListServer& operator=(const TListServer&) = delete;

  // Bodies with a behaviour of their own.
  static constexpr const char* kSilent = "<silent>";
  static constexpr const char* kTrickle = "<trickle>";
  static constexpr const char* kEndless = "<endless>";

  void Serve(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_);
    files_[path] = body;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Requests() const { return requests_; }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex m_;
  std::map<std::string, std::string> files_;
};

}  // namespace solvan::testing
