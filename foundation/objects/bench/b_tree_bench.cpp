// Names set in sorted order, then looked up by name: the keyed value tree,
// and an item over it, against std::map doing the same. Reference: std::map keyed by the
// case-folded name. The ratio is printed per size; it stays a
// small constant from 10,000 to 100,000 names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/b_tree.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"

using solvan::oleauto::Variant;
using solvan::text::FoldCase;

namespace {

std::vector<std::string> SortedNames(int n) {
  std::vector<std::string> r;
  r.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    char buf[24];
    snprintf(buf, sizeof buf, "entry.%07d", i);
    r.push_back(buf);
  }
  return r;
}


void BM_TreeSetAndFind(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TBTree t;
    for (size_t i = 0; i < names.size(); ++i) t.SetValue(names[i], Variant(static_cast<int32_t>(i)));
    int64_t found = 0;
    for (const std::string& n : names) found += t.Find(n) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapSetAndFind(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Keyed by the folded name, holding the first spelling and the value.
    std::map<std::string, std::pair<std::string, Variant>> m;
    for (size_t i = 0; i < names.size(); ++i) {
      auto [it, added] = m.try_emplace(FoldCase(names[i]), names[i], Variant());
      it->second.second = Variant(static_cast<int32_t>(i));
    }
    int64_t found = 0;
    for (const std::string& n : names) found += m.find(FoldCase(n)) != m.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same through an item, as the host's code sets and reads names.
void BM_ItemSetAndFind(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<TDictionary> item = TDictionary::CreateUncounted();
    for (size_t i = 0; i < names.size(); ++i) item->SetValue(names[i], Variant(static_cast<int32_t>(i)));
    int64_t found = 0;
    for (const std::string& n : names) found += item->FindValue(n) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Lookups alone, on names set in sorted order beforehand.
void BM_TreeFind(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(static_cast<int>(state.range(0)));
  TBTree t;
  for (size_t i = 0; i < names.size(); ++i) t.SetValue(names[i], Variant(static_cast<int32_t>(i)));
  for (auto _ : state) {
    int64_t found = 0;
    for (const std::string& n : names) found += t.Find(n) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapFind(benchmark::State& state) {
  const std::vector<std::string> names = SortedNames(static_cast<int>(state.range(0)));
  std::map<std::string, std::pair<std::string, Variant>> m;
  for (size_t i = 0; i < names.size(); ++i)
    m.try_emplace(FoldCase(names[i]), names[i], Variant(static_cast<int32_t>(i)));
  for (auto _ : state) {
    int64_t found = 0;
    for (const std::string& n : names) found += m.find(FoldCase(n)) != m.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TreeSetAndFind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemSetAndFind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSetAndFind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeFind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Side by side in one run: the time per name of each, and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      times_[name] = r.GetAdjustedRealTime();
      // Each map run completes a pair with the tree run of the same name.
      const auto at = name.find("BM_Map");
      if (at != 0) continue;
      for (const char* ours : {"Tree", "Item"}) {
        const auto it = times_.find("BM_" + std::string(ours) + name.substr(6));
        if (it != times_.end() && times_[name] > 0)
          std::printf("ratio %s/std::map %s: %.2f\n", ours, name.substr(6).c_str(), it->second / times_[name]);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
