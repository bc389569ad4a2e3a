// The scheduler over a real listings file; every change is read back with
// Debian's sqlite3 in a process of its own.
#include "tv/engine/schedule/tv_scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "platform/registry/registry.h"
#include "testing/tv_test_process.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/testing/listings_fixture.h"
#include "tv/engine/testing/zone_scope.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToUnix;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::files::kInstallKeyPath;

namespace {

using solvan::tv::ScopedFixedClock;

// Minutes after 18:00 on 20 December 2026.
DATE T(int minutes) { return DateFromParts(2026, 12, 20, 18 + minutes / 60, minutes % 60); }
// The form the time columns hold, needed wherever a test writes or compares a row with SQL.
// Minutes before 18:00 are given as whole hours, such as -60 for 17:00, because T splits its
// argument with / and %, and -30 would give hour 18 and minute -30.
int32_t P(int minutes) { return DateTimeToPacked(T(minutes)); }

// A plain copy of a result, so the values can be compared after the result object has been
// released.
struct Outcome {
  TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
  std::string text;
  std::vector<int32_t> conflicts;
};

Outcome Read(ITVScheduleResult* r) {
  Outcome o;
  EXPECT_EQ(r->get_Code(&o.code), S_OK);
  EXPECT_EQ(r->get_Description(&o.text), S_OK);
  ComPtr<ITVScheduleList> list;
  EXPECT_EQ(r->get_Conflicts(list.put()), S_OK);
  int32_t count = 0;
  list->get_Count(&count);
  // The ids are taken in list order, so a comparison with a vector checks the order of the
  // conflicts too.
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVSchedule> s;
    list->get_Items(i, s.put());
    int32_t id = 0;
    s->get_ID(&id);
    o.conflicts.push_back(id);
  }
  return o;
}

int32_t IdOf(ITVSchedule* s) {
  int32_t id = 0;
  EXPECT_EQ(s->get_ID(&id), S_OK);
  return id;
}

int32_t TunerOf(ITVSchedule* s) {
  int32_t id = 0;
  EXPECT_EQ(s->get_TunerID(&id), S_OK);
  return id;
}

// Keeps the order of the list. Tests for which the order does not matter sort the ids or count
// them.
std::vector<int32_t> Ids(ITVScheduleList* list) {
  std::vector<int32_t> ids;
  int32_t count = 0;
  EXPECT_EQ(list->get_Count(&count), S_OK);
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVSchedule> s;
    list->get_Items(i, s.put());
    ids.push_back(IdOf(s.get()));
  }
  return ids;
}

class SchedulerTest : public solvan::tv::testing::ListingsTest {
 protected:
  // Works on the fixture's own connection, so a transaction begun on db_ also surrounds what the
  // scheduler does. Passing the tuner count spares the tests a configuration file; without it the
  // count is read from there.
  ComPtr<ITVScheduler> Scheduler(int32_t tuners) {
    return MakeCom<TTVScheduler>(nullptr, db_, 1, tuners);
  }

  // A schedule written by another writer, as it stands.
  void PutRow(int32_t id, int start, int end, int32_t tuner, bool yields, int32_t deleted = 0, int32_t program = 0) {
    // Goes past the scheduler: no tuner is chosen, the version does not move and no programme gets
    // a link. A test that needs the link gives it to PutProgram.
    db_->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , ? , ? , ? , 1 , 0 , "
        "'Row' , ? , ? , 0 , 0 , 0 , 0 , ? , 1 , 0 , 'NEW' )",
        {id, deleted, tuner, program, P(start), P(end), yields ? 1 : 0});
  }

  void PutProgram(int32_t id, int start, int end, int32_t schedule = 0) {
    db_->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                  "( ? , 4 , ? , ? , ? , ? )",
                  {id, P(start), P(end), "Programme " + std::to_string(id), schedule});
  }

  // The schedule is unsaved and keeps id -1 and tuner -1 until AddSchedule succeeds. Program 0
  // stands for no programme.
  ComPtr<ITVSchedule> New(ITVScheduler* s, int start, int end, bool yields = false, int32_t program = 0) {
    ComPtr<ITVSchedule> schedule;
    EXPECT_EQ(s->CreateSchedule(schedule.put()), S_OK);
    schedule->put_StartTime(T(start));
    schedule->put_EndTime(T(end));
    schedule->put_DeleteOnConflict(ToVariantBool(yields));
    schedule->put_ProgramID(program);
    schedule->put_Title("Show");
    return schedule;
  }

  Outcome Add(ITVScheduler* s, ITVSchedule* schedule) {
    ComPtr<ITVScheduleResult> r;
    // A refused schedule still answers S_OK; the reason is in the code and text of the result, not
    // in the HRESULT.
    EXPECT_EQ(s->AddSchedule(schedule, r.put()), S_OK);
    return r ? Read(r.get()) : Outcome{};
  }

  // Read by a separate sqlite3 process, which sees committed changes only. Without the version row
  // the output is empty and atoi gives 0.
  int32_t Version() { return std::atoi(Sqlite3(kVersion).c_str()); }
  // sqlite3 parts the columns with | and ends each row with a line break, so expected texts carry
  // both. A row that does not exist gives empty text.
  std::string Row(int32_t id, const std::string& columns) {
    return Sqlite3("select " + columns + " from schedules where schedule_id = " + std::to_string(id));
  }
  std::string Link(int32_t program) {
    return Sqlite3("select schedule_id from programs where id = " + std::to_string(program));
  }

  static constexpr const char* kVersion =
      "select param_value from parameters where param_name = 'schedule-data-version'";
};

// ---- Tuner assignment -----------------------------------------------------------

TEST_F(SchedulerTest, AssignsTunersYieldsAndRefuses) {
  struct RowSpec {
    int32_t id;
    int start, end;
    int32_t tuner;
    bool yields;
    int32_t deleted = 0;
  };
  // Tuners are tried from the highest down, and one that is free for the whole range wins. Only
  // when none is free may a tuner be cleared, and then each schedule overlapping on it has to
  // yield. In "tuner 2 taken, tuner 1 yielding", schedules 2 and 3 are deleted and 4, from 90 to
  // 120, stays because it does not overlap.
  struct {
    const char* name;
    int32_t tuners;
    std::vector<RowSpec> rows;
    int start, end;
    TV_ADD_SCHEDULE_RESULT code;
    const char* text;
    int32_t tuner;                  // of the new schedule when added
    std::vector<int32_t> conflicts;  // ids in the result
    std::vector<int32_t> deleted;    // ids marked "SYSTEM" / "CONFLICT"
  } cases[] = {
      {"all free: the highest tuner", 2, {}, 0, 60, TV_ADD_SCHEDULE_OK, "", 2, {}, {}},
      {"the next free one", 2, {{1, 0, 60, 2, false}}, 30, 90, TV_ADD_SCHEDULE_OK, "", 1, {}, {}},
      {"both taken",
       2,
       {{1, 0, 60, 2, false}, {2, 30, 90, 1, false}},
       15,
       45,
       TV_ADD_SCHEDULE_CONFLICT,
       "There are 2 conflicting schedules",
       -1,
       {1, 2},
       {}},
      {"one tuner, a yielding schedule", 1, {{1, 0, 60, 1, true}}, 30, 90, TV_ADD_SCHEDULE_OK, "", 1, {}, {1}},
      {"a yielding and a taking schedule on one tuner",
       1,
       {{1, 0, 60, 1, true}, {2, 60, 120, 1, false}},
       30,
       90,
       TV_ADD_SCHEDULE_CONFLICT,
       "There are 2 conflicting schedules",
       -1,
       {1, 2},
       {}},
      {"a taking schedule before a yielding one on one tuner",
       1,
       {{1, 0, 60, 1, false}, {2, 60, 120, 1, true}},
       30,
       90,
       TV_ADD_SCHEDULE_CONFLICT,
       "There are 2 conflicting schedules",
       -1,
       {1, 2},
       {}},
      {"tuner 2 taken, tuner 1 yielding",
       2,
       {{1, 0, 60, 2, false}, {2, 0, 30, 1, true}, {3, 30, 60, 1, true}, {4, 90, 120, 1, true}},
       0,
       60,
       TV_ADD_SCHEDULE_OK,
       "",
       1,
       {},
       {2, 3}},
      {"tuner 2 yielding, tuner 1 free", 2, {{1, 0, 60, 2, true}}, 0, 60, TV_ADD_SCHEDULE_OK, "", 1, {}, {}},
      {"touching ranges", 1, {{1, 0, 60, 1, false}, {2, 120, 180, 1, false}}, 60, 120, TV_ADD_SCHEDULE_OK, "", 1,
       {}, {}},
      {"a deleted schedule is no conflict", 1, {{1, 0, 60, 1, false, 1}}, 0, 60, TV_ADD_SCHEDULE_OK, "", 1, {}, {}},
      {"tuner id 0", 2, {{1, 0, 60, 0, false}}, 0, 60, TV_ADD_SCHEDULE_CORRUPTION,
       "A conflicting schedule has an invalid tuner id = 0", -1, {}, {}},
      {"tuner id above the count", 2, {{1, 0, 60, 3, true}}, 0, 60, TV_ADD_SCHEDULE_CORRUPTION,
       "A conflicting schedule has an invalid tuner id = 3", -1, {}, {}},
      {"no tuners", 0, {}, 0, 60, TV_ADD_SCHEDULE_INVALID_GROUP, "Invalid tuner count = 0", -1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("delete from schedules");
    for (const RowSpec& r : c.rows) PutRow(r.id, r.start, r.end, r.tuner, r.yields, r.deleted);
    // Taken after the rows are in place and before the scheduler is used, so a refusal can be
    // compared with the whole table. The version can be read here as well, since PutRow leaves it
    // alone.
    const std::string before = Sqlite3("select * from schedules order by schedule_id");
    const int32_t version = Version();
    ComPtr<ITVScheduler> s = Scheduler(c.tuners);
    ComPtr<ITVSchedule> schedule = New(s.get(), c.start, c.end);
    const Outcome o = Add(s.get(), schedule.get());
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.conflicts, c.conflicts);
    if (c.code != TV_ADD_SCHEDULE_OK) {
      // A refusal leaves no trace.
      EXPECT_EQ(Sqlite3("select * from schedules order by schedule_id"), before);
      EXPECT_EQ(Version(), version);
      // The object must not keep an id or tuner from a failed attempt: with an id set, a later
      // AddSchedule would be taken as an update.
      EXPECT_EQ(IdOf(schedule.get()), -1);
      EXPECT_EQ(TunerOf(schedule.get()), -1);
      continue;
    }
    const int32_t id = IdOf(schedule.get());
    EXPECT_GT(id, 0);
    EXPECT_EQ(TunerOf(schedule.get()), c.tuner);
    EXPECT_EQ(Row(id, "deleted, tuner_id, status"), "0|" + std::to_string(c.tuner) + "|NEW\n");
    std::string deleted;
    for (int32_t d : c.deleted) deleted += std::to_string(d) + "|SYSTEM|CONFLICT\n";
    // The condition on deleted_by leaves out the row that a case itself puts in as deleted, which
    // has no name there.
    EXPECT_EQ(Sqlite3("select schedule_id, deleted_by, reason from schedules where deleted = 1 and deleted_by <> '' "
                      "order by schedule_id"),
              deleted);
    // The new schedule counts one and each schedule that yielded counts one more, so the case that
    // deletes 2 and 3 raises the version by three.
    EXPECT_EQ(Version(), version + 1 + static_cast<int32_t>(c.deleted.size()));
  }
}

TEST_F(SchedulerTest, ChecksTimesAndPaddingBeforeAnything) {
  ComPtr<ITVScheduler> s = Scheduler(2);
  struct {
    const char* name;
    // A DATE counts days, so 1.0 / 86400 is one second. Packed times go in steps of two seconds:
    // 18:00:00 and 18:00:01 pack to the same value, and the end no longer lies after the start.
    // The packed form begins with 1980, which makes the 1979 start invalid.
    DATE start, end;
    int32_t soft_before, soft_after;
    TV_ADD_SCHEDULE_RESULT code;
    const char* text;
  } cases[] = {
      {"end before start", T(60), T(0), 0, 0, TV_ADD_SCHEDULE_INVALID_TIMES,
       "End time is less than or equal to start time"},
      {"one two-second step", T(0), T(0) + 1.0 / 86400, 0, 0, TV_ADD_SCHEDULE_INVALID_TIMES,
       "End time is less than or equal to start time"},
      {"before 1980", DateFromParts(1979, 12, 31, 23, 0), T(0), 0, 0, TV_ADD_SCHEDULE_INVALID_TIMES,
       "Start and/or end times are invalid"},
      {"negative soft padding", T(0), T(60), -1, 0, TV_ADD_SCHEDULE_INVALID_PADDING,
       "Soft padding values are less than zero"},
      {"negative soft padding after", T(0), T(60), 0, -5, TV_ADD_SCHEDULE_INVALID_PADDING,
       "Soft padding values are less than zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ITVSchedule> schedule;
    ASSERT_EQ(s->CreateSchedule(schedule.put()), S_OK);
    schedule->put_StartTime(c.start);
    schedule->put_EndTime(c.end);
    schedule->put_SoftPaddingBefore(c.soft_before);
    schedule->put_SoftPaddingAfter(c.soft_after);
    const Outcome o = Add(s.get(), schedule.get());
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.text, c.text);
  }
  // The refusals wrote nothing: the table is empty and the version is still the 1 a fresh listings
  // file has.
  EXPECT_EQ(Sqlite3("select count(*) from schedules"), "0\n");
  EXPECT_EQ(Version(), 1);
  // Negative hard padding is accepted.
  ComPtr<ITVSchedule> schedule = New(s.get(), 0, 60);
  schedule->put_HardPaddingBefore(-60);
  EXPECT_EQ(Add(s.get(), schedule.get()).code, TV_ADD_SCHEDULE_OK);
}

// Conflicts compare the instants the recordings occupy. In Berlin the clock
// goes back from 03:00 to 02:00 on 31 October 2027: 02:10-02:50 runs from
// 00:10 to 01:50 UTC and 02:55-03:30 from 00:55 to 02:30 UTC. It skips from
// 02:00 to 03:00 on 28 March 2027: 01:30-02:30 ends at the jump (01:00 UTC),
// where 02:15-03:30 begins.
TEST_F(SchedulerTest, ConflictsAroundClockChangesCompareInstants) {
  // Has to stand before the first conversion, as it replaces the zone for this test.
  solvan::tv::testing::ZoneScope berlin("Europe/Berlin");
  struct {
    const char* name;
    int month, day;
    int first[4], second[4];  // h m h m
    bool conflict;
  } cases[] = {
      {"clock back, apart as readings", 10, 31, {2, 10, 2, 50}, {2, 55, 3, 30}, true},
      {"clock back, touching as readings", 10, 31, {2, 10, 2, 50}, {2, 50, 3, 30}, true},
      {"clock back, after the repeated hour", 10, 31, {2, 10, 2, 50}, {3, 50, 4, 30}, false},
      {"clock ahead, overlapping as readings", 3, 28, {1, 30, 2, 30}, {2, 15, 3, 30}, false},
      {"clock ahead, sharing the hour after", 3, 28, {1, 30, 3, 10}, {2, 15, 3, 30}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("delete from schedules");
    // A reading that occurs twice is taken by its role: as a start it means the first pass, as an
    // end the second. So in the touching case the second schedule starts at 00:50 UTC, an hour
    // before the first one ends at 01:50 UTC. Starting at 03:50, or 02:50 UTC, it is clear of it.
    const auto at = [&](int hour, int minute) { return DateFromParts(2027, c.month, c.day, hour, minute); };
    ComPtr<ITVScheduler> s = Scheduler(1);
    // The times given here are placeholders, replaced at once by the readings of the case.
    ComPtr<ITVSchedule> first = New(s.get(), 0, 1), second = New(s.get(), 0, 1);
    first->put_StartTime(at(c.first[0], c.first[1]));
    first->put_EndTime(at(c.first[2], c.first[3]));
    second->put_StartTime(at(c.second[0], c.second[1]));
    second->put_EndTime(at(c.second[2], c.second[3]));

    ComPtr<TTVScheduleList> list(new TTVScheduleList());
    list->Add(first);
    // The list check passes over schedules that have no id, so the first one borrows 7 for the
    // call.
    ASSERT_EQ(first->put_ID(7), S_OK);
    ComPtr<ITVScheduleResult> r;
    ASSERT_EQ(s->GetConflictsForScheduleFromList(second.get(), list.get(), r.put()), S_OK);
    EXPECT_EQ(Read(r.get()).code, c.conflict ? TV_ADD_SCHEDULE_CONFLICT : TV_ADD_SCHEDULE_OK);
    // Back to unsaved, or AddSchedule would try to update a row 7 instead of inserting one.
    ASSERT_EQ(first->put_ID(-1), S_OK);

    // The same pair now goes through the database, where one tuner makes any overlap a conflict.
    // The list check, the add and the time slice have to agree on each case.
    ASSERT_EQ(Add(s.get(), first.get()).code, TV_ADD_SCHEDULE_OK);
    const Outcome o = Add(s.get(), second.get());
    EXPECT_EQ(o.code, c.conflict ? TV_ADD_SCHEDULE_CONFLICT : TV_ADD_SCHEDULE_OK);
    EXPECT_EQ(o.conflicts, c.conflict ? std::vector<int32_t>{IdOf(first.get())} : std::vector<int32_t>{});
    ComPtr<ITVScheduleList> slice;
    ASSERT_EQ(s->GetSchedulesForTimeSlice(at(c.second[0], c.second[1]), at(c.second[2], c.second[3]), slice.put()),
              S_OK);
    const std::vector<int32_t> sliced = Ids(slice.get());
    // The slice covers the second schedule's range, so it holds the first exactly when the two
    // conflict. In the last case they share 01:00 to 01:10 UTC.
    EXPECT_EQ(std::count(sliced.begin(), sliced.end(), IdOf(first.get())), c.conflict ? 1 : 0);
  }
  // With two tuners the pair of the repeated hour records on both.
  db_->Exec("delete from schedules");
  ComPtr<ITVScheduler> s = Scheduler(2);
  ComPtr<ITVSchedule> first = New(s.get(), 0, 1), second = New(s.get(), 0, 1);
  first->put_StartTime(DateFromParts(2027, 10, 31, 2, 10));
  first->put_EndTime(DateFromParts(2027, 10, 31, 2, 50));
  second->put_StartTime(DateFromParts(2027, 10, 31, 2, 55));
  second->put_EndTime(DateFromParts(2027, 10, 31, 3, 30));
  ASSERT_EQ(Add(s.get(), first.get()).code, TV_ADD_SCHEDULE_OK);
  ASSERT_EQ(Add(s.get(), second.get()).code, TV_ADD_SCHEDULE_OK);
  // The first schedule gets the highest tuner. The second overlaps it as instants, though not as
  // readings, and has to go to the other one.
  EXPECT_EQ(TunerOf(first.get()), 2);
  EXPECT_EQ(TunerOf(second.get()), 1);
}

// Packed times from 2044 on are unsigned 32-bit values: stored, compared and
// read back as the times they stand for.
TEST_F(SchedulerTest, SchedulesFrom2044OnAreAddedAndReadBack) {
  ComPtr<ITVScheduler> s = Scheduler(1);
  const DATE start = DateFromParts(2050, 6, 1, 20, 0), end = DateFromParts(2050, 6, 1, 21, 0);
  ComPtr<ITVSchedule> later = New(s.get(), 0, 1), earlier = New(s.get(), 0, 60);
  later->put_StartTime(start);
  later->put_EndTime(end);
  ASSERT_EQ(Add(s.get(), later.get()).code, TV_ADD_SCHEDULE_OK);
  ASSERT_EQ(Add(s.get(), earlier.get()).code, TV_ADD_SCHEDULE_OK);
  // The year is stored as its distance from 1980 in the top seven bits, so 2044 sets the highest
  // bit and the value passes the signed 32-bit limit. The hour begins at bit 11, so one hour is
  // 2048.
  EXPECT_EQ(Row(IdOf(later.get()), "start_time > 2147483647 , end_time - start_time"), "1|2048\n");

  ComPtr<ITVSchedule> found;
  ASSERT_EQ(s->FindSchedule(IdOf(later.get()), found.put()), S_OK);
  ASSERT_TRUE(found);
  DATE read_start = 0, read_end = 0;
  found->get_StartTime(&read_start);
  found->get_EndTime(&read_end);
  EXPECT_EQ(read_start, start);
  EXPECT_EQ(read_end, end);
  ComPtr<ITVScheduleList> all;
  ASSERT_EQ(s->GetSchedules(all.put()), S_OK);
  // The later schedule was added first and has the lower id, so this is the order of start times.
  // Read as a signed number, the 2050 start would be negative and come first.
  EXPECT_EQ(Ids(all.get()), (std::vector<int32_t>{IdOf(earlier.get()), IdOf(later.get())}));

  ComPtr<ITVSchedule> clash = New(s.get(), 0, 1);
  // Half an hour later, 20:30 to 21:30 against 20:00 to 21:00, so the two overlap on the only
  // tuner.
  clash->put_StartTime(start + 0.5 / 24);
  clash->put_EndTime(end + 0.5 / 24);
  EXPECT_EQ(Add(s.get(), clash.get()).conflicts, std::vector<int32_t>{IdOf(later.get())});
}

TEST_F(SchedulerTest, GetConflictsForScheduleCommitsItsDeletionsAlone) {
  PutRow(1, 0, 60, 1, true);
  ComPtr<ITVScheduler> s = Scheduler(1);
  ComPtr<ITVSchedule> schedule = New(s.get(), 30, 90);
  ComPtr<ITVScheduleResult> r;
  // More than a question: schedules that yield are marked deleted and committed, and the schedule
  // passed in gets its tuner, although it is not written itself. The one row left is the yielding
  // one, and the version moves by one, for the deletion.
  ASSERT_EQ(s->GetConflictsForSchedule(schedule.get(), r.put()), S_OK);
  EXPECT_EQ(Read(r.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(TunerOf(schedule.get()), 1);
  EXPECT_EQ(Row(1, "deleted, deleted_by, reason"), "1|SYSTEM|CONFLICT\n");
  EXPECT_EQ(Sqlite3("select count(*) from schedules"), "1\n");
  EXPECT_EQ(Version(), 2);
}

// ---- Writing -------------------------------------------------------------------

TEST_F(SchedulerTest, AddWritesEveryColumnAndItsDataAsBoundTexts) {
  // The programme has to exist first, so that the link written by AddSchedule can be read back
  // from it.
  PutProgram(12, 0, 60);
  ComPtr<ITVScheduler> s = Scheduler(2);
  ComPtr<ITVSchedule> schedule = New(s.get(), 0, 60, true, 12);
  // Texts that name columns stay texts.
  schedule->put_Title("title");
  schedule->put_Folder("quality");
  schedule->put_Quality("folder\"'");
  schedule->put_CreatedBy("status");
  schedule->put_ChannelID(4);
  schedule->put_RepeatingScheduleID(6);
  schedule->put_HardPaddingBefore(60);
  schedule->put_HardPaddingAfter(120);
  schedule->put_SoftPaddingBefore(30);
  schedule->put_SoftPaddingAfter(90);
  schedule->put_WakeUp(VARIANT_FALSE);
  schedule->put_KeepUntil(TV_KEEP_UNTIL_DELETED);
  ComPtr<ISolvanItem> data;
  ASSERT_EQ(schedule->get_Data(data.put()), S_OK);
  // Put into the schedule's own item, so AddSchedule finds the values without a further call. The
  // number 42 is stored and read back as text.
  data->put_Values(Variant("prop_name"), Variant("prop_value"));
  data->put_Values(Variant("number"), Variant(int32_t{42}));
  ASSERT_EQ(Add(s.get(), schedule.get()).code, TV_ADD_SCHEDULE_OK);
  const int32_t id = IdOf(schedule.get());
  EXPECT_EQ(Row(id, "deleted, tuner_id, program_id, channel_id, rs_id, title, start_time, end_time, "
                    "hard_padding_before, hard_padding_after, soft_padding_before, soft_padding_after, "
                    "delete_on_conflict, wake_up, keep_until, folder, quality, created_by, deleted_by, reason, status"),
            "0|2|12|4|6|title|" + std::to_string(P(0)) + "|" + std::to_string(P(60)) +
                "|60|120|30|90|1|0|-1|quality|folder\"'|status|||NEW\n");
  EXPECT_EQ(Sqlite3("select prop_name, prop_value from schedule_data where schedule_id = " + std::to_string(id)),
            "prop_name|prop_value\nnumber|42\n");
  EXPECT_EQ(Link(12), std::to_string(id) + "\n");

  // An update writes the columns again, keeps status and deleted, and its data anew.
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Changes the stored row by its id. The update below has to leave that status in place, because
  // the schedule object was filled before the change and does not carry it.
  ASSERT_EQ(s->SetScheduleStatus(id, "FINISHED", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  schedule->put_Title("deleted_by");
  data->Clear();
  data->put_Values(Variant("only"), Variant("one"));
  // The first AddSchedule gave the object its id, and with an id the same call updates the row.
  // The old data rows have to go, or prop_name and number would stay beside the new entry.
  ASSERT_EQ(Add(s.get(), schedule.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Row(id, "title, status, deleted"), "deleted_by|FINISHED|0\n");
  EXPECT_EQ(Sqlite3("select prop_name, prop_value from schedule_data where schedule_id = " + std::to_string(id)),
            "only|one\n");
  // One for the insert and one for the update; the status change does not count.
  EXPECT_EQ(Version(), 3);
}

TEST_F(SchedulerTest, UpdatesMoveToTheHighestFreeTunerButNotAWayFromARecording) {
  struct {
    const char* status;
    int now;  // minutes after 18:00
    int32_t tuner;
  } cases[] = {
      {"NEW", -60, 2},
      {"FINISHED", -60, 2},
      {"START-REQUESTED", -60, 1},
      {"STARTED", -60, 1},
      {"NEW", 40, 1},  // in progress by its stored times
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " at " + std::to_string(c.now));
    db_->Exec("delete from schedules");
    // Set before the scheduler is used, since whether the stored schedule is in progress depends
    // on the clock.
    ScopedFixedClock clock(DateToUnix(T(c.now)));
    ComPtr<ITVScheduler> s = Scheduler(2);
    ComPtr<ITVSchedule> a = New(s.get(), 0, 60);
    ComPtr<ITVSchedule> b = New(s.get(), 30, 90);
    ASSERT_EQ(Add(s.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
    ASSERT_EQ(Add(s.get(), b.get()).code, TV_ADD_SCHEDULE_OK);
    // Schedule a holds tuner 2 from 0 to 60, so b, from 30 to 90, starts out on tuner 1. Without
    // this the cases could not tell staying from moving.
    ASSERT_EQ(TunerOf(b.get()), 1);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The status goes into the row alone, so the choice of tuner has to look at the row and not at
    // the object b.
    s->SetScheduleStatus(IdOf(b.get()), c.status, &ok);
    // Moved to start where a ends: both tuners are free for the new range,
    // and b's own row is no conflict.
    b->put_StartTime(T(60));
    b->put_EndTime(T(100));
    ASSERT_EQ(Add(s.get(), b.get()).code, TV_ADD_SCHEDULE_OK);
    // At minute 40 the stored range of 30 to 90 is running, while the new one of 60 to 100 has not
    // begun. That b stays on tuner 1 shows that the stored times decide.
    EXPECT_EQ(TunerOf(b.get()), c.tuner);
    EXPECT_EQ(Row(IdOf(b.get()), "tuner_id, status"), std::to_string(c.tuner) + "|" + c.status + "\n");
  }
}

TEST_F(SchedulerTest, AnUpdateNeverBringsBackADeletedRow) {
  ComPtr<ITVScheduler> s = Scheduler(1);
  ComPtr<ITVSchedule> a = New(s.get(), 0, 60);
  ASSERT_EQ(Add(s.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(s->DeleteSchedule(IdOf(a.get()), "user", "gone", &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  // The object a was filled before the deletion and does not know of it. The update still answers
  // OK and writes the title, but deleted, deleted_by and reason keep what the deletion put there.
  a->put_Title("Again");
  ASSERT_EQ(Add(s.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Row(IdOf(a.get()), "deleted, deleted_by, reason, title"), "1|user|gone|Again\n");
}

TEST_F(SchedulerTest, ProgrammeLinksFollowTheSchedule) {
  PutProgram(12, 0, 60);
  PutProgram(13, 120, 180);
  ComPtr<ITVScheduler> s = Scheduler(2);
  ComPtr<ITVSchedule> a = New(s.get(), 0, 60, false, 12);
  ASSERT_EQ(Add(s.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
  const std::string a_id = std::to_string(IdOf(a.get())) + "\n";
  EXPECT_EQ(Link(12), a_id);

  // Moved to another programme, the old one no longer shows it.
  a->put_ProgramID(13);
  // An update with another programme has two links to set: the new one to this schedule and the
  // old one back to 0.
  ASSERT_EQ(Add(s.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Link(13), a_id);
  EXPECT_EQ(Link(12), "0\n");

  // Two schedules of one programme: deleting the older keeps the link to the newer.
  ComPtr<ITVSchedule> b = New(s.get(), 120, 180, false, 13);
  ASSERT_EQ(Add(s.get(), b.get()).code, TV_ADD_SCHEDULE_OK);
  const std::string b_id = std::to_string(IdOf(b.get())) + "\n";
  // Both schedules name programme 13, which has room for one link, and the one added last holds
  // it.
  EXPECT_EQ(Link(13), b_id);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The link is cleared only if it names the schedule being deleted. Here it names b, so deleting
  // a leaves it alone.
  ASSERT_EQ(s->DeleteSchedule(IdOf(a.get()), "user", "older", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Link(13), b_id);
  ASSERT_EQ(s->DeleteSchedule(IdOf(b.get()), "user", "newer", &ok), S_OK);
  EXPECT_EQ(Link(13), "0\n");

  // A schedule without a programme links none and purges nothing.
  ComPtr<ITVSchedule> c = New(s.get(), 120, 180);
  ASSERT_EQ(Add(s.get(), c.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Sqlite3("select id, schedule_id from programs order by id"), "12|0\n13|0\n");
  // These are a and b, marked but still stored. Adding c purged neither, because it names no
  // programme.
  EXPECT_EQ(Sqlite3("select count(*) from schedules where deleted = 1"), "2\n");
  // Leaves a third deleted row, one without a programme, which the purge for programme 13 below
  // has to pass over.
  ASSERT_EQ(s->DeleteSchedule(IdOf(c.get()), "user", "no programme", &ok), S_OK);

  // A new schedule for a programme removes its deleted schedules (a and b)
  // and their data.
  db_->ExecArgs("insert into schedule_data values ( ? , 'k' , 'v' )", {IdOf(b.get())});
  // The purge goes by programme: a was moved to 13 and b was made for it, so both rows go, along
  // with the data given to b. Schedule c stays as the one deleted row.
  ComPtr<ITVSchedule> d = New(s.get(), 120, 180, true, 13);
  ASSERT_EQ(Add(s.get(), d.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Sqlite3("select schedule_id from schedules where deleted = 1"), std::to_string(IdOf(c.get())) + "\n");
  EXPECT_EQ(Sqlite3("select count(*) from schedule_data"), "0\n");
  ComPtr<ITVScheduleList> deleted;
  ASSERT_EQ(s->GetDeletedSchedules(deleted.put()), S_OK);
  EXPECT_EQ(Ids(deleted.get()), std::vector<int32_t>{IdOf(c.get())});
}

// ---- Versions and deleting ----------------------------------------------------------

TEST_F(SchedulerTest, TheVersionCountsAddsAndDeletesOnly) {
  ComPtr<ITVScheduler> s = Scheduler(2);
  int32_t version = 0;
  ASSERT_EQ(s->get_ScheduleVersion(&version), S_OK);
  // A fresh listings file starts at version 1.
  EXPECT_EQ(version, 1);
  ComPtr<ITVSchedule> a = New(s.get(), 0, 60);
  ASSERT_EQ(Add(s.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Version(), 2);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Changing a status and clearing the lost list do not alter which schedules there are or when
  // they run, and the version stays at 2.
  s->SetScheduleStatus(IdOf(a.get()), "STARTED", &ok);
  s->ClearLostSchedules();
  EXPECT_EQ(Version(), 2);
  // Deleting what does not exist succeeds and changes nothing.
  ASSERT_EQ(s->DeleteSchedule(999, "user", "none", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Version(), 2);

  // The largest version is followed by 1.
  db_->Exec("update parameters set param_value = '2147483647' where param_name = 'schedule-data-version'");
  ASSERT_EQ(s->DeleteSchedule(IdOf(a.get()), "user", "x", &ok), S_OK);
  EXPECT_EQ(Version(), 1);
  ASSERT_EQ(s->get_ScheduleVersion(&version), S_OK);
  EXPECT_EQ(version, 1);
}

TEST_F(SchedulerTest, WithoutTheVersionRowNothingIsWritten) {
  PutRow(1, 0, 60, 1, false);
  db_->Exec("delete from parameters where param_name = 'schedule-data-version'");
  ComPtr<ITVScheduler> s = Scheduler(2);
  int32_t version = 0;
  // A missing version is no failed call: the answer is S_OK with -1.
  ASSERT_EQ(s->get_ScheduleVersion(&version), S_OK);
  EXPECT_EQ(version, -1);
  // A dump of the whole database, so that a change in any table would show, including programme
  // links and data rows.
  const std::string before = Sqlite3(".dump");
  ComPtr<ITVSchedule> a = New(s.get(), 120, 180);
  const Outcome o = Add(s.get(), a.get());
  EXPECT_EQ(o.code, TV_ADD_SCHEDULE_SAVE_FAILED);
  EXPECT_EQ(o.text, "There was an error inserting the schedule : Failed to update the schedule version");
  // The insert had been tried when the version update failed, so it was rolled back and the object
  // must not keep the id of a row that is gone.
  EXPECT_EQ(IdOf(a.get()), -1);
  // Starts as true, so DeleteSchedule has to write the false itself. The failure is told by this
  // flag while the HRESULT stays S_OK.
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(s->DeleteSchedule(1, "user", "x", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Sqlite3(".dump"), before);
  // A version that is no number reads as -1 too.
  db_->Exec("insert into parameters values ( 'schedule-data-version' , 'many' )");
  ASSERT_EQ(s->get_ScheduleVersion(&version), S_OK);
  EXPECT_EQ(version, -1);
}

TEST_F(SchedulerTest, DeleteMarksOrPurgesByTheExactReason) {
  const std::string purge(solvan::tv::kPurgeReason);
  std::string lower = purge;
  // The cast matters because std::tolower is undefined for a negative char.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct {
    const char* name;
    std::string reason;
    bool row_stays;
  } cases[] = {
      {"an ordinary reason", "Canceled manually", true},
      {"a reason that names a column", "deleted_by", true},
      {"the purge text in another case", lower, true},
      {"the purge text", purge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses schedule 5 and programme 12 again, so the rows of the one before have to go.
    db_->Exec("delete from schedules; delete from schedule_data; delete from programs;");
    PutRow(5, 0, 60, 1, false, 0, 12);
    PutProgram(12, 0, 60, 5);
    db_->Exec("insert into schedule_data values ( 5 , 'k' , 'v' )");
    const int32_t version = Version();
    ComPtr<ITVScheduler> s = Scheduler(1);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The name "reason" is a column as well, and has to arrive in deleted_by as plain text.
    ASSERT_EQ(s->DeleteSchedule(5, "reason", c.reason, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // Only the exact purge text removes the row. Any other reason marks it, and the row then keeps
    // both texts as given.
    EXPECT_EQ(Row(5, "deleted, deleted_by, reason"), c.row_stays ? "1|reason|" + c.reason + "\n" : "");
    // The data goes with the row: a marked schedule keeps it and a purged one loses it. The link
    // is cleared and the version moves by one in both cases.
    EXPECT_EQ(Sqlite3("select count(*) from schedule_data"), c.row_stays ? "1\n" : "0\n");
    EXPECT_EQ(Link(12), "0\n");
    EXPECT_EQ(Version(), version + 1);
  }
}

// A holder of a purged schedule's id (a tuner's notification, the
// recording engine) never meets a later schedule under it.
TEST_F(SchedulerTest, APurgedSchedulesIdIsNeverGivenAgain) {
  ComPtr<ITVScheduler> s = Scheduler(2);
  ComPtr<ITVSchedule> first = New(s.get(), 0, 60), last = New(s.get(), 60, 120);
  ASSERT_EQ(Add(s.get(), first.get()).code, TV_ADD_SCHEDULE_OK);
  ASSERT_EQ(Add(s.get(), last.get()).code, TV_ADD_SCHEDULE_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Purges the schedule with the highest id. An id worked out as the highest stored one plus one
  // would now be given a second time.
  ASSERT_EQ(s->DeleteSchedule(IdOf(last.get()), "", std::string(solvan::tv::kPurgeReason), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ComPtr<ITVSchedule> next = New(s.get(), 120, 180);
  ASSERT_EQ(Add(s.get(), next.get()).code, TV_ADD_SCHEDULE_OK);
  // The next id follows the purged one as if its row were still there.
  EXPECT_EQ(IdOf(next.get()), IdOf(last.get()) + 1);
}

TEST_F(SchedulerTest, AFailedInnerDeleteLeavesNothingForTheOuterCommit) {
  PutRow(5, 0, 60, 1, false, 0, 12);
  PutProgram(12, 0, 60, 5);
  ComPtr<ITVScheduler> s = Scheduler(1);
  // The scheduler shares this connection, so its delete runs inside the outer transaction and can
  // undo its own part alone, not the whole.
  db_->BeginTransaction();
  // Makes the inner delete fail late, at the version update, when it has already changed the
  // programme.
  db_->Exec("delete from parameters where param_name = 'schedule-data-version'");
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(s->DeleteSchedule(5, "user", "x", &ok), S_OK);
  EXPECT_FALSE(ok);
  // The outer transaction can still be used after the inner failure and commits its own changes.
  db_->Exec("insert into parameters values ( 'schedule-data-version' , '7' )");
  db_->Commit();
  // The delete cleared the link before it failed; its savepoint undid that.
  EXPECT_EQ(Link(12), "5\n");
  EXPECT_EQ(Row(5, "deleted"), "0\n");
}

TEST_F(SchedulerTest, ABusyDatabaseAnswersAtOnce) {
  PutRow(1, 0, 60, 1, false);
  const std::string before = Sqlite3(".dump");
  tvtest::Spawned holder;
  ASSERT_TRUE(tvtest::HoldWriteLock(SOLVAN_SQLITE3, file_, &holder));
  // Makes sure that the other process really holds the lock before the scheduler is tried;
  // otherwise the busy answers below would mean nothing.
  ASSERT_FALSE(TSQLiteDatabase::Create(file_)->TryBeginTransaction());

  ComPtr<ITVScheduler> s = Scheduler(2);
  // The fastest of three attempts is measured, so one delay on a loaded machine does not fail the
  // test. A wait for the lock would slow all three.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    ComPtr<ITVSchedule> a = New(s.get(), 120, 180);
    const auto begin = std::chrono::steady_clock::now();
    const Outcome o = Add(s.get(), a.get());
    fastest = std::min(fastest, std::chrono::steady_clock::now() - begin);
    EXPECT_EQ(o.code, TV_ADD_SCHEDULE_BUSY);
    EXPECT_EQ(o.text, "Unable to begin database transaction, DB is probably locked");
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(50));
  VARIANT_BOOL ok = VARIANT_TRUE;
  // DeleteSchedule has no result object, so a busy database shows only as a false flag.
  ASSERT_EQ(s->DeleteSchedule(1, "user", "x", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ComPtr<ITVScheduleResult> r;
  ComPtr<ITVSchedule> moved;
  ASSERT_EQ(s->Reschedule(1, 0, T(120), T(180), moved.put(), r.put()), S_OK);
  EXPECT_EQ(Read(r.get()).code, TV_ADD_SCHEDULE_BUSY);

  // Ends the other process's transaction and gives up the lock. Its exit status is checked so that
  // a holder that failed early is noticed.
  ASSERT_TRUE(holder.Write("rollback;\n"));
  auto [status, out] = tvtest::Finish(holder);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Sqlite3(".dump"), before);
}

// ---- Reading lists ----------------------------------------------------------------

TEST_F(SchedulerTest, ListsFindDeletedAndLostSchedules) {
  PutRow(1, 60, 120, 1, false);
  PutRow(2, 0, 60, 2, false);
  PutRow(3, 30, 90, 2, false, 1);
  // The ids go in as 3, then 2, the reverse of the order in which the list gives them.
  db_->Exec("insert into lost_schedules values ( 3 ); insert into lost_schedules values ( 2 )");
  ComPtr<ITVScheduler> s = Scheduler(2);
  ComPtr<ITVScheduleList> list;
  ASSERT_EQ(s->GetSchedules(list.put()), S_OK);
  // Ordered by start: schedule 2 begins at 0 and 1 at 60. Schedule 3 is deleted and is left out
  // here and in the list for tuner 2, but the lost list includes it.
  EXPECT_EQ(Ids(list.get()), (std::vector<int32_t>{2, 1}));
  ASSERT_EQ(s->GetDeletedSchedules(list.put()), S_OK);
  EXPECT_EQ(Ids(list.get()), std::vector<int32_t>{3});
  ASSERT_EQ(s->GetSchedulesForTuner(2, list.put()), S_OK);
  EXPECT_EQ(Ids(list.get()), std::vector<int32_t>{2});
  ASSERT_EQ(s->GetLostSchedules(list.put()), S_OK);
  EXPECT_EQ(Ids(list.get()), (std::vector<int32_t>{2, 3}));

  ComPtr<ITVSchedule> found;
  ASSERT_EQ(s->FindSchedule(3, found.put()), S_OK);
  ASSERT_TRUE(found);
  VARIANT_BOOL deleted = VARIANT_FALSE;
  found->get_IsDeleted(&deleted);
  EXPECT_EQ(deleted, VARIANT_TRUE);
  // An unknown id is answered with S_OK and a null pointer, which also replaces the schedule found
  // before. A deleted one is found, so callers have to look at get_IsDeleted.
  ASSERT_EQ(s->FindSchedule(4, found.put()), S_OK);
  EXPECT_FALSE(found);

  ASSERT_EQ(s->ClearLostSchedules(), S_OK);
  ASSERT_EQ(s->GetLostSchedules(list.put()), S_OK);
  EXPECT_TRUE(Ids(list.get()).empty());
  // Clearing empties the lost list alone; the schedules it named stay.
  EXPECT_EQ(Sqlite3("select count(*) from schedules"), "3\n");

  // A row that cannot be loaded fails the list, and is not found.
  db_->Exec("update schedules set soft_padding_after = '' where schedule_id = 1");
  // One bad row fails the whole list instead of being left out, so a caller does not take a
  // shortened list for a full one. FindSchedule treats the same row as not found.
  EXPECT_NE(s->GetSchedules(list.put()), S_OK);
  ASSERT_EQ(s->FindSchedule(1, found.put()), S_OK);
  EXPECT_FALSE(found);
}

TEST_F(SchedulerTest, TimeSlicesFindEveryOverlap) {
  PutRow(1, 0, 60, 1, false);
  PutRow(2, 60, 120, 1, false);
  PutRow(3, 90, 100, 2, false);
  PutRow(4, 300, 350, 1, false, 1);
  ComPtr<ITVScheduler> s = Scheduler(2);
  // Sorted by id, so the cases below say which schedules are found and leave the order open.
  auto slice = [&](DATE start, DATE end) {
    ComPtr<ITVScheduleList> list;
    EXPECT_EQ(s->GetSchedulesForTimeSlice(start, end, list.put()), S_OK);
    std::vector<int32_t> ids = Ids(list.get());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // The slice ends inside schedule 2 and halfway through 3, and begins inside 1. Overlap is
  // enough; a schedule need not lie within the slice.
  EXPECT_EQ(slice(T(30), T(95)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(slice(T(60), T(60)), (std::vector<int32_t>{1, 2}));  // start at or before, end at or after
  EXPECT_EQ(slice(T(120), T(300)), std::vector<int32_t>{});      // touching
  EXPECT_EQ(slice(T(95), T(30)), std::vector<int32_t>{});        // end before start
  EXPECT_EQ(slice(T(300), T(310)), std::vector<int32_t>{});      // deleted

  // A schedule made twelve hours long by this connection outside the
  // scheduler, then one made a day and a half long by another process.
  db_->ExecArgs("update schedules set start_time = ? where schedule_id = 3", {DateTimeToPacked(T(0) - 0.5)});
  // The slice runs from 12:00 to 13:12 and schedule 3 now from 06:00 to 19:40. A search that went
  // back less than six hours for a start would miss it.
  EXPECT_EQ(slice(T(0) - 0.25, T(0) - 0.2), std::vector<int32_t>{3});
  // Written by the sqlite3 process, so a longest duration remembered from this connection's own
  // writes would be out of date. Schedule 2 now ends on 22 December at 06:00, and the slice runs
  // from 22:48 the evening before to 01:12.
  Sqlite3("update schedules set end_time = " + std::to_string(DateTimeToPacked(T(0) + 1.5)) +
          " where schedule_id = 2");
  EXPECT_EQ(slice(T(0) + 1.2, T(0) + 1.3), std::vector<int32_t>{2});

  // A row whose start is no packed time is found as the query finds it, and
  // fails the list it cannot load into.
  db_->Exec("update schedules set start_time = 5 where schedule_id = 1");
  ComPtr<ITVScheduleList> list;
  // As a plain number 5 is below any packed time, so the query takes schedule 1, which ends at
  // 19:00, as covering 16:00 to 17:00. As a packed time 5 has no month or day, so the load fails
  // and the list with it.
  EXPECT_NE(s->GetSchedulesForTimeSlice(T(-120), T(-60), list.put()), S_OK);
}

// ---- Copies and rescheduling ----------------------------------------------------------

TEST_F(SchedulerTest, CopiesForAnotherShowingKeepAllButIdsTunerAndKeeping) {
  db_->Exec("insert into channels values ( 4 , 'X4' , 4 , 'FOUR' , 'Channel Four' , '' , '' , '' , 1 )");
  PutProgram(13, 120, 180);
  ComPtr<ITVScheduler> s = Scheduler(2);
  ComPtr<ITVSchedule> old = New(s.get(), 0, 60, true, 12);
  old->put_HardPaddingBefore(60);
  old->put_HardPaddingAfter(120);
  old->put_SoftPaddingBefore(30);
  old->put_SoftPaddingAfter(90);
  old->put_KeepUntil(TV_KEEP_UNTIL_DELETED);
  old->put_Folder("/rec/");
  old->put_Quality("High");
  old->put_CreatedBy("guide");
  old->put_RepeatingScheduleID(6);
  old->put_WakeUp(VARIANT_FALSE);
  // The schedule is not saved. The id and tuner are set by hand, so that the -1 of both in the
  // copy shows that they were not taken over.
  old->put_ID(77);
  old->put_TunerID(2);
  ComPtr<ISolvanItem> data;
  old->get_Data(data.put());
  data->put_Values(Variant("k"), Variant("v"));

  // The listings object is made from the file, not from db_, so it reads the programme as stored
  // there.
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(file_, 1);
  ComPtr<ITVProgram> prog;
  ASSERT_EQ(listings->FindProgramByID(13, prog.put()), S_OK);
  ComPtr<ITVSchedule> copy;
  ASSERT_EQ(s->CreateScheduleFromScheduleAndProgram(old.get(), prog.get(), copy.put()), S_OK);
  auto* c = static_cast<TTVSchedule*>(copy.get());
  // Title, programme, channel and times come from programme 13, and the rest from the old
  // schedule. The programme runs from 20:00 to 21:00, and the hard padding of 60 and 120 seconds
  // widens that to 19:59 and 21:02.
  EXPECT_EQ(c->LogText(), "\"Programme 13\" : (-1) : tuner -1 : pgm 13 : chnl 4 : rsid 6 : "
                          "Sun 12/20 19:59 to Sun 12/20 21:02 : hp 60 , 120 : sp 30 , 90");
  TV_KEEP_UNTIL keep = TV_KEEP_UNTIL_DELETED;
  copy->get_KeepUntil(&keep);
  EXPECT_EQ(keep, TV_KEEP_UNTIL_SPACE_NEEDED);
  std::string text;
  copy->get_Folder(&text);
  EXPECT_EQ(text, "/rec/");
  copy->get_Quality(&text);
  EXPECT_EQ(text, "High");
  copy->get_CreatedBy(&text);
  EXPECT_EQ(text, "guide");
  // Each flag starts as the opposite of what is expected, so a getter that wrote nothing would be
  // noticed.
  VARIANT_BOOL flag = VARIANT_TRUE;
  copy->get_WakeUp(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  copy->get_DeleteOnConflict(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  ComPtr<ISolvanItem> copied;
  copy->get_Data(copied.put());
  // The entries are copied into an item of the new schedule's own, so later changes to one do not
  // show in the other.
  EXPECT_NE(copied.get(), data.get());
  EXPECT_EQ(VariantToString(static_cast<TDictionary*>(copied.get())->GetValue("k")), "v");
}

TEST_F(SchedulerTest, RescheduleReplacesTheScheduleOrLeavesItAsItWas) {
  PutProgram(12, 0, 60);
  PutProgram(13, 120, 180);
  ComPtr<ITVScheduler> s = Scheduler(1);
  ComPtr<ITVSchedule> old = New(s.get(), 0, 60, false, 12);
  old->put_HardPaddingBefore(60);
  old->put_HardPaddingAfter(120);
  old->put_KeepUntil(TV_KEEP_UNTIL_DELETED);
  ASSERT_EQ(Add(s.get(), old.get()).code, TV_ADD_SCHEDULE_OK);
  const int32_t id = IdOf(old.get());
  // Takes the only tuner from 240 to 300, so the first move below has nowhere to go.
  PutRow(50, 240, 300, 1, false);

  // Onto a showing that is taken: nothing changes.
  const std::string before = Sqlite3(".dump");
  ComPtr<ITVSchedule> moved;
  ComPtr<ITVScheduleResult> r;
  ASSERT_EQ(s->Reschedule(id, 13, T(250), T(280), moved.put(), r.put()), S_OK);
  Outcome o = Read(r.get());
  EXPECT_EQ(o.code, TV_ADD_SCHEDULE_CONFLICT);
  EXPECT_EQ(o.conflicts, std::vector<int32_t>{50});
  // A refused move still hands out the new schedule, unsaved with id -1, so the caller can see
  // what was tried. The old one is not left deleted, as the equal dumps show.
  ASSERT_TRUE(moved);
  EXPECT_EQ(IdOf(moved.get()), -1);
  EXPECT_EQ(Sqlite3(".dump"), before);

  // Onto a free one: the old schedule is marked, the new one written.
  const int32_t version = Version();
  ASSERT_EQ(s->Reschedule(id, 13, T(120), T(180), moved.put(), r.put()), S_OK);
  o = Read(r.get());
  EXPECT_EQ(o.code, TV_ADD_SCHEDULE_OK);
  const int32_t new_id = IdOf(moved.get());
  EXPECT_GT(new_id, id);
  EXPECT_EQ(Row(id, "deleted, deleted_by, reason"), "1|System|Re-scheduling\n");
  // The times passed in are those of the showing, and the old hard padding is applied to them: 120
  // less one minute is 119, and 180 plus two is 182. The title stays "Show", although the
  // programme has another, and keep_until goes back to 0.
  EXPECT_EQ(Row(new_id, "program_id, start_time, end_time, title, keep_until, hard_padding_before, tuner_id"),
            "13|" + std::to_string(DateTimeToPacked(T(119))) + "|" +
                std::to_string(DateTimeToPacked(T(182))) + "|Show|0|60|1\n");
  EXPECT_EQ(Link(12), "0\n");
  EXPECT_EQ(Link(13), std::to_string(new_id) + "\n");
  // One for marking the old schedule and one for writing the new one.
  EXPECT_EQ(Version(), version + 2);

  // A schedule that does not exist.
  ASSERT_EQ(s->Reschedule(999, 13, T(120), T(180), moved.put(), r.put()), S_OK);
  o = Read(r.get());
  EXPECT_EQ(o.code, TV_ADD_SCHEDULE_LOAD_FAILED);
  EXPECT_EQ(o.text, "Unable to find existing schedule id 999");
  EXPECT_FALSE(moved);
}

TEST_F(SchedulerTest, ConflictsFromAListNeedNoTunersOrDatabase) {
  // A scheduler with no tuners refuses every AddSchedule, but the list check compares times alone
  // and never asks for a tuner.
  ComPtr<ITVScheduler> s = Scheduler(0);
  auto list = MakeCom<TTVScheduleList>();
  ComPtr<ITVSchedule> unsaved = New(s.get(), 0, 60);
  ComPtr<ITVSchedule> saved = New(s.get(), 30, 90);
  saved->put_ID(8);
  ComPtr<ITVSchedule> touching = New(s.get(), 60, 90);
  touching->put_ID(9);
  list->Add(unsaved);
  list->Add(saved);
  list->Add(touching);
  // From 10 to 60 this overlaps the first two schedules. The unsaved one has no id and is passed
  // over, 8 is reported, and 9 begins just as the probe ends and is no conflict.
  ComPtr<ITVSchedule> probe = New(s.get(), 10, 60);
  ComPtr<ITVScheduleResult> r;
  ASSERT_EQ(s->GetConflictsForScheduleFromList(probe.get(), list.get(), r.put()), S_OK);
  const Outcome o = Read(r.get());
  EXPECT_EQ(o.code, TV_ADD_SCHEDULE_CONFLICT);
  // The list check leaves the text empty, unlike AddSchedule, which gives the number of conflicts.
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.conflicts, std::vector<int32_t>{8});

  ComPtr<ITVSchedule> later = New(s.get(), 200, 260);
  ASSERT_EQ(s->GetConflictsForScheduleFromList(later.get(), list.get(), r.put()), S_OK);
  EXPECT_EQ(Read(r.get()).code, TV_ADD_SCHEDULE_OK);
}

// ---- Tuners and the listings object ------------------------------------------------------

TEST_F(SchedulerTest, TheTunerCountComesFromTheConfigurationFile) {
  // The configuration file is looked for in the data folder named in the registry, so the key has
  // to point into the test's own folder before a scheduler is made.
  RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
  key.SetString("data", folder_ + "data");
  key.SetString("library", folder_ + "library");
  std::filesystem::create_directories(folder_ + "data");
  // Makes a new scheduler each time, without a tuner count, so that the file is looked at again.
  auto count = [&] {
    ComPtr<ITVScheduler> s = MakeCom<TTVScheduler>(nullptr, db_, 1);
    int32_t n = -1;
    EXPECT_EQ(s->get_TunerCount(&n), S_OK);
    return n;
  };
  // No configuration file is no error and means no tuners.
  EXPECT_EQ(count(), 0);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before it is read.
  std::ofstream(folder_ + "data/tuner-configuration.xml")
      << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" graph=\"g\" "
         "id=\"x\"/><tuner device=\"a\" instance=\"1\" graph=\"g\" id=\"y\"/></group><group lineup=\"2\"><tuner "
         "device=\"b\" instance=\"0\" graph=\"g\" id=\"z\"/></group></tuner-config>";
  // Two tuners in the first group and one in the second: the count covers all groups, whatever
  // their lineup.
  EXPECT_EQ(count(), 3);

  ComPtr<ITVScheduler> s = Scheduler(2);
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The count cannot be set through the interface: the call fails even for the number already in
  // use, and the flag is written as false.
  EXPECT_FALSE(SUCCEEDED(s->SetTunerCount(2, &ok)));
  EXPECT_EQ(ok, VARIANT_FALSE);

  // The listings object hands out a scheduler over its own connection.
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(file_, 1);
  ComPtr<ITVScheduler> from_listings;
  ASSERT_EQ(listings->GetScheduler(from_listings.put()), S_OK);
  int32_t n = 0;
  from_listings->get_TunerCount(&n);
  EXPECT_EQ(n, 3);
  ComPtr<ITVSchedule> a = New(from_listings.get(), 0, 60);
  ASSERT_EQ(Add(from_listings.get(), a.get()).code, TV_ADD_SCHEDULE_OK);
  // The highest of the three configured tuners, which shows that the count from the file also
  // steers the assignment. The version read afterwards shows that the change reached the same
  // listings file.
  EXPECT_EQ(TunerOf(a.get()), 3);
  EXPECT_EQ(Version(), 2);
}

}  // namespace
