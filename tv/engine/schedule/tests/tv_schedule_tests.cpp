// Schedule records and lists over a real listings file, with a fixed zone,
// clock and locale.
#include "tv/engine/schedule/tv_schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/locale/format_settings.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/testing/listings_fixture.h"
#include "tv/engine/testing/zone_scope.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToText;
using solvan::oleauto::DateToUnix;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToDate;
using solvan::oleauto::VariantToInt64;
using solvan::oleauto::VariantToString;

namespace {

using solvan::tv::ScopedFixedClock;
using solvan::tv::testing::ZoneScope;

// The month is fixed to December 2026, which has no clock change in Amsterdam, and the 20th is a
// Sunday, as the log texts below expect.
DATE At(int day, int hour, int minute, int second = 0) { return DateFromParts(2026, 12, day, hour, minute, second); }
int32_t Packed(int day, int hour, int minute) { return DateTimeToPacked(At(day, hour, minute)); }

// Tests get a schedule either from Load, which writes one row with SQL and builds the object from
// it, or as a new TTVSchedule over db_. The static readers take a getter by member pointer, so one
// helper serves the getters of one type.
class ScheduleTest : public solvan::tv::testing::ListingsTest {
 protected:
  // A schedules row from a text of "column = value" pairs over a complete row.
  ComPtr<TTVSchedule> Load(const std::string& overrides) {
    // A test may call Load several times. The old row has to go first, since the id is 7 each time
    // and the select below names no id and must meet a single row.
    db_->Exec("delete from schedules");
    db_->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , folder , quality , created_by , "
        "deleted_by , reason , status ) values ( 7 , 0 , 2 , 12 , 3 , 4 , 'News' , ? , ? , 60 , 120 , 30 , 90 , "
        "1 , 1 , -1 , '/rec/' , 'High' , 'guide' , '' , '' , 'NEW' )",
        {Packed(20, 20, 0), Packed(20, 21, 30)});
    // The text goes into the SQL as it stands, so a case can store null, a text in a number column
    // or several assignments at once. Empty text is skipped because an update without an
    // assignment is no valid statement.
    if (!overrides.empty()) db_->Exec("update schedules set " + overrides);
    ComPtr<IDBTable> row = db_->GetTable("select * from schedules");
    return MakeCom<TTVSchedule>(row);
  }

  static int32_t Int(HRESULT (ITVSchedule::*getter)(int32_t*), ITVSchedule* s) {
    int32_t v = 0;
    EXPECT_EQ((s->*getter)(&v), S_OK);
    return v;
  }
  // VARIANT_TRUE is -1, not 1, so the comparison is with VARIANT_FALSE and the result is a plain
  // bool.
  static bool Flag(HRESULT (ITVSchedule::*getter)(VARIANT_BOOL*), ITVSchedule* s) {
    VARIANT_BOOL v = VARIANT_FALSE;
    EXPECT_EQ((s->*getter)(&v), S_OK);
    return v != VARIANT_FALSE;
  }
  static DATE Date(HRESULT (ITVSchedule::*getter)(DATE*), ITVSchedule* s) {
    DATE v = 0;
    EXPECT_EQ((s->*getter)(&v), S_OK);
    return v;
  }
  static std::string Text(HRESULT (ITVSchedule::*getter)(std::string*), ITVSchedule* s) {
    std::string v;
    EXPECT_EQ((s->*getter)(&v), S_OK);
    return v;
  }

  // As members, the zone and the formats are in force for the whole test. Conversions between DATE
  // and Unix time depend on the zone, and texts such as "Sun 12/20 20:00" on the English formats.
  ZoneScope zone_{"Europe/Amsterdam"};
  solvan::locale::ScopedProcessFormatSettings english_{solvan::locale::EnglishFormatSettings()};
};

TEST_F(ScheduleTest, ANewScheduleHasTheDefaults) {
  ComPtr<ITVSchedule> s = MakeCom<TTVSchedule>(db_);
  EXPECT_TRUE(Flag(&ITVSchedule::get_IsNew, s.get()));
  EXPECT_EQ(Int(&ITVSchedule::get_ID, s.get()), -1);
  EXPECT_EQ(Int(&ITVSchedule::get_TunerID, s.get()), -1);
  EXPECT_TRUE(Flag(&ITVSchedule::get_WakeUp, s.get()));
  EXPECT_FALSE(Flag(&ITVSchedule::get_DeleteOnConflict, s.get()));
  TV_KEEP_UNTIL keep = TV_KEEP_UNTIL_DELETED;
  EXPECT_EQ(s->get_KeepUntil(&keep), S_OK);
  EXPECT_EQ(keep, TV_KEEP_UNTIL_SPACE_NEEDED);
  EXPECT_EQ(Text(&ITVSchedule::get_Status, s.get()), "");
  ComPtr<ISolvanItem> data;
  ASSERT_EQ(s->get_Data(data.put()), S_OK);
  int32_t count = -1;
  EXPECT_EQ(data->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // The schedule's own item, not a copy.
  ComPtr<ISolvanItem> again;
  ASSERT_EQ(s->get_Data(again.put()), S_OK);
  // Callers fill in the data through the returned item, so it has to be the same object each time;
  // what they put into a copy would be lost.
  EXPECT_EQ(data.get(), again.get());
}

// Fields differ in how they take a bad value. wake_up and delete_on_conflict are true for 1 and
// false for 2, while deleted is true for 2 as well. Hard padding and program_id turn unreadable
// text into 0. Soft padding, a null tuner_id, bad times and an empty wake_up make the load fail.
TEST_F(ScheduleTest, RowsLoadByTheStrictAndLenientRules) {
  struct {
    const char* overrides;
    bool loads;
    const char* check;  // which field the case is about
    int32_t expected;
  } cases[] = {
      {"", true, "wake_up", 1},
      {"wake_up = 2", true, "wake_up", 0},
      {"delete_on_conflict = 2", true, "delete_on_conflict", 0},
      {"deleted = 2", true, "deleted", 1},
      {"deleted = 'x'", true, "deleted", 0},
      {"hard_padding_before = ''", true, "hard_padding_before", 0},
      {"program_id = 'abc'", true, "program_id", 0},
      {"soft_padding_before = ''", false, "", 0},
      {"soft_padding_after = 'x'", false, "", 0},
      {"tuner_id = null", false, "", 0},
      {"wake_up = ''", false, "", 0},
      {"start_time = 'soon'", false, "", 0},
      {"end_time = 99", false, "", 0},  // no packed date-time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    if (!c.loads) {
      EXPECT_THROW(Load(c.overrides), std::exception);
      continue;
    }
    ComPtr<TTVSchedule> s = Load(c.overrides);
    const std::string check = c.check;
    int32_t value = 0;
    // A flag becomes 0 or 1 here, so it shares one expected column with the numbers. A new name in
    // the check column needs a line of its own, since value stays 0 for a name not listed.
    if (check == "wake_up") value = Flag(&ITVSchedule::get_WakeUp, s.get());
    if (check == "delete_on_conflict") value = Flag(&ITVSchedule::get_DeleteOnConflict, s.get());
    if (check == "deleted") value = Flag(&ITVSchedule::get_IsDeleted, s.get());
    if (check == "hard_padding_before") value = Int(&ITVSchedule::get_HardPaddingBefore, s.get());
    if (check == "program_id") value = Int(&ITVSchedule::get_ProgramID, s.get());
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(ScheduleTest, ALoadedRowCarriesEveryFieldAndItsData) {
  // Row 8 belongs to another schedule and must stay out. The names go in as b, then a, so
  // insertion order differs from alphabetical order.
  db_->Exec("insert into schedule_data values ( 7 , 'b' , '2' ); insert into schedule_data values ( 7 , 'a' , null );"
            "insert into schedule_data values ( 8 , 'other' , 'x' )");
  ComPtr<TTVSchedule> s = Load("");
  // The text gives the stored start and end as they are. Neither padding is added to them; both
  // are listed afterwards in seconds, before and then after.
  EXPECT_EQ(s->LogText(), "\"News\" : (7) : tuner 2 : pgm 12 : chnl 3 : rsid 4 : Sun 12/20 20:00 to Sun 12/20 21:30 : "
                          "hp 60 , 120 : sp 30 , 90");
  EXPECT_EQ(Date(&ITVSchedule::get_StartTime, s.get()), At(20, 20, 0));
  EXPECT_EQ(Date(&ITVSchedule::get_EndTime, s.get()), At(20, 21, 30));
  EXPECT_EQ(Text(&ITVSchedule::get_Folder, s.get()), "/rec/");
  EXPECT_EQ(Text(&ITVSchedule::get_Quality, s.get()), "High");
  EXPECT_EQ(Text(&ITVSchedule::get_CreatedBy, s.get()), "guide");
  EXPECT_EQ(Text(&ITVSchedule::get_Status, s.get()), "NEW");
  EXPECT_FALSE(Flag(&ITVSchedule::get_IsNew, s.get()));
  TV_KEEP_UNTIL keep = TV_KEEP_UNTIL_SPACE_NEEDED;
  EXPECT_EQ(s->get_KeepUntil(&keep), S_OK);
  EXPECT_EQ(keep, TV_KEEP_UNTIL_DELETED);
  ComPtr<ISolvanItem> data;
  ASSERT_EQ(s->get_Data(data.put()), S_OK);
  auto* item = static_cast<TDictionary*>(data.get());
  ASSERT_EQ(item->Count(), 2);
  EXPECT_EQ(item->GetName(0), "b");
  EXPECT_EQ(VariantToString(item->GetValue("b")), "2");
  // A null value is kept as an entry, as the count of 2 shows, and reads as empty text.
  EXPECT_EQ(VariantToString(item->GetValue("a")), "");
}

TEST_F(ScheduleTest, SoftTimesAndTheClock) {
  ComPtr<TTVSchedule> s = Load("start_time = " + std::to_string(Packed(20, 20, 0)) +
                               ", end_time = " + std::to_string(Packed(20, 21, 0)) +
                               ", soft_padding_before = 120, soft_padding_after = 300");
  // Soft padding is in seconds and moves the times outwards: 20:00 less 120 gives 19:58, and 21:00
  // plus 300 gives 21:05. The row's hard padding of 60 and 120 plays no part.
  EXPECT_EQ(Date(&ITVSchedule::get_SoftStartTime, s.get()), At(20, 19, 58));
  EXPECT_EQ(Date(&ITVSchedule::get_SoftEndTime, s.get()), At(20, 21, 5));

  // The range includes its start and leaves out its end: at 20:00 the schedule is in progress, at
  // 21:00 it has elapsed. With status NEW, recording follows in_progress.
  struct {
    DATE now;
    bool in_progress, elapsed, recording;
  } cases[] = {
      {At(20, 19, 59, 58), false, false, false},
      {At(20, 20, 0), true, false, true},
      {At(20, 20, 59, 58), true, false, true},
      {At(20, 21, 0), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DateToText(c.now));
    // The schedule was loaded before the loop, so its getters have to read the clock at each call.
    // The clock takes Unix seconds, converted from local time in the fixture's zone.
    ScopedFixedClock clock(DateToUnix(c.now));
    EXPECT_EQ(Flag(&ITVSchedule::get_IsInProgress, s.get()), c.in_progress);
    EXPECT_EQ(Flag(&ITVSchedule::get_HasElapsed, s.get()), c.elapsed);
    EXPECT_EQ(solvan::tv::IsScheduleRecording(s.get()), c.recording);
  }
  // Started early by its soft padding, a schedule records before its start time.
  ScopedFixedClock early(DateToUnix(At(20, 19, 59)));
  // These rows keep the base times and 30 seconds of soft padding, so at 19:59 even the soft start
  // of 19:59:30 is still to come and the status alone decides. The temporary from Load lives to
  // the end of the statement, which keeps the raw pointer valid.
  for (const char* status : {"START-REQUESTED", "STARTED"})
    EXPECT_TRUE(solvan::tv::IsScheduleRecording(Load(std::string("status = '") + status + "'").get())) << status;
  EXPECT_FALSE(solvan::tv::IsScheduleRecording(Load("status = 'STOP-REQUESTED'").get()));
}

TEST_F(ScheduleTest, InProgressFollowsTheInstantAcrossTheAutumnChange) {
  // 02:00 to 02:30 happens twice on 25 October 2026; a schedule to 02:30
  // ends with the second pass.
  ComPtr<TTVSchedule> s = Load("start_time = " + std::to_string(DateTimeToPacked(DateFromParts(2026, 10, 25, 1, 30))) +
                               ", end_time = " + std::to_string(DateTimeToPacked(DateFromParts(2026, 10, 25, 2, 30))));
  // 02:40 summer time, before the clock goes back from 03:00 to 02:00.
  ScopedFixedClock clock(1792888800);  // 2026-10-25 00:40 UTC = 02:40 CEST
  // As a reading, 02:40 is past the end of 02:30. The end stands for the second 02:30, though,
  // which is 01:30 UTC, and the clock is at 00:40 UTC.
  EXPECT_TRUE(Flag(&ITVSchedule::get_IsInProgress, s.get()));
  EXPECT_FALSE(Flag(&ITVSchedule::get_HasElapsed, s.get()));
}

TEST_F(ScheduleTest, StartsBeforeComparesStartTimes) {
  auto early = MakeCom<TTVSchedule>(db_), late = MakeCom<TTVSchedule>(db_);
  early->put_StartTime(At(20, 20, 0));
  late->put_StartTime(At(20, 20, 1));
  VARIANT_BOOL result = VARIANT_FALSE;
  EXPECT_EQ(early->StartsBefore(late.get(), &result), S_OK);
  EXPECT_EQ(result, VARIANT_TRUE);
  EXPECT_EQ(late->StartsBefore(early.get(), &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  // The comparison is strict: equal start times give false.
  EXPECT_EQ(early->StartsBefore(early.get(), &result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
}

TEST_F(ScheduleTest, ProgrammeAndChannelCachesFollowTheirIds) {
  db_->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                "( 12 , 3 , ? , ? , 'News' , 7 ) , ( 13 , 3 , ? , ? , 'Film' , 0 )",
                {Packed(20, 20, 0), Packed(20, 21, 0), Packed(20, 21, 0), Packed(20, 23, 0)});
  db_->Exec("insert into channels values ( 3 , 'X3' , 3 , 'THREE' , 'Channel Three' , '' , '' , '' , 1 )");
  ComPtr<TTVSchedule> s = Load("");
  auto program_id = [&] {
    ComPtr<ITVProgram> p;
    EXPECT_EQ(s->GetProgram(p.put()), S_OK);
    int32_t id = -1;
    if (p) p->get_ID(&id);
    return id;
  };
  EXPECT_EQ(program_id(), 12);
  // Changing the id has to drop the programme fetched just before, or the next call would still
  // answer 12.
  s->put_ProgramID(13);
  EXPECT_EQ(program_id(), 13);
  s->put_ProgramID(99);
  EXPECT_EQ(program_id(), -1);  // no row: nil, no error

  ComPtr<ITVChannel> channel;
  ASSERT_EQ(s->GetChannel(channel.put()), S_OK);
  std::string name;
  channel->get_ShortName(&name);
  EXPECT_EQ(name, "THREE");
  // Unlike GetProgram, GetChannel gives an object even when no row has the id, so a caller sees id
  // 0 here and not a null pointer.
  s->put_ChannelID(4);
  ASSERT_EQ(s->GetChannel(channel.put()), S_OK);
  int32_t id = -1;
  channel->get_ID(&id);
  EXPECT_EQ(id, 0);  // a fresh object for the new id, which has no row
}

TEST_F(ScheduleTest, AProgrammeGivesTheScheduleItsLinkNames) {
  Load("deleted = 1");
  db_->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                "( 12 , 3 , ? , ? , 'News' , 7 ) , ( 13 , 3 , ? , ? , 'Film' , 0 ) , ( 14 , 3 , ? , ? , 'Gone' , 9 )",
                {Packed(20, 20, 0), Packed(20, 21, 0), Packed(20, 21, 0), Packed(20, 23, 0), Packed(20, 23, 0),
                 Packed(20, 23, 30)});
  auto schedule_of = [&](int32_t program) {
    ComPtr<ITVProgram> p = MakeCom<TTableTVProgram>(db_->GetTableArgs("select * from programs where id = ?", {program}));
    ComPtr<ITVSchedule> s;
    EXPECT_EQ(p->GetSchedule(s.put()), S_OK);
    VARIANT_BOOL to_be_recorded = VARIANT_FALSE;
    p->get_IsToBeRecorded(&to_be_recorded);
    return std::make_pair(s ? Int(&ITVSchedule::get_ID, s.get()) : 0, to_be_recorded != VARIANT_FALSE);
  };
  EXPECT_EQ(schedule_of(12), std::make_pair(7, true));  // a deleted schedule too
  // The flag follows the link stored in the programme, not the schedule's row: 13 has link 0 and
  // is false, while 14 links to 9, which has no row, and is still true.
  EXPECT_EQ(schedule_of(13), std::make_pair(0, false));
  EXPECT_EQ(schedule_of(14), std::make_pair(0, true));
}

TEST_F(ScheduleTest, AsItemGivesTheKeysInOrder) {
  ComPtr<TTVSchedule> s = Load("status = 'STARTED', reason = 'r', deleted_by = 'd'");
  ComPtr<ISolvanItem> raw;
  ASSERT_EQ(s->GetAsSolvanItem(raw.put()), S_OK);
  auto* item = static_cast<TDictionary*>(raw.get());
  // The order is checked along with the names, so a key added to the item has to be added here at
  // the same place.
  const char* keys[] = {"schedule-id", "tuner-id", "program-start-time", "program-end-time", "created-by",
                        "deleted-by", "delete-on-conflict", "caption", "program-duration", "duration",
                        "duration-long", "duration-minutes", "start-day", "status", "reason"};
  ASSERT_EQ(item->Count(), static_cast<int32_t>(std::size(keys)));
  for (int32_t i = 0; i < item->Count(); ++i) EXPECT_EQ(item->GetName(i), keys[i]);
  // From 20:00 to 21:30 is 90 minutes, shown as 1:30, 01:30 and the number 90. Hard padding of 60
  // and 120 seconds would make it 93 and is not counted.
  EXPECT_EQ(VariantToString(item->GetValue("program-duration")), "1:30");
  EXPECT_EQ(VariantToString(item->GetValue("duration")), "1:30");
  EXPECT_EQ(VariantToString(item->GetValue("duration-long")), "01:30");
  const Variant minutes = item->GetValue("duration-minutes");
  EXPECT_EQ(minutes.vt(), VT_I8);
  EXPECT_EQ(VariantToInt64(minutes), 90);
  EXPECT_EQ(VariantToDate(item->GetValue("start-day")), DateFromParts(2026, 12, 20));
  EXPECT_EQ(VariantToBool(item->GetValue("delete-on-conflict")), true);
  EXPECT_EQ(VariantToString(item->GetValue("status")), "STARTED");
  // A new item each call.
  ComPtr<ISolvanItem> other;
  ASSERT_EQ(s->GetAsSolvanItem(other.put()), S_OK);
  EXPECT_NE(raw.get(), other.get());
}

TEST_F(ScheduleTest, ListsIgnoreIndexesOutsideThem) {
  auto list = MakeCom<TTVScheduleList>();
  ComPtr<ITVSchedule> a = MakeCom<TTVSchedule>(db_);
  a->put_ID(5);
  list->Add(a);
  list->Add(a);
  // The same schedule was added twice and fills two places, so -1 and 2 lie just outside the valid
  // indexes. Both calls answer S_OK there, so a caller has to test the pointer and not the
  // HRESULT.
  for (int32_t index : {-1, 2}) {
    ComPtr<ITVSchedule> got;
    EXPECT_EQ(list->get_Items(index, got.put()), S_OK);
    EXPECT_FALSE(got);
    EXPECT_EQ(list->Remove(index), S_OK);
  }
  EXPECT_EQ(list->IndexOfID(5), 0);
  EXPECT_EQ(list->IndexOfID(6), -1);
  EXPECT_EQ(list->Remove(0), S_OK);
  int32_t count = 0;
  EXPECT_EQ(list->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);

  auto result = MakeCom<TTVScheduleResult>();
  ComPtr<ITVScheduleList> first, second;
  ASSERT_EQ(result->get_Conflicts(first.put()), S_OK);
  ASSERT_EQ(result->get_Conflicts(second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(result->Code(), TV_ADD_SCHEDULE_OK);
}

}  // namespace
