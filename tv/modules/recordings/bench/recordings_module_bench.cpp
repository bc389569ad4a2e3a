// Filling the to-do list and the history of the scheduled recordings module
// for 1,000 and 10,000 schedules (as many coming as deleted ones, each with
// its programme on one of 20 channels), against a minimal program on the same
// listings file: the foundation's database layer running one joined query
// and building the same values into items. Side by side in one run; prints
// each ratio; the goal is 3 or less.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/locale/date_format.h"
#include "foundation/objects/item_list.h"
#include "foundation/path_utils.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "testing/guide_listings.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/typelib/typelib.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "tv/engine/db/listings_database.h"
#include "tv/modules/recordings/recording_times.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

// One fixture, built at the first call of Setup, registers the server, writes two lineups with
// their tuner configuration and fills a listings file for each. RunModule loads the module on the
// lineup of the wanted size and times the action message that makes it refill a menu, while
// RunReference times its own query and item building on the same file. Both compare the number of
// recordings with the benchmark's argument, and the reference also compares its number of values
// with the module's. The fixture remembers which lineup the module has loaded, so the benchmarks
// share one host and have to ask for their lineup through Use.
constexpr char kModule[] = "{28AF2B64-640B-4EC8-B2A3-4AFE0598047B}";

// Members are destroyed in reverse order, so the server library is released before the host. A
// loaded value of 0 stands for no module loaded yet; Use compares it with the wanted lineup.
struct Bench {
  std::unique_ptr<solvan::testing::PluginTestHost> host;
  std::shared_ptr<solvan::com::ComLibrary> server;
  int32_t small = 0, large = 0, loaded = 0;

  Bench() {
    // The local zone is fixed before a time is computed, so no clock change falls into the filled
    // range and an hour's schedule lasts 3600 seconds. tzset makes the C library take up the new
    // value.
    setenv("TZ", "UTC", 1);
    tzset();
    host = std::make_unique<solvan::testing::PluginTestHost>(RECORDINGS_FOLDER, true);
    if (FAILED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB))) std::abort();
    server = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    if (server->register_server()() != S_OK) std::abort();
    std::filesystem::create_directories(host->DataFolder() + "tv");
    small = guidetest::SaveLineup("Small");
    large = guidetest::SaveLineup("Large");
    // The stream is a temporary, closed at the end of this statement, so the configuration is
    // completely written before a module loads. The two ids come from SaveLineup and have to exist
    // by now.
    std::ofstream(host->DataFolder() + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"" << small << "\"><tuner device=\"a\" "
        << "instance=\"0\" graph=\"g\" id=\"x\"/></group><group lineup=\"" << large << "\"><tuner device=\"b\" "
        << "instance=\"0\" graph=\"g\" id=\"y\"/></group></tuner-config>";
    Fill(small, 1000);
    Fill(large, 10000);
  }
  // Fill and RunReference both take the path from here, which keeps the reference on the file that
  // was filled.
  std::string File(int32_t lineup) const {
    return host->DataFolder() + "tv/listings." + std::to_string(lineup) + ".dat";
  }
  // count coming schedules and as many deleted ones, an hour each.
  void Fill(int32_t lineup, int count) {
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(File(lineup));
    // All rows go into one transaction, ended by the Commit below. The large lineup gets 20,000
    // programmes and 20,000 schedules, and a commit per row would make the set-up very slow.
    db->BeginTransaction();
    for (int c = 1; c <= 20; ++c)
      db->ExecArgs("insert into channels ( channel_id , external_id , number , short_name , wanted ) values "
                   "( ? , ? , ? , ? , 1 )",
                   {c, "c" + std::to_string(c), c, "Channel " + std::to_string(c)});
    // Midnight 30 days ago. The small lineup's 2,000 hours run from there to about 53 days ahead,
    // so both lists hold past and future starts.
    const DATE base = std::floor(solvan::oleauto::Now()) - 30;
    for (int i = 1; i <= 2 * count; ++i) {
      // Hours lie end to end: i = 1 runs from 01:00 to 02:00 of the first day, and i = 2 starts at
      // 02:00.
      const int32_t start = DateTimeToPacked(base + i / 24.0), end = DateTimeToPacked(base + (i + 1) / 24.0);
      // Gives 1 to 20, the ids inserted above: i = 19 gives 20 and i = 20 gives 1. As the parity
      // of i also decides deletion, coming recordings fall on the ten even channels and deleted
      // ones on the ten odd ones.
      const int32_t channel = i % 20 + 1;
      const bool deleted = i % 2 == 0;
      // The programme of a deleted schedule gets schedule id 0, so the reference marks it "N"
      // under program-record and that of a coming one "Y".
      db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , subtitle , "
                   "search_title , schedule_id ) values ( ? , ? , ? , ? , ? , 'Part' , 'show' , ? )",
                   {i, channel, start, end, "Show " + std::to_string(i), deleted ? 0 : i});
      // Schedule and programme share the number i, so the join on program_id finds a programme for
      // each schedule.
      db->ExecArgs("insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , "
                   "title , start_time , end_time , hard_padding_before , hard_padding_after , "
                   "soft_padding_before , soft_padding_after , delete_on_conflict , wake_up , keep_until , status , "
                   "reason , deleted_by , created_by ) values ( ? , ? , 1 , ? , ? , 0 , ? , ? , ? , 0 , 0 , 0 , 0 , "
                   "0 , 1 , 0 , ? , '' , '' , 'bench' )",
                   {i, deleted ? 1 : 0, i, channel, "Show " + std::to_string(i), start, end,
                    deleted ? "FINISHED" : "NEW"});
    }
    db->Commit();
  }
  void Use(int32_t lineup) {
    // Loading fills the to-do list too, through start page 4. Callers do it outside their timed
    // loops, and a lineup already loaded is not loaded again.
    if (loaded == lineup) return;
    if (!host->Load(kModule, {{"lineup", std::to_string(lineup)}, {"startpage", "4"}})) std::abort();
    loaded = lineup;
  }
  ComPtr<ISolvanMenu> Menu(const char* name) {
    ComPtr<ISolvanScreen> screen = host->MadeScreen("TV-ScheduledRecordings");
    ComPtr<ISolvanControl> control;
    OleCheck(screen->get_Controls(name, control.put()));
    return control.As<ISolvanMenu>();
  }
  // What the menu holds: the count of the entry for all for the to-do list,
  // the entries for the history.
  int32_t Held(const char* name) {
    ComPtr<ISolvanMenu> menu = Menu(name);
    int32_t count = 0;
    OleCheck(menu->get_Count(&count));
    // The to-do menu has an entry per day, not per recording. With 1,000 coming recordings spread
    // over 84 days it holds 85 entries, and entry 0, the one for all, carries the count 1000.
    if (std::string(name) != "menu" || count == 0) return count;
    ComPtr<ISolvanItem> all;
    OleCheck(menu->get_Items(0, all.put()));
    return static_cast<int32_t>(solvan::oleauto::VariantToInt32(solvan::kit::ItemValue(all.get(), "count")));
  }
};

// The static is built at the first call, which both runners make before their timed loop, so
// filling the files is not measured.
Bench& Setup() {
  static Bench bench;
  return bench;
}

// A size other than 1000 means the large lineup.
int32_t LineupOf(Bench& b, int64_t size) { return size == 1000 ? b.small : b.large; }

// The module: the screen's action, as its start menu fires it.
void RunModule(benchmark::State& state, const char* action, const char* menu) {
  Bench& b = Setup();
  b.Use(LineupOf(b, state.range(0)));
  // Each pass is a complete refill: the module clears its menu, reads the schedules again and
  // builds new items.
  for (auto _ : state) b.host->Send("screen.execute-action", {{"action", Variant(action)}}, true);
  // The module logs a failing page step and goes on, so the loop cannot tell a broken fill from a
  // good one. The number held afterwards is what is checked.
  if (b.Held(menu) != state.range(0)) state.SkipWithError("the menu holds another number of recordings");
}

// The reference: one joined query, each row made into an item with the
// module's values in its order: the schedule's, the programme's (when there
// is one; its times overwrite the texts, as in the module) and the
// channel's. The bench's schedules carry no data values.
void RunReference(benchmark::State& state, bool deleted) {
  Bench& b = Setup();
  const solvan::locale::FormatSettings& format = solvan::locale::ProcessFormatSettings();
  // Opened before the loop, so the time measured is that of the query and the items.
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(b.File(LineupOf(b, state.range(0))));
  int32_t made = 0;
  // Holds the last pass's first item beyond its list, for the comparison of value counts at the
  // end.
  ComPtr<ISolvanItem> first;
  for (auto _ : state) {
    auto list = TSolvanItemList::Create();
    const DATE now = solvan::oleauto::Now();
    // Columns are read by position below: 0 to 10 are the schedule's, 11 to 23 the programme's, 24
    // to 32 the channel's. A column inserted in the middle moves the numbers after it. The left
    // joins keep schedules that have no programme or channel.
    ComPtr<IDBTable> rows = db->GetTableArgs(
        "select s.schedule_id , s.tuner_id , s.created_by , s.deleted_by , s.delete_on_conflict , s.title , "
        "s.start_time , s.end_time , s.status , s.reason , s.rs_id , p.id , p.channel_id , p.external_id , "
        "p.start_time , p.end_time , p.title , p.subtitle , p.tv_rating , p.movie_rating , p.program_type , "
        "p.sort_title , p.search_title , p.schedule_id , c.channel_id , c.external_id , c.number , c.short_name , "
        "c.long_name , c.network , c.frequency , c.image_id , c.wanted from schedules s left join programs p on "
        "p.id = s.program_id left join channels c on c.channel_id = s.channel_id where s.deleted = ? order by "
        "s.start_time",
        {deleted ? 1 : 0});
    for (; !rows->Eof(); rows->Next()) {
      ComPtr<ISolvanItem> item;
      OleCheck(list->AddNew(item.put()));
      // A null column reads as an empty text here and as 0 in number; Fill leaves several columns
      // unset, such as the ratings.
      auto text = [&](int column) { return Variant(rows->Field(column) ? rows->Field(column) : ""); };
      auto number = [&](int column) { return Variant(rows->Field(column) ? std::atoi(rows->Field(column)) : 0); };
      auto put = [&](const char* name, const Variant& value) { OleCheck(item->put_Values(Variant(name), value)); };
      const DATE start = PackedToDateTime(std::atoi(rows->Field(6)));
      const DATE end = PackedToDateTime(std::atoi(rows->Field(7)));
      const int64_t seconds = solvan::tv::recordings::DurationSeconds(start, end);
      // A DATE counts in days, so 3600 seconds become 1/24, which is formatted as "1:00" and
      // "01:00".
      const DATE length = static_cast<double>(seconds) / 86400.0;
      put("schedule-id", number(0));
      put("tuner-id", number(1));
      put("created-by", text(2));
      put("deleted-by", text(3));
      put("delete-on-conflict", Variant(std::atoi(rows->Field(4)) != 0));
      put("caption", text(5));
      put("program-start-time", Variant(solvan::locale::DateTimeToText(start, format)));
      put("program-end-time", Variant(solvan::locale::DateTimeToText(end, format)));
      put("duration", Variant(solvan::locale::FormatDateTime("h:nn", length, format)));
      put("duration-long", Variant(solvan::locale::FormatDateTime("hh:nn", length, format)));
      put("duration-minutes", Variant(static_cast<long long>(std::llround(static_cast<double>(seconds) / 60.0))));
      put("start-day", Variant(solvan::locale::FormatDayName(start, now, format)));
      put("status", text(8));
      put("reason", text(9));
      put("rs-id", number(10));
      // A null programme id means that the left join found no programme.
      if (rows->Field(11)) {
        const DATE program_start = PackedToDateTime(std::atoi(rows->Field(14)));
        const DATE program_end = PackedToDateTime(std::atoi(rows->Field(15)));
        const std::string tv_rating = rows->Field(18) ? rows->Field(18) : "";
        const std::string movie_rating = rows->Field(19) ? rows->Field(19) : "";
        put("program-id", number(11));
        put("channel-id", number(12));
        put("program-equality-key", text(13));
        put("program-start-time", Variant::FromDate(program_start));
        put("program-end-time", Variant::FromDate(program_end));
        put("program-title", text(16));
        put("program-subtitle", text(17));
        put("program-tv-rating", Variant(tv_rating));
        put("program-movie-rating", Variant(movie_rating));
        put("program-program-type", text(20));
        put("program-sort-title", text(21));
        put("program-search-title", text(22));
        put("program-schedule-id", number(23));
        put("program-duration", Variant(solvan::locale::FormatDateTime("h:nn", program_end - program_start, format)));
        // The movie rating goes before the TV rating; the latter is used when the former is empty.
        put("program-rating", Variant(movie_rating.empty() ? tv_rating : movie_rating));
        put("program-record", Variant(std::atoi(rows->Field(23) ? rows->Field(23) : "0") > 0 ? "Y" : "N"));
      }
      put("channel-id", number(24));
      put("channel-external-id", text(25));
      put("channel-number", number(26));
      put("channel-short-name", text(27));
      put("channel-long-name", text(28));
      put("channel-network", text(29));
      put("channel-frequency", text(30));
      put("channel-image-id", text(31));
      put("channel-wanted", Variant(!rows->Field(32) || std::atoi(rows->Field(32)) == 1));
      // Covers the two statuses that Fill writes, FINISHED and NEW; the module's StatusText knows
      // further ones.
      put("status-text", Variant(std::string(rows->Field(8)) == "FINISHED" ? "Recorded" : rows->Field(9)));
    }
    made = list->Count();
    first = nullptr;
    if (made > 0) OleCheck(list->get_Items(0, first.put()));
  }
  if (made != state.range(0)) return state.SkipWithError("the query gave another number of rows");
  // The same values as the module's: as many as its first history entry has.
  b.Use(LineupOf(b, state.range(0)));
  // The history serves for the to-do reference as well: the module fills the items of both lists
  // with the same method, so the value counts are comparable.
  b.host->Send("screen.execute-action", {{"action", Variant("history")}}, true);
  ComPtr<ISolvanItem> shown;
  OleCheck(b.Menu("history")->get_Items(0, shown.put()));
  int32_t ours = 0, module = 0;
  OleCheck(first->get_Count(&ours));
  OleCheck(shown->get_Count(&module));
  if (ours != module) state.SkipWithError("the reference builds another number of values than the module");
}

void BM_ModuleToDo(benchmark::State& state) { RunModule(state, "todolist", "menu"); }
void BM_ReferenceToDo(benchmark::State& state) { RunReference(state, false); }
void BM_ModuleHistory(benchmark::State& state) { RunModule(state, "history", "history"); }
void BM_ReferenceHistory(benchmark::State& state) { RunReference(state, true); }

}  // namespace

// The arguments must be the sizes that Fill was given. An argument of 5000 would pick the large
// lineup, find 10,000 recordings and end as an error.
BENCHMARK(BM_ModuleToDo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferenceToDo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ModuleHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferenceHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  // The final 0 keeps a value already in the environment, so another stage folder can be given
  // from outside.
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  return solvan::testing::RunSideBySide(argc, argv, "Module");
}
