/*
 * Runs one listings update from its log file to the vacuumed database. RunListingsUpdate prepares
 * the log and turns errors into text; RunImport makes the plug-in, purges old programmes and hands
 * the plug-in an import system with a transaction already open. FinalizeUpdate commits that
 * transaction and then, on the new data, relocates displaced recordings, refreshes repeating ones,
 * checks links and vacuums. A failure before the commit is rolled back, while one after it is
 * reported and the imported listings stay. TTVUpdateSession gives the same import system to
 * callers without a plug-in, keeping its log lines in memory.
 */
#include "tv/engine/update/listings_update.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/plugin_kit/plugin_log.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/busy_wait.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/update/new_channel.h"
#include "tv/engine/update/new_program.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::db::KeepTemporariesInMemory;
using solvan::tv::TVNow;

namespace fs = std::filesystem;

namespace {

// Older update logs a lineup keeps when a new one starts.
constexpr size_t kKeptLogs = 14;
// Temporary files of the plug-ins older than this go at the start of an update.
constexpr int64_t kTemporaryFileAge = 23 * 3600;
// Programmes that ended longer ago than this are purged.
constexpr int64_t kPurgeAge = 2 * 3600;

// Pages cached while the vacuum copies the file (about 2 MB).
constexpr int32_t kVacuumCachePages = 500;

// A commit meets the readers of other processes (the guide on screen) for a
// moment; it is tried again meanwhile.
template <class Action>
void PastReaders(Action action) {
  // The deadline is fixed once, before the first try, and on the steady clock, so setting the
  // system time during an update neither shortens nor stretches the five seconds. The action can
  // run more than once and must bear repeating.
  solvan::tv::UntilNotBusy(std::chrono::steady_clock::now() + std::chrono::seconds(5), action);
}

// Changes only the ASCII letters A to Z. Bytes of UTF-8 sequences lie outside that range and pass
// through, and the locale has no influence on the order PruneLogs sorts by.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Keeps the newest logs of the lineup: the time stamp in the names orders
// them, so the names that sort first are the oldest.
void PruneLogs(const std::string& log_folder, int32_t lineup_id) {
  TDirectoryScan scan;
  scan.Folders = {log_folder};
  // The dot after the id keeps lineups apart: the mask for lineup 1 does not match a log named
  // "listings.12." and so on.
  scan.IncludeMasks = {Format("listings.%d.*.log", {lineup_id})};
  scan.Recursive = false;
  scan.FollowShortcuts = false;
  scan.ReadDetails = false;
  scan.Scan();
  if (static_cast<size_t>(scan.Count()) <= kKeptLogs) return;
  std::vector<std::string> paths;
  for (int i = 0; i < scan.Count(); ++i) paths.push_back(scan.GetFile(i).FullPath);
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return LowerAscii(a) < LowerAscii(b); });
  std::error_code ec;
  // Written as a sum because the sizes are unsigned and a subtraction could wrap. With 16 logs, i
  // = 0 and i = 1 are removed and 14 stay. A log that cannot be removed is passed over, since ec
  // is not read.
  for (size_t i = 0; i + kKeptLogs < paths.size(); ++i) fs::remove(paths[i], ec);
}

// Deletes what the plug-ins left in their folder long ago. A link is judged
// by its own time and removed itself; nothing it points at is touched.
void RemoveStaleTemporaryFiles(const std::string& folder, int64_t now) {
  std::error_code ec;
  // A folder that does not exist yet sets ec, and the loop below is then not entered. Without the
  // option to follow directory links, the iterator does not descend into them.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Real directories stay, even when they are empty. A link to a directory also answers
    // is_directory, so the second test is needed to let it go on to the age check.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const int64_t age = now - static_cast<int64_t>(st.st_mtime);
    // The second test catches files dated more than 23 hours ahead, as after the clock was set
    // back. Without it they would stay until the clock had caught up with them.
    if (age > kTemporaryFileAge || -age > kTemporaryFileAge) fs::remove(it->path(), type_ec);
  }
}

// A null pointer must not reach the std::string constructor. Null and empty cells become the same
// text here, so a query that has to tell a missing row needs a column that is filled in each
// existing row.
std::string CellString(const char* cell) { return cell ? cell : ""; }

// A column value as an integer, 0 when it is none.
int64_t IntegerOf(const std::string& text) {
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    // Requires the whole text to be a number: "12" gives 12, while "12x" stops after two
    // characters and gives 0. Empty text and values too large for long long make stoll throw,
    // which also ends in 0.
    return used == text.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

template <class Getter>
std::string TextOf(ITVProgram& program, Getter getter) {
  std::string value;
  OleCheck((program.*getter)(&value));
  return value;
}

// T appears only in the result and cannot be deduced, so callers name it, as in ValueOf<DATE>; the
// getter's type is deduced.
template <class T, class Getter>
T ValueOf(ITVProgram& program, Getter getter) {
  T value{};
  OleCheck((program.*getter)(&value));
  return value;
}

// Compared with VARIANT_FALSE rather than VARIANT_TRUE, so that each non-zero value counts as true
// and not just -1.
bool FlagOf(ITVProgram& program, HRESULT (ITVProgram::*getter)(VARIANT_BOOL*)) {
  return ValueOf<VARIANT_BOOL>(program, getter) != VARIANT_FALSE;
}

// The outcome decides what RelocateDisplacedRecordings does. Handled takes the recording off the
// displaced list; NotHandled leaves it there to be listed as lost, with the update still
// successful; Failed leaves it there too and makes the update count as failed.
enum class TRelocation { Handled, NotHandled, Failed };

// Result codes that say the database failed, not that the recording was
// refused.
bool IsDatabaseFailure(TV_ADD_SCHEDULE_RESULT code) {
  // Codes outside this set, apart from success, are refusals of one showing. Relocate passes over
  // them without a log line and tries the next candidate.
  return code == TV_ADD_SCHEDULE_BUSY || code == TV_ADD_SCHEDULE_LOAD_FAILED || code == TV_ADD_SCHEDULE_CORRUPTION ||
         code == TV_ADD_SCHEDULE_SAVE_FAILED;
}

}  // namespace

// ---- TNoProgress ------------------------------------------------------------

TNoProgress::TNoProgress() : TSolvanIntfImpl(IID_ISLImportProgress, true) {}

HRESULT TNoProgress::Progress(int32_t, const std::string&, VARIANT_BOOL* continue_work) {
  return Safe([&] { *continue_work = VARIANT_TRUE; }, continue_work);
}

// ---- TTVListingsImportSystem ---------------------------------------------------

TTVListingsImportSystem::TTVListingsImportSystem(const std::string& listings_file, int32_t lineup_id,
                                                 const std::string& library_folder, ComPtr<ILogger> logger,
                                                 ComPtr<ISLImportProgress> progress)
    : TSolvanTVImpl<ITVListingsImportSystem, ITVListingsUpdateSession>(IID_ITVListingsImportSystem),
      progress_(std::move(progress)),
      logger_(std::move(logger)),
      temporary_folder_(library_folder + "tv/temp/") {
  // The database and the scheduler are both taken from the one listings object made here. The
  // library folder has to end in a slash, because "tv/temp/" was appended to it as it stands.
  ComPtr<TTVListings> listings = MakeCom<TTVListings>(listings_file, lineup_id);
  listings_ = listings;
  database_ = listings->Database();
  OleCheck(listings->GetScheduler(scheduler_.put()));
  log_ = TSolvanLog::Create(logger_, "");
  displaced_ = MakeCom<TTVProgramList>();
  // Report calls progress_ without a test, so it must not stay null. TTVUpdateSession passes null
  // and gets the sink that always says to go on.
  if (!progress_) progress_ = MakeCom<TNoProgress>();
}

TTVListingsImportSystem::~TTVListingsImportSystem() = default;

HRESULT TTVListingsImportSystem::NewChannel(ITVNewChannel** Result) {
  return Safe(
      [&] { CopyToOut(MakeCom<TTVNewChannel>(ComPtr<ITVListingsUpdateSession>(this)), Result); },
      Result);
}

HRESULT TTVListingsImportSystem::NewProgram(ITVNewProgram** Result) {
  return Safe(
      [&] {
        CopyToOut(MakeCom<TTVNewProgram>(ComPtr<ITVListingsUpdateSession>(this), recordings_), Result);
      },
      Result);
}

HRESULT TTVListingsImportSystem::get_Log(ISolvanLog** Value) {
  return Safe([&] { CopyToOut(log_, Value); }, Value);
}

HRESULT TTVListingsImportSystem::get_Listings(ITVListings** Value) {
  return Safe([&] { CopyToOut(listings_, Value); }, Value);
}

HRESULT TTVListingsImportSystem::get_Progress(ISLImportProgress** Value) {
  return Safe([&] { CopyToOut(progress_, Value); }, Value);
}

HRESULT TTVListingsImportSystem::get_TemporaryDirectory(std::string* Value) {
  return Safe(
      [&] {
        std::error_code ec;
        // The folder is made when a plug-in first asks for it. An error is not raised here; it
        // would show when the plug-in opens a file in the folder.
        fs::create_directories(temporary_folder_, ec);
        *Value = temporary_folder_;
      },
      Value);
}

void TTVListingsImportSystem::Report(int32_t percent, const std::string& text) {
  VARIANT_BOOL go_on = VARIANT_TRUE;
  // The sink's answer in go_on is not looked at, so purging and finalizing run to their end. A
  // wish to stop is for the plug-in to honour during its own import.
  OleCheck(progress_->Progress(percent, text, &go_on));
}

// Works in two transactions. The first deletes old programmes and is committed by itself, so the
// purge survives an import that fails later. The second is left open when the method returns true:
// the plug-in writes into it, and FinalizeUpdate commits it or RollbackImport undoes it. After
// false no import may start.
bool TTVListingsImportSystem::PurgeOldPrograms() {
  memo_.Clear();
  if (!database_->TryBeginTransaction()) return false;
  try {
    database_->Exec("PRAGMA cache_size = 4000;");
    solvan::tv::AddMissingListingsIndexes(*database_);
    // With the clock at 12:00 the limit is 10:00. The query uses a strict comparison, so a
    // programme that ended at exactly 10:00 stays until a later update.
    const DATE before = ShiftReading(TVNow(), -kPurgeAge, solvan::tv::TReadingEdge::Opening);
    ComPtr<IDBTable> rows = database_->GetTableArgs("select id from programs where end_time < ?",
                                                    {solvan::tv::PackReading(before)});
    const int64_t n = rows->RowCount();
    for (int64_t i = 0; !rows->Eof(); ++i, rows->Next()) {
      // Multiplying before dividing keeps the fraction: three rows report 0, 33 and 66. An empty
      // result cannot divide by zero, because the loop body then does not run.
      Report(static_cast<int32_t>(i * 100 / n), "Deleting old programs...");
      const int64_t id = IntegerOf(CellString(rows->Field(0)));
      database_->ExecArgs("delete from programs where id = ?", {id});
      // The rows that belong to a programme are deleted by its id in the same transaction, so a
      // failure midway leaves no details, genres, words or people without their programme.
      database_->ExecArgs("delete from program_details where id = ?", {id});
      database_->ExecArgs("delete from program_genres where program_id = ?", {id});
      database_->ExecArgs("delete from program_words where program_id = ?", {id});
      database_->ExecArgs("delete from program_people where program_id = ?", {id});
      ProgramDeleted();
    }
    PastReaders([&] { database_->Commit(); });
    // Another process may take the lock between the commit and this call. The method then returns
    // false with no transaction open, and there is nothing to roll back.
    if (!database_->TryBeginTransaction()) return false;
    try {
      database_->Exec("PRAGMA cache_size = 4000;");
    } catch (const std::exception&) {
      // The transaction is what counts.
    }
    return true;
  } catch (const std::exception&) {
    RollbackImport();
    return false;
  }
}

void TTVListingsImportSystem::RollbackImport() {
  // The queued actions count on data that is now being undone, so they must not run at a later
  // commit. The memo is emptied for the same reason: it could still hold what the transaction had
  // written.
  after_commit_.clear();
  memo_.Clear();
  try {
    // The test allows a call when no transaction is open, as after a FinalizeUpdate that committed
    // and then reported problems.
    if (database_->InTransaction()) database_->Rollback();
  } catch (const std::exception&) {
    // The failure that led here is the one reported.
  }
}

std::string TTVListingsImportSystem::ChannelStats() const {
  const auto& c = counters_;
  return Format("Channel stats : %d added : %d rejected : %d updated : %d failed",
                {c.channels_added, c.channels_rejected, c.channels_updated, c.channels_failed});
}

std::string TTVListingsImportSystem::ProgramStats() const {
  const auto& c = counters_;
  return Format("Program stats : %d added : %d skipped  : %d deleted : %d updated : %d failed",
                {c.programs_added, c.programs_skipped, c.programs_deleted, c.programs_updated, c.programs_failed});
}

void TTVListingsImportSystem::LogStatistics() {
  logger_->Log(ChannelStats());
  logger_->Log(ProgramStats());
}

void TTVListingsImportSystem::RunAfterCommit() {
  // The queue is moved into a local list first, so an action that queues another one does not
  // disturb this loop; the new one waits for the next call. The data is already committed, so an
  // action that throws is logged and the others still run.
  std::vector<std::function<void()>> actions = std::move(after_commit_);
  after_commit_.clear();
  for (auto& action : actions) {
    try {
      action();
    } catch (const std::exception& e) {
      logger_->LogException("After the commit", e);
    }
  }
}

// The commit comes first because the later steps work on the new listings, and because SQLite
// refuses to vacuum inside a transaction. A false result therefore does not mean that the import
// was undone. Only relocation and the repeating refresh decide the result; the integrity counts
// and the vacuum do not.
bool TTVListingsImportSystem::FinalizeUpdate() {
  PastReaders([&] { database_->Commit(); });
  memo_.Clear();
  RunAfterCommit();
  bool ok = RelocateDisplacedRecordings();
  Report(33, "Refreshing repeating recordings...");
  if (!RefreshRepeatingSchedules()) ok = false;
  Report(66, "Performing integrity checks...");
  CheckIntegrity();
  Report(80, "Optimizing...");
  Vacuum();
  Report(100, "Finished");
  return ok;
}

namespace {

// Moves one displaced recording onto the nearest showing of the same
// programme that the new listings hold.
class TRelocator {
 public:
  // Holds plain references, so the listings, scheduler and logger must outlive it.
  // RelocateDisplacedRecordings keeps it on the stack while the import system holds all three.
  TRelocator(ITVListings& listings, ITVScheduler& scheduler, ILogger& log)
      : listings_(listings), scheduler_(scheduler), log_(log) {}

  // Finds candidates by equality key, or by title when the key is empty, orders them by distance
  // from the old start and tries them in turn. The first one that is already being recorded or is
  // accepted by the scheduler ends the search.
  TRelocation Relocate(ITVProgram& p) {
    log_.LogFmt("Attempting to relocate deleted recording for [%s]", {TextOf(p, &ITVProgram::get_LogText)});
    ComPtr<ITVSchedule> schedule;
    OleCheck(p.GetSchedule(schedule.put()));
    // The old schedule is the pattern for the new one, so without it there is nothing to move.
    if (!schedule) {
      log_.Log("Failed to relocate recording because deleted schedule was not found");
      return TRelocation::NotHandled;
    }
    const std::string key = TextOf(p, &ITVProgram::get_EqualityKey);
    const int32_t channel = ValueOf<int32_t>(p, &ITVProgram::get_ChannelID);
    const bool by_title = key.empty();
    const DATE now = TVNow();
    ComPtr<ITVProgramList> found;
    if (!by_title) {
      log_.Log("Attempting to match by equality key");
      OleCheck(listings_.SearchByEqualityKey(key, -channel, now, 0, found.put()));
    } else {
      log_.Log("Attempting to match by title");
      OleCheck(listings_.SearchByTitle(TextOf(p, &ITVProgram::get_SearchTitle), -channel, now, 0, found.put()));
    }
    const std::string title = TextOf(p, &ITVProgram::get_Title);
    const std::string subtitle = TextOf(p, &ITVProgram::get_Subtitle);

    // Nearest start first; equal distances keep the search's order.
    ComPtr<ITVProgramGroups> groups;
    OleCheck(listings_.NewProgramGroups(groups.put()));
    OleCheck(groups->put_Sorted(VARIANT_TRUE));
    const int64_t start = solvan::tv::PackReading(ValueOf<DATE>(p, &ITVProgram::get_StartTime));
    int32_t count = 0;
    OleCheck(found->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVProgram> c;
      OleCheck(found->get_Items(i, c.put()));
      const int64_t distance = solvan::tv::PackReading(ValueOf<DATE>(*c, &ITVProgram::get_StartTime)) - start;
      // The group key is the distance without its sign. For a packed start of 1000, showings at
      // 940 and 1060 both get 60 and share a group, while one at 1010 gets 10 and is tried before
      // them.
      OleCheck(groups->Add(Variant(static_cast<double>(distance < 0 ? -distance : distance)), c.get(), VARIANT_TRUE));
    }

    bool failed = false;
    int32_t group_count = 0;
    OleCheck(groups->get_Count(&group_count));
    for (int32_t g = 0; g < group_count; ++g) {
      ComPtr<ITVProgramList> group;
      OleCheck(groups->get_Programs(g, group.put()));
      int32_t n = 0;
      OleCheck(group->get_Count(&n));
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<ITVProgram> c;
        OleCheck(group->get_Items(i, c.put()));
        if (FlagOf(*c, &ITVProgram::get_IsOver)) continue;
        // The title search works on the search title, so the exact title and subtitle are compared
        // here as well. Candidates found by equality key need no such test.
        if (by_title && (TextOf(*c, &ITVProgram::get_Title) != title || TextOf(*c, &ITVProgram::get_Subtitle) != subtitle))
          continue;
        const std::string text = TextOf(*c, &ITVProgram::get_LogText);
        // Counts as handled without adding anything: the programme will be recorded anyway, and a
        // second schedule would only double it.
        if (FlagOf(*c, &ITVProgram::get_IsToBeRecorded)) {
          log_.LogFmt("Similar program [%s] is already being recorded", {text});
          return TRelocation::Handled;
        }
        ComPtr<ITVSchedule> moved;
        // Makes a separate schedule from the old one and the new showing. Nothing is settled until
        // AddSchedule accepts it, so a refused candidate leaves the old schedule ready as the
        // pattern for the next.
        OleCheck(scheduler_.CreateScheduleFromScheduleAndProgram(schedule.get(), c.get(), moved.put()));
        ComPtr<ITVScheduleResult> result;
        OleCheck(scheduler_.AddSchedule(moved.get(), result.put()));
        TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
        OleCheck(result->get_Code(&code));
        if (code == TV_ADD_SCHEDULE_OK) {
          log_.LogFmt("Schedule relocated to [%s]", {text});
          return TRelocation::Handled;
        }
        if (IsDatabaseFailure(code)) {
          std::string description;
          OleCheck(result->get_Description(&description));
          log_.LogFmt("Failed to add the schedule for [%s] : %s", {text, description});
          // Remembered but not final. If a later candidate is accepted, the method still returns
          // Handled, and Failed comes back only when none was.
          failed = true;
        }
      }
    }
    return failed ? TRelocation::Failed : TRelocation::NotHandled;
  }

 private:
  ITVListings& listings_;
  ITVScheduler& scheduler_;
  ILogger& log_;
};

}  // namespace

// One recording that cannot be handled leaves the others to be handled: a
// recording not moved is listed as lost, so that the user learns of it.
bool TTVListingsImportSystem::RelocateDisplacedRecordings() {
  int32_t n = 0;
  OleCheck(displaced_->get_Count(&n));
  if (n == 0)
    logger_->Log("Update did not require any recordings to be relocated");
  else
    logger_->LogFmt("Update requires %d recording(s) to be relocated", {n});
  bool ok = true;
  TRelocator relocator(*listings_, *scheduler_, *logger_);
  // Runs from the end because Remove shifts the later items down. With three items, removing index
  // 1 moves the former index 2 into its place, and that one has already been visited.
  for (int32_t i = n - 1; i >= 0; --i) {
    ComPtr<ITVProgram> p;
    OleCheck(displaced_->get_Items(i, p.put()));
    try {
      switch (relocator.Relocate(*p)) {
        case TRelocation::Handled:
          OleCheck(displaced_->Remove(i));
          break;
        case TRelocation::Failed:
          ok = false;
          break;
        case TRelocation::NotHandled:
          break;
      }
    } catch (const std::exception& e) {
      std::string text;
      // The result is not checked, since a second exception inside this handler would leave the
      // loop and keep the remaining recordings from being tried.
      p->get_LogText(&text);
      logger_->LogException(Format("Relocating deleted recording [%s]", {text}), e);
      ok = false;
    }
  }
  // Handled recordings were removed above, so what the list still holds is exactly what could not
  // be moved, including those whose relocation threw.
  OleCheck(displaced_->get_Count(&n));
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ITVProgram> p;
    OleCheck(displaced_->get_Items(i, p.put()));
    std::string text;
    int32_t schedule_id = 0;
    p->get_LogText(&text);
    p->get_ScheduleID(&schedule_id);
    logger_->LogFmt("Unable to re-schedule deleted recording [%s]", {text});
    try {
      database_->ExecArgs("insert into lost_schedules ( schedule_id ) values ( ? )", {schedule_id});
    } catch (const std::exception&) {
      // Already listed, or the database refuses: nothing more to do here.
    }
  }
  return ok;
}

// Each repeating recording is worked out again from the new listings; one
// that fails leaves the others to be refreshed.
bool TTVListingsImportSystem::RefreshRepeatingSchedules() {
  logger_->Log("");
  logger_->Log("BEGIN REPEATING SCHEDULE REFRESH **********************************");
  logger_->Log("");
  bool ok = true;
  // Without rows there is nothing to refresh, and the scheduler is not asked.
  if (database_->GetInt("select count(*) from repeating_schedules") > 0) {
    try {
      ComPtr<ITVRepeatingScheduleList> list;
      OleCheck(scheduler_->GetRepeatingSchedules(list.put()));
      int32_t n = 0;
      OleCheck(list->get_Count(&n));
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<ITVRepeatingSchedule> rs;
        // Declared outside the try so that the handler can name the schedule. It is still 0 in the
        // message when the item or its id could not be read.
        int32_t id = 0;
        try {
          OleCheck(list->get_Items(i, rs.put()));
          OleCheck(rs->get_ID(&id));
          ComPtr<ITVRepeatingScheduleResult> result;
          // The recalculation writes to log_, which was created on the same logger, so its lines
          // appear between the BEGIN and END marks.
          OleCheck(rs->Save(TV_RS_SAVE_MODE_RECALCULATE, log_.get(), result.put()));
        } catch (const std::exception& e) {
          logger_->LogException(Format("Refreshing repeating schedule %d", {id}), e);
          ok = false;
        }
      }
    } catch (const std::exception& e) {
      logger_->LogException("Reading the repeating schedules", e);
      ok = false;
    }
  }
  logger_->Log("");
  logger_->Log("END REPEATING SCHEDULE REFRESH ************************************");
  logger_->Log("");
  return ok;
}

// Checks the links in three passes: programme to schedule, schedule to programme, and schedule to
// repeating schedule. Links to something missing or deleted are cleared in the first and third
// passes; contradictions are only logged, because the rows do not show which side is right.
// Returns the numbers found and fixed.
std::pair<int32_t, int32_t> TTVListingsImportSystem::CheckIntegrity() {
  ILogger& log = *logger_;
  log.Log("");
  log.Log("BEGIN INTEGRITY CHECKS ********************************************");
  log.Log("");
  int32_t found = 0, fixed = 0;
  try {
    // The extra last column tells a missing row of the join from a row
    // whose link is empty.
    ComPtr<IDBTable> rows = database_->GetTable(
        "select p.id , p.schedule_id , s.program_id , s.deleted , s.schedule_id from programs as p left outer join "
        "schedules as s on p.schedule_id = s.schedule_id where p.schedule_id > 0");
    if (rows->Eof())
      log.Log("No programs have schedules");
    else
      log.LogFmt("%d programs have schedules", {rows->RowCount()});
    for (; !rows->Eof(); rows->Next()) {
      const std::string p = CellString(rows->Field(0)), s = CellString(rows->Field(1)), q = CellString(rows->Field(2));
      const bool missing = CellString(rows->Field(4)).empty();
      if (missing) {
        database_->ExecArgs("update programs set schedule_id = 0 where id = ?", {IntegerOf(p)});
        log.LogFmt("PROBLEM FIXED : program %s has non-existent schedule %s", {p, s});
        ++found, ++fixed;
      } else if (IntegerOf(CellString(rows->Field(3))) != 0) {
        database_->ExecArgs("update programs set schedule_id = 0 where id = ?", {IntegerOf(p)});
        log.LogFmt("PROBLEM FIXED : program %s points to deleted schedule %s", {p, s});
        ++found, ++fixed;
      } else if (p != q) {
        // Both rows exist but disagree, for instance programme 5 names schedule 7 while schedule 7
        // names programme 8. It is counted as found and not as fixed, which decides the closing
        // verdict.
        log.LogFmt("SERIOUS PROBLEM : program %s points to schedule %s which points to program %s.", {p, s, q});
        ++found;
      }
    }

    // Reads the tables after the first pass has cleared its bad links. One contradiction can be
    // counted in both passes: if programme 8 in the example above does not name schedule 7, that
    // is a second problem found here.
    rows = database_->GetTable(
        " select s.schedule_id , s.program_id , p.schedule_id , p.id from schedules as s left outer join programs as "
        "p on s.program_id = p.id where s.deleted = 0 and s.program_id > 0");
    if (rows->Eof())
      log.Log("No schedules have programs");
    else
      log.LogFmt("%d schedules have programs", {rows->RowCount()});
    for (; !rows->Eof(); rows->Next()) {
      const std::string s = CellString(rows->Field(0)), q = CellString(rows->Field(1)), t = CellString(rows->Field(2));
      // The id comes from the joined programme and is empty only when no such row exists. Testing
      // the programme's schedule_id instead would mix up a missing programme with one that has no
      // schedule set.
      if (CellString(rows->Field(3)).empty()) {
        log.LogFmt("SERIOUS PROBLEM : schedule %s points to non-existent program %s", {s, q});
        ++found;
      } else if (s != t) {
        log.LogFmt("SERIOUS PROBLEM : schedule %s points to program %s which points to schedule %s", {s, q, t});
        ++found;
      }
    }

    rows = database_->GetTable(
        "select s.schedule_id , s.rs_id , r.rs_id from schedules as s left outer join repeating_schedules as r on "
        "s.rs_id = r.rs_id where s.deleted = 0 and s.rs_id > 0");
    if (rows->Eof())
      log.Log("No schedules have repeating schedules");
    else
      log.LogFmt("%d schedules have repeating schedules", {rows->RowCount()});
    for (; !rows->Eof(); rows->Next()) {
      // The join found the repeating schedule, so the link is good. Otherwise only rs_id is set to
      // 0 below, and the recording itself stays scheduled.
      if (!CellString(rows->Field(2)).empty()) continue;
      const std::string s = CellString(rows->Field(0)), r = CellString(rows->Field(1));
      database_->ExecArgs("update schedules set rs_id = 0 where schedule_id = ?", {IntegerOf(s)});
      log.LogFmt("PROBLEM FIXED : schedule %s points to non-existent rs_id %s", {s, r});
      ++found, ++fixed;
    }
  } catch (const std::exception& e) {
    log.LogException("Unexpected error in integrity checks", e);
  }
  log.Log("");
  log.LogFmt("PROBLEMS FOUND = %d : PROBLEMS FIXED = %d", {found, fixed});
  log.Log("");
  // Equal counts are told apart by zero: 0 and 0 is fine, 3 and 3 means all were fixed, while 3
  // and 2 leaves at least one contradiction in the database.
  log.Log(found != fixed ? "SOME SERIOUS PROBLEMS WERE FOUND" : found == 0 ? "EVERYTHING LOOKS OK" : "ALL PROBLEMS FIXED");
  log.Log("");
  log.Log("END INTEGRITY CHECKS **********************************************");
  log.Log("");
  return {found, fixed};
}

// The copy that vacuum makes goes through temporary files rather than
// memory: a guide of weeks would otherwise be held whole in memory. The copy
// gets a page cache as large as the file's own, and the two together would
// double the update's memory; a sequential copy needs few cached pages.
void TTVListingsImportSystem::Vacuum() {
  int32_t cache_pages = 0;
  try {
    // The old size is read before it is changed, so that it can be put back below. In an update
    // run it is normally the 4000 pages that PurgeOldPrograms set on this connection.
    cache_pages = database_->GetInt("PRAGMA cache_size");
    database_->Exec("PRAGMA cache_size = " + std::to_string(kVacuumCachePages) + ";");
  } catch (const std::exception&) {
    // Only memory is at stake.
  }
  try {
    database_->Exec("PRAGMA temp_store = FILE;");
    // A failure here is only logged. The vacuum rebuilds the file to make it compact, and the
    // listings are already committed without it.
    database_->Exec("vacuum");
    logger_->Log("Vaccum ok");
  } catch (const std::exception&) {
    logger_->Log("Vaccum failed");
  }
  try {
    // Runs whether or not the vacuum worked, since both settings last as long as the connection. A
    // cache_pages of 0 means the old size could not be read, and the cache is then left as it is.
    KeepTemporariesInMemory(*database_);
    if (cache_pages != 0) database_->Exec("PRAGMA cache_size = " + std::to_string(cache_pages) + ";");
  } catch (const std::exception&) {
    // The next connection starts with its own settings.
  }
}

// ---- TTVUpdateSession ---------------------------------------------------------------

namespace {

// Lines as they are logged, without the date and thread prefix, into a list
// the logger keeps alive with its holders (a plug-in may hold the log longer
// than the session).
class TPlainLinesLogger final : public TStringsLogger {
 public:
  // The base is built before lines_, so lines.get() is read while the parameter still owns the
  // list. The member then takes over that ownership and keeps the base's raw pointer valid.
  explicit TPlainLinesLogger(std::shared_ptr<TStringList> lines) : TStringsLogger(lines.get()), lines_(std::move(lines)) {}

 protected:
  std::string GetLinePrefix() override { return std::string(); }

 private:
  std::shared_ptr<TStringList> lines_;
};

// Keeps the slash, as the import system's constructor expects: "/data/guide.db" gives "/data/". A
// bare file name gives an empty folder, which makes the temporary folder relative to the working
// directory.
std::string FolderOf(const std::string& file_name) {
  const size_t slash = file_name.rfind('/');
  return slash == std::string::npos ? std::string() : file_name.substr(0, slash + 1);
}

}  // namespace

// Logger and session share one line list, so the caller can read what was logged. The session
// comes back with its transaction already begun, and what is written through it lasts only once
// Commit is called.
ComPtr<TTVUpdateSession> TTVUpdateSession::Open(const std::string& file_name, int32_t lineup_id) {
  auto lines = std::make_shared<TStringList>();
  ComPtr<ILogger> log = MakeCom<TPlainLinesLogger>(lines);
  ComPtr<TTVUpdateSession> session = MakeCom<TTVUpdateSession>(file_name, lineup_id, lines, log);
  session->GetDatabase()->BeginTransaction();
  return session;
}

TTVUpdateSession::TTVUpdateSession(const std::string& file_name, int32_t lineup_id,
                                   std::shared_ptr<TStringList> lines, ComPtr<ILogger> log)
    : TTVListingsImportSystem(file_name, lineup_id, FolderOf(file_name), std::move(log), nullptr),
      lines_(std::move(lines)) {}

ComPtr<ITVNewChannel> TTVUpdateSession::NewChannel() {
  ComPtr<ITVNewChannel> channel;
  OleCheck(NewChannel(channel.put()));
  return channel;
}

ComPtr<ITVNewProgram> TTVUpdateSession::NewProgram() {
  ComPtr<ITVNewProgram> program;
  OleCheck(NewProgram(program.put()));
  return program;
}

void TTVUpdateSession::Commit() {
  ComPtr<IDB> db = GetDatabase();
  // A second Commit does nothing, because no new transaction is begun after the first. Unlike
  // FinalizeUpdate, this neither waits for readers nor relocates recordings, checks links or
  // vacuums.
  if (!db->InTransaction()) return;
  db->Commit();
  Memo().Clear();
  RunAfterCommit();
}

// ---- The update run ---------------------------------------------------------------

namespace solvan::tv {

// For lineup 3 in "/lib/" started at noon on 1 June 2026 this gives
// "/lib/tv/logs/listings.3.2026-06-01-12-00-00.log". The zero padding matters: PruneLogs relies on
// the order of the names being the order of time.
std::string UpdateLogFileName(const std::string& library_folder, int32_t lineup_id, DATE start) {
  const DateParts t = DateToParts(start);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return Format("%stv/logs/listings.%d.%s.log", {library_folder, lineup_id, std::string(stamp)});
}

namespace {

// Steps from the plug-in's creation to the rollback of a failed import.
bool RunImport(const TListingsUpdateTarget& target, ISLImportProgress* progress, const TImportPluginSource& plugins,
               const ComPtr<ILogger>& logger, std::string& error_message) {
  ComPtr<ITVListingsImportPlugin> plugin;
  try {
    // Made before the database is opened, so an unknown plug-in id ends the update with nothing
    // deleted. The source answers null for such an id, and that becomes an error text here.
    plugin = plugins(target.plugin_id);
    if (!plugin)
      throw std::runtime_error(Format("Unable to create the listings import plugin with id \"%s\"", {target.plugin_id}));
  } catch (const std::exception& e) {
    error_message = e.what();
    return false;
  }
  ComPtr<ISLImportProgress> sink(progress);
  if (!sink) sink = MakeCom<TNoProgress>();
  ComPtr<TTVListingsImportSystem> update =
      MakeCom<TTVListingsImportSystem>(target.listings_file, target.lineup_id, target.library_folder, logger, sink);

  VARIANT_BOOL ignored = VARIANT_TRUE;
  OleCheck(sink->Progress(0, "Removing temporary files", &ignored));
  RemoveStaleTemporaryFiles(target.library_folder + "tv/temp/", ClockNowUnix());

  logger->Log("Attempting to lock listings database and perform initial clean-up");
  // No rollback is needed on this path: when the purge returns false it has already ended its
  // transaction or never had one.
  if (!update->PurgeOldPrograms()) {
    error_message = "Failed to lock listings database and perform initial clean-up";
    return false;
  }
  logger->Log("Initial clean-up is done, asking plugin to do import");

  bool ok = false;
  try {
    error_message.clear();
    VARIANT_BOOL answer = VARIANT_FALSE;
    OleCheck(plugin->Import(target.properties.get(), update.get(), &error_message, &answer));
    if (answer == VARIANT_FALSE) {
      // The text "canceled" is passed on unchanged, so that a caller can tell a stop the user
      // asked for from a failure. Other texts get the prefix that names the plug-in as the source.
      if (error_message != "canceled")
        error_message = "The listings import plugin failed to perform the import : " + error_message;
    } else {
      logger->Log("Plugin finished import successfully, finalizing import");
      // The imported listings are committed even when this returns false. The update is still
      // reported as failed, so that the recordings which could not be settled are noticed.
      if (!update->FinalizeUpdate()) {
        error_message = std::string(kFinalizeProblemsText);
      } else {
        logger->Log("");
        update->LogStatistics();
        logger->Log("");
        logger->Log("Import finished successfully");
        error_message.clear();
        ok = true;
      }
    }
  } catch (...) {
    // Rolls back before the exception leaves, then RunListingsUpdate turns it into the error text.
    // A failing HRESULT from the plug-in takes this way through OleCheck, unlike a plain false
    // answer.
    update->RollbackImport();
    throw;
  }
  if (!ok) update->RollbackImport();
  return ok;
}

}  // namespace

bool RunListingsUpdate(const TListingsUpdateTarget& target, DATE start, ISLImportProgress* progress,
                       const TImportPluginSource& plugins, std::string& error_message) {
  error_message.clear();
  const std::string log_folder = target.library_folder + "tv/logs";
  // Stands outside the try block, as do the removal and pruning below, so a file system error here
  // goes to the caller as an exception. There is no log yet to write it to.
  fs::create_directories(log_folder);
  const std::string log_file = UpdateLogFileName(target.library_folder, target.lineup_id, start);
  fs::remove(log_file);
  // Pruned before the new log is created, so up to 14 older logs remain beside the one for this
  // run.
  PruneLogs(log_folder, target.lineup_id);

  auto logger = MakeCom<TBufferedFileLogger>(log_file, 100, 0);
  bool ok = false;
  try {
    logger->Log("Beginning listings import");
    ok = RunImport(target, progress, plugins, ComPtr<ILogger>(logger.get()), error_message);
  } catch (const std::exception& e) {
    error_message = std::string("There was an unhandled error during the import : ") + e.what();
    ok = false;
  }
  // The error text is written here, once, for all the ways an update can fail. The flush after it
  // matters because the logger buffers its lines.
  if (!ok) logger->Log(error_message);
  logger->Flush();
  return ok;
}

}  // namespace solvan::tv
