// Side by side in one run: 1,000 hits of a 12-megapixel picture in the
// decoded-image cache against one plain copy of its pixel buffer (the cost of
// a cache that cloned pixels). Goal: a hit costs under 1 % of that copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/screens/images/image_cache.h"
#include "platform/gfx/gfx.h"

namespace gfx = solvan::gfx;

namespace {

constexpr int kW = 4000, kH = 3000;
std::map<std::string, double> g_ns;

void BM_CacheHits1000(benchmark::State& state) {
  TImageCache cache(50);
  gfx::Bitmap photo(kW, kH);
  {
    gfx::Graphics g(photo);
    g.Clear(0xFF406080u);
  }
  cache.Put("/photos/a.jpg", photo);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      gfx::Image copy = cache.Get("/photos/a.jpg");
      benchmark::DoNotOptimize(copy);
    }
  }
  state.counters["ns_per_hit"] = benchmark::Counter(double(state.iterations()) * 1000,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CopyPixelBufferOnce(benchmark::State& state) {
  std::vector<uint32_t> pixels(size_t(kW) * kH, 0xFF406080u);
  for (auto _ : state) {
    std::vector<uint32_t> copy(pixels);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_CacheHits1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPixelBufferOnce)->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double hits = g_ns["BM_CacheHits1000"], copy = g_ns["BM_CopyPixelBufferOnce"];
  if (hits > 0 && copy > 0)
    std::printf("one hit / one 48 MB pixel copy = %.5f %% (goal < 1 %%)\n", hits / 1000 / copy * 100);
  return 0;
}
