// SDT and TVCT parsing of 100,000 generated sections each, against libdvbv5's
// parsers (dvb_table_sdt_init, atsc_table_vct_init) over the same sections in
// the same run. Ours reads each section as a table keeps it, then parses the
// table; theirs parses and frees each section. Prints the ratio of
// throughputs (theirs' time over ours); the goal is at least 0.8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <libdvbv5/dvb-fe.h>
#include <libdvbv5/sdt.h>
#include <libdvbv5/vct.h>

#include "foundation/bench/median_reporter.h"
#include "foundation/install_folders.h"
#include "tv/tuner/devices/testing/section_writer.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

using namespace solvan::tv::testing;

namespace {

constexpr int kSections = 100000;

const std::vector<Bytes>& SdtSections() {
  // Built once, on the first call. The benchmarks call this before their timing loop, so making
  // the sections isn't measured.
  static const std::vector<Bytes> sections = [] {
    std::vector<Bytes> out;
    for (int i = 0; i < kSections; ++i) {
      // Four services a section. Their ids wrap at 16 bits, since 16384 * 4 is 65536 and becomes 0
      // again. The names start with the control byte 0x05, which ReadDVBText has to drop.
      std::vector<Service> services;
      for (uint16_t s = 0; s < 4; ++s)
        services.push_back({static_cast<uint16_t>(i * 4 + s), 1, "Provider " + std::to_string(s),
                            "\x05Service " + std::to_string(i) + "." + std::to_string(s), s == 3, true, 4});
      out.push_back(SdtSection(static_cast<uint16_t>(i), 0x2114, services));
    }
    return out;
  }();
  return sections;
}

const std::vector<Bytes>& TvctSections() {
  static const std::vector<Bytes> sections = [] {
    std::vector<Bytes> out;
    for (int i = 0; i < kSections; ++i) {
      std::vector<VirtualChannel> channels;
      // The major number is taken modulo 1000 because the table stores it in ten bits, at most
      // 1023.
      for (uint16_t c = 1; c <= 3; ++c)
        channels.push_back({u"KQED", static_cast<uint16_t>(i % 1000), c, 4, static_cast<uint16_t>(i), c, false, 2, c});
      out.push_back(TvctSection(static_cast<uint16_t>(i), channels));
    }
    return out;
  }();
  return sections;
}

// Runs inside the timed loop, so copying each section's data counts towards our time. Sections
// that can't be read are left out, and Count covers only those kept, as in GetMpeg2Table.
TMpeg2Table Read(const std::vector<Bytes>& sections) {
  TMpeg2Table table;
  table.Sections.reserve(sections.size());
  for (const Bytes& s : sections) {
    TMpeg2Section section;
    if (ReadMpeg2Section(s, section)) table.Sections.push_back(std::move(section));
  }
  table.Count = static_cast<int32_t>(table.Sections.size());
  return table;
}

void OursSdt(benchmark::State& state) {
  const auto& sections = SdtSections();
  for (auto _ : state) {
    TDVBSDTChannels channels = ParseDVBSDT(Read(sections));
    // Keeps the compiler from removing a parse whose result is otherwise unused.
    benchmark::DoNotOptimize(channels.data());
  }
}

void ReferenceSdt(benchmark::State& state) {
  const auto& sections = SdtSections();
  // The parameters are made once outside the loop and closed after it, so only parsing and freeing
  // are timed.
  dvb_v5_fe_parms* parms = dvb_fe_dummy();
  for (auto _ : state) {
    for (const Bytes& s : sections) {
      // Starts null for each section and is freed before the next, so no table grows from one
      // section to another.
      dvb_table_sdt* table = nullptr;
      dvb_table_sdt_init(parms, s.data(), static_cast<ssize_t>(s.size()), &table);
      benchmark::DoNotOptimize(table);
      dvb_table_sdt_free(table);
    }
  }
  dvb_fe_close(parms);
}

void OursTvct(benchmark::State& state) {
  const auto& sections = TvctSections();
  for (auto _ : state) {
    TATSCTVCTTable table;
    ParseATSCTVCT(Read(sections), table);
    benchmark::DoNotOptimize(table.Channels.data());
  }
}

void ReferenceTvct(benchmark::State& state) {
  const auto& sections = TvctSections();
  dvb_v5_fe_parms* parms = dvb_fe_dummy();
  for (auto _ : state) {
    for (const Bytes& s : sections) {
      atsc_table_vct* table = nullptr;
      atsc_table_vct_init(parms, s.data(), static_cast<ssize_t>(s.size()), &table);
      benchmark::DoNotOptimize(table);
      atsc_table_vct_free(table);
    }
  }
  dvb_fe_close(parms);
}

}  // namespace

int main(int argc, char** argv) {
  // ParseATSCTVCT traces every channel it reads. With tracing on, that output would be timed along
  // with the parsing.
  solvan::files::SetDebugTraceOnForTesting(false);
  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> benches[] = {
      {"ours/sdt", OursSdt}, {"reference/sdt", ReferenceSdt}, {"ours/tvct", OursTvct}, {"reference/tvct", ReferenceTvct}};
  for (const auto& [name, fn] : benches)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Throughput is the inverse of time, so the ratio is their time over ours: 40 ms against our 50
  // ms gives 0.80. A filter on the command line can leave a benchmark without a time, and then its
  // table prints no ratio.
  for (const char* table : {"sdt", "tvct"}) {
    const auto ours = reporter.times.find(std::string("ours/") + table);
    const auto theirs = reporter.times.find(std::string("reference/") + table);
    if (ours != reporter.times.end() && theirs != reporter.times.end() && ours->second > 0)
      std::printf("%s of %d sections, throughput / libdvbv5's: %.2f (goal >= 0.8)\n", table, kSections,
                  theirs->second / ours->second);
  }
  benchmark::Shutdown();
  return 0;
}
