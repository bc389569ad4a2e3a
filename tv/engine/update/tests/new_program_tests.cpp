/*
 * Saves programme records through ITVNewProgram against a real database and checks what comes of
 * it: the result code, the session's counters, the log and the stored rows. A test describes a
 * programme in a TProgramSpec, Fill copies it into a record from the session, and SaveProgram runs
 * the engine. The record is then asked for its computed values and the tables are read with SQL.
 * The tests share the fixture's session and its open transaction, so programmes saved one after
 * another in a test need separate time slots unless the overlap or the repeat is the point.
 */
#include <string>
#include <vector>

#include "testing/update_fixture.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/update/new_program.h"
#include "tv/engine/update/program_overlaps.h"
#include "tv/engine/update/tests/program_builder.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;

namespace solvan::tv::testing {

// added/skipped/updated/deleted/failed
std::string ProgramCounters(const TUpdateCounters& c) {
  // The five counters go into one string so that a single comparison checks them together: one
  // programme added that then failed reads "1/0/0/0/1".
  return std::to_string(c.programs_added) + "/" + std::to_string(c.programs_skipped) + "/" +
         std::to_string(c.programs_updated) + "/" + std::to_string(c.programs_deleted) + "/" +
         std::to_string(c.programs_failed);
}

namespace {

class NewProgramTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // The last column says whether the channel is wanted: 1 for ONE and TWELVE, 0 for OFF, empty
    // for NOID. NOID also has an empty external id, so it is the row that a record with neither an
    // external id nor a channel id ends up on.
    Db().Exec(
        "insert into channels values ( 1 , 'C1' , 1 , 'ONE' , '' , '' , '' , '' , 1 );"
        "insert into channels values ( 2 , 'OFF' , 2 , 'OFF' , '' , '' , '' , '' , 0 );"
        "insert into channels values ( 3 , '' , 3 , 'NOID' , '' , '' , '' , '' , '' );"
        "insert into channels values ( 12 , 'C12' , 12 , 'TWELVE' , '' , '' , '' , '' , 1 );");
    // Committed so that the channels survive the Rollback calls inside the tests.
    Commit();
  }
  ComPtr<ITVNewProgram> Program(const TProgramSpec& spec) {
    ComPtr<ITVNewProgram> p = session_->NewProgram();
    Fill(*p, spec);
    return p;
  }
  // Gives a programme that saves cleanly on C1 from 20:00 to 21:00, so a test changes only the
  // properties it is about.
  TProgramSpec Spec(std::string title = "News") {
    TProgramSpec s;
    s.start = At(20);
    s.end = At(21);
    s.title = std::move(title);
    return s;
  }
  std::string Counters() const { return ProgramCounters(session_->Counters()); }
};

// A refusal is not an error of the call: Save still returns S_OK, which SaveProgram checks, and
// the reason comes back in the result. Invalid input counts as failed and is logged. Programmes
// that are merely not wanted, being over or on an unwanted channel, count as skipped and leave no
// log line.
TEST_F(NewProgramTest, RejectionsAnswerTheirResultLogAndCount) {
  struct Case {
    const char* name;
    DATE start, end;
    const char* title;
    const char* channel;
    int32_t channel_id;
    TV_PROGRAM_SAVE_RESULT result;
    const char* counters;
    std::vector<std::string> log;
    int32_t stored_on;  // channel of the stored row, 0: nothing stored
  };
  // A DATE counts days, so this is half a second. It is too small to change the packed time: start
  // and end differ as DATE values but pack to the same number, and the save must compare the
  // packed ones.
  const DATE half_second = 1.0 / 86400 / 2;
  // The two "ended" cases fix the limit for past programmes to the minute: an end at 09:59 is
  // skipped, though with TV_PROGRAM_SAVE_OK, while an end at exactly 10:00 is still stored. The
  // refused programmes are logged with id 0 and channel 0, even where C1 is a valid channel.
  const std::vector<Case> cases = {
      {"no start", 0, At(21), "News", "C1", 0, TV_PROGRAM_SAVE_INVALID_TIMES, "0/0/0/0/1",
       {"Program [(0) : \"News : \" on 0 : 1899-12-30 00:00 - 2026-06-01 21:00] has invalid times"}, 0},
      {"same packed times", At(20), At(20) + half_second, "News", "C1", 0, TV_PROGRAM_SAVE_INVALID_TIMES,
       "0/0/0/0/1", {"Program [(0) : \"News : \" on 0 : 2026-06-01 20:00 - 2026-06-01 20:00] has invalid times"}, 0},
      {"ended over two hours ago", At(8), At(9, 59), "News", "C1", 0, TV_PROGRAM_SAVE_OK, "0/1/0/0/0", {}, 0},
      {"ended two hours ago", At(8), At(10), "News", "C1", 0, TV_PROGRAM_SAVE_OK, "1/0/0/0/0", {}, 1},
      {"no title", At(20), At(21), "  ", "C1", 0, TV_PROGRAM_SAVE_INCOMPLETE_PROGRAM, "0/0/0/0/1",
       {"Program [(0) : \" : \" on 0 : 2026-06-01 20:00 - 2026-06-01 21:00] has no title"}, 0},
      {"unknown channel", At(20), At(21), "News", "C9", 0, TV_PROGRAM_SAVE_INVALID_CHANNEL, "0/0/0/0/1",
       {"Program [(0) : \"News : \" on 0 : 2026-06-01 20:00 - 2026-06-01 21:00] has invalid channel"}, 0},
      {"unwanted channel", At(20), At(21), "News", "OFF", 0, TV_PROGRAM_SAVE_UNWANTED_CHANNEL, "0/1/0/0/0", {}, 0},
      // The external id wins over a channel id; without either, the channel
      // with an empty external id (whose empty wanted means wanted).
      {"external id over id", At(20), At(21), "News", "C1", 12, TV_PROGRAM_SAVE_OK, "1/0/0/0/0", {}, 1},
      {"by id", At(20), At(21), "News", "", 12, TV_PROGRAM_SAVE_OK, "1/0/0/0/0", {}, 12},
      {"empty external id", At(20), At(21), "News", "", 0, TV_PROGRAM_SAVE_OK, "1/0/0/0/0", {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the row the previous case may have stored; the new session then starts with zero
    // counters and an empty log, which the expected values rely on.
    session_->Rollback();
    OpenSession();
    TProgramSpec spec = Spec(c.title);
    spec.start = c.start;
    spec.end = c.end;
    spec.channel = c.channel;
    spec.channel_id = c.channel_id;
    ComPtr<ITVNewProgram> p = Program(spec);
    EXPECT_EQ(SaveProgram(*p), c.result);
    EXPECT_EQ(Counters(), c.counters);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Db().GetInt("select count(*) from programs"), c.stored_on ? 1 : 0);
    if (c.stored_on) {
      EXPECT_EQ(Db().GetInt("select channel_id from programs"), c.stored_on);
    }
  }
}

TEST_F(NewProgramTest, SaveWritesTheProgrammeWithItsDetailsPeopleGenresAndWords) {
  TProgramSpec spec = Spec("The Simpsons");
  spec.subtitle = "Bart's Friend";
  spec.program_type = "ep";
  spec.tv_rating = "TV-PG";
  spec.long_desc = "Long.";
  spec.short_desc = "Short.";
  // The second "comedy" differs only in case and is dropped, so Animation gets relevance 2 and not
  // 3.
  spec.genres = {"Comedy", "comedy", "Animation"};
  // Julie Kavner has no role and is stored as Actor. The repeated Dan Castellaneta entry adds no
  // second link, but his name does appear twice in the search words below.
  spec.people = {{"Dan Castellaneta", "Actor"}, {"Matt Groening", "Writer"}, {"Julie Kavner", ""},
                 {"Dan Castellaneta", "Actor"}};
  ComPtr<ITVNewProgram> p = Program(spec);
  ASSERT_EQ(p->put_PartNumber(1), S_OK);
  ASSERT_EQ(p->put_NumberOfParts(2), S_OK);
  ASSERT_EQ(p->put_IsCC(TV_3_WAY_YES), S_OK);
  ASSERT_EQ(p->put_IsMadeForTV(TV_3_WAY_NO), S_OK);
  ASSERT_EQ(p->put_YearProduced(1990), S_OK);
  // The blanks are trimmed before storing, and the air date set next is stored as the number
  // 19900304.
  ASSERT_EQ(p->put_Studio(" Fox "), S_OK);
  ASSERT_EQ(p->put_OriginalAirDate(DateFromParts(1990, 3, 4)), S_OK);
  ASSERT_EQ(p->put_SeasonEpisodeNumber(7), S_OK);
  ASSERT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Counters(), "1/0/0/0/0");
  EXPECT_EQ(Log(), std::vector<std::string>{});
  const int32_t id = IdOf(*p);
  EXPECT_EQ(TextOf(*p, &ITVNewProgram::get_SortTitle), "Simpsons, The");
  EXPECT_EQ(TextOf(*p, &ITVNewProgram::get_ProgramType), "EP");
  const std::string key = TextOf(*p, &ITVNewProgram::get_EqualityKey);
  // The key is built from the genres after duplicates are dropped, so "comedy" is missing from the
  // expected list.
  EXPECT_EQ(key, ProgramEqualityKey("The Simpsons", "Bart's Friend", "TV-PG", "", "Long.", {"Comedy", "Animation"}));

  const std::string i = std::to_string(id);
  // The last column, schedule_id, is empty for a newly inserted programme.
  EXPECT_EQ(Stored("select * from programs"),
            i + "|1|" + key + "|" + std::to_string(PackedAt(20)) + "|" + std::to_string(PackedAt(21)) +
                "|The Simpsons|Bart's Friend|TV-PG||EP|Simpsons, The|simpsons|\n");
  // Three-way flags that were not set are stored as -1, which keeps "unknown" apart from the 0 of
  // a flag set to no.
  EXPECT_EQ(Sqlite3("select * from program_details"),
            i + "|Long.|Short.|1|2|1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|0||||1990|0|||||||||Fox|19900304|0|7\n");
  EXPECT_EQ(Sqlite3("select g.genre, pg.relevance from program_genres pg join genres g using (genre_id) "
                    "where pg.program_id = " + i + " order by 2"),
            "Comedy|1\nAnimation|2\n");
  EXPECT_EQ(Sqlite3("select p.name, p.search_name, r.role, pp.relevance from program_people pp "
                    "join people p using (person_id) join roles r using (role_id) order by 4"),
            "Dan Castellaneta|dan castellaneta|Actor|1\nMatt Groening|matt groening|Writer|2\n"
            "Julie Kavner|julie kavner|Actor|3\n");
  // The words begin and end with a blank, so that a whole word can be matched with blanks around
  // it. The leading "The" is left out, "Bart's" is split at the apostrophe, and the short
  // description does not contribute.
  EXPECT_EQ(Sqlite3("select words from program_words"),
            " simpsons bart s friend long fox dan castellaneta matt groening julie kavner dan castellaneta comedy "
            "animation \n");
}

TEST_F(NewProgramTest, TitlesAndTypeAreNormalised) {
  struct Case {
    const char* title;
    const char* sort_title;
    const char* type;
    const char* stored;  // sort_title|search_title|program_type
  };
  // An empty sort title is derived by moving the leading article to the end; a supplied one,
  // "Simpsons", is kept. The search title is lower case without the article, and its apostrophe is
  // removed, not split as in the search words. Types are trimmed and put in upper case, and
  // "Movie", which is not a known code, is stored as empty.
  const std::vector<Case> cases = {
      {"A Beautiful Mind", "", "mv", "Beautiful Mind, A|beautiful mind|MV"},
      {"The Simpsons", "Simpsons", "Movie", "Simpsons|simpsons|"},
      {"Éclair", "", "Sp", "Éclair|éclair|SP"},
      {"Grey's Anatomy", "", "sh ", "Grey's Anatomy|greys anatomy|SH"},
  };
  std::string expected;
  // Each case gets the next hour, 13 to 14, then 14 to 15 and so on. The programmes touch but do
  // not overlap, so none replaces another, and ordering by start time gives the order of the
  // cases.
  int hour = 13;
  for (const Case& c : cases) {
    TProgramSpec spec = Spec(c.title);
    spec.sort_title = c.sort_title;
    spec.program_type = c.type;
    spec.start = At(hour);
    spec.end = At(++hour);
    ComPtr<ITVNewProgram> p = Program(spec);
    EXPECT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK) << c.title;
    expected += std::string(c.stored) + "\n";
  }
  EXPECT_EQ(Stored("select sort_title, search_title, program_type from programs order by start_time"), expected);
}

TEST_F(NewProgramTest, EqualityKeyIgnoresBlanksAndAsciiCaseOnly) {
  const std::string simpsons = ProgramEqualityKey("The Simpsons", "", "", "", "", {"Comedy"});
  // The literal pins the key itself. The comparisons below would still hold if the way it is
  // computed changed, but then keys already stored would no longer match.
  EXPECT_EQ(simpsons, "37bf2bbd19123c1a70661c61030a78b0a388e112");
  EXPECT_EQ(ProgramEqualityKey("the  simpsons", "", "", "", "", {"COMEDY"}), simpsons);
  EXPECT_EQ(ProgramEqualityKey("The\tSimpsons\r\n", "", "", "", "", {"Comedy"}), simpsons);
  EXPECT_NE(ProgramEqualityKey("The Simpsons", "", "", "", "", {"Drama"}), simpsons);
  EXPECT_NE(ProgramEqualityKey("The Simpsons", "", "", "", "", {"Comedy", "Drama"}), simpsons);
  EXPECT_EQ(ProgramEqualityKey("ECLAIR", "", "", "", "", {}), ProgramEqualityKey("eclair", "", "", "", "", {}));
  // Only ASCII letters are folded, so É and é give different keys although the search title does
  // fold them.
  EXPECT_NE(ProgramEqualityKey("Éclair", "", "", "", "", {}), ProgramEqualityKey("éclair", "", "", "", "", {}));
  // The short description and the people do not count; a supplied key is kept.
  TProgramSpec spec = Spec("The Simpsons");
  spec.genres = {"Comedy"};
  spec.short_desc = "ignored";
  spec.people = {{"Someone", "Actor"}};
  ComPtr<ITVNewProgram> p = Program(spec);
  ASSERT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(TextOf(*p, &ITVNewProgram::get_EqualityKey), simpsons);
  // A later slot, clear of the first programme, keeps both rows in the table.
  spec.start = At(22);
  spec.end = At(23);
  // A supplied key is trimmed but otherwise stored as it is, with its case kept.
  spec.key = " MY-KEY ";
  ComPtr<ITVNewProgram> own = Program(spec);
  ASSERT_EQ(SaveProgram(*own), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Stored("select external_id from programs order by start_time"), simpsons + "\nMY-KEY\n");
}

// Names that are also column names are texts in every lookup.
TEST_F(NewProgramTest, ColumnNamesAsRoleGenreAndPersonNamesAreStoredAsThemselves) {
  // Saved first so that there is a wrong row to find. Were "genre" taken as the column in a lookup
  // such as genre = "genre", the condition would hold for each row, and the second programme would
  // be linked to Drama.
  TProgramSpec first = Spec("First");
  first.genres = {"Drama"};
  first.people = {{"Ann", "Host"}};
  ASSERT_EQ(SaveProgram(*Program(first)), TV_PROGRAM_SAVE_OK);
  TProgramSpec second = Spec("Second");
  second.start = At(21);
  second.end = At(22);
  second.genres = {"genre"};
  second.people = {{"name", "role"}, {"Bob", "role"}};
  ComPtr<ITVNewProgram> p = Program(second);
  ASSERT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  const std::string i = std::to_string(IdOf(*p));
  EXPECT_EQ(Stored("select genre from genres order by genre_id"), "Drama\ngenre\n");
  EXPECT_EQ(Sqlite3("select role from roles order by role_id"), "Host\nrole\n");
  EXPECT_EQ(Sqlite3("select name from people order by person_id"), "Ann\nname\nBob\n");
  EXPECT_EQ(Sqlite3("select g.genre from program_genres join genres g using (genre_id) where program_id = " + i),
            "genre\n");
  EXPECT_EQ(Sqlite3("select p.name, r.role from program_people join people p using (person_id) "
                    "join roles r using (role_id) where program_id = " + i + " order by relevance"),
            "name|role\nBob|role\n");
}

TEST_F(NewProgramTest, UnicodeWordsAreFoundByTheKeywordSearch) {
  TProgramSpec spec = Spec("Crème brûlée");
  ComPtr<ITVNewProgram> p = Program(spec);
  ASSERT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Stored("select words from program_words"), " crème brûlée \n");
  ComPtr<ITVListings> listings = session_->GetListings();
  ComPtr<ITVProgramList> found;
  // The upper-case word must find the stored lower-case one, so the search has to fold accented
  // letters as well.
  ASSERT_EQ(listings->SearchByKeywords("BRÛLÉE", TV_KWD_SEARCH_TYPE_ALL, 0, 0, 0, found.put()), S_OK);
  int32_t count = 0;
  ASSERT_EQ(found->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(NewProgramTest, NamesAreLinkedByTheirRowsAcrossSavesAndAfterARollback) {
  TProgramSpec spec = Spec("News");
  spec.genres = {"Drama"};
  spec.people = {{"Ann", "Host"}};
  ASSERT_EQ(SaveProgram(*Program(spec)), TV_PROGRAM_SAVE_OK);
  // The same session over a new transaction: the names' rows went with the
  // rollback and are written again.
  session_->Rollback();
  // Rollback ended the transaction, so a new one is begun by hand. OpenSession would give a fresh
  // session, and the test needs the one that has already seen these names.
  Db().BeginTransaction();
  ASSERT_EQ(SaveProgram(*Program(spec)), TV_PROGRAM_SAVE_OK);
  spec.title = "Weather";
  spec.start = At(21);
  spec.end = At(22);
  ASSERT_EQ(SaveProgram(*Program(spec)), TV_PROGRAM_SAVE_OK);
  // Inner joins drop a programme whose genre, person or role id points to no row, so a link to an
  // id from before the rollback would show up as a missing line.
  EXPECT_EQ(Stored("select p.title, n.name, r.role, g.genre from programs p "
                   "join program_people pp on pp.program_id = p.id join people n on n.person_id = pp.person_id "
                   "join roles r on r.role_id = pp.role_id join program_genres pg on pg.program_id = p.id "
                   "join genres g on g.genre_id = pg.genre_id order by p.start_time"),
            "News|Ann|Host|Drama\nWeather|Ann|Host|Drama\n");
  EXPECT_EQ(Sqlite3("select count(*) from people; select count(*) from roles; select count(*) from genres"),
            "1\n1\n1\n");
}

TEST_F(NewProgramTest, SavingTheSameProgrammeAgainWritesNothing) {
  TProgramSpec spec = Spec("News");
  spec.long_desc = "Long.";
  spec.genres = {"News"};
  ComPtr<ITVNewProgram> p = Program(spec);
  ASSERT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  const int32_t id = IdOf(*p);
  Commit();
  // Other people and flags do not make it another programme.
  spec.people = {{"Ann", "Host"}};
  ComPtr<ITVNewProgram> again = Program(spec);
  ASSERT_EQ(again->put_IsCC(TV_3_WAY_YES), S_OK);
  // Taken after the commit and after filling the second record, so a difference later can only
  // come from the saves.
  const int32_t before = Changes();
  EXPECT_EQ(SaveProgram(*again), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Changes(), before);
  // The record takes over the id of the row that was already there.
  EXPECT_EQ(IdOf(*again), id);
  EXPECT_EQ(Counters(), "0/1/0/0/0");
  // The first object saved again reuses its computed key.
  EXPECT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Changes(), before);
}

TEST_F(NewProgramTest, ErrorAfterTheRowCountsFailedOnTopOfAdded) {
  // The programme's own row goes in and is counted before the details are written, so the refused
  // insert yields both an added and a failed programme.
  Db().Exec("create trigger refuse before insert on program_details begin select raise(abort, 'refused'); end;");
  ComPtr<ITVNewProgram> p = Program(Spec("News"));
  EXPECT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_FAILED);
  EXPECT_EQ(Counters(), "1/0/0/0/1");
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind("EXCEPTION (", 0), 0u) << Log()[0];
  // The text already has the new id and channel 1, since both are known by the time the details
  // are written. Only the start and this middle part are compared, because the rest is the wording
  // of the error.
  EXPECT_NE(Log()[0].find(" : Saving program [(" + std::to_string(IdOf(*p)) +
                          ") : \"News : \" on 1 : 2026-06-01 20:00 - 2026-06-01 21:00] : "),
            std::string::npos)
      << Log()[0];
}

TEST_F(NewProgramTest, AddGenreAndAddPersonTrimAndDropEmptyNames) {
  TProgramSpec spec = Spec("News");
  // The first spelling wins: the four entries leave one genre, "Drama". A person with a blank name
  // is dropped, while a blank role becomes Actor.
  spec.genres = {" Drama ", "drama", "", "DRAMA"};
  spec.people = {{" ", "Host"}, {"Ann", " "}};
  ASSERT_EQ(SaveProgram(*Program(spec)), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Stored("select genre from genres"), "Drama\n");
  EXPECT_EQ(Sqlite3("select name, role from program_people join people using (person_id) join roles using (role_id)"),
            "Ann|Actor\n");
}

TEST_F(NewProgramTest, ClearRestoresEveryProperty) {
  TProgramSpec spec = Spec("News");
  spec.genres = {"Drama"};
  ComPtr<ITVNewProgram> p = Program(spec);
  ASSERT_EQ(p->put_IsSAP(TV_3_WAY_YES), S_OK);
  ASSERT_EQ(p->Clear(), S_OK);
  // Both variables start with values other than the expected ones, so a getter that wrote nothing
  // would fail the test.
  TV_3_WAY sap = TV_3_WAY_NO;
  DATE start = 1;
  ASSERT_EQ(p->get_IsSAP(&sap), S_OK);
  ASSERT_EQ(p->get_StartTime(&start), S_OK);
  EXPECT_EQ(sap, TV_3_WAY_UNKNOWN);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(TextOf(*p, &ITVNewProgram::get_Title), "");
  EXPECT_EQ(TextOf(*p, &ITVNewProgram::get_ChannelExternalID), "");
  // Fill only adds genres and never removes them, so a Drama left behind by Clear would be stored
  // with "Other".
  Fill(*p, Spec("Other"));
  ASSERT_EQ(SaveProgram(*p), TV_PROGRAM_SAVE_OK);
  EXPECT_EQ(Stored("select count(*) from program_genres"), "0\n");
}

}  // namespace
}  // namespace solvan::tv::testing
