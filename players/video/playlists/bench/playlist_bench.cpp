// Reading play lists, side by side with a minimal program doing the same work:
// - a 100,000-line extended M3U against GLib reading the same lines and
//   resolving each with g_canonicalize_filename (goal: at most 1.5 times);
// - an own play list of 5,000 library entries against 5,000 look-ups by id
//   through one prepared SQLite statement on the same section file (goal: at
//   most 3 times).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "players/video/playlists/playlist_loaders.h"
#include "testing/bench_ratio.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

namespace {

// Half of these are "#EXTINF" lines and half are paths; the "#EXTM3U" header comes on top.
constexpr int kLines = 100000;
constexpr int kEntries = 5000;

solvan::testing::TempFolder& Temp() {
  static solvan::testing::TempFolder temp("solvan-playlist-bench");
  return temp;
}

// Writes the list on the first call and returns the same path afterwards, so both M3U benchmarks
// read one file.
const std::string& M3UFile() {
  static const std::string path = [] {
    std::string text = "#EXTM3U\n";
    // Each round adds two lines. Round 13 gives "#EXTINF:193,Band 13 - Song 13" and "album 1/track
    // 13.mp3", a relative path that has to be resolved against the list's folder.
    for (int i = 0; i < kLines / 2; ++i)
      text += "#EXTINF:" + std::to_string(180 + i % 60) + ",Band " + std::to_string(i % 97) + " - Song " +
              std::to_string(i) + "\nalbum " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".mp3\n";
    return Temp().Write("big/list.m3u", text);
  }();
  return path;
}

void BM_LoaderM3U(benchmark::State& state) {
  auto loader = solvan::com::MakeCom<TM3UPlayListLoader>();
  M3UFile();  // written before the clock runs
  for (auto _ : state) {
    ComPtr<ISolvanItemList> list;
    loader->Load(nullptr, M3UFile(), list);
    benchmark::DoNotOptimize(list.get());
  }
}

// The yardstick for BM_LoaderM3U: reads, splits and resolves the same file, but builds no list.
void BM_ReferenceM3U(benchmark::State& state) {
  M3UFile();
  for (auto _ : state) {
    gchar* text = nullptr;
    gsize size = 0;
    g_file_get_contents(M3UFile().c_str(), &text, &size, nullptr);
    gchar** lines = g_strsplit(text, "\n", -1);
    gchar* folder = g_path_get_dirname(M3UFile().c_str());
    size_t resolved = 0;
    // Starts one line in to skip "#EXTM3U". The final line break leaves an empty last string,
    // which the test below passes over.
    for (gchar** line = lines + 1; *line != nullptr; ++line) {
      if (**line == '\0' || g_str_has_prefix(*line, "#EXTINF")) continue;
      gchar* path = g_canonicalize_filename(*line, folder);
      // Summing the lengths gives DoNotOptimize a result that depends on every resolved path.
      resolved += strlen(path);
      g_free(path);
    }
    benchmark::DoNotOptimize(resolved);
    g_free(folder);
    g_strfreev(lines);
    g_free(text);
  }
}

// The library folder of the run, with a section of kEntries items and an
// own play list naming each by id.
struct TLibrary {
  // Declared first, so it is built before the server and destroyed after it, and the server never
  // outlives the test registry.
  solvan::registry::ScopedTestRegistry registry;
  // Held as a member so that the server library stays loaded as long as the fixture.
  std::shared_ptr<solvan::com::ComLibrary> server;
  std::string section_file, list_file;
  std::vector<int32_t> ids;

  // The steps build on each other: the type library and the library folder are set in the test
  // registry, then the server registers its classes, and only then can the media library be
  // created by its class id.
  TLibrary() {
    RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB);
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString("library", registry.folder() + "library/");
    server = solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    server->register_server()();
    auto library = solvan::com::CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> music;
    OleCheck(library->OpenSection("Music", VARIANT_TRUE, music.put()));
    VARIANT_BOOL started = VARIANT_FALSE;
    // All entries are added within one update instead of one update each.
    OleCheck(music->BeginUpdate(&started));
    std::string xml = "<playlist>";
    for (int i = 0; i < kEntries; ++i) {
      ComPtr<ISLItem> item;
      const std::string location = "/music/album " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".mp3";
      OleCheck(music->AddItem("Track " + std::to_string(i), location, item.put()));
      int32_t id = 0;
      OleCheck(item->get_ID(&id));
      // Kept in the order of the play list, so the reference looks up the same ids in the same
      // sequence as the loader.
      ids.push_back(id);
      xml += "<item id=\"" + std::to_string(id) + "\" section=\"Music\" file=\"" + location + "\"/>";
    }
    OleCheck(music->EndUpdate());
    // BM_ReferenceOwnList opens this file directly with SQLite.
    OleCheck(music->get_FileName(&section_file));
    list_file = Temp().Write("own.playlist", xml + "</playlist>");
  }
};

// Built on the first call. Both own-list benchmarks call it before their loop, so filling the
// section is not timed.
TLibrary& Library() {
  static TLibrary library;
  return library;
}

void BM_LoaderOwnList(benchmark::State& state) {
  auto loader = solvan::com::MakeCom<TSolvanPlayListLoader>();
  Library();  // filled before the clock runs
  for (auto _ : state) {
    ComPtr<ISolvanItemList> list;
    // Each load creates the media library and opens the section anew, because the loader keeps
    // them only for one load.
    loader->Load(nullptr, Library().list_file, list);
    benchmark::DoNotOptimize(list.get());
  }
}

// Opens the database and prepares the statement in every round, to match the loader, which also
// starts afresh each time.
void BM_ReferenceOwnList(benchmark::State& state) {
  Library();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Library().section_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "select * from items where item_id = ?", -1, &statement, nullptr);
    size_t bytes = 0;
    for (int32_t id : Library().ids) {
      sqlite3_bind_int(statement, 1, id);
      while (sqlite3_step(statement) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(statement); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(statement, c));
      // SQLite refuses to bind a new value to a statement that has been stepped and not reset.
      sqlite3_reset(statement);
    }
    benchmark::DoNotOptimize(bytes);
    // Must come before the close: sqlite3_close fails with SQLITE_BUSY and keeps the connection
    // open while a statement remains.
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_LoaderM3U)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceM3U)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderOwnList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceOwnList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before any benchmark runs, as the loaders create item lists.
  solvan::objects::UseSuiteTypeLibraryFile(std::string(PLAYLIST_FUZZ_STAGE_DIR) + "/SolvanSuite.tlb");
  return solvan::testing::RunSideBySide(argc, argv, "Loader");
}
