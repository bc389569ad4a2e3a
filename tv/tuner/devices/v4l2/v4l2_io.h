// The one way the V4L2 back end reaches the kernel: listing the video nodes,
// opening and closing them, every ioctl and the element that streams from a
// node. The system's goes to /dev; tests put a V4L2 device of their own in
// its place.
//
// Threading: the system's may be used from any thread. The current one is
// set before devices are opened (tests set theirs at the start) and kept by
// each device opened through it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace solvan::tv::devices {

class TV4L2Io {
 public:
  virtual ~TV4L2Io() = default;
  // The video nodes ("/dev/video0", ...) in name order.
  virtual std::vector<std::string> ListNodes() = 0;
  // A descriptor, or -1 with errno set.
  virtual int Open(const std::string& node) = 0;
  virtual void Close(int fd) = 0;
  // 0, or -1 with errno set; retried on EINTR.
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  // Lets the card settle after a change, such as a new frequency.
  virtual void Wait(int milliseconds) = 0;
  // The element that streams from the node, and its text properties.
  virtual std::string CaptureFactory(const std::string& /*node*/) { return "v4l2src"; }
  virtual std::vector<std::pair<std::string, std::string>> CaptureProperties(const std::string& node) {
    return {{"device", node}};
  }
};

std::shared_ptr<TV4L2Io> SystemV4L2Io();
// The io the installed device layer uses; the system's unless replaced.
std::shared_ptr<TV4L2Io> CurrentV4L2Io();
// Replaces it (null: the system's again) and answers the one before.
std::shared_ptr<TV4L2Io> UseV4L2Io(std::shared_ptr<TV4L2Io> io);

// A descriptor of an io, closed with its owner.
class TV4L2Fd {
 public:
  TV4L2Fd(std::shared_ptr<TV4L2Io> io, const std::string& node) : io_(std::move(io)), fd_(io_->Open(node)) {}
  ~TV4L2Fd() {
    if (fd_ >= 0) io_->Close(fd_);
  }
  TV4L2Fd(const TV4L2Fd&) = delete;
  TV4L2Fd& operator=(const TV4L2Fd&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int Ioctl(unsigned long request, void* argument) const { return io_->Ioctl(fd_, request, argument); }
  TV4L2Io& Io() const { return *io_; }
  int Get() const { return fd_; }

 private:
  std::shared_ptr<TV4L2Io> io_;
  int fd_;
};

}  // namespace solvan::tv::devices
