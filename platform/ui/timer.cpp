/*
 * Runs a repeating call through the clock that is current at the start, and keeps that clock with
 * the id so that the stop goes to the clock that issued it. Start stops first, so a timer holds at
 * most one id.
 */
#include "platform/ui/timer.h"

namespace solvan::ui {

Timer::Timer(uint32_t interval_ms, bool enabled) : interval_(interval_ms) { SetEnabled(enabled); }

Timer::~Timer() { Stop(); }

void Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_)
    Start();
  else
    Stop();
}

void Timer::SetInterval(uint32_t interval_ms) {
  if (interval_ms == interval_) return;
  interval_ = interval_ms;
  Restart();
}

void Timer::Restart() {
  Stop();
  if (enabled_) Start();
}

void Timer::Start() {
  Stop();
  if (interval_ == 0) return;
  clock_ = &Clock::Current();
  id_ = clock_->StartTimer(interval_, [this] {
    // Nothing is touched after the call, because the handler may destroy this timer.
    if (OnTimer) OnTimer();
  });
}

void Timer::Stop() {
  if (id_ != 0) clock_->StopTimer(id_);
  id_ = 0;
  clock_ = nullptr;
}

}  // namespace solvan::ui
