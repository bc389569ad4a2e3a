/*
 * Plays the transceiver's part on the master side of a pseudo-terminal. A background thread
 * collects bytes into bracketed requests, writes the scripted answers and then publishes the raw
 * bytes under a mutex, where Received waits for them. A pipe wakes the thread for shutdown.
 */
#include "drivers/ir/tests/pty_transceiver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

PtyTransceiver::PtyTransceiver(std::map<std::string, std::string> script) : script_(std::move(script)) {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  path_ = name;  // left as a fresh terminal: cooked, echoing, 38400 baud
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
  // Started last, since Run polls both the master and the stop pipe at once.
  thread_ = std::thread([this] { Run(); });
}

PtyTransceiver::~PtyTransceiver() {
  // The value of the byte does not matter, only that the pipe becomes readable. The thread is
  // joined before the descriptors it polls are closed.
  char b = 0;
  (void)!::write(stop_pipe_[1], &b, 1);
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::close(slave_);
  ::close(master_);
}

void PtyTransceiver::Run() {
  // Kept across reads, so "[PA" followed by "AA]" still forms one request.
  std::string request;
  bool in_request = false;
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      ::usleep(1000);  // the slave side is closed for a moment; keep listening
      continue;
    }
    char buf[256];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '[') {
        in_request = true;
        request.clear();
      }
      if (!in_request) continue;
      request.push_back(c);
      if (c != ']') continue;
      in_request = false;
      auto it = script_.find(request);
      if (it != script_.end()) (void)!::write(master_, it->second.data(), it->second.size());
    }
    // Published after the answers are written: a test that saw a request
    // knows its answer is on the line.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<size_t>(n));
    }
    changed_.notify_all();
  }
}

std::string PtyTransceiver::Received(size_t min_size, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On a time-out the bytes received so far are returned, so a comparison shows what did arrive.
  changed_.wait_for(lock, timeout, [&] { return received_.size() >= min_size; });
  return received_;
}

void PtyTransceiver::Send(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

bool PtyTransceiver::PortIsFree() const {
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock belongs to this separate open of the device, so it conflicts with one held elsewhere
  // in the same process; closing fd drops it again.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

termios PtyTransceiver::Line() const {
  termios tio{};
  ::tcgetattr(slave_, &tio);
  return tio;
}
