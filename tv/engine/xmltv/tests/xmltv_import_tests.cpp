#include "tv/engine/xmltv/xmltv_import.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "tv/engine/update/tests/update_fixture.h"
#include "tv/engine/xmltv/stop_time_finder.h"

namespace solvan::tv::testing {
namespace {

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TXMLTVImport::ParseDateTime(c.text, c.zone), DateFromParts(2005, 6, 19, c.hour, c.minute));
  }
  for (const char* bad : {"200506191230", "20050619123000", "20050619123 +0100", "20051319123000 +0100", "2005x619123000 +0100", ""}) {
    try {
      TXMLTVImport::ParseDateTime(bad, "");
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid XMLTV date/time \"") + bad + "\"");
    }
  }
}

class XMLTVTest : public UpdateTest {
 protected:
  std::string WriteFile(const std::string& body) {
    const std::string file = folder_ + "guide.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" << body << "</tv>\n";
    return file;
  }
  // Runs the import of the file; its failure text, empty on success.
  std::string Import(const std::string& file, std::vector<std::pair<std::string, std::string>> props = {}) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (const auto& [name, value] : props) item->SetValue(name, Variant(value));
    try {
      TXMLTVImport import(ComPtr<ITVListingsImportSystem>(session_.get()), item.get(), file);
      import.Import();
      return std::string();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  bool Logged(const std::string& line) const {
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Times of 1 June 2026 in UTC, the fixture's zone.
std::string Programme(const std::string& channel, const char* start, const char* stop, const std::string& inner) {
  std::string p = "<programme channel=\"" + channel + "\" start=\"202606011" + start + "00 +0000\"";
  if (stop) p += std::string(" stop=\"202606011") + stop + "00 +0000\"";
  return p + ">" + inner + "</programme>\n";
}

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
  EXPECT_EQ(Import(file, {{"lang", "EN"}}), "");
  EXPECT_EQ(Stored("select p.title , p.subtitle , length ( p.external_id ) , p.program_type , p.tv_rating , "
                   "p.movie_rating , d.long_desc , d.short_desc , d.advisories , d.run_time , d.year , "
                   "d.original_air_date , d.language , d.origin_country , d.is_repeat , "
                   "d.premiere_finale from programs p , program_details d where d.id = p.id order by p.start_time"),
            "The Film|Part|6|EP|TV-14||A much longer description.|Short.|Language, Violence|90|2004|20040315|en|US|1|"
            "premiere\n"
            "Second||40|MV||PG|A much longer description.|Short.||120|2004||||-1|\n"
            "Third||40|||||||0|2004||||-1|\n");
  EXPECT_EQ(Sqlite3("select g.genre from program_genres pg , genres g where g.genre_id = pg.genre_id"), "Drama\n");
  EXPECT_EQ(Sqlite3("select pe.name , r.role from program_people pp , people pe , roles r where pe.person_id = "
                    "pp.person_id and r.role_id = pp.role_id order by pe.name"),
            "Ann|Director\nBob|Actor\n");
}

TEST_F(XMLTVTest, BadTimesAreSkippedAndMissingStopsComeFromTheNextStart) {
  const std::string file = WriteFile(
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n"
      "<channel id=\"c2\"><display-name>2 Two</display-name></channel>\n" +
      Programme("c1", "300", nullptr, "<title>Open ended</title>") + Programme("c1", "330", "400", "<title>Next</title>") +
      Programme("c2", "400", nullptr, "<title>Last of c2</title>") +
      Programme("c1", "500", "500", "<title>Empty</title>") +
      "<programme channel=\"c1\" start=\"202606011600\" stop=\"202606011700 +0000\"><title>Bad</title></programme>\n");
  EXPECT_EQ(Import(file), "");
  EXPECT_TRUE(Logged("This XMLTV file is missing some program stop times, scanning for all start times."));
  EXPECT_TRUE(Logged("Unable to find stop time for program starting at 20260601140000 +0000. This is fairly common "
                     "for some XMLTV grabbers."));
  EXPECT_TRUE(Logged("Skipping program with end time \"20260601150000 +0000\" <= start time \"20260601150000 +0000\""));
  EXPECT_TRUE(Logged("Skipping program due to invalid start/stop times : Invalid XMLTV date/time \"202606011600\""));
  EXPECT_EQ(Stored("select title , start_time , end_time from programs order by start_time"),
            "Open ended|" + std::to_string(PackedAt(13)) + "|" + std::to_string(PackedAt(13, 30)) + "\nNext|" +
                std::to_string(PackedAt(13, 30)) + "|" + std::to_string(PackedAt(14)) + "\n");
}

TEST_F(XMLTVTest, FailuresEndTheImportWithTheirTexts) {
  EXPECT_EQ(Import(folder_ + "missing.xml"), "The XMLTV file \"" + folder_ + "missing.xml\" appears to be corrupt "
                                                 "and cannot be parsed : The file \"" + folder_ + "missing.xml\" does not exist");
  const std::string broken = WriteFile("<channel id=\"c1\">");
  EXPECT_EQ(Import(broken).rfind("The XMLTV file \"" + broken + "\" appears to be corrupt and cannot be parsed : ", 0),
            0u);
  EXPECT_EQ(Import(WriteFile("<channel id=\"big\"><display-name>99999999999</display-name></channel>\n")),
            "'99999999999' is not a valid integer value");
}

// A hidden channel is passed over with its programmes; the import goes on.
TEST_F(XMLTVTest, AHiddenChannelAndItsProgrammesArePassedOver) {
  Db().Exec("insert into channels ( external_id , number , short_name , wanted ) values ( 'hidden' , 5 , 'H' , 0 )");
  const std::string file = WriteFile(
      "<channel id=\"hidden\"><display-name>5 H</display-name></channel>\n"
      "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n" +
      Programme("hidden", "300", "400", "<title>Hidden</title>") +
      Programme("c1", "300", "400", "<title lang=\"fr\">Seulement</title>") +
      Programme("c1", "400", "500", "<title>Shown</title>"));
  EXPECT_EQ(Import(file, {{"lang", "en"}}), "");
  EXPECT_EQ(Stored("select title from programs"), "Shown\n");
}

TEST_F(XMLTVTest, ProgressComesAfterEveryHundredthProgrammeAndCanStopTheImport) {
  std::string body = "<channel id=\"c1\"><display-name>1 One</display-name></channel>\n";
  for (int i = 0; i < 250; ++i) {
    char start[32], stop[32];
    std::snprintf(start, sizeof start, "2026060%d%02d%02d00 +0000", 2 + i / 96, (i % 96) / 4, (i % 4) * 15);
    std::snprintf(stop, sizeof stop, "2026060%d%02d%02d14 +0000", 2 + i / 96, (i % 96) / 4, (i % 4) * 15 + 14);
    body += std::string("<programme channel=\"c1\" start=\"") + start + "\" stop=\"" + stop + "\"><title>P" +
            std::to_string(i) + "</title></programme>\n";
  }
  const std::string file = WriteFile(body);

  struct TSink final : TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
    TSink() : TSolvanIntfImpl(IID_ISLImportProgress, true) {}
    HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* go_on) override {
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
  EXPECT_EQ(sink->reports, (std::vector<std::string>{"0 Verifying \"guide.xml\"",
                                                     "40 40 % complete. 1 channels and 100 of 250 programs processed..",
                                                     "80 80 % complete. 1 channels and 200 of 250 programs processed.."}));
  sink->reports.clear();
  sink->stop_at = 2;
  EXPECT_EQ(Import(file), "canceled");
}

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
  EXPECT_EQ(stop_of(" bbc1", "20050619060000 +0100"), "");
  EXPECT_EQ(stop_of("bbc1", "20050619061500 +0100"), "") << "not in the file";

  const std::string empty = folder.Write("empty.xml", "<tv/>");
  EXPECT_EQ(TXMLTVStopTimeFinder(empty).Count(), 0u);
  EXPECT_THROW(TXMLTVStopTimeFinder(folder.File("none.xml")), std::runtime_error);
}

}  // namespace
}  // namespace solvan::tv::testing
