// The records of the web listings text, imported into an update over a
// listings file and read back with Debian's sqlite3.
#include <string>
#include <vector>

#include "tv/engine/weblistings/tests/web_fixture.h"
#include "tv/engine/weblistings/web_listings_import.h"

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToUnixUtc;

namespace solvan::tv::testing {
namespace {

using solvan::tv::web::IsSafeEntryName;
using solvan::tv::web::ListingsLineToUtf8;

TEST_F(WebListingsTest, ARecordFillsItsChannelAndEveryFieldOfItsProgramme) {
  std::map<int, std::string> f = {
      {1, "I10436"},     {2, "12"},          {3, "KABC"},        {4, "EP00012345"}, {8, "The Show"},    {9, "Pilot"},
      {10, "TV-14"},     {11, "PG"},         {12, "EP"},         {13, " 2 "},       {14, "3\t"},        {15, "Y"},
      {16, "N"},         {17, "y"},          {18, "Y"},          {19, "Y"},         {20, " Premiere "}, {21, "N"},
      {34, "Dolby 5.1"}, {35, "Y"},          {36, "Short one."}, {169, "1999"},     {171, "0130"},      {172, "Color"},
      {173, "English"},  {174, "USA"},       {175, "Y"},         {176, "Live"},     {177, "Series"},    {178, "Xmas"},
      {181, "ABC"},      {183, "Long one."}, {184, "Studio 9"},  {188, "20040315"}};
  // Odd fields from 23 to 33 get Y and even ones N, so two neighbours swapped would be noticed.
  for (int n = 23; n <= 33; ++n) f[n] = n % 2 ? "Y" : "N";
  // People: a whole name, a first name alone, and one without a role.
  f[43] = "Ann";
  f[44] = "Smith";
  f[45] = "Actor";
  f[46] = "Cher";
  f[48] = "Host";
  // Bob Jones has no field 51, the role, and the people read back below leave him out.
  f[49] = "Bob";
  f[50] = "Jones";
  f[163] = "Drama";
  f[165] = "Comedy";
  EXPECT_EQ(ImportLines({WebRecord(f)}), "");
  // The short name is stored as the long name too, field 1 serves both external_id and image_id,
  // and the number 12 also lands in frequency.
  EXPECT_EQ(Stored("select external_id , number , short_name , long_name , network , frequency , image_id , wanted "
                   "from channels"),
            "I10436|12|KABC|KABC||12|I10436|1\n");
  EXPECT_EQ(Sqlite3("select external_id , title , subtitle , tv_rating , movie_rating , program_type , start_time , "
                    "end_time from programs"),
            "EP00012345|The Show|Pilot|TV-14|PG|EP|" + std::to_string(DateTimeToPacked(DateFromParts(2026, 6, 2, 13))) +
                "|" + std::to_string(DateTimeToPacked(DateFromParts(2026, 6, 2, 13, 30))) + "\n");
  // Among the values, the lower-case y of field 17 gives is_repeat -1, and the run time 0130 gives
  // 1 * 60 + 30 = 90.
  EXPECT_EQ(Sqlite3("select long_desc , short_desc , part_num , num_of_parts , is_cc , is_stereo , is_repeat , "
                    "is_subtitled , is_jip , is_sap , is_blackout , is_sex_rating , is_violence_rating , "
                    "is_language_rating , is_dialog_rating , is_fv_rating , is_enhanced , is_3d , is_letterbox , "
                    "is_hdtv , is_dvs , is_made_for_tv , dolby , premiere_finale , advisories , year , run_time , "
                    "color , language , origin_country , source_type , show_type , holiday , episode_num , "
                    "origin_network , origin_studio , original_air_date , season_num , season_episode_num "
                    "from program_details"),
            "Long one.|Short one.|2|3|1|0|-1|1|0|1|0|1|0|1|0|1|0|1|0|1|1|1|Dolby 5.1|Premiere||1999|90|Color|English|"
            "USA|Live|Series|Xmas||ABC|Studio 9|20040315|0|0\n");
  EXPECT_EQ(Sqlite3("select g.genre from program_genres pg , genres g where g.genre_id = pg.genre_id order by 1"),
            "Comedy\nDrama\n");
  EXPECT_EQ(Sqlite3("select pe.name , r.role from program_people pp , people pe , roles r where pe.person_id = "
                    "pp.person_id and r.role_id = pp.role_id order by 1"),
            "Ann Smith|Actor\nCher|Host\n");
}

// Each case sets one field and names the column it lands in. Numbers are trimmed, and text or a
// value past 32 bits gives 0. A flag is 1 for Y, 0 for N and -1 for other text, even y or Yes. A
// run time needs exactly four digits, so 130 gives 0 while 0130 gives 90. An air date must be
// eight digits and a real day: month 13 and 30 February are stored as empty text.
TEST_F(WebListingsTest, NumbersFlagsRunTimesAndAirDatesAreReadByTheRecordRules) {
  const struct {
    int field;
    const char* text;
    const char* column;
    const char* stored;
  } cases[] = {
      {13, " 2 ", "part_num", "2"},
      {13, "x", "part_num", "0"},
      {13, "99999999999", "part_num", "0"},
      {14, "-4", "num_of_parts", "-4"},
      {15, "Y", "is_cc", "1"},
      {15, " Y ", "is_cc", "1"},
      {15, "N", "is_cc", "0"},
      {15, "y", "is_cc", "-1"},
      {15, "", "is_cc", "-1"},
      {15, "Yes", "is_cc", "-1"},
      {171, "130", "run_time", "0"},
      {171, "0130", "run_time", "90"},
      {171, "01300", "run_time", "0"},
      {188, "20071305", "original_air_date", ""},
      {188, "20070230", "original_air_date", ""},
      {188, "2007010", "original_air_date", ""},
      {188, "20070105", "original_air_date", "20070105"},
  };
  std::vector<std::string> lines;
  // Case i starts at hour i, 00 to 16, so the half-hour programmes do not overlap and each keeps
  // its own row, found by its title.
  for (size_t i = 0; i < std::size(cases); ++i)
    lines.push_back(WebRecord({{cases[i].field, cases[i].text},
                               {8, "Case " + std::to_string(i)},
                               {6, (i < 10 ? "0" : "") + std::to_string(i) + "00"}}));
  ASSERT_EQ(ImportLines(lines), "");
  // Sqlite3 reads the file from another process, which sees only what has been committed.
  Commit();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].field) + " \"" + cases[i].text + "\"");
    EXPECT_EQ(Sqlite3(std::string("select d.") + cases[i].column +
                      " from programs p , program_details d where d.id = p.id and p.title = 'Case " +
                      std::to_string(i) + "'"),
              std::string(cases[i].stored) + "\n");
  }
}

// The lines are a comment, an empty line, a record, a lone carriage return as a CRLF file leaves
// it, and a record commented out. Both totals say 5, while one title is stored.
TEST_F(WebListingsTest, CommentAndEmptyLinesCountForTheTotalsButAreNoRecords) {
  EXPECT_EQ(ImportLines({"# listings", "", WebRecord({}), "\r", "#" + WebRecord({{8, "Commented"}})}), "");
  EXPECT_TRUE(Logged("Counted 5 lines"));
  const auto log = Log();
  const auto processed = std::find(log.begin(), log.end(), "Processed 5 program(s)");
  ASSERT_NE(processed, log.end());
  EXPECT_EQ(*(processed - 1), " ");
  EXPECT_EQ(*(processed + 1), " ");
  EXPECT_EQ(Stored("select title from programs"), "Title\n");
}

// The list holds ids as in field 1, compared without regard to case, so AB covers ab. Once channel
// 15 is in the table its record is taken though it is still on the list, while 12 and ab stay out.
TEST_F(WebListingsTest, IgnoredChannelsAreSkippedOnlyWhileTheyDoNotExist) {
  const std::vector<std::string> lines = {WebRecord({{1, "12"}, {8, "On 12"}}), WebRecord({{1, "15"}, {8, "On 15"}}),
                                          WebRecord({{1, "ab"}, {8, "On ab"}}), WebRecord({{1, "20"}, {8, "On 20"}})};
  EXPECT_EQ(ImportLines(lines, {"12", "15", "AB"}), "");
  EXPECT_EQ(Stored("select title from programs"), "On 20\n");
  Db().Exec("insert into channels ( external_id , number , short_name , wanted ) values ( '15' , 15 , 'F' , 1 )");
  EXPECT_EQ(ImportLines(lines, {"12", "15", "AB"}), "");
  EXPECT_EQ(Stored("select title from programs order by title"), "On 15\nOn 20\n");
}

// The channel row has wanted = 0, and the second programme ended in 2007, years before the
// fixture's clock. Neither fails the import, so the error text stays empty.
TEST_F(WebListingsTest, AnUnwantedChannelAndAProgrammeLongOverArePassedOver) {
  Db().Exec("insert into channels ( external_id , number , short_name , wanted ) values ( 'hidden' , 7 , 'H' , 0 )");
  EXPECT_EQ(ImportLines({WebRecord({{1, "hidden"}, {8, "Hidden"}}), WebRecord({{5, "20070105"}, {8, "Long over"}}),
                         WebRecord({{8, "Shown"}})}),
            "");
  EXPECT_EQ(Stored("select title from programs"), "Shown\n");
}

// A date, time or duration that cannot be read gets the unhandled-error prefix, while a channel or
// programme that cannot be saved gives its own text. With an empty title that text ends in the
// blank after "program".
TEST_F(WebListingsTest, MalformedTimesEndTheImportAndRefusedRecordsFailIt) {
  const std::string unhandled = "There was an unhandled error during the import : ";
  const struct {
    std::map<int, std::string> fields;
    std::string error;
  } cases[] = {
      {{{5, "20261301"}}, unhandled + "Invalid start date \"20261301\""},
      {{{5, "2026061"}}, unhandled + "Invalid start date \"2026061\""},
      {{{5, "2026O602"}}, unhandled + "Invalid start date \"2026O602\""},
      {{{5, " 20260602"}}, unhandled + "Invalid start date \" 20260602\""},
      {{{6, "2400"}}, unhandled + "Invalid start time \"2400\""},
      {{{6, "13:0"}}, unhandled + "Invalid start time \"13:0\""},
      {{{7, "01x0"}}, unhandled + "Invalid duration \"01x0\""},
      {{{7, ""}}, unhandled + "Invalid duration \"\""},
      {{{3, ""}, {8, "No name"}}, "Failed to save channel C1"},
      {{{2, "x"}, {8, "No number"}}, "Failed to save channel C1"},
      {{{8, ""}}, "Failed to save program "},
      {{{7, "0000"}, {8, "No length"}}, "Failed to save program No length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The bad record stands between two good ones. Before is at 09:00, clear of the 13:00 default;
    // After must not be stored, which shows that the import ended at the bad record.
    EXPECT_EQ(ImportLines({WebRecord({{8, "Before"}, {6, "0900"}}), WebRecord(c.fields), WebRecord({{8, "After"}})}),
              c.error);
    EXPECT_EQ(Stored("select count(*) from programs where title = 'After'"), "0\n");
  }
}

TEST_F(WebListingsTest, ProgressComesEveryHundredthLineAndCanStopTheRecords) {
  std::vector<std::string> lines;
  // A day has 96 slots of 15 minutes, each starting ten minutes past the quarter. For i = 100 the
  // date is 2 + 100 / 96 = 3 June, the hour 4 / 4 = 1 and the minute 0 * 15 + 10, so 0110.
  // Five-minute programmes in these slots do not overlap.
  for (int i = 1; i <= 250; ++i)
    lines.push_back(i == 200 ? "# the 200th line is no record"
                             : WebRecord({{8, "P" + std::to_string(i)},
                                          {5, "2026060" + std::to_string(2 + i / 96)},
                                          {6, (i % 96 / 4 < 10 ? "0" : "") + std::to_string(i % 96 / 4) +
                                                  std::to_string(i % 4 * 15 + 10)},
                                          {7, "0005"}}));
  EXPECT_EQ(ImportLines(lines), "");
  EXPECT_EQ(sink_->reports, std::vector<std::string>{"40 40 % complete. 100 of 250 programs processed..."});
  EXPECT_EQ(Stored("select count(*) from programs"), "249\n");
  sink_->stop_when = [](const std::string& text) { return text.find("% complete") != std::string::npos; };
  EXPECT_EQ(ImportLines(lines), "canceled");
}

// The records' UTC times become local readings; the end is the start's
// instant plus the duration, so a programme across a clock change keeps
// its length.
TEST_F(WebListingsTest, TimesAreLocalReadingsOfTheUtcStartAndItsInstantPlusTheDuration) {
  // Across a clock change the two readings differ by more or less than the duration. In New York
  // on 8 March 2026, 06:30 UTC reads 01:30, and an hour later 07:30 UTC reads 03:30. Lord Howe
  // moves by half an hour: 15:00 UTC is 01:30 at +10:30, and 16:00 UTC is 03:00 at +11.
  const struct {
    const char* zone;
    const char* date;
    const char* time;
    const char* duration;
    DATE start, end;
  } cases[] = {
      {"America/New_York", "20070105", "2330", "0130", DateFromParts(2007, 1, 5, 18, 30),
       DateFromParts(2007, 1, 5, 20)},
      {"America/New_York", "20260308", "0630", "0100", DateFromParts(2026, 3, 8, 1, 30),
       DateFromParts(2026, 3, 8, 3, 30)},
      {"America/New_York", "20261101", "0500", "0200", DateFromParts(2026, 11, 1, 1), DateFromParts(2026, 11, 1, 2)},
      {"Europe/Berlin", "20260329", "0030", "0100", DateFromParts(2026, 3, 29, 1, 30),
       DateFromParts(2026, 3, 29, 3, 30)},
      {"Europe/Berlin", "20261025", "0030", "0200", DateFromParts(2026, 10, 25, 2, 30),
       DateFromParts(2026, 10, 25, 3, 30)},
      {"Australia/Lord_Howe", "20261003", "1500", "0100", DateFromParts(2026, 10, 4, 1, 30),
       DateFromParts(2026, 10, 4, 3)},
      {"Australia/Lord_Howe", "20260404", "1430", "0100", DateFromParts(2026, 4, 5, 1, 30),
       DateFromParts(2026, 4, 5, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date + " " + c.time);
    ZoneScope zone(c.zone);
    // Set back to 2006, so that the programme of 2007 is not passed over as long over.
    clock_.Set(DateToUnixUtc(DateFromParts(2006, 1, 1)));
    ClearProgrammes();
    EXPECT_EQ(ImportLines({WebRecord({{5, c.date}, {6, c.time}, {7, c.duration}})}), "");
    EXPECT_EQ(Stored("select start_time , end_time from programs"),
              std::to_string(DateTimeToPacked(c.start)) + "|" + std::to_string(DateTimeToPacked(c.end)) + "\n");
  }
}

// The choice is made per line: the first title is valid UTF-8 and stays, the second is not, so its
// 82 becomes é and its E1 becomes ß, as in code page 437.
TEST_F(WebListingsTest, LinesAreReadAsUtf8OrElseAsCodePage437) {
  EXPECT_EQ(ImportLines({WebRecord({{8, "Caf\xC3\xA9"}, {6, "1300"}}), WebRecord({{8, "Caf\x82 \xE1"}, {6, "1400"}})}),
            "");
  EXPECT_EQ(Stored("select title from programs order by start_time"), "Caf\xC3\xA9\nCaf\xC3\xA9 \xC3\x9F\n");
  // A sequence that looks like UTF-8 but breaks its rules is read byte by byte: E2 82 lacks its
  // third byte and becomes Γ and é.
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},              // a valid three-byte character stays
      {"\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},          // an overlong form is no UTF-8
      {"\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},  // nor is a surrogate
      {"\xE2\x82", "\xCE\x93\xC3\xA9"},              // nor a cut sequence
      {"\xFF", "\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListingsLineToUtf8(c.bytes), c.text) << c.bytes;
}

TEST(WebListingsEntryNames, NoNameThatLeavesTheFolderIsTaken) {
  // Two dots count only as a whole path part; within a longer name, or as three dots, they are
  // accepted.
  for (const char* name : {"listings.txt", "a/b.txt", "..a.txt", "a../b.txt", "a/.../b.txt"})
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
  // Refused are an empty name, a leading slash or backslash, a drive prefix, and a part that is
  // just two dots, with either separator and also at the end.
  for (const char* name :
       {"", "../x.txt", "/x.txt", "\\x.txt", "a/../../x.txt", "a\\..\\x.txt", "C:x.txt", "..", "a/.."})
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
}

}  // namespace
}  // namespace solvan::tv::testing
