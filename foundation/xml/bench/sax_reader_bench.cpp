// The event-driven reader over a generated XMLTV-like file of 200 MB,
// building elements and not, against `xmllint --stream --noout` on the same
// file in the same run. Prints the events per second of each, their ratio and
// the reader's peak memory growth, which must stay within 50 MB.
//
// SAX_READER_BENCH_MB sets the file size (default 200).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/xml/sax_parser.h"

using solvan::objects::UseSuiteTypeLibraryFile;

namespace {

// The input file shared by both sides: written by the constructor, deleted by the destructor. The
// number of elements is counted while writing, because Xmllint needs it as its number of events.
struct Generated {
  std::string file;
  int64_t elements = 0;
  Generated() {
    const char* mb = std::getenv("SAX_READER_BENCH_MB");
    // A value that is no number reads as 0; the loop below then never runs and the file holds just
    // an empty "tv" element.
    const int64_t limit = (mb ? std::atoll(mb) : 200) * 1024 * 1024;
    char name[] = "/tmp/sax_reader_bench_XXXXXX";
    // mkstemp creates the file and writes its name into the array; the descriptor is closed
    // because the stream opens the file again by name.
    const int fd = mkstemp(name);
    close(fd);
    file = name;
    std::ofstream out(file, std::ios::binary);
    int64_t size = 0;
    std::string chunk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
    elements = 1;
    for (int i = 0; size < limit; ++i) {
      // The sum runs from 100000 to 239999 and then starts over, so the time keeps six digits for
      // any i.
      chunk += "  <programme start=\"20261214" + std::to_string(100000 + i % 140000) +
               " +0100\" stop=\"20261214210000 +0100\" channel=\"c" + std::to_string(i % 300) +
               ".example\">\n    <title lang=\"en\">Programme number " + std::to_string(i) +
               "</title>\n    <sub-title lang=\"en\">Episode &amp; more</sub-title>\n"
               "    <desc lang=\"en\">A description long enough to look like a real one, with some words in it "
               "and a second sentence that adds to its length.</desc>\n"
               "    <category lang=\"en\">News</category>\n    <episode-num system=\"xmltv_ns\">1.2.</episode-num>\n"
               "  </programme>\n";
      // The programme and its five children; with the root counted above, two programmes make 1 +
      // 12 = 13.
      elements += 6;
      // Only written chunks count towards size, so the file passes the limit by up to about one
      // chunk of 1 MiB.
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        size += static_cast<int64_t>(chunk.size());
        chunk.clear();
      }
    }
    out << chunk << "</tv>\n";
  }
  ~Generated() { std::remove(file.c_str()); }
};

// Events per second of each side, for the ratio printed at the end.
double reader_rate[2] = {0, 0};
double xmllint_rate = 0;

double Rate(int64_t events, std::chrono::steady_clock::duration d) {
  return static_cast<double>(events) / std::chrono::duration<double>(d).count();
}

// Written at the first call and deleted at normal program exit.
Generated& File() {
  static Generated generated;
  return generated;
}

// A high-water mark in kilobytes on Linux: it never falls, and RUSAGE_SELF leaves the xmllint
// child out of it.
long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Counts calls of the name hook instead of OnElementEnd, so the number does not depend on the
// handler set in Reader.
class CountingParser : public TSaxParser {
 public:
  int64_t events = 0;

 protected:
  void ElementNameSeen(std::string_view) override { ++events; }
};

void Reader(benchmark::State& state) {
  const bool build = state.range(0) != 0;
  // main has generated the file by now, so the generator's own buffers are already part of this
  // peak and do not show as growth.
  const long before = PeakKb();
  int64_t events = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CountingParser parser;
    parser.BuildElements = build;
    int64_t texts = 0;
    parser.OnElementEnd = [&](TSaxParser&, TSaxElement& e, bool&) { texts += static_cast<int64_t>(e.Text.size()); };
    parser.ParseFile(File().file);
    events += parser.events;
    benchmark::DoNotOptimize(texts);
  }
  // The flag is the index: 1 holds the rate with elements built, 0 the rate with names only.
  reader_rate[build] = Rate(events, std::chrono::steady_clock::now() - start);
  const double growth_mb = static_cast<double>(PeakKb() - before) / 1024.0;
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["peak_growth_MB"] = growth_mb;
  if (growth_mb > 50) state.SkipWithError("memory grew by more than 50 MB");
}
// The building run comes first. As the peak never falls, the names-only run reports only what it
// needs beyond that earlier peak.
BENCHMARK(Reader)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Xmllint(benchmark::State& state) {
  int64_t events = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      execlp("xmllint", "xmllint", "--stream", "--noout", File().file.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit skips the static destructors, which would delete the
      // generated file the parent still uses; the parent sees 127 and reports the failure.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("xmllint failed");
    // xmllint's output is not read for a count, so each run is credited with the elements the
    // generator wrote.
    events += File().elements;
  }
  xmllint_rate = Rate(events, std::chrono::steady_clock::now() - start);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(Xmllint)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  UseSuiteTypeLibraryFile(std::string(SAX_READER_STAGE_DIR) + "/SolvanSuite.tlb");
  File();  // generated before any measurement
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The rate stays 0 when a benchmark filter leaves Xmllint out; there is then nothing to divide
  // by.
  if (xmllint_rate > 0)
    std::printf("ratio to xmllint --stream: building %.2f, names only %.2f\n", reader_rate[1] / xmllint_rate,
                reader_rate[0] / xmllint_rate);
  return 0;
}
