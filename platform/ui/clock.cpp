/*
 * Supplies the time and repeating timers behind Clock::Current(). The system clock takes time from
 * steady_clock and hands timers to the message loop. ManualClock keeps its timers in a map and
 * runs them inside Advance, on the caller's stack.
 */
#include "platform/ui/clock.h"

#include <chrono>
#include <limits>

#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;

namespace solvan::ui {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  TimerId StartTimer(uint32_t interval_ms, Tick tick) override {
    return MessageLoop::Instance().AddTimer(interval_ms == 0 ? 1 : interval_ms, true, std::move(tick));
  }
  void StopTimer(TimerId id) override { MessageLoop::Instance().KillTimer(id); }
};

// Never deleted, so timers still held at program exit do not meet a destroyed clock.
SystemClock& System() {
  static SystemClock* clock = new SystemClock();  // outlives every timer
  return *clock;
}

Clock* g_installed = nullptr;

}  // namespace

Clock& Clock::Current() { return g_installed != nullptr ? *g_installed : System(); }

// The system clock is stored as nullptr. ScopedClock relies on this: it saves &Current(), which
// may be the system clock, and installs it again later.
void Clock::Install(Clock* clock) { g_installed = clock == &System() ? nullptr : clock; }

Clock::TimerId ManualClock::StartTimer(uint32_t interval_ms, Tick tick) {
  if (interval_ms == 0) interval_ms = 1;
  TimerId id;
  do {
    // The counter can wrap round, so 0 and ids still running are skipped.
    id = next_id_++;
  } while (id == 0 || timers_.count(id) != 0);
  timers_.emplace(id, Entry{interval_ms, now_ + interval_ms, next_order_++, std::make_shared<Tick>(std::move(tick))});
  return id;
}

void ManualClock::StopTimer(TimerId id) { timers_.erase(id); }

// Timers at 100 ms (A) and 50 ms (B), started in that order at time 0: Advance(100) fires B at 50,
// then A and B at 100.
void ManualClock::Advance(int64_t ms) {
  const int64_t end = now_ + (ms < 0 ? 0 : ms);
  for (;;) {
    // The earliest due timer within reach; ties go to the one started first.
    auto next = timers_.end();
    // The search starts afresh after each tick, because a tick may start or stop timers. One
    // started in a tick can fire within the same Advance.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > end) continue;
      if (next == timers_.end() || it->second.due < next->second.due ||
          (it->second.due == next->second.due && it->second.order < next->second.order))
        next = it;
    }
    if (next == timers_.end()) break;
    now_ = next->second.due;
    // Moved on before the call, since the tick may erase this entry.
    next->second.due += next->second.interval;
    std::shared_ptr<Tick> tick = next->second.tick;  // the tick may stop its own timer
    (*tick)();
  }
  now_ = end;
}

}  // namespace solvan::ui
