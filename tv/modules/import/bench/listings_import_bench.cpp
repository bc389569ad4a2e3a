// Playback beside a listings import on one core: a generated 1080p MPEG-2
// stream played by gst-launch-1.0 into a fakesink that keeps to the clock,
// counting the frames that came late, while a 14-day, 500-channel XMLTV
// lineup is imported on the same core (both pinned with taskset). One side
// imports on the plug-in's own import thread; the reference is
// `chrt --idle 0 tvengine import` in the same run. Rounds alternate which
// side goes first. Prints the frames on time of each run and the ratio of
// the plug-in's to the reference's; the goal is 0.98 or more.
//
//   listings_import_bench [--rounds N] [--seconds S] [--core C] [--control 1]
//
// The import should outlast the playback (a line says when it did not).
// With --control 1 each round also plays beside `tvengine import` at the
// normal priority, to show what the measure sees of an import that competes.
//
// A frame is late when the sink gets it more than 20 ms after its time (a
// video sink's own limit); the decoder is told to ignore the sink's
// quality messages, so that every frame is decoded and judged by the sink.
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/process/child_process.h"
#include "platform/typelib/typelib.h"
#include "testing/plugin_host.h"
#include "tv/engine/update/import_plugin.h"
#include "tv/modules/import/listings_import.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;
using solvan::tv::modules::TImportThread;
using solvan::tv::modules::TTVListingsImport;

constexpr char kImportId[] = "{0E4E8D52-41E9-4EE3-97F2-F6735E621369}";
constexpr int kFramesPerSecond = 25;

// The plug-in with its check reachable, so that the bench starts the
// import when it wants and pins the thread before the import goes on (it
// waits at its first log line until the loop runs).
class TBenchImport final : public TTVListingsImport {
 public:
  using TTVListingsImport::CheckImports;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& argv, const std::string& output) {
  TChildOptions options;
  options.argv = argv;
  options.search_path = true;
  options.idle_priority = false;  // each side says its own priority
  options.output = TChildOutput::Files;
  options.output_file = options.error_file = output;
  return std::make_unique<TChildProcess>(options);
}

int Run(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  auto child = Start(argv, output);
  child->Wait(-1);
  return child->ExitCode();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The thread of that name in this process, waited for up to 5 seconds.
std::optional<pid_t> ThreadNamed(const char* name) {
  for (int tries = 0; tries < 500; ++tries) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string own;
      std::getline(comm, own);
      if (own == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    usleep(10000);
  }
  return std::nullopt;
}

// Every core but that one, for this process's own threads: neither side's
// measurement shares its core with the bench.
void KeepOffCore(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  CPU_CLR(core, &set);
  if (CPU_COUNT(&set) > 0) sched_setaffinity(0, sizeof set, &set);
}

struct Playback {
  std::unique_ptr<TChildProcess> child;
  std::string output;
};

struct Outcome {
  int frames = 0;
  int late = 0;
  double import_seconds = 0;
  double play_seconds = 0;
  double OnTime() const { return frames > 0 ? static_cast<double>(frames - late) / frames : 0; }
};

class Bench {
 public:
  Bench(int seconds, int core) : seconds_(seconds), core_(core) {
    host_ = std::make_unique<solvan::testing::PluginTestHost>(IMPORT_FOLDER, false);
    if (FAILED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB)))
      throw std::runtime_error("cannot register the TV engine's type library");
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    if (server_->register_server()() != S_OK) throw std::runtime_error("cannot register the TV engine");
    root_ = host_->DataFolder();
    fs::create_directories(root_ + "tv");
    fs::create_directories(root_ + "guides");
    fs::create_directories(root_ + "runs");
    ComPtr<TBenchImport> plugin = solvan::com::MakeCom<TBenchImport>();
    if (!host_->LoadObject(kImportId, plugin.get())) throw std::runtime_error("the plug-in did not load");
    plugin_ = plugin.get();  // the host holds it until it goes
  }

  void MakeMedia() {
    // From tomorrow on, so that every run imports the same programmes.
    const std::time_t tomorrow = std::time(nullptr) + 86400;
    char start[16];
    std::strftime(start, sizeof start, "%Y-%m-%d", std::localtime(&tomorrow));
    const std::string guide = root_ + "guides/guide.xml", count = root_ + "runs/guide.txt";
    Clock::time_point made = Clock::now();
    if (Run({TVENGINE_PROGRAM, "make-xmltv", guide, "--channels", "500", "--days", "14", "--seed", "7", "--start",
             start},
            count) != 0)
      throw std::runtime_error("tvengine make-xmltv failed: " + ReadFile(count));
    std::printf("guide: 500 channels, 14 days, %s programmes, %.0f MB, written in %.1f s\n",
                std::to_string(std::atoll(ReadFile(count).c_str())).c_str(),
                static_cast<double>(fs::file_size(guide)) / (1 << 20), Seconds(made));
    stream_ = root_ + "runs/stream.ts";
    made = Clock::now();
    const std::string log = root_ + "runs/ffmpeg.txt";
    if (Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=" + std::to_string(kFramesPerSecond), "-t", std::to_string(seconds_),
             "-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-bf", "2", "-f", "mpegts", stream_},
            log) != 0)
      throw std::runtime_error("ffmpeg failed: " + ReadFile(log));
    std::printf("stream: 1920x1080 MPEG-2 at %d frames a second, %d s, %.0f MB, written in %.1f s\n",
                kFramesPerSecond, seconds_, static_cast<double>(fs::file_size(stream_)) / (1 << 20), Seconds(made));
  }

  Outcome Alone() {
    Playback play = StartPlayback();
    return FinishPlayback(play, {});
  }

  // The plug-in's check finds the new lineup due and starts its thread,
  // which is pinned to the core while it waits at its first line; then the
  // playback starts and the loop lets the import go on.
  Outcome PlugIn() {
    const int32_t lineup = NewLineup();
    plugin_->CheckImports();
    if (!plugin_->ImportRunning()) throw std::runtime_error("the check started no import");
    const std::optional<pid_t> thread = ThreadNamed(TImportThread::kImportThreadName);
    if (!thread) throw std::runtime_error("no import thread");
    if (Run({"taskset", "-p", "-c", std::to_string(core_), std::to_string(*thread)}) != 0)
      throw std::runtime_error("taskset could not pin the import thread");
    Playback play = StartPlayback();
    const Clock::time_point started = Clock::now();
    if (!solvan::loop::MessageLoop::Instance().RunUntil([&] { return !plugin_->ImportRunning(); }, 3'600'000))
      throw std::runtime_error("the import did not end");
    const double took = Seconds(started);
    host_->Deliver();
    Outcome out = FinishPlayback(play, took);
    ExpectImported(lineup);
    return out;
  }

  // With idle false, the import keeps the normal priority: a control that
  // shows what the measure sees when the import competes with the playback.
  Outcome Reference(bool idle = true) {
    const int32_t lineup = NewLineup();
    Playback play = StartPlayback();
    const Clock::time_point started = Clock::now();
    const std::string log = root_ + "runs/tvengine.txt";
    fs::remove(log);
    std::vector<std::string> argv = {"taskset", "-c", std::to_string(core_)};
    if (idle) argv.insert(argv.end(), {"chrt", "--idle", "0"});
    argv.insert(argv.end(), {TVENGINE_PROGRAM, "import", std::to_string(lineup)});
    auto import = Start(argv, log);
    import->Wait(-1);
    const double took = Seconds(started);
    if (import->ExitCode() != 0) throw std::runtime_error("tvengine import failed: " + ReadFile(log));
    Outcome out = FinishPlayback(play, took);
    ExpectImported(lineup);
    return out;
  }

 private:
  Playback StartPlayback() {
    Playback play;
    play.output = root_ + "runs/playback.txt";
    fs::remove(play.output);
    play.child = Start({"taskset", "-c", std::to_string(core_), "gst-launch-1.0", "-m", "filesrc",
                        "location=" + stream_, "!", "tsdemux", "!", "mpegvideoparse", "!", "avdec_mpeg2video",
                        "qos=false", "!", "fakesink", "name=screen", "sync=true", "qos=true", "max-lateness=20000000"},
                       play.output);
    return play;
  }

  // The sink's quality messages count the frames it dropped as late so far.
  Outcome FinishPlayback(Playback& play, std::optional<double> import_seconds) {
    play.child->Wait(-1);
    const std::string text = ReadFile(play.output);
    if (play.child->ExitCode() != 0 || text.find("Got EOS") == std::string::npos)
      throw std::runtime_error("the playback did not end normally:\n" + text.substr(0, 4000));
    Outcome out;
    out.frames = seconds_ * kFramesPerSecond;
    for (size_t at = 0; (at = text.find("from element \"screen\" (qos)", at)) != std::string::npos; ++at) {
      const size_t dropped = text.find("dropped=(guint64)", at);
      if (dropped == std::string::npos) break;
      out.late = std::max(out.late, std::atoi(text.c_str() + dropped + std::strlen("dropped=(guint64)")));
    }
    const size_t ended = text.find("Execution ended after ");
    if (ended != std::string::npos) {
      int h = 0, m = 0;
      double s = 0;
      if (std::sscanf(text.c_str() + ended, "Execution ended after %d:%d:%lf", &h, &m, &s) == 3)
        out.play_seconds = h * 3600 + m * 60 + s;
    }
    if (import_seconds) out.import_seconds = *import_seconds;
    return out;
  }

  // A fresh lineup on the generated guide, so that every import starts from
  // an empty listings file; the one before goes with its file.
  int32_t NewLineup() {
    ComPtr<ITVLineups> lineups = Lineups();
    if (last_lineup_ != 0) {
      VARIANT_BOOL deleted = VARIANT_FALSE;
      OleCheck(lineups->DeleteLineup(last_lineup_, &deleted));
      for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(root_ + "tv/listings." + std::to_string(last_lineup_) + ".dat" + suffix);
    }
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name("Bench"));
    OleCheck(lineup->put_PluginID(std::string(solvan::tv::kXMLTVListingsPluginID)));
    ComPtr<ISolvanItem> props;
    OleCheck(lineup->get_PluginProperties(props.put()));
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"mode", "I"}, {"after-import", "nothing"},
                                      {"dir", root_ + "guides/"}})
      OleCheck(props->put_Values(Variant(name), Variant(value)));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    if (!saved) throw std::runtime_error("the lineup was not saved: " + error);
    OleCheck(lineup->get_ID(&last_lineup_));
    return last_lineup_;
  }

  void ExpectImported(int32_t id) {
    ComPtr<ITVLineup> lineup;
    OleCheck(Lineups()->GetLineup(id, lineup.put()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (lineup) OleCheck(lineup->get_LastUpdateOK(&ok));
    if (ok == VARIANT_FALSE) throw std::runtime_error("the lineup's import failed");
  }

  static ComPtr<ITVLineups> Lineups() {
    auto tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    return lineups;
  }

  int seconds_, core_;
  std::unique_ptr<solvan::testing::PluginTestHost> host_;
  std::shared_ptr<solvan::com::ComLibrary> server_;
  std::string root_, stream_;
  TBenchImport* plugin_ = nullptr;
  int32_t last_lineup_ = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* side, int round, const Outcome& o) {
  std::printf("round %d %-9s %4d of %4d frames on time (%6.2f %%), %3d late; import %6.1f s, playback %5.1f s%s\n",
              round, side, o.frames - o.late, o.frames, 100 * o.OnTime(), o.late, o.import_seconds, o.play_seconds,
              o.import_seconds > 0 && o.import_seconds < o.play_seconds ? "  (the import ended first)" : "");
  std::fflush(stdout);
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  int rounds = 5, seconds = 20, control = 0, core = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--core") == 0) core = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--control") == 0) control = std::atoi(argv[i + 1]);
  }
  if (rounds < 1 || seconds < 1 || core < 0) {
    std::fprintf(stderr, "usage: listings_import_bench [--rounds N] [--seconds S] [--core C] [--control 1]\n");
    return 2;
  }
  try {
    KeepOffCore(core);
    Bench bench(seconds, core);
    bench.MakeMedia();
    std::printf("core %d; load %s\n", core, Load().c_str());
    Print("alone", 0, bench.Alone());
    std::vector<double> ours, reference, ratios;
    for (int round = 1; round <= rounds; ++round) {
      Outcome a, b;
      if (round % 2) {
        a = bench.PlugIn();
        Print("plug-in", round, a);
        b = bench.Reference();
        Print("reference", round, b);
      } else {
        b = bench.Reference();
        Print("reference", round, b);
        a = bench.PlugIn();
        Print("plug-in", round, a);
      }
      if (control) Print("normal", round, bench.Reference(false));
      ours.push_back(a.OnTime());
      reference.push_back(b.OnTime());
      if (b.OnTime() > 0) ratios.push_back(a.OnTime() / b.OnTime());
    }
    std::printf("load %s\n", Load().c_str());
    std::printf("frames on time, median (min - max): plug-in %.2f %% (%.2f - %.2f), reference %.2f %% (%.2f - %.2f)\n",
                100 * Median(ours), 100 * *std::min_element(ours.begin(), ours.end()),
                100 * *std::max_element(ours.begin(), ours.end()), 100 * Median(reference),
                100 * *std::min_element(reference.begin(), reference.end()),
                100 * *std::max_element(reference.begin(), reference.end()));
    if (!ratios.empty())
      std::printf("ratio of frames on time (plug-in / reference): median %.3f (%.3f - %.3f) (goal 0.98 or more)\n",
                  Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
