// "play" on a folder of 5,000 small JPEGs, from the PLAY key on the picture
// browser through the slide-show service to the control's first
// "show-image" (the picture's title on the show's screen), in the plug-in
// test host on the headless screen engine; against a minimal program's work:
// list the folder and decode its first picture with gdk-pixbuf at the
// screen's size. Side by side in one run; the goal is 2 or less.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/sync_call.h"
#include "players/screens/slideshow/tests/picture_files.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr int kPictures = 5000;

// Member order matters twice. photos and the constructor's work need the temporary folders to
// exist already, and destruction runs backwards, so the host goes before the folders its plug-ins
// and pictures lie in.
struct Folder {
  solvan::testing::TempFolder folder{"solvan-pictures-bench"};
  std::string photos = folder.Path() + "root/photos/";
  solvan::testing::TempFolder plugins{"solvan-pictures-bench-plugins"};
  std::unique_ptr<solvan::testing::PluginTestHost> host;

  Folder() {
    std::filesystem::create_directories(photos);
    const std::string first = photos + "picture0.jpg";
    if (!solvan::pictures::testing::WritePicture(first, "jpeg", 160, 120)) std::abort();
    // Only one picture is encoded; the other 4,999 are byte copies of it, which keeps the
    // preparation short and makes every file cost the same to decode.
    for (int i = 1; i < kPictures; ++i) std::filesystem::copy_file(first, photos + "picture" + std::to_string(i) + ".jpg");
    // Builds one folder per plug-in below the plugins folder, with links to the built files in
    // place of copies.
    const auto link = [&](const std::string& from, const char* name, std::initializer_list<const char*> files) {
      const std::string root = plugins.Path() + name + "/";
      std::filesystem::create_directories(root);
      for (const char* f : files) std::filesystem::create_symlink(from + "/" + f, root + f);
    };
    link(PICTURES_FOLDER, "PictureBrowserModule", {"PictureBrowserModule.so", "PictureBrowserModule.plugin"});
    link(SLIDESHOW_FOLDER, "SlideShowService", {"SlideShowService.so", "SlideShowService.plugin", "SlideShowService.tlb"});
    host = std::make_unique<solvan::testing::PluginTestHost>(plugins.Path(), true);
    if (!host->Load("{CE77AE59-2D32-4B05-BDAB-EA65C317D51C}")) std::abort();
    const std::string config = host->DataFolder() + "configuration.xml";
    // The stream is a temporary that closes at the end of this statement, so the configuration is
    // complete on disk before it is loaded.
    std::ofstream(config) << "<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                             "</general><users/><menu><menu-item id=\"13100\" caption=\"Pictures\" plugin-id=\""
                             "{2579E85A-7E3A-49CE-B319-2A9E9BFC3037}\"><plugin-properties><plugin-property "
                             "name=\"root-folders\">"
                          << folder.Path() << "root/</plugin-property></plugin-properties></menu-item></menu>"
                          << "<plugins/></configuration>";
    if (!host->LoadRootMenuItem(config)) std::abort();
  }
};

Folder& TheFolder() {
  // Built on first use and shared by both benchmarks, so they work on the same files. Each calls
  // this before its loop, which keeps the preparation out of the measured time.
  static Folder folder;
  return folder;
}

void BM_PicturesPlayToFirstPicture(benchmark::State& state) {
  Folder& f = TheFolder();
  for (auto _ : state) {
    f.host->Command("PLAY");
    ComPtr<ISolvanScreen> screen = f.host->MadeScreen("Slideshow");
    if (!screen) std::abort();
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    // A title on the show's screen is the sign that the first picture has arrived; the value is
    // read anew on each call.
    const auto titled = [&] {
      Variant title;
      OleCheck(data->GetValueDef("title", Variant(""), &title));
      return !solvan::oleauto::VariantToString(title).empty();
    };
    // The condition does work as well as testing: it serves synchronized calls and delivers
    // messages on this thread, without which the show could not go on while the benchmark waits.
    // If no title appears before the limit, the run aborts and reports no false time.
    const bool shown = solvan::loop::MessageLoop::Instance().RunUntil(
        [&] {
          solvan::ui::ServeSynchronizedCalls();
          f.host->Deliver();
          return titled();
        },
        60000);
    if (!shown) std::abort();
    state.PauseTiming();
    // Back closes the show (its bar is shown), and the browser has the keys again.
    OleCheck(data->put_Values(Variant("title"), Variant("")));
    f.host->Command("BACK");
    state.ResumeTiming();
  }
}
// Wall-clock time counts here, because time spent waiting in the message loop would not appear in
// the thread's processor time.
BENCHMARK(BM_PicturesPlayToFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferencePlayToFirstPicture(benchmark::State& state) {
  Folder& f = TheFolder();
  for (auto _ : state) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(f.photos.c_str())) {
      for (dirent* e = readdir(dir); e; e = readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      closedir(dir);
    }
    // Takes the first name in directory order, unsorted, which is as good as any since all the
    // files are equal. TRUE keeps the proportions: 160x120 in 1920x1080 is limited by the height,
    // a factor of 9, and gives 1440x1080.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale((f.photos + names.front()).c_str(), 1920, 1080, TRUE, nullptr);
    if (!pixbuf) std::abort();
    g_object_unref(pixbuf);
  }
}
BENCHMARK(BM_ReferencePlayToFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The two prefixes have to match the benchmark functions' names above; a renamed function needs
  // its prefix changed too.
  return solvan::testing::RunWithRatio(argc, argv, "BM_Pictures", "BM_Reference", "play / list and decode", "2 or less");
}
