#include "platform/ui/sync_call.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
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
  Call entry{&call, nullptr, false};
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

struct Thread::State {
  std::jthread thread;
  bool finished = false;  // guarded by the shared calls' mutex
};

Thread::Thread(std::function<void(std::stop_token)> body) : state_(std::make_shared<State>()) {
  state_->thread = std::jthread([state = state_, body = std::move(body)](std::stop_token token) {
    // An escaped error ends the worker only.
    try {
      body(token);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Unhandled error in a worker thread: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Unhandled error in a worker thread\n");
    }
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

void Thread::RequestStop() { state_->thread.request_stop(); }

bool Thread::Finished() const {
  std::lock_guard lock(Shared().mutex);
  return state_->finished;
}

void Thread::Join() {
  if (!state_->thread.joinable()) return;
  if (MessageLoop::Instance().IsLoopThread()) {
    Calls& calls = Shared();
    for (;;) {
      ServeSynchronizedCalls();
      std::unique_lock lock(calls.mutex);
      calls.changed.wait(lock, [&] { return state_->finished || !calls.waiting.empty(); });
      if (state_->finished) break;
    }
  }
  state_->thread.join();
}

}  // namespace solvan::ui
