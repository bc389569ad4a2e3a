// The tuner service on a file-backed tuner: from SetChannel to the new
// multiplex's first bytes in the time-shift folder, and from StartRecording
// to the first bytes of the recording, against a bare GStreamer program
// doing the same (one filesrc-tsparse-splitmuxsink pipeline switched to the
// other file, then a filesink branch added) in the same run. Five
// alternating rounds; the ratios are printed, with the machine's load.
//
// The two multiplexes differ in their video bit rate, which each MPEG-2
// sequence header carries: the header's bytes say whose bytes reached a file.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/session/sleep_watch.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/tuner_install.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/service/stv_tuner_manager.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using namespace solvan::tv::service;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;
constexpr size_t kPacket = 188;
// The start code and the eight bytes after it: size, rates and buffer.
constexpr size_t kHeader = 12;
constexpr double kWaitSeconds = 30;

std::string ReadFrom(const std::string& file, uint64_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first video sequence header of a transport-stream file, found whole
// inside one packet; empty when none is.
std::string SequenceHeader(const std::string& file) {
  const std::string data = ReadFrom(file, 0);
  const std::string start("\x00\x00\x01\xB3", 4);
  for (size_t packet = 0; packet + kPacket <= data.size(); packet += kPacket) {
    const size_t at = data.find(start, packet + 4);
    if (at != std::string::npos && at + kHeader <= packet + kPacket) return data.substr(at, kHeader);
  }
  return "";
}

// Looks for a multiplex's sequence header in what the files of a folder
// gained since the last look.
class TFolderWatch {
 public:
  explicit TFolderWatch(std::string folder) : folder_(std::move(folder)) { Skip(); }
  // What is there now is not looked at.
  void Skip() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec))
      if (e.is_regular_file(ec)) seen_[e.path().string()] = e.file_size(ec);
  }
  bool Arrived(const std::string& header) {
    bool found = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
      if (!e.is_regular_file(ec)) continue;
      uint64_t& seen = seen_[e.path().string()];
      const uint64_t from = seen > kHeader ? seen - kHeader : 0;
      const std::string added = ReadFrom(e.path().string(), from);
      found = found || added.find(header) != std::string::npos;
      seen = from + added.size();
    }
    return found;
  }

 private:
  std::string folder_;
  std::map<std::string, uint64_t> seen_;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the loop (the manager's notifications) until done; false after the bound.
bool WaitFor(const std::function<bool()>& done) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (Since(start) > kWaitSeconds) return false;
    MessageLoop::Instance().RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct TTimes {
  bool ok = false;
  const char* failed = "";  // the step that did not come
  double switch_seconds = 0;
  double record_seconds = 0;
};

// The tuner is on `from`; it changes to `to`, records there and goes back.
TTimes ProjectRound(TSTVTuner& tuner, TFolderWatch& watch, const std::string& from, const std::string& to,
                    const std::string& from_header, const std::string& to_header) {
  TTimes times;
  times.failed = "the first multiplex's bytes";
  if (!WaitFor([&] { return watch.Arrived(from_header); })) return times;
  auto start = std::chrono::steady_clock::now();
  tuner.SetChannel(ParseChannel(to).get());
  times.failed = "the second multiplex's bytes";
  if (!WaitFor([&] { return watch.Arrived(to_header); })) return times;
  times.switch_seconds = Since(start);
  start = std::chrono::steady_clock::now();
  std::string file;
  int32_t bitrate = 0;
  tuner.StartRecording("bench", nullptr, file, bitrate);
  const bool recorded = WaitFor([&] { return solvan::media::FileSize(file) > 0; });
  times.record_seconds = Since(start);
  tuner.StopRecording(file);
  fs::remove(file);
  tuner.SetChannel(ParseChannel(from).get());
  times.ok = recorded;
  times.failed = recorded ? "" : "the recording's bytes";
  return times;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Print(const char* name, const std::vector<double>& v) {
  if (v.empty()) return;
  std::printf("%-34s median %8.3f  spread %8.3f .. %8.3f\n", name, Median(v), *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load %s: %.1f %.1f %.1f (%u cores)\n", when, load[0], load[1], load[2],
                std::thread::hardware_concurrency());
}

}  // namespace

int main() {
  solvan::testing::TempFolder folder("tuner-service-bench");
  const std::string base = folder.Path();
  solvan::tv::testing::TunerTestInstall install(base);
  setenv("SOLVAN_RUNTIME_DIR", (base + "run").c_str(), 1);
  fs::create_directories(base + "root/tv/graphs");
  fs::create_directories(base + "rec");
  fs::copy_file(std::string(SOLVAN_STAGED_GRAPHS) + "file-dvbt.stv-graph", base + "root/tv/graphs/file-dvbt.stv-graph");
  // Two multiplexes of one service each, told apart by their video rate.
  const std::string streams = base + "root/tv/streams/a/";
  const std::string a = solvan::tv::testing::MakeMultiplex(
      streams, {.frequency_khz = 506000, .services = 1, .seconds = 12, .video_kbps = 3000});
  const std::string b = solvan::tv::testing::MakeMultiplex(
      streams, {.frequency_khz = 514000, .services = 1, .seconds = 12, .video_kbps = 5000});
  const std::string a_header = SequenceHeader(a), b_header = SequenceHeader(b);
  if (a_header.empty() || a_header == b_header) {
    std::fprintf(stderr, "the multiplexes' sequence headers do not tell them apart\n");
    return 1;
  }
  std::ofstream(base + "data/tuner-configuration.xml")
      << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" "
         "instance=\"0\" graph=\"file-dvbt\" id=\"file-tuner\"><tuner-properties/></tuner></group></tuner-config>\n";

  MessageLoop::Instance();
  TStringList lines;
  TSTVTunerManagerSettings settings;
  settings.Logger = ComPtr<ILogger>(new TStringsLogger(&lines));
  settings.TimeShiftFolder = base + "ts/";
  settings.RecordingFolder = base + "rec/";
  settings.BufferBlocks = 6;
  TSTVTunerServices services;
  services.SleepSource = [](std::string* error) {
    *error = "no bus";
    return std::unique_ptr<solvan::session::ISleepSource>();
  };
  TSTVTunerManager manager(settings, services);
  if (manager.TunerCount() != 1) {
    std::fprintf(stderr, "the file tuner did not start\n");
    return 1;
  }
  TSTVTuner& tuner = manager.Tuner(0);
  const std::string on_a = "dvbt:506000:8:-1:-1:1", on_b = "dvbt:514000:8:-1:-1:1";
  tuner.SetChannel(ParseChannel(on_a).get());
  TFolderWatch project_watch(settings.TimeShiftFolder);

  std::printf("one file tuner, 300-s fragments; the reference: filesrc ! tsparse ! clocksync ! tsdemux ! parsers ! "
              "splitmuxsink (mpegtsmux), a filesink branch of the transport stream\n");
  PrintLoad("before");
  std::vector<double> project_switch, reference_switch, switch_ratio;
  std::vector<double> project_record, reference_record, record_ratio;
  for (int round = 0; round < kRounds; ++round) {
    const TTimes p = ProjectRound(tuner, project_watch, on_a, on_b, a_header, b_header);
    const std::string work = base + "reference" + std::to_string(round) + "/";
    fs::create_directories(work);
    TFolderWatch reference_watch(work);
    const solvan::media::BareSwitchRun r = solvan::media::RunBareSwitchAndRecord(
        a, b, work, base + "reference" + std::to_string(round) + ".ts",
        [&](const std::string& file) { return reference_watch.Arrived(file == a ? a_header : b_header); });
    fs::remove_all(work);
    fs::remove(base + "reference" + std::to_string(round) + ".ts");
    if (!p.ok || !r.ok) {
      if (!p.ok) {
        std::printf("round %d: the project failed waiting for %s; the tuner's last log lines:\n", round, p.failed);
        for (int i = std::max(0, lines.Count() - 15); i < lines.Count(); ++i) std::printf("  %s\n", lines.Get(i).c_str());
      }
      if (!r.ok) std::printf("round %d: the reference failed\n", round);
      continue;
    }
    project_switch.push_back(p.switch_seconds);
    reference_switch.push_back(r.switch_seconds);
    switch_ratio.push_back(p.switch_seconds / r.switch_seconds);
    project_record.push_back(p.record_seconds);
    reference_record.push_back(r.record_seconds);
    record_ratio.push_back(p.record_seconds / r.record_seconds);
    std::printf("round %d: channel %.3f s (reference %.3f s), recording %.3f s (reference %.3f s)\n", round,
                p.switch_seconds, r.switch_seconds, p.record_seconds, r.record_seconds);
    std::fflush(stdout);
  }
  PrintLoad("after");
  Print("project channel change s", project_switch);
  Print("reference channel change s", reference_switch);
  Print("channel change ratio (goal <= 1.5)", switch_ratio);
  Print("project recording start s", project_record);
  Print("reference recording start s", reference_record);
  Print("recording start ratio (goal <= 1.5)", record_ratio);
  return 0;
}
