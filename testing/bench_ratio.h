// For benchmarks measured side by side with a reference: every run named
// "BM_Reference<what>" completes a pair with "BM_<ours><what>", and the ratio
// of their times is printed after it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace solvan::testing {

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(std::string ours) : ConsoleReporter(OO_None), ours_(std::move(ours)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      times_[name] = r.GetAdjustedRealTime();
      if (name.rfind("BM_Reference", 0) != 0) continue;
      const std::string what = name.substr(12);
      const auto it = times_.find("BM_" + ours_ + what);
      if (it != times_.end() && times_[name] > 0)
        std::printf("ratio %s/reference %s: %.2f\n", ours_.c_str(), what.c_str(), it->second / times_[name]);
    }
  }

 private:
  std::string ours_;
  std::map<std::string, double> times_;
};

// Runs the program's benchmarks through the reporter.
inline int RunSideBySide(int argc, char** argv, const std::string& ours) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter(ours);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace solvan::testing
