// Scanning a generated tree of 100,000 files in 5,000 folders with an include
// mask, against `find` with the same mask, in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/directory_scan.h"

namespace fs = std::filesystem;

static fs::path Tree() {
  static fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("scan-bench-" + std::to_string(getpid()));
    for (int d = 0; d < 5000; ++d) {
      fs::path dir = r / ("d" + std::to_string(d / 100)) / ("e" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 20; ++f) std::ofstream(dir / ("f" + std::to_string(f) + (f % 4 ? ".jpg" : ".txt")));
    }
    return r;
  }();
  return root;
}

static void BM_DirectoryScan(benchmark::State& state) {
  fs::path root = Tree();
  for (auto _ : state) {
    TDirectoryScan s;
    s.Folders = {root.string()};
    s.IncludeMasks = {"*.jpg"};
    s.Scan();
    if (s.Count() != 75000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_DirectoryScan)->Unit(benchmark::kMillisecond);

static void BM_Find(benchmark::State& state) {
  fs::path root = Tree();
  std::string cmd = "find " + root.string() + " -type f -iname '*.jpg' | wc -l >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio, measured once more side by side.
  auto time = [](auto f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  fs::path root = Tree();
  double ours = time([&] {
    TDirectoryScan s;
    s.Folders = {root.string()};
    s.IncludeMasks = {"*.jpg"};
    s.Scan();
  });
  std::string cmd = "find " + root.string() + " -type f -iname '*.jpg' | wc -l >/dev/null";
  double theirs = time([&] { (void)std::system(cmd.c_str()); });
  std::printf("TDirectoryScan / find = %.2f\n", ours / theirs);
  fs::remove_all(root);
  benchmark::Shutdown();
}
