// The video scan of an inserted data disc: a 20,000-file tree with five
// masks, from "disk.inserted" to the last "video.now-playing" through the
// plug-in test host, against find with the same masks (-iname) listing the
// same files, side by side in one run. Prints each one's time and their
// ratio; the goal is 1.5 or less. The directory scan alone is timed too.
// The debug log is the program's own (lines only with the debug switch), not
// the test host's, which keeps every line of every message.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/drive_map.h"
#include "foundation/loggers.h"
#include "platform/cdrom/testing.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
const char* const kExtensions[] = {".avi", ".txt", ".mpg", ".jpg", ".mkv", ".nfo", ".MP4", ".srt", ".wmv", ".dat"};
const char* const kMasks = "*.avi,*.mpg,*.mkv,*.mp4,*.wmv";

struct Tree {
  solvan::testing::TempFolder folder{"solvan-autoplay-bench"};
  std::string root = folder.Path() + "disc";
  std::unique_ptr<solvan::testing::PluginTestHost> host;

  Tree() {
    for (int d = 0; d < kFolders; ++d) {
      const std::string dir = root + "/folder" + std::to_string(d) + "/";
      std::filesystem::create_directories(dir);
      for (int f = 0; f < kFilesPerFolder; ++f)
        std::ofstream(dir + "file" + std::to_string(f) + kExtensions[f % 10]);
    }
    const std::string image = solvan::cdrom::WriteTestImage(folder.Path(), "data", {{0, false}}, 1000);
    setenv(solvan::files::kDriveImagesVariable, ("E=" + image + "|" + root).c_str(), 1);
    host = std::make_unique<solvan::testing::PluginTestHost>(std::string(PLUGINS_FOLDER) + "/");
    if (!host->Load("{96E9EF02-85E5-44B4-8BB6-DB4EC5550964}", {{"video-include-masks", kMasks}})) std::abort();
    DebugLogger = solvan::com::MakeCom<TODSLogger>("");
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void BM_AutoplayVideoScan(benchmark::State& state) {
  Tree& tree = TheTree();
  size_t queued = 0;
  for (auto _ : state) {
    tree.host->ClearSent();
    tree.host->Send("disk.inserted", {{"drive", solvan::oleauto::Variant("E")}});
    queued = tree.host->Sent().size();
  }
  state.counters["messages"] = static_cast<double>(queued);
}
BENCHMARK(BM_AutoplayVideoScan)->Unit(benchmark::kMillisecond);

// The directory scan alone, with the service's flags: the share of the
// service's time that is not its messages.
void BM_DirectoryScanOnly(benchmark::State& state) {
  Tree& tree = TheTree();
  int found = 0;
  for (auto _ : state) {
    TDirectoryScan scan;
    scan.Folders = {tree.root + "/"};
    scan.IncludeMasks = {"*.avi", "*.mpg", "*.mkv", "*.mp4", "*.wmv"};
    scan.SkipHidden = true;
    scan.FollowFileShortcuts = false;
    scan.ReadDetails = false;
    scan.Scan();
    found = scan.Count();
  }
  state.counters["files"] = found;
}
BENCHMARK(BM_DirectoryScanOnly)->Unit(benchmark::kMillisecond);

// find's listing of the same files, read to its end.
void BM_ReferenceVideoScan(benchmark::State& state) {
  Tree& tree = TheTree();
  std::vector<std::string> args{"find", tree.root, "-type", "f", "("};
  for (const char* mask : {"*.avi", "*.mpg", "*.mkv", "*.mp4", "*.wmv"}) {
    if (args.back() != "(") args.push_back("-o");
    args.insert(args.end(), {"-iname", mask});
  }
  args.push_back(")");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  size_t lines = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    lines = 0;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
      for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.counters["files"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReferenceVideoScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return solvan::testing::RunSideBySide(argc, argv, "Autoplay"); }
