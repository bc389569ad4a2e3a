/*
 * Gives the V4L2 code its access to the kernel and lets another io take its place. TSystemV4L2Io
 * makes the real calls; CurrentV4L2Io hands out the io in force, which UseV4L2Io replaces under a
 * lock shared by both.
 */
#include "tv/tuner/devices/v4l2/v4l2_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace solvan::tv::devices {

namespace {

class TSystemV4L2Io : public TV4L2Io {
 public:
  std::vector<std::string> ListNodes() override {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Only "video" followed by digits passes; the size test drops a bare "video", in which no
      // wrong character would be found.
      if (name.rfind("video", 0) == 0 && name.size() > 5 &&
          name.find_first_not_of("0123456789", 5) == std::string::npos)
        nodes.push_back(it->path().string());
    }
    // video2 before video10.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return nodes;
  }
  // O_NONBLOCK keeps later calls on the descriptor from waiting for the driver, and O_CLOEXEC
  // keeps it out of programs started with exec.
  int Open(const std::string& node) override { return open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void Close(int fd) override { close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    int result;
    // A signal handler may interrupt the call; repeating it keeps that from looking like a refusal
    // by the card.
    do result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
  }
  void Wait(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

std::mutex g_lock;
// Null means the system io is in force; guarded by g_lock.
std::shared_ptr<TV4L2Io> g_current;

}  // namespace

std::shared_ptr<TV4L2Io> SystemV4L2Io() {
  static const std::shared_ptr<TV4L2Io> io = std::make_shared<TSystemV4L2Io>();
  return io;
}

std::shared_ptr<TV4L2Io> CurrentV4L2Io() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_current ? g_current : SystemV4L2Io();
}

// Passing null returns to the system io. The answer is the io in force before, so a caller can put
// it back.
std::shared_ptr<TV4L2Io> UseV4L2Io(std::shared_ptr<TV4L2Io> io) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::shared_ptr<TV4L2Io> before = g_current ? g_current : SystemV4L2Io();
  g_current = std::move(io);
  return before;
}

}  // namespace solvan::tv::devices
