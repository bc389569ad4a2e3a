/*
 * Runs posted closures, timers and GLib's own events from one GMainContext on the process's main
 * thread. Posting threads add entries to a locked queue and wake the context; a custom GSource
 * then drains that queue, while each timer is a GLib timeout source whose closure is looked up by
 * id when it fires. Run, RunUntil and RunPending all turn the same context, so one may nest inside
 * another. Closures run and are released with the mutex free, because they may call back into the
 * loop.
 */
#include "platform/loop/message_loop.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace solvan::loop {

struct MessageLoop::Impl {
  struct Entry {
    TargetHandle target = 0;  // 0: the loop itself
    Closure closure;
  };
  // source holds the reference from its creation, given back by KillTimer or by a one-shot's Fire.
  // closure is shared so that it survives its map entry while it runs.
  struct Timer {
    GSource* source;
    std::shared_ptr<Closure> closure;
    bool repeating;
  };
  // Carries an id rather than a Timer pointer, so a callback that comes after KillTimer finds no
  // entry instead of a freed one.
  struct TimerData {
    Impl* impl;
    TimerId id;
  };
  // GLib allocates this and hands it back as a GSource*, so base must stay the first member for
  // the casts to hold.
  struct PostSource {
    GSource base;
    Impl* impl;
  };

  GMainContext* context = g_main_context_default();
  GSource* post_source = nullptr;

  mutable std::mutex mutex;  // guards everything below but the handler
  std::deque<Entry> queue;
  // Follows whether queue has entries. It is written under the mutex but atomic, so Prepare and
  // Check can read it without locking.
  std::atomic<bool> pending{false};
  std::unordered_set<TargetHandle> targets;
  TargetHandle next_target = 1;
  std::unordered_map<TimerId, Timer> timers;
  TimerId next_timer = 1;

  std::mutex handler_mutex;
  ExceptionHandler handler;

  std::atomic<bool> quit{false};
  // Touched by Run alone, after its thread check, so it needs no lock.
  int run_depth = 0;

  // A timeout of -1 sets no limit on the context's sleep; the wakeup in Enqueue is what ends it.
  static gboolean Prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<PostSource*>(source)->impl->pending.load();
  }
  static gboolean Check(GSource* source) { return reinterpret_cast<PostSource*>(source)->impl->pending.load(); }
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<PostSource*>(source)->impl->Drain();
    return G_SOURCE_CONTINUE;
  }
  static inline GSourceFuncs post_funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

  Impl() {
    post_source = g_source_new(&post_funcs, sizeof(PostSource));
    reinterpret_cast<PostSource*>(post_source)->impl = this;
    // Work may run a nested loop (a modal box); the queue keeps draining there.
    g_source_set_can_recurse(post_source, TRUE);
    g_source_set_priority(post_source, G_PRIORITY_DEFAULT);
    g_source_attach(post_source, context);
  }

  void Enqueue(TargetHandle target, Closure closure) {
    {
      std::lock_guard lock(mutex);
      queue.push_back({target, std::move(closure)});
      pending.store(true);
    }
    g_main_context_wakeup(context);
  }

  // Runs what is queued now, one entry at a time so that a nested loop
  // inside an entry goes on in order; what is posted meanwhile waits for the
  // next turn, so other sources are not starved.
  void Drain() {
    size_t budget;
    {
      std::lock_guard lock(mutex);
      budget = queue.size();
    }
    // A nested loop may take entries this count includes. With three queued, if the first runs a
    // nested loop that takes the other two, the budget is still 2 but the queue is empty, hence
    // the check below.
    while (budget-- > 0) {
      // Closures are destroyed outside the lock: what they hold may post.
      Entry entry;
      bool alive;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) break;
        entry = std::move(queue.front());
        queue.pop_front();
        // Set before the closure runs, so that a loop nested in it sees whether work is left.
        pending.store(!queue.empty());
        // Checked as the entry is taken, not when it was posted: this is how work for a destroyed
        // target is dropped.
        alive = entry.target == 0 || targets.count(entry.target) != 0;
      }
      if (alive) Invoke(entry.closure);
    }
  }

  void Invoke(const Closure& closure) {
    try {
      if (closure) closure();
    } catch (const std::exception& e) {
      Report(e);
    } catch (...) {
      Report(std::runtime_error("An unknown exception escaped work on the message loop"));
    }
  }

  void Report(const std::exception& e) {
    ExceptionHandler h;
    {
      std::lock_guard lock(handler_mutex);
      // A copy, so that the handler may itself call SetExceptionHandler without a dead-lock.
      h = handler;
    }
    try {
      if (h) {
        h(e);
        return;
      }
    } catch (...) {
      // A failing handler must not take the loop down; fall back to stderr.
    }
    std::fprintf(stderr, "Unhandled error on the message loop: %s\n", e.what());
  }

  static gboolean FireTimer(gpointer data) {
    auto* d = static_cast<TimerData*>(data);
    return d->impl->Fire(d->id);
  }

  gboolean Fire(TimerId id) {
    std::shared_ptr<Closure> closure;
    bool repeating = false;
    GSource* finished = nullptr;
    {
      std::lock_guard lock(mutex);
      auto it = timers.find(id);
      if (it == timers.end()) return G_SOURCE_REMOVE;
      closure = it->second.closure;
      repeating = it->second.repeating;
      // A one-shot leaves the map before it runs, so KillTimer from its own closure answers false.
      if (!repeating) {
        finished = it->second.source;
        timers.erase(it);
      }
    }
    // The context keeps its own reference while it dispatches.
    if (finished != nullptr) g_source_unref(finished);
    Invoke(*closure);
    // A repeating closure that killed its own timer also ends here with CONTINUE; its source is
    // already destroyed, and GLib does not revive it.
    return repeating ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
};

MessageLoop& MessageLoop::Instance() {
  // Never destroyed: worker threads may still post while the process ends.
  static MessageLoop* loop = new MessageLoop();
  return *loop;
}

MessageLoop::MessageLoop() : impl_(std::make_unique<Impl>()) {}

MessageLoop::~MessageLoop() = default;

bool MessageLoop::IsLoopThread() const {
  // On Linux the main thread's id equals the process id. The answer is worked out once per thread.
  static thread_local const bool main_thread = gettid() == getpid();
  return main_thread;
}

void MessageLoop::Post(Closure closure) { impl_->Enqueue(0, std::move(closure)); }

bool MessageLoop::PostTo(TargetHandle target, Closure closure) {
  // The target may still go between this check and the queueing; Drain checks again and drops the
  // work.
  if (!TargetExists(target)) return false;
  impl_->Enqueue(target, std::move(closure));
  return true;
}

MessageLoop::TargetHandle MessageLoop::RegisterTarget() {
  std::lock_guard lock(impl_->mutex);
  TargetHandle handle;
  // After the counter wraps round, 0 and handles still in use are passed over.
  do {
    handle = impl_->next_target++;
  } while (handle == 0 || impl_->targets.count(handle) != 0);
  impl_->targets.insert(handle);
  return handle;
}

void MessageLoop::DestroyTarget(TargetHandle target) {
  std::lock_guard lock(impl_->mutex);
  impl_->targets.erase(target);
}

bool MessageLoop::TargetExists(TargetHandle target) const {
  std::lock_guard lock(impl_->mutex);
  return target != 0 && impl_->targets.count(target) != 0;
}

MessageLoop::TimerId MessageLoop::AddTimer(uint32_t interval_ms, bool repeating, Closure closure) {
  GSource* source = g_timeout_source_new(interval_ms);
  TimerId id;
  {
    std::lock_guard lock(impl_->mutex);
    do {
      id = impl_->next_timer++;
    } while (id == 0 || impl_->timers.count(id) != 0);
    impl_->timers.emplace(id, Impl::Timer{source, std::make_shared<Closure>(std::move(closure)), repeating});
  }
  // The map entry must exist before the source is attached: from another thread the timer may fire
  // at once, and Fire removes a timer whose id it does not find.
  g_source_set_callback(source, Impl::FireTimer, new Impl::TimerData{impl_.get(), id},
                        [](gpointer data) { delete static_cast<Impl::TimerData*>(data); });
  g_source_attach(source, impl_->context);
  return id;
}

bool MessageLoop::KillTimer(TimerId id) {
  std::shared_ptr<Closure> closure;  // released outside the lock
  GSource* source = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return false;
    source = it->second.source;
    closure = std::move(it->second.closure);
    impl_->timers.erase(it);
  }
  // Destroying detaches the source from the context; the unref gives back the map's reference.
  g_source_destroy(source);
  g_source_unref(source);
  return true;
}

void MessageLoop::Run() {
  if (!IsLoopThread()) throw std::logic_error("The message loop runs only on its own thread");
  ++impl_->run_depth;
  while (!impl_->quit.load()) g_main_context_iteration(impl_->context, TRUE);
  // Only the outermost Run clears the flag. Were an inner one to do so, the levels around it would
  // not see the Quit.
  if (--impl_->run_depth == 0) impl_->quit.store(false);
}

void MessageLoop::Quit() {
  impl_->quit.store(true);
  g_main_context_wakeup(impl_->context);
}

bool MessageLoop::RunUntil(const std::function<bool()>& predicate, int timeout_ms) {
  if (!IsLoopThread()) throw std::logic_error("The message loop runs only on its own thread");
  // A negative timeout counts as 0: the predicate is then asked once and the loop does not turn.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  // A short tick, so that a predicate that turns true on another thread is
  // seen soon even when the loop has nothing to do.
  struct Tick {
    explicit Tick(GMainContext* context) : source(g_timeout_source_new(5)) {
      g_source_set_callback(source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
      g_source_attach(source, context);
    }
    ~Tick() {
      g_source_destroy(source);
      g_source_unref(source);
    }
    GSource* source;
  } tick(impl_->context);
  bool done = predicate();
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // May block, but the tick wakes it after about 5 ms, so the deadline is checked again even
    // when nothing else happens.
    g_main_context_iteration(impl_->context, TRUE);
    done = predicate();
  }
  return done;
}

void MessageLoop::RunPending() {
  if (!IsLoopThread()) throw std::logic_error("The message loop runs only on its own thread");
  // The limit of 1000 turns ends this even when each piece of work posts another.
  for (int turn = 0; turn < 1000 && g_main_context_pending(impl_->context); ++turn)
    g_main_context_iteration(impl_->context, FALSE);
}

void MessageLoop::SetExceptionHandler(ExceptionHandler handler) {
  std::lock_guard lock(impl_->handler_mutex);
  impl_->handler = std::move(handler);
}

}  // namespace solvan::loop
