// Side by side in one run: the file browser listing a folder of 20,000 files
// up to its first complete paint, against listing the same folder with
// g_file_enumerate_children and sorting the names; then the folder chooser
// expanding a folder of 5,000 subfolders against the same listing of them.
// Goal: each at most 2 x the plain listing.
//
// Usage: controls_files_bench [files] [folders] (default 20000 5000).
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/text_utils.h"
#include "host/controls/files/file_browser_control.h"
#include "host/controls/files/file_roots.h"
#include "host/controls/files/folders_control.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"

using solvan::oleauto::Variant;
using solvan::text::FoldCase;

namespace fs = std::filesystem;
namespace ui = solvan::ui;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The folder's names through GIO, sorted without regard to case.
size_t ListAndSort(const std::string& folder) {
  GFile* dir = g_file_new_for_path(folder.c_str());
  // Asks for type, size and time as well, though only the names are used, so the plain listing
  // also pays for fetching these details.
  GFileEnumerator* e = g_file_enumerate_children(dir, "standard::name,standard::type,standard::size,time::modified",
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  std::vector<std::string> names;
  // A folder that cannot be opened gives a null enumerator, and the function then returns 0
  // without a message.
  if (e != nullptr) {
    while (GFileInfo* info = g_file_enumerator_next_file(e, nullptr, nullptr)) {
      // Folding each name once here keeps that work out of the many comparisons of the sort.
      names.push_back(FoldCase(g_file_info_get_name(info)));
      g_object_unref(info);
    }
    g_object_unref(e);
  }
  g_object_unref(dir);
  std::sort(names.begin(), names.end());
  return names.size();
}

// Returns the shortest of three runs in seconds, which drops runs slowed by a cold cache or other
// work on the machine. The callable must do its whole job anew each time.
template <class F>
double Best(F&& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, Seconds(start));
  }
  return best;
}

// Takes seconds and prints milliseconds: 0.03 against 0.02 gives 30.0 ms, 20.0 ms and ratio 1.50.
// The goal is only printed; missing it does not change the exit code.
void Report(const char* what, double control, double plain) {
  std::printf("%-40s %8.1f ms  plain listing %8.1f ms  ratio %.2f (goal <= 2)\n", what, control * 1000,
              plain * 1000, control / plain);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number counts as 0, which measures an empty folder.
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 5000;
  const solvan::testing::TempFolder temp("solvan-files-bench");
  const std::string root = temp.Dir();
  fs::create_directories(root + "/files");
  fs::create_directories(root + "/tree/big");
  // Each temporary stream closes its file at the end of the statement, so thousands of files do
  // not stay open together.
  for (int i = 0; i < files; ++i) std::ofstream(root + "/files/track " + std::to_string(i) + ".mp3") << "x";
  for (int i = 0; i < folders; ++i) fs::create_directory(root + "/tree/big/album " + std::to_string(i));

  ui::Form form;
  form.SetBounds({0, 0, 800, 600});
  form.Show();
  auto props = TDictionary::CreateUncounted();
  props->SetValue("root_folders", Variant(root + "/files"));
  auto* browser = TBaseControl::Create<TFileBrowserControl>(static_cast<ui::Control*>(&form), std::move(props),
                                                            nullptr);
  browser->SetParent(&form);
  browser->SetBounds({0, 0, 800, 600});
  browser->SetBuffered(true);
  // Needed before the timing, because BuildList lists nothing until Reset has made the scan object
  // and set the path.
  browser->Reset();
  // Painting belongs inside the timed part, since the goal concerns the first complete picture and
  // not just the filled list.
  const double list_files = Best([&] {
    browser->BuildList();
    form.PaintPending();
  });
  const double plain_files = Best([&] { ListAndSort(root + "/files"); });
  Report("file browser, folder of files", list_files, plain_files);
  // Gone before the chooser is made, so the second measurement does not paint the browser as well.
  delete browser;

  // Makes the temporary tree the only volume, so the index steps below do not depend on the
  // machine's own folders.
  solvan::files::TScopedFileRoots roots({{{root + "/tree/", "tree"}}, "", "", "", ""});
  auto* chooser = TBaseControl::Create<TFoldersControl>(static_cast<ui::Control*>(&form),
                                                        TDictionary::CreateUncounted(), nullptr);
  chooser->SetParent(&form);
  chooser->SetBounds({0, 0, 800, 600});
  chooser->SetBuffered(true);
  const double expand = Best([&] {
    // Starting from the roots again makes every run expand both levels anew.
    chooser->BuildRoots();
    chooser->SelectIndex(0);
    chooser->ForwardsSelect();  // tree/
    chooser->SelectIndex(1);
    chooser->ForwardsSelect();  // tree/big/
    form.PaintPending();
  });
  const double plain_folders = Best([&] { ListAndSort(root + "/tree/big"); });
  Report("folder chooser, expanding subfolders", expand, plain_folders);
  delete chooser;
  return 0;
}
