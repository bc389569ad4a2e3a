// Storing the channels of an automatic scan: 1,000 found channels written as
// rows of a listings database (bound, one transaction) and as sections of the
// scan's INI record, against the sqlite3 program inserting the same rows in
// one transaction plus a plain write of the same INI text, side by side in
// alternating rounds. Prints the medians with the fastest and slowest
// rounds, their ratio (the goal is at most 2) and the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "testing/tv_test_process.h"
#include "tv/engine/db/listings_database.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "wizards/setup/tv_lineup/scan_store.h"

namespace {

using solvan::tv::graph::TSTVChannelInfo;

constexpr int kChannels = 1000;
constexpr int kRounds = 5;

// A scan that finds a channel at every step.
class TFindingScanner : public solvan::tv::graph::TSTVChannelScanner {
 public:
  bool ScanNext(TSTVChannelInfo& info) override {
    if (++info.Number > kChannels) return false;
    info.Progress = info.Number;
    info.TuneSucceeded = 1;
    info.Channel = ParseChannel("dvbt:506000:8:8468:1:" + std::to_string(info.Number) +
                                ":-1:-1:-1:-1:-1:0:-1:-1:-1:-1:-1:-1");
    info.Name = "Channel " + std::to_string(info.Number);
    info.Caption = info.Name + " (Provider)";
    return true;
  }
  void ScanFirst(TSTVChannelInfo& info) override { info.Number = 0; }
  int32_t StepCount() override { return kChannels; }
  bool FinishScan(bool) override { return true; }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main() {
  solvan::testing::TempFolder folder("scan-store-bench");
  const std::string file = folder.File("listings.dat");
  const std::string ini = folder.File("autoscan.ini");
  const std::string reference_ini = folder.File("reference.ini");
  solvan::com::ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file);
  TFindingScanner scanner;
  TSTVChannelInfo info;
  scanner.Reset(info);
  while (scanner.Step(info)) {
  }

  // The reference's work: the same rows as SQL text, the same INI bytes.
  std::string script = "begin;\n";
  for (int32_t i = 0; i < scanner.FoundCount(); ++i) {
    const TSTVChannelInfo found = scanner.GetFound(i);
    script += "insert into channels (channel_id, external_id, number, short_name, long_name, network, frequency, "
              "image_id, wanted) values (null, " + std::to_string(found.Number) + ", " + std::to_string(found.Number) +
              ", " + Quoted(found.Name) + ", " + Quoted(found.Caption) + ", null, " + Quoted(found.Channel->GetText()) +
              ", null, 1);\n";
  }
  script += "commit;\n";
  const std::string script_file = folder.File("insert.sql");
  std::ofstream(script_file) << script;
  solvan::wizards::StoreFoundChannels(*db, scanner, ini);
  std::ifstream in(ini, std::ios::binary);
  const std::string ini_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (db->GetInt("select count(*) from channels") != kChannels || ini_text.empty())
    throw std::runtime_error("The channels were not stored");

  std::vector<double> ours, reference;
  for (int round = 0; round < kRounds; ++round) {
    db->Exec("delete from channels");
    std::remove(ini.c_str());
    ours.push_back(Milliseconds([&] { solvan::wizards::StoreFoundChannels(*db, scanner, ini); }));
    db->Exec("delete from channels");
    std::remove(reference_ini.c_str());
    reference.push_back(Milliseconds([&] {
      const auto [status, out] = tvtest::RunProgram({SOLVAN_SQLITE3, "-batch", file}, script_file);
      if (status != 0) throw std::runtime_error("sqlite3 failed: " + out);
      std::ofstream(reference_ini, std::ios::binary) << ini_text;
    }));
    if (db->GetInt("select count(*) from channels") != kChannels) throw std::runtime_error("sqlite3 stored no rows");
  }
  const auto [ours_min, ours_max] = std::minmax_element(ours.begin(), ours.end());
  const auto [ref_min, ref_max] = std::minmax_element(reference.begin(), reference.end());
  std::printf("%d channels, median of %d alternating rounds (fastest-slowest)\n", kChannels, kRounds);
  std::printf("rows and INI sections %8.2f ms (%.2f-%.2f)   sqlite3 + INI write %8.2f ms (%.2f-%.2f)   ratio %5.2f "
              "(goal <= 2)\n",
              Median(ours), *ours_min, *ours_max, Median(reference), *ref_min, *ref_max,
              Median(ours) / Median(reference));
  // The machine is shared: the load goes with the figures.
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  if (load >> one >> five >> fifteen) std::printf("load average %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
  return 0;
}
