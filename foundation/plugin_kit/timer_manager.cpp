/*
 * Turns timer requests from the loop thread into timerfds on a worker thread and brings their
 * expiries back. The manager keeps the record of each timer and queues a command; the worker,
 * woken through an eventfd, arms or closes the descriptor and reports only an id. That id is
 * posted to the manager's loop target, where Expired looks it up, re-arms a daily timer, calls
 * OnTimer and closes a timer that has reached its count. Because the record lives on the loop
 * thread alone, killing a timer takes effect there at once, whatever the worker still reports.
 */
#include "foundation/plugin_kit/timer_manager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "platform/loop/message_loop.h"

// ---- The worker thread -------------------------------------------------------

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::kit::FirstClockExpiry;
using solvan::kit::SystemTimerClock;

namespace {

enum class CommandKind { Add, Kill, KillAll, Stop };

// Add uses the whole Info and Kill only its TimerId; the other two kinds ignore it.
struct Command {
  CommandKind Kind;
  TThreadTimerInfo Info;
};

// Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns.
timespec ToTimespec(int64_t ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return ts;
}

// A timerfd on the right clock; -1 when the system refuses one.
int CreateTimerFd(const TThreadTimerInfo& info) {
  // An instant has to follow the wall clock when that is set, while a relative time must not;
  // CLOCK_BOOTTIME also goes on counting while the machine is suspended.
  int ordinary = info.Absolute ? CLOCK_REALTIME : CLOCK_BOOTTIME;
  if (info.Wake) {
    int fd = timerfd_create(info.Absolute ? CLOCK_REALTIME_ALARM : CLOCK_BOOTTIME_ALARM, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) return fd;
    DebugTraceFmt("SOLVAN : TIMERS : this process may not wake the computer (%s), timer %d runs as an ordinary timer",
                  {std::string(std::strerror(errno)), info.TimerId});
  }
  return timerfd_create(ordinary, TFD_NONBLOCK | TFD_CLOEXEC);
}

}  // namespace

struct TTimerThread::Impl {
  ExpirySink Sink;
  std::mutex Mutex;
  // Guarded by Mutex, as the loop thread fills it and the worker empties it.
  std::deque<Command> Commands;
  int WakeFd = -1;
  std::thread Thread;
  // Worker thread only.
  std::map<int32_t, int> Timers;

  // The command is queued before the eventfd is written, so the worker finds it on waking. The
  // result of the write can be ignored: it fails with a full counter only when the descriptor is
  // readable anyway.
  void Push(Command command) {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Commands.push_back(std::move(command));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
  }

  void CloseTimer(std::map<int32_t, int>::iterator it) {
    close(it->second);
    Timers.erase(it);
  }

  void CloseAll() {
    for (auto& [id, fd] : Timers) close(fd);
    Timers.clear();
  }

  // Adding an id that is already running replaces its timer, which is how a daily timer gets its
  // next day. The old descriptor has to be closed first, or the assignment at the end would lose
  // track of it.
  void Start(const TThreadTimerInfo& info) {
    auto old = Timers.find(info.TimerId);
    if (old != Timers.end()) CloseTimer(old);
    int fd = CreateTimerFd(info);
    if (fd < 0) return;  // refused: the timer never fires
    itimerspec spec{};
    spec.it_value = ToTimespec(info.DueMs);
    // A period of 0 gives a zero interval, which makes the timer fire once.
    spec.it_interval = ToTimespec(info.PeriodMs);
    // A relative due time of zero would disarm the timer; fire at once instead.
    if (!info.Absolute && spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    // With the absolute flag, a time that has already passed expires immediately.
    if (timerfd_settime(fd, info.Absolute ? TFD_TIMER_ABSTIME : 0, &spec, nullptr) != 0) {
      close(fd);
      return;
    }
    Timers[info.TimerId] = fd;
  }

  // False when told to end.
  bool HandleCommands() {
    // The eventfd is drained before the queue is taken. A command pushed in between then leaves it
    // readable and causes another pass; in the other order its wake-up could be swallowed.
    uint64_t drained;
    [[maybe_unused]] ssize_t n = read(WakeFd, &drained, sizeof drained);
    std::deque<Command> batch;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      // Taking the whole queue keeps the lock short, so callers don't wait while descriptors are
      // opened and closed.
      batch.swap(Commands);
    }
    for (const Command& c : batch) {
      switch (c.Kind) {
        case CommandKind::Add:
          Start(c.Info);
          break;
        case CommandKind::Kill: {
          auto it = Timers.find(c.Info.TimerId);
          if (it != Timers.end()) CloseTimer(it);
          break;
        }
        case CommandKind::KillAll:
          CloseAll();
          break;
        case CommandKind::Stop:
          // Commands queued behind Stop are dropped; the destructor closes the timers that remain.
          return false;
      }
    }
    return true;
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<int32_t> ids;
    for (;;) {
      // Both lists are rebuilt on each pass because commands change Timers. They run in parallel:
      // slot 0 is the eventfd with a placeholder id, and slot i holds a timer and its id.
      fds.assign(1, pollfd{WakeFd, POLLIN, 0});
      ids.assign(1, 0);
      for (auto& [id, fd] : Timers) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        ids.push_back(id);
      }
      int r = poll(fds.data(), fds.size(), -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Expiries first: they were due before any command now waiting.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        uint64_t expirations = 0;
        // Missed periods (a suspended machine) come back as one expiry.
        if (read(fds[i].fd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0) Sink(ids[i]);
      }
      // Commands run after the expiry loop because they may close descriptors that fds still
      // lists.
      if ((fds[0].revents & POLLIN) && !HandleCommands()) return;
    }
  }
};

TTimerThread::TTimerThread(ExpirySink sink) : impl_(std::make_unique<Impl>()) {
  impl_->Sink = std::move(sink);
  // Created before the thread starts, since the worker polls it from its first pass.
  impl_->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->WakeFd < 0) throw std::runtime_error(std::string("Failed to create the timer thread : ") + std::strerror(errno));
  // The worker uses a plain pointer to Impl, which stays valid because the destructor joins the
  // thread before impl_ is released.
  impl_->Thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

TTimerThread::~TTimerThread() {
  impl_->Push(Command{CommandKind::Stop, {}});
  // Timers belongs to the worker, so it may be touched here only once the thread has ended. The
  // eventfd is closed last because the worker polls it until then.
  impl_->Thread.join();
  impl_->CloseAll();
  close(impl_->WakeFd);
}

void TTimerThread::Add(const TThreadTimerInfo& info) { impl_->Push(Command{CommandKind::Add, info}); }

void TTimerThread::Kill(int32_t timer_id) {
  TThreadTimerInfo info;
  info.TimerId = timer_id;
  impl_->Push(Command{CommandKind::Kill, info});
}

void TTimerThread::KillAll() { impl_->Push(Command{CommandKind::KillAll, {}}); }

// ---- Clocks ------------------------------------------------------------------

namespace {
class TSystemTimerClock final : public ITimerClock {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

ITimerClock& solvan::kit::SystemTimerClock() {
  static TSystemTimerClock clock;
  return clock;
}

int64_t solvan::kit::FirstClockExpiry(int64_t now_ms, DATE time_of_day) {
  constexpr int64_t kDayMs = 86400000;
  // Takes the size of the fraction, so -2.375 and 45123.375 both mean 0.375, or 09:00. A value
  // that is not finite counts as midnight.
  double fraction = std::isfinite(time_of_day) ? std::fabs(time_of_day - std::trunc(time_of_day)) : 0.0;
  int64_t day_ms = std::llround(fraction * static_cast<double>(kDayMs));
  // Rounding can reach a full day: 0.999999999999 comes to 86,400,000 ms, which would be hour 24.
  if (day_ms >= kDayMs) day_ms = kDayMs - 1;
  // Rounds down for times before the epoch too: -1 ms belongs to second -1, where plain division
  // would give 0.
  time_t now_s = static_cast<time_t>(now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000);
  tm local{};
  localtime_r(&now_s, &local);
  // Builds the time from calendar fields instead of adding 24 hours, so a day of 23 or 25 hours
  // still gives the same local time. mktime carries a day past the end of the month into the next
  // one, and tm_isdst = -1 makes it work out daylight-saving time for that day.
  auto at_day = [&](int day_offset) {
    tm t = local;
    t.tm_mday += day_offset;
    t.tm_hour = static_cast<int>(day_ms / 3600000);
    t.tm_min = static_cast<int>(day_ms / 60000 % 60);
    t.tm_sec = static_cast<int>(day_ms / 1000 % 60);
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000 + day_ms % 1000;
  };
  int64_t today = at_day(0);
  return today >= now_ms ? today : at_day(1);
}

// ---- The manager -------------------------------------------------------------

TTimerManager::TTimerManager() : clock_(&SystemTimerClock()) {}

// The order matters: the worker is joined first so that it can post nothing more, and then the
// loop target goes, taking with it pending expiries that hold a plain pointer to this manager.
TTimerManager::~TTimerManager() {
  KillAllTimers();
  thread_.reset();  // ends and joins the worker
  if (window_) MessageLoop::Instance().DestroyTarget(window_);
}

// The clock is not owned and must outlive the manager; null selects the system clock.
void TTimerManager::UseBackend(BackendFactory factory, ITimerClock* clock) {
  factory_ = std::move(factory);
  clock_ = clock ? clock : &SystemTimerClock();
}

// The counter moves on even when timers are killed, so a late expiry of a killed timer is not
// mistaken for one of the next timer added.
int32_t TTimerManager::NextId() {
  // 0 is never an id; after a wrap, ids still in use are skipped.
  for (;;) {
    int32_t id = next_id_;
    next_id_ = next_id_ == -1 ? 1 : next_id_ + 1;
    if (id != 0 && !timers_.count(id)) return id;
  }
}

int32_t TTimerManager::AddIntervalTimer(int32_t unit, int32_t interval, int32_t max_count, int32_t target_handle,
                                        const std::string& subject, ISolvanItem* data, bool wake) {
  static constexpr int64_t kUnitSeconds[] = {1, 60, 3600};
  // The range check also keeps unit a valid index into kUnitSeconds.
  if (unit < Seconds || unit > Hours || interval <= 0) return 0;
  TThreadTimerInfo info;
  // Widened to 64 bits before multiplying: 1000 hours are already 3,600,000,000 ms, too many for
  // an int32_t.
  info.PeriodMs = static_cast<int64_t>(interval) * kUnitSeconds[unit] * 1000;
  info.DueMs = info.PeriodMs;
  info.Absolute = false;
  info.Wake = wake;
  return AddTimer(info, max_count, target_handle, subject, data, wake, nullptr);
}

int32_t TTimerManager::AddClockTimer(int32_t max_count, int32_t target_handle, DATE time_of_day,
                                     const std::string& subject, ISolvanItem* data, bool wake) {
  TThreadTimerInfo info;
  info.DueMs = FirstClockExpiry(clock_->NowMs(), time_of_day);
  info.Absolute = true;
  info.PeriodMs = 0;  // re-armed at each expiry
  info.Wake = wake;
  return AddTimer(info, max_count, target_handle, subject, data, wake, &time_of_day);
}

int32_t TTimerManager::AddTimerAt(int32_t tag, const std::string& name, int64_t due_utc_ms, ISolvanItem* data,
                                  bool wake) {
  TThreadTimerInfo info;
  // timerfd takes no absolute time at or before the epoch: such a time has passed anyway.
  info.DueMs = due_utc_ms > 0 ? due_utc_ms : 1;
  info.Absolute = true;
  info.PeriodMs = 0;
  info.Wake = wake;
  // The count of 1 is what makes Expired remove the timer after it has fired.
  return AddTimer(info, 1, tag, name, data, wake, nullptr);
}

int32_t TTimerManager::AddTimer(const TThreadTimerInfo& thread_info, int32_t max_count, int32_t target_handle,
                                const std::string& subject, ISolvanItem* data, bool wake,
                                const DATE* time_of_day) {
  int32_t id = NextId();
  MessageLoop& loop = MessageLoop::Instance();
  // The target must exist before the backend, because the sink keeps its own copy of the handle.
  if (!window_) window_ = loop.RegisterTarget();
  if (!thread_) {
    // The sink runs on the worker thread: it knows only the target, never the manager.
    ITimerBackend::ExpirySink sink = [window = window_, this_manager = this](int32_t timer_id) {
      MessageLoop::Instance().PostTo(window, [this_manager, timer_id] { this_manager->Expired(timer_id); });
    };
    thread_ = factory_ ? factory_(std::move(sink)) : std::make_unique<TTimerThread>(std::move(sink));
  }
  TTimerInfo info;
  info.TimerId = id;
  info.TargetHandle = target_handle;
  info.Subject = subject;
  info.Data = ComPtr<ISolvanItem>(TDictionary::CreateCounted());
  // A failed copy throws before the timer is recorded or armed, so nothing is left behind but a
  // used id.
  if (data) OleCheck(info.Data->CopyFrom(data));
  info.MaxCount = max_count;
  info.Wake = wake;
  info.Daily = time_of_day != nullptr;
  info.TimeOfDay = time_of_day ? *time_of_day : 0;
  // Recorded before the worker hears of it, so an expiry always has an entry to find unless the
  // timer was killed.
  timers_[id] = std::move(info);
  TThreadTimerInfo handed = thread_info;
  handed.TimerId = id;
  thread_->Add(handed);
  return id;
}

// Erasing the record is what stops the events; the command to the worker only frees the descriptor
// a little later.
void TTimerManager::KillTimer(int32_t timer_id) {
  auto it = timers_.find(timer_id);
  if (it == timers_.end()) return;
  timers_.erase(it);
  if (thread_) thread_->Kill(timer_id);
}

void TTimerManager::KillAllTimers() {
  timers_.clear();
  if (thread_) thread_->KillAll();
}

// The pointer stays valid while other timers come and go, but not after this one is killed.
const TTimerInfo* TTimerManager::FindTimer(int32_t timer_id) const {
  auto it = timers_.find(timer_id);
  return it == timers_.end() ? nullptr : &it->second;
}

void TTimerManager::Expired(int32_t timer_id) {
  auto it = timers_.find(timer_id);
  if (it == timers_.end()) return;  // killed after the expiry was posted
  TTimerInfo& info = it->second;
  ++info.Count;
  if (info.Wake) DebugTrace("SOLVAN : TIMERS : waking up due to " + info.Subject);
  // The handler may kill this timer or others: it gets its own copies.
  int32_t count = info.Count;
  // With a MaxCount of 3 the third expiry is the last; a MaxCount of 0 never ends the timer.
  bool last = info.MaxCount > 0 && count >= info.MaxCount;
  int32_t target = info.TargetHandle;
  std::string subject = info.Subject;
  // This is a reference to the same dictionary, not a copy of its values: it keeps the data alive
  // should the handler kill the timer.
  ComPtr<ISolvanItem> data = info.Data;
  // Armed before the handler runs, so that a kill inside the handler also cancels the next day.
  if (info.Daily && !last) {
    TThreadTimerInfo next;
    next.TimerId = timer_id;
    // The extra millisecond matters when the expiry is handled at exactly the set time, since
    // FirstClockExpiry would otherwise return that same moment again.
    next.DueMs = FirstClockExpiry(clock_->NowMs() + 1, info.TimeOfDay);
    next.Absolute = true;
    next.Wake = info.Wake;
    thread_->Add(next);
  }
  // The handler may already have killed the timer, hence the second look at timers_. From the
  // handler call on, info may refer to an erased entry and must not be used.
  auto close_if_done = [&] {
    if (last && timers_.count(timer_id)) {
      KillTimer(timer_id);
      DebugTrace("SOLVAN : TIMERS : Timer closed");
    }
  };
  try {
    if (OnTimer) OnTimer(timer_id, target, count, data.get(), subject);
  } catch (...) {
    // A handler that throws still uses up the last expiry, so the timer is closed before the
    // exception goes on to the loop.
    close_if_done();
    throw;
  }
  close_if_done();
}
