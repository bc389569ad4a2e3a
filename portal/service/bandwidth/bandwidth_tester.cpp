#include "portal/service/bandwidth/bandwidth_tester.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "foundation/variant_utils.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDouble;
using solvan::oleauto::VariantToString;

namespace {

constexpr int kTimeoutMs = 10000;

Variant ValueOf(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return value;
}

void Put(ISolvanItem* item, const char* name, const Variant& value) { OleCheck(item->put_Values(Variant(name), value)); }

double SecondsOf(const Variant& value) {
  try {
    return VariantToDouble(value);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

TBandwidthTester::TBandwidthTester(const std::string& url, TDoneEvent on_done) : OnDone(std::move(on_done)) {
  Processor = std::make_unique<TThreadedItemProcessor>(
      [cancel = cancel_](ISolvanItem* item) { return RunTest(item, cancel); });
  Processor->StopQuery = [this](ISolvanItem* item, bool& stop) { TestDone(item, stop); };
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("url", Variant(url));
  Processor->Add(item.get());
}

TBandwidthTester::~TBandwidthTester() {
  // The download's time-out counts inactivity only: a page that trickles
  // would hold the wait below for as long as it trickles.
  cancel_->Set();
  Processor.reset();
}

bool TBandwidthTester::RunTest(ISolvanItem* item, const std::shared_ptr<TCancelHandle>& cancel) {
  Put(item, "failed", Variant(false));
  try {
    TDownloadTiming timing;
    TDownloadRequest request;
    request.Url = VariantToString(ValueOf(item, "url"));
    request.TimeoutMs = kTimeoutMs;
    request.Reload = true;
    request.Timing = &timing;
    request.Cancel = cancel;
    std::ostringstream body;
    DownloadUrl(request, &body);
    // On the monotonic clock: a change of the wall clock meanwhile moves neither end.
    const double seconds = std::chrono::duration<double>(timing.EndTick - timing.FirstDataTick).count();
    const int64_t kb = timing.ContentLength / 1024;
    Put(item, "seconds", Variant(seconds));
    Put(item, "kb", Variant(static_cast<int32_t>(std::min<int64_t>(kb, INT32_MAX))));
    Put(item, "bytes", Variant(timing.ContentLength));
  } catch (const std::exception&) {
    Put(item, "failed", Variant(true));
  }
  return true;
}

void TBandwidthTester::TestDone(ISolvanItem* item, bool& stop) {
  Done = true;
  Seconds = SecondsOf(ValueOf(item, "seconds"));
  SizeKB = VarToIntDef(ValueOf(item, "kb"), 0);
  Failed = VarToBoolDef(ValueOf(item, "failed"), false);
  if (Seconds > 0) {
    // A page read in next to no time would give more than the result can hold.
    const double rate = std::trunc(static_cast<double>(SizeKB) / Seconds);
    KBps = rate >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(rate);
  }
  // The test runs once; set first, since the handler may free the tester.
  stop = true;
  if (OnDone) OnDone(*this);
}
