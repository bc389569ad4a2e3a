// The tag worker in the plug-in host: 1,000 generated foreign MP3s (ID3v2.3
// with a cover picture) queued one "music.queue-file" at a time, until every
// queue entry holds its title, against a minimal TagLib program reading the
// same files once, side by side in one run. Prints the files opened during
// each run (an inotify watch on their folder): the tag reads, and the
// player's opens of what it plays.
//
// The debug log is the program's own (lines only with the debug switch), not
// the test host's, which keeps every line; the queue is asked for once every
// file has been read (closed), so that the asking does not hold up the
// worker's hand-backs while it reads.
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/tags/bench/id3_bench_files.h"
#include "platform/loop/message_loop.h"
#include "players/music/bass/testing/bass_testing.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace {

using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;

constexpr int kFiles = 1000;
const char* const kPlayerId = "{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}";
std::string g_folder;
std::vector<std::string> g_paths;

// Counts the opens of files in the folder from its making to Count, and
// the closes of files opened for reading (Closed).
class TOpenCount {
 public:
  TOpenCount() : fd_(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(fd_, g_folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~TOpenCount() { close(fd_); }
  long Count() {
    Read();
    return std::exchange(opens_, 0);
  }
  long Closed() {
    Read();
    return closes_;
  }

 private:
  void Read() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (!(event->mask & IN_ISDIR)) ++(event->mask & IN_OPEN ? opens_ : closes_);
        p += sizeof(inotify_event) + event->len;
      }
  }

  int fd_;
  long opens_ = 0, closes_ = 0;
};

bool AllTagged(PluginTestHost& host) {
  host.ClearSent();
  host.Send("music.send-queue");
  for (const PluginTestHost::Message& m : host.Sent()) {
    if (m.subject != "music.queue") continue;
    if (m.list.size() != g_paths.size()) return false;
    for (const PluginTestHost::Entry& entry : m.list) {
      bool titled = false;
      for (const auto& [name, text] : entry) titled = titled || (name == "Title" && !text.empty());
      if (!titled) return false;
    }
    return true;
  }
  return false;
}

void BM_TagWorker(benchmark::State& state) {
  long opens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      PluginTestHost host(std::string(MUSIC_PLAYER_FOLDER) + "/../");
      if (!host.Load(kPlayerId, {{"bass-device", std::to_string(solvan::bass::testing::NullDevice())}})) {
        state.SkipWithError("the player did not load");
        return;
      }
      host.Send("music.repeat", {{"repeat", Variant(false)}});
      DebugLogger = solvan::com::MakeCom<TODSLogger>("");
      TOpenCount count;
      state.ResumeTiming();
      for (const std::string& path : g_paths)
        host.Send("music.queue-file", {{"file", Variant(path)}, {"is-foreign", Variant(true)}});
      // Once every file was read, the whole queue is asked for at most every 10 ms.
      auto next = std::chrono::steady_clock::now();
      const bool done = solvan::loop::MessageLoop::Instance().RunUntil(
          [&] {
            host.Deliver();
            if (count.Closed() < kFiles || std::chrono::steady_clock::now() < next) return false;
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            return AllTagged(host);
          },
          600000);
      state.PauseTiming();
      opens += count.Count();
      if (!done) state.SkipWithError("not every entry got its tags");
      host.Send("plugin.closing");
    }
    state.ResumeTiming();
  }
  std::printf("tag worker: %ld files opened for %d files\n", opens / state.iterations(), kFiles);
}

void BM_TagLib(benchmark::State& state) {
  size_t fields = 0;
  long opens = 0;
  for (auto _ : state) {
    TOpenCount count;
    for (const std::string& path : g_paths) {
      TagLib::FileRef file(path.c_str(), false);
      if (file.isNull() || !file.tag()) continue;
      const TagLib::Tag* tag = file.tag();
      fields += tag->title().size() + tag->artist().size() + tag->album().size();
    }
    opens += count.Count();
  }
  benchmark::DoNotOptimize(fields);
  std::printf("TagLib: %ld files opened for %d files\n", opens / state.iterations(), kFiles);
}

BENCHMARK(BM_TagWorker)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const solvan::testing::TempFolder folder("solvan_tag_worker_bench");
  g_folder = folder.Path();
  g_paths = WriteId3BenchFiles(g_folder, kFiles);
  return solvan::testing::RunWithRatio(argc, argv, "BM_TagWorker", "BM_TagLib", "tag worker time / TagLib time",
                                       "2 or less");
}
