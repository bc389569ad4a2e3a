// Scanning a generated tree of 100,000 files in 5,000 folders with an include
// mask, against `find` with the same mask, in one run: once taking paths
// alone (find reads the folder entries only), once with sizes and times
// (find stats each match, through -printf "%s %T@"). Prints both ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "foundation/directory_scan.h"

namespace fs = std::filesystem;

namespace {

// The first call builds the tree and later calls return the same path. The process id in the name
// keeps two runs apart.
fs::path Tree() {
  static fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("scan-bench-" + std::to_string(getpid()));
    for (int d = 0; d < 5000; ++d) {
      // Gives 50 upper folders with 100 folders each; number 257 becomes d2/e257.
      fs::path dir = r / ("d" + std::to_string(d / 100)) / ("e" + std::to_string(d));
      fs::create_directories(dir);
      // The numbers 0, 4, 8, 12 and 16 become .txt and the other 15 .jpg, so the mask matches 15 x
      // 5,000 = 75,000 files, the count Scan expects. The files stay empty.
      for (int f = 0; f < 20; ++f) std::ofstream(dir / ("f" + std::to_string(f) + (f % 4 ? ".jpg" : ".txt")));
    }
    return r;
  }();
  return root;
}

void Scan(benchmark::State& state, bool details) {
  fs::path root = Tree();
  for (auto _ : state) {
    // A new scan object in each round, so no results carry over into the next count.
    TDirectoryScan s;
    s.Folders = {root.string()};
    s.IncludeMasks = {"*.jpg"};
    s.ReadDetails = details;
    s.Scan();
    if (s.Count() != 75000) state.SkipWithError("wrong count");
  }
}

// The time includes starting the shell, find and wc. Piping into wc makes find write out its whole
// list.
void Find(benchmark::State& state, bool details) {
  std::string cmd = "find " + Tree().string() + " -type f -iname '*.jpg' " +
                    (details ? "-printf '%s %T@\\n'" : "-print") + " | wc -l >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
}

void BM_ScanPaths(benchmark::State& state) { Scan(state, false); }
void BM_FindPaths(benchmark::State& state) { Find(state, false); }
void BM_ScanDetails(benchmark::State& state) { Scan(state, true); }
void BM_FindDetails(benchmark::State& state) { Find(state, true); }
// Real time is needed for the comparison because find works in child processes, whose CPU time is
// not counted for this one. The repetitions produce the median that RatioReporter picks up.
BENCHMARK(BM_ScanPaths)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_FindPaths)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ScanDetails)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_FindDetails)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();

// The medians of each pair, and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The function name comes without the suffixes for repetitions and real time, so Finalize can
  // look up plain names such as BM_ScanPaths.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* what : {"Paths", "Details"}) {
      // A benchmark left out by a filter reads as 0 here; without a time for find no ratio is
      // printed.
      double ours = times_[std::string("BM_Scan") + what], theirs = times_[std::string("BM_Find") + what];
      if (theirs > 0) std::printf("TDirectoryScan / find, %s (medians): %.2f\n", what, ours / theirs);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the tree now, so that creating the files is not part of a measurement.
  Tree();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(Tree());
  benchmark::Shutdown();
}
