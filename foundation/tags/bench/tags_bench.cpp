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
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/tags/tags.h"

namespace {

constexpr int kFiles = 10000;
std::vector<std::string> g_paths;

using Bytes = std::vector<uint8_t>;

void Put(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void PutBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutFrame(Bytes& out, const std::string& id, const Bytes& body) {
  Put(out, id);
  PutBe32(out, static_cast<uint32_t>(body.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}
Bytes Text(const std::string& s) {
  Bytes b = {0};
  Put(b, s);
  return b;
}

Bytes MakeFile(int i) {
  Bytes frames;
  PutFrame(frames, "TIT2", Text("Title number " + std::to_string(i)));
  PutFrame(frames, "TPE1", Text("Artist " + std::to_string(i % 97)));
  PutFrame(frames, "TALB", Text("Album " + std::to_string(i % 211)));
  PutFrame(frames, "TRCK", Text(std::to_string(i % 15 + 1) + "/15"));
  PutFrame(frames, "TYER", Text(std::to_string(1960 + i % 60)));
  PutFrame(frames, "TCON", Text("(" + std::to_string(i % 148) + ")"));
  Bytes comment = {0, 'e', 'n', 'g', 0};
  Put(comment, "A comment for file " + std::to_string(i));
  PutFrame(frames, "COMM", comment);
  PutFrame(frames, "TXXX", Text(std::string("Source") + '\0' + "generated"));
  Bytes picture = {0};
  Put(picture, "image/jpeg");
  picture.insert(picture.end(), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  uint32_t seed = static_cast<uint32_t>(i) * 2654435761u;
  for (int k = 0; k < 12000; ++k) {
    seed = seed * 1103515245u + 12345u;
    picture.push_back(static_cast<uint8_t>(seed >> 16));
  }
  picture.insert(picture.end(), {0xFF, 0xD9});
  PutFrame(frames, "APIC", picture);
  const uint32_t size = static_cast<uint32_t>(frames.size() + 1024);
  Bytes file = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((size >> 21) & 0x7F),
                static_cast<uint8_t>((size >> 14) & 0x7F), static_cast<uint8_t>((size >> 7) & 0x7F),
                static_cast<uint8_t>(size & 0x7F)};
  file.insert(file.end(), frames.begin(), frames.end());
  file.resize(file.size() + 1024, 0);
  // A few silent MPEG-1 layer III frames after the tag.
  for (int f = 0; f < 8; ++f) {
    Bytes frame = {0xFF, 0xFB, 0x90, 0x00};
    frame.resize(417, 0);
    file.insert(file.end(), frame.begin(), frame.end());
  }
  return file;
}

void Generate(const std::string& folder) {
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder + "/" + std::to_string(i) + ".mp3";
    Bytes b = MakeFile(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    g_paths.push_back(path);
  }
}

void BM_TID3Reader(benchmark::State& state) {
  size_t fields = 0;
  for (auto _ : state) {
    for (const auto& path : g_paths) {
      auto stream = TTagFileStream::Open(path);
      if (!stream) continue;
      TTagValues values;
      TID3Reader reader;
      reader.Read(*stream, values);
      fields += values.Count() + (reader.HasPicture ? 1 : 0);
    }
  }
  benchmark::DoNotOptimize(fields);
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
  char tmpl[] = "/tmp/solvan_tags_bench_XXXXXX";
  const char* folder = mkdtemp(tmpl);
  if (!folder) return 1;
  Generate(folder);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove_all(folder);
  double ours = reporter.rates["BM_TID3Reader/iterations:3/real_time"];
  double reference = reporter.rates["BM_TagLib/iterations:3/real_time"];
  if (ours > 0 && reference > 0) {
    std::printf("TID3Reader: %.0f files/s; TagLib: %.0f files/s; ratio %.2f (above 1: TID3Reader is faster)\n",
                ours, reference, ours / reference);
  }
  benchmark::Shutdown();
  return 0;
}
