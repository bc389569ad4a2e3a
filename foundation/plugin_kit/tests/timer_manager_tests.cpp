/*
 * Exercises the timer manager mostly on a hand-driven clock and backend, so that hours pass
 * without waiting. Advancing the fake posts the expiries that have come due, and draining delivers
 * them to OnTimer, which records them; keeping the two steps apart lets a test kill a timer or
 * destroy the manager in between. The last two tests use real time: one drives the timerfd worker
 * directly, the other runs a whole manager through the message loop.
 */
#include "foundation/plugin_kit/timer_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "testing/bus_test_env.h"
#include "testing/timer_fakes.h"

using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::bus::MessageValueText;
using solvan::kit::SystemTimerClock;

namespace {

struct Expiry {
  int32_t Id, Target, Count;
  std::string Subject, Value;
};

class TimerManagerTest : public BusTest {
 protected:
  // The clock starts at 10:00 local time, which the daily timer tests count from.
  TimerManagerTest() : fake(LocalDayAt(1700000000000, 0, 10)) {
    // The backend has to be set before a timer is added, because the manager creates its worker
    // with the first one.
    manager.UseBackend(fake.Factory(), &fake);
    manager.OnTimer = [this](int32_t id, int32_t target, int32_t count, ISolvanItem* data, const std::string& subject) {
      Variant v;
      // The handler can use data unchecked: the manager passes a dictionary of its own even for
      // timers created with null data, and "v" then falls back to the empty string.
      OleCheck(data->GetValueDef("v", Variant(""), &v));
      fired.push_back({id, target, count, subject, MessageValueText(v)});
    };
  }
  // Run(0) is useful too: it delivers what is already due without moving the clock.
  void Run(int64_t ms) {
    fake.Advance(ms);
    TManualTimers::Drain();
  }
  std::vector<int32_t> Counts() const {
    std::vector<int32_t> out;
    for (auto& e : fired) out.push_back(e.Count);
    return out;
  }

  // Declared before the manager and so destroyed after it, since the manager keeps a plain pointer
  // to it as its clock.
  TManualTimers fake;
  TTimerManager manager;
  std::vector<Expiry> fired;
};

TEST_F(TimerManagerTest, IntervalTimersFireOnePeriodApartAndEndAfterTheirCount) {
  struct Case {
    int32_t unit, interval, count;
    int64_t run_ms;
    std::vector<int32_t> counts;
    bool still_held;
  } cases[] = {
      {TTimerManager::Seconds, 2, 3, 20000, {1, 2, 3}, false},
      {TTimerManager::Seconds, 2, 0, 9000, {1, 2, 3, 4}, true},
      {TTimerManager::Minutes, 1, 2, 119999, {1}, true},
      {TTimerManager::Hours, 1, 1, 3600000, {1}, false},
  };
  for (const Case& c : cases) {
    fired.clear();
    int32_t id = manager.AddIntervalTimer(c.unit, c.interval, c.count, 7, "tick", nullptr, false);
    ASSERT_NE(id, 0);
    Run(c.run_ms);
    EXPECT_EQ(Counts(), c.counts) << "unit " << c.unit << " interval " << c.interval;
    EXPECT_EQ(manager.FindTimer(id) != nullptr, c.still_held);
    EXPECT_EQ(fake.DueOf(id) >= 0, c.still_held) << "the worker holds exactly the live timers";
    for (auto& e : fired) EXPECT_EQ(e.Target, 7);
    // The cases share one manager, so an endless timer left here would also fire in the next case.
    manager.KillAllTimers();
  }
}

TEST_F(TimerManagerTest, UnknownUnitsAndIntervalsBelowOneMakeNoTimer) {
  // Unit 3 is just past Hours, which is 2, and -1 is just below Seconds.
  struct Case {
    int32_t unit, interval;
  } cases[] = {{3, 5}, {-1, 5}, {TTimerManager::Seconds, 0}, {TTimerManager::Minutes, -4}};
  for (const Case& c : cases) EXPECT_EQ(manager.AddIntervalTimer(c.unit, c.interval, 0, 1, "x", nullptr, false), 0);
  EXPECT_EQ(manager.TimerCount(), 0u);
}

TEST_F(TimerManagerTest, ClockTimersFireTodayOrTomorrowAtTheirTimeOfDay) {
  // Now is 10:00 local time; only the time part of the date counts.
  struct Case {
    int now_hour;
    DATE time_of_day;
    int day;
  } cases[] = {
      {10, 0.375, 1},      // 09:00 has passed: tomorrow
      {8, 0.375, 0},       // 09:00 is still to come: today
      {9, 0.375, 0},       // exactly now: today
      {8, 45123.375, 0},   // a date part is ignored
      {8, -2.375, 0},      // so is a date before 1899-12-30
  };
  for (const Case& c : cases) {
    // Each case needs its own starting hour, hence a separate clock and manager instead of the
    // fixture's.
    TManualTimers clock(LocalDayAt(1700000000000, 0, c.now_hour));
    TTimerManager m;
    m.UseBackend(clock.Factory(), &clock);
    int32_t id = m.AddClockTimer(0, 1, c.time_of_day, "alarm", nullptr, false);
    EXPECT_EQ(clock.DueOf(id), LocalDayAt(clock.NowMs(), c.day, 9)) << c.now_hour << " " << c.time_of_day;
  }
}

TEST_F(TimerManagerTest, ClockTimersRepeatDaily) {
  // 0.5 of a day is 12:00, so the first expiry comes two hours after the 10:00 start and the
  // second, which is also the last, a day later.
  manager.AddClockTimer(2, 4, 0.5, "noon", nullptr, false);
  Run(2 * 3600000);
  EXPECT_EQ(Counts(), std::vector<int32_t>({1}));
  Run(24 * 3600000);
  EXPECT_EQ(Counts(), std::vector<int32_t>({1, 2}));
  EXPECT_EQ(manager.TimerCount(), 0u);
}

TEST_F(TimerManagerTest, ClockTimersKeepToLocalTimeAcrossADaylightSavingChange) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned. The pointer
  // itself is used afterwards only to tell an unset variable from an empty one.
  std::string old = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2026-03-28 10:00 local; the clocks go forward in the night to the 29th.
  tm start{};
  // tm counts years from 1900 and months from 0, so 126 and 2 mean March 2026; -1 leaves it to
  // mktime to work out whether daylight-saving time applies.
  start.tm_year = 126, start.tm_mon = 2, start.tm_mday = 28, start.tm_hour = 10, start.tm_isdst = -1;
  TManualTimers clock(static_cast<int64_t>(mktime(&start)) * 1000);
  {
    TTimerManager m;
    m.UseBackend(clock.Factory(), &clock);
    int count = 0;
    m.OnTimer = [&](int32_t, int32_t, int32_t, ISolvanItem*, const std::string&) { ++count; };
    int32_t id = m.AddClockTimer(0, 1, 0.375, "nine", nullptr, false);
    EXPECT_EQ(clock.DueOf(id), LocalDayAt(clock.NowMs(), 1, 9));
    clock.Advance(23 * 3600000);  // 09:00 on the 29th is 23 hours away
    TManualTimers::Drain();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clock.DueOf(id), LocalDayAt(clock.NowMs(), 1, 9)) << "the next day at 09:00, not 10:00";
  }
  // The time zone belongs to the whole process, so it is put back for the tests that follow.
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(TimerManagerTest, AnExpiryAlreadyPostedForAKilledTimerIsDropped) {
  int32_t id = manager.AddIntervalTimer(TTimerManager::Seconds, 1, 0, 1, "tick", nullptr, false);
  fake.Advance(1000);  // posted, not yet delivered
  // The worker can no longer take back the posted expiry; it is dropped because the manager finds
  // no entry for the id.
  manager.KillTimer(id);
  TManualTimers::Drain();
  EXPECT_TRUE(fired.empty());
}

TEST_F(TimerManagerTest, AHandlerMayKillItsOwnOrAnotherTimer) {
  int32_t first = manager.AddIntervalTimer(TTimerManager::Seconds, 1, 0, 1, "a", nullptr, false);
  int32_t second = manager.AddIntervalTimer(TTimerManager::Seconds, 1, 2, 1, "b", nullptr, false);
  // Both timers are first due after one second. Whichever is delivered first kills both, so the
  // other's expiry finds no entry, and the remaining seconds bring nothing more.
  manager.OnTimer = [&](int32_t id, int32_t, int32_t, ISolvanItem*, const std::string& subject) {
    fired.push_back({id, 0, 0, subject, ""});
    manager.KillTimer(first);
    manager.KillTimer(second);
  };
  Run(5000);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(manager.TimerCount(), 0u);
}

TEST_F(TimerManagerTest, TimersAtAnInstantFireOnceAndAtOnceWhenItHasPassed) {
  const int64_t now = fake.NowMs();
  const int32_t later = manager.AddTimerAt(4, "start", now + 60000, nullptr, true);
  const int32_t passed = manager.AddTimerAt(4, "stop", now - 60000, nullptr, false);
  EXPECT_EQ(fake.DueOf(later), now + 60000);
  // No time passes here, so only the timer whose instant already lay in the past can fire.
  Run(0);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Id, passed);
  EXPECT_EQ(fired[0].Target, 4);  // the tag
  Run(120000);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1].Subject, "start");
  EXPECT_EQ(manager.TimerCount(), 0u);
  EXPECT_TRUE(manager.FindTimer(later) == nullptr);
}

// A reload kills every timer from inside a timer's own event and arms new ones.
TEST_F(TimerManagerTest, KillingAllTimersInsideAnEventKeepsTheNewOnes) {
  const int64_t now = fake.NowMs();
  // This call picks the overload that takes wake and data before the name; its last two arguments
  // are the tag and a count of 0, for no end.
  manager.AddIntervalTimer(TTimerManager::Seconds, 3, false, nullptr, "check-version", 0, 0);
  // Due at the same moment as the first check-version expiry, so the reload has to suppress this
  // timer even if its expiry is already on the way.
  manager.AddTimerAt(0, "start-recording", now + 3000, nullptr, false);
  int reloads = 0;
  manager.OnTimer = [&](int32_t id, int32_t, int32_t, ISolvanItem*, const std::string& subject) {
    fired.push_back({id, 0, 0, subject, ""});
    // The counter moves only for check-version, because the left side of the || is tested first.
    // It would stop the reloads after two.
    if (subject != "check-version" || ++reloads > 2) return;
    manager.KillAllTimers();
    manager.AddIntervalTimer(TTimerManager::Seconds, 3, false, nullptr, "check-version", 0, 0);
    manager.AddTimerAt(0, "start-recording", fake.NowMs(), nullptr, false);
  };
  // No Drain follows, so this test relies on the call itself to deliver the expiries, including
  // those of timers armed by the handler.
  fake.Advance(3000, true);
  fake.Advance(3000, true);
  // Each reload's start timer fired once; the killed one never did.
  std::vector<std::string> subjects;
  for (auto& e : fired) subjects.push_back(e.Subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"check-version", "start-recording", "check-version",
                                                "start-recording"}));
  // What is left is the endless check-version timer armed by the second reload.
  EXPECT_EQ(manager.TimerCount(), 1u);
}

TEST_F(TimerManagerTest, IdsCountFromOnePerManagerAndValuesAreCopiedAtCreation) {
  auto values = TDictionary::CreateCounted();
  OleCheck(values->put_Values(Variant("v"), Variant("first")));
  EXPECT_EQ(manager.AddIntervalTimer(0, 1, 1, 1, "a", values.get(), false), 1);
  // With a 5 s interval, b and c stay silent during the one-second run below, leaving e as the
  // only expiry.
  EXPECT_EQ(manager.AddIntervalTimer(0, 5, 1, 1, "b", nullptr, false), 2);
  manager.KillTimer(1);
  EXPECT_EQ(manager.AddIntervalTimer(0, 5, 1, 1, "c", nullptr, false), 3) << "ids are not reused";
  TManualTimers other_clock(0);
  TTimerManager other;
  other.UseBackend(other_clock.Factory(), &other_clock);
  EXPECT_EQ(other.AddIntervalTimer(0, 1, 1, 1, "d", nullptr, false), 1);

  int32_t id = manager.AddIntervalTimer(0, 1, 1, 1, "e", values.get(), false);
  // Changed after the timer was created, so the event must still show "first".
  OleCheck(values->put_Values(Variant("v"), Variant("changed")));
  Run(1000);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].Id, id);
  EXPECT_EQ(fired[0].Value, "first");
}

TEST_F(TimerManagerTest, AManagerDestroyedWithAnExpiryPendingDropsIt) {
  bool called = false;
  {
    TTimerManager m;
    m.UseBackend(fake.Factory(), &fake);
    m.OnTimer = [&](int32_t, int32_t, int32_t, ISolvanItem*, const std::string&) { called = true; };
    m.AddIntervalTimer(0, 1, 0, 1, "x", nullptr, false);
    // The expiry is now posted and refers to the manager, which the end of this block destroys
    // before the queue is drained.
    fake.Advance(1000);
  }
  TManualTimers::Drain();
  EXPECT_FALSE(called);
}

// The real worker thread on timerfds.
TEST(TimerThreadTest, RelativeAndAbsoluteTimersFireUntilKilled) {
  std::mutex mu;
  std::vector<int32_t> got;
  // The sink runs on the worker thread, hence the mutex. Both mu and got are declared before the
  // thread object, whose destructor joins the worker before they go away.
  TTimerThread thread([&](int32_t id) {
    std::lock_guard<std::mutex> lock(mu);
    got.push_back(id);
  });
  auto count_of = [&](int32_t id) {
    std::lock_guard<std::mutex> lock(mu);
    return std::count(got.begin(), got.end(), id);
  };
  auto wait_for = [&](auto pred) {
    // Polls for at most 400 * 5 ms, about two seconds, so a slow machine only delays the test.
    for (int i = 0; i < 400 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
  };
  thread.Add({1, 10, false, 10, false});                                // every 10 ms
  thread.Add({2, SystemTimerClock().NowMs() - 1000, true, 0, false});   // absolute, already due
  thread.Add({3, 10, false, 0, true});                                  // wake: alarm clock or ordinary
  EXPECT_TRUE(wait_for([&] { return count_of(1) >= 3; }));
  EXPECT_TRUE(wait_for([&] { return count_of(2) == 1; }));
  EXPECT_TRUE(wait_for([&] { return count_of(3) == 1; }));
  thread.Kill(1);
  // Kill only queues a command, so the worker gets time to carry it out before the count is taken.
  // The 50 ms after that would hold about five more expiries of a live timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto after_kill = count_of(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count_of(1), after_kill);
  EXPECT_EQ(count_of(2), 1) << "a timer without a period fires once";
}

TEST_F(BusTest, ARealOneSecondTimerReachesTheLoopThread) {
  TTimerManager m;
  std::thread::id on;
  int count = 0;
  // Needs no lock, because the expiry is posted to the loop and the handler runs on this thread.
  m.OnTimer = [&](int32_t, int32_t, int32_t c, ISolvanItem*, const std::string&) {
    on = std::this_thread::get_id();
    count = c;
  };
  m.AddIntervalTimer(TTimerManager::Seconds, 1, 1, 1, "real", nullptr, false);
  EXPECT_TRUE(MessageLoop::Instance().RunUntil([&] { return count == 1; }, 3000));
  EXPECT_EQ(on, std::this_thread::get_id());
  EXPECT_EQ(m.TimerCount(), 0u);
}

}  // namespace
