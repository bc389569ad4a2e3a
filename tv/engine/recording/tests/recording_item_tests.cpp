// The recording item, the recording file name and the host logger.
#include <gtest/gtest.h>

#include "tv/engine/recording/recording_item.h"
#include "tv/engine/recording/tests/engine_fixture.h"
#include "tv/engine/schedule/tv_scheduler.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace rectest {
namespace {

using ::testing::ElementsAre;

// Starts from the English settings, so whatever is not set here stays English. The slash in the
// date format stands for the date separator, which makes the date 14.12.2026.
solvan::locale::FormatSettings GermanSettings() {
  solvan::locale::FormatSettings s = solvan::locale::EnglishFormatSettings();
  s.ShortDateFormat = "dd/mm/yyyy";
  s.DateSeparator = ".";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  s.DecimalSeparator = ",";
  s.ThousandSeparator = ".";
  return s;
}

class RecordingItemTest : public RecordingEngineTest {
 protected:
  // The schedule comes from the scheduler and not from the engine, so these tests need no running
  // engine.
  ComPtr<ITVSchedule> Schedule(int32_t id) {
    ComPtr<ITVSchedule> s;
    OleCheck(scheduler_->FindSchedule(id, s.put()));
    return s;
  }
  std::vector<std::string> Keys(ISolvanItem* item) {
    int32_t n = 0;
    OleCheck(item->get_Count(&n));
    // The vector gets its full size first because each name is written into its own slot. The
    // order is that of the item, which the tests compare.
    std::vector<std::string> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) OleCheck(item->get_Names(i, &keys[static_cast<size_t>(i)]));
    return keys;
  }
};

TEST_F(RecordingItemTest, FileNamesFollowTheLocale) {
  const DATE afternoon = At(2026, 12, 14, 15, 15), midnight = At(2026, 12, 14);
  // Slashes, colons and spaces become underscores while the German dots vanish, so 14.12.2026
  // 15:15 gives 14122026_15_15. At midnight the time part is left out altogether.
  struct Case {
    const char* locale;
    DATE when;
    const char* text;
  } cases[] = {{"en-US", afternoon, "12_14_2026_3_15_PM"},
               {"en-US", midnight, "12_14_2026"},
               {"de-DE", afternoon, "14122026_15_15"}};
  const solvan::locale::FormatSettings german = GermanSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The settings are those of the process and go back at the end of each round, so the names
    // further down are not built with the German format.
    solvan::locale::ScopedProcessFormatSettings settings(std::string(c.locale) == "de-DE"
                                                             ? german
                                                             : solvan::locale::EnglishFormatSettings());
    EXPECT_EQ(DateTimeToFileText(c.when), c.text);
  }

  // A blank title becomes "untitled", and a title of 150 characters is cut to 100 before the
  // channel and date are added, so these are never cut off. Characters such as : ? < > are
  // dropped, while & stays. The subtitle "Late" appears only with a programme.
  struct NameCase {
    std::string title;
    int32_t program;
    std::string name;
  } names[] = {
      {"News", 50, "News_Late_BBC1_1_12_14_2026_3_15_PM"},
      {"   ", 0, "untitled_BBC1_1_12_14_2026_3_15_PM"},
      {std::string(150, 'x'), 0, std::string(100, 'x') + "_BBC1_1_12_14_2026_3_15_PM"},
      {"Q&A: Who? <Live>", 0, "Q&A Who Live_BBC1_1_12_14_2026_3_15_PM"},
  };
  PutProgram(50, afternoon, afternoon + 1.0 / 24, "News", "k");
  int32_t id = 1;
  for (const NameCase& c : names) {
    PutRow(id, 1, afternoon, afternoon + 1.0 / 24, 0, 0, false, c.program);
    // The title is bound as a parameter, so its special characters reach the table unchanged. The
    // ids run from 1 to 4 while the names all hold _1_, so that number is not the schedule id.
    db_->ExecArgs("update schedules set title = ? where schedule_id = ?", {c.title, id});
    EXPECT_EQ(TLineupSchedules::GetRecordingFileName(Schedule(id).get()), c.name);
    ++id;
  }
  // A null schedule gives an empty name and no error.
  EXPECT_EQ(TLineupSchedules::GetRecordingFileName(nullptr), "");
}

TEST_F(RecordingItemTest, TheItemOfAManualRecordingHasTheScheduleAndChannelRows) {
  PutRow(1, 1, At(2026, 12, 14, 15, 0), At(2026, 12, 14, 16, 0));
  // The folder is left empty on purpose: the item then falls back to the title, which is why
  // "News" is expected for it below.
  db_->Exec("update schedules set folder = '' , quality = 'best' , keep_until = -1 , rs_id = 7");
  // The durations are not worked out from the schedule here but taken from this dictionary, and
  // they come out under the given prefix.
  ComPtr<TDictionary> source = TDictionary::CreateCounted();
  source->SetValue("duration", Variant(3600.0));
  source->SetValue("duration-text", Variant("01:00:00"));
  std::string title;
  DATE start = 0, end = 0;
  ComPtr<ISolvanItem> item = BuildRecordingItem(Schedule(1).get(), source.get(), "tag:", &title, &start, &end);
  // The order of the names is part of the check. A manual recording has no programme, so no
  // subtitle, genre or people fields may appear.
  EXPECT_THAT(Keys(item.get()),
              ElementsAre("tag:title", "tag:date", "tag:time", "tag:program-start-time", "tag:program-end-time",
                          "tag:day", "tag:duration-text", "tag:duration", "tag:keep_until", "tag:watched",
                          "tag:resume-state", "tag:quality", "tag:rs_id", "tag:record-time", "tag:locked",
                          "tag:actual-start-time", "tag:folder", "tag:channel", "tag:channel-short-name",
                          "tag:channel-number", "tag:channel image"));
  EXPECT_EQ(title, "News");
  EXPECT_EQ(start, At(2026, 12, 14, 15, 0));
  EXPECT_EQ(end, At(2026, 12, 14, 16, 0));
  EXPECT_EQ(TextValue(item.get(), "tag:folder"), "News");
  EXPECT_EQ(TextValue(item.get(), "tag:duration-text"), "01:00:00");
  EXPECT_EQ(TextValue(item.get(), "tag:keep_until"), "-1");
  EXPECT_EQ(TextValue(item.get(), "tag:rs_id"), "7");
  // The record time is stored in packed form, made from the same start that the call hands back.
  EXPECT_EQ(TextValue(item.get(), "tag:record-time"), std::to_string(DateTimeToPacked(start)));
  EXPECT_EQ(TextValue(item.get(), "tag:channel image"), "bbc1.png");
}

TEST_F(RecordingItemTest, TheItemOfAListedProgrammeHasItsDetails) {
  PutProgram(50, At(2026, 12, 14, 15, 0), At(2026, 12, 14, 16, 0), "News", "key-50");
  // The bare case has to run first, because the details inserted for the second one stay in the
  // database.
  struct Case {
    bool filled;
    const char* genre;
    const char* people;
    bool aired;
  } cases[] = {{false, "", "", false}, {true, "|Drama|Comedy|", "|Ann Lee|Bo Ray|", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filled);
    if (c.filled) {
      db_->Exec("insert into genres ( genre_id , genre ) values ( 1 , 'Drama' ) , ( 2 , 'Comedy' )");
      db_->Exec("insert into program_genres ( program_id , genre_id , relevance ) values ( 50 , 1 , 0 ) , "
                "( 50 , 2 , 1 )");
      db_->Exec("insert into people ( person_id , name , search_name ) values ( 1 , 'Ann Lee' , 'ann lee' ) , "
                "( 2 , 'Bo Ray' , 'bo ray' )");
      db_->Exec("insert into roles ( role_id , role ) values ( 1 , 'Actor' )");
      // Relevance 0 comes before 1 and sets the order of the names. Lists are written with a bar
      // at both ends as well as between the values.
      db_->Exec("insert into program_people ( program_id , person_id , role_id , relevance ) values "
                "( 50 , 1 , 1 , 0 ) , ( 50 , 2 , 1 , 1 )");
      db_->Exec("update program_details set original_air_date = '20010203' , year = 1999 where id = 50");
    }
    // Row 1 is written again in each round, so the old one must go first.
    db_->Exec("delete from schedules");
    PutRow(1, 1, At(2026, 12, 14, 15, 0), At(2026, 12, 14, 16, 0), 0, 0, false, 50);
    // Without a source dictionary, prefix or output arguments the call still works, and the names
    // come out bare.
    ComPtr<ISolvanItem> item = BuildRecordingItem(Schedule(1).get(), nullptr, "");
    EXPECT_EQ(TextValue(item.get(), "genre"), c.genre);
    EXPECT_EQ(TextValue(item.get(), "people"), c.people);
    EXPECT_EQ(TextValue(item.get(), "program-subtitle"), "Late");
    EXPECT_EQ(TextValue(item.get(), "program-long-desc"), "Tonight");
    EXPECT_EQ(TextValue(item.get(), "equality-key"), "key-50");
    VARIANT_BOOL aired = VARIANT_FALSE;
    // With no air date the field is left out rather than stored empty, so its presence is tested
    // and not its value.
    OleCheck(item->Exists("original-air-date", &aired));
    EXPECT_EQ(aired != VARIANT_FALSE, c.aired);
    const std::vector<std::string> keys = Keys(item.get());
    // The programme's fields end with this name in both cases, so the optional air date is added
    // somewhere before it.
    EXPECT_EQ(keys.back(), "program-is-repeat");
  }
}

// ---- The host logger ------------------------------------------------------------------------------

TEST(HostLogger, TheHostLoggerGetsBareLinesBesideAFileLogger) {
  auto host = MakeCom<TLogLines>();
  // The file logger keeps a pointer to this list. Declared before the combined logger, the list is
  // destroyed after it.
  TStringList file_lines;
  ComPtr<ILogger> both(MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{
                           ComPtr<ILogger>(MakeCom<TStringsLogger>(&file_lines).get()),
                           ComPtr<ILogger>(MakeCom<TSLLogger>(host.get()).get())})
                           .get());
  both->Log("START : Start recording");
  both->LogFmt("IDLE : Nothing to record on tuner %d", {int32_t{2}});
  EXPECT_THAT(host->lines, ElementsAre("START : Start recording", "IDLE : Nothing to record on tuner 2"));
  ASSERT_EQ(file_lines.Count(), 2);
  // The file line has something in front of the message, joined by " : ", while the host gets the
  // message alone. Only the ending is compared, as the front part is not fixed here.
  EXPECT_NE(file_lines[0], "START : Start recording");
  EXPECT_TRUE(file_lines[0].ends_with(" : START : Start recording"));
}

}  // namespace
}  // namespace rectest
