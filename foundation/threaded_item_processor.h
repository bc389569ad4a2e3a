// A job over a queue of items, one item at a time, on a worker thread of the
// lowest priority (SCHED_IDLE); each item the job answers true for is handed
// back on the loop's thread while the worker waits.
//
// Threading: create, Add, Stop and destroy on the loop's thread. The job runs
// on the worker with the worker's own copy of the item; ItemDone and
// StopQuery run on the loop's thread with that same copy, so it is never used
// by two threads at once. The events may Add, Stop or free the processor.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "foundation/objects/item.h"

class TThreadedItemProcessor {
 public:
  // True: hand the item back. An error raised by the job skips the item.
  using TJob = std::function<bool(ISolvanItem* item)>;
  using TItemDone = std::function<void(ISolvanItem* item)>;
  // Setting stop ends the worker after this item; items still queued wait for
  // the next Add, whose new worker takes them.
  using TStopQuery = std::function<void(ISolvanItem* item, bool& stop)>;

  // No worker yet: the first Add starts it.
  explicit TThreadedItemProcessor(TJob job);
  // Stop, without handing anything back.
  ~TThreadedItemProcessor();
  TThreadedItemProcessor(const TThreadedItemProcessor&) = delete;
  TThreadedItemProcessor& operator=(const TThreadedItemProcessor&) = delete;

  // Queues a copy of the item (later changes to it do not reach the copy);
  // wakes the worker or starts one.
  void Add(ISolvanItem* item);
  // Ends the worker and waits for it, then drops every queued item. A running
  // job completes, but its item is not handed back; a hand-back the worker is
  // already waiting for is served during the wait.
  void Stop();

  TItemDone ItemDone;
  TStopQuery StopQuery;

 private:
  struct Core;
  struct Worker;
  void DoItemDone(Worker& worker);
  void Finish(const std::shared_ptr<Worker>& worker);

  std::shared_ptr<Core> core_;
  std::shared_ptr<Worker> thread_;
  // Workers a StopQuery ended: they end by themselves and are joined here.
  std::vector<std::shared_ptr<Worker>> ended_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
