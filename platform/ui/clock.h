#pragma once
// The one clock and timer driver of every screen-side timer.
//
// Screens, controls and the main window read the time and run their timers
// through Clock::Current(), so tests install a ManualClock and move time on
// by hand: idle seconds, time-outs, pointer hiding and transitions are tested
// without waiting. The system clock runs its timers on the message loop.
//
// Threading: user-interface thread only (timers fire there).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace solvan::ui {

class Clock {
 public:
  using TimerId = uint32_t;
  using Tick = std::function<void()>;

  virtual ~Clock() = default;

  // Milliseconds on a clock that never goes back.
  virtual int64_t NowMs() = 0;
  // Calls tick every interval_ms (at least 1) until stopped; ids are never 0.
  virtual TimerId StartTimer(uint32_t interval_ms, Tick tick) = 0;
  // Stops the timer; unknown ids are ignored. Safe from the timer's own tick.
  virtual void StopTimer(TimerId id) = 0;

  // The installed clock: the system clock unless a test installed another.
  static Clock& Current();
  // Installs clock (nullptr restores the system clock). The caller keeps it
  // alive while installed.
  static void Install(Clock* clock);
};

// A clock whose time moves only through Advance.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 0) : now_(start_ms) {}
  int64_t NowMs() override { return now_; }
  TimerId StartTimer(uint32_t interval_ms, Tick tick) override;
  void StopTimer(TimerId id) override;

  // Moves time on by ms, firing every timer that falls due on the way, in
  // the order of their due times (then of starting), each at its own time.
  void Advance(int64_t ms);
  int RunningTimers() const { return static_cast<int>(timers_.size()); }

 private:
  struct Entry {
    uint32_t interval;
    int64_t due;
    uint64_t order;
    std::shared_ptr<Tick> tick;
  };
  int64_t now_;
  TimerId next_id_ = 1;
  uint64_t next_order_ = 0;
  std::map<TimerId, Entry> timers_;
};

// Installs a clock for a scope (a test), restoring the previous one after.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) : previous_(&Clock::Current()) { Clock::Install(&clock); }
  ~ScopedClock() { Clock::Install(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace solvan::ui
