/*
 * Checks which calls of RecordUsageEvent reach the object and which are dropped without an error,
 * using a recorder that notes each event it is given.
 */
#include "tv/runtime/usage_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/objects/intf_object.h"
#include "foundation/ref_counted.h"
#include "testing/log_lines.h"

namespace {

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::objects::OleCheck;
using solvan::testing::TLogLines;

// An object that records usage events, as the host's system object does.
class TUsage : public TRefCounted<ISolvanInstrumentation> {
 public:
  void RecordEvent(const std::string& event_name, ISolvanItem* values) override {
    int32_t n = 0;
    OleCheck(values->get_Count(&n));
    // The entry holds the name and the number of values, so two pairs under "rtv" read "rtv 2".
    events.push_back(event_name + " " + std::to_string(n));
  }
  std::vector<std::string> events;
};

TEST(UsageEvent, NeedsANameAPairedListAndTheInterface) {
  ComPtr<TUsage> usage = MakeCom<TUsage>();
  RecordUsageEvent(usage.get(), "rtv", {"cid", "bbc1", "pid", "key"});
  RecordUsageEvent(usage.get(), "rtv", {"cid", "bbc1", "pid"});
  RecordUsageEvent(usage.get(), "", {"cid", "bbc1"});
  RecordUsageEvent(nullptr, "rtv", {"cid", "bbc1"});
  auto not_usage = MakeCom<TLogLines>();
  RecordUsageEvent(static_cast<ISolvanLog*>(not_usage.get()), "rtv", {"cid", "bbc1"});
  // Just the first call counts. The others have an odd number of texts, an empty name, no object,
  // and a log object in place of a usage recorder.
  EXPECT_THAT(usage->events, ::testing::ElementsAre("rtv 2"));
}

}  // namespace
