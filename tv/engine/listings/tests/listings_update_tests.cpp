// The listings update of a lineup, end to end: real lineups, listings files,
// logs and temporary files in a temporary library and data folder, fixture
// plug-ins behind the lineup, and Debian's sqlite3 reading what was stored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "testing/tv_test_process.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/listings/lineups.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/testing/zone_scope.h"
#include "tv/engine/update/listings_update.h"
#include "tv/engine/update/testing/fixture_plugin.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToUnix;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::files::kInstallKeyPath;

namespace {

namespace fs = std::filesystem;
using solvan::tv::testing::FixtureSource;
using solvan::tv::testing::TFixtureChannel;
using solvan::tv::testing::TFixturePlan;
using solvan::tv::testing::TFixtureProgram;
using TEnd = TFixturePlan::TEnd;

// Builds a moment in June 2026 from day and time, so At(1, 13) is 1 June 2026 at 13:00, which is a
// Monday. The log texts expected further down, such as "Mon 06/01 21:00", depend on that weekday.
DATE At(int day, int hour, int minute = 0, int second = 0) { return DateFromParts(2026, 6, day, hour, minute, second); }
// The moment at which the fixed clock of ListingsUpdateTest stands. Purge limits, file ages, the
// name of the update log and the stored update time are all reckoned from this noon.
const DATE kNow = At(1, 12);

// Gives a time as the number that the database columns hold. Queries and expected rows both go
// through it, so no test spells out a stored time by hand.
std::string Packed(DATE d) { return std::to_string(DateTimeToPacked(d)); }

// Reads bytes as they are, without translating line ends. A file that cannot be opened gives an
// empty string rather than an error, so a missing log shows up as a failed comparison.
std::string WholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows come back in sqlite3's list form, with "|" between columns, a newline after each row
// and NULL as nothing. That is why expectations read like "1|0\n", and why an empty result is "".
// A failing run is recorded as a test failure, but the output is still returned.
std::string SqliteRows(const std::string& file, const std::string& sql) {
  auto [status, out] = tvtest::RunProgram({SOLVAN_SQLITE3, "-batch", file, sql});
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Keeps every report as "percent text".
class TRecordingProgress final : public TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  TRecordingProgress() : TSolvanIntfImpl(IID_ISLImportProgress, true) {}
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) override {
    return Safe(
        [&] {
          // Each report is kept in order of arrival and answered with "go on", so this sink never
          // cancels an import.
          reports.push_back(std::to_string(percent) + " " + text);
          *continue_work = VARIANT_TRUE;
        },
        continue_work);
  }
  std::vector<std::string> reports;
};

// Log lines without prefix.
class TPlainLogger final : public TStringsLogger {
 public:
  using TStringsLogger::TStringsLogger;

 protected:
  // Without a prefix, the integrity test can compare logged lines as whole strings instead of
  // searching inside them.
  std::string GetLinePrefix() override { return std::string(); }
};

// What one call of ImportListings gave back: its verdict and its error text. A call that itself
// fails does not end up here, because OleCheck deals with it in Update.
struct TOutcome {
  bool ok = false;
  std::string error;
};

// The schedulers count the tuners of the installation's data folder, which
// a process reads once: the tests' data folder is one for the process (gone
// with it), emptied before each test.
const std::string& ProcessRegistryFolder() {
  // Function-local statics are set up in order on the first call, so the registry exists before
  // the lambda below writes to it, and both happen once per process.
  static ScopedTestRegistry registry;
  static const bool written = [] {
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("data", registry.folder() + "data/");
    // Called for its effect only: the first read settles the folder for the whole process, so it
    // has to come after the value has been written.
    GetDataFolder();
    return true;
  }();
  // Uses the variable so that the compiler does not warn about it; it exists only to run the
  // lambda once.
  static_cast<void>(written);
  return registry.folder();
}

class ListingsUpdateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    solvan::tv::UseTVTypeLibraryFiles(SUITE_TYPELIB, TV_TYPELIB);
    // Done before the first test of the suite, since SetUp already asks for the data folder.
    ProcessRegistryFolder();
  }
  void SetUp() override {
    // Points the runtime folder into this test's own temporary folder; TearDown takes the variable
    // away again.
    setenv("SOLVAN_RUNTIME_DIR", (dir_ + "run").c_str(), 1);
    // The library is new for each test because it lies in the test's temporary folder, while the
    // data folder is shared by the whole process and has to be emptied by hand.
    folders_ = {dir_ + "library/", GetDataFolder()};
    // Searching backwards from position 0 yields 0 only when the text begins with the registry
    // folder. The assertion stands before remove_all on purpose: if the data folder lay elsewhere,
    // SetUp would stop here instead of deleting it.
    ASSERT_EQ(folders_.Data.rfind(ProcessRegistryFolder(), 0), 0u) << "another test read the data folder first";
    fs::remove_all(folders_.Data);
    WriteTuners(2);
  }
  void TearDown() override {
    unsetenv("SOLVAN_RUNTIME_DIR");
    fs::remove_all(folders_.Data);
  }

  // Replaces the tuner configuration with n tuners in one group of lineup 1. The count decides how
  // many overlapping recordings fit: with 1, a second recording at the same time is a conflict.
  // The folder is created first because SetUp has just removed it.
  void WriteTuners(int n) {
    std::string tuners;
    for (int i = 0; i < n; ++i)
      tuners += "<tuner device=\"d\" instance=\"" + std::to_string(i) + "\" graph=\"g\" id=\"t" + std::to_string(i) +
                "\"/>";
    fs::create_directories(folders_.Data);
    std::ofstream(folders_.Data + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\">" << tuners << "</group></tuner-config>\n";
  }

  // The lineup of id 1 (saved on first use) in a new collection.
  ComPtr<ITVLineup> Lineup(const std::string& plugin_id = "{FIXTURE}") {
    // A new collection per call makes each update work from what is stored on disk, not from
    // objects left by the previous one. The member keeps the collection alive after this function
    // returns.
    lineups_ = MakeCom<TTVLineups>(folders_);
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups_->GetLineup(1, lineup.put()));
    // A lineup that does not exist comes back as a null pointer from a call that succeeded, so the
    // pointer is what decides between reusing and creating.
    if (!lineup) {
      OleCheck(lineups_->NewLineup(lineup.put()));
      OleCheck(lineup->put_Name("Fixture"));
    }
    // Set on every call, also for a lineup that already exists, so that a table of cases can
    // switch plug-ins on the same row.
    OleCheck(lineup->put_PluginID(plugin_id));
    // Saving reports a refusal through the flag and the text, not through the call's result, so
    // both have to be looked at.
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    EXPECT_TRUE(saved) << error;
    return lineup;
  }

  // Runs the import on a lineup the caller has prepared. Two kinds of failure are kept apart:
  // OleCheck handles a call that breaks, while an import that ends badly is an ordinary outcome
  // with ok false and a text.
  TOutcome Update(ITVLineup* lineup, ISLImportProgress* progress = nullptr) {
    TOutcome outcome;
    VARIANT_BOOL ok = VARIANT_FALSE;
    OleCheck(lineup->ImportListings(progress, &outcome.error, &ok));
    outcome.ok = ok != VARIANT_FALSE;
    return outcome;
  }
  TOutcome Update(const TFixturePlan& plan, ISLImportProgress* progress = nullptr) {
    // The fixture source is installed only for the lifetime of this object, so it must stay in
    // scope until the update has returned.
    solvan::tv::ScopedImportPluginSource source(FixtureSource(plan));
    return Update(Lineup().get(), progress);
  }

  std::string ListingsFile() const { return folders_.Data + "tv/listings.1.dat"; }
  // Takes any statement, not only queries: the tests also use it to insert rows, drop an index,
  // create a trigger and dump the file.
  std::string Listings(const std::string& sql) { return SqliteRows(ListingsFile(), sql); }
  // last_update_time|last_update_ok|last_update_status of lineup 1.
  std::string Row() {
    return SqliteRows(folders_.Library + "tv/lineups.dat",
                    "select last_update_time , last_update_ok , last_update_status from lineups where id = 1");
  }
  // The expected lineup row. The time is kNow for failed updates too, since a failure is stamped
  // just like a success; a canceled one gives the packed noon followed by "|0|canceled".
  std::string RowOf(bool ok, const std::string& status) { return Packed(kNow) + "|" + (ok ? "1" : "0") + "|" + status + "\n"; }
  std::vector<std::string> LogLines() {
    // The log's name contains the time of the update, so it can be worked out here only because
    // the clock is fixed.
    const std::string file = solvan::tv::UpdateLogFileName(folders_.Library, 1, kNow);
    std::vector<std::string> lines;
    std::istringstream in(WholeFile(file));
    // Matches the start of a log line such as "01-Jun-2026 12:00:00:000 : 0.1 : [ 42] : ". These
    // parts differ from run to run, so they are cut off; a line without such a start is kept
    // whole.
    const std::regex prefix(R"(^\d\d-\w\w\w-\d{4} \d\d:\d\d:\d\d:\d{3} : [ \d.]+ : \[ *\d+\] : )");
    for (std::string line; std::getline(in, line);) {
      // getline removes only the newline, so a carriage return before it would otherwise stay and
      // spoil comparisons of whole lines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::regex_replace(line, prefix, ""));
    }
    return lines;
  }
  // A line that starts with `line` and holds `also`.
  testing::AssertionResult Logged(const std::string& line, const std::string& also = "") {
    // An empty `also` is found in every line, so with the default only the start of the line
    // counts. When nothing matches, the whole log goes into the failure message.
    const auto lines = LogLines();
    for (const std::string& l : lines)
      if (l.rfind(line, 0) == 0 && l.find(also) != std::string::npos) return testing::AssertionSuccess();
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return testing::AssertionFailure() << "not logged: " << line << "\nlog:\n" << all;
  }

  // A programme row written straight into the file.
  void InsertProgram(int32_t id, const std::string& title, DATE start, DATE end) {
    // Bypasses the import so that a test can have rows with chosen ids and times. The title is
    // pasted between single quotes, so it must not contain one.
    Listings("insert into programs ( id , channel_id , start_time , end_time , title ) values ( " + std::to_string(id) +
             " , 1 , " + Packed(start) + " , " + Packed(end) + " , '" + title + "' )");
  }
  // Constructing the listings object is enough to make the file with its tables, and the object is
  // let go at once. This has to come before any direct statement, because sqlite3 alone would open
  // an empty database without a programs table.
  void CreateListings() { MakeCom<TTVListings>(ListingsFile(), 1); }

  // Members are built in this order: dir_ needs folder_, and the zone and the clock are in place
  // before SetUp runs. With UTC and a stopped clock, times in logs and file names are the same on
  // every machine.
  solvan::testing::TempFolder folder_{"tv_update"};
  std::string dir_ = folder_.Path();
  solvan::tv::TLineupFolders folders_;
  ComPtr<TTVLineups> lineups_;
  solvan::tv::testing::ZoneScope zone_{"UTC"};
  solvan::tv::ScopedFixedClock clock_{DateToUnix(kNow)};
};

// ---- Outcomes ------------------------------------------------------------------

TEST_F(ListingsUpdateTest, EachOutcomeLeavesItsTextInTheLineupAndOnlySuccessKeepsTheImport) {
  // Each case starts with one old programme and offers ten new ones. `stored` shows whether the
  // import was kept and `purged` whether the clean-up ran, because the two do not always go
  // together.
  struct Case {
    const char* name;
    const char* plugin_id;  // the factory's answer for it; null: the fixture
    TEnd end;
    bool ok;
    std::string status;
    const char* stored;  // fixture programmes left in the file
    bool purged;
  };
  const std::string web = std::string(solvan::tv::kWebListingsPluginID);
  // The web plug-in's id in lower case is expected to be refused, with the id repeated in the text
  // exactly as the lineup holds it. The string must outlive the table, which keeps only a pointer
  // to its characters.
  std::string web_lower = web;
  std::transform(web_lower.begin(), web_lower.end(), web_lower.begin(), ::tolower);
  const std::string no_plugin = "Unable to create the listings import plugin with id \"";
  // In the failing fixture cases the old programme is gone although no new one is stored: the
  // purge is not part of what gets rolled back. Where no plug-in can be created, the update ends
  // before the purge and the old programme survives.
  const Case cases[] = {
      {"success", nullptr, TEnd::Succeed, true, "", "10\n", true},
      {"false", nullptr, TEnd::Fail, false,
       "The listings import plugin failed to perform the import : The fixture source failed", "0\n", true},
      {"canceled", nullptr, TEnd::Cancel, false, "canceled", "0\n", true},
      {"raises", nullptr, TEnd::Raise, false,
       "There was an unhandled error during the import : The fixture source failed", "0\n", true},
      {"empty id", "", TEnd::Succeed, false, no_plugin + "\"", "0\n", false},
      {"web id in lower case", web_lower.c_str(), TEnd::Succeed, false, no_plugin + web_lower + "\"", "0\n", false},
      {"channel scan id", solvan::tv::kChannelScanPluginID.data(), TEnd::Succeed, false,
       no_plugin + std::string(solvan::tv::kChannelScanPluginID) + "\"", "0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the listings are thrown away between cases. The lineup stays in the library, so each
    // case overwrites the outcome the previous one left in the same row.
    fs::remove_all(folders_.Data + "tv");
    CreateListings();
    // Ended two and a half hours before noon, so a purge that runs has to take it.
    InsertProgram(1000, "Old", At(1, 9), At(1, 9, 30));
    TFixturePlan plan = TFixturePlan::Programmes(10, At(1, 13));
    plan.end = c.end;
    TOutcome outcome;
    // Tests the pointer, not the text: the empty id "" is not null and takes this branch too, with
    // no fixture source installed.
    if (c.plugin_id) {
      outcome = Update(Lineup(c.plugin_id).get());
    } else {
      outcome = Update(plan);  // without a progress sink: every report is accepted
    }
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.error, c.status);
    EXPECT_EQ(Row(), RowOf(c.ok, c.status));
    EXPECT_EQ(Listings("select count(*) from programs where title like 'Fixture%'"), c.stored);
    EXPECT_EQ(Listings("select count(*) from programs where id = 1000"), c.purged ? "0\n" : "1\n");
    EXPECT_EQ(LogLines().back(), c.ok ? "Import finished successfully" : c.status);
  }
}

// At noon the limit is 10:00. The programme ending at exactly 10:00 stays, the one ending at
// 09:59:58 goes, so the comparison with the limit is strict.
TEST_F(ListingsUpdateTest, OnlyProgrammesEndedMoreThanTwoHoursAgoArePurged) {
  CreateListings();
  InsertProgram(1, "At two hours", At(1, 9), At(1, 10));
  InsertProgram(2, "Two seconds more", At(1, 9), At(1, 9, 59, 58));
  InsertProgram(3, "Long ago", At(1, 1), At(1, 2));
  ComPtr<TRecordingProgress> progress = MakeCom<TRecordingProgress>();
  // With no programmes to save, the reports compared below come from the clean-up alone.
  TFixturePlan plan = TFixturePlan::Programmes(0, At(1, 13));
  plan.end = TEnd::Fail;  // the purge stays although the import is rolled back
  EXPECT_FALSE(Update(plan, progress.get()).ok);
  EXPECT_EQ(Listings("select id from programs order by id"), "1\n");
  EXPECT_EQ(progress->reports, (std::vector<std::string>{"0 Removing temporary files", "0 Deleting old programs...",
                                                         "50 Deleting old programs..."}));
}

// A listings file that lacks the index is imitated by dropping it from a new one.
TEST_F(ListingsUpdateTest, AFileMadeWithoutTheChannelEndIndexGetsItAtTheNextUpdate) {
  CreateListings();
  Listings("drop index idx_programs_channel_end_time");
  InsertProgram(1, "Kept", At(1, 13), At(1, 14));
  TFixturePlan plan = TFixturePlan::Programmes(0, At(1, 13));
  plan.end = TEnd::Fail;  // added with the purge, so a failed import keeps it
  EXPECT_FALSE(Update(plan).ok);
  // SQLite keeps the text of the statement that made an index, so this compares the column order
  // as well as the name, down to the spaces.
  EXPECT_EQ(Listings("select sql from sqlite_master where name = 'idx_programs_channel_end_time'"),
            "CREATE INDEX idx_programs_channel_end_time on programs ( channel_id, end_time, start_time )\n");
  // The overlap search of every saved programme reads only the rows still
  // running at its start.
  const std::string plan_text =
      Listings("explain query plan select id , title from programs where ( end_time > 5 ) and ( channel_id = 1 ) and "
               "( start_time < 9 ) order by start_time");
  // The order of the columns matters: channel_id comes first for the equality, then end_time for
  // the range, so the search can start at the rows that have not yet ended. With start_time ahead
  // of end_time the plan could not narrow by both.
  EXPECT_NE(plan_text.find("INDEX idx_programs_channel_end_time (channel_id=? AND end_time>?)"),
            std::string::npos)
      << plan_text;
  EXPECT_EQ(Listings("select id from programs"), "1\n");
}

// The update needs the write lock for its clean-up, so a lock held by another process has to stop
// it before it touches a row.
TEST_F(ListingsUpdateTest, ALockedListingsFileEndsTheUpdateWithoutChangingIt) {
  CreateListings();
  InsertProgram(1, "Long ago", At(1, 1), At(1, 2));
  // Taken before the lock is set. The programme in it is long over, so a purge that ran after all
  // would show as a difference in the dump.
  const std::string before = Listings(".dump");
  tvtest::Spawned holder;
  ASSERT_TRUE(tvtest::HoldWriteLock(SOLVAN_SQLITE3, ListingsFile(), &holder));

  const TOutcome outcome = Update(TFixturePlan::Programmes(3, At(1, 13)));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Failed to lock listings database and perform initial clean-up");
  // The outcome can still be stored because the lineups live in a database file of their own,
  // which nobody has locked.
  EXPECT_EQ(Row(), RowOf(false, outcome.error));

  // The other process gives up its transaction without a change and is waited for, so the dump
  // below cannot meet the lock.
  const std::string end = "rollback;\n";
  ASSERT_TRUE(holder.Write(end));
  tvtest::Finish(holder);
  EXPECT_EQ(Listings(".dump"), before);
}

// An XMLTV lineup reading a folder: its files are renamed once the update
// has committed, and stay as they were when it fails.
TEST_F(ListingsUpdateTest, AnXMLTVFolderLineupImportsItsFilesAndRenamesThemAfterTheCommit) {
  const std::string guides = dir_ + "guides/";
  fs::create_directories(guides);
  const auto guide = [&](const std::string& name, const std::string& body) { std::ofstream(guides + name) << body; };
  guide("a.xml", "<tv><channel id=\"c1\"><display-name>1 One</display-name></channel><programme channel=\"c1\" "
                 "start=\"20260601130000 +0000\" stop=\"20260601140000 +0000\"><title>Guide</title></programme></tv>");
  // Saved with a real plug-in id, so no fixture source is involved. The properties below are set
  // on this same object, which both updates then use.
  ComPtr<ITVLineup> lineup = Lineup(std::string(solvan::tv::kXMLTVListingsPluginID));
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  for (const auto& [name, value] : {std::pair{"mode", "I"}, {"after-import", "rename"}})
    OleCheck(props->put_Values(Variant(std::string(name)), Variant(std::string(value))));
  OleCheck(props->put_Values(Variant(std::string("dir")), Variant(guides)));

  // This file breaks off inside its first channel and so is not valid XML. One bad file fails the
  // whole update: nothing is stored from the good one either, and a.xml keeps its name to be read
  // again.
  guide("b.xml", "<tv><channel id=\"c1\">");
  TOutcome outcome = Update(lineup.get());
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(fs::exists(guides + "a.xml"));
  EXPECT_EQ(Listings("select count(*) from programs"), "0\n");

  // With the broken file gone, the same lineup succeeds on a second try, which shows that the
  // failed update left nothing behind that stands in its way.
  fs::remove(guides + "b.xml");
  outcome = Update(lineup.get());
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(Listings("select title from programs"), "Guide\n");
  EXPECT_TRUE(fs::exists(guides + "a.xml.imported"));
  EXPECT_FALSE(fs::exists(guides + "a.xml"));
  EXPECT_EQ(Row(), RowOf(true, ""));
}

// ---- Files -------------------------------------------------------------------------

TEST_F(ListingsUpdateTest, AnUpdateKeepsTheNewestFourteenLogsOfItsLineupBesideItsOwn) {
  const std::string logs = folders_.Library + "tv/logs/";
  fs::create_directories(logs);
  std::vector<std::string> old;
  // Twenty logs dated 1 to 20 May 2026. Day and month have leading zeros, so sorting by name is
  // sorting by time.
  for (int i = 0; i < 20; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "listings.1.2026-05-%02d-03-00-00.log", i + 1);
    old.push_back(name);
    std::ofstream(logs + name) << "old\n";
  }
  // Lineup 10 is here because its file names also begin with "listings.1"; a match that left out
  // the dot after the id would delete its log. Both files are older than all the others, so age
  // alone would not spare them.
  for (const char* other : {"listings.10.2026-01-01-00-00-00.log", "listings.2.2026-01-01-00-00-00.log"})
    std::ofstream(logs + other) << "other\n";
  EXPECT_TRUE(Update(TFixturePlan::Programmes(1, At(1, 13))).ok);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(logs)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // Of twenty logs the newest fourteen stay, so the first six, 1 to 6 May, are gone. The update's
  // own log comes on top of the fourteen.
  std::vector<std::string> expected(old.begin() + 6, old.end());
  expected.push_back("listings.1.2026-06-01-12-00-00.log");
  expected.push_back("listings.10.2026-01-01-00-00-00.log");
  expected.push_back("listings.2.2026-01-01-00-00-00.log");
  // Folders are listed in no particular order, so both lists are sorted before they are compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// Covers a fresh file, an old file, an old file in a subfolder and an old link that points out of
// the folder.
TEST_F(ListingsUpdateTest, TemporaryFilesOlderThanADayGoAndLinksAreRemovedNotFollowed) {
  const std::string temp = folders_.Library + "tv/temp/";
  const std::string outside = dir_ + "outside.txt";
  fs::create_directories(temp + "sub");
  for (const char* name : {"fresh.xml", "stale.xml", "sub/stale.xml"}) std::ofstream(temp + name) << "x";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, temp + "link");
  // Sets a file's times to a number of hours before the fixed noon, since files made by the test
  // carry the real time. AT_SYMLINK_NOFOLLOW dates the link itself; without it the call would
  // change the file the link points to.
  const auto age = [&](const std::string& path, int hours) {
    const timespec t = {static_cast<time_t>(DateToUnix(kNow) - hours * 3600), 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // 22 hours stays and 24 hours goes; where the limit lies between the two is left open by this
  // test.
  age(temp + "fresh.xml", 22);
  age(temp + "stale.xml", 24);
  age(temp + "sub/stale.xml", 24);
  age(temp + "link", 24);
  // The target is made old as well, so it would qualify for deletion if the clean-up followed the
  // link.
  age(outside, 24);

  EXPECT_TRUE(Update(TFixturePlan::Programmes(1, At(1, 13))).ok);
  EXPECT_TRUE(fs::exists(temp + "fresh.xml"));
  EXPECT_FALSE(fs::exists(temp + "stale.xml"));
  EXPECT_FALSE(fs::exists(temp + "sub/stale.xml"));
  // Only the files go: a subfolder stays even when it has been emptied.
  EXPECT_TRUE(fs::is_directory(temp + "sub"));
  // symlink_status looks at the link itself. A plain exists would follow it, and so could not tell
  // a removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp + "link")));
  EXPECT_EQ(WholeFile(outside), "keep");
}

// Pins wording and order of the whole log, so any change to a logged line needs the golden file
// changed with it. The prefixes are left out because they vary between runs.
TEST_F(ListingsUpdateTest, TheUpdateLogMatchesItsGoldenFile) {
  TFixturePlan plan = TFixturePlan::Programmes(2, At(1, 13));
  plan.programs.push_back({"nowhere", At(1, 14), At(1, 15), "Lost", "", ""});
  EXPECT_TRUE(Update(plan).ok);
  std::string log;
  for (const std::string& line : LogLines()) log += line + "\n";
  EXPECT_EQ(log, WholeFile(LISTINGS_TESTS_DIR "/golden/update.log"));
}

// ---- Finalizing ----------------------------------------------------------------------

class FinalizeTest : public ListingsUpdateTest {
 protected:
  // The programme's schedule, added through the listings' scheduler.
  int32_t Schedule(const std::string& title, DATE start_time) {
    ComPtr<TTVListings> listings = MakeCom<TTVListings>(ListingsFile(), 1);
    // Title and start time together pick the programme. If the query finds nothing, stoi throws on
    // the empty text, so a mistaken test stops here instead of scheduling something else.
    const int32_t id = std::stoi(
        Listings("select id from programs where title = '" + title + "' and start_time = " + Packed(start_time)));
    ComPtr<ITVProgram> program;
    OleCheck(listings->FindProgramByID(id, program.put()));
    DATE start = 0, end = 0;
    int32_t channel = 0;
    OleCheck(program->get_StartTime(&start));
    OleCheck(program->get_EndTime(&end));
    OleCheck(program->get_ChannelID(&channel));
    ComPtr<ITVScheduler> scheduler;
    OleCheck(listings->GetScheduler(scheduler.put()));
    ComPtr<ITVSchedule> schedule;
    OleCheck(scheduler->CreateSchedule(schedule.put()));
    // The schedule repeats the programme's channel and times, read back from the listings, so it
    // agrees with the stored row.
    OleCheck(schedule->put_ProgramID(id));
    OleCheck(schedule->put_ChannelID(channel));
    OleCheck(schedule->put_StartTime(start));
    OleCheck(schedule->put_EndTime(end));
    OleCheck(schedule->put_Title(title));
    ComPtr<ITVScheduleResult> result;
    OleCheck(scheduler->AddSchedule(schedule.get(), result.put()));
    // Starts as a failure code, so a result that is never filled in cannot pass for success.
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_SAVE_FAILED;
    OleCheck(result->get_Code(&code));
    EXPECT_EQ(code, TV_ADD_SCHEDULE_OK) << title;
    int32_t schedule_id = 0;
    OleCheck(schedule->get_ID(&schedule_id));
    return schedule_id;
  }
  // Start times (packed) of the programmes that live schedules record, in order.
  std::string Recorded() {
    // Both links must agree: the schedule names the programme and the programme names the
    // schedule. A recording that was moved on one side only would be missing from this list.
    return Listings("select p.title || ' ' || p.start_time from schedules s , programs p where s.deleted = 0 and "
                    "p.id = s.program_id and p.schedule_id = s.schedule_id order by p.start_time");
  }

  static TFixtureProgram Film(DATE start, const std::string& key = "k-film", const std::string& subtitle = "") {
    // A DATE counts days, so 1.0 / 24 makes each showing one hour long. By default all showings
    // share one key, which marks them as the same film.
    return {"c1", start, start + 1.0 / 24, "Film", subtitle, key};
  }
  static TFixturePlan Plan(std::vector<TFixtureProgram> programs) {
    TFixturePlan plan;
    plan.channels = {{"c1", 1, "ONE"}, {"c2", 2, "TWO"}};
    plan.programs = std::move(programs);
    return plan;
  }
  // News over the old showing displaces the Film recorded at 20:00.
  static TFixtureProgram News() { return {"c1", At(1, 20), At(1, 21), "News", "", "k-news"}; }
};

// Each case imports a first set of listings, records the Film at 20:00, then imports listings with
// News in that place. The finishing steps of the second update have to find a new showing or list
// the recording as lost.
TEST_F(FinalizeTest, ADisplacedRecordingMovesToTheNearestShowingThatTakesIt) {
  struct Case {
    const char* name;
    int tuners;
    std::vector<TFixtureProgram> first;   // the listings before, "Film" at 20:00 recorded
    std::vector<std::pair<const char*, DATE>> recorded;  // further showings recorded before the update
    std::vector<TFixtureProgram> second;  // after News, which displaces the Film
    std::string recordings;               // what is recorded afterwards
    bool lost;
    std::string line, also;  // a log line that starts with line and holds also
    bool no_key = false;     // the recorded showing was stored without equality key
  };
  const std::string film_at_21 = "Film " + Packed(At(1, 21)) + "\n";
  const std::string relocated = "Schedule relocated to [";
  // Nearness is measured from 20:00 on 1 June: 21:10 is 70 minutes away and wins over 3 June at 48
  // hours, though it is listed second. Without a key, title and subtitle must agree, so Part 1 a
  // day later beats Part 2 at 21:00. With one tuner, 21:00 is taken by Match and the next showing
  // is tried. A showing at 10:30 is over by noon and is no candidate.
  const Case cases[] = {
      {"one hour later", 2, {Film(At(1, 20))}, {}, {Film(At(1, 21))}, film_at_21, false, relocated,
       "on 1 : Mon 06/01 21:00 - Mon 06/01 22:00]"},
      {"ten minutes against two days", 2, {Film(At(1, 20))}, {}, {Film(At(3, 20)), Film(At(1, 21, 10))},
       "Film " + Packed(At(1, 21, 10)) + "\n", false, relocated, "Mon 06/01 21:10"},
      {"title rule: another subtitle", 2, {Film(At(1, 20), "", "Part 1")}, {}, {Film(At(1, 21), "", "Part 2")}, "",
       true, "Attempting to match by title", "", true},
      {"title rule: the same subtitle further away", 2, {Film(At(1, 20), "", "Part 1")}, {},
       {Film(At(1, 21), "", "Part 2"), Film(At(2, 21), "", "Part 1")}, "Film " + Packed(At(2, 21)) + "\n", false,
       relocated, "\"Film : Part 1\" on 1 : Tue 06/02 21:00", true},
      {"already recorded", 2, {Film(At(1, 20)), Film(At(1, 22))}, {{"Film", At(1, 22)}}, {Film(At(1, 22))},
       "Film " + Packed(At(1, 22)) + "\n", false, "Similar program [", "Mon 06/01 22:00 - Mon 06/01 23:00] is already being recorded"},
      {"a conflict, then the next", 1, {Film(At(1, 20)), {"c2", At(1, 21), At(1, 22), "Match", "", "k-match"}},
       {{"Match", At(1, 21)}}, {Film(At(1, 21)), Film(At(2, 21))},
       "Match " + Packed(At(1, 21)) + "\nFilm " + Packed(At(2, 21)) + "\n", false, relocated, "Tue 06/02 21:00"},
      {"only over candidates", 2, {Film(At(1, 20))}, {}, {Film(At(1, 10, 30))}, "", true,
       "Unable to re-schedule deleted recording [", "Mon 06/01 20:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Schedules are kept in the listings file too, so removing the folder also clears the
    // recordings of the previous case.
    fs::remove_all(folders_.Data + "tv");
    WriteTuners(c.tuners);
    ASSERT_TRUE(Update(Plan(c.first)).ok);
    // The id is remembered because a recording that finds no new place is listed under its old
    // schedule id.
    const int32_t displaced = Schedule("Film", At(1, 20));
    for (const auto& [title, start] : c.recorded) Schedule(title, start);
    // The keys are cleared only after the recordings have been made, so just the stored showings
    // lack one when the second update compares them.
    if (c.no_key) Listings("update programs set external_id = ''");
    std::vector<TFixtureProgram> second = {News()};
    second.insert(second.end(), c.second.begin(), c.second.end());
    ComPtr<TRecordingProgress> progress = MakeCom<TRecordingProgress>();
    const TOutcome outcome = Update(Plan(second), progress.get());
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(Recorded(), c.recordings);
    EXPECT_EQ(Listings("select schedule_id from lost_schedules"), c.lost ? std::to_string(displaced) + "\n" : "");
    EXPECT_TRUE(Logged(c.line, c.also));
    EXPECT_TRUE(Logged("Update requires 1 recording(s) to be relocated"));
    // The last four reports belong to the steps after the import and are the same whatever became
    // of the recording. At least four reports must have arrived for this range to be valid.
    const std::vector<std::string> tail(progress->reports.end() - 4, progress->reports.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"33 Refreshing repeating recordings...", "66 Performing integrity checks...",
                                              "80 Optimizing...", "100 Finished"}));
  }
}

// A recording that cannot be moved leaves the others to be moved, is listed
// as lost, and the lineup says that recordings may have been lost.
TEST_F(FinalizeTest, AFailedRelocationIsListedAsLostAndTheOthersAreStillMoved) {
  const char* titles[] = {"First", "Second", "Third"};
  std::vector<TFixtureProgram> first, second;
  // Recordings at 14:00, 16:00 and 18:00 on 1 June. The second listings put News on all three and
  // offer each title again at the same hour a day later, so each has exactly one place to go. The
  // News rows get keys of their own.
  for (int i = 0; i < 3; ++i) {
    const std::string key = std::string("k-") + titles[i];
    first.push_back({"c1", At(1, 14 + 2 * i), At(1, 15 + 2 * i), titles[i], "", key});
    second.push_back({"c1", At(1, 14 + 2 * i), At(1, 15 + 2 * i), "News", "", "k-news-" + std::to_string(i)});
    second.push_back({"c1", At(2, 14 + 2 * i), At(2, 15 + 2 * i), titles[i], "", key});
  }
  ASSERT_TRUE(Update(Plan(first)).ok);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Schedule(titles[i], At(1, 14 + 2 * i)));
  // Makes SQLite refuse any new schedule row titled Second, so that one move fails in the middle
  // of the three. It must come after the Schedule calls above, or the first recording of Second
  // would be refused as well.
  Listings("create trigger refuse_second before insert on schedules when new.title = 'Second' "
           "begin select raise(abort, 'refused'); end;");

  const TOutcome outcome = Update(Plan(second));
  // The update counts as failed although its listings are stored: the verdict covers the
  // recordings too.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, solvan::tv::kFinalizeProblemsText);
  EXPECT_EQ(Row(), RowOf(false, std::string(solvan::tv::kFinalizeProblemsText)));
  EXPECT_EQ(Recorded(), "First " + Packed(At(2, 14)) + "\nThird " + Packed(At(2, 18)) + "\n");
  // Only the refused recording is listed, under the id it had before the update.
  EXPECT_EQ(Listings("select schedule_id from lost_schedules"), std::to_string(ids[1]) + "\n");
  // The listings themselves are committed.
  EXPECT_EQ(Listings("select count(*) from programs where title = 'News'"), "3\n");
}

// A repeating recording is planned again from the new listings: a showing
// that arrives with an update is recorded once that update has finished.
TEST_F(FinalizeTest, RepeatingRecordingsPickUpTheShowingsOfTheNewListings) {
  // The table for repeating recordings must exist before the first update, so the file is made
  // here rather than by the import.
  CreateListings();
  Listings("insert into repeating_schedules ( rs_id , rs_type , priority , title , search_criteria , created_by ) "
           "values ( 42 , 1 , 500 , 'Film' , 'title film' , 'guide' )");
  // Reads the showings planned for repeating recording 42, leaving out schedules marked as
  // deleted.
  const auto planned = [&] {
    return Listings("select p.start_time from schedules s , programs p where s.rs_id = 42 and s.deleted = 0 and "
                    "p.id = s.program_id order by p.start_time");
  };
  ASSERT_TRUE(Update(Plan({Film(At(1, 20))})).ok);
  EXPECT_EQ(planned(), Packed(At(1, 20)) + "\n");
  const TOutcome outcome = Update(Plan({Film(At(1, 20)), Film(At(2, 20), "k-film-2")}));
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(planned(), Packed(At(1, 20)) + "\n" + Packed(At(2, 20)) + "\n");
  // Counts schedules without the join, so a leftover whose programme no longer exists, or a second
  // plan for the same showing, would be noticed.
  EXPECT_EQ(Listings("select count(*) from schedules where rs_id = 42 and deleted = 0"), "2\n");
  EXPECT_TRUE(Logged("BEGIN REPEATING SCHEDULE REFRESH"));
}

// Runs the checks alone on a hand-made file, with no import around them.
TEST_F(ListingsUpdateTest, IntegrityChecksRepairLinksAndGiveTheirVerdict) {
  struct Case {
    const char* name;
    const char* setup;
    std::vector<std::string> lines;
    const char* programs;   // id|schedule_id afterwards
    const char* schedules;  // schedule_id|rs_id afterwards
  };
  // A link that leads nowhere, or to a deleted schedule, is repaired by setting it to 0. A
  // schedule whose programme is missing is only reported, and so are links that contradict each
  // other: programme 2 names schedule 6, which names programme 1, and both rows stay as they were.
  // An rs_id that was never set is NULL and prints as nothing, hence "3|" beside "4|0".
  const Case cases[] = {
      {"clean", "",
       {"No programs have schedules", "No schedules have programs", "No schedules have repeating schedules",
        "PROBLEMS FOUND = 0 : PROBLEMS FIXED = 0", "EVERYTHING LOOKS OK"},
       "1|0\n", ""},
      {"programme naming no schedule", "update programs set schedule_id = 7 where id = 1;",
       {"1 programs have schedules", "PROBLEM FIXED : program 1 has non-existent schedule 7",
        "PROBLEMS FOUND = 1 : PROBLEMS FIXED = 1", "ALL PROBLEMS FIXED"},
       "1|0\n", ""},
      {"programme naming a deleted schedule",
       "insert into schedules ( schedule_id , deleted , program_id ) values ( 3 , 1 , 1 );"
       "update programs set schedule_id = 3 where id = 1;",
       {"PROBLEM FIXED : program 1 points to deleted schedule 3", "ALL PROBLEMS FIXED"}, "1|0\n", "3|\n"},
      {"schedule naming a missing programme and a missing repeating schedule",
       "insert into schedules ( schedule_id , deleted , program_id , rs_id ) values ( 4 , 0 , 9 , 5 );",
       {"No programs have schedules", "1 schedules have programs",
        "SERIOUS PROBLEM : schedule 4 points to non-existent program 9", "1 schedules have repeating schedules",
        "PROBLEM FIXED : schedule 4 points to non-existent rs_id 5", "PROBLEMS FOUND = 2 : PROBLEMS FIXED = 1",
        "SOME SERIOUS PROBLEMS WERE FOUND"},
       "1|0\n", "4|0\n"},
      {"links that disagree",
       "insert into programs ( id , schedule_id ) values ( 2 , 6 );"
       "insert into schedules ( schedule_id , deleted , program_id ) values ( 6 , 0 , 1 );"
       "update programs set schedule_id = 0 where id = 1;",
       {"SERIOUS PROBLEM : program 2 points to schedule 6 which points to program 1.",
        "SERIOUS PROBLEM : schedule 6 points to program 1 which points to schedule 0",
        "PROBLEMS FOUND = 2 : PROBLEMS FIXED = 0", "SOME SERIOUS PROBLEMS WERE FOUND"},
       "1|0\n2|6\n", "6|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folders_.Data + "tv");
    CreateListings();
    // Every case begins with programme 1 and no schedule, 0 standing for none; the case's own
    // statements run in the same call.
    Listings(std::string("insert into programs ( id , schedule_id ) values ( 1 , 0 );") + c.setup);
    TStringList lines;
    ComPtr<TTVListingsImportSystem> update = MakeCom<TTVListingsImportSystem>(
        ListingsFile(), 1, folders_.Library, MakeCom<TPlainLogger>(&lines), nullptr);
    update->CheckIntegrity();
    const std::vector<std::string> logged = lines.Strings();
    // The frame is checked by position, the second line and the last but one, whereas the case's
    // lines may stand anywhere between.
    EXPECT_EQ(logged[1], "BEGIN INTEGRITY CHECKS ********************************************");
    EXPECT_EQ(logged[logged.size() - 2], "END INTEGRITY CHECKS **********************************************");
    for (const std::string& line : c.lines)
      EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
    EXPECT_EQ(Listings("select id , schedule_id from programs order by id"), c.programs);
    EXPECT_EQ(Listings("select schedule_id , rs_id from schedules order by schedule_id"), c.schedules);
  }
}

// ---- Across processes ------------------------------------------------------------------

// The engine's test program over the installation's folders of a private
// registry, so that another process updates the same lineup.
class ImportProcessTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { solvan::tv::UseTVTypeLibraryFiles(SUITE_TYPELIB, TV_TYPELIB); }
  void SetUp() override {
    setenv("SOLVAN_RUNTIME_DIR", (registry_.folder() + "run").c_str(), 1);
    // The folders are written to the registry for the child processes, while this process hands
    // the same paths to its objects directly through folders_.
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", registry_.folder() + "library/");
    key.SetString("data", registry_.folder() + "data/");
    folders_ = {registry_.folder() + "library/", registry_.folder() + "data/"};
  }
  void TearDown() override { unsetenv("SOLVAN_RUNTIME_DIR"); }

  // Puts the program's path in front of the arguments and returns the exit status together with
  // the output.
  static std::pair<int, std::string> Run(std::vector<std::string> args) {
    args.insert(args.begin(), SOLVAN_TVENGINE);
    return tvtest::RunProgram(args);
  }
  // Asks through this process's own collection, so lineups_ must have been set by the test before.
  bool InProgressHere() {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups_->GetLineup(1, lineup.put()));
    VARIANT_BOOL running = VARIANT_FALSE;
    OleCheck(lineup->get_IsImportInProgress(&running));
    return running != VARIANT_FALSE;
  }
  // Leaves out the update time, since the clock of the child process is not fixed, and names no id
  // because there is only one lineup.
  std::string Row() {
    return SqliteRows(folders_.Library + "tv/lineups.dat", "select last_update_ok , last_update_status from lineups");
  }

  ScopedTestRegistry registry_;
  solvan::tv::TLineupFolders folders_;
  ComPtr<TTVLineups> lineups_;
};

TEST_F(ImportProcessTest, AnUpdateIsSeenFromOtherProcessesOnlyWhileItsUpdaterLives) {
  ASSERT_EQ(Run({"lineup-new", "Fixture", "{FIXTURE}"}), std::make_pair(0, std::string("1\n")));
  // Made after the other process has saved the lineup, so that this collection can find it.
  lineups_ = MakeCom<TTVLineups>(folders_);
  EXPECT_FALSE(InProgressHere());

  // An update held before its answer: seen here and from a third process.
  tvtest::Spawned updater =
      tvtest::Spawn({SOLVAN_TVENGINE, "import", "1", "--fixture-programmes", "3", "--fixture-wait"}, "");
  // Waiting for this text is what makes the checks below reliable: before it, the updater might
  // not have begun yet.
  ASSERT_TRUE(tvtest::ReadUntil(updater, "fixture waiting"));
  EXPECT_TRUE(InProgressHere());
  EXPECT_EQ(Run({"in-progress", "1"}), std::make_pair(0, std::string("true\n")));
  // The updater waits for input, and this newline lets it finish.
  ASSERT_TRUE(updater.Write("\n"));
  auto [status, out] = tvtest::Finish(updater);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("progress 100 Finished\nresult true\n\n"), std::string::npos) << out;
  EXPECT_FALSE(InProgressHere());
  EXPECT_EQ(Run({"in-progress", "1"}), std::make_pair(0, std::string("false\n")));
  EXPECT_EQ(Row(), "1|\n");

  // An updater killed while its event is set: this process still holds the
  // event, yet nobody sees an update any more, and the row stays as it was.
  updater = tvtest::Spawn({SOLVAN_TVENGINE, "import", "1", "--fixture-programmes", "3", "--fixture-wait"}, "");
  ASSERT_TRUE(tvtest::ReadUntil(updater, "fixture waiting"));
  EXPECT_TRUE(InProgressHere());
  // SIGKILL cannot be caught, so the updater gets no chance to clear its mark. The state must
  // therefore depend on the process being alive, not only on an event left set.
  kill(updater.pid(), SIGKILL);
  tvtest::Finish(updater);
  EXPECT_FALSE(InProgressHere());
  EXPECT_EQ(Run({"in-progress", "1"}), std::make_pair(0, std::string("false\n")));
  // Still the result of the first update, because the killed one never got as far as storing an
  // outcome.
  EXPECT_EQ(Row(), "1|\n");

  // The Nth report stops the fixture source.
  auto [stopped, text] = Run({"import", "1", "--fixture-programmes", "5", "--stop-at", "3"});
  EXPECT_EQ(stopped, 1);
  EXPECT_NE(text.find("progress 0 Saving programme 1\nprogress 20 Saving programme 2\nresult false\ncanceled\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Row(), "0|canceled\n");
}

TEST_F(ImportProcessTest, ALineupIsNotDeletedWhileAnotherProcessUpdatesIt) {
  ASSERT_EQ(Run({"lineup-new", "Fixture", "{FIXTURE}"}), std::make_pair(0, std::string("1\n")));
  tvtest::Spawned updater =
      tvtest::Spawn({SOLVAN_TVENGINE, "import", "1", "--fixture-programmes", "3", "--fixture-wait"}, "");
  ASSERT_TRUE(tvtest::ReadUntil(updater, "fixture waiting"));
  lineups_ = MakeCom<TTVLineups>(folders_);
  VARIANT_BOOL deleted = VARIANT_FALSE;
  std::string error;
  // OleCheck turns the refused call into an exception, and its message is the text that a user of
  // the collection gets to see.
  try {
    OleCheck(lineups_->DeleteLineup(1, &deleted));
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Lineup 1 cannot be deleted while its listings are being imported");
  EXPECT_EQ(deleted, VARIANT_FALSE);
  // The refusal must not disturb the running update: it goes on to succeed, and its listings file
  // is still there.
  ASSERT_TRUE(updater.Write("\n"));
  auto [status, out] = tvtest::Finish(updater);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Row(), "1|\n");
  EXPECT_TRUE(fs::exists(solvan::tv::ListingsFileName(folders_.Data, 1)));

  // The same collection object may delete the lineup once the updater has ended, so the refusal is
  // not remembered.
  OleCheck(lineups_->DeleteLineup(1, &deleted));
  EXPECT_EQ(deleted, VARIANT_TRUE);
  EXPECT_EQ(Row(), "");
}

TEST_F(ImportProcessTest, AnUnsavedLineupIsNeverInProgressAndMakesNoEvent) {
  lineups_ = MakeCom<TTVLineups>(folders_);
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups_->NewLineup(lineup.put()));
  // Starts as true, so the test passes only if the call really writes false.
  VARIANT_BOOL running = VARIANT_TRUE;
  OleCheck(lineup->get_IsImportInProgress(&running));
  EXPECT_EQ(running, VARIANT_FALSE);
  // Opening by name finds only an event that already exists. None under the number 0 means that
  // asking an unsaved lineup for its state did not create one.
  EXPECT_FALSE(solvan::kernel::NamedEvent::Open("solvan.lineup.import-in-progress.0").has_value());
}

}  // namespace
