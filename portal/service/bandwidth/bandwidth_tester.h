// One measurement of the connection's speed: a timed download of the portal's
// rate page on a worker of the lowest priority, so the start is not held up.
//
// Threading: made, read and freed on the loop's thread; OnDone runs there.
// Only the test item crosses to the worker and back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/net/download.h"
#include "foundation/threaded_item_processor.h"

class TBandwidthTester {
 public:
  using TDoneEvent = std::function<void(TBandwidthTester& tester)>;

  // Starts the test at once.
  TBandwidthTester(const std::string& url, TDoneEvent on_done);
  // Cancels a running download, then waits for the worker; OnDone is not called.
  ~TBandwidthTester();
  TBandwidthTester(const TBandwidthTester&) = delete;
  TBandwidthTester& operator=(const TBandwidthTester&) = delete;

  std::unique_ptr<TThreadedItemProcessor> Processor;
  TDoneEvent OnDone;  // called once, when the test has ended
  int32_t KBps = 0;
  int32_t SizeKB = 0;
  double Seconds = 0;
  bool Done = false;
  bool Failed = false;

  // The worker's routine: downloads the item's "url" and fills "failed",
  // "seconds", "kb" and "bytes". Always answers true.
  static bool RunTest(ISolvanItem* item, const std::shared_ptr<TCancelHandle>& cancel);
  // The completion, on the loop's thread: takes the results, calls OnDone and
  // ends the worker.
  void TestDone(ISolvanItem* item, bool& stop);

 private:
  std::shared_ptr<TCancelHandle> cancel_ = std::make_shared<TCancelHandle>();
};
