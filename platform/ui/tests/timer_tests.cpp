/*
 * Drives timers from a manual clock, so due times are exact and no test waits in real time. The
 * fixture installs a clock that starts at 1000 ms; Advance moves it on and fires the timers that
 * fall due on the way.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/clock.h"
#include "platform/ui/timer.h"

namespace ui = solvan::ui;

namespace {

class Timers : public ::testing::Test {
 protected:
  ui::ManualClock clock{1000};
  // Declared after clock, so it is destroyed first and the clock outlives its installation.
  ui::ScopedClock installed{clock};
  // Times (relative to the start) at which the timer fired.
  void Record(ui::Timer& t) {
    t.OnTimer = [this] { fired.push_back(clock.NowMs() - 1000); };
  }
  std::vector<int64_t> fired;
};

}  // namespace

TEST_F(Timers, ATimerFiresEveryIntervalOnlyWhileEnabled) {
  ui::Timer t(300);
  Record(t);
  clock.Advance(1000);
  EXPECT_TRUE(fired.empty());  // made disabled
  t.SetEnabled(true);
  clock.Advance(1000);
  // The timer was enabled at 1000 and Advance ends at 2000, so the fourth tick, due at 2200, is
  // not reached.
  EXPECT_EQ(fired, (std::vector<int64_t>{1300, 1600, 1900}));
  t.SetEnabled(false);
  clock.Advance(1000);
  EXPECT_EQ(fired.size(), 3u);
  EXPECT_EQ(clock.RunningTimers(), 0);
}

TEST_F(Timers, EnablingAndChangingTheIntervalStartTheIntervalAfresh) {
  ui::Timer t(1000, true);
  Record(t);
  clock.Advance(700);
  t.SetInterval(500);  // from now: 1200, 1700
  // Ends at 1800, before the tick due at 2200.
  clock.Advance(1100);
  t.SetEnabled(false);
  clock.Advance(100);
  t.SetEnabled(true);  // at 1900: next at 2400
  clock.Advance(500);
  t.Restart();  // at 2400, after its tick: next at 2900
  // Ends at 2899, one millisecond short of the restarted tick.
  clock.Advance(499);
  EXPECT_EQ(fired, (std::vector<int64_t>{1200, 1700, 2400}));
  t.SetInterval(0);  // never fires
  clock.Advance(10000);
  EXPECT_EQ(fired.size(), 3u);
}

TEST_F(Timers, TimersFireInTheOrderTheyFallDueAndMayStopThemselves) {
  std::vector<std::string> order;
  ui::Timer a(200, true), b(300, true);
  auto c = std::make_unique<ui::Timer>(100, true);
  a.OnTimer = [&] { order.push_back("a" + std::to_string(clock.NowMs() - 1000)); };
  b.OnTimer = [&] { order.push_back("b" + std::to_string(clock.NowMs() - 1000)); };
  c->OnTimer = [&] {
    order.push_back("c" + std::to_string(clock.NowMs() - 1000));
    c.reset();  // a one-shot time-out frees its timer
  };
  clock.Advance(600);
  // a and b both fall due at 600, and a is expected first.
  EXPECT_EQ(order, (std::vector<std::string>{"c100", "a200", "b300", "a400", "a600", "b600"}));
  EXPECT_EQ(clock.NowMs(), 1600);
}
