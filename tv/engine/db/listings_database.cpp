#include "tv/engine/db/listings_database.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "tv/engine/db/busy_wait.h"

using solvan::com::ComPtr;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::db::KeepTemporariesInMemory;
using solvan::db::OpenCreatedDatabase;

namespace solvan::tv {

namespace {

// The columns of repeating_schedules up to (not including) duplicates, which
// version 3 added.
constexpr const char* kRepeatingScheduleColumnsV2 =
    "rs_id, rs_type, priority, title, hard_padding_before, hard_padding_after, soft_padding_before, "
    "soft_padding_after, channel_id, start_time, end_time, frequency, search_criteria, keep_until, folder, "
    "quality, keep_at_most, repeats, created_by";

constexpr const char* kCreateRecordedPrograms =
    "create table recorded_programs ( equality_key char primary key, start_time integer, end_time integer, "
    "title char, subtitle char );";

// The time-slice search of a channel (end after the slice's start, start
// before its end) reads only the programmes still running at the start: in a
// guide imported in time order, one or two. Files made before it existed get
// it at their next update.
constexpr const char* kCreateChannelEndIndex =
    "create index if not exists idx_programs_channel_end_time on programs ( channel_id, end_time, start_time );";

// Recordings keep their ids for good (autoincrement): a holder of a deleted
// recording's id (a tuner's notification, the recorded-programmes log) never
// meets another recording under it.
std::string CreateSchedules(const std::string& name) {
  return "create table " + name +
         " ( schedule_id integer primary key autoincrement, deleted integer, tuner_id integer, "
         "program_id integer, channel_id integer, rs_id integer, title char, start_time integer, end_time integer, "
         "hard_padding_before integer, hard_padding_after integer, soft_padding_before integer, "
         "soft_padding_after integer, delete_on_conflict integer, wake_up integer, keep_until integer, folder char, "
         "quality char, created_by char, deleted_by char, reason char, status char );";
}

constexpr const char* kCreateSchedulesIndexes =
    "create index idx_schedules_deleted on schedules ( deleted );"
    "create index idx_schedules_start_time on schedules ( start_time );"
    "create index idx_schedules_end_time on schedules ( end_time );"
    "create index idx_schedules_program_id on schedules ( program_id );"
    "create index idx_schedules_rs_id on schedules ( rs_id );";

constexpr const char* kCreateRepeatingSchedules =
    "create table repeating_schedules ( rs_id integer primary key autoincrement, rs_type integer, priority integer, "
    "title char, hard_padding_before integer, hard_padding_after integer, soft_padding_before integer, "
    "soft_padding_after integer, channel_id integer, start_time integer, end_time integer, frequency char, "
    "search_criteria char, keep_until integer, folder char, quality char, keep_at_most integer, repeats integer, "
    "created_by char, duplicates integer );";

// The tables in the order programmes, details, genres, words, people,
// channels, channel lists, recordings, tuners, series rules, lost and recorded
// programmes, parameters; each table's indexes directly after it. The
// programme object reads programs by column position.
// One transaction, on a file that no other opener sees yet.
std::string CreationScript() {
  std::string s;
  s += "begin transaction;";
  s += "create table programs ( id integer primary key, channel_id integer, external_id char, start_time integer, "
       "end_time integer, title char, subtitle char, tv_rating char, movie_rating char, program_type char, "
       "sort_title char, search_title char, schedule_id integer );";
  s += "create index idx_programs_channel_id on programs ( channel_id );";
  s += kCreateChannelEndIndex;
  s += "create index idx_programs_external_id on programs ( external_id );";
  s += "create index idx_programs_start_time on programs ( start_time );";
  s += "create index idx_programs_end_time on programs ( end_time );";
  s += "create index idx_programs_sort_title on programs ( sort_title );";
  s += "create index idx_programs_search_title on programs ( search_title );";
  s += "create index idx_programs_schedule_id on programs ( schedule_id );";
  s += "create table program_details ( id integer primary key, long_desc char, short_desc char, part_num integer, "
       "num_of_parts integer, is_cc integer, is_stereo integer, is_repeat integer, is_subtitled integer, "
       "is_jip integer, is_sap integer, is_blackout integer, is_sex_rating integer, is_violence_rating integer, "
       "is_language_rating integer, is_dialog_rating integer, is_fv_rating integer, is_enhanced integer, "
       "is_3d integer, is_letterbox integer, is_hdtv integer, is_dvs integer, is_made_for_tv integer, dolby char, "
       "premiere_finale char, advisories char, year integer, run_time integer, color char, language char, "
       "origin_country char, source_type char, show_type char, holiday char, episode_num char, "
       "origin_network char, origin_studio char, original_air_date char, season_num integer, "
       "season_episode_num integer );";
  s += "create table program_genres ( program_id integer, genre_id integer, relevance integer, "
       "primary key ( program_id, genre_id ) );";
  s += "create table genres ( genre_id integer primary key, genre char );";
  s += "create unique index idx_genres on genres ( genre );";
  s += "create table program_words ( program_id integer primary key, words char );";
  s += "create table program_people ( program_id integer, person_id integer, role_id integer, relevance integer, "
       "primary key ( program_id, person_id, role_id ) );";
  s += "create table roles ( role_id integer primary key, role char );";
  s += "create unique index idx_roles_role on roles ( role );";
  s += "create table people ( person_id integer primary key, name char, search_name char );";
  s += "create unique index idx_people_name on people ( name );";
  s += "create index idx_people_search_name on people ( search_name );";
  s += "create table channels ( channel_id integer primary key, external_id char, number integer, short_name char, "
       "long_name char, network char, frequency char, image_id char, wanted integer );";
  s += "create index idx_channels_external_id on channels ( external_id );";
  s += "create index idx_channels_number on channels ( number );";
  s += "create table channel_lists ( list_id integer primary key, name char, users char );";
  s += "create table channel_list_channels ( list_id integer, channel_id integer, order_number integer );";
  s += "create index idx_clc_list_id on channel_list_channels ( list_id );";
  s += CreateSchedules("schedules");
  s += kCreateSchedulesIndexes;
  s += "create table schedule_data ( schedule_id integer, prop_name char, prop_value char );";
  s += "create index idx_schedule_data on schedule_data ( schedule_id );";
  s += "create table tuners ( tuner_id integer primary key, tuner_name char, external_id char, config char );";
  s += kCreateRepeatingSchedules;
  s += "create table lost_schedules ( schedule_id integer primary key );";
  s += kCreateRecordedPrograms;
  s += "create table parameters ( param_name char primary key, param_value char );";
  s += "insert into parameters ( param_name, param_value ) values ( 'schema-version', '3' );";
  s += "insert into parameters ( param_name, param_value ) values ( 'listings-data-version', '1' );";
  s += "insert into parameters ( param_name, param_value ) values ( 'schedule-data-version', '1' );";
  s += "insert into tuners ( tuner_id ) values ( 1 );";
  s += "commit;";
  return s;
}

// Write-ahead logging, synchronous at its checkpoints: under it a crash of
// the system or a power cut corrupts no file (the last commits may be lost).
// Over the rollback journal that takes full synchronous writes, which cost an
// update two thirds more time. The log and its index lie beside the file
// ("-wal", "-shm"); whoever moves or removes the file treats them with it.
// After a checkpoint the log is cut back, so that an update's worth of pages
// does not stay on the disk.
constexpr const char* kConnectionSettings =
    "PRAGMA cache_size = 5000;PRAGMA journal_size_limit = 4194304;PRAGMA count_changes=OFF;PRAGMA temp_store=2;";

// Puts the file in write-ahead logging (it stays so) and sets the writes to
// match. A file that another connection is reading over the rollback journal
// cannot change now: this connection writes with full synchronous writes,
// as safe, and a later opener changes the file.
void UseWriteAheadLog(IDB& db) {
  bool logged = false;
  try {
    ComPtr<IDBTable> mode = db.GetTable("PRAGMA journal_mode = WAL");
    logged = !mode->Eof() && mode->Field(0) && SameText(mode->Field(0), "wal");
  } catch (const std::exception& e) {
    if (!IsBusyError(e)) throw;
  }
  db.Exec(logged ? "PRAGMA synchronous = NORMAL;" : "PRAGMA synchronous = FULL;");
}

constexpr auto kLockWait = std::chrono::seconds(30);

// Runs `step` in one immediate transaction and commits it. A commit that
// meets readers of other connections is tried again; it stays pending
// meanwhile.
template <class Step>
void InWriteTransaction(IDB& db, Step step) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  UntilNotBusy(deadline, [&] { db.BeginTransaction(); });
  try {
    step();
    UntilNotBusy(deadline, [&] { db.Commit(); });
  } catch (...) {
    try {
      db.Rollback();
    } catch (const std::exception&) {
      // The first error is the one to report.
    }
    throw;
  }
}

// The stored version: a text that is no whole number counts as version 1.
int32_t VersionValue(const char* text) {
  const std::string trimmed = Trim(text ? text : "");
  int32_t value = 0;
  const char* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  return ec == std::errc() && ptr == end && !trimmed.empty() ? value : 1;
}

// One step of the upgrade, on the version found with the lock held; false
// when nothing is left to do.
bool UpgradeStep(IDB& db) {
  ComPtr<IDBTable> row = db.GetTable("select param_value from parameters where param_name = 'schema-version'");
  if (row->Eof()) return false;
  const int32_t version = VersionValue(row->Field(0));
  if (version < 2) {
    db.Exec(kCreateRecordedPrograms);
    db.Exec("update parameters set param_value = 2 where param_name = 'schema-version'");
    return true;
  }
  if (version < 3) {
    db.Exec("create table temp_rs as select * from repeating_schedules");
    db.Exec("drop table repeating_schedules");
    db.Exec(kCreateRepeatingSchedules);
    db.Exec(std::string("insert into repeating_schedules ( ") + kRepeatingScheduleColumnsV2 +
            " ) select * from temp_rs");
    db.Exec("drop table temp_rs");
    db.Exec("update repeating_schedules set duplicates = 0");
    db.Exec("update parameters set param_value = 3 where param_name = 'schema-version'");
    return true;
  }
  return false;
}

// The recordings' tables of files made before their ids were kept for good.
bool ReusesIds(IDB& db) {
  return db.GetInt("select count(*) from sqlite_master where type = 'table' and name in ( 'schedules' , "
                   "'repeating_schedules' ) and sql not like '%autoincrement%'") > 0;
}

// Copies every row of `from` into `to`, by the columns both tables have.
void CopyRows(IDB& db, const std::string& from, const std::string& to) {
  std::string columns;
  for (ComPtr<IDBTable> row = db.GetTable("select name from pragma_table_info('" + from + "') where name in ( "
                                          "select name from pragma_table_info('" + to + "') ) order by cid");
       !row->Eof(); row->Next())
    columns += (columns.empty() ? "" : ", ") + std::string(row->Field(0));
  db.Exec("insert into " + to + " ( " + columns + " ) select " + columns + " from " + from);
}

// Rebuilds those tables with every row and id; the new tables remember the
// highest id they were given.
bool KeepIdsStep(IDB& db) {
  if (!ReusesIds(db)) return false;
  const auto without_autoincrement = [&](const std::string& table) {
    return db.GetInt("select count(*) from sqlite_master where type = 'table' and name = '" + table +
                     "' and sql not like '%autoincrement%'") > 0;
  };
  if (without_autoincrement("schedules")) {
    db.Exec(CreateSchedules("new_schedules"));
    CopyRows(db, "schedules", "new_schedules");
    db.Exec("drop table schedules");
    db.Exec("alter table new_schedules rename to schedules");
    db.Exec(kCreateSchedulesIndexes);
  }
  if (without_autoincrement("repeating_schedules")) {
    db.Exec("alter table repeating_schedules rename to old_repeating_schedules");
    db.Exec(kCreateRepeatingSchedules);
    CopyRows(db, "old_repeating_schedules", "repeating_schedules");
    db.Exec("drop table old_repeating_schedules");
  }
  return false;
}

// Whether UpgradeStep or KeepIdsStep has work: a version row below the
// current one, or tables that reuse ids.
bool NeedsUpgrade(IDB& db) {
  ComPtr<IDBTable> row = db.GetTable("select param_value from parameters where param_name = 'schema-version'");
  if (row->Eof()) return false;
  return VersionValue(row->Field(0)) < kListingsSchemaVersion || ReusesIds(db);
}

std::string FolderPart(const std::string& file_name) {
  const size_t slash = file_name.rfind('/');
  return slash == std::string::npos ? std::string() : file_name.substr(0, slash + 1);
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

[[noreturn]] void Fail(const char* format, const std::string& name, const std::exception& e) {
  throw std::runtime_error(Format(format, {name, e.what()}));
}

}  // namespace

std::string ListingsFileName(int32_t lineup_id) { return ListingsFileName(GetDataFolder(), lineup_id); }

std::string ListingsFileName(const std::string& data_folder, int32_t lineup_id) {
  return Format("%stv/listings.%d.dat", {data_folder, lineup_id});
}

std::string LineupsFileName() { return LineupsFileName(GetLibraryFolder()); }

std::string LineupsFileName(const std::string& library_folder) { return library_folder + "tv/lineups.dat"; }

int32_t ReadListingsSchemaVersion(IDB& db) {
  ComPtr<IDBTable> row = db.GetTable("select param_value from parameters where param_name = 'schema-version'");
  if (row->Eof()) return -1;
  return VersionValue(row->Field(0));
}

void AddMissingListingsIndexes(IDB& db) { db.Exec(kCreateChannelEndIndex); }

ComPtr<IDB> OpenListingsDatabase(const std::string& file_name) {
  const std::string folder = FolderPart(file_name);
  try {
    if (folder.empty()) throw std::runtime_error("Unable to create directory");
    std::error_code ec;
    // A folder that cannot be made shows as the failure to create the file.
    if (!std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
  } catch (const std::exception& e) {
    Fail("Failed to create TV listings database in \"%s\" : %s", folder, e);
  }

  // A file without tables is one whose creation never finished (a crash): it
  // is made again. A new file is made whole under another name and then put
  // in place, so other openers see no file or a complete one.
  bool creating = !FileExists(file_name);
  ComPtr<IDB> db;
  try {
    bool created = false;
    // Another opener's upgrade step holds the file for a moment.
    UntilNotBusy(std::chrono::steady_clock::now() + kLockWait,
                 [&] { db = OpenCreatedDatabase(file_name, CreationScript(), true, &created); });
    creating = false;
    // A file of the current version is opened without taking the write
    // lock, so that opening succeeds beside a writer (a running update).
    bool more = false;
    if (!created) UntilNotBusy(std::chrono::steady_clock::now() + kLockWait, [&] { more = NeedsUpgrade(*db); });
    while (more) InWriteTransaction(*db, [&] { more = UpgradeStep(*db) || KeepIdsStep(*db); });
    UseWriteAheadLog(*db);
    db->Exec(kConnectionSettings);
    KeepTemporariesInMemory(*db);
    db->SetNestedTransactions(true);
  } catch (const std::exception& e) {
    if (creating)
      Fail("Failed to create TV listings database \"%s\" : %s", file_name, e);
    else
      Fail("Failed to open TV listings database \"%s\" : %s", file_name, e);
  }
  return db;
}

}  // namespace solvan::tv
