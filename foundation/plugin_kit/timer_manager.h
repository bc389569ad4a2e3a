// The timers of one plug-in: interval timers and daily clock timers, run on a
// worker thread of timerfds, their expiries handed back to the loop thread.
//
// The manager lives on the user-interface thread; the worker thread owns the
// timerfds. They share only commands (add, kill, kill all) and expiry ids:
// an expiry that arrives for a timer the manager no longer holds is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "interfaces/host.h"
#include "platform/oleauto/oleauto.h"

// What the worker thread is told to run.
struct TThreadTimerInfo {
  int32_t TimerId = 0;
  // Milliseconds: relative to now when not Absolute, else UTC since the epoch.
  int64_t DueMs = 0;
  bool Absolute = false;
  int64_t PeriodMs = 0;
  bool Wake = false;
};

// The worker side of the timers. Implementations call the expiry sink from
// any thread; the manager takes care of getting back to the loop.
class ITimerBackend {
 public:
  using ExpirySink = std::function<void(int32_t timer_id)>;
  virtual ~ITimerBackend() = default;
  virtual void Add(const TThreadTimerInfo& info) = 0;
  virtual void Kill(int32_t timer_id) = 0;
  virtual void KillAll() = 0;
};

// The real backend: one thread waiting on a timerfd per timer. A wake timer
// uses an alarm clock when the process may wake the machine, else an
// ordinary one (with a debug trace).
class TTimerThread final : public ITimerBackend {
 public:
  explicit TTimerThread(ExpirySink sink);
  ~TTimerThread() override;
  void Add(const TThreadTimerInfo& info) override;
  void Kill(int32_t timer_id) override;
  void KillAll() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where "now" comes from: UTC milliseconds since the epoch.
class ITimerClock {
 public:
  virtual ~ITimerClock() = default;
  virtual int64_t NowMs() = 0;
};
namespace solvan::kit {

ITimerClock& SystemTimerClock();

// The first expiry of a daily timer: the time part of time_of_day today in
// local time, or tomorrow when it has passed (equal to now is today).
int64_t FirstClockExpiry(int64_t now_ms, DATE time_of_day);

}  // namespace solvan::kit

// What the manager keeps of each timer.
struct TTimerInfo {
  int32_t TimerId = 0;
  int32_t TargetHandle = 0;
  std::string Subject;
  solvan::com::ComPtr<ISolvanItem> Data;  // the manager's own copy of the values
  int32_t Count = 0;
  int32_t MaxCount = 0;  // 0: no end
  bool Wake = false;
  // Daily timers are armed afresh for each day, so they keep to local time
  // across changes of daylight-saving time.
  bool Daily = false;
  DATE TimeOfDay = 0;
};

class TTimerManager {
 public:
  enum Unit : int32_t { Seconds = 0, Minutes = 1, Hours = 2 };
  using TimerHandler = std::function<void(int32_t timer_id, int32_t target_handle, int32_t count, ISolvanItem* data,
                                          const std::string& subject)>;
  using BackendFactory = std::function<std::unique_ptr<ITimerBackend>(ITimerBackend::ExpirySink sink)>;

  TTimerManager();
  ~TTimerManager();
  TTimerManager(const TTimerManager&) = delete;
  TTimerManager& operator=(const TTimerManager&) = delete;

  // Called on the loop thread for every expiry of a timer still held.
  TimerHandler OnTimer;

  // 0 (no timer) for an unknown unit or an interval that is not positive.
  int32_t AddIntervalTimer(int32_t unit, int32_t interval, int32_t max_count, int32_t target_handle,
                           const std::string& subject, ISolvanItem* data, bool wake);
  int32_t AddClockTimer(int32_t max_count, int32_t target_handle, DATE time_of_day, const std::string& subject,
                        ISolvanItem* data, bool wake);
  // The TV engine's form of the same timers: a name and a tag where the
  // plug-in timers have a subject and a target handle; OnTimer hands them
  // back in those two places.
  int32_t AddIntervalTimer(int32_t unit, int32_t interval, bool wake, ISolvanItem* data, const std::string& name,
                           int32_t tag, int32_t max_count) {
    return AddIntervalTimer(unit, interval, max_count, tag, name, data, wake);
  }
  // Fires once at an instant (UTC milliseconds since the epoch), at once when
  // that has passed; the timer is gone after it fired.
  int32_t AddTimerAt(int32_t tag, const std::string& name, int64_t due_utc_ms, ISolvanItem* data, bool wake);
  // Unknown ids are ignored.
  void KillTimer(int32_t timer_id);
  void KillAllTimers();
  const TTimerInfo* FindTimer(int32_t timer_id) const;
  size_t TimerCount() const { return timers_.size(); }

  // Another worker and clock (tests); only before the first timer.
  void UseBackend(BackendFactory factory, ITimerClock* clock);

 private:
  int32_t AddTimer(const TThreadTimerInfo& thread_info, int32_t max_count, int32_t target_handle,
                   const std::string& subject, ISolvanItem* data, bool wake, const DATE* time_of_day);
  int32_t NextId();
  void Expired(int32_t timer_id);

  std::map<int32_t, TTimerInfo> timers_;
  uint32_t window_ = 0;  // the loop target that receives expiries
  std::unique_ptr<ITimerBackend> thread_;
  BackendFactory factory_;
  ITimerClock* clock_;
  int32_t next_id_ = 1;
};
