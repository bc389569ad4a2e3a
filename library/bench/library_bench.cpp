// The library against plain SQLite doing the same SQL, side by side in one
// run: adding 100,000 items with 10 tags in one transaction, a search over
// every tag, and building a level of 20,000 distinct multi-valued artists.
// Each pair prints the library's time divided by the reference's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "library/media_library.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::objects::UseSuiteTypeLibraryFile;

namespace {

constexpr int kItems = 100000;
constexpr int kArtists = 20000;
const char* const kTags[] = {"Artist", "Album", "Genre", "Year", "Track", "Composer", "Mood", "Rating", "Comment", "Label"};

// Made on the first call and kept until the program ends, so all the benchmarks share one folder
// and a section filled by one can be read by the next. Callers append a file name directly, so the
// path has to end with a separator.
const std::string& Folder() {
  static const solvan::testing::TempFolder folder("solvan-library-bench");
  return folder.Path();
}

// Two artists per item, from 20,000 in all.
std::string TagValue(int item, int tag) {
  // The pair depends on item modulo 20,000: item 5 gives "|Artist 5|Artist 38|", and so does item
  // 20005. The 100,000 items therefore carry 20,000 distinct texts here, five items to a text.
  if (tag == 0) return "|Artist " + std::to_string(item % kArtists) + "|Artist " + std::to_string((item * 7 + 3) % kArtists) + "|";
  // The other tags repeat with a period of their own. Album has 97 + 13 = 110 values, so item 250
  // gets "Album 30".
  return std::string(kTags[tag]) + " " + std::to_string(item % (97 + tag * 13));
}

ComPtr<ISLSection> OpenSection(const std::string& name, bool fresh) {
  // Removing a file that does not exist is not an error, so the first run needs no check.
  if (fresh) std::filesystem::remove(Folder() + name + ".mlf");
  auto library = MakeCom<TMediaLibrary>(Folder());
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection(name, VARIANT_TRUE, section.put()));
  return section;
}

// Row and done are the normal answers of sqlite3_step, so one check serves both exec and step. Any
// other code ends the whole program, and no ratio is printed from a failed run.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// A plain connection to a section file, with the function its triggers call.
sqlite3* OpenPlain(const std::string& name) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((Folder() + name + ".mlf").c_str(), &db), db);
  // SQLite keeps such functions per connection and not in the file, so they have to be registered
  // again on a plain connection. Without this, preparing a statement whose trigger calls idt_now
  // fails.
  sqlite3_create_function(db, "idt_now", 0, SQLITE_UTF8, nullptr,
                          [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int(c, 1); }, nullptr, nullptr);
  return db;
}

// Leaves the section "Added" filled on disk. The search and artist benchmarks of both kinds read
// that file, so this one has to run before them.
void AddWithLibrary(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ComPtr<ISLSection> s = OpenSection("Added", true);
    state.ResumeTiming();
    VARIANT_BOOL started = VARIANT_FALSE;
    OleCheck(s->BeginUpdate(&started));
    for (int i = 0; i < kItems; ++i) {
      ComPtr<ISLItem> item;
      OleCheck(s->AddItem("Item " + std::to_string(i), "/media/" + std::to_string(i) + ".mp3", item.put()));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      for (int t = 0; t < 10; ++t) OleCheck(tags->put_Values(Variant(kTags[t]), Variant(TagValue(i, t))));
      // Ten values are set and then saved with one call, the counterpart of the single ten-column
      // update in AddWithSqlite.
      OleCheck(item->SaveTags());
    }
    OleCheck(s->EndUpdate());
  }
}

// The library makes the file and its tags outside the timing, so the plain statements write into
// the library's own tables and fire the same triggers.
void AddWithSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ComPtr<ISLSection> s = OpenSection("AddedPlain", true);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The update below names the columns tag_1 to tag_10 and relies on the tags getting them in
    // this order in a fresh section.
    for (const char* tag : kTags) OleCheck(s->AddTag(tag, &ok));
    // Lets go of the section before the plain connection opens the file, as a lock still held
    // there would make "begin immediate" fail.
    s = nullptr;
    sqlite3* db = OpenPlain("AddedPlain");
    std::string update = "update items set ";
    // Gives "tag_1 = ?, tag_2 = ?" and so on, so parameters 1 to 10 are the tags and 11 is the
    // item id.
    for (int t = 0; t < 10; ++t) update += (t ? ", tag_" : "tag_") + std::to_string(t + 1) + " = ?";
    update += " where item_id = ?";
    state.ResumeTiming();
    Check(sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr), db);
    sqlite3_stmt *insert = nullptr, *set = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into items ( item_name , item_location , item_date ) values ( ? , ? , 0 )", -1,
                             &insert, nullptr), db);
    Check(sqlite3_prepare_v2(db, update.c_str(), -1, &set, nullptr), db);
    for (int i = 0; i < kItems; ++i) {
      std::string name = "Item " + std::to_string(i), location = "/media/" + std::to_string(i) + ".mp3";
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, location.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), db);
      // A statement that was stepped has to be reset before new values can be bound; otherwise
      // SQLite refuses the bind.
      sqlite3_reset(insert);
      // The text is a temporary that dies at the end of this statement, so SQLite has to take its
      // own copy, which SQLITE_TRANSIENT asks for.
      for (int t = 0; t < 10; ++t) sqlite3_bind_text(set, t + 1, TagValue(i, t).c_str(), -1, SQLITE_TRANSIENT);
      // Has to be read before the next insert on this connection. Inserts made by a trigger do not
      // disturb it once the trigger has ended.
      sqlite3_bind_int64(set, 11, sqlite3_last_insert_rowid(db));
      Check(sqlite3_step(set), db);
      sqlite3_reset(set);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(set);
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
    // VACUUM cannot run inside a transaction, so it follows the commit. It counts towards the
    // reference time.
    Check(sqlite3_exec(db, "vacuum", nullptr, nullptr, nullptr), db);
    state.PauseTiming();
    sqlite3_close(db);
    // The benchmark loop expects a running timer when an iteration ends.
    state.ResumeTiming();
  }
}

// The searched section: the one the library benchmark filled.
const char* const kSearch = "*artist 1234|*";

void SearchAllWithLibrary(benchmark::State& state) {
  // By TagValue's formula ten items name Artist 1234: items 1234 and 3033, and those numbers plus
  // 20,000, 40,000, 60,000 and 80,000.
  ComPtr<ISLSection> s = OpenSection("Added", false);
  int32_t found = 0;
  for (auto _ : state) {
    ComPtr<ISLItemList> list;
    OleCheck(s->SearchAll(kSearch, list.put()));
    OleCheck(list->get_Count(&found));
  }
  state.counters["found"] = found;
}

void SearchAllWithSqlite(benchmark::State& state) {
  sqlite3* db = OpenPlain("Added");
  std::string where;
  // Each test ends in "or", and the item_name test closes the chain. The numbered ?1 lets one bind
  // serve all eleven tests.
  for (int t = 1; t <= 10; ++t) where += " ( lower( tag_" + std::to_string(t) + " ) like ?1 ) or ";
  where += " ( lower( item_name ) like ?1 ) ";
  int found = 0;
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    Check(sqlite3_prepare_v2(db, ("select * from items where " + where).c_str(), -1, &q, nullptr), db);
    sqlite3_bind_text(q, 1, "%artist 1234|%", -1, SQLITE_STATIC);
    std::vector<std::string> cells;
    // Reset per iteration, so the counter shows the hits of one search and not their sum.
    found = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(q); ++c) {
        const unsigned char* text = sqlite3_column_text(q, c);
        // SQLite's text pointer is valid only until the next step, so it is copied. A NULL column
        // gives a null pointer, from which a string must not be built.
        cells.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      ++found;
    }
    sqlite3_finalize(q);
    benchmark::DoNotOptimize(cells);
  }
  state.counters["found"] = found;
  sqlite3_close(db);
}

void ArtistLevelWithLibrary(benchmark::State& state) {
  ComPtr<ISLSection> s = OpenSection("Added", false);
  int32_t views = 0;
  OleCheck(s->get_ViewCount(&views));
  // The benchmark library may call this function several times while it settles on an iteration
  // count. The views stay in the file, so they are added only once.
  if (views == 0) {
    ComPtr<ISLView> view, other;
    OleCheck(s->AddView("Artists", view.put()));
    OleCheck(s->AddView("Other", other.put()));
    ComPtr<ISLViewStep> step;
    OleCheck(view->AddStep("Artist", step.put()));
  }
  ComPtr<ISLViewNavigator> nav;
  OleCheck(s->CreateNavigator(nav.put()));
  int32_t entries = 0;
  for (auto _ : state) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    OleCheck(nav->Select(0, &ok));
    OleCheck(nav->get_EntryCount(&entries));
    state.PauseTiming();
    // Goes back outside the timing, so that the next Select(0) starts from the same level.
    OleCheck(nav->Back(&ok));
    state.ResumeTiming();
  }
  state.counters["entries"] = entries;
}

void ArtistLevelWithSqlite(benchmark::State& state) {
  sqlite3* db = OpenPlain("Added");
  size_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    // Groups by the whole stored text and does not split it into single artists. max( item_image )
    // is NULL for a group without images, which becomes an empty caption below.
    Check(sqlite3_prepare_v2(db, "select tag_1 , max( item_image ) from items group by tag_1 order by lower ( tag_1 )",
                             -1, &q, nullptr), db);
    std::vector<std::pair<std::string, std::string>> captions;
    while (sqlite3_step(q) == SQLITE_ROW) {
      const unsigned char* a = sqlite3_column_text(q, 0);
      const unsigned char* b = sqlite3_column_text(q, 1);
      captions.emplace_back(a ? reinterpret_cast<const char*>(a) : "", b ? reinterpret_cast<const char*>(b) : "");
    }
    sqlite3_finalize(q);
    rows = captions.size();
    benchmark::DoNotOptimize(captions);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_close(db);
}

// Prints each library/reference pair's ratio after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keyed by the full run name, so a later run of the same name replaces the earlier time.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"Add", "SearchAll", "ArtistLevel"}) {
      // Matched as prefixes below, because a run name can carry a suffix: Iterations(1) makes it
      // "AddWithLibrary/iterations:1". Times of 1200 and 800 print 1.50. A pair with one side
      // filtered out prints nothing.
      std::string lib = std::string(name) + "WithLibrary", ref = std::string(name) + "WithSqlite";
      for (auto& [key, t] : times_)
        if (key.rfind(lib, 0) == 0)
          for (auto& [key2, t2] : times_)
            if (key2.rfind(ref, 0) == 0 && t2 > 0)
              std::printf("%s: library / plain sqlite3 = %.2f\n", name, t / t2);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  UseSuiteTypeLibraryFile(SUITE_TYPELIB);
  // Benchmarks run in the order they are registered, so "Added" is filled before it is searched.
  // One iteration is fixed because each already adds 100,000 items.
  benchmark::RegisterBenchmark("AddWithLibrary", AddWithLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("AddWithSqlite", AddWithSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SearchAllWithLibrary", SearchAllWithLibrary)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SearchAllWithSqlite", SearchAllWithSqlite)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ArtistLevelWithLibrary", ArtistLevelWithLibrary)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ArtistLevelWithSqlite", ArtistLevelWithSqlite)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
