// Repeating schedules, their results and lists over a real listings file.
#include "tv/engine/schedule/tv_repeating_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "foundation/locale/format_settings.h"
#include "foundation/path_utils.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/testing/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;

namespace {

// These tests build rules straight from table rows or from an empty database and call them without
// a scheduler. Most start from the one complete row that Load writes and change just the columns a
// case is about.
class RepeatingScheduleTest : public solvan::tv::testing::ListingsTest {
 protected:
  // The rule of a repeating_schedules row made from a complete one by the overrides.
  ComPtr<TTVRepeatingSchedule> Load(const std::string& overrides) {
    // The table is emptied first so that the select below yields this one rule, however often a
    // test calls Load.
    db_->Exec("delete from repeating_schedules");
    // No columns are named, so the values must follow the table's own column order and number. The
    // row is rule 3, a time rule with priority 5 on channel 4.
    db_->ExecArgs(
        "insert into repeating_schedules values ( 3 , 0 , 5 , 'News' , 60 , 120 , 30 , 90 , 4 , ? , ? , "
        "'mon wed' , '' , -1 , '/rec/' , 'High' , 2 , 1 , 'guide' , 2 )",
        {DateTimeToPacked(DateFromParts(2026, 12, 14, 20, 30)), DateTimeToPacked(DateFromParts(2026, 12, 14, 21, 15))});
    // The overrides are pasted into the statement as SQL, so a case can set several columns at
    // once or use expressions such as char(13, 10).
    if (!overrides.empty()) db_->Exec("update repeating_schedules set " + overrides);
    return MakeCom<TTVRepeatingSchedule>(nullptr, db_->GetTable("select * from repeating_schedules"));
  }

  // Turns the exception of a failed validation into its text, with an empty string for a valid
  // rule, so that both outcomes fit one table column.
  static std::string Validated(TTVRepeatingSchedule& rule) {
    try {
      rule.Validate();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  solvan::locale::ScopedProcessFormatSettings english_{solvan::locale::EnglishFormatSettings()};
};

TEST_F(RepeatingScheduleTest, NewAndLoadedRules) {
  auto fresh = MakeCom<TTVRepeatingSchedule>(nullptr, db_);
  VARIANT_BOOL is_new = VARIANT_FALSE;
  fresh->IsNew(&is_new);
  EXPECT_EQ(is_new, VARIANT_TRUE);
  TV_RS_TYPE type = TV_RS_TYPE_TIME;
  fresh->get_RSType(&type);
  EXPECT_EQ(type, TV_RS_TYPE_SEARCH);
  EXPECT_EQ(fresh->LogText(), "(0) : SEARCH : \"\" : pr 0 : kam 0 : search \"\"");
  // A negative ID counts as new just as 0 does.
  fresh->put_ID(-5);
  fresh->IsNew(&is_new);
  EXPECT_EQ(is_new, VARIANT_TRUE);

  // Only the time of day is kept.
  fresh->put_StartTime(DateFromParts(2026, 12, 14, 20, 30));
  DATE start = 0;
  fresh->get_StartTime(&start);
  // 30 December 1899 is day zero of an OLE date, so what remains is the bare fraction for 20:30.
  EXPECT_EQ(start, DateFromParts(1899, 12, 30, 20, 30));

  ComPtr<TTVRepeatingSchedule> rule = Load("");
  EXPECT_EQ(rule->LogText(), "(3) : TIME : \"News\" : pr 5 : kam 2 : channel 4 : mon wed : 20:30 - 21:15");
  DATE end = 0;
  rule->get_EndTime(&end);
  EXPECT_EQ(end, DateFromParts(1899, 12, 30, 21, 15));
  TV_DUPLICATES duplicates = TV_DUPLICATES_ALL;
  rule->get_Duplicates(&duplicates);
  EXPECT_EQ(duplicates, TV_DUPLICATES_NONE);

  // Unreadable columns do not make loading fail. An empty type becomes a search rule, a priority
  // in words becomes 0 and bad times become midnight. In the criteria a CR LF pair is logged as a
  // backslash, while a lone LF stays as it is.
  struct {
    const char* overrides;
    const char* log;
  } cases[] = {
      {"rs_type = ''", "(3) : SEARCH : \"News\" : pr 5 : kam 2 : search \"\""},
      {"priority = 'high'", "(3) : TIME : \"News\" : pr 0 : kam 2 : channel 4 : mon wed : 20:30 - 21:15"},
      {"start_time = 'x', end_time = 99", "(3) : TIME : \"News\" : pr 5 : kam 2 : channel 4 : mon wed : 00:00 - 00:00"},
      {"rs_type = 1, search_criteria = 'title news' || char(13, 10) || 'day sat' || char(10) || 'x'",
       "(3) : SEARCH : \"News\" : pr 5 : kam 2 : search \"title news\\day sat\nx\""},
      {"rs_type = 7", "(3) : UNKNOWN : \"News\": pr 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    EXPECT_EQ(Load(c.overrides)->LogText(), c.log);
  }
}

TEST_F(RepeatingScheduleTest, ValidateNamesTheFirstBrokenRule) {
  // Checks run in a fixed order and stop at the first failure: with both a bad hard padding before
  // and a bad soft padding after, the former is reported. A search rule is valid without channel
  // or frequency but needs criteria, the other way round from a time rule.
  struct {
    const char* overrides;
    const char* error;
  } cases[] = {
      {"", ""},
      {"hard_padding_before = -1, soft_padding_after = -1", "Hard padding before < 0"},
      {"hard_padding_after = -1", "Hard padding after < 0"},
      {"soft_padding_before = -1", "Soft padding before < 0"},
      {"soft_padding_after = -1", "Soft padding after < 0"},
      {"keep_at_most = -1", "Keep at most < 0"},
      {"channel_id = 0, frequency = ''", "Invalid channel id"},
      {"frequency = ''", "Missing frequency"},
      {"rs_type = 1", "Missing search criteria"},
      {"rs_type = 1, channel_id = 0, frequency = '', search_criteria = 'title news'", ""},
      {"rs_type = 2", "Invalid repeating schedule type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    EXPECT_EQ(Validated(*Load(c.overrides)), c.error);
  }
}

TEST_F(RepeatingScheduleTest, FrequencyWordsTakeTheirDays) {
  // Words count when they match whole, in either case and with or without a comma between them.
  // "monday" is not "mon", and "weekend" without its hyphen takes no day at all.
  struct {
    const char* frequency;
    const char* days;  // Monday first
  } cases[] = {
      {"mon", "1000000"},        {"Mon, Wed", "1010000"},   {"week-day", "1111100"}, {"WEEK-END", "0000011"},
      {"weekend", "0000000"},    {"every-day", "1111111"},  {"monday", "0000000"},   {"sat sun", "0000011"},
      {"", "0000000"},
  };
  for (const auto& c : cases) {
    std::string days;
    // Days are numbered from 1 for Monday to 7 for Sunday.
    for (int d = 1; d <= 7; ++d) days += solvan::tv::FrequencyIncludesDay(c.frequency, d) ? '1' : '0';
    EXPECT_EQ(days, c.days) << c.frequency;
  }
}

TEST_F(RepeatingScheduleTest, SchedulesOfARuleAreItsActiveOnesEarliestFirst) {
  ComPtr<TTVRepeatingSchedule> rule = Load("");
  // Schedules 1 and 2 belong to rule 3, but 2 starts an hour earlier. Schedule 3 is deleted and 4
  // belongs to rule 8, so the expected order is 2, 1.
  for (auto [id, deleted, rs, start] : std::vector<std::tuple<int, int, int, int>>{
           {1, 0, 3, 21}, {2, 0, 3, 20}, {3, 1, 3, 19}, {4, 0, 8, 18}}) {
    db_->ExecArgs("insert into schedules ( schedule_id , deleted , tuner_id , rs_id , start_time , end_time , "
                  "soft_padding_before , soft_padding_after , delete_on_conflict , wake_up ) values "
                  "( ? , ? , 1 , ? , ? , ? , 0 , 0 , 0 , 1 )",
                  {id, deleted, rs, DateTimeToPacked(DateFromParts(2026, 12, 20, start, 0)),
                   DateTimeToPacked(DateFromParts(2026, 12, 20, start, 30))});
  }
  auto ids = [](ITVRepeatingSchedule* r) {
    ComPtr<ITVScheduleList> list;
    EXPECT_EQ(r->GetSchedules(list.put()), S_OK);
    std::vector<int32_t> out;
    // The cast reaches the items directly and relies on GetSchedules returning a TTVScheduleList.
    for (const auto& s : static_cast<TTVScheduleList*>(list.get())->Items()) {
      int32_t id = 0;
      s->get_ID(&id);
      out.push_back(id);
    }
    return out;
  };
  EXPECT_EQ(ids(rule.get()), (std::vector<int32_t>{2, 1}));
  // A rule that was never saved has ID 0, so it has no schedules to find.
  auto fresh = MakeCom<TTVRepeatingSchedule>(nullptr, db_);
  EXPECT_TRUE(ids(fresh.get()).empty());
  // A row that cannot be read gives an empty list, not an error.
  db_->Exec("update schedules set wake_up = '' where schedule_id = 1");
  EXPECT_TRUE(ids(rule.get()).empty());

  // A schedule reaches its rule through rs_id.
  auto schedule = MakeCom<TTVSchedule>(db_->GetTable("select * from schedules where schedule_id = 2"));
  ComPtr<ITVRepeatingSchedule> found;
  ASSERT_EQ(schedule->GetRepeatingSchedule(nullptr, found.put()), S_OK);
  ASSERT_TRUE(found);
  int32_t id = 0;
  found->get_ID(&id);
  EXPECT_EQ(id, 3);
  // And a programme through its schedule.
  db_->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                "( 12 , 4 , ? , ? , 'News' , 2 )",
                {DateTimeToPacked(DateFromParts(2026, 12, 20, 20, 0)), DateTimeToPacked(DateFromParts(2026, 12, 20, 20, 30))});
  ComPtr<ITVProgram> program = MakeCom<TTableTVProgram>(db_->GetTable("select * from programs where id = 12"));
  ComPtr<ITVRepeatingSchedule> via_program;
  ASSERT_EQ(program->GetRepeatingSchedule(nullptr, via_program.put()), S_OK);
  ASSERT_TRUE(via_program);
  via_program->get_ID(&id);
  EXPECT_EQ(id, 3);

  // Rule 8 has no row and 0 means no rule. Both give success with a null pointer, so callers must
  // test the pointer and not just the return code.
  schedule->put_RepeatingScheduleID(8);
  ASSERT_EQ(schedule->GetRepeatingSchedule(nullptr, found.put()), S_OK);
  EXPECT_FALSE(found);
  schedule->put_RepeatingScheduleID(0);
  ASSERT_EQ(schedule->GetRepeatingSchedule(nullptr, found.put()), S_OK);
  EXPECT_FALSE(found);
}

// Schedules, conflict lists and conflict types are parallel: one index addresses all three, and a
// removal has to shift them together.
TEST_F(RepeatingScheduleTest, ResultsKeepTheirSequencesTogether) {
  auto result = MakeCom<TTVRepeatingScheduleResult>();
  const TV_CONFLICT_TYPE types[] = {TV_CONFLICT_NONE, TV_CONFLICT_SELF, TV_CONFLICT_HARD};
  for (TV_CONFLICT_TYPE t : types) {
    ComPtr<ITVSchedule> s = MakeCom<TTVSchedule>(db_);
    ComPtr<ITVScheduleList> conflicts;
    if (t == TV_CONFLICT_HARD) conflicts = MakeCom<TTVScheduleList>();
    result->AddSchedule(s, conflicts, t);
  }
  ComPtr<ITVScheduleList> first;
  ASSERT_EQ(result->get_Conflicts(0, first.put()), S_OK);
  ASSERT_TRUE(first);  // none given: an empty list
  ComPtr<ITVScheduleList> second, third;
  ASSERT_EQ(result->get_Conflicts(1, second.put()), S_OK);
  ASSERT_EQ(result->get_Conflicts(2, third.put()), S_OK);

  result->UpdateCode();
  EXPECT_EQ(result->Code(), TV_ADD_SCHEDULE_CONFLICT);
  // Index 5 does not exist and is ignored. The code is read again after UpdateCode, which works it
  // out from the entries that are left.
  result->RemoveSchedule(2);
  result->RemoveSchedule(5);
  result->UpdateCode();
  EXPECT_EQ(result->Code(), TV_ADD_SCHEDULE_OK);  // none and self make no conflict

  // The self entry moves from index 1 to 0, and its conflict list and type must move with it; the
  // list is checked by identity.
  result->RemoveSchedule(0);
  ComPtr<ITVScheduleList> now_first;
  ASSERT_EQ(result->get_Conflicts(0, now_first.put()), S_OK);
  EXPECT_EQ(now_first.get(), second.get());
  TV_CONFLICT_TYPE type = TV_CONFLICT_NONE;
  ASSERT_EQ(result->get_ConflictTypes(0, &type), S_OK);
  EXPECT_EQ(type, TV_CONFLICT_SELF);
  // One entry is left, so -1 and 1 lie just outside either end. The call fails and leaves the
  // pointer null.
  for (int32_t index : {-1, 1}) {
    ComPtr<ITVScheduleList> none;
    EXPECT_FALSE(SUCCEEDED(result->get_Conflicts(index, none.put()))) << index;
    EXPECT_FALSE(none);
    EXPECT_FALSE(SUCCEEDED(result->get_ConflictTypes(index, &type))) << index;
  }
  ComPtr<ITVScheduleList> schedules, again;
  result->get_Schedules(schedules.put());
  result->get_Schedules(again.put());
  EXPECT_EQ(schedules.get(), again.get());
  int32_t count = 0;
  schedules->get_Count(&count);
  EXPECT_EQ(count, 1);

  // Load is called here for its side effect of leaving one row in the table, which makes index 1
  // the first invalid one.
  auto rules =
      MakeCom<TTVRepeatingScheduleList>(nullptr, Load("")->Database()->GetTable("select * from repeating_schedules"));
  ComPtr<ITVRepeatingSchedule> last;
  EXPECT_EQ(rules->get_Items(0, last.put()), S_OK);
  EXPECT_TRUE(last);
  EXPECT_FALSE(SUCCEEDED(rules->get_Items(1, last.put())));
}

// Each name list is checked near its edges: 9 is the last known add result and 10 already falls
// outside.
TEST(RepeatingScheduleNames, GiveUnknownOutsideTheirLists) {
  using namespace solvan::tv;
  EXPECT_EQ(SaveModeName(2), "HIGH_PRIORITY_SAVE");
  EXPECT_EQ(SaveModeName(5), "UNKNOWN");
  EXPECT_EQ(ConflictTypeName(4), "SELF");
  EXPECT_EQ(ConflictTypeName(-1), "UNKNOWN");
  EXPECT_EQ(RSTypeName(0), "TIME");
  EXPECT_EQ(AddScheduleResultName(9), "INVALID_PARAMETERS");
  EXPECT_EQ(AddScheduleResultName(10), "UNKNOWN");
}

}  // namespace
