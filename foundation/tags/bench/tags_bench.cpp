// Reads the tags of 10,000 generated MP3 files (ID3v2.3 with eight text
// frames and a cover picture) with TID3Reader and with TagLib, the reference,
// over the same files in one run, and prints files per second and the ratio.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/tags/bench/id3_bench_files.h"
#include "foundation/tags/tags.h"
#include "testing/temp_folder.h"

namespace {

// Times two tag readers over one set of generated files and compares their throughput. main writes
// the files and fills g_paths before it starts the benchmarks, since both benchmark functions walk
// that shared list once per iteration. Each publishes a files_per_second counter, which
// RateReporter stores under the run's name so that main can print the ratio.
constexpr int kFiles = 10000;
std::vector<std::string> g_paths;

void BM_TID3Reader(benchmark::State& state) {
  size_t fields = 0;
  for (auto _ : state) {
    for (const auto& path : g_paths) {
      auto stream = TTagFileStream::Open(path);
      if (!stream) continue;
      TTagValues values;
      TID3Reader reader;
      reader.Read(*stream, values);
      // The sum only gives the optimizer a result it must keep; BM_TagLib adds up other
      // quantities, so the two totals are not comparable.
      fields += values.Count() + (reader.HasPicture ? 1 : 0);
    }
  }
  benchmark::DoNotOptimize(fields);
  // Three iterations over 10,000 files make 30,000, which kIsRate divides by the elapsed time.
  state.counters["files_per_second"] =
      benchmark::Counter(double(state.iterations()) * double(g_paths.size()), benchmark::Counter::kIsRate);
}

void BM_TagLib(benchmark::State& state) {
  size_t fields = 0;
  for (auto _ : state) {
    for (const auto& path : g_paths) {
      TagLib::FileRef file(path.c_str(), false);
      if (file.isNull() || !file.tag()) continue;
      const TagLib::Tag* tag = file.tag();
      fields += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size() +
                tag->comment().size() + tag->track() + tag->year();
    }
  }
  benchmark::DoNotOptimize(fields);
  state.counters["files_per_second"] =
      benchmark::Counter(double(state.iterations()) * double(g_paths.size()), benchmark::Counter::kIsRate);
}

// The iteration count and the real-time setting become part of the run name, so a change here must
// be repeated in the keys main looks up.
BENCHMARK(BM_TID3Reader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps the console output and remembers each benchmark's files per second.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("files_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const solvan::testing::TempFolder folder("solvan_tags_bench");
  g_paths = WriteId3BenchFiles(folder.Dir(), kFiles);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.rates["BM_TID3Reader/iterations:3/real_time"];
  double reference = reporter.rates["BM_TagLib/iterations:3/real_time"];
  // A missing key reads as 0, for instance when a command-line filter leaves one benchmark out;
  // the ratio is then skipped.
  if (ours > 0 && reference > 0) {
    std::printf("TID3Reader: %.0f files/s; TagLib: %.0f files/s; ratio %.2f (above 1: TID3Reader is faster)\n",
                ours, reference, ours / reference);
  }
  benchmark::Shutdown();
  return 0;
}
