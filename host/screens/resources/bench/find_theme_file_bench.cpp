// 10,000 theme file look-ups by bare name in other letter case, on themes of
// 50, 500 and 5,000 files. Reference: std::unordered_map<std::string,
// std::string> from the file names as written to their paths, asked for the
// same names as written, handing the path out as FindThemeFile does. The
// ratio is printed per size, measured side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/screens/resources/resource_stack.h"
#include "testing/temp_folder.h"

namespace {

// Both sides make this many calls per run, cycling through the names: with 50 files a name is
// asked for 200 times, with 5,000 files twice.
constexpr int kCalls = 10000;

// One generated theme and both ways of finding its files. The order of members matters: root is
// initialised from temp, so temp has to be declared before it.
struct Theme {
  solvan::testing::TempFolder temp{"solvan-themebench"};
  std::string root = temp.Dir();
  std::unique_ptr<TResourceMgr> stack;
  std::vector<std::string> names;     // as written, with extension
  std::vector<std::string> requests;  // bare, upper case
  std::unordered_map<std::string, std::string> map;

  explicit Theme(int files) {
    for (int i = 0; i < files; ++i) {
      // File 23 lands in sub3 as "Screen_23.screen" and is later requested as "SCREEN_23", so
      // FindThemeFile has to bridge case and extension while the map gets its exact key.
      const std::string folder = root + "/default/sub" + std::to_string(i % 10) + "/";
      std::filesystem::create_directories(folder);
      const std::string name = "Screen_" + std::to_string(i) + ".screen";
      std::ofstream(folder + name) << "<screen/>";
      names.push_back(name);
      map.emplace(name, folder + name);
      std::string request = "SCREEN_" + std::to_string(i);
      requests.push_back(request);
    }
    // Created after the loop, so the folder is complete by the time the stack is opened on it.
    stack = std::make_unique<TResourceMgr>(root + "/default/", root + "/default/");
  }
  ~Theme() {
    stack.reset();
  }

  int64_t RunFind() const {
    int64_t found = 0;
    std::string path;
    for (int i = 0; i < kCalls; ++i)
      found += FindThemeFile(*stack, tfkScreen, requests[size_t(i) % requests.size()], path);
    return found;
  }
  int64_t RunMap() const {
    int64_t found = 0;
    std::string path;
    for (int i = 0; i < kCalls; ++i) {
      auto it = map.find(names[size_t(i) % names.size()]);
      if (it != map.end()) {
        // The copy belongs to the measured work, since FindThemeFile also fills a path; without it
        // the map would look cheaper than it is in use.
        path = it->second;
        ++found;
      }
    }
    return found;
  }
};

void BM_FindThemeFile(benchmark::State& state) {
  // Built outside the timed loop, so writing up to 5,000 files does not count.
  Theme theme(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(theme.RunFind());
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_HashMapLookup(benchmark::State& state) {
  Theme theme(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(theme.RunMap());
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_FindThemeFile)->Arg(50)->Arg(500)->Arg(5000);
BENCHMARK(BM_HashMapLookup)->Arg(50)->Arg(500)->Arg(5000);

// The fastest of 20 rounds, in seconds. A minimum drops rounds slowed by other work on the
// machine, which an average would mix in.
template <class F>
double BestSeconds(F f) {
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("10,000 look-ups, best of 20: FindThemeFile against a hash map (goal <= 3x, flat)\n");
  for (int files : {50, 500, 5000}) {
    // Both measurements share one theme, so they run over the same files and names.
    Theme theme(files);
    const double find = BestSeconds([&] { return theme.RunFind(); });
    const double map = BestSeconds([&] { return theme.RunMap(); });
    std::printf("%5d files: FindThemeFile %8.1f us, hash map %8.1f us, ratio %.2f\n", files, find * 1e6, map * 1e6,
                find / map);
  }
  return 0;
}
