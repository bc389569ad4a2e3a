#pragma once
// The user-interface thread's message loop, over GLib's default main context
// (the one GTK uses), so posted work, timers and window events share one loop.
//
// Any thread may post work; it runs on the loop thread in the order it was
// posted (one queue for all posters). Message targets stand in for windows:
// work posted to a target that has been destroyed is dropped silently.
// An exception that escapes posted work or a timer goes to the exception
// handler and the loop goes on.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace solvan::loop {

class MessageLoop {
 public:
  using Closure = std::function<void()>;
  using TargetHandle = uint32_t;
  using TimerId = uint32_t;
  using ExceptionHandler = std::function<void(const std::exception&)>;

  // The process's loop. Its thread, the user-interface thread, is the
  // process's main thread, whichever thread touches the loop first.
  static MessageLoop& Instance();

  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  bool IsLoopThread() const;

  // Queues closure for the loop thread; callable from any thread.
  void Post(Closure closure);
  // Queues closure for the target; false (and nothing queued) when the target
  // does not exist. Work still queued for a target when it is destroyed is
  // dropped.
  bool PostTo(TargetHandle target, Closure closure);

  // A new target handle (never 0); handles are not reused while in use.
  TargetHandle RegisterTarget();
  // Ends the target; later and pending work for it is dropped. Unknown
  // handles are ignored.
  void DestroyTarget(TargetHandle target);
  bool TargetExists(TargetHandle target) const;

  // Runs closure on the loop thread every interval_ms (once when not
  // repeating, after which the timer ends by itself). Ids are never 0.
  TimerId AddTimer(uint32_t interval_ms, bool repeating, Closure closure);
  // Stops the timer; false for an unknown or ended timer. Safe to call from
  // the timer's own closure.
  bool KillTimer(TimerId id);

  // Runs the loop until Quit. Only on the loop thread (std::logic_error
  // otherwise); Run may nest inside work the loop runs (a modal box), and a
  // Quit ends every level that runs at that moment.
  void Run();
  // Asks Run to return; from any thread. A Quit made while no Run is active
  // ends the next Run at its first turn.
  void Quit();
  // Runs the loop until predicate answers true or timeout_ms passes; answers
  // the predicate's last result. Ignores Quit. Loop thread only.
  bool RunUntil(const std::function<bool()>& predicate, int timeout_ms);
  // Runs the events and work pending now without waiting, then returns
  // (work that keeps posting more ends it after a bounded number of turns).
  // Ignores Quit. Loop thread only.
  void RunPending();

  // Replaces the handler of escaped exceptions; an empty handler restores the
  // default, which writes the error to standard error.
  void SetExceptionHandler(ExceptionHandler handler);

 private:
  MessageLoop();
  ~MessageLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace solvan::loop
