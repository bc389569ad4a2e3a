// Three file-backed tuners time-shifting into 5-second fragments, each with a
// recording beside, for 60 s, against gst-launch-1.0 pipelines doing the same
// job on the same files in the same run (demultiplex, parse, fragments
// through splitmuxsink with mpegtsmux, a recording through its own muxer).
// The reference reads its file as fast as it can; both handle 60 s of each
// stream, so their CPU times compare. Five alternating rounds.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"

using namespace solvan::tv::graph;
using namespace solvan::tv::devices;

namespace {

// ProjectRound takes a device for each index with at(), so fewer enumerated devices than this
// throws.
constexpr int kTuners = 3;
constexpr int kSeconds = 60;

// Answers the graph's virtual calls with fixed values: no encoder, no channel, full signal.
// ProjectRound tunes the device itself instead.
class TBenchSinkGraph : public TSTVSinkGraph {
 public:
  solvan::media::TFilterPtr GetEncoderFilter() override { return nullptr; }
  int32_t GetSignalStrength() override { return 100; }
  solvan::com::ComPtr<ISTVChannel> GetChannel() override { return nullptr; }
  void SetChannel(ISTVChannel*) override {}
  std::unique_ptr<TSTVChannelScanner> CreateScanner() override { return nullptr; }
};

const char* const kGraph =
    "<graph device=\"Solvan File Tuner\"><sink>"
    "<filter id=\"CAP\" category=\"BDA-CAPTURE\" name=\"Solvan File Tuner\"/>"
    "<filter id=\"DEMUX\" category=\"MPEG2DEMUX\"/><filter id=\"PARSE\" category=\"MPEG2ANALYZER\"/>"
    "<filter id=\"SINK\" category=\"SBESINK\"/>"
    "<connect output_filter=\"CAP\" output_pin=\"#0\" input_filter=\"DEMUX\" input_pin=\"sink\"/>"
    "<connect auto_demux=\"true\"/></sink></graph>";

// One round's totals over the three tuners; cpu is user plus system seconds. hung stays 0 for the
// project's rounds.
struct TRun {
  double cpu = 0;
  double recorded = 0;  // seconds of the recordings, summed
  int hung = 0;
};

// Runs all graphs at once inside this process, so their cost is the growth of the process's own
// CPU time between two readings. Setup and teardown fall between them; measuring the recordings
// comes after the second.
TRun ProjectRound(const std::string& work) {
  std::vector<std::shared_ptr<TTunerDevice>> devices;
  std::vector<std::unique_ptr<TBenchSinkGraph>> graphs;
  const double cpu = solvan::media::ProcessCpuSeconds();
  const std::vector<TDeviceInfo> cards = EnumerateTunerDevices(kCategoryBDAReceiver);
  for (int i = 0; i < kTuners; ++i) {
    devices.push_back(SharedTunerDevice(cards.at(i)));
    // The frequency must match the multiplex main makes, 506000 kHz.
    devices.back()->Frontend().Tune(ParseChannel("dvbt:506000:8").get(), {});
    const std::string folder = work + "project" + std::to_string(i) + "/";
    std::filesystem::create_directories(folder);
    auto graph = std::make_unique<TBenchSinkGraph>();
    graph->Create(ParseGraphText(kGraph), i);
    // Keeps 4 to 6 fragments of 5 s, so 20 to 30 s stay in the ring and a 60 s run also pays for
    // dropping old ones.
    graph->ConfigureTimeShift(folder, 4, 6, 5);
    std::string stub = folder + "bench.stv-stub";
    graph->LockProfileAndRun(stub);
    graph->StartRecording(folder + "rec.dvr-ms", nullptr);
    graphs.push_back(std::move(graph));
  }
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  for (auto& graph : graphs) {
    graph->StopRecording();
    graph->Stop();
  }
  // The graphs go before the second CPU reading, so their destruction is counted, and before the
  // devices they run on.
  graphs.clear();
  TRun run;
  run.cpu = solvan::media::ProcessCpuSeconds() - cpu;
  // Durations come in nanoseconds; three full recordings add up to about 180 s.
  for (int i = 0; i < kTuners; ++i)
    run.recorded += solvan::media::DiscovererDuration(work + "project" + std::to_string(i) + "/rec.dvr-ms") / 1e9;
  return run;
}

// Starts one process per tuner, all together on the same file, and takes each one's CPU time from
// the kernel when it is reaped.
TRun ReferenceRound(const std::string& work, const std::string& stream) {
  std::vector<pid_t> children;
  for (int i = 0; i < kTuners; ++i) {
    const std::string folder = work + "reference" + std::to_string(i) + "/";
    std::filesystem::create_directories(folder);
    // Each tee feeds two branches, the fragments (s) and the recording (m). The queue on every
    // branch gives it its own thread, so one waiting muxer does not block the other. max-size-time
    // is in nanoseconds: 5 s.
    std::vector<std::string> args = {
        "gst-launch-1.0", "-q", "filesrc", "location=" + stream, "!", "tsdemux", "name=d", "d.", "!", "queue", "!",
        "mpegvideoparse", "!", "tee", "name=v", "d.", "!", "queue", "!", "mpegaudioparse", "!", "tee", "name=a",
        "v.", "!", "queue", "!", "s.video", "a.", "!", "queue", "!", "s.audio_0", "splitmuxsink", "name=s",
        "async-finalize=true", "muxer-factory=mpegtsmux", "max-size-time=5000000000",
        "location=" + folder + "SBE-%05d.tmp", "v.", "!", "queue", "!", "m.", "a.", "!", "queue", "!", "m.",
        "mpegtsmux", "name=m", "!", "filesink", "location=" + folder + "rec.dvr-ms"};
    // The pointers lead into args, which must stay unchanged until the spawn returns; the list has
    // to end with a null.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) == 0) children.push_back(pid);
  }
  TRun run;
  // gst-launch-1.0 now and then never ends (splitmuxsink at the end of the
  // file): such a run is cut after two minutes and counted as hung.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // One deadline serves all children. One that ends while an earlier one is waited for keeps its
  // usage until it is reaped, so the order does not alter the sums.
  for (pid_t pid : children) {
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    // With WNOHANG, 0 means still running; an error gives -1, which ends the loop and adds no CPU
    // time.
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        ++run.hung;
        // Waits for the killed child to be reaped, so the CPU time it used still counts.
        done = wait4(pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == pid)
      run.cpu += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
  }
  for (int i = 0; i < kTuners; ++i)
    run.recorded += solvan::media::DiscovererDuration(work + "reference" + std::to_string(i) + "/rec.dvr-ms") / 1e9;
  return run;
}

// Takes a copy to sort. Five values give the third; an even count would give the upper of the
// middle two, and an empty list is not allowed.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(const char* name, const std::vector<double>& v) {
  std::printf("%-28s median %8.2f  spread %8.2f .. %8.2f\n", name, Median(v), *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main() {
  solvan::testing::TempFolder folder("timeshift-bench");
  solvan::objects::LoadSuiteTypeLibrary();
  solvan::registry::ScopedTestRegistry registry;
  auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("root", folder.Path() + "root");
  key.SetString("data", folder.Path() + "data");
  std::filesystem::create_directories(folder.Path() + "data/logs");
  // One minute of one moving-noise service at about 16 Mbit/s.
  const std::string streams = folder.Path() + "root/tv/streams/";
  const std::string stream = solvan::tv::testing::MakeMultiplex(
      streams + "a/", {.frequency_khz = 506000, .services = 1, .seconds = kSeconds + 2, .video_kbps = 15500});
  // Hard links give the other two folders the same stream without more disk space or another
  // encoding.
  for (const char* other : {"b", "c"}) {
    std::filesystem::create_directories(streams + other);
    std::filesystem::create_hard_link(stream, streams + other + "/506000.ts");
  }
  // For example, 124,000,000 bytes over 62 s is 16.0 Mbit/s.
  const double mbits = solvan::media::FileSize(stream) * 8.0 / (kSeconds + 2) / 1e6;
  std::printf("stream: %.1f Mbit/s, %d tuners, %d s, 5-s fragments, one recording each\n", mbits, kTuners, kSeconds);
  solvan::loop::MessageLoop::Instance();
  std::vector<double> project_cpu, reference_cpu, project_recorded, reference_recorded, ratios;
  // Alternating the two sides lets a slow change in the machine's load touch both alike.
  for (int round = 0; round < 5; ++round) {
    const std::string work = folder.Path() + "round" + std::to_string(round) + "/";
    const TRun p = ProjectRound(work);
    const TRun r = ReferenceRound(work, stream);
    project_cpu.push_back(p.cpu);
    reference_cpu.push_back(r.cpu);
    project_recorded.push_back(p.recorded);
    reference_recorded.push_back(r.recorded);
    // Divided within the round, so the median printed later is that of the ratios, not the ratio
    // of the medians: 12 s against 10 s gives 1.2.
    ratios.push_back(p.cpu / r.cpu);
    std::printf("round %d: project %.2f s CPU (%.1f s recorded), reference %.2f s CPU (%.1f s recorded, %d hung)\n",
                round, p.cpu, p.recorded, r.cpu, r.recorded, r.hung);
    std::fflush(stdout);
    // Both rounds have measured their recordings by now; removing them keeps five rounds from
    // piling up on disk.
    std::filesystem::remove_all(work);
  }
  Print("project CPU s", project_cpu);
  Print("reference CPU s", reference_cpu);
  Print("CPU ratio (goal <= 1.2)", ratios);
  Print("project recorded s", project_recorded);
  Print("reference recorded s", reference_recorded);
  // The goal is only printed: the exit status is 0 whatever the ratio.
  return 0;
}
