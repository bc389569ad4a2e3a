#pragma once
// A window timer: calls OnTimer every Interval milliseconds while enabled,
// on the user-interface thread, through the installed Clock.
//
// Turning it on and changing the interval of a running timer start the
// interval afresh; Restart does the same explicitly. An interval of 0 never
// fires. The clock is the one installed when the timer starts.

#include <cstdint>
#include <functional>

#include "platform/ui/clock.h"

namespace solvan::ui {

class Timer {
 public:
  explicit Timer(uint32_t interval_ms = 1000, bool enabled = false);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::function<void()> OnTimer;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t interval_ms);
  // Starts the interval afresh when enabled.
  void Restart();

 private:
  void Start();
  void Stop();
  uint32_t interval_;
  bool enabled_ = false;
  Clock* clock_ = nullptr;
  Clock::TimerId id_ = 0;
};

}  // namespace solvan::ui
