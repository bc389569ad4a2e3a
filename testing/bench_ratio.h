// For benchmarks that time our code against a minimal reference program side
// by side. Two forms:
// - RunSideBySide: every run named "BM_Reference<what>" completes a pair with
//   "BM_<ours><what>", and the ratio of their times is printed after it;
// - RunWithRatio: one pair, its ratio printed against the goal at the end:
//     return solvan::testing::RunWithRatio(argc, argv, "BM_Ours", "BM_Reference", "ours / reference", "2 or less");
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
