/*
 * Checks what saving a programme does to those already listed in its time slot: they are kept,
 * updated in place, rescheduled or deleted. Listed rows are written straight into the tables, a
 * new programme is saved through the session, and then the counters, log, remaining rows,
 * schedules and displaced recordings are compared. The first fixture runs a table of cases in
 * which a flag decides whether a tuner is free. The second derives from it and connects a real
 * TTVScheduler to the session, so that the schedules are changed by the engine itself.
 */
#include <string>
#include <vector>

#include "foundation/text_format.h"
#include "testing/update_fixture.h"
#include "tv/engine/schedule/tv_scheduler.h"
#include "tv/engine/update/tests/program_builder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;

namespace solvan::tv::testing {

// Defined in new_program_tests.cpp, outside its unnamed namespace so that it can be linked from
// here; the two signatures have to stay the same.
std::string ProgramCounters(const TUpdateCounters& c);

namespace {

// A programme listed before the update: times as hh:mm on the test day.
struct TListedSpec {
  int32_t id;
  const char* title;
  int start_h, start_m, end_h, end_m;
  const char* key = "";
  const char* subtitle = "";
  // 0 means that the programme is not to be recorded, and List then writes no schedule row.
  int32_t schedule_id = 0;
  const char* status = "";  // of its schedule; nullptr: the schedule is gone
};

// The cases fill this by position, so a new field belongs at the end and needs a default. The
// trailing defaults describe the simplest outcome, in which no schedule exists and nothing is
// displaced.
struct TOverlapCase {
  const char* name;
  std::vector<TListedSpec> listed;
  TProgramSpec program;
  bool tuner_free = true;
  // Being refused a tuner still gives TV_PROGRAM_SAVE_OK, since the new programme itself is
  // stored; only a schedule that cannot be deleted fails the save.
  TV_PROGRAM_SAVE_RESULT result = TV_PROGRAM_SAVE_OK;
  const char* counters;           // added/skipped/updated/deleted/failed
  std::vector<std::string> log;   // "%o<id>" stands for the listed programme's log text, "%n" for the new one's
  const char* programs;           // id|title|start|end|schedule_id of every row by start, id (times as hh:mm)
  const char* schedules = "";     // schedule_id|program_id|start|deleted|deleted_by|reason
  std::vector<int32_t> displaced = {};
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as it would then match without end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A packed time has the hour in bits 11 to 15 and the minute in bits 5 to 10. For 20:30 the low 16
// bits are 20 * 2048 + 30 * 32 = 41920; shifting by 11 gives 20, and shifting by 5 gives 1310, of
// which the mask keeps 30. The masks also remove the date above the hour.
std::string HourMinute(int32_t packed) {
  return Format("%.2d:%.2d", {(packed >> 11) & 31, (packed >> 5) & 63});
}

class OverlapTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    Db().Exec("insert into channels values ( 1 , 'C1' , 1 , 'ONE' , '' , '' , '' , '' , 1 );");
    // Committed so that the channel is still there after the Rollback at the start of Run.
    Commit();
  }

  // Writes the rows without the engine, so that a case can begin with keys and schedules that a
  // save would not produce. The title is bound three times: as the title, as the sort title and,
  // in lower case, as the search title.
  void List(const TListedSpec& l) {
    Db().ExecArgs(
        "insert into programs values ( ? , 1 , ? , ? , ? , ? , ? , '' , '' , '' , ? , lower( ? ) , ? )",
        {l.id, l.key, PackedAt(l.start_h, l.start_m), PackedAt(l.end_h, l.end_m), l.title, l.subtitle, l.title,
         l.title, l.schedule_id});
    Db().ExecArgs("insert into program_details ( id , long_desc , short_desc ) values ( ? , '' , '' )", {l.id});
    // The word marks rows that were there before the save, and Run looks for it afterwards.
    Db().ExecArgs("insert into program_words values ( ? , ' old ' )", {l.id});
    // With a null status the programme keeps its schedule_id but no such schedule exists, which is
    // the "schedule gone" case.
    if (l.schedule_id != 0 && l.status)
      Db().ExecArgs(
          "insert into schedules ( schedule_id , deleted , program_id , title , start_time , end_time , status , "
          "created_by ) values ( ? , 0 , ? , ? , ? , ? , ? , 'user' )",
          {l.schedule_id, l.id, l.title, PackedAt(l.start_h, l.start_m), PackedAt(l.end_h, l.end_m), l.status});
  }

  // Listed programmes' log texts, read as the engine reads them.
  std::string OldText(int32_t id) {
    ComPtr<ITVProgram> p;
    EXPECT_EQ(session_->GetListings()->FindProgramByID(id, p.put()), S_OK);
    std::string text;
    if (p) {
      EXPECT_EQ(p->get_LogText(&text), S_OK);
    }
    return text;
  }

  // The last field tells the rows apart: a listed programme without a schedule shows 0, a newly
  // inserted one shows nothing. "5|news|20:00|21:00|0" is therefore an old row updated in place.
  std::string Programs() {
    ComPtr<IDBTable> t =
        Db().GetTable("select id, title, start_time, end_time, schedule_id from programs order by start_time, id");
    std::string out;
    for (; !t->Eof(); t->Next())
      out += std::string(t->Field(0)) + "|" + t->Field(1) + "|" + HourMinute(CellToInt(t->Field(2), 0)) + "|" +
             HourMinute(CellToInt(t->Field(3), 0)) + "|" + std::string(CellText(t->Field(4))) + "\n";
    return out;
  }

  // Deleted schedules stay in the table with deleted set to 1, so the text also shows who removed
  // them and why.
  std::string Schedules() {
    ComPtr<IDBTable> t = Db().GetTable(
        "select schedule_id, program_id, start_time, deleted, deleted_by, reason from schedules order by 1");
    std::string out;
    for (; !t->Eof(); t->Next())
      out += std::string(t->Field(0)) + "|" + t->Field(1) + "|" + HourMinute(CellToInt(t->Field(2), 0)) + "|" +
             t->Field(3) + "|" + std::string(CellText(t->Field(4))) + "|" + std::string(CellText(t->Field(5))) + "\n";
    return out;
  }

  // The session's list still holds these programmes after their rows are deleted, so an id can
  // appear here that Programs no longer shows.
  std::vector<int32_t> Displaced() {
    std::vector<int32_t> ids;
    ComPtr<ITVProgramList> list = session_->GetDisplacedRecordings();
    int32_t count = 0;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVProgram> p;
      EXPECT_EQ(list->get_Items(i, p.put()), S_OK);
      int32_t id = 0;
      EXPECT_EQ(p->get_ID(&id), S_OK);
      ids.push_back(id);
    }
    return ids;
  }

  void Run(const TOverlapCase& c) {
    SCOPED_TRACE(c.name);
    // The rollback undoes the previous case, and the new session resets counters, log and
    // displaced recordings.
    session_->Rollback();
    OpenSession();
    // The expected ids of new rows depend on which rows exist, so a case must start with empty
    // tables.
    Db().Exec("delete from programs; delete from program_details; delete from program_words; delete from schedules;");
    recordings_->tuner_free = c.tuner_free;
    std::vector<std::pair<int32_t, std::string>> old_texts;
    for (const TListedSpec& l : c.listed) List(l);
    // The texts have to be read before the save, which may delete or rewrite the rows they come
    // from.
    for (const TListedSpec& l : c.listed) old_texts.emplace_back(l.id, OldText(l.id));
    ComPtr<ITVNewProgram> p = session_->NewProgram();
    Fill(*p, c.program);
    // The new programme is logged with id 0 because it has no row yet while overlaps are being
    // resolved, but its channel is already known.
    const std::string new_text = Format("(0) : \"%s : %s\" on 1 : %s - %s",
                                        {c.program.title, c.program.subtitle,
                                         "2026-06-01 " + HourMinute(DateTimeToPacked(c.program.start)),
                                         "2026-06-01 " + HourMinute(DateTimeToPacked(c.program.end))});
    EXPECT_EQ(SaveProgram(*p), c.result);
    EXPECT_EQ(ProgramCounters(session_->Counters()), c.counters);
    std::vector<std::string> log;
    for (std::string line : c.log) {
      // "%o5" would also match the start of "%o51", so no listed id in a case may begin with
      // another one.
      for (const auto& [id, text] : old_texts) line = ReplaceAll(line, "%o" + std::to_string(id), text);
      log.push_back(ReplaceAll(line, "%n", new_text));
    }
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(Programs(), c.programs);
    EXPECT_EQ(Schedules(), c.schedules);
    EXPECT_EQ(Displaced(), c.displaced);
    // A removed or rewritten row keeps no old details or words.
    EXPECT_EQ(Db().GetInt("select count(*) from program_words where words = ' old ' and program_id not in "
                          "(select id from programs)"),
              0);
  }

  // Leaves the key empty, so the engine computes one; it then differs from the keys of the listed
  // rows, and a match has to come from the title.
  static TProgramSpec New(const char* title, int sh, int sm, int eh, int em, const char* subtitle = "") {
    TProgramSpec s;
    s.title = title;
    s.subtitle = subtitle;
    s.start = At(sh, sm);
    s.end = At(eh, em);
    return s;
  }
};

// Times that only touch do not overlap, but a single shared minute does. A listed programme at the
// same time with the same key, or with the same title in whatever case, is updated and keeps its
// id. One that has moved is deleted and inserted anew, unless it is to be recorded: then its row
// is kept and given a new schedule, provided a tuner is free. If not, it is deleted and reported
// as displaced. A programme being recorded is left alone.
TEST_F(OverlapTest, ListedProgrammesAreKeptReplacedOrUpdated) {
  // The key matches the listed row, yet the short description, which is not part of the key,
  // differs. The row therefore has to be updated and not skipped.
  TProgramSpec same_key = New("News", 20, 0, 21, 0);
  same_key.key = "K";
  same_key.short_desc = "new short";
  // New rows get the id after the highest one left. An id of 1 thus shows that the old rows were
  // gone before the insert, while 6 or 7 shows that they stayed. If two listed programmes match,
  // neither is updated: both are deleted and the new one is inserted. Where two are deleted, the
  // log names the later one, 6, before 5.
  const std::vector<TOverlapCase> cases = {
      {"touching programmes stay",
       {{5, "Before", 19, 0, 20, 0}, {6, "After", 21, 0, 22, 0}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/0/0", {},
       "5|Before|19:00|20:00|0\n7|News|20:00|21:00|\n6|After|21:00|22:00|0\n"},
      {"moved beyond overlap: both rows",
       {{5, "News", 18, 0, 19, 0}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/0/0", {},
       "5|News|18:00|19:00|0\n6|News|20:00|21:00|\n"},
      {"same key, new short description: updated in place",
       {{5, "News", 20, 0, 21, 0, "K", "", 40, "SCHEDULED"}},
       same_key,
       true, TV_PROGRAM_SAVE_OK, "0/0/1/0/0", {},
       "5|News|20:00|21:00|40\n", "40|5|20:00|0||\n"},
      {"other key, same title in other case: updated in place",
       {{5, "NEWS", 20, 0, 21, 0, "other"}},
       New("news", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "0/0/1/0/0", {},
       "5|news|20:00|21:00|0\n"},
      {"moved half an hour: replaced",
       {{5, "News", 20, 0, 21, 0}},
       New("News", 20, 30, 21, 30),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/1/0",
       {"Deleted old program [%o5] because it overlaps with [%n]"},
       "1|News|20:30|21:30|\n"},
      {"a long listed programme around it: replaced",
       {{5, "Film", 8, 0, 23, 0}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/1/0",
       {"Deleted old program [%o5] because it overlaps with [%n]"},
       "1|News|20:00|21:00|\n"},
      {"moved and to be recorded: rescheduled",
       {{5, "News", 20, 0, 21, 0, "", "", 40, "SCHEDULED"}},
       New("News", 20, 30, 21, 30),
       true, TV_PROGRAM_SAVE_OK, "0/0/1/0/0",
       {"Attempting to reschedule old TBR program [%o5] to new program[%n]",
        "Successfully rescheduled old TBR program [%o5] to new program[%n]"},
       "5|News|20:30|21:30|41\n", "40|5|20:00|1|System|Re-scheduling\n41|5|20:30|0||\n"},
      {"moved and to be recorded, no tuner free: displaced",
       {{5, "News", 20, 0, 21, 0, "", "", 40, "SCHEDULED"}},
       New("News", 20, 30, 21, 30),
       false, TV_PROGRAM_SAVE_OK, "1/0/0/1/0",
       {"Attempting to reschedule old TBR program [%o5] to new program[%n]",
        "Failed to reschedule old TBR program [%o5] to new program[%n]",
        "Deleted old TBR program and schedule [%o5] because it overlaps with [%n]"},
       "1|News|20:30|21:30|\n", "40|5|20:00|1|System|Overlaps with program from listings update\n", {5}},
      {"other title overlapping a minute: deleted",
       {{5, "Film", 18, 0, 20, 1}, {6, "Late", 20, 59, 23, 0, "", "", 40, "SCHEDULED"}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/2/0",
       {"Deleted old TBR program and schedule [%o6] because it overlaps with [%n]",
        "Deleted old program [%o5] because it overlaps with [%n]"},
       "1|News|20:00|21:00|\n", "40|6|20:59|1|System|Overlaps with program from listings update\n", {6}},
      {"schedule gone: deleted all the same",
       {{5, "Film", 20, 0, 21, 0, "", "", 40, nullptr}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/1/0",
       {"Deleted old TBR program [%o5] because it overlaps with [%n] and its schedule was not found"},
       "1|News|20:00|21:00|\n"},
      {"two matches: both removed",
       {{5, "News", 20, 0, 20, 30}, {6, "News", 20, 30, 21, 0}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/2/0",
       {"Deleted old program [%o6] because it overlaps with [%n]",
        "Deleted old program [%o5] because it overlaps with [%n]"},
       "1|News|20:00|21:00|\n"},
      {"one of two matches: the other goes first",
       {{5, "News", 20, 0, 21, 0}, {6, "Weather", 20, 50, 21, 10}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "0/0/1/1/0",
       {"Deleted old program [%o6] because it overlaps with [%n]"},
       "5|News|20:00|21:00|0\n"},
      // A schedule that is recording keeps its programme; the new one goes
      // in beside it.
      {"recording programme overlapped by another title",
       {{5, "Film", 19, 0, 20, 30, "", "", 40, "STARTED"}},
       New("News", 20, 0, 21, 0),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/0/0",
       {"Kept old TBR program [%o5] that is being recorded, although it overlaps with [%n]"},
       "5|Film|19:00|20:30|40\n6|News|20:00|21:00|\n", "40|5|19:00|0||\n"},
      {"recording programme moved",
       {{5, "News", 20, 0, 21, 0, "", "", 40, "START-REQUESTED"}},
       New("News", 20, 30, 21, 30),
       true, TV_PROGRAM_SAVE_OK, "1/0/0/0/0",
       {"Kept old TBR program [%o5] that is being recorded, although it overlaps with [%n]"},
       "5|News|20:00|21:00|40\n6|News|20:30|21:30|\n", "40|5|20:00|0||\n"},
  };
  // Run resets the state first, so the cases do not depend on their order.
  for (const TOverlapCase& c : cases) Run(c);
}

// The overlap search reaches a long programme that this update saved
// itself, around a later one.
TEST_F(OverlapTest, AProgrammeSavedEarlierInTheUpdateIsFoundHoweverLong) {
  for (const TProgramSpec& spec : {New("Film", 8, 0, 23, 0), New("News", 20, 0, 21, 0)}) {
    ComPtr<ITVNewProgram> p = session_->NewProgram();
    Fill(*p, spec);
    EXPECT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  }
  // Both saves count as added and the film's removal as deleted. News gets id 1 again because the
  // table was empty when it was inserted.
  EXPECT_EQ(ProgramCounters(session_->Counters()), "2/0/0/1/0");
  EXPECT_EQ(Programs(), "1|News|20:00|21:00|\n");
}

TEST_F(OverlapTest, ScheduleThatCannotBeDeletedFailsTheSave) {
  // Programme 6 has no schedule and is deleted first; then the schedule of 5 is refused and the
  // save stops. The deletion already made stays in place and is counted, so the result is one
  // deleted, one failed and nothing added.
  TOverlapCase c{"refused", {{5, "Film", 19, 0, 20, 30, "", "", 40, "SCHEDULED"}, {6, "Late", 20, 30, 22, 0}},
                 New("News", 20, 0, 21, 0), true, TV_PROGRAM_SAVE_FAILED, "0/0/0/1/1",
                 {"Deleted old program [%o6] because it overlaps with [%n]",
                  "Failed to delete schedule for old TBR program [%o5]. It overlaps with new program [%n]"},
                 "5|Film|19:00|20:30|40\n", "40|5|19:00|0||\n"};
  // A schedule is deleted by an update that sets its deleted flag, so refusing updates is enough
  // to block it.
  Db().Exec("create trigger refuse before update on schedules begin select raise(abort, 'refused'); end;");
  Db().Exec("insert into channels values ( 2 , 'C2' , 2 , 'TWO' , '' , '' , '' , '' , 1 );");
  // Run starts with a rollback, which would take the trigger away if it were not committed.
  Commit();
  Run(c);
}

// Same key, times and texts as the listed row. The save must leave the row and its link to
// schedule 40 as they are and only pass on its id, 5.
TEST_F(OverlapTest, UnchangedProgrammeIsSkippedWithoutWriting) {
  TProgramSpec program = New("News", 20, 0, 21, 0);
  program.key = "K";
  List({5, "News", 20, 0, 21, 0, "K", "", 40, "SCHEDULED"});
  const int32_t before = Changes();
  ComPtr<ITVNewProgram> p = session_->NewProgram();
  Fill(*p, program);
  EXPECT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Changes(), before);
  EXPECT_EQ(IdOf(*p), 5);
  EXPECT_EQ(ProgramCounters(session_->Counters()), "0/1/0/0/0");
  EXPECT_EQ(Stored("select id, schedule_id from programs"), "5|40\n");
}

}  // namespace
}  // namespace solvan::tv::testing

namespace solvan::tv::testing {
namespace {

// The same resolution through the engine's scheduler on the session's
// connection.
class SchedulerOverlapTest : public OverlapTest {
 protected:
  // Programme 5 "News" 20:00-21:00, recorded by a schedule the scheduler adds.
  int32_t Recorded(int32_t tuners) {
    // Listed without a schedule; adding one through the scheduler below writes its id into the
    // programme's row.
    List({5, "News", 20, 0, 21, 0});
    // This scheduler always has one tuner, so that the recording is accepted even when the test
    // itself asks for none.
    scheduler_ = MakeCom<TTVScheduler>(session_->GetListings().get(), session_->GetDatabase(), 1, 1);
    ComPtr<ITVSchedule> schedule;
    EXPECT_EQ(scheduler_->CreateSchedule(schedule.put()), S_OK);
    schedule->put_StartTime(At(20));
    schedule->put_EndTime(At(21));
    schedule->put_ProgramID(5);
    schedule->put_Title("News");
    ComPtr<ITVScheduleResult> result;
    EXPECT_EQ(scheduler_->AddSchedule(schedule.get(), result.put()), S_OK);
    // Starts as a failure so that a result left unset cannot pass for success.
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_SAVE_FAILED;
    EXPECT_EQ(result->get_Code(&code), S_OK);
    EXPECT_EQ(code, TV_ADD_SCHEDULE_OK);
    int32_t id = 0;
    EXPECT_EQ(schedule->get_ID(&id), S_OK);
    // Replaces the first scheduler by one with the number of tuners under test. The schedule is in
    // the database by now, so the new scheduler works with the same recording.
    scheduler_ = MakeCom<TTVScheduler>(session_->GetListings().get(), session_->GetDatabase(), 1, tuners);
    // From here on the session turns to this scheduler when it reschedules or deletes recordings.
    session_->SetRecordings(SchedulerRecordings(scheduler_));
    return id;
  }
  // 20:30 to 21:30 overlaps programme 5 by half an hour. With the default title it counts as the
  // same programme moved; with another title it competes for the slot.
  TV_PROGRAM_SAVE_RESULT SaveMoved(const char* title = "News") {
    ComPtr<ITVNewProgram> p = session_->NewProgram();
    Fill(*p, New(title, 20, 30, 21, 30));
    return SaveProgram(*p);
  }

  // Kept by the fixture so that a test can change a schedule's status in the same scheduler the
  // session uses.
  ComPtr<ITVScheduler> scheduler_;
};

TEST_F(SchedulerOverlapTest, MovedRecordingKeepsItsRowWithTheNewSchedule) {
  // A single tuner is enough although the old and new times overlap, so the old recording must not
  // block the tuner for its own replacement.
  Recorded(1);
  EXPECT_EQ(SaveMoved(), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(ProgramCounters(session_->Counters()), "0/0/1/0/0");
  // Read from the row and not assumed, then used to check the link both ways: the programme names
  // the schedule, and the schedule names programme 5 with the new start.
  const std::string new_schedule = Db().GetTable("select schedule_id from programs where id = 5")->Field(0);
  EXPECT_EQ(Stored("select id, start_time, end_time, schedule_id from programs"),
            "5|" + std::to_string(PackedAt(20, 30)) + "|" + std::to_string(PackedAt(21, 30)) + "|" + new_schedule +
                "\n");
  EXPECT_EQ(Sqlite3("select program_id, start_time, deleted from schedules where schedule_id = " + new_schedule),
            "5|" + std::to_string(PackedAt(20, 30)) + "|0\n");
  EXPECT_EQ(Displaced(), std::vector<int32_t>{});
}

TEST_F(SchedulerOverlapTest, RecordingWithoutATunerIsDisplaced) {
  // With no tuner the move cannot be scheduled. The old programme is deleted, and the new one is
  // stored without a schedule.
  const int32_t old_schedule = Recorded(0);
  EXPECT_EQ(SaveMoved(), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(ProgramCounters(session_->Counters()), "1/0/0/1/0");
  EXPECT_EQ(Displaced(), std::vector<int32_t>{5});
  EXPECT_EQ(Stored("select title, start_time, schedule_id from programs"),
            "News|" + std::to_string(PackedAt(20, 30)) + "|\n");
  // A single row is expected, so the failed attempt to reschedule must not leave a second schedule
  // behind.
  EXPECT_EQ(Sqlite3("select schedule_id, deleted, deleted_by, reason from schedules"),
            std::to_string(old_schedule) + "|1|System|Overlaps with program from listings update\n");
}

TEST_F(SchedulerOverlapTest, ScheduleThatCannotBeDeletedFailsTheSave) {
  const int32_t old_schedule = Recorded(1);
  Db().Exec("create trigger refuse before update on schedules begin select raise(abort, 'refused'); end;");
  // Another title means that the recording is to be deleted and not moved, and the trigger refuses
  // just that.
  EXPECT_EQ(SaveMoved("Other"), TV_PROGRAM_SAVE_FAILED);
  EXPECT_EQ(ProgramCounters(session_->Counters()), "0/0/0/0/1");
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind("Failed to delete schedule for old TBR program [(5) : \"News : \"", 0), 0u) << Log()[0];
  // Programme 5 keeps its row and its schedule, and "Other" is not stored: the schedule has to go
  // before the programme may.
  EXPECT_EQ(Stored("select id, schedule_id from programs"), "5|" + std::to_string(old_schedule) + "\n");
  EXPECT_EQ(Sqlite3("select deleted from schedules"), "0\n");
}

TEST_F(SchedulerOverlapTest, RecordingInProgressIsLeftAlone) {
  const int32_t old_schedule = Recorded(1);
  VARIANT_BOOL done = VARIANT_FALSE;
  // The status alone makes the difference here: the same overlap with a schedule not yet started
  // would delete programme 5.
  ASSERT_EQ(scheduler_->SetScheduleStatus(old_schedule, "STARTED", &done), S_OK);
  EXPECT_EQ(SaveMoved("Other"), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(ProgramCounters(session_->Counters()), "1/0/0/0/0");
  EXPECT_EQ(Displaced(), std::vector<int32_t>{});
  // Both programmes stay although they overlap, and the new one gets the next id, 6, with no
  // schedule.
  EXPECT_EQ(Stored("select id, title, schedule_id from programs order by start_time"),
            "5|News|" + std::to_string(old_schedule) + "\n6|Other|\n");
  EXPECT_EQ(Sqlite3("select deleted from schedules"), "0\n");
}

}  // namespace
}  // namespace solvan::tv::testing
