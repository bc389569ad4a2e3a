/*
 * Exercises the lineups collection over a folder of its own and checks the result from outside,
 * with the sqlite3 program run as a separate process, so that a test sees what was committed and
 * not what an object remembers. The first fixture calls the collection in this process: Open makes
 * a fresh one over the same folders, which is how a test plays a second user of the database. The
 * second fixture points the installation's folders at a scratch registry and runs the engine's
 * program, for its commands and for races between processes. Both set SOLVAN_RUNTIME_DIR to a
 * private folder before a test and clear it afterwards.
 */
#include "tv/engine/listings/lineups.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "testing/tv_test_process.h"
#include "tv/engine/db/listings_database.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;

namespace {

namespace fs = std::filesystem;
using tvtest::Finish;
using tvtest::RunProgram;
using tvtest::Spawn;
using tvtest::Spawned;

// A missing file reads as empty text, so comparing with a non-empty text also proves that the file
// is still there.
std::string FileText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Debian's sqlite3 on a file; its output, fields between "|".
std::string SqliteOn(const std::string& file, const std::string& sql) {
  // A failed run is reported with EXPECT, since ASSERT cannot be used in a function that returns a
  // value; the caller then compares whatever was printed.
  auto [status, out] = RunProgram({SOLVAN_SQLITE3, "-batch", file, sql});
  EXPECT_EQ(status, 0) << out;
  return out;
}

class LineupsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { solvan::tv::UseTVTypeLibraryFiles(SUITE_TYPELIB, TV_TYPELIB); }
  // The import locks are named by lineup id: other tests' lineup 1 must not be this one's.
  void SetUp() override {
    // Neither folder is made here: the first Open has to make the library side itself, and tests
    // that write into the data folder make that first.
    folders_ = {dir_ + "library/", dir_ + "data/"};
    setenv("SOLVAN_RUNTIME_DIR", (dir_ + "run").c_str(), 1);
  }
  void TearDown() override { unsetenv("SOLVAN_RUNTIME_DIR"); }

  // Reads the database anew at each call. A bare Open() statement drops the collection at once and
  // serves to create the file and its tables before sqlite3 inserts rows.
  ComPtr<TTVLineups> Open() { return MakeCom<TTVLineups>(folders_); }
  std::string File() const { return folders_.Library + "tv/lineups.dat"; }
  std::string ListingsFile(int32_t id) const { return folders_.Data + "tv/listings." + std::to_string(id) + ".dat"; }

  std::string Sqlite(const std::string& sql) { return SqliteOn(File(), sql); }

  static ComPtr<ITVLineup> Item(ITVLineups* lineups, int32_t index) {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->get_Items(index, lineup.put()));
    return lineup;
  }
  static std::vector<std::string> Names(ITVLineups* lineups) {
    int32_t count = 0;
    OleCheck(lineups->get_Count(&count));
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(Item(lineups, i)->get_Name(&name));
      names.push_back(name);
    }
    return names;
  }
  // Starts at -1 so that a getter that wrote nothing is not mistaken for 0, the id of an unsaved
  // lineup.
  static int32_t Id(ITVLineup* lineup) {
    int32_t id = -1;
    OleCheck(lineup->get_ID(&id));
    return id;
  }
  // Also checks at each save that the error text is empty exactly when the save succeeded. A
  // refused save is a successful call with a false result, so OleCheck does not catch it.
  static bool Save(ITVLineup* lineup, std::string* error = nullptr) {
    std::string text;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&text, &saved));
    if (error) *error = text;
    EXPECT_EQ(text.empty(), saved != VARIANT_FALSE) << text;
    return saved != VARIANT_FALSE;
  }
  // Changes the lineup's own property set in memory; the rows in plugin_props follow at the next
  // Save.
  static void SetProperty(ITVLineup* lineup, const std::string& name, const std::string& value) {
    ComPtr<ISolvanItem> props;
    OleCheck(lineup->get_PluginProperties(props.put()));
    OleCheck(props->put_Values(Variant(name), Variant(value)));
  }
  // A saved lineup of that name with one plug-in property.
  ComPtr<ITVLineup> SaveNew(ITVLineups* lineups, const std::string& name) {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name(name));
    // Gives the lineup a plugin_props row, so that the delete tests can tell whether properties
    // went or stayed with their lineup.
    SetProperty(lineup.get(), "zip", "12345");
    EXPECT_TRUE(Save(lineup.get()));
    return lineup;
  }
  static bool Delete(ITVLineups* lineups, int32_t id) {
    // Starts as true, so that a refusal counts only when DeleteLineup really wrote false.
    VARIANT_BOOL deleted = VARIANT_TRUE;
    OleCheck(lineups->DeleteLineup(id, &deleted));
    return deleted != VARIANT_FALSE;
  }
  std::vector<std::string> ListingsFolderEntries() const {
    std::vector<std::string> names;
    // With the error code a missing folder gives an empty list instead of an exception. The sort
    // is needed because a directory is read in no particular order.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folders_.Data + "tv", ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay above dir_, whose initial value is read from it: members are initialised in the
  // order of their declaration.
  solvan::testing::TempFolder folder_{"tv_lineups"};
  std::string dir_ = folder_.Path();
  solvan::tv::TLineupFolders folders_;
};

// The rows are inserted as abc, Zed, Mid and so get the ids 1, 2, 3, which makes id order differ
// from name order.
TEST_F(LineupsTest, ItemsComeInNameOrderAndNewLineupsStayLast) {
  Open();
  Sqlite("insert into lineups ( name ) values ( 'abc' ); insert into lineups ( name ) values ( 'Zed' );"
         "insert into lineups ( name ) values ( 'Mid' );");
  ComPtr<TTVLineups> lineups = Open();
  // Names compare by character code, with capitals before small letters: "Zed" comes before "abc"
  // because Z is 0x5A and a is 0x61.
  EXPECT_EQ(Names(lineups.get()), (std::vector<std::string>{"Mid", "Zed", "abc"}));
  // "AAA" sorts first but is appended to the open collection, so the indexes of the lineups
  // already there do not shift; a new collection puts it in its place.
  SaveNew(lineups.get(), "AAA");
  EXPECT_EQ(Names(lineups.get()), (std::vector<std::string>{"Mid", "Zed", "abc", "AAA"}));
  EXPECT_EQ(Names(Open().get()), (std::vector<std::string>{"AAA", "Mid", "Zed", "abc"}));

  // Out of range is a failed call; a missing id is nil without failing.
  ITVLineup* none = reinterpret_cast<ITVLineup*>(lineups.get());
  // Four lineups have the indexes 0 to 3, so 4 is the first one out of range. The pointer starts
  // as non-null to prove that the failing call clears it.
  EXPECT_TRUE(FAILED(lineups->get_Items(4, &none)));
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(FAILED(lineups->get_Items(-1, &none)));
  none = reinterpret_cast<ITVLineup*>(lineups.get());
  EXPECT_EQ(lineups->GetLineup(999, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  ComPtr<ITVLineup> found;
  OleCheck(lineups->GetLineup(2, found.put()));
  // Id 2 is Zed, at index 1. Comparing pointers shows that both ways of asking hand out the same
  // object, so a change made through one is seen through the other.
  EXPECT_EQ(found.get(), Item(lineups.get(), 1).get());
}

// The first Save must insert and take over the new id, the second must update that same row and
// replace its properties instead of adding to them.
TEST_F(LineupsTest, ANewLineupHasItsInitialValuesAndSavingTwiceWritesOneRow) {
  ComPtr<TTVLineups> lineups = Open();
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  std::string text;
  VARIANT_BOOL ok = VARIANT_TRUE;
  DATE when = 1;
  EXPECT_EQ(Id(lineup.get()), 0);
  OleCheck(lineup->get_LastUpdateStatus(&text));
  EXPECT_EQ(text, "Never updated");
  OleCheck(lineup->get_LastUpdateOK(&ok));
  EXPECT_EQ(ok, VARIANT_FALSE);
  OleCheck(lineup->get_UpdateTime(&when));
  EXPECT_EQ(when, 0);
  EXPECT_EQ(Sqlite("select count(*) from lineups"), "0\n");

  OleCheck(lineup->put_Name("First"));
  // The trailing space is deliberate: the text has to be stored untrimmed.
  OleCheck(lineup->put_UpdateFrequency("daily "));
  OleCheck(lineup->put_UpdateTime(46371.75));  // 14 Dec 2026 18:00
  OleCheck(lineup->put_LastUpdateOK(1));
  SetProperty(lineup.get(), "zip", "12345");
  ASSERT_TRUE(Save(lineup.get()));
  const int32_t id = Id(lineup.get());
  // An integer primary key is the row's rowid in SQLite, so this proves that the object took the
  // id the database gave.
  EXPECT_EQ(Sqlite("select rowid from lineups"), std::to_string(id) + "\n");
  OleCheck(lineup->put_Name("Second"));
  SetProperty(lineup.get(), "zip", "54321");
  ASSERT_TRUE(Save(lineup.get()));
  EXPECT_EQ(Id(lineup.get()), id);
  EXPECT_EQ(Sqlite("select id, name, update_freq, update_time, last_update_ok, last_update_status from lineups"),
            std::to_string(id) + "|Second|daily |1569689600|1|Never updated\n");
  EXPECT_EQ(Sqlite("select lineup_id, prop_name, prop_value from plugin_props"),
            std::to_string(id) + "|zip|54321\n");

  // A fresh collection reads what was written.
  ComPtr<ITVLineup> again = Item(Open().get(), 0);
  OleCheck(again->get_UpdateTime(&when));
  // The column holds a whole number, not the DATE itself, and the .75 (18 of 24 hours) has to
  // survive the conversion both ways.
  EXPECT_EQ(when, 46371.75);
  OleCheck(again->get_LastUpdateOK(&ok));
  // The value put was 1 and the row holds 1, but it reads back as VARIANT_TRUE, which is -1.
  EXPECT_EQ(ok, VARIANT_TRUE);
}

// Of the stored values tried, 0 and 2 read as false; 1, an empty text, null and a text that is no
// number read as true.
TEST_F(LineupsTest, StoredLastUpdateOkReadsAsTheRuleSays) {
  Open();
  const struct {
    const char* stored;
    VARIANT_BOOL reads;
  } cases[] = {{"0", VARIANT_FALSE}, {"1", VARIANT_TRUE}, {"''", VARIANT_TRUE},
               {"null", VARIANT_TRUE}, {"'x'", VARIANT_TRUE}, {"2", VARIANT_FALSE}};
  // Each stored value doubles as the lineup's name, so one row also has a null name and still has
  // to load.
  for (const auto& c : cases)
    Sqlite(std::string("insert into lineups ( name , last_update_ok ) values ( ") + c.stored + " , " + c.stored +
           " )");
  ComPtr<TTVLineups> lineups = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ComPtr<ITVLineup> lineup;
    // The rows went into a new table in case order, so the id is the case's index plus one: "null"
    // at index 3 is lineup 4. The loop must take the cases by reference for this pointer
    // difference to mean anything. Looking up by index would not do, as the items are in name
    // order.
    OleCheck(lineups->GetLineup(static_cast<int32_t>(&c - cases) + 1, lineup.put()));
    ASSERT_TRUE(lineup);
    // 7 is neither of the two expected values, so a getter that wrote nothing fails the
    // comparison.
    VARIANT_BOOL ok = 7;
    OleCheck(lineup->get_LastUpdateOK(&ok));
    EXPECT_EQ(ok, c.reads);
  }
}

// Both rows start with a stored count of 9, which no case expects: a 9 read back would mean that
// the column was believed instead of the configuration file.
TEST_F(LineupsTest, TunerCountIsTheCountOfTheLineupsOwnGroups) {
  Open();
  Sqlite("insert into lineups ( id , name , tuner_count ) values ( 4 , 'a' , 9 );"
         "insert into lineups ( id , name , tuner_count ) values ( 5 , 'b' , 9 );");
  fs::create_directories(folders_.Data);
  // In the first case lineup 4 has two groups, 2 + 1 = 3 tuners, and lineup 5 has none. In the
  // second each has its own group, 2 and 1. In the third both groups name lineup 1, which this
  // database does not have, and each lineup is given all 3 tuners.
  const struct {
    const char* config;
    int32_t first, second;
  } cases[] = {
      {"<tuner-config><group lineup='4'><tuner/><tuner/></group><group lineup='4'><tuner/></group></tuner-config>", 3,
       0},
      {"<tuner-config><group lineup='4'><tuner/><tuner/></group><group lineup='5'><tuner/></group></tuner-config>", 2,
       1},
      {"<tuner-config><group lineup='1'><tuner/><tuner/></group><group lineup='1'><tuner/></group></tuner-config>", 3,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    std::ofstream(folders_.Data + "tuner-configuration.xml") << c.config;
    // Opened after the file is written, because the collection sets the counts of its lineups; the
    // previous round's collection would not serve for the new configuration.
    ComPtr<TTVLineups> lineups = Open();
    ComPtr<ITVLineup> first = Item(lineups.get(), 0), second = Item(lineups.get(), 1);
    int32_t count = -1;
    // Setting the count succeeds but has no effect: the value read next is the configuration's,
    // not 7.
    OleCheck(first->put_TunerCount(7));
    OleCheck(first->get_TunerCount(&count));
    EXPECT_EQ(count, c.first);
    OleCheck(second->get_TunerCount(&count));
    EXPECT_EQ(count, c.second);
    ASSERT_TRUE(Save(first.get()));
    ASSERT_TRUE(Save(second.get()));
    // Save writes the counted value over the stored one, so the column follows the configuration
    // from then on.
    EXPECT_EQ(Sqlite("select tuner_count from lineups order by id"),
              std::to_string(c.first) + "\n" + std::to_string(c.second) + "\n");
  }
}

// Uses texts that break when SQL is pasted together with the wrong quotes.
TEST_F(LineupsTest, TextsReadBackExactly) {
  ComPtr<TTVLineups> lineups = Open();
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  // SQLite reads a double-quoted word as a column where one has that name, so a name written as
  // "plugin_id" in double quotes would store the plug-in's id instead of this text.
  OleCheck(lineup->put_Name("plugin_id"));
  OleCheck(lineup->put_PluginID("{5B2E}"));
  OleCheck(lineup->put_UpdateFrequency("He said \"hi\""));
  // The apostrophe would end a single-quoted SQL text early.
  OleCheck(lineup->put_LastUpdateStatus("O'Brien"));
  SetProperty(lineup.get(), "prop_name", "prop_value");
  SetProperty(lineup.get(), "quote\"d", "Crème brûlée");
  ASSERT_TRUE(Save(lineup.get()));
  // The first Save inserted the row; this one sends a quoted text through the update as well.
  OleCheck(lineup->put_Name("He said \"hi\""));
  ASSERT_TRUE(Save(lineup.get()));
  EXPECT_EQ(Sqlite("select name, plugin_id from lineups"), "He said \"hi\"|{5B2E}\n");

  ComPtr<ITVLineup> read = Item(Open().get(), 0);
  std::string text;
  OleCheck(read->get_Name(&text));
  EXPECT_EQ(text, "He said \"hi\"");
  OleCheck(read->get_PluginID(&text));
  EXPECT_EQ(text, "{5B2E}");
  OleCheck(read->get_UpdateFrequency(&text));
  EXPECT_EQ(text, "He said \"hi\"");
  OleCheck(read->get_LastUpdateStatus(&text));
  EXPECT_EQ(text, "O'Brien");
  ComPtr<ISolvanItem> props;
  OleCheck(read->get_PluginProperties(props.put()));
  Variant value;
  OleCheck(props->get_Values(Variant(std::string("prop_name")), &value));
  EXPECT_EQ(value.str(), "prop_value");
  OleCheck(props->get_Values(Variant(std::string("quote\"d")), &value));
  EXPECT_EQ(value.str(), "Crème brûlée");
}

TEST_F(LineupsTest, ALockedDatabaseRefusesWritesAtOnceAndChangesNothing) {
  ComPtr<TTVLineups> lineups = Open();
  ComPtr<ITVLineup> lineup = SaveNew(lineups.get(), "Cable");
  const int32_t id = Id(lineup.get());
  fs::create_directories(folders_.Data + "tv");
  std::ofstream(ListingsFile(id)) << "listings";
  const std::string before = Sqlite(".dump");

  Spawned holder;
  // The lock is held by another process, as it would be between two programs, and lasts until that
  // process is told to roll back.
  ASSERT_TRUE(tvtest::HoldWriteLock(SOLVAN_SQLITE3, File(), &holder));
  // Proves that the lock really holds before anything is concluded from the refusals below.
  ASSERT_FALSE(TSQLiteDatabase::Create(File())->TryBeginTransaction());

  // Reading goes on meanwhile.
  EXPECT_EQ(Names(Open().get()), std::vector<std::string>{"Cable"});
  OleCheck(lineup->put_Name("Changed"));
  // Keeps the quickest of three attempts, so one slow moment of a busy machine does not fail the
  // test, while a wait for the lock would lengthen all three. It starts at the largest duration so
  // that the first attempt replaces it.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(Save(lineup.get(), &error));
    fastest = std::min(fastest, std::chrono::steady_clock::now() - begin);
    EXPECT_EQ(error, "Unable to start DB transaction");
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(50));
  EXPECT_FALSE(Delete(lineups.get(), id));
  // The refused delete must not have touched the listings file either: removing it first would
  // leave a lineup without its listings.
  EXPECT_EQ(FileText(ListingsFile(id)), "listings");

  ASSERT_TRUE(holder.Write("rollback;\n"));
  auto [status, out] = Finish(holder);
  EXPECT_EQ(status, 0) << out;
  // Equal dumps show that neither the new name nor part of the delete reached the file, although
  // the object in memory still carries "Changed".
  EXPECT_EQ(Sqlite(".dump"), before);
  EXPECT_EQ(Id(lineup.get()), id);
  EXPECT_EQ(ListingsFolderEntries(), std::vector<std::string>{"listings." + std::to_string(id) + ".dat"});
}

TEST_F(LineupsTest, AFailedDeleteLeavesRowsAndListingsAsTheyWere) {
  ComPtr<TTVLineups> lineups = Open();
  const int32_t id = Id(SaveNew(lineups.get(), "Cable").get());
  const int32_t other = Id(SaveNew(lineups.get(), "Satellite").get());
  fs::create_directories(folders_.Data + "tv");
  std::ofstream(ListingsFile(id)) << "listings";
  std::ofstream(ListingsFile(other)) << "other";
  // Makes a delete fail after its transaction has begun. raise(abort) undoes just the failing
  // statement, so the rows stay complete only if the whole transaction is rolled back.
  Sqlite("create trigger keep before delete on plugin_props begin select raise(abort, 'kept'); end;");
  // Taken after the trigger is made, since a dump contains triggers too.
  const std::string before = Sqlite(".dump");

  EXPECT_FALSE(Delete(lineups.get(), id));
  EXPECT_EQ(Sqlite(".dump"), before);
  EXPECT_EQ(FileText(ListingsFile(id)), "listings");
  // The open collection must keep the lineup as well, or the delete below could not find it once
  // the trigger is gone.
  EXPECT_EQ(Names(lineups.get()), (std::vector<std::string>{"Cable", "Satellite"}));

  Sqlite("drop trigger keep;");
  EXPECT_TRUE(Delete(lineups.get(), id));
  EXPECT_EQ(Names(lineups.get()), std::vector<std::string>{"Satellite"});
  EXPECT_EQ(Sqlite("select id from lineups; select lineup_id from plugin_props;"),
            std::to_string(other) + "\n" + std::to_string(other) + "\n");
  EXPECT_EQ(ListingsFolderEntries(), std::vector<std::string>{"listings." + std::to_string(other) + ".dat"});

  // An id no lineup has: false, nothing changes.
  const std::string after = Sqlite(".dump");
  // 999 was never given out, while the second id did exist and has left this collection; both get
  // the same answer.
  EXPECT_FALSE(Delete(lineups.get(), 999));
  EXPECT_FALSE(Delete(lineups.get(), id));
  EXPECT_EQ(Sqlite(".dump"), after);
}

// The listings' write-ahead log and its index go with the file, even while a
// holder has the listings open: a later lineup of the id (which a lineups
// file of older builds gives again) must not meet them.
TEST_F(LineupsTest, ADeleteTakesTheListingsLogAndIndexWithTheFile) {
  ComPtr<TTVLineups> lineups = Open();
  ComPtr<ITVLineup> lineup = SaveNew(lineups.get(), "Cable");
  const int32_t id = Id(lineup.get());
  // This connection stays open through the delete. SQLite normally removes the log and index
  // itself when the last connection closes, which would hide whether the delete does it.
  ComPtr<IDB> listings = solvan::tv::OpenListingsDatabase(ListingsFile(id));
  // Reading makes sure that the database is really in use and its two side files exist.
  EXPECT_EQ(listings->GetInt("select count(*) from tuners"), 1);
  const std::string name = "listings." + std::to_string(id) + ".dat";
  // The bare name sorts first because it is a prefix of the other two.
  ASSERT_EQ(ListingsFolderEntries(), (std::vector<std::string>{name, name + "-shm", name + "-wal"}));
  EXPECT_TRUE(Delete(lineups.get(), id));
  EXPECT_EQ(ListingsFolderEntries(), std::vector<std::string>{});
}

// A holder of a deleted lineup's id (its open listings, another process's
// collection) never meets a later lineup under it.
TEST_F(LineupsTest, ADeletedLineupsIdIsNeverGivenAgain) {
  ComPtr<TTVLineups> lineups = Open();
  SaveNew(lineups.get(), "Cable");
  // Deleting the highest id is the telling case: without autoincrement SQLite gives the highest
  // present id plus one. With ids 1 and 2, deleting 2 would make the next lineup 2 again; here it
  // must be 3.
  const int32_t highest = Id(SaveNew(lineups.get(), "Satellite").get());
  EXPECT_TRUE(Delete(lineups.get(), highest));
  // Saved through a new collection, so the memory of the deleted id has to come from the database
  // file.
  EXPECT_EQ(Id(SaveNew(Open().get(), "Antenna").get()), highest + 1);
}

// The first collection still holds the object with its old id. Save must neither insert the lineup
// again nor write its zip property, which would then belong to no lineup.
TEST_F(LineupsTest, SavingALineupDeletedElsewhereFailsAndLeavesNoProperties) {
  ComPtr<TTVLineups> first = Open();
  ComPtr<ITVLineup> lineup = SaveNew(first.get(), "Cable");
  const int32_t id = Id(lineup.get());
  EXPECT_TRUE(Delete(Open().get(), id));
  std::string error;
  EXPECT_FALSE(Save(lineup.get(), &error));
  EXPECT_EQ(error, "Lineup " + std::to_string(id) + " no longer exists");
  EXPECT_EQ(Sqlite("select count(*) from lineups; select count(*) from plugin_props;"), "0\n0\n");
}

// The answer is false because no row was there to delete, yet the stale entry leaves the open
// collection, so its list agrees with the database again.
TEST_F(LineupsTest, DeletingALineupDeletedElsewhereAnswersFalse) {
  ComPtr<TTVLineups> first = Open();
  const int32_t id = Id(SaveNew(first.get(), "Cable").get());
  const int32_t other = Id(SaveNew(first.get(), "Satellite").get());
  EXPECT_TRUE(Delete(Open().get(), id));
  EXPECT_FALSE(Delete(first.get(), id));
  EXPECT_EQ(Names(first.get()), std::vector<std::string>{"Satellite"});
  EXPECT_EQ(Sqlite("select id from lineups;"), std::to_string(other) + "\n");
}

TEST_F(LineupsTest, GetListingsOfAnUnsavedLineupOpensLineupZerosFile) {
  ComPtr<ITVLineup> lineup;
  // The collection is gone at the end of this statement; the lineup goes on working because it
  // holds its own reference to the database.
  OleCheck(Open()->NewLineup(lineup.put()));
  ComPtr<ITVListings> listings;
  OleCheck(lineup->GetListings(listings.put()));
  int32_t id = -1;
  OleCheck(listings->get_ID(&id));
  EXPECT_EQ(id, 0);
  listings = nullptr;
  EXPECT_EQ(SqliteOn(ListingsFile(0), "select param_value from parameters where param_name = 'schema-version'"),
            "3\n");
}

TEST_F(LineupsTest, CreationFailuresSayWhichStepFailed) {
  // Turns the exception of a failed Open into its text, so each stage below can compare one
  // string.
  const auto error_of = [&] {
    try {
      Open();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The library folder is a plain file.
  std::ofstream(dir_ + "library") << "x";
  // rfind from position 0 tests for a prefix: the step and the path must match, while the reason
  // after the colon is left open.
  EXPECT_EQ(error_of().rfind("Failed to create TV lineups database in \"" + folders_.Library + "tv/\" : ", 0), 0u)
      << error_of();
  fs::remove(dir_ + "library");

  fs::create_directories(folders_.Library + "tv");
  // 4096 letters do not begin with SQLite's file header, so the file is no database. The failed
  // open must leave it exactly as it was, as the comparison below checks.
  std::ofstream(File()) << std::string(4096, 'x');
  const std::string garbage = error_of();
  EXPECT_EQ(garbage.rfind("Failed to open TV lineups database \"" + File() + "\" : ", 0), 0u) << garbage;
  EXPECT_EQ(FileText(File()), std::string(4096, 'x'));

  // An empty file is one whose creation never finished.
  std::ofstream(File(), std::ios::trunc).close();
  // Unlike the garbage above, an empty file holds nothing to lose and is filled in as a new
  // database, down to its version row.
  EXPECT_EQ(error_of(), "no error");
  EXPECT_EQ(Sqlite("select * from parameters"), "version|1\n");
}

// The engine's test program over the installation's folders.
class LineupsProgramTest : public testing::Test {
 protected:
  // The folders go into the scratch registry because the program takes them from there and not
  // from its arguments. They are written without a closing "/", and File() expects the same paths
  // all the same.
  void SetUp() override {
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", registry_.folder() + "library");
    key.SetString("data", registry_.folder() + "data");
    setenv("SOLVAN_RUNTIME_DIR", (registry_.folder() + "run").c_str(), 1);
  }
  void TearDown() override { unsetenv("SOLVAN_RUNTIME_DIR"); }
  std::string File() const { return registry_.folder() + "library/tv/lineups.dat"; }
  // Gives the exit status and the output together, so one comparison checks both.
  static std::pair<int, std::string> Run(std::vector<std::string> args) {
    args.insert(args.begin(), SOLVAN_TVENGINE);
    return RunProgram(args);
  }

  ScopedTestRegistry registry_;
};

TEST_F(LineupsProgramTest, FirstUseCreatesTheDatabaseAndTheCommandsWorkOnIt) {
  // Listing no lineups prints nothing and succeeds, and this first run is also what creates the
  // database that the schema check reads.
  EXPECT_EQ(Run({"lineups"}), std::make_pair(0, std::string()));
  const std::string schema = SqliteOn(File(), ".schema");
  for (const char* part : {"CREATE TABLE lineups ( id integer primary key autoincrement , name char , plugin_id char ,",
                           "CREATE TABLE plugin_props ( lineup_id integer , prop_name char , prop_value char );",
                           "CREATE INDEX idx_plugin_props on plugin_props ( lineup_id );",
                           "CREATE TABLE parameters ( param_name char primary key , param_value char );"})
    EXPECT_NE(schema.find(part), std::string::npos) << part << "\n" << schema;
  EXPECT_EQ(SqliteOn(File(), "select * from parameters"), "version|1\n");
  EXPECT_EQ(SqliteOn(File(), "select count(*) from lineups"), "0\n");

  EXPECT_EQ(Run({"lineup-new", "Zed", "{A1}", "zip=12345", "country=nl"}), std::make_pair(0, std::string("1\n")));
  EXPECT_EQ(Run({"lineup-set", "1", "name=abc", "last_update_ok=1", "update_time=2026-12-14 18:00:00",
                 "tuner_count=7", "prop:zip=54321"}),
            std::make_pair(0, std::string("saved\n")));
  // The tuner count prints as 0 although 7 was set, in line with the setter's lack of effect. The
  // new zip replaces the old one in its place and country is untouched, so setting one property
  // leaves the others alone.
  EXPECT_EQ(Run({"lineups"}),
            std::make_pair(0, std::string("1|abc|{A1}||2026-12-14 18:00:00|0|1|Never updated|0|zip=54321|country=nl\n")));
  // The exit status tells the failures apart: 1 for a lineup that does not exist, 2 for a field
  // name the command does not know.
  EXPECT_EQ(Run({"lineup-set", "2", "name=x"}).first, 1);
  EXPECT_EQ(Run({"lineup-set", "1", "colour=red"}).first, 2);
  EXPECT_EQ(Run({"lineup-delete", "1"}), std::make_pair(0, std::string("deleted\n")));
  EXPECT_EQ(Run({"lineup-delete", "1"}), std::make_pair(1, std::string("not deleted\n")));
  EXPECT_EQ(SqliteOn(File(), "select count(*) from lineups; select count(*) from plugin_props;"),
            "0\n0\n");
}

TEST_F(LineupsProgramTest, ProcessesCreatingTheDatabaseAtOnceAllSucceedAndLoseNoLineup) {
  // Eighty runs of the program: the leak check at each exit, which the other
  // tests of the program keep, would be most of their time.
  const char* sanitizer = getenv("ASAN_OPTIONS");
  // Copied before setenv runs, which may invalidate the text that getenv returned. Afterwards the
  // pointer serves merely to tell whether the variable was set at all.
  const std::string saved = sanitizer ? sanitizer : "";
  setenv("ASAN_OPTIONS", (saved.empty() ? std::string() : saved + ":").append("detect_leaks=0").c_str(), 1);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round starts without the folder, so the four programs race to create it, the database
    // and its tables.
    fs::remove_all(registry_.folder() + "library");
    // Two that only read, two that save a lineup as soon as they have one:
    // a saver may find the other one writing, but every lineup reported
    // saved is in the file.
    std::vector<Spawned> readers, savers;
    // Spawn does not wait for the program to end; all four are started before the first Finish, so
    // that they overlap.
    for (int i = 0; i < 2; ++i) readers.push_back(Spawn({SOLVAN_TVENGINE, "lineups"}));
    for (const char* name : {"A", "B"}) savers.push_back(Spawn({SOLVAN_TVENGINE, "lineup-new", name, "{P}"}));
    for (Spawned& reader : readers) {
      auto [status, out] = Finish(reader);
      EXPECT_EQ(status, 0) << out;
    }
    std::string expected;
    // Collects just the names whose program reported success. A comes before B, which is also the
    // order of the query below. The one accepted failure is the refused transaction.
    for (size_t i = 0; i < savers.size(); ++i) {
      auto [status, out] = Finish(savers[i]);
      if (status == 0)
        expected += std::string(i == 0 ? "A" : "B") + "\n";
      else
        EXPECT_EQ(out, "Unable to start DB transaction\n");
    }
    // The savers may not refuse each other both: at least one lineup has to be saved in each
    // round.
    EXPECT_FALSE(expected.empty());
    // Comparing the whole output catches a lineup reported as saved but lost, one stored despite a
    // reported failure, and a version row that is missing or written twice.
    EXPECT_EQ(SqliteOn(File(), "select name from lineups order by name; select * from parameters;"),
              expected + "version|1\n");
  }
  // Puts back the earlier value, or the absence of one, because the variable would otherwise reach
  // the programs started by later tests.
  if (sanitizer)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

}  // namespace
