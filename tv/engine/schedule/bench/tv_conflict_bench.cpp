// Adding schedules with tuner assignment at one density, in two sizes:
// 1,000 schedules over 14 days and 10,000 over 140 days, 15 to 45 minutes
// long (about three overlaps each), in random order with a fixed seed, on 4
// tuners, a quarter of them yielding. Each size runs through the scheduler
// and through a plain sqlite3 loop doing the same work (begin immediate,
// the overlap query with the same start bounds, the tuner choice, deleting
// yielding schedules, the insert, the version update, commit) on a listings
// file of its own; a second plain loop runs the overlap query without the
// start bounds, as the database answers it through its index on `deleted`.
//
// Prints the totals, the outcome counts (which agree on all sides) and the
// ratios; the goal is 10 times the schedules in at most 12 times the time.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "platform/registry/testing.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/schedule/tv_scheduler.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::ToVariantBool;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;

namespace {

// Scheduler() hands this count to TTVScheduler and Plain() sizes its state array by it, so both
// sides choose among the same tuners, numbered 1 to 4.
constexpr int kTuners = 4;
const DATE kFirstDay = DateFromParts(2027, 1, 4);

// Times are DATE values, counted in days: 15 minutes is 15 / 1440.0.
struct Planned {
  DATE start, end;
  bool yields;
};

// The last possible start is 60 minutes before the end of the period and the longest schedule is
// 45, so none runs past the period. Two half-hour schedules overlap when their starts are less
// than 30 minutes apart, which gives 1,000 x 60 / (14 x 1,440), about 3 overlaps each.
std::vector<Planned> Plan(int count, int days) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> minute(0, days * 1440 - 60), length(15, 45), quarter(0, 3);
  std::vector<Planned> plan;
  for (int i = 0; i < count; ++i) {
    // One draw serves both start and end. The braces below evaluate left to right, so the length
    // is drawn before the quarter; swapping them would change the plan that the seed gives.
    const int at = minute(random);
    plan.push_back({kFirstDay + at / 1440.0, kFirstDay + (at + length(random)) / 1440.0, quarter(random) == 0});
  }
  return plan;
}

// seconds covers only the loop over the plan; opening the file, preparing statements and counting
// deleted rows stay outside it.
struct Tally {
  int added = 0, refused = 0, deleted = 0;
  double seconds = 0;
};

// Opens the listings once and drops the connection at once. Plain() creates no tables itself, so
// the file must have them before sqlite3_open gets to it.
std::string FreshFile(const std::string& folder, const char* name) {
  const std::string file = folder + "/" + name + "/tv/listings.1.dat";
  solvan::tv::OpenListingsDatabase(file);
  return file;
}

// Times the whole path of a caller: creating the schedule object, setting its properties, adding
// it and reading the result code. Any code other than TV_ADD_SCHEDULE_OK counts as refused.
Tally Scheduler(const std::string& file, const std::vector<Planned>& plan) {
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file);
  ComPtr<ITVScheduler> scheduler = MakeCom<TTVScheduler>(nullptr, db, 1, kTuners);
  Tally tally;
  const auto begin = std::chrono::steady_clock::now();
  for (const Planned& p : plan) {
    ComPtr<ITVSchedule> s;
    scheduler->CreateSchedule(s.put());
    s->put_StartTime(p.start);
    s->put_EndTime(p.end);
    s->put_DeleteOnConflict(ToVariantBool(p.yields));
    ComPtr<ITVScheduleResult> r;
    scheduler->AddSchedule(s.get(), r.put());
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
    r->get_Code(&code);
    (code == TV_ADD_SCHEDULE_OK ? tally.added : tally.refused)++;
  }
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Schedules that gave way keep their rows with deleted = 1, so they can be counted afterwards,
  // once the clock has stopped.
  tally.deleted = db->GetInt("select count(*) from schedules where deleted = 1");
  return tally;
}

// The same work through sqlite3 itself; bounded uses the start bounds.
Tally Plain(const std::string& file, const std::vector<Planned>& plan, bool bounded) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // The listings connection's own settings.
  sqlite3_exec(db, "PRAGMA cache_size = 5000;PRAGMA synchronous=OFF;PRAGMA temp_store=2;", nullptr, nullptr, nullptr);
  // The unary plus in "+deleted" keeps SQLite from using an index on that column, which leaves the
  // start_time range to narrow the search. The three alternatives find rows that start inside the
  // new span, end inside it or cover it. Touching spans do not match: for a new 20:30 to 21:00, a
  // row of 20:00 to 20:30 fails "end_time > 20:30".
  const char* overlap_bounded =
      "select schedule_id , tuner_id , delete_on_conflict from schedules where +deleted = 0 and start_time >= ? and "
      "start_time <= ? and ( ( start_time >= ? and start_time < ? ) or ( end_time > ? and end_time <= ? ) or "
      "( start_time <= ? and end_time >= ? ) )";
  const char* overlap_plain =
      "select schedule_id , tuner_id , delete_on_conflict from schedules where deleted = 0 and ( ( start_time >= ? "
      "and start_time < ? ) or ( end_time > ? and end_time <= ? ) or ( start_time <= ? and end_time >= ? ) )";
  // Prepared once and reused for the whole plan, so the loop pays for binding and stepping but not
  // for parsing.
  sqlite3_stmt *overlap = nullptr, *insert = nullptr, *remove = nullptr, *version = nullptr;
  sqlite3_prepare_v2(db, bounded ? overlap_bounded : overlap_plain, -1, &overlap, nullptr);
  sqlite3_prepare_v2(db,
                     "insert into schedules ( schedule_id , start_time , end_time , tuner_id , soft_padding_before , "
                     "soft_padding_after , channel_id , delete_on_conflict , wake_up , hard_padding_before , "
                     "hard_padding_after , title , program_id , rs_id , folder , quality , keep_until , created_by , "
                     "status , deleted ) values ( null , ? , ? , ? , 0 , 0 , 0 , ? , 1 , 0 , 0 , '' , 0 , 0 , '' , "
                     "'' , 0 , '' , 'NEW' , 0 )",
                     -1, &insert, nullptr);
  // Only marks the row. The overlap query then skips it through its test on deleted, and the count
  // at the end still finds it.
  sqlite3_prepare_v2(db, "update schedules set deleted = 1 , deleted_by = 'SYSTEM' , reason = 'CONFLICT' where "
                         "schedule_id = ?", -1, &remove, nullptr);
  sqlite3_prepare_v2(db, "update parameters set param_value = param_value + 1 where param_name = "
                         "'schedule-data-version'", -1, &version, nullptr);
  Tally tally;
  // Length of the longest schedule inserted so far. It may be used as a bound because this loop is
  // the only writer of its file.
  int64_t longest = 0;  // seconds
  const auto begin = std::chrono::steady_clock::now();
  for (const Planned& p : plan) {
    const int64_t s = DateTimeToPacked(p.start), e = DateTimeToPacked(p.end);
    // Takes the write lock before the overlap query, so no other connection can change the rows
    // between the tuner choice and the insert.
    sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
    int n = 1;
    // A row that overlaps cannot start earlier than the new start less the longest stored length;
    // two seconds more allow for rounding. With longest = 2,700 and a start of 20:30:00 the search
    // begins at 19:44:58. The subtraction is done on the DATE value, in days, and the result is
    // packed again.
    if (bounded) {
      sqlite3_bind_int64(overlap, n++, DateTimeToPacked(PackedToDateTime(static_cast<int32_t>(s)) -
                                                        static_cast<double>(longest + 2) / 86400.0));
      sqlite3_bind_int64(overlap, n++, e);
    }
    // Each of the three alternatives takes the new start, then the new end. n goes on from 3 after
    // the bounds or starts at 1 without them, so one loop serves both queries.
    for (int pair = 0; pair < 3; ++pair) {
      sqlite3_bind_int64(overlap, n++, s);
      sqlite3_bind_int64(overlap, n++, e);
    }
    enum { kFree, kYielding, kTaken };
    // Indexed by tuner id, with entry 0 unused; the braces set all entries to kFree, which is 0.
    int state[kTuners + 1] = {};
    std::vector<std::pair<int64_t, int>> found;
    while (sqlite3_step(overlap) == SQLITE_ROW) {
      const int tuner = sqlite3_column_int(overlap, 1);
      found.emplace_back(sqlite3_column_int64(overlap, 0), tuner);
      // One schedule that does not yield makes the tuner taken, whatever the order of the rows:
      // yielding then fixed ends as kTaken, and fixed then yielding stays kTaken.
      if (sqlite3_column_int(overlap, 2) != 1)
        state[tuner] = kTaken;
      else if (state[tuner] == kFree)
        state[tuner] = kYielding;
    }
    // A statement must be reset before new values can be bound to it for the next schedule.
    sqlite3_reset(overlap);
    int free_tuner = 0, yielding = 0;
    // Counts down and keeps the first hit, so the highest tuner number wins in both groups: with 1
    // and 3 free, 3 is chosen.
    for (int t = kTuners; t >= 1; --t) {
      if (state[t] == kFree && !free_tuner) free_tuner = t;
      if (state[t] == kYielding && !yielding) yielding = t;
    }
    int chosen = free_tuner;
    // A yielding tuner is cleared only when none is free. All rows found on it can go, since a
    // single fixed one would have made it kTaken.
    if (!chosen && yielding) {
      for (const auto& [id, tuner] : found) {
        if (tuner != yielding) continue;
        sqlite3_bind_int64(remove, 1, id);
        sqlite3_step(remove);
        sqlite3_reset(remove);
        // The version goes up once for each deleted schedule and once more for the insert:
        // displacing two makes three updates.
        sqlite3_step(version);
        sqlite3_reset(version);
      }
      chosen = yielding;
    }
    // Nothing has been written at this point, so the rollback just ends the transaction. The
    // continue also leaves longest alone, because a refused schedule is not stored.
    if (!chosen) {
      sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
      ++tally.refused;
      continue;
    }
    sqlite3_bind_int64(insert, 1, s);
    sqlite3_bind_int64(insert, 2, e);
    sqlite3_bind_int(insert, 3, chosen);
    sqlite3_bind_int(insert, 4, p.yields ? 1 : 0);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_step(version);
    sqlite3_reset(version);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    // Rounded to whole seconds, as the difference of two DATE values is seldom exact. Later
    // deletions do not lower it, which only makes the search range wider than needed.
    longest = std::max<int64_t>(longest, std::llround((p.end - p.start) * 86400.0));
    ++tally.added;
  }
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "select count(*) from schedules where deleted = 1", -1, &count, nullptr);
  if (sqlite3_step(count) == SQLITE_ROW) tally.deleted = sqlite3_column_int(count, 0);
  // sqlite3_close refuses to close a connection that still has unfinalized statements, so all five
  // go first.
  for (sqlite3_stmt* st : {overlap, insert, remove, version, count}) sqlite3_finalize(st);
  sqlite3_close(db);
  return tally;
}

void Print(const char* side, int count, const Tally& t) {
  std::printf("%-22s %6d schedules: %9.1f ms  (%d added, %d refused, %d deleted on conflict)\n", side, count,
              t.seconds * 1000, t.added, t.refused, t.deleted);
}

}  // namespace

int main() {
  ScopedTestRegistry registry;
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB}) RegisterTypeLib(LoadTypeLibFile(file).get(), file);
  solvan::tv::AcquireTVTypeLibrary();
  // The process id keeps two runs at the same time out of each other's files.
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tv-conflict-bench-" + std::to_string(getpid()))).string();
  // 1,000 over 14 days and 10,000 over 140 are both about 71 a day, so the overlaps per schedule
  // stay equal and only the table grows.
  struct Size {
    int count, days;
    Tally ours, plain, unbounded;
  } sizes[] = {{1000, 14, {}, {}, {}}, {10000, 140, {}, {}, {}}};
  // All three runs get the same plan but a file of their own, because each run fills its file.
  for (Size& size : sizes) {
    const std::vector<Planned> plan = Plan(size.count, size.days);
    const std::string tag = std::to_string(size.count);
    size.ours = Scheduler(FreshFile(folder, ("ours-" + tag).c_str()), plan);
    size.plain = Plain(FreshFile(folder, ("plain-" + tag).c_str()), plan, true);
    size.unbounded = Plain(FreshFile(folder, ("unbounded-" + tag).c_str()), plan, false);
    Print("scheduler", size.count, size.ours);
    Print("sqlite3 loop", size.count, size.plain);
    Print("sqlite3, no bounds", size.count, size.unbounded);
    std::printf("  scheduler / sqlite3 loop: %.2f\n", size.ours.seconds / size.plain.seconds);
  }
  // A steady cost per schedule gives 10x; a cost that grows with the table moves the ratio towards
  // 100x.
  std::printf("10x the schedules (goal: at most 12x the time):\n");
  std::printf("  scheduler %.1fx, sqlite3 loop %.1fx, sqlite3 without bounds %.1fx\n",
              sizes[1].ours.seconds / sizes[0].ours.seconds, sizes[1].plain.seconds / sizes[0].plain.seconds,
              sizes[1].unbounded.seconds / sizes[0].unbounded.seconds);
  solvan::tv::ReleaseTVTypeLibrary();
  // With an error code remove_all reports a failure there instead of throwing, so leftover files
  // do not end the run with an exception.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
