// The main of a benchmark that times our code against a minimal reference
// program side by side: runs both, then prints the ratio of their mean real
// times against the goal.
//
//   int main(int argc, char** argv) {
//     return solvan::testing::RunWithRatio(argc, argv, "BM_Ours", "BM_Reference", "ours / reference", "2 or less");
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace solvan::testing {

inline int RunWithRatio(int argc, char** argv, const std::string& ours, const std::string& reference,
                        const char* label, const char* goal) {
  class RatioReporter : public benchmark::ConsoleReporter {
   public:
    RatioReporter(const std::string& ours, const std::string& reference) : ours_(ours), reference_(reference) {}
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
        if (run.benchmark_name().find(ours_) == 0) ours_time = run.GetAdjustedRealTime();
        if (run.benchmark_name().find(reference_) == 0) reference_time = run.GetAdjustedRealTime();
      }
      ConsoleReporter::ReportRuns(runs);
    }
    double ours_time = 0, reference_time = 0;

   private:
    std::string ours_, reference_;
  };
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(ours, reference);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.reference_time > 0)
    std::printf("%s: %.2f (goal %s)\n", label, reporter.ours_time / reporter.reference_time, goal);
  benchmark::Shutdown();
  return 0;
}

}  // namespace solvan::testing
