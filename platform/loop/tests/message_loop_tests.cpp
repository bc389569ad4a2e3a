/*
 * Exercises the process-wide message loop through its public interface: posting, targets, timers,
 * escaped exceptions, Quit, and nesting. The tests run on the main thread, which is the loop
 * thread, so nothing posted runs until a test turns the loop with Run or RunUntil. Timeouts of a
 * few seconds keep a broken loop from hanging those tests that wait with RunUntil. Since all tests
 * share one loop, the fixture clears the handler and drains the queue after each.
 */
#include "platform/loop/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using solvan::loop::MessageLoop;

using namespace std::chrono_literals;

namespace {

class MessageLoopTest : public ::testing::Test {
 protected:
  // The loop thread is the process's main thread, where the tests run.
  MessageLoop& loop = MessageLoop::Instance();
  void TearDown() override {
    // Handlers set by the tests capture their local variables, so none may outlast its test.
    loop.SetExceptionHandler({});
    // Leave nothing queued for the next test.
    std::atomic<bool> flushed{false};
    // The queue is first in, first out, so once this has run everything posted before it has run
    // or been dropped.
    loop.Post([&] { flushed = true; });
    loop.RunUntil([&] { return flushed.load(); }, 2000);
  }
};

}  // namespace

// Order is checked within each thread's own posts; how the four threads interleave is left open.
// In all 4 * 250 = 1000 closures must run.
TEST_F(MessageLoopTest, PostsFromManyThreadsRunOnTheLoopThreadInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 250;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the loop thread only
  std::atomic<int> off_thread{0};
  int ran = 0;

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        loop.Post([&, t, i] {
          if (!loop.IsLoopThread()) ++off_thread;
          seen[t].push_back(i);
          ++ran;
        });
      }
    });
  }
  // The loop runs while the threads are still posting.
  EXPECT_TRUE(loop.RunUntil([&] { return ran == kThreads * kPosts; }, 5000));
  for (auto& p : posters) p.join();

  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kPosts});
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(MessageLoopTest, WorkForADestroyedTargetIsDroppedSilently) {
  MessageLoop::TargetHandle target = loop.RegisterTarget();
  MessageLoop::TargetHandle other = loop.RegisterTarget();
  EXPECT_NE(target, 0u);
  EXPECT_NE(target, other);

  std::vector<std::string> ran;
  EXPECT_TRUE(loop.PostTo(target, [&] { ran.push_back("before"); }));
  loop.RunUntil([&] { return !ran.empty(); }, 2000);

  // Queued while alive, destroyed before the loop turns: dropped.
  EXPECT_TRUE(loop.PostTo(target, [&] { ran.push_back("queued"); }));
  EXPECT_TRUE(loop.PostTo(other, [&] { ran.push_back("other"); }));
  loop.DestroyTarget(target);
  EXPECT_FALSE(loop.TargetExists(target));
  EXPECT_FALSE(loop.PostTo(target, [&] { ran.push_back("after"); }));
  EXPECT_FALSE(loop.PostTo(0, [&] { ran.push_back("zero"); }));
  loop.DestroyTarget(target);  // twice: ignored

  loop.RunUntil([&] { return ran.size() == 2; }, 2000);
  // Another 30 ms of turning gives work that should have been dropped the chance to show itself.
  loop.RunUntil([] { return false; }, 30);
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "other"}));
  loop.DestroyTarget(other);
}

TEST_F(MessageLoopTest, DroppedWorkMayPostFromTheDestructorsOfWhatItHolds) {
  // Dropped closures and killed timers release what they captured; a
  // captured object that posts on release must not dead-lock the loop.
  struct PostsWhenReleased {
    MessageLoop& loop;
    std::atomic<int>& posted;
    ~PostsWhenReleased() {
      // Captures the counter itself and not this, since the object is gone by the time the closure
      // runs.
      loop.Post([&p = posted] { ++p; });
    }
  };
  std::atomic<int> posted{0};
  auto target = loop.RegisterTarget();
  {
    std::shared_ptr<PostsWhenReleased> holder(new PostsWhenReleased{loop, posted});
    loop.PostTo(target, [holder] {});
    MessageLoop::TimerId timer = loop.AddTimer(100000, true, [holder] {});
    // From here the two closures hold the last references. KillTimer releases one and the loop
    // releases the other as it drops the queued entry, so the destructor posts exactly once, from
    // inside the drain.
    holder.reset();
    loop.DestroyTarget(target);
    loop.KillTimer(timer);
  }
  EXPECT_TRUE(loop.RunUntil([&] { return posted == 1; }, 2000));
}

TEST_F(MessageLoopTest, AnEscapedExceptionGoesToTheHandlerAndTheLoopGoesOn) {
  std::vector<std::string> reported;
  loop.SetExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
  bool after = false;
  loop.Post([] { throw std::runtime_error("first"); });
  // Not a std::exception, so it reaches the handler as the loop's own "unknown" error.
  loop.Post([] { throw 42; });
  loop.AddTimer(1, false, [] { throw std::runtime_error("timer"); });
  loop.Post([&] { after = true; });
  loop.RunUntil([&] { return after && reported.size() == 3; }, 2000);

  EXPECT_TRUE(after);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], "first");
  EXPECT_NE(reported[1].find("unknown"), std::string::npos);
  EXPECT_EQ(reported[2], "timer");

  // A handler that throws itself does not stop the loop either.
  loop.SetExceptionHandler([](const std::exception&) { throw std::logic_error("handler"); });
  bool later = false;
  loop.Post([] { throw std::runtime_error("again"); });
  loop.Post([&] { later = true; });
  EXPECT_TRUE(loop.RunUntil([&] { return later; }, 2000));
}

TEST_F(MessageLoopTest, TimersFireOnTheLoopUntilKilled) {
  int once = 0, repeats = 0, killed_self = 0;
  bool on_loop = true;
  loop.AddTimer(5, false, [&] {
    ++once;
    on_loop = on_loop && loop.IsLoopThread();
  });
  MessageLoop::TimerId repeating = loop.AddTimer(2, true, [&] { ++repeats; });
  MessageLoop::TimerId self = 0;
  // self is captured by reference because the id exists only after AddTimer returns; the loop does
  // not turn in between, so the closure sees the right value.
  self = loop.AddTimer(1, true, [&] {
    if (++killed_self == 3) {
      EXPECT_TRUE(loop.KillTimer(self));
    }
  });
  EXPECT_NE(repeating, self);

  EXPECT_TRUE(loop.RunUntil([&] { return repeats >= 3 && once == 1 && killed_self >= 3; }, 3000));
  EXPECT_TRUE(loop.KillTimer(repeating));
  EXPECT_FALSE(loop.KillTimer(repeating));
  int repeats_at_kill = repeats;
  // 40 ms is about twenty periods of the killed 2 ms timer, enough for a further firing to change
  // the count.
  loop.RunUntil([] { return false; }, 40);

  EXPECT_EQ(once, 1);
  EXPECT_TRUE(on_loop);
  EXPECT_EQ(repeats, repeats_at_kill);
  EXPECT_EQ(killed_self, 3);
  EXPECT_FALSE(loop.KillTimer(0));
}

TEST_F(MessageLoopTest, TimersAddedFromAnotherThreadRunOnTheLoop) {
  std::atomic<bool> fired{false};
  std::atomic<bool> on_loop{false};
  // The adding thread has ended before the loop turns, so the timer must not depend on it.
  std::thread([&] {
    loop.AddTimer(1, false, [&] {
      on_loop = loop.IsLoopThread();
      fired = true;
    });
  }).join();
  EXPECT_TRUE(loop.RunUntil([&] { return fired.load(); }, 2000));
  EXPECT_TRUE(on_loop);
}

TEST_F(MessageLoopTest, QuitEndsRunFromAnyThreadAndAnEarlyQuitEndsTheNextRun) {
  // Quit before Run: the next Run ends at its first turn.
  loop.Quit();
  loop.Run();

  // Quit from another thread, while the loop runs.
  std::thread quitter([&] {
    // Lets Run get going first; should Quit still come earlier, the next Run ends all the same.
    std::this_thread::sleep_for(20ms);
    loop.Quit();
  });
  loop.Run();
  quitter.join();

  // The quit request is used up: work posted afterwards still runs in a Run.
  bool ran = false;
  loop.Post([&] {
    ran = true;
    loop.Quit();
  });
  // A flag left set would end this Run before the posted work, and ran would stay false.
  loop.Run();
  EXPECT_TRUE(ran);
}

// The first closure posts 4 and then nests a Run, whose drain takes 2, 3 and 4 in order. The Quit
// in 4 ends the nested Run, 5 is added, and the outer drain finds the queue empty. The flag is
// still set, so the outer Run returns too.
TEST_F(MessageLoopTest, NestedRunKeepsThePostingOrderAndQuitEndsEveryLevel) {
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    loop.Post([&] {
      order.push_back(4);
      loop.Quit();
    });
    loop.Run();  // a modal box's own loop
    order.push_back(5);
  });
  loop.Post([&] { order.push_back(2); });
  loop.Post([&] { order.push_back(3); });
  loop.Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(MessageLoopTest, RunOffTheLoopThreadIsRefused) {
  bool refused = false;
  std::thread([&] {
    EXPECT_FALSE(loop.IsLoopThread());
    // Caught inside the thread, because an exception that leaves a thread's function ends the
    // process. The join makes the plain bool readable afterwards.
    try {
      loop.Run();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}
