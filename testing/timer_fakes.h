// A hand-driven clock and timer worker: Advance moves time on and posts the
// expiries that fall due, in time order, just as the worker thread would.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "host/runtime/system/timer_manager.h"
#include "platform/loop/message_loop.h"

class TManualTimers : public ITimerClock {
 public:
  explicit TManualTimers(int64_t now_ms) : now_(now_ms) {}

  int64_t NowMs() override { return now_; }

  // Told every time the clock moves (a test keeps another clock in step).
  std::function<void(int64_t now_ms)> OnMove;

  // Hand this to TTimerManager::UseBackend.
  TTimerManager::BackendFactory Factory() {
    return [this](ITimerBackend::ExpirySink sink) -> std::unique_ptr<ITimerBackend> {
      sink_ = std::move(sink);
      return std::make_unique<Backend>(this);
    };
  }

  // With run_each, every expiry's handler runs at its due time (the loop is
  // drained after each one), so handlers see the clock at that moment.
  void Advance(int64_t ms, bool run_each = false) {
    int64_t end = now_ + ms;
    for (;;) {
      auto next = std::min_element(due_.begin(), due_.end(),
                                   [](const auto& a, const auto& b) { return a.second.Due < b.second.Due; });
      if (next == due_.end() || next->second.Due > end) break;
      if (next->second.Due > now_) Move(next->second.Due);
      int32_t id = next->first;
      if (next->second.Period > 0) {
        next->second.Due += next->second.Period;
      } else {
        due_.erase(next);
      }
      sink_(id);
      if (run_each) Drain();
    }
    Move(end);
  }

  // Runs the loop until everything posted so far has run.
  static void Drain() {
    bool done = false;
    solvan::loop::MessageLoop::Instance().Post([&] { done = true; });
    solvan::loop::MessageLoop::Instance().RunUntil([&] { return done; }, 5000);
  }

  // The absolute due time of a timer the worker holds; -1 when it holds none.
  int64_t DueOf(int32_t id) const {
    auto it = due_.find(id);
    return it == due_.end() ? -1 : it->second.Due;
  }
  size_t Held() const { return due_.size(); }

 private:
  void Move(int64_t to) {
    now_ = to;
    if (OnMove) OnMove(now_);
  }

  struct Entry {
    int64_t Due;
    int64_t Period;
  };
  class Backend : public ITimerBackend {
   public:
    explicit Backend(TManualTimers* owner) : owner_(owner) {}
    void Add(const TThreadTimerInfo& info) override {
      owner_->due_[info.TimerId] = Entry{info.Absolute ? info.DueMs : owner_->now_ + info.DueMs, info.PeriodMs};
    }
    void Kill(int32_t id) override { owner_->due_.erase(id); }
    void KillAll() override { owner_->due_.clear(); }

   private:
    TManualTimers* owner_;
  };

  int64_t now_;
  std::map<int32_t, Entry> due_;
  ITimerBackend::ExpirySink sink_;
};

// Local midnight of the day that holds now_ms, plus hours.
inline int64_t LocalDayAt(int64_t now_ms, int day_offset, int hours, int minutes = 0) {
  time_t s = static_cast<time_t>(now_ms / 1000);
  tm t{};
  localtime_r(&s, &t);
  t.tm_mday += day_offset;
  t.tm_hour = hours;
  t.tm_min = minutes;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}
