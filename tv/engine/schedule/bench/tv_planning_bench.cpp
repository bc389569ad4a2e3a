// Saving repeating schedules on a full guide: 14 days of 300 channels, 1,000
// stored one-off schedules on 4 tuners and 2,000 recordings in the library's
// recordings section. Three rules are saved in mode 1, each on a fresh copy
// of the file: a search rule of about 1,000 showings, an "every-day" time
// rule and a first-runs-only search rule with TV_DUPLICATES_NONE.
//
// For each: the save's time, the planning's time (the same steps run on
// their own and rolled back), how long the save held the write lock (its
// outermost transaction), and the statements the scheduler's connection ran,
// per planned recording. The listings' own search runs on its connection and
// is not counted. The same statements are then replayed through a plain
// sqlite3 loop on a fresh copy of the file, for the cost of the engine's
// own layers beside that of SQLite.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "interfaces/library.h"
#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/tvengine/make_listings.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::com::TComObject;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::OleCheck;
using solvan::text::FormatArgs;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;
using solvan::files::kInstallKeyPath;

namespace {

using Clock = std::chrono::steady_clock;

// One statement as the connection ran it: its text and bound values; "exec"
// statements may hold several and bind nothing.
struct TRecordedStatement {
  // The arguments are copied into a vector because a caller's braced list ends with its call,
  // while Replay() reads them after the whole save.
  std::string sql;
  std::vector<SQLArg> args;
  bool exec = false;
};

// Counts the statements of a connection and times its outermost transaction.
class TCountingDB final : public TComObject<IDB> {
 public:
  // Passes calls on to inner and notes their SQL on the way. The using lines below keep IDB's
  // other overloads of these names visible, which the overrides in this class would otherwise
  // hide.
  explicit TCountingDB(ComPtr<IDB> inner) : inner_(std::move(inner)) {}
  using IDB::ExecArgs;
  using IDB::ExecFmt;
  using IDB::GetIntArgs;
  using IDB::GetIntFmt;
  using IDB::GetTableArgs;
  using IDB::GetTableFmt;
  using IDB::GetTableReadOnly;
  // The comma operator notes the statement first and then returns the inner call's result. A
  // statement that throws is therefore still counted and recorded.
  ComPtr<IDBTable> GetTable(const std::string& sql) override { return Note(sql), inner_->GetTable(sql); }
  ComPtr<IDBTable> GetTableFmt(const std::string& f, FormatArgs a) override {
    // The text is formatted here only for the record; the inner connection gets the format and its
    // arguments unchanged and formats them itself.
    return Note(Format(f, a)), inner_->GetTableFmt(f, a);
  }
  // Marked as exec because the text may hold several statements: sqlite3_prepare_v2 compiles just
  // the first one, so the replay has to use sqlite3_exec.
  void Exec(const std::string& sql) override { Note(sql, {}, true), inner_->Exec(sql); }
  void ExecFmt(const std::string& f, FormatArgs a) override { Note(Format(f, a), {}, true), inner_->ExecFmt(f, a); }
  int32_t GetInt(const std::string& sql) override { return Note(sql), inner_->GetInt(sql); }
  int32_t GetIntFmt(const std::string& f, FormatArgs a) override { return Note(Format(f, a)), inner_->GetIntFmt(f, a); }
  // The inner call comes first, so waiting for the lock is not counted as holding it, and a begin
  // that throws leaves the depth as it was.
  void BeginTransaction() override {
    inner_->BeginTransaction();
    Opening();
  }
  bool TryBeginTransaction() override {
    // A failed attempt opens no level: nothing is recorded and no Commit or Rollback may follow
    // for it.
    if (!inner_->TryBeginTransaction()) return false;
    Opening();
    return true;
  }
  // The clock stops after the inner commit, so the commit's own work counts as time under the
  // lock. The text is built from the depth before Closing() lowers it: at depth 2 it is "release
  // s2", at depth 1 "commit".
  void Commit() override {
    inner_->Commit();
    Closing(depth_ == 1 ? "commit" : "release s" + std::to_string(depth_));
  }
  // In SQLite "rollback to" undoes the work but leaves the savepoint open, so a release must
  // follow to end the level. Both go into one recorded text.
  void Rollback() override {
    inner_->Rollback();
    Closing(depth_ == 1 ? "rollback"
                        : "rollback to s" + std::to_string(depth_) + " ; release s" + std::to_string(depth_));
  }
  // This call and the next two pass straight through and are neither counted nor recorded.
  int32_t LastInsertRowId() override { return inner_->LastInsertRowId(); }
  bool InTransaction() override { return inner_->InTransaction(); }
  void SetNestedTransactions(bool on) override { inner_->SetNestedTransactions(on); }
  ComPtr<IDBTable> GetTableArgs(const std::string& sql, SQLArgs p) override {
    return Note(sql, p), inner_->GetTableArgs(sql, p);
  }
  void ExecArgs(const std::string& sql, SQLArgs p) override { Note(sql, p), inner_->ExecArgs(sql, p); }
  int32_t GetIntArgs(const std::string& sql, SQLArgs p) override { return Note(sql, p), inner_->GetIntArgs(sql, p); }
  ComPtr<IDBTable> GetTableReadOnly(const std::string& sql, SQLArgs p) override {
    return Note(sql, p), inner_->GetTableReadOnly(sql, p);
  }

  // Forgets what was counted and recorded.
  void Reset() {
    // Leaves depth_ and since_ alone, so call it only with no transaction open; otherwise the
    // record would begin in the middle of one and could not be replayed.
    count = 0;
    locked_seconds = 0;
    statements.clear();
  }

  // Raised by Note() alone. Transaction statements are recorded but not counted, so the vector
  // below can be longer than this number.
  int64_t count = 0;
  // Sum over all outermost transactions since the last Reset(); nested levels add nothing of their
  // own.
  double locked_seconds = 0;
  // Every statement in order, transaction levels as the statements that the
  // connection runs for them.
  std::vector<TRecordedStatement> statements;

 private:
  // An exec text counts as one statement, however many it holds.
  void Note(std::string sql, SQLArgs args = {}, bool exec = false) {
    ++count;
    statements.push_back(TRecordedStatement{std::move(sql), std::vector<SQLArg>(args.begin(), args.end()), exec});
  }
  void Opening() {
    // Only the step from 0 to 1 starts the clock. The name uses the raised depth, so the first
    // nested level is s2, the same number that Commit() and Rollback() use to close it.
    if (depth_++ == 0) since_ = Clock::now();
    statements.push_back(
        TRecordedStatement{depth_ == 1 ? "begin immediate" : "savepoint s" + std::to_string(depth_), {}, true});
  }
  void Closing(std::string sql) {
    statements.push_back(TRecordedStatement{std::move(sql), {}, true});
    // Only the step from 1 to 0 adds to the locked time. The test for depth_ > 0 keeps the depth
    // from going below zero.
    if (depth_ > 0 && --depth_ == 0) locked_seconds += std::chrono::duration<double>(Clock::now() - since_).count();
  }

  ComPtr<IDB> inner_;
  // Levels opened through this object; a transaction begun directly on the inner connection is not
  // seen here.
  int depth_ = 0;
  Clock::time_point since_;
};

// Runs the statements on the file through SQLite's own calls: prepare, bind,
// step through every row reading each column, finalize. Answers the seconds.
double Replay(const std::string& file, const std::vector<TRecordedStatement>& statements) {
  // The file must be in the state the recorded statements started from, since they are run again
  // with the same values. Failed statements are counted and reported on stderr but do not stop the
  // run; -1 is the answer when the file cannot be opened.
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "replay: cannot open %s\n", file.c_str());
    return -1;
  }
  // The engine's connection settings, and the tables read once, as the
  // save found them after the planning run.
  sqlite3_exec(db,
               "PRAGMA cache_size = 5000;PRAGMA synchronous=OFF;PRAGMA temp_store=2;"
               "select count(*) , sum( length( title ) ) from schedules;"
               "select count(*) , sum( length( title ) ) from programs;",
               nullptr, nullptr, nullptr);
  // Started after the settings and the first read of the tables, so neither is part of the result.
  const auto begin = Clock::now();
  int failures = 0;
  for (const TRecordedStatement& s : statements) {
    if (s.exec) {
      // sqlite3_exec stops at the first error in a text, so a text with several statements adds at
      // most one failure.
      failures += sqlite3_exec(db, s.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK;
      continue;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, s.sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ++failures;
      continue;
    }
    for (size_t i = 0; i < s.args.size(); ++i) {
      const SQLArg& a = s.args[i];
      // SQLite numbers its parameters from 1, the vector from 0.
      const int at = static_cast<int>(i + 1);
      switch (a.kind()) {
        case SQLArg::Kind::Null: sqlite3_bind_null(st, at); break;
        case SQLArg::Kind::Integer: sqlite3_bind_int64(st, at, a.integer()); break;
        case SQLArg::Kind::Real: sqlite3_bind_double(st, at, a.real()); break;
        // SQLITE_STATIC has SQLite keep the pointer instead of copying the text, so the text must
        // stay in place until the statement is finalized. The recorded statements are not changed
        // during the replay and outlast it.
        case SQLArg::Kind::Text: sqlite3_bind_text(st, at, a.text().c_str(), -1, SQLITE_STATIC); break;
      }
    }
    int rc;
    // Fetching columns as text makes SQLite convert numbers too, and strlen walks each value to
    // its end, so reading the data is part of the time. A NULL column gives a null pointer and is
    // skipped.
    size_t bytes = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      for (int c = 0, n = sqlite3_column_count(st); c < n; ++c)
        if (const unsigned char* t = sqlite3_column_text(st, c)) bytes += std::strlen(reinterpret_cast<const char*>(t));
    // The loop ends on anything but a row; SQLITE_DONE is the normal end, and other codes count as
    // failures.
    failures += rc != SQLITE_DONE;
    sqlite3_finalize(st);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  sqlite3_close(db);
  if (failures) std::fprintf(stderr, "replay: %d statements failed\n", failures);
  return seconds;
}

// criteria is used only by rules of another type than TV_RS_TYPE_TIME; a time rule gets its
// channel, frequency and hours in Configure().
struct TRuleSetup {
  const char* name;
  TV_RS_TYPE type;
  std::string criteria;
  TV_REPEATS repeats;
  TV_DUPLICATES duplicates;
};

// Sets up both rules of a round, the one that is only planned and the one that is saved, so that
// the two times belong to the same settings.
void Configure(TTVRepeatingSchedule& rule, const TRuleSetup& r) {
  rule.put_RSType(r.type);
  rule.put_Title(r.name);
  rule.put_CreatedBy("bench");
  if (r.type == TV_RS_TYPE_TIME) {
    rule.put_ChannelID(1);
    rule.put_Frequency("every-day");
    // The hour from 20:00 to 21:00, with the same fixed date in both values.
    rule.put_StartTime(DateFromParts(2000, 1, 1, 20, 0));
    rule.put_EndTime(DateFromParts(2000, 1, 1, 21, 0));
  } else {
    rule.put_SearchCriteria(r.criteria);
  }
  rule.put_Repeats(r.repeats);
  rule.put_Duplicates(r.duplicates);
}

}  // namespace

int main() {
  ScopedTestRegistry registry;
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB}) RegisterTypeLib(LoadTypeLibFile(file).get(), file);
  solvan::tv::AcquireTVTypeLibrary();
  // Ends with a slash because the paths below are made by appending to it.
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tv-planning-bench-" + std::to_string(getpid()))).string() + "/";
  // Written before the library server is loaded and before the library object is created further
  // down.
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("library", folder + "library/");
  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
  // register_server() answers a callable, and the second pair of parentheses runs it. This has to
  // come before CreateComObject() asks for CLSID_MediaLibrary.
  server->register_server()();

  // The guide from today on, so nothing planned is over.
  const DATE today = std::floor(DateFromUnix(std::time(nullptr)));
  // Filled once and then only copied, so the three rules and their replays start from the same
  // guide, schedules and library.
  const std::string master = folder + "master/tv/listings.1.dat";
  solvan::tv::TListingsRecipe recipe;
  recipe.channels = 300;
  recipe.days = 14;
  recipe.first_day = today;
  // 20 to 40 minutes, 30 on average: 300 x 14 x 48 = 201,600 programmes.
  recipe.min_minutes = 20;
  recipe.max_minutes = 40;
  const int64_t programmes = solvan::tv::MakeListings(master, recipe);
  std::mt19937 random(20261215);
  std::string title;
  {
    // The block closes this connection before the copies are made, because copy_file reads the
    // file directly and not through SQLite.
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(master);
    // One series of about 1,000 showings spread over the guide.
    db->Exec("update programs set title = 'Evening Serial' , search_title = 'evening serial' , sort_title = "
             "'Evening Serial' where id % 200 = 7");
    // One id in 200 got the series title above, about 201,600 / 200 = 1,008 showings. The query
    // takes whichever title comes nearest to 1,000, so the rule keeps its size even if another
    // title fits better.
    ComPtr<IDBTable> row = db->GetTable(
        "select title , count(*) from programs group by title order by abs( count(*) - 1000 ) limit 1");
    // Copied into a string declared outside the block, as the rules need the title after this
    // table is gone.
    title = row->Field(0);
    std::printf("%lld programmes; the search rule's title \"%s\" has %s showings\n", static_cast<long long>(programmes),
                title.c_str(), row->Field(1));
    // One transaction for all the inserts; without it each of the 1,000 would commit on its own.
    db->BeginTransaction();
    // The last start is 120 minutes before the end of the 14 days and the longest schedule 90, so
    // the stored schedules stay inside the guide.
    std::uniform_int_distribution<int> minute(0, 14 * 1440 - 120), length(30, 90), tuner(1, 4);
    for (int i = 0; i < 1000; ++i) {
      const int at = minute(random);
      // Inserted directly and not through the scheduler, so stored schedules may overlap on one
      // tuner. Those with i = 0, 4, 8 and so on yield, 250 of the 1,000.
      db->ExecArgs("insert into schedules ( tuner_id , program_id , channel_id , rs_id , title , start_time , end_time , "
                   "hard_padding_before , hard_padding_after , soft_padding_before , soft_padding_after , "
                   "delete_on_conflict , wake_up , keep_until , status , deleted ) values ( ? , 0 , 2 , 0 , 'Stored' , "
                   "? , ? , 0 , 0 , 0 , 0 , ? , 1 , 0 , 'NEW' , 0 )",
                   {tuner(random), DateTimeToPacked(today + at / 1440.0),
                    DateTimeToPacked(today + (at + length(random)) / 1440.0), i % 4 == 0 ? 1 : 0});
    }
    db->Commit();
    // 2,000 recordings, keyed like programmes of the guide.
    ComPtr<IDBTable> keys = db->GetTable("select external_id from programs order by random() limit 2000");
    // The keys come from SQLite's random(), which the fixed seed does not govern, so the recorded
    // programmes differ from run to run, and the results of the rule without duplicates can differ
    // with them.
    ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection("SolvanTVRecordings", VARIANT_TRUE, section.put()));
    for (int i = 0; !keys->Eof(); keys->Next(), ++i) {
      ComPtr<ISLItem> item;
      OleCheck(section->AddItem("Recording " + std::to_string(i), "/rec/" + std::to_string(i) + ".ts", item.put()));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      // A null field is turned into an empty text first, since a std::string must not be built
      // from a null pointer.
      OleCheck(tags->put_Values(Variant("equality-key"), Variant(std::string(keys->Field(0) ? keys->Field(0) : ""))));
      // Spreads the recordings over the rs_id values 0 to 6; keep_until below alternates between 1
      // for even and 0 for odd numbers.
      OleCheck(tags->put_Values(Variant("rs_id"), Variant(std::to_string(i % 7))));
      OleCheck(tags->put_Values(Variant("keep_until"), Variant(std::string(i % 2 ? "0" : "1"))));
      OleCheck(item->SaveTags());
    }
  }

  const TRuleSetup rules[] = {
      {"search", TV_RS_TYPE_SEARCH, "title " + title, TV_REPEATS_ALL, TV_DUPLICATES_ALL},
      {"every-day", TV_RS_TYPE_TIME, "", TV_REPEATS_ALL, TV_DUPLICATES_ALL},
      {"first runs, no duplicates", TV_RS_TYPE_SEARCH, "title " + title, TV_REPEATS_FIRST_RUN_ONLY,
       TV_DUPLICATES_NONE},
  };
  int n = 0;
  for (const TRuleSetup& r : rules) {
    // n is raised here, so the first rule works in copy0 while its replay, named further down,
    // uses replay1.
    const std::string file = folder + "copy" + std::to_string(n++) + "/tv/listings.1.dat";
    // copy_file does not create folders, so the parent path has to exist first.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::copy_file(master, file);
    auto listings = MakeCom<TTVListings>(file, 1);
    // Wraps the connection that listings already has. Scheduler and rule must share this one
    // wrapper, because the transaction depth and the statement order are kept in it; what listings
    // runs itself goes around it.
    auto counted = MakeCom<TCountingDB>(listings->Database());
    auto scheduler = MakeCom<TTVScheduler>(listings.get(), ComPtr<IDB>(counted), 1, 4);

    // The planning alone, rolled back.
    double planning = 0;
    {
      auto rule = MakeCom<TTVRepeatingSchedule>(listings.get(), ComPtr<IDB>(counted));
      Configure(*rule, r);
      rule->SetScheduler(scheduler.get());
      rule->SetPriority(100000);
      auto result = MakeCom<TTVRepeatingScheduleResult>();
      solvan::tv::TRSConflictCounts counts;
      ComPtr<ISolvanLog> none;
      solvan::tv::TRSSaveLog log(nullptr);
      // Begun before the clock starts, so waiting for the write lock is not part of the planning
      // time.
      counted->BeginTransaction();
      const auto begin = Clock::now();
      ComPtr<TTVScheduleList> planned =
          r.type == TV_RS_TYPE_TIME ? rule->PlanTimeRule(*scheduler, log) : rule->PlanSearchRule(*scheduler, log);
      // Each step works on the result of the one before: candidates first, then those left after
      // overlaps among themselves, then the comparison with other schedules, which fills result.
      ComPtr<TTVScheduleList> left = rule->RemoveSelfConflicts(*planned, log);
      rule->AnalyseConflicts(*scheduler, *left, *result, counts, log);
      // Of the three setups only the last gets here: the first asks for all repeats and all
      // duplicates, and the second is a time rule.
      if (r.type == TV_RS_TYPE_SEARCH && (r.repeats != TV_REPEATS_ALL || r.duplicates != TV_DUPLICATES_ALL)) {
        const solvan::tv::TRecordedKeys keys = rule->LoadRecordedKeys(*scheduler);
        // The recorded keys are passed only when duplicates are restricted; a rule for first runs
        // that allows all duplicates would pass null.
        rule->ReduceByEqualityKey(*result, r.duplicates != TV_DUPLICATES_ALL ? &keys : nullptr, log);
      }
      planning = std::chrono::duration<double>(Clock::now() - begin).count();
      // Takes back whatever the planning wrote, so the save below does not start from a file that
      // already holds its results. The time was taken before this line and leaves the rollback
      // out.
      counted->Rollback();
    }
    // Drops the planning's statements, so that the counts, the lock time and the replay cover the
    // save alone. It must follow the rollback, when no transaction is open.
    counted->Reset();
    // A new rule object, so nothing the planning left in the first one can shorten the save.
    auto rule = MakeCom<TTVRepeatingSchedule>(listings.get(), ComPtr<IDB>(counted));
    Configure(*rule, r);
    rule->SetScheduler(scheduler.get());
    ComPtr<ITVRepeatingScheduleResult> result;
    const auto begin = Clock::now();
    OleCheck(rule->Save(TV_RS_SAVE_MODE_LOW_PRIORITY_SAVE, nullptr, result.put()));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
    OleCheck(result->get_Code(&code));
    ComPtr<ITVScheduleList> schedules;
    OleCheck(result->get_Schedules(schedules.put()));
    // The number of schedules in the save's result, by which the statement count is divided below.
    int32_t planned = 0;
    OleCheck(schedules->get_Count(&planned));
    // The save has already changed its own copy, so the replay needs another one taken from the
    // master.
    const std::string replayed = folder + "replay" + std::to_string(n) + "/tv/listings.1.dat";
    std::filesystem::create_directories(std::filesystem::path(replayed).parent_path());
    std::filesystem::copy_file(master, replayed);
    const double replay = Replay(replayed, counted->statements);
    // With nothing planned the ratio is printed as 0.0 instead of dividing by zero; 3,000
    // statements for 1,000 planned recordings would print 3.0.
    std::printf("%-26s code %d, %4d planned: save %.3f s, planning %.3f s, write lock %.3f s, %lld statements "
                "(%.1f per planned recording), the same statements through plain sqlite3 %.3f s\n",
                r.name, static_cast<int>(code), planned, seconds, planning, counted->locked_seconds,
                static_cast<long long>(counted->count),
                planned ? static_cast<double>(counted->count) / planned : 0.0, replay);
  }
  // Comes after the loop, when the listings, schedulers and rules of all rounds have been
  // released.
  server->unregister_server()();
  solvan::tv::ReleaseTVTypeLibrary();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
