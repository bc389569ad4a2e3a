// Test helpers of the slide show: a loopback server of pictures whose
// answers a test can hold back, and pictures as PNG bytes.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/graphics.h"

namespace slidetest {

inline solvan::gfx::Image Solid(int w, int h, uint32_t argb) {
  solvan::gfx::Bitmap b(w, h);
  solvan::gfx::Graphics(b).Clear(argb);
  return b;
}

inline std::string PngBytes(const solvan::gfx::Image& picture) {
  std::vector<uint8_t> out;
  EXPECT_EQ(picture.Save(out, *solvan::gfx::FindEncoder("image/png")), solvan::gfx::Status::Ok);
  return std::string(out.begin(), out.end());
}

// "/<name>.png" answers with pictures[name]. For a name in gated, every
// request after the first free_requests waits until the name is released.
class TPictureServer {
 public:
  explicit TPictureServer(std::set<std::string> gated = {}, int free_requests = 0)
      : gated_(std::move(gated)), free_requests_(free_requests) {
    server_.Get(R"(/(\w+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::unique_lock lock(mutex_);
      const bool held = ++requests_[name] > free_requests_ && gated_.count(name) != 0;
      if (held) changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_.count(name) != 0; });
      res.set_content(pictures[name], "image/png");
      if (held) answered_.insert(name);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TPictureServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = gated_;
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }
  TPictureServer(const TPictureServer&) = delete;
  TPictureServer& operator=(const TPictureServer&) = delete;

  void Release(const std::string& name) {
    std::lock_guard lock(mutex_);
    released_.insert(name);
    changed_.notify_all();
  }
  // A held request of that name has been answered.
  bool Answered(const std::string& name) {
    std::lock_guard lock(mutex_);
    return answered_.count(name) != 0;
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + ".png";
  }

  std::map<std::string, std::string> pictures;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> gated_, released_, answered_;
  int free_requests_;
  std::map<std::string, int> requests_;
};

}  // namespace slidetest
