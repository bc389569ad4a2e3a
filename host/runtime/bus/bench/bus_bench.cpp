// 100,000 broadcasts through 50 records with two subject masks each (debug
// log off), against the reference: a plain loop calling 50 std::function
// handlers behind the same subject test. Prints the ratio of the two.
// Also times the refusal of a network line that announces 2,000,000,000
// values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_queue.h"

using solvan::objects::ReleaseSuiteTypeLibrary;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::text::FoldCase;
using solvan::bus::MessageTransportFactory;
using solvan::bus::kTabSeparator;

namespace {

constexpr int kRecords = 50;
constexpr int kBroadcasts = 100000;

// Counts deliveries in a variable of the benchmark, which has to outlive the record. It lets
// delivery go on, as the plain handlers do by returning true.
class TCountingRecord : public TPlugin {
 public:
  explicit TCountingRecord(const std::string& name, int64_t* count) : TPlugin(name), count_(count) {}
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage*, VARIANT_BOOL* go_on) override {
    ++*count_;
    *go_on = VARIANT_TRUE;
    return S_OK;
  }

 private:
  int64_t* count_;
};

// Gives each record a mask of its own that does not fit the broadcast subject, so only its second
// mask matches.
std::string Mask(int i) { return "svc" + std::to_string(i) + ".*"; }

void BM_Bus(benchmark::State& state) {
  int64_t handled = 0;
  TMessageQueue queue(1, MessageTransportFactory());
  queue.Stop();  // drained directly, as the loop would
  for (int i = 0; i < kRecords; ++i) {
    auto* r = new TCountingRecord("r" + std::to_string(i), &handled);
    r->SubjectMasks().Add(Mask(i));
    r->SubjectMasks().Add("music.event.*");
    queue.AddPlugin(r);
  }
  for (auto _ : state) {
    for (int n = 0; n < kBroadcasts; ++n) {
      // The message is made inside the timed loop, so its cost counts; the plain loop builds its
      // subject string there too.
      auto m = TSolvanMessage::New(queue.Sender(), false, "music.event.play-state-changed", "sender", 999);
      m->Send();
      // Delivered after each Send, so posting and delivery are both timed and messages do not pile
      // up.
      queue.Deliver();
    }
  }
  // Makes the counter a used result, so the compiler cannot drop the counting.
  benchmark::DoNotOptimize(handled);
  state.SetItemsProcessed(state.iterations() * kBroadcasts);
}

// The reference uses the same masks and subject but no queue, message object or plugin record, so
// the ratio shows what those add.
void BM_PlainHandlers(benchmark::State& state) {
  int64_t handled = 0;
  struct Handler {
    TSubjectMaskList masks;
    std::function<bool(const std::string&)> call;
  };
  std::vector<Handler> handlers(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    handlers[i].masks.Add(Mask(i));
    handlers[i].masks.Add("music.event.*");
    handlers[i].call = [&handled](const std::string&) {
      ++handled;
      return true;
    };
  }
  for (auto _ : state) {
    for (int n = 0; n < kBroadcasts; ++n) {
      std::string subject = "music.event.play-state-changed";
      // Folded once per broadcast and not once per handler, as MatchesFolded takes a subject that
      // is already folded.
      std::string folded = FoldCase(subject);
      for (int i = kRecords - 1; i >= 0; --i) {
        // A handler runs only if a mask matches, and false from it would end the round; here all
        // 50 return true.
        if (handlers[i].masks.MatchesFolded(folded) && !handlers[i].call(subject)) break;
      }
    }
  }
  benchmark::DoNotOptimize(handled);
  state.SetItemsProcessed(state.iterations() * kBroadcasts);
}

void BM_HugeCountRefused(benchmark::State& state) {
  // The count is at index 5 and asks for 4,000,000,000 fields, while four follow it.
  std::vector<std::string> fields = {"x", "me", "1", "0", "", "2000000000", "k", "v", "0", ""};
  // One message serves all rounds, because a refused line stores nothing in it.
  auto m = TSolvanMessage::New(nullptr, false, "x", "net", 9);
  for (auto _ : state) {
    try {
      ReadNetworkMessage(m.get(), fields);
    } catch (const std::runtime_error&) {
    }
    try {
      // This form has the source window before the count, which is therefore at index 6 once "MSG"
      // is dropped; three fields follow.
      MessageFromText("MSG\tx\tme\t1\t0\t\t0\t2000000000\tk\tv\t0", nullptr, 0, kTabSeparator);
    } catch (const std::runtime_error&) {
    }
  }
}

BENCHMARK(BM_Bus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeCountRefused)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time is in the unit of the run, so the two compared benchmarks must keep the same Unit
    // for the ratio to mean anything.
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  UseSuiteTypeLibraryFile(std::string(stage ? stage : SOLVAN_BENCH_STAGE_DIR) + "/SolvanSuite.tlb");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto bus = reporter.times.find("BM_Bus");
  auto plain = reporter.times.find("BM_PlainHandlers");
  // A filter on the command line can leave out either benchmark; then there is no ratio to print.
  if (bus != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
    std::printf("bus / plain std::function handlers: %.2f\n", bus->second / plain->second);
  benchmark::Shutdown();
  ReleaseSuiteTypeLibrary();
  return 0;
}
