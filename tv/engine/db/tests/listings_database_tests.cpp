/*
 * Opens listings files of different ages and states through OpenListingsDatabase and checks what
 * the opener leaves on disk. Older files are built by the sqlite3 program from a version 1 script,
 * and results are mostly read back with sqlite3 too, so that the expectations do not rest on the
 * code under test. The tests about killed and competing openers start the engine program as
 * separate processes; its "open" command prints the schema version and exits with 0. Connection
 * settings last only as long as a connection, so those are asked of the open IDB itself.
 */
#include "tv/engine/db/listings_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"
#include "testing/tv_test_process.h"

using solvan::com::ComPtr;

namespace {

namespace fs = std::filesystem;
using solvan::tv::OpenListingsDatabase;
using solvan::tv::ReadListingsSchemaVersion;

// A fixture that cannot be opened gives an empty text rather than an error here, so it shows only
// in the later expectations.
std::string FixtureText(const char* name) {
  std::ifstream in(std::string(SOLVAN_SOURCE_DIR) + "/tv/engine/db/tests/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using tvtest::Finish;
using tvtest::RunProgram;
using tvtest::Spawn;
using tvtest::Spawned;

// GoogleTest makes a new object of this class for each test, so each has its own folder and tests
// may reuse file names.
class ListingsDatabaseTest : public testing::Test {
 protected:
  // Only joins the names. A missing folder in the result stays missing, which the creation tests
  // rely on.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs Debian's sqlite3 on the file; its output.
  std::string Sqlite(const std::string& file, const std::string& sql, bool headers = false) {
    // Options have to stand before the file name: sqlite3 takes what follows the file as SQL.
    std::vector<std::string> argv{SOLVAN_SQLITE3, "-batch"};
    if (headers) argv.push_back("-header");
    argv.push_back(file);
    argv.push_back(sql);
    auto [status, out] = RunProgram(argv);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // A file made by sqlite3 from the fixture script and any further SQL.
  std::string MakeFile(const std::string& name, const std::string& extra_sql = "") {
    const std::string script = Path(name + ".sql");
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before sqlite3 starts.
    std::ofstream(script) << FixtureText("listings_v1.sql") << extra_sql;
    const std::string file = Path(name);
    auto [status, out] = RunProgram({SOLVAN_SQLITE3, "-batch", file}, script);
    EXPECT_EQ(status, 0) << out;
    return file;
  }

  // The text of the exception that opening raises. "no error" matches none of the expected message
  // beginnings, so an open that succeeds by mistake fails the caller's check.
  std::string ErrorOf(const std::string& file) {
    try {
      OpenListingsDatabase(file);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  // Must stay above dir_, which is initialised from it: members are set up in the order of their
  // declaration.
  solvan::testing::TempFolder folder_{"tv_db"};
  std::string dir_ = fs::path(folder_.Path()).parent_path().string();
};

// Appended to the version 1 script, this makes a version 2 file. The one recorded row shows
// whether the later step keeps what the table holds. The text ends in a complete statement, so
// more SQL can follow it.
const char* const kV2Sql =
    "create table recorded_programs ( equality_key char primary key, start_time integer, end_time integer, "
    "title char, subtitle char );\n"
    "insert into recorded_programs values ( 'k1', 1, 2, 'Old', 'Show' );\n"
    "update parameters set param_value = '2' where param_name = 'schema-version';\n";

// The data folder brings its own closing slash, and a negative lineup id keeps its sign in the
// name.
TEST(ListingsFileName, IsTheDataFoldersTvFile) {
  EXPECT_EQ(solvan::tv::ListingsFileName("/srv/data/", 3), "/srv/data/tv/listings.3.dat");
  EXPECT_EQ(solvan::tv::ListingsFileName("/srv/data/", -12), "/srv/data/tv/listings.-12.dat");
}

TEST_F(ListingsDatabaseTest, AFreshFileInAMissingFolderHasTheWholeSchema) {
  const std::string file = Path("data/tv/listings.3.dat");
  ComPtr<IDB> db = OpenListingsDatabase(file);
  // Sets one column only: the header query below needs a row, since sqlite3 prints no column names
  // for an empty result.
  db->Exec("insert into programs ( channel_id ) values ( 9 )");

  // Every table with its indexes, in creation order.
  const std::string names = Sqlite(
      file, "select type || ' ' || name from sqlite_master where name not like 'sqlite_%' order by rowid");
  // The name filter hides SQLite's own entries, such as the automatic indexes behind primary keys.
  // The order is compared as well, so moving a create statement fails here even when the schema is
  // otherwise equal.
  EXPECT_EQ(names,
            "table programs\nindex idx_programs_channel_id\nindex idx_programs_channel_end_time\n"
            "index idx_programs_external_id\n"
            "index idx_programs_start_time\nindex idx_programs_end_time\nindex idx_programs_sort_title\n"
            "index idx_programs_search_title\nindex idx_programs_schedule_id\ntable program_details\n"
            "table program_genres\ntable genres\nindex idx_genres\ntable program_words\ntable program_people\n"
            "table roles\nindex idx_roles_role\ntable people\nindex idx_people_name\n"
            "index idx_people_search_name\ntable channels\nindex idx_channels_external_id\n"
            "index idx_channels_number\ntable channel_lists\ntable channel_list_channels\nindex idx_clc_list_id\n"
            "table schedules\nindex idx_schedules_deleted\nindex idx_schedules_start_time\n"
            "index idx_schedules_end_time\nindex idx_schedules_program_id\nindex idx_schedules_rs_id\n"
            "table schedule_data\nindex idx_schedule_data\ntable tuners\ntable repeating_schedules\n"
            "table lost_schedules\ntable recorded_programs\ntable parameters\n");
  // SQLite keeps the text of a create statement nearly as it was written, so these searches depend
  // on its spacing and letter case.
  const std::string schema = Sqlite(file, ".schema");
  EXPECT_NE(schema.find("CREATE UNIQUE INDEX idx_genres on genres ( genre );"), std::string::npos) << schema;
  EXPECT_NE(schema.find("CREATE UNIQUE INDEX idx_people_name on people ( name );"), std::string::npos);
  EXPECT_NE(schema.find("primary key ( program_id, person_id, role_id )"), std::string::npos);
  EXPECT_NE(schema.find("created_by char, duplicates integer )"), std::string::npos);

  // A fresh file carries the current version at once, and both data versions start at 1.
  EXPECT_EQ(Sqlite(file, "select * from parameters order by rowid"),
            "schema-version|3\nlistings-data-version|1\nschedule-data-version|1\n");
  EXPECT_EQ(Sqlite(file, "select * from tuners"), "1|||\n");
  EXPECT_EQ(Sqlite(file, "select * from programs", true),
            "id|channel_id|external_id|start_time|end_time|title|subtitle|tv_rating|movie_rating|program_type|"
            "sort_title|search_title|schedule_id\n1|9|||||||||||\n");
  EXPECT_EQ(Sqlite(file, "select count(*) from pragma_table_info('program_details')"), "40\n");

  // The connection settings and nesting.
  EXPECT_EQ(db->GetInt("pragma cache_size"), 5000);
  // The value 2 is SQLite's setting for temporary tables in memory.
  EXPECT_EQ(db->GetInt("pragma temp_store"), 2);
  // The inner rollback may undo only its own insert, and the outer commit must still keep the
  // first one. The check runs in another process, which sees committed rows only.
  db->BeginTransaction();
  db->Exec("insert into genres ( genre ) values ( 'kept' )");
  db->BeginTransaction();
  db->Exec("insert into genres ( genre ) values ( 'undone' )");
  db->Rollback();
  db->Commit();
  EXPECT_EQ(Sqlite(file, "select genre from genres"), "kept\n");

  // Opening again changes nothing.
  db = nullptr;
  // The old connection was released first, so this open starts from the file alone. A second round
  // of creation would show as more than three parameters.
  db = OpenListingsDatabase(file);
  EXPECT_EQ(ReadListingsSchemaVersion(*db), 3);
  EXPECT_EQ(db->GetInt("select count(*) from parameters"), 3);
}

// SQLite promises that a crash of the system or a power cut corrupts no file
// under write-ahead logging with writes synchronous at its checkpoints, and
// over the rollback journal only with full synchronous writes. Fresh and
// older files go over to the log; a file that another connection holds over
// the rollback journal cannot until it lets go, and meanwhile its opener
// writes fully synchronously.
TEST_F(ListingsDatabaseTest, EveryConnectionWritesSoThatAPowerCutCorruptsNoFile) {
  // Gives the journal mode and the synchronous level as one text: "wal 1" is write-ahead logging
  // with normal synchronous writes, "delete 2" the rollback journal with full ones.
  const auto mode_of = [](IDB& db) {
    ComPtr<IDBTable> row = db.GetTable("pragma journal_mode");
    return std::string(row->Field(0)) + " " + std::to_string(db.GetInt("pragma synchronous"));
  };
  const std::string fresh = Path("fresh/listings.1.dat");
  // The temporary pointer lives until the end of the statement, so the connection is still open
  // while its settings are read and closes right after.
  EXPECT_EQ(mode_of(*OpenListingsDatabase(fresh)), "wal 1");
  const std::string old = MakeFile("old.dat");
  EXPECT_EQ(mode_of(*OpenListingsDatabase(old)), "wal 1");
  // Write-ahead logging is stored in the file, so a separate program sees it too.
  EXPECT_EQ(Sqlite(old, "pragma journal_mode"), "wal\n");

  const std::string held = MakeFile("held.dat");
  // Opened and closed at once to bring the schema up to date. Otherwise the open below would have
  // an upgrade to write and would wait for the holder's lock. The next line then takes the file
  // back to the rollback journal, which works only while no other connection has it open.
  OpenListingsDatabase(held);
  EXPECT_EQ(Sqlite(held, "pragma journal_mode = delete"), "delete\n");
  {
    // OpenListingsDatabase would move the file to write-ahead logging again, so the holder is
    // opened one layer lower.
    ComPtr<IDB> holder = solvan::db::OpenCreatedDatabase(held, "", false);
    holder->BeginTransaction();
    // After a write the transaction surely holds the write lock. Over the rollback journal others
    // can still read until the commit, so the next open can find the schema current.
    holder->Exec("insert into genres ( genre ) values ( 'held' )");
    ComPtr<IDB> db = OpenListingsDatabase(held);
    EXPECT_EQ(mode_of(*db), "delete 2");
    holder->Commit();
    EXPECT_EQ(db->GetInt("select count(*) from genres where genre = 'held'"), 1);
  }
  // Holder and second connection are both gone with the block, so nothing keeps the file from
  // going over to the log now.
  EXPECT_EQ(mode_of(*OpenListingsDatabase(held)), "wal 1");
}

TEST_F(ListingsDatabaseTest, UpgradesOlderFiles) {
  // A version that is not a number is upgraded like version 1. A file without the version row is
  // left at its old schema and keeps reading as -1.
  struct {
    const char* name;
    std::string extra_sql;
    int32_t version;           // after opening
    bool recorded_programs;    // the table exists
    bool duplicates;           // repeating_schedules has the column
    const char* recorded_rows;
  } cases[] = {
      {"v1.dat", "", 3, true, true, ""},
      {"v2.dat", kV2Sql, 3, true, true, "k1|1|2|Old|Show\n"},
      {"not-a-number.dat", "update parameters set param_value = 'abc' where param_name = 'schema-version';", 3,
       true, true, ""},
      {"no-version.dat", "delete from parameters where param_name = 'schema-version';", -1, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeFile(c.name, c.extra_sql);
    ComPtr<IDB> db = OpenListingsDatabase(file);
    EXPECT_EQ(ReadListingsSchemaVersion(*db), c.version);
    db = nullptr;
    const std::string tables = Sqlite(file, "select name from sqlite_master where type = 'table'");
    EXPECT_EQ(tables.find("recorded_programs") != std::string::npos, c.recorded_programs);
    // A table of this name must not stay behind after the upgrade.
    EXPECT_EQ(tables.find("temp_rs"), std::string::npos);
    if (c.recorded_programs) {
      EXPECT_EQ(Sqlite(file, "select * from recorded_programs"), c.recorded_rows);
    }
    if (c.duplicates) {
      // The last field is the added duplicates column, 0 for older rules. The apostrophe in
      // O'Brien and the quotes in the filter must come through unchanged.
      EXPECT_EQ(Sqlite(file, "select * from repeating_schedules order by rs_id"),
                "1|0|1|The News|0|0|60|120|5|0|0|daily||0|/rec/|high|3|1|anna|0\n"
                "2|1|2|O'Brien|0|0|0|0|0|0|0||title = \"x\"|0|||0|0|bob|0\n");
    } else {
      EXPECT_EQ(Sqlite(file, "select count(*) from pragma_table_info('repeating_schedules')"), "19\n");
    }
    // Nothing else moved.
    EXPECT_EQ(Sqlite(file, "select param_value from parameters where param_name = 'schedule-data-version'"), "7\n");
    EXPECT_EQ(Sqlite(file, "select title from programs"), "The News\n");
  }
}

// Files made when deleted recordings' ids were given again keep every row
// and from now on give each id once.
TEST_F(ListingsDatabaseTest, OlderFilesKeepTheirRecordingsAndGiveNoIdTwice) {
  // The file already says version 3, so what this test expects cannot hang on a version step. Its
  // second schedule is a deleted one, which has to survive as well.
  const std::string file = MakeFile("reuse.dat", std::string(kV2Sql) +
      "alter table repeating_schedules add column duplicates integer;\n"
      "update parameters set param_value = '3' where param_name = 'schema-version';\n"
      "insert into schedules values ( 1, 0, 1, 1, 5, 0, 'The News', 10, 20 );\n"
      "insert into schedules values ( 2, 1, 1, 1, 5, 1, 'Gone', 30, 40 );\n");
  ComPtr<IDB> db = OpenListingsDatabase(file);
  db = nullptr;
  // The script inserts nine values per row; the empty fields after them are columns that opening
  // adds.
  EXPECT_EQ(Sqlite(file, "select * from schedules order by schedule_id"),
            "1|0|1|1|5|0|The News|10|20|||||||||||||\n2|1|1|1|5|1|Gone|30|40|||||||||||||\n");
  // SQLite drops a table's indexes together with the table, so if opening makes the table anew, it
  // has to make these five again.
  EXPECT_EQ(Sqlite(file, "select count(*) from sqlite_master where name like 'idx_schedules_%'"), "5\n");
  EXPECT_EQ(Sqlite(file, "select rs_id , title from repeating_schedules order by rs_id"),
            "1|The News\n2|O'Brien\n");
  db = OpenListingsDatabase(file);
  // Id 2 is the highest in both tables. A plain integer key would give the highest remaining id
  // plus one, which is 2 again; the expected 3 shows that the file remembers ids already given.
  db->Exec("delete from schedules where schedule_id = 2; delete from repeating_schedules where rs_id = 2;");
  db->Exec("insert into schedules ( schedule_id ) values ( null ); "
           "insert into repeating_schedules ( rs_id ) values ( null );");
  EXPECT_EQ(Sqlite(file, "select max( schedule_id ) from schedules; select max( rs_id ) from repeating_schedules;"),
            "3\n3\n");
}

TEST_F(ListingsDatabaseTest, ErrorTexts) {
  // A file of random bytes.
  const std::string noise = Path("noise.dat");
  {
    // The fixed seed writes the same bytes in each run.
    std::mt19937 random(7);
    std::ofstream out(noise, std::ios::binary);
    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(random()));
  }
  const std::string noise_error = ErrorOf(noise);
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // message; the rest is left to the reason.
  EXPECT_EQ(noise_error.rfind("Failed to open TV listings database \"" + noise + "\" : ", 0), 0u) << noise_error;
  EXPECT_NE(noise_error.find("not a database"), std::string::npos) << noise_error;

  // No folder part at all.
  EXPECT_EQ(ErrorOf("listings.1.dat").rfind("Failed to create TV listings database in \"\" : ", 0), 0u);

  // A folder below a plain file cannot be made: the file cannot be created.
  std::ofstream(Path("plain")) << "x";
  // Although it is the folder that cannot be made, the expected message names the file, unlike the
  // case without a folder part above.
  const std::string below_file = Path("plain/tv/listings.1.dat");
  EXPECT_EQ(ErrorOf(below_file).rfind("Failed to create TV listings database \"" + below_file + "\" : ", 0), 0u)
      << ErrorOf(below_file);
}

TEST_F(ListingsDatabaseTest, AnUnwritableFolderFailsToCreate) {
  const std::string folder = Path("locked");
  fs::create_directories(folder);
  // Mode 0555 lets anyone enter and list the folder but not add a file. The test's own folder is
  // opened to others as well, or the other user could not reach the locked one and would fail for
  // a different reason.
  chmod(folder.c_str(), 0555);
  chmod(dir_.c_str(), 0755);
  const std::string file = folder + "/listings.2.dat";
  // The superuser writes anywhere: the open then runs as another user.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Giving up superuser rights cannot be undone, so it happens in a child, which sends the error
  // text back through the pipe.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The group goes first: once the user has changed, the process may no longer change its group.
    // Exit codes 3 and 4 tell a failed switch and a failed write from a finished run.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string error;
    try {
      OpenListingsDatabase(file);
      error = "no error";
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (write(fds[1], error.data(), error.size()) < 0) _exit(4);
    // Leaves without running destructors, so the child does not remove the temporary folder that
    // the parent still uses.
    _exit(0);
  }
  // While the parent holds the write end, its read loop would never see the end of the data.
  close(fds[1]);
  std::string error;
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Comes before the assertion, which leaves the test when it fails, so the folder is writable
  // again for the clean-up either way.
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(error.rfind("Failed to create TV listings database \"" + file + "\" : ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ListingsDatabaseTest, AnUpgradeKilledAtAnyMomentLosesNoSeriesRule) {
  const std::string pristine = MakeFile("pristine.dat");
  const std::string file = Path("listings.1.dat");
  // How long a whole run takes here, so that the kills fall all over it.
  fs::copy_file(pristine, file);
  // Measures one undisturbed run, process start included. If it takes 8000 microseconds, each kill
  // below falls between 0 and 8000 after the start.
  const auto begin = std::chrono::steady_clock::now();
  auto [status, out] = RunProgram({SOLVAN_TVENGINE, "open", file});
  const auto full_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(out, "3\n");

  // Seeded differently each time, so repeated runs try other moments; a failure may not come back
  // at the same round.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> moment(0, full_run.count());
  for (int round = 0; round < 20; ++round) {
    // What the killed run left beside the file belongs to it alone.
    for (const char* beside : {"", "-journal", "-wal", "-shm"}) fs::remove(file + beside);
    // copy_file raises an error when the target exists, so the removal above has to come first.
    fs::copy_file(pristine, file);
    Spawned child = Spawn({SOLVAN_TVENGINE, "open", file});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(child.pid(), SIGKILL);
    // Waits for the killed process to end, so that it no longer holds any lock when the checks
    // begin.
    Finish(child);

    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(Sqlite(file, "pragma integrity_check"), "ok\n");
    const std::string version =
        Sqlite(file, "select param_value from parameters where param_name = 'schema-version'");
    // One step or both committed, or none.
    EXPECT_TRUE(version == "1\n" || version == "2\n" || version == "3\n") << version;
    // Both rules must be there whichever version the kill left, so no committed state may lack
    // them.
    EXPECT_EQ(Sqlite(file, "select rs_id, title from repeating_schedules order by rs_id"),
              "1|The News\n2|O'Brien\n");
    EXPECT_EQ(Sqlite(file, "select count(*) from sqlite_master where name = 'temp_rs'"), "0\n");
    // The next open has to finish the work from wherever the kill stopped it, including the
    // duplicates value of both rules.
    ComPtr<IDB> db = OpenListingsDatabase(file);
    EXPECT_EQ(ReadListingsSchemaVersion(*db), 3);
    EXPECT_EQ(db->GetInt("select count(*) from repeating_schedules where duplicates = 0"), 2);
  }
}

TEST_F(ListingsDatabaseTest, ProcessesOpeningOneFileAtOnceAllSucceed) {
  const std::string pristine = MakeFile("pristine.dat");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // An old file to upgrade, and a missing one to create.
    const std::string old_file = Path("old" + std::to_string(round) + ".dat");
    const std::string new_file = Path("new" + std::to_string(round) + "/listings.1.dat");
    fs::copy_file(pristine, old_file);
    for (const std::string& file : {old_file, new_file}) {
      std::vector<Spawned> children;
      // All three are started before the first is waited for, so that their opens can overlap.
      for (int i = 0; i < 3; ++i) children.push_back(Spawn({SOLVAN_TVENGINE, "open", file}));
      for (Spawned& child : children) {
        auto [status, out] = Finish(child);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "3\n");
      }
      // Had two processes both filled the new file, there would be a second tuner row or extra
      // parameters.
      EXPECT_EQ(Sqlite(file, "select count(*) from parameters"), "3\n");
      EXPECT_EQ(Sqlite(file, "select count(*) from tuners"), "1\n");
    }
    EXPECT_EQ(Sqlite(old_file, "select count(*) from repeating_schedules where duplicates = 0"), "2\n");
  }
}

TEST_F(ListingsDatabaseTest, AFileWhoseCreationNeverCommittedIsCreatedAgain) {
  // What a crash right after the file came into being leaves behind.
  const std::string file = Path("listings.4.dat");
  // Leaves a file of zero bytes, which SQLite takes for an empty database. The opener therefore
  // has to look for the schema and not just for the file.
  std::ofstream(file).close();
  ComPtr<IDB> db = OpenListingsDatabase(file);
  EXPECT_EQ(ReadListingsSchemaVersion(*db), 3);
  EXPECT_EQ(db->GetInt("select count(*) from tuners"), 1);
}

// The program exits with 2 when the command is missing, incomplete or unknown, and with 1 when the
// open itself fails, printing the reason.
TEST(TvEngineProgram, BadCommandLines) {
  EXPECT_EQ(RunProgram({SOLVAN_TVENGINE}).first, 2);
  EXPECT_EQ(RunProgram({SOLVAN_TVENGINE, "open"}).first, 2);
  EXPECT_EQ(RunProgram({SOLVAN_TVENGINE, "drop", "x"}).first, 2);
  auto [status, out] = RunProgram({SOLVAN_TVENGINE, "open", "listings.1.dat"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("Failed to create TV listings database in \"\" : ", 0), 0u) << out;
}

}  // namespace
