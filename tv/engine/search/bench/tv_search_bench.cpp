// The listings searches over 200,000 programmes (300 channels, 14 days,
// programmes of 15 to 45 minutes), each against its reference: the same SQL
// with the same values through a plain sqlite3_prepare_v2 / sqlite3_step
// loop that copies the 13 columns of every row, on the same file in the same
// run. Prints the ratio of the medians for each search kind; the goal is at
// most 1.2. Also times GetAsSolvanItem of a 1,000-programme page and 10,000
// ascending programme group keys against std::map.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/bench/median_reporter.h"
#include "foundation/path_utils.h"
#include "platform/registry/testing.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/search/program_groups.h"
#include "tv/engine/search/program_query.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/tvengine/make_listings.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::DateToUnix;
using solvan::oleauto::Variant;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::db::SQLArg;

namespace {

using solvan::tv::TQueryCondition;

// A Monday, so the fourteen generated days are two whole weeks, Monday to Sunday, and a search by
// day of the week finds two of each day.
const DATE kFirstDay = DateFromParts(2026, 12, 14);
// Dates are day counts, so hours go in as fractions of 24. The 20.0 matters: 20 / 24 in integers
// is 0 and would put the time at midnight instead of 20:00 on Thursday 17 December.
const DATE kNow = kFirstDay + 3 + 20.0 / 24;  // the fourth day, 20:00

struct Files {
  std::string folder, listings;
};

// Builds the listings file on the first call and hands out the same paths afterwards, so both
// sides of each comparison read one file. The process id in the folder name keeps two runs at once
// apart; main removes the folder at the end.
const Files& BenchFiles() {
  static const Files files = [] {
    Files f;
    f.folder = (std::filesystem::temp_directory_path() / ("tv-search-bench-" + std::to_string(getpid()))).string();
    f.listings = f.folder + "/tv/listings.1.dat";
    solvan::tv::TListingsRecipe recipe;
    // These values set the size: 300 channels times 14 days times 1,440 minutes, at about 30
    // minutes a programme, gives roughly 201,600 programmes.
    recipe.channels = 300;
    recipe.days = 14;
    recipe.first_day = kFirstDay;
    recipe.min_minutes = 15;
    recipe.max_minutes = 45;
    const int64_t count = solvan::tv::MakeListings(f.listings, recipe);
    std::printf("listings: %lld programmes\n", static_cast<long long>(count));
    return f;
  }();
  return files;
}

// One search: how the listings object is asked, and the query it runs.
struct Kind {
  // Also the benchmark's name after "reference/" or "listings/", and main finds the two times by
  // it again, so it must be unique among the kinds.
  const char* name;
  // Must ask for the same search as query describes, or the ratio compares different work. The
  // "rows" counters of the two benchmarks show whether they agree.
  std::function<void(ITVListings&, ComPtr<ITVProgramList>&)> ask;
  std::function<solvan::tv::TProgramQuery()> query;
};

// A condition with the time written into the SQL text as a packed integer, so it has no bound
// values. The format needs exactly one %d.
TQueryCondition Packed(const char* format, DATE when) {
  return TQueryCondition{Format(format, {DateTimeToPacked(when)}), {}};
}

// Takes the start time, limit and conditions from the parsed text, with kNow as the parser's
// current time. It must equal the fixed clock set in main, or "now" could mean different moments
// on the two sides.
solvan::tv::TProgramQuery Custom(const char* text) {
  const auto s = solvan::tv::ParseCustomSearch(text, kNow);
  return solvan::tv::BuildProgramQuery(s.from_time, s.limit, 0, s.conditions, "start_time");
}

// Each entry pairs a call on the listings object with the query meant to match it, down to the
// sort order: title searches sort by title and then start time, the others by start time alone.
// The keyword modes 1, 2 and 3 stand beside the ANY, ALL and EXACT constants.
std::vector<Kind> Kinds() {
  using solvan::tv::BuildProgramQuery;
  using solvan::tv::KeywordCondition;
  using solvan::tv::TextCondition;
  // Two hours after kNow, so the guide page runs from 20:00 to 22:00, with programmes starting at
  // 22:00 left out.
  const DATE page = kNow + 2.0 / 24;
  std::vector<Kind> kinds = {
      {"title exact", [](ITVListings& l, auto& r) { l.SearchByTitle("news hour", 0, kNow, 0, r.put()); },
       [] { return BuildProgramQuery(kNow, 0, 0, {TextCondition("search_title", "news hour")}, "search_title,start_time"); }},
      {"title prefix", [](ITVListings& l, auto& r) { l.SearchByTitle("news*", 0, kNow, 0, r.put()); },
       [] { return BuildProgramQuery(kNow, 0, 0, {TextCondition("search_title", "news*")}, "search_title,start_time"); }},
      {"keywords any",
       [](ITVListings& l, auto& r) { l.SearchByKeywords("ocean island", TV_KWD_SEARCH_TYPE_ANY, 0, kNow, 0, r.put()); },
       [] { return BuildProgramQuery(kNow, 0, 0, {KeywordCondition("ocean island", 1)}, "start_time"); }},
      {"keywords all",
       [](ITVListings& l, auto& r) { l.SearchByKeywords("world cup", TV_KWD_SEARCH_TYPE_ALL, 0, kNow, 0, r.put()); },
       [] { return BuildProgramQuery(kNow, 0, 0, {KeywordCondition("world cup", 2)}, "start_time"); }},
      {"keywords exact",
       [](ITVListings& l, auto& r) { l.SearchByKeywords("news hour", TV_KWD_SEARCH_TYPE_EXACT, 0, kNow, 0, r.put()); },
       [] { return BuildProgramQuery(kNow, 0, 0, {KeywordCondition("news hour", 3)}, "start_time"); }},
      {"guide page", [page](ITVListings& l, auto& r) { l.SearchByTimeSlice(kNow, page, 0, 0, r.put()); },
       [page] { return BuildProgramQuery(kNow, 0, 0, {Packed("( start_time < %d )", page)}, "start_time"); }},
      {"start time", [](ITVListings& l, auto& r) { l.SearchByStartTime(kNow, kNow + 1.0 / 24, 0, 0, r.put()); },
       [] {
         // Both ends of the range are conditions here and the builder's own start time is 0; the
         // guide page passes kNow as that start time instead.
         return BuildProgramQuery(0, 0, 0, {Packed("( start_time >= %d )", kNow), Packed("( start_time < %d )", kNow + 1.0 / 24)},
                                  "start_time");
       }},
      {"type", [](ITVListings& l, auto& r) { l.SearchByProgramType("MV", kNow, kNow + 1, 0, 0, r.put()); },
       [] {
         return BuildProgramQuery(0, 0, 0,
                                  {TQueryCondition{"(program_type = ?)", {SQLArg("MV")}},
                                   Packed("( start_time >= %d )", kNow), Packed("( start_time < %d )", kNow + 1)},
                                  "start_time");
       }},
      {"equality key", [](ITVListings& l, auto& r) { l.SearchByEqualityKey("news hour.7", 0, 0, 0, r.put()); },
       [] { return BuildProgramQuery(0, 0, 0, {TQueryCondition{"(external_id = ?)", {SQLArg("news hour.7")}}}, "start_time"); }},
      {"person", [](ITVListings& l, auto& r) { l.SearchByPerson(17, 0, kNow, 0, r.put()); },
       [] {
         return BuildProgramQuery(
             kNow, 0, 0, {TQueryCondition{"(id in (select program_id from program_people where person_id = 17))", {}}},
             "start_time");
       }},
  };
  for (const char* text : {"\\limit 200\\start >= now", "\\movies-only", "\\genre news", "\\title news*, weather",
                           "\\keywords all world cup\\day sat, sun"}) {
    // The lambdas keep only the pointer, which stays valid because the texts are string literals.
    kinds.push_back({text, [text](ITVListings& l, auto& r) {
                       std::string error;
                       l.CustomSearch(text, &error, r.put());
                     },
                     [text] { return Custom(text); }});
  }
  return kinds;
}

// The day of the week of a packed time, Monday 1 to Sunday 7, as every
// connection of the system offers it.
void DayOf(sqlite3_context* context, int, sqlite3_value** args) {
  const int32_t packed = sqlite3_value_int(args[0]);
  int day = 0;
  // An exception must not pass through SQLite's C code, so a time that can't be converted gives
  // day 0, the same as a packed time of 0.
  try {
    if (packed != 0) day = DateToParts(PackedToDateTime(packed)).day_of_week;
    // The date parts count Sunday as 0, which would look like no day at all, so it becomes 7: 20
    // December 2026 gives 7, 14 December gives 1.
    if (packed != 0 && day == 0) day = 7;
  } catch (const std::exception&) {
    day = 0;
  }
  sqlite3_result_int(context, day);
}

// Opening the file and building the query stay outside the timed loop; preparing, binding,
// stepping, copying and freeing the rows are inside it.
void Reference(benchmark::State& state, const Kind& kind) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(BenchFiles().listings.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQL that calls idt_dayof can't be prepared on a connection that lacks the function, so this
  // plain connection registers it too.
  sqlite3_create_function(db, "idt_dayof", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DayOf, nullptr, nullptr);
  const solvan::tv::TProgramQuery query = kind.query();
  size_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, query.sql.c_str(), -1, &stmt, nullptr);
    // SQLite numbers its parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it take its own
    // copy of the text.
    for (size_t i = 0; i < query.args.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), query.args[i].text().c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::array<std::string, 13>> copied;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text SQLite returns lasts only until the next step, so it is copied here. A NULL
      // column leaves its string empty.
      auto& row = copied.emplace_back();
      for (int c = 0; c < 13; ++c)
        if (const unsigned char* t = sqlite3_column_text(stmt, c)) row[c] = reinterpret_cast<const char*>(t);
    }
    // Has to come before the close below, since sqlite3_close refuses a connection with open
    // statements.
    sqlite3_finalize(stmt);
    rows = copied.size();
    benchmark::DoNotOptimize(copied);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_close(db);
}

// One listings object serves all iterations, so its creation isn't timed. Each iteration starts
// with an empty list pointer, and releasing the result counts towards the time, as freeing the
// copied rows does in Reference.
void Ours(benchmark::State& state, const Kind& kind) {
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(BenchFiles().listings, 1);
  int32_t count = 0;
  for (auto _ : state) {
    ComPtr<ITVProgramList> list;
    kind.ask(*listings, list);
    if (list) list->get_Count(&count);
    benchmark::DoNotOptimize(count);
  }
  state.counters["rows"] = count;
}

void BM_ItemsOfAPage(benchmark::State& state) {
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(BenchFiles().listings, 1);
  ComPtr<ITVProgramList> page;
  // The search runs once, before timing starts; the loop measures only fetching the programmes and
  // turning them into items.
  listings->SearchByTimeSlice(kNow, 0, 0, 1000, page.put());
  for (auto _ : state) {
    int32_t count = 0;
    page->get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVProgram> p;
      page->get_Items(i, p.put());
      ComPtr<ISolvanItem> item;
      p->GetAsSolvanItem(item.put());
      benchmark::DoNotOptimize(item);
    }
  }
}
BENCHMARK(BM_ItemsOfAPage)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_GroupKeysAscending(benchmark::State& state) {
  for (auto _ : state) {
    ComPtr<ITVProgramGroups> groups = MakeCom<TTVProgramGroups>();
    // Keys 0 to 9,999 arrive in order, so each new key belongs after all earlier ones.
    for (int32_t k = 0; k < 10000; ++k) groups->Add(Variant(k), nullptr, VARIANT_FALSE);
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_GroupKeysAscending)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The yardstick for BM_GroupKeysAscending: the same keys in the same order, each with an empty
// vector. Keep the two loops alike, since main prints their ratio.
void BM_MapKeysAscending(benchmark::State& state) {
  for (auto _ : state) {
    std::map<int32_t, std::vector<int32_t>> groups;
    for (int32_t k = 0; k < 10000; ++k) groups.try_emplace(k);
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_MapKeysAscending)->Unit(benchmark::kMillisecond)->Repetitions(3);


}  // namespace

int main(int argc, char** argv) {
  // Comes before the type libraries are registered and, as the first local, is destroyed last.
  ScopedTestRegistry registry;
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB}) RegisterTypeLib(LoadTypeLibFile(file).get(), file);
  solvan::tv::AcquireTVTypeLibrary();
  // Holds the clock at kNow so that a search using "now" agrees with the reference query, whatever
  // day the benchmark runs.
  solvan::tv::ScopedFixedClock clock(DateToUnix(kNow));
  // Creates the file now, before any benchmark needs it.
  BenchFiles();
  const std::vector<Kind> kinds = Kinds();
  for (const Kind& kind : kinds) {
    // The two sides of a kind are registered next to each other, so by default they run close
    // together in time.
    benchmark::RegisterBenchmark((std::string("reference/") + kind.name).c_str(), Reference, kind)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("listings/") + kind.name).c_str(), Ours, kind)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Kind& kind : kinds) {
    const auto plain = reporter.times.find(std::string("reference/") + kind.name);
    const auto ours = reporter.times.find(std::string("listings/") + kind.name);
    // A filter on the command line can leave out either side, and then no ratio is printed. Times
    // of 1.10 and 1.00 print 1.10, within the goal of 1.2.
    if (plain != reporter.times.end() && ours != reporter.times.end() && plain->second > 0)
      std::printf("%-40s listings / plain sqlite3 loop: %.2f\n", kind.name, ours->second / plain->second);
  }
  const auto groups = reporter.times.find("BM_GroupKeysAscending"), map = reporter.times.find("BM_MapKeysAscending");
  if (groups != reporter.times.end() && map != reporter.times.end() && map->second > 0)
    std::printf("10,000 ascending group keys / std::map: %.2f\n", groups->second / map->second);
  solvan::tv::ReleaseTVTypeLibrary();
  std::error_code ec;
  // With an error code passed in, a folder that can't be removed doesn't throw and the run still
  // ends normally.
  std::filesystem::remove_all(BenchFiles().folder, ec);
  benchmark::Shutdown();
  return 0;
}
