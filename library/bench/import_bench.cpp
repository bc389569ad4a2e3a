// The import run end to end: 10,000 generated MP3 files (ID3v2.3, eight text
// frames and a 12 KB picture) imported into a new section through a saved
// import and its plug-in (tags read, item added, seven tags saved), against
// two references in the same run:
// - a minimal TagLib + SQLite program inserting the same nine fields (name,
//   location, seven tags) into one plain table in one transaction;
// - TagLib with the library's own SQL (insert, then the tag columns) through
//   plain sqlite3 on a section file, committed and compacted as the library
//   does.
// The three run in turn, three rounds; each round prints files per second
// and the ratios, then the medians follow.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/tags/bench/id3_bench_files.h"
#include "interfaces/library.h"
#include "library/imports.h"
#include "library/media_library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::LoadComLibrary;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::OleCheck;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::files::kInstallKeyPath;

namespace fs = std::filesystem;

namespace {

// Also the numerator of the reported rate and the count that both reference runs must reach.
constexpr int kFiles = 10000;
// An odd number gives the median a true middle value.
constexpr int kRounds = 3;
// The plug-in description and the saved import must carry the same identifier.
const std::string kPluginId = "{8D3C6E21-5A7B-4C09-B1E4-2F6A0D9C7B13}";
// The order is that of Fields::tags: the update statement takes its columns from here and its
// values from there, by the same index.
const char* const kTagNames[] = {"title", "artist", "album", "genre", "year", "track", "comment"};

std::unique_ptr<ScopedTestRegistry> g_registry;
std::vector<std::shared_ptr<ComLibrary>> g_servers;

// Paths are joined by plain concatenation, so each folder ends in a slash, and the registry's
// folder has to as well.
std::string Root() { return g_registry->folder(); }
std::string LibraryFolder() { return Root() + "library/"; }
std::string Media() { return Root() + "media/"; }

// A step answers DONE or ROW rather than OK, so all three pass. Any other code ends the program,
// so that no rate is printed for a broken run.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Runs once before any benchmark, outside all timing. The test registry comes first, because the
// folders lie below it and the keys and servers are registered after it.
void SetUpInstallation() {
  g_registry = std::make_unique<ScopedTestRegistry>();
  UseSuiteTypeLibraryFile(SUITE_TYPELIB);
  RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB);
  RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
  key.SetString("library", LibraryFolder());
  key.SetString("plugins", Root() + "plugins/");
  for (const char* server : {SOLVAN_LIBRARY_SERVER, TAG_IMPORT_PLUGIN}) {
    // Held in g_servers so that the libraries stay loaded until main clears the list.
    g_servers.push_back(LoadComLibrary(server));
    if (g_servers.back()->register_server()() != S_OK) std::abort();
  }
  fs::create_directories(Root() + "plugins/tags");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(Root() + "plugins/tags/tags.plugin")
      << "<plugin-description><plugin-name>Tags</plugin-name><plugin-id>" << kPluginId
      << "</plugin-id><plugin-type>import</plugin-type><plugin-version>1.0</plugin-version>"
      << "<short-description>MP3 files with their tags</short-description><program-details><main-file>"
      << TAG_IMPORT_PLUGIN << "</main-file></program-details></plugin-description>";
  fs::create_directories(LibraryFolder());
  fs::create_directories(Media());
  WriteId3BenchFiles(Media(), kFiles);
}

// The nine fields of one file as TagLib reads them.
struct Fields {
  std::string name, location, tags[7];
};

// Answers false when TagLib cannot open the file or finds no tag object. Such a file is not
// counted, and the run then ends with "files missing".
bool ReadWithTagLib(const fs::path& path, Fields& f) {
  // The false argument skips the audio properties, so only the tags are read.
  TagLib::FileRef file(path.c_str(), false);
  if (file.isNull() || !file.tag()) return false;
  const TagLib::Tag* tag = file.tag();
  f.location = path.string();
  // With true, to8Bit gives UTF-8, the encoding that sqlite3_bind_text expects.
  f.tags[0] = tag->title().to8Bit(true);
  f.tags[1] = tag->artist().to8Bit(true);
  f.tags[2] = tag->album().to8Bit(true);
  f.tags[3] = tag->genre().to8Bit(true);
  // TagLib answers 0 for a missing year or track, which is stored as the text "0".
  f.tags[4] = std::to_string(tag->year());
  f.tags[5] = std::to_string(tag->track());
  f.tags[6] = tag->comment().to8Bit(true);
  // An untitled file is named after its file name, so the name is not left empty.
  f.name = f.tags[0].empty() ? path.filename().string() : f.tags[0];
  return true;
}

// Reads every MP3 file below the media folder with TagLib and hands its
// fields on; answers how many there were.
template <class Use>
int ForEachFile(Use use) {
  int count = 0;
  for (const auto& e : fs::recursive_directory_iterator(Media())) {
    Fields f;
    // The tests run from left to right, so TagLib opens a file only after its type and extension
    // have matched.
    if (!e.is_regular_file() || e.path().extension() != ".mp3" || !ReadWithTagLib(e.path(), f)) continue;
    use(f);
    ++count;
  }
  return count;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the step. Indexes
// start at 1.
void Bind(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The library multiplies the value by the iterations and divides by the measured time: 10,000
// files in 4 seconds give 2,500. RatioReporter finds the counter by this name.
void ReportRate(benchmark::State& state) {
  state.counters["files_per_second"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// A fresh file for one run, removed outside the timing.
void RemoveUntimed(benchmark::State& state, const std::string& file) {
  // Removing a file that does not exist is no error, so the first round needs no special case.
  state.PauseTiming();
  fs::remove(file);
  state.ResumeTiming();
}

// Only the import's Run and what follows it in the loop are timed; creating, filling and saving
// the import happens while the clock is paused.
void ImportRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The section and the saved imports of the round before must go, or this round would not start
    // from an empty section.
    fs::remove(LibraryFolder() + "Music.mlf");
    fs::remove(LibraryFolder() + "library.imports");
    auto imports = MakeCom<TSLImports>(LibraryFolder());
    ComPtr<ISLImport> import;
    OleCheck(imports->Add(import.put()));
    OleCheck(import->put_Name("Music"));
    OleCheck(import->put_Section("Music"));
    OleCheck(import->put_PluginID(kPluginId));
    ComPtr<ISolvanItem> props;
    OleCheck(import->get_Properties(props.put()));
    OleCheck(props->put_Values(Variant("folder"), Variant(Media())));
    OleCheck(import->Save());
    state.ResumeTiming();
    std::string error;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Failure can arrive in two ways: as an HRESULT, which OleCheck handles, or as a false ok with
    // its text in error.
    OleCheck(import->Run(nullptr, &error, &ok));
    if (!ok) state.SkipWithError(error.c_str());
  }
  ReportRate(state);
}

void TagLibSqlite(benchmark::State& state) {
  const std::string file = Root() + "minimal.db";
  for (auto _ : state) {
    RemoveUntimed(state, file);
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    // The begin at the end opens the transaction that holds all the inserts, so SQLite does not
    // commit each row by itself.
    Check(sqlite3_exec(db,
                       "create table songs ( name text , location text , title text , artist text , album text , "
                       "genre text , year text , track text , comment text ); begin;",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into songs values ( ? , ? , ? , ? , ? , ? , ? , ? , ? )", -1, &insert,
                             nullptr),
          db);
    const int added = ForEachFile([&](const Fields& f) {
      Bind(insert, 1, f.name);
      Bind(insert, 2, f.location);
      // Parameters 1 and 2 are name and location, so the seven tags take 3 to 9.
      for (int t = 0; t < 7; ++t) Bind(insert, t + 3, f.tags[t]);
      Check(sqlite3_step(insert), db);
      // A reset statement can be stepped again. It keeps its old bindings, but all nine are set
      // anew for each file.
      sqlite3_reset(insert);
    });
    // Finalized before the close, because sqlite3_close refuses while statements remain.
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    if (added != kFiles) state.SkipWithError("files missing");
  }
  ReportRate(state);
}

void TagLibLibrarySql(benchmark::State& state) {
  const std::string file = LibraryFolder() + "Plain.mlf";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    // Declared outside the block below, since the text is built there and prepared after the
    // library's objects are gone.
    std::string update = "update items set ";
    {
      // A new section with the seven tags claimed, made by the library.
      auto library = MakeCom<TMediaLibrary>(LibraryFolder());
      // These pointers end with the block, so the library's objects are released before plain
      // sqlite3 opens the same file.
      ComPtr<ISLSection> section;
      OleCheck(library->OpenSection("Plain", VARIANT_TRUE, section.put()));
      VARIANT_BOOL added = VARIANT_FALSE;
      for (const char* name : kTagNames) OleCheck(section->AddTag(name, &added));
      ComPtr<IDB> db = TSQLiteDatabase::Create(file);
      for (int t = 0; t < 7; ++t) {
        // The column of a tag is known only once the tag is claimed, so it is read from the
        // section. The finished statement has parameters 1 to 7 for the tags and 8 for the item.
        ComPtr<IDBTable> column = db->GetTableArgs("select tag_col from tags where tag_name = ?", {kTagNames[t]});
        update += std::string(t ? " , " : "") + column->Field(0) + " = ?";
      }
      update += " where item_id = ?";
    }
    state.ResumeTiming();
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    // SQL functions belong to one connection, so this one must be given its own idt_now; it
    // answers a constant 1.
    sqlite3_create_function(db, "idt_now", 0, SQLITE_UTF8, nullptr,
                            [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int(c, 1); }, nullptr,
                            nullptr);
    // Takes the write lock at once instead of at the first insert.
    Check(sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr), db);
    sqlite3_stmt *insert = nullptr, *set = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into items ( item_name , item_location , item_date ) values ( ? , ? , 0 )",
                             -1, &insert, nullptr),
          db);
    Check(sqlite3_prepare_v2(db, update.c_str(), -1, &set, nullptr), db);
    const int added = ForEachFile([&](const Fields& f) {
      Bind(insert, 1, f.name);
      Bind(insert, 2, f.location);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
      for (int t = 0; t < 7; ++t) Bind(set, t + 1, f.tags[t]);
      // Ties the update to the row just inserted, which relies on item_id being the table's rowid.
      sqlite3_bind_int64(set, 8, sqlite3_last_insert_rowid(db));
      Check(sqlite3_step(set), db);
      sqlite3_reset(set);
    });
    sqlite3_finalize(insert);
    sqlite3_finalize(set);
    // The commit has to come first, because SQLite refuses to vacuum inside a transaction.
    Check(sqlite3_exec(db, "commit; vacuum;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    if (added != kFiles) state.SkipWithError("files missing");
  }
  ReportRate(state);
}

// Collects each round's rates and prints the ratios per round and their medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("files_per_second");
      if (it == r.counters.end()) continue;
      const std::string name = r.benchmark_name();
      // Cuts the name at the first slash: "ImportRun/round:2" becomes "ImportRun", so the rounds
      // of one benchmark gather under one key in the order they ran.
      rates_[name.substr(0, name.find('/'))].push_back(it->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark that did not run, for example through a command-line filter, gets an empty list
    // here, and the loop below then does nothing.
    const auto& ours = rates_["ImportRun"];
    const auto& minimal = rates_["TagLibSqlite"];
    const auto& plain = rates_["TagLibLibrarySql"];
    std::vector<double> to_minimal, to_plain;
    for (size_t i = 0; i < ours.size() && i < minimal.size() && i < plain.size(); ++i) {
      // Above 1 means the import run was faster: 3,000 against 6,000 files per second gives 0.50.
      to_minimal.push_back(ours[i] / minimal[i]);
      to_plain.push_back(ours[i] / plain[i]);
      std::printf("round %zu: import run %.0f files/s, TagLib + SQLite %.0f, TagLib + library SQL %.0f; "
                  "ratios %.2f and %.2f\n",
                  i + 1, ours[i], minimal[i], plain[i], to_minimal.back(), to_plain.back());
    }
    // Median reads an element without checking, so it must not be given an empty list.
    if (to_minimal.empty()) return;
    std::printf("median: import run / TagLib + SQLite = %.2f; import run / TagLib + library SQL = %.2f\n",
                Median(to_minimal), Median(to_plain));
  }

 private:
  // Takes a copy, so sorting leaves the caller's order by round alone. Three values give index 1;
  // an even count would give the upper of the two middle ones.
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  SetUpInstallation();
  // In turn, so that a change of the machine's load meets all three alike.
  for (int round = 1; round <= kRounds; ++round) {
    const std::string n = "/round:" + std::to_string(round);
    // One iteration is enough, as it already covers all the files; it also gives one rate per
    // round.
    benchmark::RegisterBenchmark(("ImportRun" + n).c_str(), ImportRun)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TagLibSqlite" + n).c_str(), TagLibSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TagLibLibrarySql" + n).c_str(), TagLibLibrarySql)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Unloads the servers before the test registry they were registered in goes, and does both
  // before static destruction begins.
  g_servers.clear();
  g_registry.reset();
  return 0;
}
