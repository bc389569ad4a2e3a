// The file browser module in the plug-in test host, side by side with a
// reference in one run, each ratio printed after its pair:
// - marking: a queue answer of 1,000 items over a folder of 5,000 entries
//   (1,000 folders, 4,000 files) against find testing the same picture names
//   for the same entries; goal 2 or less;
// - queueing: PLAY on a folder of 2,000 tagged MP3 and FLAC files up to the
//   one "music.add-to-queue", against a minimal TagLib program reading title,
//   artist, album, genre, track and year of the same files; goal 1.5 or less.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/screens.h"
#include "platform/media/testing.h"
#include "platform/process/child_process.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;

namespace {

// Measures the module through the messages and commands a user's session would cause, and does the
// bare file work of each task with another program or library. One shared set of folders and one
// loaded host serve all the benchmarks and are built on first use, outside the timed loops. The
// benchmarks move the same browser around, so each one that enters a folder has to return to the
// root for the next. The environment must be set before that first use.
constexpr int kFolders = 1000, kFiles = 4000, kQueue = 1000, kSongs = 2000;

// Waits without a limit and is true only when the program exits with 0. Its output is discarded,
// so printing to a terminal does not enter the timing.
bool Run(std::vector<std::string> argv) {
  solvan::process::TChildOptions options{std::move(argv)};
  options.search_path = true;
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Files;
  options.output_file = options.error_file = "/dev/null";
  solvan::process::TChildProcess child(options);
  return child.Wait(-1) && child.ExitCode() == 0;
}

// Member order matters: the paths are built from the temporary folder declared above them, and the
// host, declared last, is destroyed before that folder.
struct Bench {
  solvan::testing::TempFolder folder{"solvan-file-browser-bench"};
  std::string plugins = folder.Path() + "plugins/";
  std::string root = folder.Path() + "music/";
  std::string wide = root + "Wide/";    // the 5,000 entries
  std::string songs = root + "Songs/";  // the 2,000 tagged files
  std::vector<std::string> song_files;
  std::vector<PluginTestHost::Entry> queue;
  std::unique_ptr<PluginTestHost> host;

  Bench() {
    fs::create_directories(plugins + "FileBrowserModule");
    // Links put only this module into the plug-in folder, so the host has no others there to load.
    for (const char* f : {"FileBrowserModule.so", "FileBrowserModule.plugin", "FileBrowserModule.tlb"})
      fs::create_symlink(std::string(FILE_BROWSER_MODULE_FOLDER) + "/" + f, plugins + "FileBrowserModule/" + f);
    for (int i = 0; i < kFolders; ++i) {
      const std::string f = wide + "folder " + std::to_string(i);
      fs::create_directories(f);
      // A file that is no picture makes the search inside each folder look at something and still
      // find nothing.
      std::ofstream(f + "/notes.txt") << "x";
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string f = wide + "track " + std::to_string(i) + ".mp3";
      std::ofstream(f) << "x";
      // Every fourth file is queued: 4,000 / 4 gives the 1,000 items of the queue answer.
      if (i % 4 == 0) queue.push_back({{"file", f}});
    }
    // Gives the file entries of the wide folder a picture to be marked with.
    std::ofstream(wide + "folder.jpg") << "x";
    // Two tagged samples, copied.
    fs::create_directories(songs);
    const std::string mp3 = folder.Path() + "s.mp3", flac = folder.Path() + "s.flac";
    std::string error;
    if (!solvan::media::MakeTestSine(mp3, 1, "lamemp3enc", &error) ||
        !solvan::media::MakeTestSine(flac, 1, "flacenc", &error))
      std::abort();
    if (!Run({"eyeD3", "-Q", "-t", "Song", "-a", "Band", "-A", "Record", "-G", "Rock", "-n", "3", "-Y", "1999", mp3}))
      std::abort();
    for (int i = 0; i < kSongs; ++i) {
      // Even numbers become MP3 and odd ones FLAC, 1,000 of each.
      const std::string f = songs + "song " + std::to_string(i) + (i % 2 ? ".flac" : ".mp3");
      fs::copy_file(i % 2 ? flac : mp3, f);
      song_files.push_back(f);
    }
    host = std::make_unique<PluginTestHost>(plugins, true);
    const std::string config = host->DataFolder() + "configuration.xml";
    // The menu item sets the root folder alone, so the browser opens on "Wide" and "Songs".
    std::ofstream(config) << "<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                          << "</general><users/><menu><menu-item id=\"1\" caption=\"Music\" plugin-id=\""
                          << "{D1ED3767-85D7-4302-B08D-0EEC243489F7}\"><plugin-properties><plugin-property "
                          << "name=\"root-folder\">" << root << "</plugin-property></plugin-properties>"
                          << "</menu-item></menu><plugins/></configuration>";
    if (!host->LoadRootMenuItem(config)) std::abort();
  }
  ComPtr<ISolvanFileBrowser> Browser() {
    ComPtr<ISolvanControl> control;
    OleCheck(host->MadeScreen("MusicFileBrowser")->get_Controls("browser", control.put()));
    return control.As<ISolvanFileBrowser>();
  }
  // Selects the root's entry of that folder.
  void Select(const std::string& path) {
    // Looks through the list now shown, so the browser must stand at the root. A missing entry
    // aborts the run, since timing the wrong folder would give a meaningless ratio.
    ComPtr<ISolvanFileBrowser> browser = Browser();
    int32_t count = 0;
    OleCheck(browser->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(browser->get_Items(i, entry.put()));
      Variant v;
      OleCheck(entry->get_Values(Variant("file-name"), &v));
      // The path members end in a slash and the entry's name does not, so one is added for the
      // comparison.
      if (VariantToString(v) + "/" == path) {
        OleCheck(browser->put_SelectedIndex(i));
        return;
      }
    }
    std::abort();
  }
};

Bench& Setup() {
  static Bench bench;
  return bench;
}

void BM_ModuleMarkList(benchmark::State& state) {
  Bench& b = Setup();
  b.Select(b.wide);
  b.host->Command("SELECT");  // into the wide folder
  // Each message makes the module copy the queue and mark the whole list again before Send
  // returns.
  for (auto _ : state) b.host->Send("music.queue", {}, false, b.queue);
  // Back to the root, where the play benchmark looks for its folder.
  b.host->Command("BACK");
}

void BM_ReferenceMarkList(benchmark::State& state) {
  Bench& b = Setup();
  // Depth 2 reaches the files inside the 1,000 folders, as the module's picture search does.
  // Starting the process is part of the measured time.
  for (auto _ : state)
    Run({"find", b.wide, "-maxdepth", "2", "(", "-name", "album.jpg", "-o", "-name", "folder.jpg", "-o", "-name",
         "cover.jpg", "-o", "-name", "artist.jpg", "-o", "-iname", "*.jpeg", "-o", "-iname", "*.jpg", "-o", "-iname",
         "*.png", "-o", "-iname", "*.bmp", ")", "-print"});
}

void BM_ModulePlayFolder(benchmark::State& state) {
  Bench& b = Setup();
  for (auto _ : state) {
    b.Select(b.songs);
    // Drops the messages of the round before, so they do not pile up over the iterations.
    b.host->ClearSent();
    b.host->Command("PLAY");
  }
}

void BM_ReferencePlayFolder(benchmark::State& state) {
  Bench& b = Setup();
  for (auto _ : state) {
    size_t length = 0;
    for (const std::string& f : b.song_files) {
      // The false argument leaves out the audio properties, so only tags are read.
      TagLib::FileRef file(f.c_str(), false);
      if (file.isNull() || !file.tag()) continue;
      const TagLib::Tag* tag = file.tag();
      length += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size() +
                tag->track() + tag->year();
    }
    // Keeps the compiler from dropping the tag reads, whose sum is otherwise unused.
    benchmark::DoNotOptimize(length);
  }
}

}  // namespace

BENCHMARK(BM_ModuleMarkList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferenceMarkList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ModulePlayFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferencePlayFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  // The last argument 0 keeps a value that the caller has already set.
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  return solvan::testing::RunSideBySide(argc, argv, "Module");
}
