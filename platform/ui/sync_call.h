#pragma once
// Synchronous calls from worker threads onto the user-interface thread, and
// a worker thread whose join serves them.
//
// A worker that calls Synchronize waits until the user-interface thread has
// run the call: the loop runs it at its next turn, or, when the
// user-interface thread is joining workers with Thread::Join, at once. So a
// worker waiting in Synchronize while the user-interface thread joins it
// never deadlocks: the call runs, the worker goes on and ends.

#include <functional>
#include <memory>
#include <stop_token>

namespace solvan::ui {

// Runs call on the user-interface thread and waits for it; from the
// user-interface thread itself it runs at once. An exception that escapes
// the call is thrown again in the caller.
void Synchronize(const std::function<void()>& call);

// Queues call for the user-interface thread without waiting for it; it runs
// in order with the synchronous calls (from the user-interface thread itself
// at once). What it touches must still be there when it runs: it checks a
// token of its own (a stop token, a weak reference) first. An exception that
// escapes it is printed and dropped.
void Queue(std::function<void()> call);

// Runs the calls waiting for the user-interface thread; answers how many ran.
// User-interface thread only.
int ServeSynchronizedCalls();

// A worker thread. Its body gets a stop token that RequestStop sets. The body
// runs on a thread of a small pool: a thread whose body ended waits up to a
// minute for the next, so starting a worker costs a wake-up rather than a new
// thread. What the body holds is released before Join returns.
class Thread {
 public:
  explicit Thread(std::function<void(std::stop_token)> body);
  // Makes sure a pool thread waits for a body, so the next Thread starts at
  // once (for callers that will start one soon).
  static void Prestart();
  // Requests a stop and joins (serving synchronous calls) when still running.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void RequestStop();
  bool Finished() const;
  // Waits for the body to end. On the user-interface thread it serves the
  // synchronous calls of every worker meanwhile. Joining twice is harmless.
  void Join();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace solvan::ui
