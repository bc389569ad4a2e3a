/*
 * Checks how work from other threads reaches the loop thread, as messages posted to a window
 * handle and as calls a worker queues or waits for. The test thread is the loop thread: what the
 * workers send is served only while it turns the loop in RunUntil or waits in a worker's Join.
 * Handlers and served calls therefore write to plain locals without a lock. Flags that a worker
 * sets while the test thread spins on them are atomic, and other results a worker writes itself
 * are read only after Join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/ui/message_window.h"
#include "platform/ui/sync_call.h"

using solvan::loop::MessageLoop;

namespace ui = solvan::ui;

namespace {

bool RunUntil(const std::function<bool()>& done, int ms = 5000) { return MessageLoop::Instance().RunUntil(done, ms); }

}  // namespace

TEST(MessageWindows, PostsFromFourThreadsArriveOnTheLoopThreadEachThreadsInOrder) {
  constexpr int kThreads = 4, kPosts = 250;
  std::vector<std::vector<intptr_t>> seen(kThreads);
  int off_thread = 0, total = 0;
  // w carries the number of the posting thread and l the position of the post in that thread's
  // sequence, so each seen[w] must end up as 0, 1, ... 249.
  ui::MessageWindow window([&](uint32_t message, uintptr_t w, intptr_t l) {
    if (!MessageLoop::Instance().IsLoopThread()) ++off_thread;
    EXPECT_EQ(message, 1024u + 2002u);
    seen[w].push_back(l);
    ++total;
  });
  const ui::WindowHandle handle = window.Handle();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([=] {
      for (int i = 0; i < kPosts; ++i) EXPECT_TRUE(ui::Post(handle, 1024 + 2002, t, i));
    });
  // The loop turns while the posters may still be running, until 4 * 250 = 1000 messages have come
  // in.
  EXPECT_TRUE(RunUntil([&] { return total == kThreads * kPosts; }));
  for (auto& p : posters) p.join();
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < kThreads; ++t) {
    // A fatal check, because the loop below would index past the end of a shorter list.
    ASSERT_EQ(seen[t].size(), size_t{kPosts});
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(MessageWindows, MessagesToADestroyedWindowAreDropped) {
  std::vector<intptr_t> got, other_got;
  auto window = std::make_unique<ui::MessageWindow>([&](uint32_t, uintptr_t, intptr_t l) { got.push_back(l); });
  ui::MessageWindow other([&](uint32_t, uintptr_t, intptr_t l) { other_got.push_back(l); });
  const ui::WindowHandle handle = window->Handle();
  EXPECT_NE(handle, other.Handle());
  EXPECT_TRUE(ui::Post(handle, 1, 0, 1));
  EXPECT_TRUE(ui::Post(other.Handle(), 1, 0, 2));
  window.reset();  // the first post is still queued
  // A handle is a plain value that outlives its window; posting to it afterwards reports false.
  EXPECT_FALSE(ui::Post(handle, 1, 0, 3));
  EXPECT_FALSE(ui::Post(0, 1));
  // This message was posted after the one to the destroyed window, so once it is here the loop has
  // passed the earlier one, and an empty got means dropped rather than late.
  EXPECT_TRUE(RunUntil([&] { return !other_got.empty(); }));
  EXPECT_TRUE(got.empty());
}

TEST(MessageWindows, AWindowMayDestroyItselfInItsHandler) {
  int calls = 0;
  std::unique_ptr<ui::MessageWindow> window;
  window = std::make_unique<ui::MessageWindow>([&](uint32_t, uintptr_t, intptr_t) {
    // Counted before the reset, since the reset destroys the window that holds this handler;
    // nothing captured is used after it.
    ++calls;
    window.reset();
  });
  ui::Post(window->Handle(), 1);
  ui::Post(window->Handle(), 2);
  ui::MessageWindow marker([&](uint32_t, uintptr_t, intptr_t) { calls += 10; });
  ui::Post(marker.Handle(), 3);
  EXPECT_TRUE(RunUntil([&] { return calls >= 10; }));
  // One call from the first message plus 10 from the marker; had the second message still been
  // delivered, the sum would be 12.
  EXPECT_EQ(calls, 11);
}

TEST(SynchronousCalls, AWorkerWaitingInACallWhileTheLoopThreadJoinsItFinishes) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> ran;
  std::atomic<bool> calling{false};
  ui::Thread worker([&](std::stop_token stop) {
    for (int i = 0; i < 3 && !stop.stop_requested(); ++i) {
      calling = true;
      // Capturing i by reference works because Synchronize returns only after the call has run.
      ui::Synchronize([&] {
        EXPECT_TRUE(MessageLoop::Instance().IsLoopThread());
        ran.push_back(i);
      });
    }
  });
  // Join while the worker is (or is about to be) waiting in a call.
  while (!calling) std::this_thread::yield();
  worker.RequestStop();
  // The loop thread blocks here, so Join itself has to serve the call the worker waits in;
  // otherwise each would wait for the other.
  worker.Join();
  EXPECT_TRUE(worker.Finished());
  // The worker passed its stop check before it set calling, so at least the first call runs; the
  // stop request can only cut off later rounds.
  EXPECT_FALSE(ran.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  worker.Join();  // again: harmless
}

TEST(SynchronousCalls, WorkersOneAfterAnotherGetTheirOwnStopAndReleaseWhatTheyHold) {
  ui::Thread::Prestart();
  for (int round = 0; round < 3; ++round) {
    auto held = std::make_shared<int>(round);
    // Starts as true so that a body that never ran fails the check as well.
    bool stopped_at_start = true;
    ui::Thread worker([&, held](std::stop_token stop) { stopped_at_start = stop.stop_requested(); });
    worker.Join();
    EXPECT_FALSE(stopped_at_start) << round;
    // The worker object still exists here, so the copy must be released by the time Join returns,
    // not by the destructor.
    EXPECT_EQ(held.use_count(), 1) << round;  // the body's copy is gone
    worker.RequestStop();                     // ends nothing the next worker runs
  }
}

TEST(SynchronousCalls, QueuedCallsKeepTheirPlaceAmongWaitingOnes) {
  std::vector<int> order;
  std::atomic<bool> queued_first{false};
  ui::Thread worker([&](std::stop_token) {
    ui::Queue([&] { order.push_back(1); });
    queued_first = true;
    ui::Synchronize([&] { order.push_back(2); });
    // No caller waits for a queued call, so its exception has nowhere to go; the call queued after
    // it must run all the same.
    ui::Queue([] { throw std::runtime_error("dropped"); });
    ui::Queue([&] { order.push_back(3); });
  });
  // Nothing is served yet, and the worker went on all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!queued_first && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(queued_first);
  // Call 1 is queued and the worker may already wait in call 2, but the loop thread has served
  // neither.
  EXPECT_TRUE(order.empty());
  worker.Join();
  // Join has to serve call 2, which the worker waits for, but call 3 may still be queued when it
  // returns.
  EXPECT_TRUE(RunUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SynchronousCalls, CallsRunThroughTheLoopAndTheirErrorsReachTheCaller) {
  bool ran = false, threw = false, done = false;
  ui::Thread worker([&](std::stop_token) {
    ui::Synchronize([&] { ran = true; });
    try {
      // Thrown on the loop thread, the exception comes out of Synchronize on the worker.
      ui::Synchronize([] { throw std::runtime_error("no"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    ui::Synchronize([&] { done = true; });
  });
  // done is set by a call on the loop thread and can be polled here without a lock; threw is
  // written by the worker and is read after Join.
  EXPECT_TRUE(RunUntil([&] { return done; }));
  worker.Join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(threw);
  // On the loop thread a call runs at once.
  bool here = false;
  ui::Synchronize([&] { here = true; });
  EXPECT_TRUE(here);
}
