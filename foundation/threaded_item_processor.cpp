#include "foundation/threaded_item_processor.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;

// What the workers share with the processor; a worker's thread may outlive
// the processor by the moment it takes to end.
struct TThreadedItemProcessor::Core {
  explicit Core(TJob job) : job(std::move(job)), queue(TSolvanItemList::Create()) {}

  // The wake event resets itself when a wait takes it.
  void Wake() {
    {
      std::lock_guard lock(wake_mutex);
      woken = true;
    }
    wake.notify_all();
  }
  bool WaitForWake(std::chrono::milliseconds limit) {
    std::unique_lock lock(wake_mutex);
    if (!wake.wait_for(lock, limit, [&] { return woken; })) return false;
    woken = false;
    return true;
  }
  void ResetWake() {
    std::lock_guard lock(wake_mutex);
    woken = false;
  }

  const TJob job;
  std::mutex lock;  // guards queue only, never held while a job runs
  ComPtr<TSolvanItemList> queue;
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool woken = false;
};

struct TThreadedItemProcessor::Worker {
  TThreadedItemProcessor* processor = nullptr;  // touched only while a hand-back is pending or served
  std::shared_ptr<Core> core;
  ComPtr<TDictionary> work_item = TDictionary::CreateCounted();
  std::thread thread;

  std::mutex m;
  std::condition_variable changed;
  bool terminated = false;
  bool pending = false;   // waiting for its hand-back
  bool finished = false;  // the thread's body has ended
  bool serving = false;   // the loop's thread is inside its hand-back (loop thread only)

  bool Terminated() {
    std::lock_guard lock(m);
    return terminated;
  }
  void Terminate() {
    {
      std::lock_guard lock(m);
      terminated = true;
    }
    core->Wake();
  }

  // Takes the next queued item into the work item; false when none is left.
  bool TakeNext() {
    std::lock_guard lock(core->lock);
    if (core->queue->Count() == 0) return false;
    OleCheck(work_item->Clear());
    OleCheck(work_item->CopyFrom(core->queue->Item(0).get()));
    OleCheck(core->queue->Delete(0));
    return true;
  }

  void Run(const std::shared_ptr<Worker>& self) {
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    while (!Terminated()) {
      if (!core->WaitForWake(std::chrono::milliseconds(100))) continue;
      while (!Terminated()) {
        bool hand_back = false;
        try {
          if (!TakeNext()) break;
          hand_back = core->job(work_item.get());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Unhandled error in an item job: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "Unhandled error in an item job\n");
        }
        if (hand_back) HandBack(self);
      }
    }
    std::lock_guard lock(m);
    finished = true;
    changed.notify_all();
  }

  // Waits until the loop's thread has run the hand-back (or the processor
  // was told to stop before it began).
  void HandBack(const std::shared_ptr<Worker>& self) {
    {
      std::lock_guard lock(m);
      if (terminated) return;
      pending = true;
    }
    changed.notify_all();
    MessageLoop::Instance().Post([self] { self->Serve(); });
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return !pending; });
  }

  // On the loop's thread: the pending hand-back, once.
  void Serve() {
    {
      std::lock_guard lock(m);
      if (!pending) return;
    }
    serving = true;
    try {
      processor->DoItemDone(*this);
    } catch (...) {
      Served();
      throw;
    }
    Served();
  }
  void Served() {
    serving = false;
    {
      std::lock_guard lock(m);
      pending = false;
    }
    changed.notify_all();
  }
};

TThreadedItemProcessor::TThreadedItemProcessor(TJob job) : core_(std::make_shared<Core>(std::move(job))) {}

TThreadedItemProcessor::~TThreadedItemProcessor() {
  *alive_ = false;
  Stop();
}

void TThreadedItemProcessor::Add(ISolvanItem* item) {
  {
    std::lock_guard lock(core_->lock);
    ComPtr<ISolvanItem> entry = core_->queue->AddNewItem();
    if (item) OleCheck(entry->CopyFrom(item));
  }
  core_->Wake();
  // Workers a StopQuery ended are joined once they have.
  std::erase_if(ended_, [](const std::shared_ptr<Worker>& w) {
    {
      std::lock_guard lock(w->m);
      if (!w->finished || w->serving) return false;
    }
    w->thread.join();
    return true;
  });
  if (thread_) return;
  auto worker = std::make_shared<Worker>();
  worker->processor = this;
  worker->core = core_;
  worker->thread = std::thread([worker] { worker->Run(worker); });
  thread_ = worker;
}

void TThreadedItemProcessor::DoItemDone(Worker& worker) {
  // A processor being destroyed hands nothing back: its owner is going too.
  const std::shared_ptr<bool> alive = alive_;
  if (!*alive) return;
  if (ItemDone) ItemDone(worker.work_item.get());
  if (!*alive || !StopQuery) return;
  bool stop = false;
  StopQuery(worker.work_item.get(), stop);
  if (!*alive || !stop) return;
  worker.Terminate();
  if (thread_.get() == &worker) {
    ended_.push_back(thread_);
    thread_ = nullptr;
  }
}

// Ends the worker and waits for it, serving its hand-back meanwhile.
void TThreadedItemProcessor::Finish(const std::shared_ptr<Worker>& worker) {
  worker->Terminate();
  if (worker->serving) {
    // Called from inside its own hand-back: it ends as soon as that returns.
    worker->thread.detach();
    return;
  }
  std::unique_lock lock(worker->m);
  for (;;) {
    worker->changed.wait(lock, [&] { return worker->finished || worker->pending; });
    if (worker->finished) break;
    lock.unlock();
    try {
      worker->Serve();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Unhandled error in an item hand-back: %s\n", e.what());
    }
    lock.lock();
  }
  lock.unlock();
  worker->thread.join();
}

void TThreadedItemProcessor::Stop() {
  std::vector<std::shared_ptr<Worker>> workers;
  workers.swap(ended_);
  if (thread_) workers.push_back(std::move(thread_));
  thread_ = nullptr;
  for (const auto& worker : workers) Finish(worker);
  {
    std::lock_guard lock(core_->lock);
    OleCheck(core_->queue->Clear());
  }
  core_->ResetWake();
}
