// Programmes and programme lists over a real listings file with a fixed
// clock, zone and locale.
#include "tv/engine/programs/tv_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/locale/format_settings.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "tv/engine/testing/zone_scope.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/testing/listings_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::files::DateConversionError;

namespace {

// The programme reads its cells by position, so this order has to match the Column enum in
// tv_program.cpp. The trailing space lets a test append a "where" or an "order by" directly.
constexpr const char* kProgramColumns =
    "select id , channel_id , external_id , start_time , end_time , title , subtitle , tv_rating , movie_rating , "
    "program_type , sort_title , search_title , schedule_id from programs ";

using solvan::tv::testing::ZoneScope;

// Builds the integer form in which start_time and end_time are stored, from a local reading
// without a zone.
int32_t Packed(int year, int month, int day, int hour, int minute, int second = 0) {
  return DateTimeToPacked(DateFromParts(year, month, day, hour, minute, second));
}

// Lets a test compare a text getter in one expression. It uses EXPECT because the ASSERT macros
// need a function that returns void.
std::string Text(HRESULT (ITVProgram::*getter)(std::string*), ITVProgram* p) {
  std::string value;
  EXPECT_EQ((p->*getter)(&value), S_OK);
  return value;
}

// Three programmes cover the main cases. 12 is a plain half hour without a schedule, 13 runs for
// 25 hours with a movie rating and schedule 4, and 14 is on channel 9, which gets no channel row
// here.
class ProgramTest : public solvan::tv::testing::ListingsTest {
 protected:
  void SetUp() override {
    ListingsTest::SetUp();
    db_->Exec("insert into channels values ( 3 , 'X3' , 3 , 'THREE' , 'Channel Three' , '' , '' , '' , 1 )");
    Insert(12, 3, "EQ12", Packed(2026, 12, 14, 20, 0), Packed(2026, 12, 14, 20, 30), "News", "Late", "TV-G", "", 0);
    Insert(13, 3, "EQ13", Packed(2026, 12, 14, 20, 30), Packed(2026, 12, 15, 21, 30), "Marathon", "", "TV-PG", "R",
           4);
    Insert(14, 9, "EQ14", Packed(2026, 12, 14, 21, 0), Packed(2026, 12, 14, 22, 0), "Elsewhere", "", "", "", 0);
  }

  // The title is bound three times: as title, as sort title and, in lower case, as search title.
  // The programme type is the same for every row.
  void Insert(int32_t id, int32_t channel, const char* key, int32_t start, int32_t end, const char* title,
              const char* subtitle, const char* tv_rating, const char* movie_rating, int32_t schedule) {
    db_->ExecArgs("insert into programs values ( ? , ? , ? , ? , ? , ? , ? , ? , ? , 'SH' , ? , lower( ? ) , ? )",
                  {id, channel, key, start, end, title, subtitle, tv_rating, movie_rating, title, title, schedule});
  }

  // The text is appended as it stands, so it can be a condition or just an ordering. A row that
  // cannot be read makes this throw.
  ComPtr<TTVProgramList> Search(const std::string& where) {
    return MakeCom<TTVProgramList>(db_->GetTable(kProgramColumns + where));
  }

  // Runs a new query each time, so two calls with one id give two separate objects for the same
  // row. The emptiness check is needed because a failed EXPECT does not stop the function.
  ComPtr<ITVProgram> Program(int32_t id) {
    ComPtr<TTVProgramList> list = Search("where id = " + std::to_string(id));
    EXPECT_EQ(list->Items().size(), 1u);
    return list->Items().empty() ? nullptr : list->Items()[0];
  }

  // The returned pointer holds its own reference, so the dictionary survives the local item.
  static ComPtr<TDictionary> Item(ITVProgram* p) {
    ComPtr<ISolvanItem> item;
    EXPECT_EQ(p->GetAsSolvanItem(item.put()), S_OK);
    return ComPtr<TDictionary>(static_cast<TDictionary*>(item.get()));
  }

  // As a member it is in place before SetUp and for the whole test body, so separators and day
  // names do not depend on the machine.
  solvan::locale::ScopedProcessFormatSettings english_{solvan::locale::EnglishFormatSettings()};
};

TEST_F(ProgramTest, LogTextNamesTheProgrammeChannelAndTimes) {
  EXPECT_EQ(Text(&ITVProgram::get_LogText, Program(12).get()),
            "(12) : \"News : Late\" on 3 : Mon 12/14 20:00 - Mon 12/14 20:30");
  // "/" is the locale's date separator.
  solvan::locale::FormatSettings dashes = solvan::locale::EnglishFormatSettings();
  // Changes just the date separator: the slash in 12/14 becomes a dash, while the colon in 20:00
  // stays. The inner scope ends before the fixture's own English settings do.
  dashes.DateSeparator = "-";
  solvan::locale::ScopedProcessFormatSettings scoped(dashes);
  EXPECT_EQ(Text(&ITVProgram::get_LogText, Program(12).get()),
            "(12) : \"News : Late\" on 3 : Mon 12-14 20:00 - Mon 12-14 20:30");
}

TEST_F(ProgramTest, ItemHoldsTheRowInOrderWithDerivedValues) {
  ComPtr<TDictionary> item = Item(Program(12).get());
  // The first thirteen entries follow the row and the last three are derived. Here 20:00 to 20:30
  // gives "0:30", the empty movie rating lets "TV-G" through, and schedule 0 gives "N".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"program-id", "12"},
      {"channel-id", "3"},
      {"program-equality-key", "EQ12"},
      {"program-start-time", VariantToString(Variant::FromDate(DateFromParts(2026, 12, 14, 20, 0)))},
      {"program-end-time", VariantToString(Variant::FromDate(DateFromParts(2026, 12, 14, 20, 30)))},
      {"program-title", "News"},
      {"program-subtitle", "Late"},
      {"program-tv-rating", "TV-G"},
      {"program-movie-rating", ""},
      {"program-program-type", "SH"},
      {"program-sort-title", "News"},
      {"program-search-title", "news"},
      {"program-schedule-id", "0"},
      {"program-duration", "0:30"},
      {"program-rating", "TV-G"},
      {"program-record", "N"},
  };
  // An ASSERT, so that the loop does not index past the end of a shorter item.
  ASSERT_EQ(item->Count(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(item->GetName(static_cast<int32_t>(i)), expected[i].first);
    EXPECT_EQ(VariantToString(item->GetValueAt(static_cast<int32_t>(i))), expected[i].second);
  }
  EXPECT_EQ(item->GetValue("program-id").vt(), VT_I4);
  EXPECT_EQ(item->GetValue("program-start-time").vt(), VT_DATE);
  // Each call builds a new item.
  EXPECT_NE(Item(Program(12).get()).get(), item.get());
}

// 20:30 to 21:30 the next day is one day and one hour. The item formats the difference as a time
// of day, so the whole day drops out and "1:00" remains, while the minutes getter counts 25 * 60 =
// 1500.
TEST_F(ProgramTest, TwentyFiveHoursShowAsTheTimeOfDayOfTheDifference) {
  ComPtr<ITVProgram> marathon = Program(13);
  ComPtr<TDictionary> item = Item(marathon.get());
  EXPECT_EQ(VariantToString(item->GetValue("program-duration")), "1:00");
  // A movie rating wins over the TV rating; a schedule means recording.
  EXPECT_EQ(VariantToString(item->GetValue("program-rating")), "R");
  EXPECT_EQ(VariantToString(item->GetValue("program-record")), "Y");
  int32_t minutes = 0;
  ASSERT_EQ(marathon->get_DurationMinutes(&minutes), S_OK);
  EXPECT_EQ(minutes, 1500);
  VARIANT_BOOL recorded = VARIANT_FALSE;
  marathon->get_IsToBeRecorded(&recorded);
  EXPECT_EQ(recorded, VARIANT_TRUE);
}

TEST_F(ProgramTest, NowIsComparedInTwoSecondSteps) {
  ZoneScope zone("UTC");
  ComPtr<ITVProgram> news = Program(12);
  // Adding 30 minutes to the start gives the true end just because UTC has no clock changes.
  const int64_t start = solvan::tv::PackedReadingToUnix(Packed(2026, 12, 14, 20, 0), solvan::tv::TReadingEdge::Opening);
  const int64_t end = start + 30 * 60;
  struct Case {
    const char* name;
    int64_t now;
    bool on_now, over;
  };
  // The slot includes its start and excludes its end. One second after the start is still in the
  // starting step, and one second before the end is still in the step before it, so neither
  // changes the answer.
  const Case cases[] = {
      {"before", start - 1, false, false},  {"at the start", start, true, false},
      {"one second on, the same step", start + 1, true, false},
      {"in the step before the end", end - 1, true, false}, {"at the end", end, false, true},
      {"after", end + 3600, false, true},
  };
  solvan::tv::ScopedFixedClock clock(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Set(c.now);
    // Both start as true, so the "before" case fails if a getter does not write its false.
    VARIANT_BOOL on_now = VARIANT_TRUE, over = VARIANT_TRUE;
    ASSERT_EQ(news->get_IsOnNow(&on_now), S_OK);
    ASSERT_EQ(news->get_IsOver(&over), S_OK);
    EXPECT_EQ(on_now != VARIANT_FALSE, c.on_now);
    EXPECT_EQ(over != VARIANT_FALSE, c.over);
  }
}

// The start is taken at its first occurrence and the end at its last, so a repeated hour cannot
// make a programme look finished too early.
TEST_F(ProgramTest, AcrossTheClockGoingBackTheProgrammeRunsToTheLastOccurrenceOfItsEnd) {
  ZoneScope zone("Europe/Amsterdam");
  // 02:15 to 02:45 on the night the clock goes from 03:00 back to 02:00.
  Insert(20, 3, "EQ20", Packed(2026, 10, 25, 2, 15), Packed(2026, 10, 25, 2, 45), "Night", "", "", "", 0);
  ComPtr<ITVProgram> night = Program(20);
  const int64_t first_0215 = 1792887300;  // 00:15 UTC, summer time
  solvan::tv::ScopedFixedClock clock(first_0215);
  struct Case {
    const char* name;
    int64_t now;
    bool on_now, over;
  };
  // The second 02:15 comes 60 minutes after the first and the second 02:45 another 30 later, so
  // this half-hour slot is open for 90 real minutes. At 89 it is still on, at 90 it is over.
  const Case cases[] = {
      {"first 02:15", first_0215, true, false},
      {"first 02:50", first_0215 + 35 * 60, true, false},   // a plain reading would say over
      {"second 02:44", first_0215 + 89 * 60, true, false},
      {"second 02:45", first_0215 + 90 * 60, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Set(c.now);
    VARIANT_BOOL on_now = VARIANT_FALSE, over = VARIANT_FALSE;
    night->get_IsOnNow(&on_now);
    night->get_IsOver(&over);
    EXPECT_EQ(on_now != VARIANT_FALSE, c.on_now);
    EXPECT_EQ(over != VARIANT_FALSE, c.over);
  }
}

TEST_F(ProgramTest, ASnapshotChangesOnlyOnReload) {
  ComPtr<ITVProgram> news = Program(12);
  // Changes the row behind the loaded object, which must go on giving the values it read first.
  Sqlite3("update programs set schedule_id = 8 , title = 'Evening News' where id = 12");
  int32_t schedule = -1;
  news->get_ScheduleID(&schedule);
  EXPECT_EQ(schedule, 0);
  EXPECT_EQ(Text(&ITVProgram::get_Title, news.get()), "News");

  VARIANT_BOOL found = VARIANT_FALSE;
  ASSERT_EQ(news->Reload(&found), S_OK);
  EXPECT_EQ(found, VARIANT_TRUE);
  news->get_ScheduleID(&schedule);
  EXPECT_EQ(schedule, 8);
  EXPECT_EQ(Text(&ITVProgram::get_Title, news.get()), "Evening News");

  // SetScheduleID changes nothing anywhere.
  VARIANT_BOOL answer = VARIANT_FALSE;
  ASSERT_EQ(news->SetScheduleID(99, &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE);
  news->get_ScheduleID(&schedule);
  EXPECT_EQ(schedule, 8);
  EXPECT_EQ(Sqlite3("select schedule_id from programs where id = 12"), "8\n");

  // A deleted row: false, and the values stay.
  Sqlite3("delete from programs where id = 12");
  // A missing row is an answer, not an error: the call succeeds and reports it through the flag.
  ASSERT_EQ(news->Reload(&found), S_OK);
  EXPECT_EQ(found, VARIANT_FALSE);
  EXPECT_EQ(Text(&ITVProgram::get_Title, news.get()), "Evening News");
}

// Pointer equality is the check here: two equal copies would not do.
TEST_F(ProgramTest, ChannelAndDetailsAreReadOnceAndKept) {
  ComPtr<ITVProgram> news = Program(12);
  ComPtr<ITVChannel> first, second;
  ASSERT_EQ(news->get_Channel(first.put()), S_OK);
  ASSERT_EQ(news->get_Channel(second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  std::string name;
  first->get_ShortName(&name);
  EXPECT_EQ(name, "THREE");
  ComPtr<ITVProgramDetails> d1, d2;
  ASSERT_EQ(news->get_Details(d1.put()), S_OK);
  ASSERT_EQ(news->get_Details(d2.put()), S_OK);
  EXPECT_EQ(d1.get(), d2.get());

  // A channel without a row still gives an object.
  ComPtr<ITVChannel> missing;
  // The missing row shows as id 0, not as the 9 that was asked for, so a caller can tell the two
  // cases apart.
  ASSERT_EQ(Program(14)->get_Channel(missing.put()), S_OK);
  int32_t id = -1;
  missing->get_ID(&id);
  EXPECT_EQ(id, 0);
}

TEST_F(ProgramTest, NullCellsReadAsEmptyAndZero) {
  // Just the times are given, as 0, and the other columns stay null. A stored time of 0 is valid
  // and reads as date 0, unlike the 1 in the next test.
  db_->Exec("insert into programs ( id , start_time , end_time ) values ( 30 , 0 , 0 )");
  ComPtr<ITVProgram> bare = Program(30);
  EXPECT_EQ(Text(&ITVProgram::get_Title, bare.get()), "");
  EXPECT_EQ(Text(&ITVProgram::get_EqualityKey, bare.get()), "");
  int32_t channel = -1;
  DATE start = -1;
  bare->get_ChannelID(&channel);
  bare->get_StartTime(&start);
  EXPECT_EQ(channel, 0);
  EXPECT_EQ(start, 0);
}

// One unreadable time makes the list's constructor throw, so no shortened list is returned.
// Without that row the other two programmes load normally.
TEST_F(ProgramTest, AnInvalidPackedTimeFailsTheWholeList) {
  db_->Exec("update programs set start_time = 1 where id = 13");
  EXPECT_THROW(Search("order by id"), DateConversionError);
  EXPECT_EQ(Search("where id <> 13")->Items().size(), 2u);
}

TEST_F(ProgramTest, AProgrammeOutlivesItsListAndItsSiblings) {
  ComPtr<ITVProgram> kept;
  {
    // The list goes away at the end of this block. Index 1 in id order is programme 13, whose
    // texts must stay readable through the one reference that is left.
    ComPtr<TTVProgramList> list = Search("order by id");
    ASSERT_EQ(list->get_Items(1, kept.put()), S_OK);
  }
  EXPECT_EQ(Text(&ITVProgram::get_Title, kept.get()), "Marathon");
  EXPECT_EQ(Text(&ITVProgram::get_EqualityKey, kept.get()), "EQ13");
  EXPECT_EQ(Text(&ITVProgram::get_MovieRating, kept.get()), "R");
}

TEST_F(ProgramTest, ListsFindProgrammesByTheirIdentifier) {
  ComPtr<TTVProgramList> list = Search("order by id");
  // It matches although the pointers differ, because lists compare identifiers.
  ComPtr<ITVProgram> again = Program(13);  // a second object for the same row
  VARIANT_BOOL has = VARIANT_FALSE;
  ASSERT_EQ(list->ContainsProgram(again.get(), &has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE);
  ASSERT_EQ(list->ContainsProgram(nullptr, &has), S_OK);
  EXPECT_EQ(has, VARIANT_FALSE);

  // Programme 13 is now at index 1 and index 3, and the search must give the first. Starting from
  // -2 keeps "not found" apart from "not written".
  ASSERT_EQ(list->Add(again.get()), S_OK);
  int32_t index = -2;
  ASSERT_EQ(list->IndexOfProgram(13, &index), S_OK);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(list->IndexOfProgram(99, &index), S_OK);
  EXPECT_EQ(index, -1);
}

TEST_F(ProgramTest, ListEditsAndTheirLimits) {
  ComPtr<TTVProgramList> empty = Search("where id = 0");
  int32_t count = -1;
  ASSERT_EQ(empty->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  ComPtr<TTVProgramList> list = Search("order by id");
  // The count of 3 is taken before anything is added, so copying a list into itself stops at 6.
  ASSERT_EQ(list->CopyFrom(list.get()), S_OK);  // into itself: doubled
  list->get_Count(&count);
  EXPECT_EQ(count, 6);
  // -1 and 6 lie just outside the valid indexes 0 to 5; removing there succeeds and does nothing.
  ASSERT_EQ(list->Remove(-1), S_OK);
  ASSERT_EQ(list->Remove(6), S_OK);
  list->get_Count(&count);
  EXPECT_EQ(count, 6);
  // The list was 12, 13, 14, 12, 13, 14. Without its first entry, the remaining 12 is at index 2.
  ASSERT_EQ(list->Remove(0), S_OK);
  int32_t index = -1;
  list->IndexOfProgram(12, &index);
  EXPECT_EQ(index, 2);

  ComPtr<ITVProgram> none;
  // Reading outside the list fails, unlike removing there. None of the failed calls may change the
  // count of 5.
  EXPECT_TRUE(FAILED(list->get_Items(5, none.put())));
  EXPECT_TRUE(FAILED(list->get_Items(-1, none.put())));
  EXPECT_TRUE(FAILED(list->CopyFrom(nullptr)));
  EXPECT_TRUE(FAILED(list->Add(nullptr)));
  list->get_Count(&count);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(list->Clear(), S_OK);
  list->get_Count(&count);
  EXPECT_EQ(count, 0);

  ComPtr<ITVProgramList> single;
  // The programme is a temporary, so afterwards the list's own reference is what keeps it alive.
  ASSERT_EQ(Program(14)->GetAsProgramList(single.put()), S_OK);
  single->get_Count(&count);
  EXPECT_EQ(count, 1);
}

}  // namespace
