/*
 * Runs XMLTV imports against a real listings session and checks the rows, the log lines and the
 * failure texts they leave. The fixtures build on one another: the first writes a guide and
 * imports it directly, the next goes through the plug-in with a folder of guides, and the last has
 * the plug-in start shell scripts that stand for grabbers. A typical test writes its input, runs
 * the import, compares the returned text with an empty one for success, and only then queries the
 * database. Time parsing, the counting scan and the stop time lookup are also tested on their own.
 */
#include "tv/engine/xmltv/xmltv_import.h"

#include <glib.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/objects/item.h"
#include "testing/update_fixture.h"
#include "tv/engine/tvengine/make_xmltv.h"
#include "tv/engine/update/import_plugin_factory.h"
#include "tv/engine/xmltv/programme_scan.h"
#include "tv/engine/xmltv/stop_time_finder.h"
#include "tv/engine/xmltv/xmltv_wizard.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToUnixUtc;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::TSolvanIntfImpl;

namespace solvan::tv::testing {
namespace {

// Each text is turned into the local reading of the zone in force. With "+0100", 12:30 is 11:30
// UTC and so 13:30 in Berlin; with "-0030" it is 13:00 UTC and so 15:00. "CET" is not converted as
// a zone: the import's own "-0500" is used where given (17:30 UTC, 19:30 in Berlin), and without
// one the reading stays at 12:30. Seconds and blanks around the text are dropped.
TEST(XMLTVDateTimeTest, ZonesOffsetsAndTheDefaultZoneGiveLocalReadings) {
  ZoneScope berlin("Europe/Berlin");  // summer: two hours ahead of UTC
  const struct {
    const char* text;
    const char* zone;
    int hour, minute;
  } cases[] = {
      {"20050619123000 +0100", "", 13, 30},     {"20050619123000 UTC", "", 14, 30},
      {"20050619123000 utc", "", 14, 30},       {"20050619123000 CET", "-0500", 19, 30},
      {"20050619123000 CET", "", 12, 30},       {"  20050619123059 +0100 ", "", 13, 30},
      {"200506191230 -0030", "", 15, 0},        {"200506191230 +0000", "", 14, 30},
      // No zone at all is UTC, or the import's own zone when it names one.
      {"200506191230", "", 14, 30},             {"20050619123000", "", 14, 30},
      {"20050619123000", "-0500", 19, 30},      {"20050619123000", "UTC", 14, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TXMLTVImport::ParseDateTime(c.text, c.zone), DateFromParts(2005, 6, 19, c.hour, c.minute));
  }
  // Eleven digits (with and without a zone), a thirteenth month, a letter among the digits and no
  // text at all. The failure must quote the text exactly as it was given.
  for (const char* bad : {"20050619123", "20050619123 +0100", "20051319123000 +0100", "2005x619123000 +0100", ""}) {
    try {
      TXMLTVImport::ParseDateTime(bad, "");
      // Reached only when the parse did not throw.
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid XMLTV date/time \"") + bad + "\"");
    }
  }
}

class XMLTVTest : public UpdateTest {
 protected:
  // The name is the same on each call, so a second guide overwrites the first; a test that needs
  // two at once must name its own files. The body goes in as raw XML, which lets a test pass
  // broken markup.
  std::string WriteFile(const std::string& body) {
    const std::string file = folder_ + "guide.xml";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" << body << "</tv>\n";
    return file;
  }
  // Runs the import of the file; its failure text, empty on success.
  std::string Import(const std::string& file, std::vector<std::pair<std::string, std::string>> props = {}) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (const auto& [name, value] : props) item->SetValue(name, Variant(value));
    try {
      // The import writes through the fixture's session, so what it did stays open there until the
      // test commits or rolls back.
      TXMLTVImport import(ComPtr<ITVListingsImportSystem>(session_.get()), item.get(), file);
      import.Import();
      return std::string();
    } catch (const std::exception& e) {
      // Only standard exceptions become a text; anything else leaves the helper and fails the
      // test.
      return e.what();
    }
  }
  bool Logged(const std::string& line) const {
    const auto lines = Log();
    // Whole lines are compared, leading blanks included, as in "  name : 12 KABC".
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Times of 1 June 2026 in UTC, the fixture's zone.
std::string Programme(const std::string& channel, const char* start, const char* stop, const std::string& inner) {
  // The literal already holds the first digit of the hour, so `start` is three digits: "300" gives
  // 20260601130000, which is 13:00, and the helper reaches only 10:00 to 19:59. A null `stop`
  // leaves the attribute out, which is not the same as an empty one.
  std::string p = "<programme channel=\"" + channel + "\" start=\"202606011" + start + "00 +0000\"";
  if (stop) p += std::string(" stop=\"202606011") + stop + "00 +0000\"";
  return p + ">" + inner + "</programme>\n";
}

// "12 KABC" is split into number 12 and name KABC, and the second display name becomes the long
// name. A display name of digits alone gives the number, as 7 does for "I2", whose long name falls
// back to its id. A channel without any number still gets one: "plain", the fourth channel
// element, gets 4. The frequency column repeats the number.
TEST_F(XMLTVTest, ChannelsTakeNumbersAndNamesFromTheirDisplayNames) {
  const std::string file = WriteFile(
      "<channel id=\"I10436\"><display-name>12 KABC</display-name><display-name>KABC-DT</display-name>"
      "<icon src=\"kabc.png\"/></channel>\n"
      "<channel id=\"I2\"><display-name lang=\"fr\">KXYZ</display-name><display-name>7</display-name></channel>\n"
      "<channel id=\"101\"></channel>\n"
      "<channel id=\"plain\"><display-name>Plain</display-name></channel>\n");
  EXPECT_EQ(Import(file), "");
  EXPECT_TRUE(Logged("Finding name and number for channel \"I10436\""));
  EXPECT_TRUE(Logged("  name : 12 KABC"));
  EXPECT_TRUE(Logged("  id   : I10436"));
  EXPECT_TRUE(Logged("  number = 12 : name = \"KABC\""));
  EXPECT_TRUE(Logged("Channel missing external id, number or short name"));  // "101": incomplete, passed over
  EXPECT_EQ(Stored("select external_id , number , short_name , long_name , frequency , image_id from channels "
                   "order by channel_id"),
            "I10436|12|KABC|KABC-DT|12|kabc.png\n"
            "I2|7|KXYZ|I2|7|\n"
            "plain|4|Plain|plain|4|\n");
}

// The first programme fills nearly every field and the other two show the fallbacks. The longer
// description becomes the long one whichever comes first, 5400 seconds become 90 minutes, 2 hours
// become 120, and a length of "abc" becomes 0. A date of "2004" gives a year only, and so does
// "20041315", whose month is out of range. The programme on the undeclared channel "elsewhere" is
// dropped without failing the import.
TEST_F(XMLTVTest, ProgrammeElementsFillTheirFieldsByTheRules) {
  const std::string file = WriteFile(
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n" +
      Programme("c1", "300", "400",
                "<title lang=\"fr\">Le Film</title><title>The Film</title><sub-title lang=\"en\">Part</sub-title>"
                "<desc>A much longer description.</desc><desc>Short.</desc>"
                "<credits><director>Ann</director><actor>Bob</actor></credits>"
                "<category lang=\"en\">Drama</category><category lang=\"de\">Krimi</category>"
                "<episode-num system=\"dd_progid\">EP1234</episode-num><episode-num system=\"xmltv_ns\">1.2.</episode-num>"
                "<rating system=\"advisory\"><value>Language</value></rating>"
                "<rating system=\"advisory\"><value>Violence</value></rating>"
                "<rating system=\"VCHIP\"><value>TV-14</value></rating>"
                "<length units=\"seconds\">5400</length><date>20040315</date><language>en</language>"
                "<country>US</country><previously-shown/><premiere lang=\"en\"/>") +
      Programme("c1", "400", "500",
                "<title>Second</title><desc>Short.</desc><desc>A much longer description.</desc>"
                "<rating system=\"MPAA\"><value>PG</value></rating><length units=\"hours\">2</length>"
                "<date>2004</date>") +
      Programme("c1", "500", "600", "<title>Third</title><length>abc</length><date>20041315</date>") +
      Programme("elsewhere", "500", "600", "<title>No channel</title>"));
  // "EN" has to match lang="en", so languages compare without regard to case. An element that
  // carries no lang attribute is taken too, which is why "The Film" wins over "Le Film".
  EXPECT_EQ(Import(file, {{"lang", "EN"}}), "");
  // The id is selected by its length because, without a dd_progid number, it is a 40-character
  // text that the test does not spell out; "EP1234" gives 6. The repeat column is 1 with a
  // previously-shown element and -1 without one.
  EXPECT_EQ(Stored("select p.title , p.subtitle , length ( p.external_id ) , p.program_type , p.tv_rating , "
                   "p.movie_rating , d.long_desc , d.short_desc , d.advisories , d.run_time , d.year , "
                   "d.original_air_date , d.language , d.origin_country , d.is_repeat , "
                   "d.premiere_finale from programs p , program_details d where d.id = p.id order by p.start_time"),
            "The Film|Part|6|EP|TV-14||A much longer description.|Short.|Language, Violence|90|2004|20040315|en|US|1|"
            "premiere\n"
            "Second||40|MV||PG|A much longer description.|Short.||120|2004||||-1|\n"
            "Third||40|||||||0|2004||||-1|\n");
  // "Krimi" is marked as German and must not arrive as a second genre.
  EXPECT_EQ(Sqlite3("select g.genre from program_genres pg , genres g where g.genre_id = pg.genre_id"), "Drama\n");
  EXPECT_EQ(Sqlite3("select pe.name , r.role from program_people pp , people pe , roles r where pe.person_id = "
                    "pp.person_id and r.role_id = pp.role_id order by pe.name"),
            "Ann|Director\nBob|Actor\n");
}

// A composer makes no person, neither episode number sets a programme type, and a star rating
// fills neither rating column. The language element is taken even when nested in subtitles, hence
// the "fr" in the expected row.
TEST_F(XMLTVTest, ElementsOutsideTheRulesSetNothing) {
  const std::string file = WriteFile(
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n" +
      Programme("c1", "300", "400",
                "<title>Plain</title><credits><composer>Carl</composer><actor>Dora</actor></credits>"
                "<episode-num system=\"xmltv_ns\">0.1.</episode-num><episode-num system=\"onscreen\">E2</episode-num>"
                "<star-rating><value>3/5</value></star-rating><subtitles type=\"teletext\"><language>fr</language>"
                "</subtitles>"));
  EXPECT_EQ(Import(file), "");
  EXPECT_EQ(Stored("select p.title , p.program_type , p.tv_rating , p.movie_rating , d.language from programs p , "
                   "program_details d where d.id = p.id"),
            "Plain||||fr\n");
  EXPECT_EQ(Sqlite3("select pe.name from program_people pp , people pe where pe.person_id = pp.person_id"), "Dora\n");
}

// Readings around the clock changes: a programme whose start and end fall on
// the same reading is skipped, as is any whose end is not after its start.
TEST_F(XMLTVTest, ClockChangesGiveLocalReadingsAndEqualReadingsAreSkipped) {
  // A case whose `start_reading` begins with 0 expects the skip message and no row; the others
  // expect the two local readings.
  const struct {
    const char* zone;
    const char* start;
    const char* stop;
    int start_reading[5];  // y m d h n; {0} when skipped
    int end_reading[5];
  } cases[] = {
      // Berlin leaves summer time at 01:00 UTC on 25 October 2026.
      {"Europe/Berlin", "20261025003000 +0000", "20261025013000 +0000", {0}, {0}},
      {"Europe/Berlin", "20261025023000 +0200", "20261025023000 +0100", {0}, {0}},
      {"Europe/Berlin", "20261025000000 +0000", "20261025020000 +0000", {2026, 10, 25, 2, 0}, {2026, 10, 25, 3, 0}},
      {"Europe/Berlin", "20260329003000 +0000", "20260329013000 +0000", {2026, 3, 29, 1, 30}, {2026, 3, 29, 3, 30}},
      // Lord Howe moves by half an hour: back at 15:00 UTC on 4 April, ahead
      // at 15:30 UTC on 3 October 2026.
      {"Australia/Lord_Howe", "20260404144000 +0000", "20260404151000 +0000", {0}, {0}},
      {"Australia/Lord_Howe", "20260404143000 +0000", "20260404152000 +0000", {2026, 4, 5, 1, 30}, {2026, 4, 5, 1, 50}},
      {"Australia/Lord_Howe", "20261003150000 +0000", "20261003160000 +0000", {2026, 10, 4, 1, 30}, {2026, 10, 4, 3, 0}},
      {"Australia/Lord_Howe", "20261004013000 +1030", "20261004030000 +1100", {2026, 10, 4, 1, 30}, {2026, 10, 4, 3, 0}},
  };
  // The clock stands before the earliest case, which is on 29 March 2026.
  clock_.Set(DateToUnixUtc(DateFromParts(2026, 3, 1)));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.start + " " + c.stop);
    ZoneScope zone(c.zone);
    const std::string file = WriteFile("<channel id=\"c1\"><display-name>1 One</display-name></channel>\n"
                                       "<programme channel=\"c1\" start=\"" + std::string(c.start) + "\" stop=\"" +
                                       c.stop + "\"><title>T</title></programme>\n");
    EXPECT_EQ(Import(file), "");
    // Tests both directions: a skipped case must log the line and a stored one must not. Every
    // case has its own pair of times, so a line left by an earlier case cannot answer for a later
    // one.
    EXPECT_EQ(Logged(std::string("Skipping program with end time \"") + c.stop + "\" <= start time \"" + c.start + "\""),
              c.start_reading[0] == 0);
    const auto packed = [](const int (&r)[5]) {
      return std::to_string(DateTimeToPacked(DateFromParts(r[0], r[1], r[2], r[3], r[4])));
    };
    EXPECT_EQ(Stored("select start_time || '-' || end_time from programs"),
              c.start_reading[0] ? packed(c.start_reading) + "-" + packed(c.end_reading) + "\n" : "");
    // The query above has no filter, so the rows of one case must be gone before the next one
    // runs.
    for (const char* table : {"programs", "program_details", "program_words", "program_people", "program_genres"})
      Db().Exec(std::string("delete from ") + table);
  }
}

// A DOCTYPE naming a DTD and external entities of every kind fetch and read
// nothing; the document's own entities expand.
TEST_F(XMLTVTest, NoDtdOrExternalEntityIsFetchedAndInternalEntitiesExpand) {
  // The server stands in for every remote address the document names. Any request at all raises
  // the counter, and its answer declares an entity with a text that would be recognisable in the
  // stored rows.
  httplib::Server server;
  // Atomic because the handler runs on the server's threads while the test reads the count from
  // its own.
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<!ENTITY fetched \"FETCHED\">", "application/xml-dtd");
  });
  // The port is bound before the listener starts, since the document needs the number in its
  // addresses.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // A local file with a recognisable text, named by the entity "local"; if the reader opened it,
  // the text would show up in the subtitle.
  const std::string secret = folder_ + "secret.txt";
  std::ofstream(secret) << "SECRET";
  const std::string file = folder_ + "guide.xml";
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE tv SYSTEM \"" << url << "/xmltv.dtd\" [\n"
                         "  <!ENTITY inner \"Inner title\">\n"
                         "  <!ENTITY local SYSTEM \"file://" << secret << "\">\n"
                         "  <!ENTITY remote SYSTEM \"" << url << "/remote.txt\">\n"
                         "  <!ENTITY % param SYSTEM \"" << url << "/param.dtd\">\n"
                         "  %param;\n"
                         "]>\n<tv>\n<channel id=\"c1\"><display-name>1 One</display-name></channel>\n" +
                             Programme("c1", "300", "400", "<title>&inner;</title><sub-title>[&local;]</sub-title>"
                                                           "<desc>[&remote;]</desc>") +
                             "</tv>\n";
  // External entities that are not fetched must not fail the import either.
  EXPECT_EQ(Import(file), "");
  const std::string stored = Stored("select p.title , p.subtitle , d.long_desc from programs p , program_details d "
                                    "where d.id = p.id");
  // The server is stopped and its thread joined before the checks; destroying a thread that is
  // still joinable would end the whole test program.
  server.stop();
  listener.join();
  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(stored.find("SECRET"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("FETCHED"), std::string::npos) << stored;
  // A search from position 0 backwards is a test for a prefix. The title shows that the document's
  // own entity was expanded; what the unfetched ones leave between the brackets is not pinned.
  EXPECT_EQ(stored.rfind("Inner title|", 0), 0u) << stored;
}

// Each level repeats the one below it ten times, so the three letters of lol0 would grow to 3 *
// 10^9 characters at lol9. The document itself stays small, and the import has to fail instead of
// expanding it.
TEST_F(XMLTVTest, AnEntityBombIsACorruptFile) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [\n  <!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "  <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&lol" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<tv><channel id=\"c1\"><display-name>&lol9;</display-name></channel></tv>\n";
  const std::string file = folder_ + "bomb.xml";
  std::ofstream(file) << bomb;
  const std::string error = Import(file);
  // Only the start of the text is compared, because the parser's own words follow the colon.
  EXPECT_EQ(error.rfind("The XMLTV file \"" + file + "\" appears to be corrupt and cannot be parsed : ", 0), 0u)
      << error;
  // The channel that holds the entity must not be left behind.
  EXPECT_EQ(Stored("select count(*) from channels"), "0\n");
}

// A generated guide of 300 channels over 14 days in three languages: "en"
// keeps the English texts (one category a programme), an empty "lang" every
// text, each later title replacing the one before.
TEST_F(XMLTVTest, ALargeGuideInThreeLanguagesImportsWithOneLanguageOrAll) {
  TXMLTVRecipe recipe;
  recipe.channels = 300;
  recipe.days = 14;
  recipe.first_day = DateFromParts(2026, 6, 2);
  recipe.programmes = 900;
  recipe.languages = {"en", "fr", "de"};
  const std::string file = folder_ + "large.xml";
  // An assertion that ends the test, as every later count relies on the 900 programmes being in
  // the file.
  ASSERT_EQ(MakeXMLTVFile(file, recipe), 900);
  // Programmes, and the fewest and most categories of one.
  const std::string genres_per_programme =
      "select count(*) , min( n ) , max( n ) from ( select count(*) as n from program_genres group by program_id )";
  EXPECT_EQ(Import(file, {{"lang", "en"}}), "");
  EXPECT_EQ(Stored("select count(*) from channels"), "300\n");
  EXPECT_EQ(Sqlite3("select count(*) from programs"), "900\n");
  EXPECT_EQ(Sqlite3(genres_per_programme), "900|1|1\n");
  // All titles in id order as one text, kept for comparison with the second import.
  const std::string english = Sqlite3("select group_concat( title ) from ( select title from programs order by id )");

  // The same guide goes into the same database again. The count must still be 900, so the
  // programmes are matched with their stored rows and not added a second time.
  EXPECT_EQ(Import(file, {{"lang", ""}}), "");
  EXPECT_EQ(Stored("select count(*) from programs"), "900\n");
  // Some categories are spelt alike in two of the languages.
  EXPECT_EQ(Sqlite3("select count(*) , min( n ) >= 2 , max( n ) from ( select count(*) as n from program_genres "
                    "group by program_id )"),
            "900|1|3\n");
  EXPECT_NE(Sqlite3("select group_concat( title ) from ( select title from programs order by id )"), english);
}

// The open-ended programme at 13:00 ends at 13:30, the next start on c1. The one on c2 has the
// last key of all, so no stop is found and it is not stored. The programme from 15:00 to 15:00 is
// skipped as empty, and "2026060116" is too short to be a time. Two rows remain, and none of the
// bad programmes ends the import.
TEST_F(XMLTVTest, BadTimesAreSkippedAndMissingStopsComeFromTheNextStart) {
  const std::string file = WriteFile(
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n"
      "<channel id=\"c2\"><display-name>2 Two</display-name></channel>\n" +
      Programme("c1", "300", nullptr, "<title>Open ended</title>") + Programme("c1", "330", "400", "<title>Next</title>") +
      Programme("c2", "400", nullptr, "<title>Last of c2</title>") +
      Programme("c1", "500", "500", "<title>Empty</title>") +
      "<programme channel=\"c1\" start=\"2026060116\" stop=\"202606011700 +0000\"><title>Bad</title></programme>\n");
  EXPECT_EQ(Import(file), "");
  EXPECT_TRUE(Logged("This XMLTV file is missing some program stop times, scanning for all start times."));
  EXPECT_TRUE(Logged("Unable to find stop time for program starting at 20260601140000 +0000. This is fairly common "
                     "for some XMLTV grabbers."));
  EXPECT_TRUE(Logged("Skipping program with end time \"20260601150000 +0000\" <= start time \"20260601150000 +0000\""));
  EXPECT_TRUE(Logged("Skipping program due to invalid start/stop times : Invalid XMLTV date/time \"2026060116\""));
  EXPECT_EQ(Stored("select title , start_time , end_time from programs order by start_time"),
            "Open ended|" + std::to_string(PackedAt(13)) + "|" + std::to_string(PackedAt(13, 30)) + "\nNext|" +
                std::to_string(PackedAt(13, 30)) + "|" + std::to_string(PackedAt(14)) + "\n");
}

// A guide without zones is read as UTC; a programme the store refuses for
// its times (here before 1980) is logged by the store and passed over; one
// from 2044 on is stored as the unsigned packed time.
TEST_F(XMLTVTest, AZonelessGuideIsUTCAndAProgrammeWithUnstorableTimesIsPassedOver) {
  // Berlin is two hours ahead in June, so a bare 13:00 is stored as 15:00. The programme "Last"
  // mixes both forms: its start of 14:00 UTC reads 16:00, and its stop of 17:30 at +0200 reads
  // 17:30.
  ZoneScope berlin("Europe/Berlin");
  const std::string file = WriteFile(
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n"
      "<programme channel=\"c1\" start=\"20260601130000\" stop=\"20260601140000\"><title>First</title></programme>\n"
      "<programme channel=\"c1\" start=\"19790601130000 +0000\" stop=\"19790601140000 +0000\"><title>Old</title>"
      "</programme>\n"
      "<programme channel=\"c1\" start=\"202606011400\" stop=\"20260601173000 +0200\"><title>Last</title></programme>\n"
      "<programme channel=\"c1\" start=\"20500601130000\" stop=\"20500601140000\"><title>Later</title></programme>\n");
  EXPECT_EQ(Import(file), "");
  const auto log = Log();
  // Exactly one refusal, the programme of 1979; a second line would mean that the one in 2050 was
  // turned away as well.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.find("has invalid times") != std::string::npos; }),
            1);
  EXPECT_EQ(Stored("select title , start_time , end_time from programs order by start_time"),
            "First|" + std::to_string(PackedAt(15)) + "|" + std::to_string(PackedAt(16)) + "\nLast|" +
                std::to_string(PackedAt(16)) + "|" + std::to_string(PackedAt(17, 30)) + "\nLater|" +
                std::to_string(PackReading(DateFromParts(2050, 6, 1, 15, 0))) + "|" +
                std::to_string(PackReading(DateFromParts(2050, 6, 1, 16, 0))) + "\n");
}

// Three failures from different stages. A missing file and malformed XML share the text about a
// corrupt file, while a channel number beyond the 32-bit range fails with the conversion's own
// text and no mention of the file.
TEST_F(XMLTVTest, FailuresEndTheImportWithTheirTexts) {
  EXPECT_EQ(Import(folder_ + "missing.xml"), "The XMLTV file \"" + folder_ + "missing.xml\" appears to be corrupt "
                                                 "and cannot be parsed : The file \"" + folder_ + "missing.xml\" does not exist");
  // The helper adds the closing tv tag, which then meets a channel element that is still open.
  const std::string broken = WriteFile("<channel id=\"c1\">");
  EXPECT_EQ(Import(broken).rfind("The XMLTV file \"" + broken + "\" appears to be corrupt and cannot be parsed : ", 0),
            0u);
  EXPECT_EQ(Import(WriteFile("<channel id=\"big\"><display-name>99999999999</display-name></channel>\n")),
            "'99999999999' is not a valid integer value");
}

// The counting pass scans an ordinary guide's markup; whatever it cannot
// settle exactly it leaves to the reader (no count), and what it counts is
// what the reader counts.
TEST_F(XMLTVTest, TheScanCountsWhatTheReaderCountsOrLeavesTheFileToIt) {
  struct Case {
    const char* name;
    std::string document;
    int32_t count;  // -1: left to the reader
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The counts show what is and is not an element: nested programmes count one by one,
  // "programmes" and "programme-x" do not count, and neither does markup inside comments, CDATA or
  // instructions. The UTF-16 text contains zero bytes, so its length of 12 is passed explicitly;
  // without it the string would end at the first zero.
  const std::vector<Case> cases = {
      {"plain", decl + "<tv><programme a=\"1\"/><programme>x</programme></tv>\n", 2},
      {"nested and look-alike names", "<tv><programme><programme/></programme><programmes/><programme-x/>"
                                      "<programme\n/></tv>", 3},
      {"markup in a comment, CDATA and an instruction",
       decl + "<?pi <programme/>?><tv><!-- <programme> --><x><![CDATA[<programme>]]></x><programme/></tv>", 1},
      {"quoted > and / in attributes", "<tv><programme t=\"a>b\"/><programme t='/'>y</programme></tv>", 2},
      {"external document type", "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv><programme/></tv>", 1},
      {"byte order mark and Latin-1", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding='ISO-8859-1'?><tv><programme/></tv>", 1},
      {"internal subset", "<!DOCTYPE tv [<!ENTITY p \"<programme/>\">]><tv>&p;&p;</tv>", -1},
      {"prefixed names", "<x:tv xmlns:x=\"urn:x\"><x:programme/></x:tv>", -1},
      {"unclosed element", "<tv><programme>", -1},
      {"text after the root", "<tv><programme/></tv>more", -1},
      {"a second root", "<tv/><tv><programme/></tv>", -1},
      {"UTF-16", std::string("\xFF\xFE<\0t\0v\0/\0>\0", 12), -1},
      {"an encoding with ASCII bytes inside characters",
       "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><tv><programme/></tv>", -1},
      {"empty file", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder_ + "scan.xml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.document;
    const std::optional<int32_t> scanned = solvan::tv::ScanProgrammeCount(file);
    // For these documents only the missing count is checked. Some of them are well-formed and some
    // are not, so there is no common answer to expect from the reader.
    if (c.count < 0) {
      EXPECT_FALSE(scanned.has_value());
      continue;
    }
    // Ends the whole test, remaining cases included, because reading an empty optional is
    // undefined.
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(*scanned, c.count);
    // The real parser reads the same file, so the expected number is checked against both ways of
    // counting.
    TXMLTVProgramCounter reader;
    reader.ParseFile(file);
    EXPECT_EQ(reader.Count, c.count);
  }
}

// A fault the scan does not look for (here an undeclared entity) fails the
// import with the corrupt-file text, as the reader's count would have.
TEST_F(XMLTVTest, AFaultTheScanLetsThroughIsACorruptFile) {
  const std::string file = WriteFile("<channel id=\"c1\"><display-name>1 One</display-name></channel>\n" +
                                     Programme("c1", "300", "400", "<title>News</title>") +
                                     Programme("c1", "400", "500", "<title>&nbsp;</title>"));
  // Makes sure the scan does give a count here; otherwise the failure below could come from the
  // reader's counting pass and the test would show nothing new. The scan passes over text between
  // tags, so it does not notice that &nbsp; is undeclared, as XML itself predefines only five
  // entities.
  ASSERT_TRUE(solvan::tv::ScanProgrammeCount(file).has_value());
  const std::string error = Import(file);
  EXPECT_EQ(error.rfind("The XMLTV file \"" + file + "\" appears to be corrupt and cannot be parsed : Failed to parse "
                        "data from file " + file + " : ", 0),
            0u)
      << error;
}

// A hidden channel is passed over with its programmes; the import goes on.
TEST_F(XMLTVTest, AHiddenChannelAndItsProgrammesArePassedOver) {
  // The channel is already in the database with `wanted` at 0 before the guide names it.
  Db().Exec("insert into channels ( external_id , number , short_name , wanted ) values ( 'hidden' , 5 , 'H' , 0 )");
  const std::string file = WriteFile(
      "<channel id=\"hidden\"><display-name>5 H</display-name></channel>\n"
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n" +
      Programme("hidden", "300", "400", "<title>Hidden</title>") +
      Programme("c1", "300", "400", "<title lang=\"fr\">Seulement</title>") +
      Programme("c1", "400", "500", "<title>Shown</title>"));
  // With "en" set, the programme whose only title is French is not stored either, so a single row
  // is left from the three programmes.
  EXPECT_EQ(Import(file, {{"lang", "en"}}), "");
  EXPECT_EQ(Stored("select title from programs"), "Shown\n");
}

TEST_F(XMLTVTest, ProgressComesAfterEveryHundredthProgrammeAndCanStopTheImport) {
  std::string body = "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n";
  // Quarter-hour slots, 96 to a day, from 2 June on. Number 249 falls on day 2 + 249 / 96 = 4, in
  // slot 57 of that day, which is 14:15. Each stop is 14 minutes and 14 seconds after its start,
  // so no programme reaches into the next slot or the next hour.
  for (int i = 0; i < 250; ++i) {
    char start[32], stop[32];
    std::snprintf(start, sizeof start, "2026060%d%02d%02d00 +0000", 2 + i / 96, (i % 96) / 4, (i % 4) * 15);
    std::snprintf(stop, sizeof stop, "2026060%d%02d%02d14 +0000", 2 + i / 96, (i % 96) / 4, (i % 4) * 15 + 14);
    body += std::string("<programme channel=\"c1\" start=\"") + start + "\" stop=\"" + stop + "\"><title>P" +
            std::to_string(i) + "</title></programme>\n";
  }
  const std::string file = WriteFile(body);

  // Records every report and asks for a stop at the report whose number equals `stop_at`.
  struct TSink final : TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
    TSink() : TSolvanIntfImpl(IID_ISLImportProgress, true) {}
    HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* go_on) override {
      // Added before the comparison below, so the first report is number 1 and a `stop_at` of 0
      // never stops anything.
      reports.push_back(std::to_string(percent) + " " + text);
      *go_on = ToVariantBool(static_cast<int>(reports.size()) != stop_at);
      return S_OK;
    }
    std::vector<std::string> reports;
    int stop_at = 0;
  };
  ComPtr<TSink> sink = MakeCom<TSink>();
  session_->SetProgress(ComPtr<ISLImportProgress>(sink.get()));
  EXPECT_EQ(Import(file), "");
  // Of 250 programmes, the 100th gives 40 percent and the 200th gives 80. The last 50 do not
  // complete a hundred and bring no report, so 100 percent is never announced.
  EXPECT_EQ(sink->reports, (std::vector<std::string>{"0 Verifying \"guide.xml\"",
                                                     "40 40 % complete. 1 channels and 100 of 250 programs processed..",
                                                     "80 80 % complete. 1 channels and 200 of 250 programs processed.."}));
  // Cleared because the stop is decided by the number of reports held. The second report then is
  // the one that followed the first hundred programmes above.
  sink->reports.clear();
  sink->stop_at = 2;
  EXPECT_EQ(Import(file), "canceled");
}

// Adds a folder of guides and runs the import through the plug-in, so that choosing the files, the
// mode and what happens to the files afterwards are covered too.
class XMLTVWizardTest : public XMLTVTest {
 protected:
  void SetUp() override {
    XMLTVTest::SetUp();
    // Ends in a slash because file names are appended to it directly, here and in the expected
    // texts.
    dir_ = folder_ + "guides/";
    std::filesystem::create_directories(dir_ + "sub");
  }
  // A guide of one half-hour programme from 1h:m0 ("300" is 13:00).
  void Guide(const std::string& name, const char* start, const std::string& title) {
    // Keeps the hour digit and puts 30 behind it: "300" becomes "330", which is 13:30. This gives
    // half an hour only for a start on the full hour.
    const std::string stop = std::string(start).substr(0, 1) + "30";
    std::ofstream(dir_ + name) << "<tv><channel id=\"c1\"><display-name>1 One</display-name></channel>"
                               << Programme("c1", start, stop.c_str(), "<title>" + title + "</title>") << "</tv>";
  }
  // The plug-in as the factory makes it, over the session.
  std::string Run(std::vector<std::pair<std::string, std::string>> props) {
    ComPtr<ITVListingsImportPlugin> plugin =
        TTVListingsImportPluginFactory().CreatePlugin(std::string(kXMLTVListingsPluginID));
    // The asserting form cannot be used here, as it returns no value and this helper returns a
    // string.
    EXPECT_TRUE(plugin);
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (const auto& [name, value] : props) item->SetValue(name, Variant(value));
    std::string error;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // A failed import still returns S_OK; the outcome is in `error` and `ok`, and the next check
    // holds them to agreeing: true exactly when the text is empty.
    EXPECT_EQ(plugin->Import(item.get(), session_.get(), &error, &ok), S_OK);
    EXPECT_EQ(ok != VARIANT_FALSE, error.empty()) << error;
    return error;
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    // Walks into subfolders as well and gives paths relative to the folder. The order of a
    // directory walk is unspecified, hence the sort.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) names.push_back(e.path().string().substr(dir_.size()));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// The extension matches in any letter case, while other extensions and files in subfolders are
// left alone. The guide named b starts an hour before the one named a, so the order of the files
// and the order of the rows can be told apart.
TEST_F(XMLTVWizardTest, AFolderImportsItsXmlFilesInNameOrderAndRenamesThemOnlyAfterTheCommit) {
  Guide("b.XML", "300", "From b");
  Guide("a.xml", "400", "From a");
  Guide("c.txt", "500", "From c");
  Guide("sub/d.xml", "600", "From d");
  EXPECT_EQ(Run({{"mode", "I"}, {"dir", dir_}, {"after-import", "rename"}}), "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.xml", "b.XML", "c.txt", "sub/d.xml"})) << "before the commit";
  const auto log = Log();
  const auto found = std::find(log.begin(), log.end(), "Found " + dir_ + "a.xml");
  ASSERT_NE(found, log.end());
  // The line directly behind it, which pins the order by name.
  EXPECT_EQ(*(found + 1), "Found " + dir_ + "b.XML");
  EXPECT_EQ(Stored("select title from programs order by start_time"), "From b\nFrom a\n");
  // No explicit commit appears in this test: the files still had their old names before the stored
  // rows were queried and carry the new ones now.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.xml.imported", "b.XML.imported", "c.txt", "sub/d.xml"}));
  // The renamed files no longer end in .xml, so a second run finds no work and reports that as a
  // failure.
  EXPECT_EQ(Run({{"mode", "I"}, {"dir", dir_}, {"after-import", "rename"}}), "No files to import in \"" + dir_ + "\"");
}

// The two spellings of the option also show that its letter case does not matter. After the
// rollback a new session is opened before the import is run again.
TEST_F(XMLTVWizardTest, DeletingWaitsForTheCommitAndARollbackKeepsEveryFile) {
  Guide("a.xml", "300", "A");
  EXPECT_EQ(Run({{"mode", "I"}, {"dir", dir_}, {"after-import", "Delete"}}), "");
  session_->Rollback();
  EXPECT_EQ(Files(), std::vector<std::string>{"a.xml"});
  OpenSession();
  EXPECT_EQ(Run({{"mode", "I"}, {"dir", dir_}, {"after-import", "DELETE"}}), "");
  Commit();
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// The files are taken in name order, so the first is imported, the second fails and the third is
// never reached. The rows of the first stay in the session, yet its file is kept although deletion
// was asked for.
TEST_F(XMLTVWizardTest, AFailingFileEndsTheImportAndNoFileIsTouched) {
  Guide("a.xml", "300", "A");
  std::ofstream(dir_ + "b.xml") << "<tv><channel id=\"c1\">";
  Guide("c.xml", "500", "C");
  const std::string error = Run({{"mode", "I"}, {"dir", dir_}, {"after-import", "delete"}});
  EXPECT_EQ(error.rfind("The XMLTV file \"" + dir_ + "b.xml\" appears to be corrupt", 0), 0u) << error;
  EXPECT_EQ(Stored("select title from programs"), "A\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.xml", "b.xml", "c.xml"}));
}

// With "i", or with no mode at all, the plug-in takes the route of the executable and fails there,
// even though the folder holds a guide it could import.
TEST_F(XMLTVWizardTest, OnlyAnUpperCaseIRunsTheFolderModeAndTheIdIsExact) {
  Guide("a.xml", "300", "A");
  EXPECT_EQ(Run({{"mode", "i"}, {"dir", dir_}}), "The XMLTV executable \"\" does not exist");
  EXPECT_EQ(Run({{"dir", dir_}, {"exe", dir_ + "none"}}), "The XMLTV executable \"" + dir_ + "none\" does not exist");
  std::string lower(kXMLTVListingsPluginID);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // The factory compares ids with their letter case and gives no plug-in for the lowered one.
  EXPECT_FALSE(TTVListingsImportPluginFactory().CreatePlugin(lower));
}

// The script has written its sleeper's process id.
bool Started(const std::string& pid_file) {
  std::string pid;
  std::getline(std::ifstream(pid_file), pid);
  // The shell creates the file before it writes to it, so an empty file does not count as started
  // yet.
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

// The sleeper a script started has ended (or waits only to be reaped)
// within 6 seconds: a killed process goes a moment after the signal.
bool Ended(const std::string& pid_file) {
  std::string pid;
  std::getline(std::ifstream(pid_file), pid);
  // Without a process id there was no sleeper; answering true would let a test pass that never
  // started one.
  if (pid.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  for (;;) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    // The stat file of a process that is gone cannot be read, which leaves the text empty. The
    // state letter follows the bracketed command name, and Z marks a process that has ended but
    // has not been reaped.
    if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Fake grabbers: shell scripts that record their arguments one a line.
class XMLTVGrabberTest : public XMLTVWizardTest {
 protected:
  std::string Script(const std::string& body) {
    const std::string exe = dir_ + "tv_grab";
    // Every script first writes its arguments to the file "args", replacing those of the run
    // before, and then runs the body. The stream is closed at the end of the statement; a file
    // still open for writing could not be executed.
    std::ofstream(exe) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << dir_ << "args\n" << body << "\n";
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    return exe;
  }
  // One line is one argument, so "a b" read back as a single line proves that it was passed as a
  // whole.
  std::vector<std::string> Args() {
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "args");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The output path the grabber was given.
  std::string Output() { return Args().empty() ? std::string() : Args().back(); }
};

TEST_F(XMLTVGrabberTest, TheGrabbersOutputIsImportedWithItsArgumentsAsTheLineupSays) {
  std::ofstream(folder_ + "grabbed.src") << "<tv><channel id=\"c1\"><display-name>1 One</display-name></channel>"
                                         << Programme("c1", "300", "330", "<title>Grabbed</title>") << "</tv>";
  // The shell replaces $# by the number of arguments before eval runs the line, so with five of
  // them it becomes last=${5}, the output path. The fake grabber then copies a prepared guide
  // there.
  const std::string exe = Script("eval last=\\${$#}; cp " + folder_ + "grabbed.src \"$last\"");
  EXPECT_EQ(Run({{"exe", exe}, {"grabber", "tv_grab_xx"}, {"days", "7"}}), "");
  const std::string output = Output();
  // The grabber's name is passed to the executable as its first argument, followed by the days and
  // the output path.
  EXPECT_EQ(Args(), (std::vector<std::string>{"tv_grab_xx", "--days", "7", "--output", output}));
  EXPECT_EQ(output.rfind(folder_ + "tv/tv/temp/listings.1.", 0), 0u) << output;
  // The two blanks behind the name are where the empty parameters would stand.
  EXPECT_TRUE(Logged("Command line is \"tv_grab_xx  --days 7 --output \"" + output + "\"\""));
  EXPECT_EQ(Stored("select title from programs"), "Grabbed\n");

  // The quoted part of the parameters must arrive as one argument with the quotes removed.
  EXPECT_EQ(Run({{"exe", exe}, {"grabber", "tv_grab_xx"}, {"params", "--config \"a b\""}, {"days", "2"}}), "");
  EXPECT_EQ(Args(), (std::vector<std::string>{"tv_grab_xx", "--config", "a b", "--days", "2", "--output", Output()}));
}

// A failing exit code is reported with its number. An exit code of 0 is not enough either: the
// output file has to exist.
TEST_F(XMLTVGrabberTest, AFailingOrSilentGrabberImportsNothing) {
  EXPECT_EQ(Run({{"exe", Script("exit 1")}, {"grabber", "g"}}), "XMLTV returned a failure exit code \"1\"");
  const std::string exe = Script("exit 0");
  const std::string error = Run({{"exe", exe}, {"grabber", "g"}});
  EXPECT_EQ(error, "XMLTV seems to have run succesfully but the specified output file \"" + Output() +
                       "\" does not exist");
  EXPECT_EQ(Stored("select count(*) from programs"), "0\n");
}

TEST_F(XMLTVGrabberTest, CancelingEndsTheGrabberAndEverythingItStarted) {
  // The script starts a process of its own, notes its id and waits for it, so there is a
  // grandchild that ending the shell alone would leave running.
  const std::string exe = Script("sleep 30 & echo $! > " + dir_ + "sleeper; wait");
  // Stops once the grabber has started its sleeper.
  struct TStop final : TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
    explicit TStop(std::string pid_file) : TSolvanIntfImpl(IID_ISLImportProgress, true), file(std::move(pid_file)) {}
    HRESULT Progress(int32_t, const std::string&, VARIANT_BOOL* go_on) override {
      *go_on = ToVariantBool(!Started(file));
      // The refusal is given through `go_on`; the call itself succeeds.
      return S_OK;
    }
    std::string file;
  };
  session_->SetProgress(ComPtr<ISLImportProgress>(MakeCom<TStop>(dir_ + "sleeper").get()));
  EXPECT_EQ(Run({{"exe", exe}, {"grabber", "g"}}), "canceled");
  // The sleep lasts 30 seconds and the helper waits for at most 6, so the sleeper cannot have
  // ended by itself.
  EXPECT_TRUE(Ended(dir_ + "sleeper"));
}

TEST_F(XMLTVGrabberTest, TheGrabberRunsAtIdlePriorityAndEndsAtTheRunLimit) {
  // The shell prints its own entry under /proc and then exits with 1, so the run ends before any
  // output is looked for.
  EXPECT_EQ(Run({{"exe", Script("cat /proc/$$/stat > " + dir_ + "stat; exit 1")}, {"grabber", "g"}}),
            "XMLTV returned a failure exit code \"1\"");
  std::string stat;
  std::getline(std::ifstream(dir_ + "stat"), stat);
  ASSERT_NE(stat.rfind(") "), std::string::npos) << stat;
  // The command name in brackets may itself contain blanks or brackets, so the split starts behind
  // the last closing one. That makes the first piece field 3 of the stat line, and f[n] is field n
  // + 3: the nice value is field 19, the scheduling policy field 41.
  std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  ASSERT_GE(f.size(), 39u) << stat;
  EXPECT_EQ(f[16], "19") << "nice";
  EXPECT_EQ(f[38], "5") << "SCHED_IDLE";

  // A clock that passes an hour between two readings once the sleeper runs.
  int64_t now = 0;
  // In milliseconds, each reading adds 61 minutes, just over the limit of 60. Time stands still
  // until the sleeper runs, so the limit cannot be reached before there is a process to end.
  ScopedGrabberClock clock([&] { return Started(dir_ + "sleeper") ? now += 61 * 60 * 1000 : now; });
  const std::string exe = Script("sleep 30 & echo $! > " + dir_ + "sleeper; wait");
  EXPECT_EQ(Run({{"exe", exe}, {"grabber", "g"}}), "The XMLTV process ran longer than the max. run time of 60 minutes");
  EXPECT_TRUE(Ended(dir_ + "sleeper"));
}

// Work posted to the importing thread's main context runs while the grabber
// does: this grabber waits for it.
TEST_F(XMLTVGrabberTest, TheThreadsMainContextIsDispatchedWhileTheGrabberRuns) {
  std::ofstream(folder_ + "grabbed.src") << "<tv><channel id=\"c1\"><display-name>1 One</display-name></channel>"
                                         << Programme("c1", "300", "330", "<title>Grabbed</title>") << "</tv>";
  const std::string marker = dir_ + "posted";
  // Polls for the marker up to 300 times, a tenth of a second apart, so about 30 seconds. If it
  // never appears, the script exits with 3 and the run returns a failure text instead of hanging.
  const std::string exe = Script("eval last=\\${$#}; i=0; while [ ! -e " + marker + " ] && [ $i -lt 300 ]; do sleep 0.1; "
                                 "i=$((i+1)); done; [ -e " + marker + " ] || exit 3; cp " + folder_ +
                                 "grabbed.src \"$last\"");
  GMainContext* context = g_main_context_new();
  // The context must be the thread's default while the plug-in runs, since the callback is
  // attached to this one and not to the global context.
  g_main_context_push_thread_default(context);
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle, [](gpointer path) -> gboolean {
        std::ofstream(static_cast<const char*>(path)) << "1";
        // One call is enough; the source is taken off the context afterwards.
        return G_SOURCE_REMOVE;
      },
      const_cast<char*>(marker.c_str()), nullptr);
  g_source_attach(idle, context);
  // The context holds its own reference once the source is attached.
  g_source_unref(idle);
  EXPECT_EQ(Run({{"exe", exe}, {"grabber", "g"}}), "");
  // Popped before the reference is dropped, so that later tests on this thread get the usual
  // default back.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  EXPECT_EQ(Stored("select title from programs"), "Grabbed\n");
}

// Five elements give four keys, as the repeated 06:00 entry is kept once. Sorted without letter
// case, they run bbc1 at 06:00, 06:30 and 07:00, then itv, although itv has the earliest time: the
// channel comes before the start in the key.
TEST(XMLTVStopTimeFinderTest, TheNextStartOnTheSameChannelIsTheStop) {
  solvan::testing::TempFolder folder("xmltv-stop");
  const std::string file = folder.Write(
      "guide.xml",
      "<tv><programme channel=\"bbc1\" start=\"20050619063000 +0100\"/>"
      "<programme channel=\"bbc1\" start=\"20050619060000 +0100\"/>"
      "<programme channel=\"bbc1\" start=\"20050619060000 +0100\"/>"
      "<programme channel=\"BBC1\" start=\"20050619070000 +0100\"/>"
      "<programme channel=\"itv\" start=\"20050619050000 +0100\"/></tv>");
  TXMLTVStopTimeFinder finder(file);
  EXPECT_EQ(finder.Count(), 4u);
  // Builds the element by hand, as a lookup needs just these two attributes and not a second
  // parse.
  const auto stop_of = [&](const std::string& channel, const std::string& start) {
    TSaxElement e;
    e.Name = "programme";
    e.Attributes->SetValue("channel", Variant(channel));
    e.Attributes->SetValue("start", Variant(start));
    return finder.FindStopTime(e);
  };
  EXPECT_EQ(stop_of("bbc1", "20050619060000 +0100"), "20050619063000 +0100");
  EXPECT_EQ(stop_of("bbc1", "20050619063000 +0100"), "") << "the next differs in letter case";
  EXPECT_EQ(stop_of("itv", "20050619050000 +0100"), "") << "the last entry";
  // The leading blank is part of the key, so this channel matches no entry.
  EXPECT_EQ(stop_of(" bbc1", "20050619060000 +0100"), "");
  // A start between two known ones does not get the next one as its stop; the programme itself has
  // to be found first.
  EXPECT_EQ(stop_of("bbc1", "20050619061500 +0100"), "") << "not in the file";

  const std::string empty = folder.Write("empty.xml", "<tv/>");
  // A guide without programmes is no failure, unlike the missing file below.
  EXPECT_EQ(TXMLTVStopTimeFinder(empty).Count(), 0u);
  EXPECT_THROW(TXMLTVStopTimeFinder(folder.File("none.xml")), std::runtime_error);
}

}  // namespace
}  // namespace solvan::tv::testing
