#include "platform/ui/sync_call.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;

namespace solvan::ui {
namespace {

struct Call {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
  // A queued call: owned by its entry, which the server frees; nobody waits.
  std::function<void()> queued;
};

// The waiting calls, and one condition that both their callers and a
// serving join wait on.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Call*> waiting;
};

Calls& Shared() {
  static auto* calls = new Calls();  // workers may still call while the process ends
  return *calls;
}

}  // namespace

void Synchronize(const std::function<void()>& call) {
  if (MessageLoop::Instance().IsLoopThread()) {
    call();
    return;
  }
  Calls& calls = Shared();
  Call entry{&call, nullptr, false, nullptr};
  {
    std::lock_guard lock(calls.mutex);
    calls.waiting.push_back(&entry);
  }
  calls.changed.notify_all();
  MessageLoop::Instance().Post([] { ServeSynchronizedCalls(); });
  {
    std::unique_lock lock(calls.mutex);
    calls.changed.wait(lock, [&] { return entry.done; });
  }
  if (entry.error) std::rethrow_exception(entry.error);
}

void Queue(std::function<void()> call) {
  if (!call) return;
  if (MessageLoop::Instance().IsLoopThread()) {
    call();
    return;
  }
  Calls& calls = Shared();
  auto entry = std::make_unique<Call>(Call{nullptr, nullptr, false, std::move(call)});
  {
    std::lock_guard lock(calls.mutex);
    calls.waiting.push_back(entry.release());
  }
  calls.changed.notify_all();
  MessageLoop::Instance().Post([] { ServeSynchronizedCalls(); });
}

int ServeSynchronizedCalls() {
  Calls& calls = Shared();
  int ran = 0;
  for (;;) {
    Call* entry;
    {
      std::lock_guard lock(calls.mutex);
      if (calls.waiting.empty()) break;
      entry = calls.waiting.front();
      calls.waiting.pop_front();
    }
    if (entry->queued) {
      std::unique_ptr<Call> owned(entry);
      try {
        owned->queued();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled error in a queued call: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Unhandled error in a queued call\n");
      }
      ++ran;
      continue;
    }
    try {
      (*entry->call)();
    } catch (...) {
      entry->error = std::current_exception();
    }
    {
      std::lock_guard lock(calls.mutex);
      entry->done = true;
    }
    calls.changed.notify_all();
    ++ran;
  }
  return ran;
}

namespace {

// Threads whose body ended wait here for the next one, so that starting a
// worker again costs a wake-up rather than a new thread. A thread left
// without work for kIdleLimit ends.
constexpr auto kIdleLimit = std::chrono::seconds(60);

struct IdleThreads {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> bodies;  // waiting for a thread
  int idle = 0;                              // threads waiting for a body
};

IdleThreads& Idle() {
  static auto* idle = new IdleThreads();  // parked threads outlive every static object
  return *idle;
}

void RunBodies(std::function<void()> body) {
  IdleThreads& pool = Idle();
  while (body) {
    body();
    body = nullptr;
    std::unique_lock lock(pool.mutex);
    ++pool.idle;
    pool.wake.wait_for(lock, kIdleLimit, [&] { return !pool.bodies.empty(); });
    --pool.idle;
    if (pool.bodies.empty()) return;
    body = std::move(pool.bodies.front());
    pool.bodies.pop_front();
  }
}

// Hands the body to an idle thread, or to a new one.
void StartBody(std::function<void()> body) {
  IdleThreads& pool = Idle();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.idle > static_cast<int>(pool.bodies.size())) {
      pool.bodies.push_back(std::move(body));
      pool.wake.notify_one();
      return;
    }
  }
  std::thread(RunBodies, std::move(body)).detach();
}

}  // namespace

struct Thread::State {
  std::stop_source stop;
  bool finished = false;  // guarded by the shared calls' mutex
};

Thread::Thread(std::function<void(std::stop_token)> body) : state_(std::make_shared<State>()) {
  StartBody([state = state_, body = std::move(body)]() mutable {
    // An escaped error ends the body only.
    try {
      body(state->stop.get_token());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Unhandled error in a worker thread: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Unhandled error in a worker thread\n");
    }
    // What the body holds goes before a joiner hears that it ended.
    body = nullptr;
    Calls& calls = Shared();
    {
      std::lock_guard lock(calls.mutex);
      state->finished = true;
    }
    calls.changed.notify_all();
  });
}

Thread::~Thread() {
  RequestStop();
  Join();
}

void Thread::RequestStop() { state_->stop.request_stop(); }

bool Thread::Finished() const {
  std::lock_guard lock(Shared().mutex);
  return state_->finished;
}

void Thread::Join() {
  Calls& calls = Shared();
  const bool loop_thread = MessageLoop::Instance().IsLoopThread();
  for (;;) {
    if (loop_thread) ServeSynchronizedCalls();
    std::unique_lock lock(calls.mutex);
    calls.changed.wait(lock, [&] { return state_->finished || (loop_thread && !calls.waiting.empty()); });
    if (state_->finished) break;
  }
}

void Thread::Prestart() {
  IdleThreads& pool = Idle();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.idle > static_cast<int>(pool.bodies.size())) return;
  }
  std::thread(RunBodies, std::function<void()>([] {})).detach();
}

}  // namespace solvan::ui
