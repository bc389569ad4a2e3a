// For the media tests: the player's wake calls counted, so a test can wait
// for the next one without losing a wake between two looks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace solvan::media {

// Counts the player's wake calls, so no wake between two looks is lost.
class Wakes {
 public:
  void Wake() {
    std::lock_guard<std::mutex> lk(m_);
    ++count_;
    cv_.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lk(m_);
    return count_;
  }
  bool WaitPast(int count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_until(lk, deadline, [&] { return count_ != count; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace solvan::media
