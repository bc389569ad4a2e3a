// Saving repeating schedules and the scheduler's repeating-schedule slots on
// real listings files; what a save writes (or must not write) is read back
// with Debian's sqlite3 in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/tv_test_process.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/schedule/tests/repeating_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::files::SetDebugTraceOnForTesting;

namespace rssave {

using namespace rstest;  // NOLINT: the fixture's helpers
using solvan::tv::ScopedFixedClock;

// A plain copy of the COM result, so a test can compare it after Save has released the result
// object. The types list has one entry per schedule in the result's list, in the same order, which
// lets a test match conflicts to showings by position.
struct TSaved {
  TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
  std::string description;
  std::vector<TV_CONFLICT_TYPE> types;
};

// Fixture for saves against a pinned clock. Save, Priority and Id act on whatever rule_ holds at
// that moment, so a test moves to another rule by calling Monday again or by assigning rule_ from
// the scheduler.
class SaveTest : public PlanningTest {
 protected:
  void SetUp() override {
    PlanningTest::SetUp();
    // The dates in the tests hang on this instant. With it, a Monday rule plans two showings (21
    // and 28 December), a Tuesday rule three (15, 22 and 29) and a Wednesday rule two (16 and 23).
    // Moving the clock changes those counts and the packed times in the expected rows.
    clock_ = std::make_unique<ScopedFixedClock>(UnixAt(Day(2026, 12, 15, 12, 0)));  // a Tuesday
  }
  void TearDown() override {
    // The clock goes before the base fixture is torn down, the reverse of SetUp.
    clock_.reset();
    PlanningTest::TearDown();
  }

  // A time rule of the scheduler: "mon" 20:00 to 21:00 plans 21 and 28 December.
  TTVRepeatingSchedule& Monday(const char* title = "Series") {
    TTVRepeatingSchedule& rule = TimeRule("mon", 20, 0, 21, 0);
    rule.SetScheduler(scheduler_.get());
    rule.put_Title(title);
    rule.put_CreatedBy("guide");
    return rule;
  }
  // Takes the mode as a plain int so that a value outside the enum, such as 7, can be passed. A
  // null log falls back to lines_, so a save that really has no log object has to call the rule
  // directly.
  TSaved Save(int mode, ISolvanLog* log = nullptr) {
    ComPtr<ITVRepeatingScheduleResult> r;
    // The call returns S_OK even when the save is refused; the outcome is in the result's code and
    // description. EXPECT is used because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(rule_->Save(static_cast<TV_RS_SAVE_MODE>(mode), log ? log : lines_.get(), r.put()), S_OK);
    TSaved s;
    r->get_Code(&s.code);
    r->get_Description(&s.description);
    ComPtr<ITVScheduleList> list;
    r->get_Schedules(list.put());
    int32_t n = 0;
    list->get_Count(&n);
    // Conflict types are read by the index of the schedule list, so the list's count bounds this
    // loop.
    for (int32_t i = 0; i < n; ++i) {
      TV_CONFLICT_TYPE t = TV_CONFLICT_NONE;
      r->get_ConflictTypes(i, &t);
      s.types.push_back(t);
    }
    return s;
  }
  // Reads the rule object in memory, not the table, so a test that uses it checks that the save
  // put the new priority back into the object.
  int32_t Priority() {
    int32_t p = 0;
    rule_->get_Priority(&p);
    return p;
  }
  int32_t Id() {
    int32_t id = 0;
    rule_->get_ID(&id);
    return id;
  }
  std::string Schedules() {
    return Sqlite3("select schedule_id , deleted , rs_id , tuner_id , start_time , deleted_by , reason from schedules "
                   "order by schedule_id");
  }
  // The text ends with sqlite3's newline, which std::stoi ignores when a test turns it into a
  // number.
  std::string Version() {
    return Sqlite3("select param_value from parameters where param_name = 'schedule-data-version'");
  }
  // Gives a time as the decimal text that sqlite3 prints for the packed time columns, ready to be
  // joined into an expected row.
  static std::string Packed(DATE d) { return std::to_string(DateTimeToPacked(d)); }

  std::unique_ptr<ScopedFixedClock> clock_;
};

// ---- Modes and priorities -------------------------------------------------------------------

TEST_F(SaveTest, NewRulesRankByTheirMode) {
  // Both tables are emptied in each round, so the rule is the first one every time and no earlier
  // priority can influence its rank.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    db_->Exec("delete from repeating_schedules");
    db_->Exec("delete from schedules");
    Monday();
    EXPECT_EQ(Save(mode).code, TV_ADD_SCHEDULE_OK);
    EXPECT_EQ(Priority(), 100000);  // the first rule, whatever the mode
  }
  Monday("Low");
  // Each further rule gets its own weekday so that it cannot conflict with the Monday rule left by
  // the loop. Against that rule's 100000, mode 1 goes 100 below to 99900 and mode 2 goes 100 above
  // to 100100.
  rule_->put_Frequency("tue");
  EXPECT_EQ(Save(1).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Priority(), 99900);
  Monday("High");
  rule_->put_Frequency("wed");
  EXPECT_EQ(Save(2).code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(Priority(), 100100);
  // Every column of the row, the times on the day of the save.
  EXPECT_EQ(Sqlite3("select * from repeating_schedules where rs_id = " + std::to_string(Id())),
            std::to_string(Id()) + "|0|100100|High|0|0|0|0|4|" + Packed(Day(2026, 12, 15, 20, 0)) + "|" +
                Packed(Day(2026, 12, 15, 21, 0)) + "|wed||0|||0|0|guide|0\n");
  // Its two Wednesdays, active with the rule's id and a tuner.
  EXPECT_EQ(Sqlite3("select count(*) , min( deleted ) , max( rs_id ) , min( tuner_id ) , min( status ) from schedules "
                    "where rs_id = " + std::to_string(Id())),
            "2|0|" + std::to_string(Id()) + "|1|NEW\n");
}

TEST_F(SaveTest, RefusedSavesWriteNothing) {
  Monday();
  ASSERT_EQ(Save(1).code, TV_ADD_SCHEDULE_OK);
  // The id of a rule that has a row. The first case needs it, because mode 0 is refused only for a
  // rule that already exists.
  const int32_t saved = Id();
  struct {
    const char* name;
    int32_t id, channel, mode;
    TV_ADD_SCHEDULE_RESULT code;
    const char* description;
  } cases[] = {
      {"low priority for a saved rule", saved, 4, 0, TV_ADD_SCHEDULE_INVALID_PARAMETERS,
       "Save mode is not valid. Mode LOW_PRIORITY_TRY can only be used for new repeating schedules."},
      {"recalculating a new rule", 0, 4, 3, TV_ADD_SCHEDULE_INVALID_PARAMETERS,
       "Save mode is not valid. Mode RECALCULATE can only be used for existing repeating schedules."},
      {"no such mode", 0, 4, 7, TV_ADD_SCHEDULE_INVALID_PARAMETERS, "Save mode 7 is not valid"},
      {"no channel", 0, 0, 1, TV_ADD_SCHEDULE_INVALID_PARAMETERS,
       "Invalid properties for repeating schedule : Invalid channel id"},
      {"row gone", 77, 4, 3, TV_ADD_SCHEDULE_LOAD_FAILED, "Failed to load existing version of this RS"},
  };
  // A case with id 0 counts as a new rule and any other id as an existing one. That is why mode 3
  // with id 77 gets past the mode check and fails only when the stored row is looked up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rule per case, so that the id and channel set for one case do not leak into the
    // next.
    Monday();
    rule_->put_ID(c.id);
    rule_->put_ChannelID(c.channel);
    // The dump covers the whole database, so a stray write to any table shows up, not only one to
    // the rules or schedules.
    const std::string before = Sqlite3(".dump");
    lines_->lines.clear();
    const TSaved s = Save(c.mode);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.description, c.description);
    EXPECT_EQ(Sqlite3(".dump"), before);
    // Guards the index below: with fewer than two lines the unsigned subtraction would wrap
    // around. The result line is the last but one, as the save logs one more line after it.
    ASSERT_GE(lines_->lines.size(), 2u);
    EXPECT_EQ(lines_->lines[lines_->lines.size() - 2],
              Format("SAVE RS FINISHED : result %s : \"%s\"", {solvan::tv::AddScheduleResultName(c.code), c.description}));
  }
  // Without a listings object or a scheduler the save cannot start.
  rule_ = MakeCom<TTVRepeatingSchedule>(nullptr, listings_->Database());
  // Type, channel and frequency are all filled in so that the properties are not what stops this
  // save. The code is the same as for a missing row, so only the description tells the two
  // failures apart.
  rule_->put_RSType(TV_RS_TYPE_TIME);
  rule_->put_ChannelID(4);
  rule_->put_Frequency("mon");
  const TSaved s = Save(1);
  EXPECT_EQ(s.code, TV_ADD_SCHEDULE_LOAD_FAILED);
  EXPECT_EQ(s.description,
            "An error ocurred while trying to get the scheduler object : The repeating schedule has no listings object");
}

TEST_F(SaveTest, TrialModesUndoEverythingWhenConflictsRemain) {
  // A one-off that blocks the only tuner at the first Monday, and one that would yield at the second.
  PutSchedule(50, Day(2026, 12, 21, 20, 30), Day(2026, 12, 21, 21, 30), 0, 9);
  PutSchedule(51, Day(2026, 12, 28, 20, 30), Day(2026, 12, 28, 21, 30), 0, 9, true);
  const std::string before = Sqlite3(".dump");
  Monday();
  // Both one-offs overlap their Monday by half an hour, 20:30 to 21:00, on the only tuner. The
  // first counts as hard, while the second yields and so is reported as no conflict. One hard
  // conflict is enough for mode 0 to leave nothing behind, not even the rule's own row.
  const TSaved s = Save(0);
  EXPECT_EQ(s.code, TV_ADD_SCHEDULE_CONFLICT);
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.types, (std::vector<TV_CONFLICT_TYPE>{TV_CONFLICT_HARD, TV_CONFLICT_NONE}));
  EXPECT_EQ(Sqlite3(".dump"), before);
  EXPECT_EQ(std::vector<std::string>(lines_->lines.end() - 2, lines_->lines.end()),
            (std::vector<std::string>{
                "CONFLICT SUMMARY : NONE  1 : SELF    0 : SOFT   0 : HARD 1 : PROBLEM 0",
                "Save mode is LOW_PRIORITY_TRY and result code is CONFLICT. Exiting."}));

  // Mode 4 stops on a hard conflict too, and gives way on soft ones.
  db_->Exec("delete from schedules where schedule_id = 51");
  Monday();
  // Mode 1 returns CONFLICT as well, yet it stores the rule and the showing of 28 December. The
  // code alone therefore does not say whether anything was written; the mode has to be considered
  // too.
  ASSERT_EQ(Save(1).code, TV_ADD_SCHEDULE_CONFLICT);  // skips the first Monday
  const int32_t id = Id();
  ASSERT_EQ(Sqlite3("select count(*) from schedules where rs_id = " + std::to_string(id)), "1\n");
  const std::string saved = Sqlite3(".dump");
  rule_ = scheduler_->FindRule(id);
  EXPECT_EQ(Save(4).code, TV_ADD_SCHEDULE_CONFLICT);
  EXPECT_EQ(Sqlite3(".dump"), saved);

  StoredRule(40, 10);  // far below
  // Handing the blocker to rule 40, whose priority of 10 is far below this rule's 100000, turns
  // the same overlap from a hard conflict into a soft one.
  db_->Exec("update schedules set rs_id = 40 where schedule_id = 50");
  rule_ = scheduler_->FindRule(id);
  lines_->lines.clear();
  // Soft conflicts still appear in the types although the code is now OK, so the types have to be
  // read to learn that a showing was left out.
  const TSaved soft = Save(4);
  EXPECT_EQ(soft.code, TV_ADD_SCHEDULE_OK);
  EXPECT_EQ(soft.types, (std::vector<TV_CONFLICT_TYPE>{TV_CONFLICT_SOFT, TV_CONFLICT_NONE}));
  // The soft showing is skipped, the other one made anew; the other rule's schedule stays.
  EXPECT_EQ(Sqlite3("select deleted , rs_id , start_time from schedules order by start_time"),
            "0|40|" + Packed(Day(2026, 12, 21, 20, 30)) + "\n0|" + std::to_string(id) + "|" +
                Packed(Day(2026, 12, 28, 20, 0)) + "\n");
  EXPECT_NE(std::find(lines_->lines.begin(), lines_->lines.end(), "  SKIPPED"), lines_->lines.end());
}

TEST_F(SaveTest, ModesTwoAndThreeMakeRoom) {
  // Mode 2 deletes what a hard showing overlaps, one-offs included.
  PutSchedule(50, Day(2026, 12, 21, 20, 30), Day(2026, 12, 21, 21, 30), 0, 9);
  Monday();
  const TSaved high = Save(2);
  EXPECT_EQ(high.code, TV_ADD_SCHEDULE_CONFLICT);  // conflicts were left, and resolved
  EXPECT_EQ(high.types, (std::vector<TV_CONFLICT_TYPE>{TV_CONFLICT_HARD, TV_CONFLICT_NONE}));
  // The deletion is recorded under the rule's creator, "guide", and the reason quotes the rule's
  // title.
  EXPECT_EQ(Sqlite3("select deleted , deleted_by , reason from schedules where schedule_id = 50"),
            "1|guide|Conflict with repeating recording \"Series\"\n");
  EXPECT_EQ(Sqlite3("select count(*) , min( tuner_id ) from schedules where deleted = 0 and rs_id = " +
                    std::to_string(Id())),
            "2|1\n");

  // Mode 3 deletes soft conflicts as the system, skips hard ones, and counts a
  // failed add while the others go in.
  db_->Exec("delete from schedules");
  // Rule 42 below has priority 500. Rule 40 at 10 ranks under it, which makes schedule 60 a soft
  // conflict, and rule 41 at 999999 ranks over it, which makes schedule 61 a hard one.
  StoredRule(40, 10);
  StoredRule(41, 999999);
  PutSchedule(60, Day(2026, 12, 21, 20, 30), Day(2026, 12, 21, 21, 30), 40, 9);  // soft
  PutSchedule(61, Day(2026, 12, 28, 20, 30), Day(2026, 12, 28, 21, 30), 41, 9);  // hard
  PutProgram(5, 4, Day(2026, 12, 22, 20, 0), Day(2026, 12, 22, 20, 0), "Search", "K5");  // no length: the add fails
  PutProgram(6, 4, Day(2026, 12, 23, 20, 0), Day(2026, 12, 23, 21, 0), "Search", "K6");
  PutProgram(7, 4, Day(2026, 12, 21, 20, 0), Day(2026, 12, 21, 21, 0), "Search", "K7");
  PutProgram(8, 4, Day(2026, 12, 28, 20, 0), Day(2026, 12, 28, 21, 0), "Search", "K8");
  // The row is inserted directly because mode 3 accepts only an existing rule, and because the
  // test needs a priority between those of rules 40 and 41.
  db_->Exec("insert into repeating_schedules ( rs_id , rs_type , priority , title , search_criteria , created_by ) "
            "values ( 42 , 1 , 500 , 'Search' , 'title search' , 'guide' )");
  rule_ = scheduler_->FindRule(42);
  const TSaved recalc = Save(3);
  // The types follow start time, not program id: program 7 on the 21st is soft, 5 on the 22nd and
  // 6 on the 23rd are free, and 8 on the 28th is hard.
  EXPECT_EQ(recalc.types, (std::vector<TV_CONFLICT_TYPE>{TV_CONFLICT_SOFT, TV_CONFLICT_NONE, TV_CONFLICT_NONE,
                                                         TV_CONFLICT_HARD}));
  // The failed add of program 5 decides the code, ahead of the conflicts, but the save is still
  // kept. Program 5 failed and program 8 was skipped, so 6 and 7 are the ones stored.
  EXPECT_EQ(recalc.code, TV_ADD_SCHEDULE_INVALID_TIMES);
  EXPECT_EQ(recalc.description, "");
  EXPECT_EQ(Sqlite3("select schedule_id , deleted , deleted_by from schedules where schedule_id in ( 60 , 61 )"),
            "60|1|System\n61|0|\n");
  EXPECT_EQ(Sqlite3("select program_id from schedules where rs_id = 42 and deleted = 0 order by program_id"),
            "6\n7\n");
}

// ---- Recordings that run through a save ------------------------------------------------------------

TEST_F(SaveTest, ARecordingRuleKeepsItsRecordingAndPlansItOnce) {
  // With one tuner the running recording occupies the only one, so planning its showing again
  // would collide with it. With two, a second copy could slip onto the free tuner without any
  // conflict, which the row counts below would catch.
  for (int tuners : {1, 2}) {
    SCOPED_TRACE(tuners);
    db_->Exec("delete from schedules");
    db_->Exec("delete from repeating_schedules");
    UseTuners(tuners);
    Monday();
    ASSERT_EQ(Save(1).code, TV_ADD_SCHEDULE_OK);
    const int32_t id = Id();
    // The value keeps sqlite3's trailing newline; inside the later SQL statements that is only
    // white space.
    const std::string first =
        Sqlite3("select min( schedule_id ) from schedules where rs_id = " + std::to_string(id));
    // The first Monday's recording started early by its soft padding.
    db_->Exec("update schedules set status = 'STARTED' where schedule_id = " + first);
    rule_ = scheduler_->FindRule(id);
    ASSERT_EQ(Save(3).code, TV_ADD_SCHEDULE_OK);
    // The running one stays as it was; the other Monday is made anew, once.
    EXPECT_EQ(Sqlite3("select schedule_id = " + first + " , status , start_time from schedules where rs_id = " +
                      std::to_string(id) + " order by start_time"),
              "1|STARTED|" + Packed(Day(2026, 12, 21, 20, 0)) + "\n0|NEW|" + Packed(Day(2026, 12, 28, 20, 0)) + "\n");
    // This counts deleted rows too. Two rows in all means that the replaced schedule was removed
    // from the table, not merely marked as deleted.
    EXPECT_EQ(Sqlite3("select count(*) from schedules"), "2\n");

    // Prioritising keeps it as well.
    StoredRule(90, 1);
    ComPtr<ITVScheduler> s(scheduler_);
    std::string error;
    ComPtr<ITVRSPrioritizeResult> results;
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(s->PrioritizeRepeatingSchedules(Variant(SafeArray::OfVariants({Variant(90), Variant(id)})), &error,
                                              results.put(), &ok),
              S_OK);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Sqlite3("select schedule_id = " + first + " , status from schedules where rs_id = " + std::to_string(id) +
                      " order by start_time"),
              "1|STARTED\n0|NEW\n");
    EXPECT_EQ(Sqlite3("select count(*) from schedules"), "2\n");
    db_->Exec("delete from repeating_schedules where rs_id = 90");
  }
}

TEST_F(SaveTest, ABusyDatabaseGivesCodeFour) {
  Monday();
  const std::string before = Sqlite3(".dump");
  tvtest::Spawned holder;
  ASSERT_TRUE(tvtest::HoldWriteLock(SOLVAN_SQLITE3, file_, &holder));
  // Shows that the other process really holds the write lock before the save is tried; otherwise a
  // busy result could not be put down to it.
  ASSERT_FALSE(TSQLiteDatabase::Create(file_)->TryBeginTransaction());
  const TSaved s = Save(1);
  EXPECT_EQ(s.code, TV_ADD_SCHEDULE_BUSY);
  EXPECT_EQ(s.description, "Failed to start a transaction, the DB is probably locked");
  // The lock has to be given up before the holder is finished and the dump is compared. Its
  // transaction is rolled back, so it adds no change of its own.
  ASSERT_TRUE(holder.Write("rollback;\n"));
  tvtest::Finish(holder);
  EXPECT_EQ(Sqlite3(".dump"), before);
}

// ---- The log ------------------------------------------------------------------------------------------

TEST_F(SaveTest, TheLogOfAModeTwoSave) {
  // One save that meets every step of the planning: a self conflict, every
  // kind of conflict, the equality-key reduction and keep-at-most.
  UseTuners(1);
  StoredRule(40, 10);  // lower: soft
  // Programmes 2 and 3 share the key EP-2, and 4 and 5 share EP-3, which gives the key reduction
  // two pairs to work on. Seven programmes thus carry five distinct keys, still more than the
  // keep-at-most limit of 3.
  PutProgram(1, 4, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "Show", "EP-1", "20261216");
  PutProgram(2, 4, Day(2026, 12, 16, 20, 30), Day(2026, 12, 16, 21, 30), "Show", "EP-2", "20261216");
  PutProgram(3, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Show", "EP-2", "20261216");
  PutProgram(4, 4, Day(2026, 12, 18, 20, 0), Day(2026, 12, 18, 21, 0), "Show", "EP-3", "");
  PutProgram(5, 4, Day(2026, 12, 19, 20, 0), Day(2026, 12, 19, 21, 0), "Show", "EP-3", "");
  PutProgram(6, 4, Day(2026, 12, 20, 20, 0), Day(2026, 12, 20, 21, 0), "Show", "EP-4", "");
  PutProgram(7, 4, Day(2026, 12, 21, 20, 0), Day(2026, 12, 21, 21, 0), "Show", "EP-5", "");
  PutSchedule(50, Day(2026, 12, 17, 20, 30), Day(2026, 12, 17, 21, 30), 40, 9);  // soft for 3
  PutSchedule(51, Day(2026, 12, 18, 20, 30), Day(2026, 12, 18, 21, 30), 0, 9);   // hard for 4
  PutSchedule(52, Day(2026, 12, 20, 20, 30), Day(2026, 12, 20, 21, 30), 0, 6);   // self for 6
  TTVRepeatingSchedule& rule = NewRule(TV_RS_TYPE_SEARCH);
  rule.SetScheduler(scheduler_.get());
  rule.put_Title("Show");
  rule.put_SearchCriteria("title show");
  rule.put_CreatedBy("guide");
  rule.put_Duplicates(TV_DUPLICATES_NOT_IF_IN_LIBRARY);
  rule.put_KeepAtMost(3);
  const TSaved s = Save(2);
  EXPECT_EQ(s.code, TV_ADD_SCHEDULE_CONFLICT);
  std::string golden;
  {
    // The expected log is read from the source tree at run time. If the file cannot be opened, the
    // text stays empty and the comparison fails. Any change to the wording or order of the log
    // lines needs the same change in that file.
    std::ifstream in(std::string(SOLVAN_SOURCE_DIR) + "/tv/engine/schedule/tests/golden/mode_two_save.log");
    std::stringstream text;
    text << in.rdbuf();
    golden = text.str();
  }
  std::string actual;
  // Every line, the last included, gets a newline, so the golden file must end with one as well.
  for (const std::string& line : lines_->lines) actual += line + "\n";
  EXPECT_EQ(actual, golden);

  // Without a log object the same lines reach the debug trace.
  db_->Exec("delete from schedules where rs_id not in ( 0 , 40 )");
  db_->Exec("update schedules set deleted = 0 , deleted_by = '' , reason = ''");
  db_->Exec("delete from repeating_schedules where rs_id <> 40");
  rule.put_ID(0);
  rule.SetPriority(0);
  SetDebugTraceOnForTesting(true);
  ::testing::internal::CaptureStderr();
  ComPtr<ITVRepeatingScheduleResult> r;
  // Called directly because the Save helper would replace the null log with lines_. As lines_ is
  // not passed here, it still holds the first save's lines, which serve as the reference below.
  ASSERT_EQ(rule.Save(TV_RS_SAVE_MODE_HIGH_PRIORITY_SAVE, nullptr, r.put()), S_OK);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  SetDebugTraceOnForTesting(false);
  // Each line is searched for as a substring with its trace prefix, so neither the order nor extra
  // trace output is checked.
  for (const std::string& line : lines_->lines) {
    if (line.empty() || line.find("RS record inserted") != std::string::npos) continue;
    EXPECT_NE(trace.find("SOLVAN:RS : " + line), std::string::npos) << line;
  }
}

// ---- The scheduler's slots ----------------------------------------------------------------------------------

TEST_F(SaveTest, PrioritisingRebuildsEveryRuleInOrder) {
  std::vector<int32_t> ids;
  for (const char* day : {"mon", "tue", "wed"}) {
    // Saved in mode 1, each rule ranks below the one before: a at 100000, b at 99900 and c at
    // 99800. The order c, a, b used later therefore moves every rule.
    Monday(day);
    rule_->put_Frequency(day);
    ASSERT_EQ(Save(1).code, TV_ADD_SCHEDULE_OK);
    ids.push_back(Id());
  }
  const int32_t a = ids[0], b = ids[1], c = ids[2];
  // A deleted schedule of A stays as it is.
  db_->Exec("update schedules set deleted = 1 , deleted_by = 'user' where schedule_id = ( select min( schedule_id ) "
            "from schedules where rs_id = " + std::to_string(a) + " )");
  ComPtr<ITVScheduler> s(scheduler_);
  // Returns the success flag and the number of results. The flag starts as true and the count as
  // -1, so a refusal passes only if the call itself sets them to false and 0. Refusals also return
  // S_OK.
  auto prioritise = [&](const Variant& order, std::string& error) {
    ComPtr<ITVRSPrioritizeResult> results;
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(s->PrioritizeRepeatingSchedules(order, &error, results.put(), &ok), S_OK);
    int32_t n = -1;
    results->get_Count(&n);
    return std::pair{ok == VARIANT_TRUE, n};
  };
  // The optional lower bound makes it possible to build an array that does not start at 0.
  auto ids_of = [](std::vector<Variant> v, int32_t lower = 0) { return Variant(SafeArray::OfVariants(v, lower)); };
  // The unknown and duplicate cases hold three ids, the same number as the stored rules, so that
  // they get past the count check and reach the check they are meant for.
  struct {
    const char* name;
    Variant order;
    std::string error;
  } refusals[] = {
      {"empty", Variant(), "Repeating schedule IDs is empty or null"},
      {"no array", Variant(a), "Repeating schedule IDs is not an array"},
      {"one element", ids_of({Variant(a)}), "Repeating schedule IDs has bad upper and lower bounds : 0 to 0"},
      {"one missing", ids_of({Variant(c), Variant(a)}),
       "Array of repeating schedule IDs has 2 elements and there are 3 existing repeating schedules"},
      {"unknown", ids_of({Variant(c), Variant(a), Variant(99)}), "Failed to find existing repeating schedule with ID 99"},
      {"twice", ids_of({Variant(c), Variant(a), Variant(c)}),
       Format("Repeating schedule IDs has duplicate ID %d", {c})},
      {"no number", ids_of({Variant(c), Variant(a), Variant(std::string("x"))}), ""},
  };
  const std::string before = Sqlite3(".dump");
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    std::string error;
    EXPECT_EQ(prioritise(r.order, error), (std::pair{false, 0}));
    // An empty expected text means that the exact message is left open; the check after this still
    // requires that there is one.
    if (!r.error.empty()) {
      EXPECT_EQ(error, r.error);
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Sqlite3(".dump"), before);
  }
  // Read after the refusals, so that only the successful call counts. Before it there are six
  // active schedules: one Monday, three Tuesdays and two Wednesdays. Afterwards there are seven,
  // since the deleted Monday is planned again next to its old row, and 6 + 7 gives the 13.
  const int32_t version = std::stoi(Version());
  std::string error;
  // The array runs from 1 to 3, which fails if the ids are read from a fixed index 0.
  EXPECT_EQ(prioritise(ids_of({Variant(c), Variant(a), Variant(b)}, 1), error), (std::pair{true, 3}));
  EXPECT_EQ(error, "");
  // Priorities are handed out afresh from 100000 in steps of 100, whatever the rules had before.
  EXPECT_EQ(Sqlite3("select rs_id , priority from repeating_schedules order by priority desc"),
            Format("%d|100000\n%d|99900\n%d|99800\n", {c, a, b}));
  ComPtr<ITVRepeatingScheduleList> list;
  ASSERT_EQ(s->GetRepeatingSchedules(list.put()), S_OK);
  std::vector<int32_t> listed;
  for (int32_t i = 0; i < 3; ++i) {
    ComPtr<ITVRepeatingSchedule> rule;
    list->get_Items(i, rule.put());
    int32_t id = 0;
    rule->get_ID(&id);
    listed.push_back(id);
  }
  EXPECT_EQ(listed, (std::vector<int32_t>{c, a, b}));
  // Every active schedule made anew; the deleted one untouched.
  EXPECT_EQ(Sqlite3("select count(*) from schedules where deleted = 0"), "7\n");
  // Six purged and seven added, each raising the version once.
  EXPECT_EQ(std::stoi(Version()), version + 13);
  // The user's row is the only one marked deleted, so the six replaced schedules were removed
  // outright.
  EXPECT_EQ(Sqlite3("select deleted_by from schedules where deleted = 1"), "user\n");
}

TEST_F(SaveTest, DeletingARuleKeepsItsRecording) {
  Monday();
  ASSERT_EQ(Save(1).code, TV_ADD_SCHEDULE_OK);
  const std::string id = std::to_string(Id());
  const std::string first = Sqlite3("select min( schedule_id ) from schedules where rs_id = " + id);
  // A recording that has only been asked to start is protected in the same way as one that has the
  // status STARTED.
  db_->Exec("update schedules set status = 'START-REQUESTED' where schedule_id = " + first);
  ComPtr<ITVScheduler> s(scheduler_);
  VARIANT_BOOL ok = VARIANT_TRUE;
  const std::string before = Sqlite3(".dump");
  // An unknown id is not an error for the caller: the call returns S_OK, sets the flag to false
  // and writes nothing.
  ASSERT_EQ(s->DeleteRepeatingSchedule(99, "user", "gone", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Sqlite3(".dump"), before);
  // The recording's schedule stays active but is cut loose from the rule with rs_id 0, so it lives
  // on as a one-off. The other one stays in the table, marked deleted with the given user and
  // reason.
  ASSERT_EQ(s->DeleteRepeatingSchedule(Id(), "user", "gone", &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Sqlite3("select schedule_id = " + first + " , deleted , rs_id , deleted_by , reason from schedules "
                    "order by start_time"),
            "1|0|0||\n0|1|" + id + "|user|gone\n");
  EXPECT_EQ(Sqlite3("select count(*) from repeating_schedules"), "0\n");
  ComPtr<ITVRepeatingSchedule> found;
  // The rule object in memory keeps its id after its row is gone, so Id can still be used here. A
  // lookup that finds nothing returns S_OK and an empty pointer.
  ASSERT_EQ(s->FindRepeatingSchedule(Id(), found.put()), S_OK);
  EXPECT_FALSE(found);
}

TEST_F(SaveTest, TheRecordedProgrammesLog) {
  // The key contains a quote, a bracket and an SQL statement, and has to come back unchanged as
  // plain data. Programme 2 has the same key under another title, to show that the match goes by
  // key alone.
  PutProgram(1, 4, Day(2026, 12, 16, 20, 0), Day(2026, 12, 16, 21, 0), "Show", "EP-1\"); drop table programs; --");
  PutProgram(2, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Again", "EP-1\"); drop table programs; --");
  PutProgram(3, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Blank", " \t ");
  PutProgram(4, 4, Day(2026, 12, 17, 20, 0), Day(2026, 12, 17, 21, 0), "Named", "equality_key");
  ComPtr<ITVScheduler> s(scheduler_);
  auto program = [&](int32_t id) {
    ComPtr<ITVProgram> p;
    OleCheck(listings_->FindProgramByID(id, p.put()));
    return p;
  };
  auto recorded = [&](ITVProgram* p) {
    VARIANT_BOOL r = VARIANT_TRUE;
    EXPECT_EQ(s->HasBeenRecorded(p, &r), S_OK);
    return r == VARIANT_TRUE;
  };
  // A null programme is accepted by both calls: it counts as not recorded, and logging it succeeds
  // without adding a row.
  EXPECT_FALSE(recorded(nullptr));
  EXPECT_EQ(s->LogRecordedProgram(nullptr), S_OK);
  // Three calls leave one row. Programme 2 repeats a key already logged and does not replace the
  // first title or time, and programme 3 has a key of white space only, which is not logged.
  for (int32_t id : {1, 2, 3}) ASSERT_EQ(s->LogRecordedProgram(program(id).get()), S_OK);
  EXPECT_EQ(Sqlite3("select equality_key , start_time , title from recorded_programs"),
            "EP-1\"); drop table programs; --|" + Packed(Day(2026, 12, 16, 20, 0)) + "|Show\n");
  EXPECT_TRUE(recorded(program(2).get()));
  // A key that reads like the column's name is just a key.
  EXPECT_FALSE(recorded(program(4).get()));
}

}  // namespace rssave
