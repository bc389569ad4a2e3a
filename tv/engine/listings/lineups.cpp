/*
 * Keeps the TV lineups in a database under the library folder's "tv/" and hands them out as
 * objects that can be edited, saved, updated and deleted. The list reads the rows once, when it is
 * built, and its lineups share its database connection. Setters change only memory; saving writes
 * a lineup's row and plugin properties in one transaction, and an import saves its outcome the
 * same way. Import and deletion of one lineup exclude each other, across processes too, through a
 * lock file named after the lineup's id. Listings live in a separate file per lineup in the data
 * folder.
 */
#include "tv/engine/listings/lineups.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "platform/com/com_error.h"
#include "platform/kernel/kernel.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/busy_wait.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/listings/listings_factory.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/tuners/tuner_count.h"
#include "tv/engine/update/listings_update.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::db::OpenCreatedDatabase;
using solvan::tv::TVNow;

namespace fs = std::filesystem;

namespace {

// Creating everything in one transaction leaves no half-built database behind. No foreign key ties
// plugin_props to lineups, so the code must delete a lineup's properties itself. The stored
// tuner_count is written but not read back; the count is worked out afresh on loading.
constexpr const char* kCreationScript =
    "begin transaction;\n"
    "create table lineups ( id integer primary key autoincrement , name char , plugin_id char , update_freq char , "
    "update_time integer , last_update_time integer , last_update_ok integer , last_update_status char , "
    "tuner_count integer );\n"
    "create table plugin_props ( lineup_id integer , prop_name char , prop_value char );\n"
    "create index idx_plugin_props on plugin_props ( lineup_id );\n"
    "create table parameters ( param_name char primary key , param_value char );\n"
    "insert into parameters ( param_name , param_value ) values ( 'version' , '1' );\n"
    "commit;\n";

// Accepts a cell only when all of its text is one number that fits: "12" gives 12, while "12x", "
// 12", an empty or null cell and an overflowing number give nothing, leaving the default to the
// caller.
std::optional<int32_t> IntegerOf(const char* text) {
  if (!text || !*text) return std::nullopt;
  const std::string_view s(text);
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string Text(const char* field) { return field ? field : ""; }

// Null and empty variants are stored as empty text, so they come back as empty strings after a
// reload.
std::string ValueText(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return std::string();
  return VariantToString(value);
}

// Runs `action` again while another connection's commit holds the file,
// which lasts a moment; a writer that merely began is not waited for (a
// transaction that cannot begin fails at once).
template <class Action>
void PastCommits(Action action) {
  // The deadline is two seconds from the call. The action may run several times, so it must be fit
  // to start over from the beginning.
  solvan::tv::UntilNotBusy(std::chrono::steady_clock::now() + std::chrono::seconds(2), action);
}

// Moves the listings file aside in its own folder, so that it can be put
// back; empty when there is no file. Raises when the file cannot be moved.
std::string MoveAside(const std::string& file) {
  std::error_code ec;
  // Looks at the name itself without following a link, so a dangling link is still moved out of
  // the way.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::string();
  // Staying in the same folder makes the move a plain rename on one file system, which is just as
  // simple to undo. For process 1234 the name ends in ".deleting-1234".
  const std::string aside = file + ".deleting-" + std::to_string(::getpid());
  if (std::rename(file.c_str(), aside.c_str()) != 0)
    throw std::runtime_error(Format("Delete file failed on \"%s\"", {file}));
  return aside;
}

// The mark of a running update: a shared lock on a file of the runtime
// folder, held by every updating process of the lineup and released by the
// system with a process that dies. Anyone may test it without waiting.
std::string ImportLockFile(int32_t lineup_id) {
  // The file stays in place after use, since only the lock on it has a meaning. Removing it could
  // let two processes hold locks on two different files of the same name.
  return solvan::kernel::RuntimeFolder() +
         solvan::kernel::SafeObjectName(Format("solvan.lineup.import-lock.%d", {lineup_id})) + ".lock";
}

// An update holds the lineup's lock shared (waiting for a delete to end); a
// delete holds it alone and is refused while any update holds it.
class TImportLock {
 public:
  enum class TUse { Update, Delete };
  TImportLock(int32_t lineup_id, TUse use) {
    // Close-on-exec keeps a program started during an update from inheriting the descriptor, which
    // would hold the lock after this object is gone.
    fd_ = ::open(ImportLockFile(lineup_id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A tester holds the lock for an instant only.
    int rc = 0;
    // An update waits here for as long as a delete holds the lock; a delete does not wait. A
    // signal may interrupt the wait, which is then taken up again.
    while ((rc = ::flock(fd_, use == TUse::Update ? LOCK_SH : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Only the non-waiting delete can get this answer. The descriptor is closed by hand because a
    // constructor that throws never gets its destructor run.
    if (rc != 0 && errno == EWOULDBLOCK) {
      ::close(fd_);
      throw std::runtime_error(
          Format("Lineup %d cannot be deleted while its listings are being imported", {lineup_id}));
    }
  }
  ~TImportLock() {
    // Closing the descriptor also gives up the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and end the lock early.
  TImportLock(const TImportLock&) = delete;
  TImportLock& operator=(const TImportLock&) = delete;

 private:
  int fd_ = -1;
};

bool ImportLockHeld(int32_t lineup_id) {
  // Opened without creating it: if there is no lock file, no update has taken the lock.
  const int fd = ::open(ImportLockFile(lineup_id).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // Asks for the lock alone, which fails while anyone holds it, shared or not. A running delete
  // therefore gives true as well, so callers need a second sign to recognise an update. If the
  // lock is granted, the close below returns it at once.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

namespace solvan::tv {

// The library folder holds the lineups database; the data folder holds the listings files and the
// tuner configuration.
TLineupFolders TLineupFolders::Installed() { return {GetLibraryFolder(), GetDataFolder()}; }

}  // namespace solvan::tv

// ---- TTVLineups ----------------------------------------------------------------

TTVLineups::TTVLineups(const solvan::tv::TLineupFolders& folders)
    : TTVList(IID_ITVLineups), folders_(folders) {
  // The constructor makes the folder, opens or creates the database, loads the rows and then works
  // out the tuner counts. A failure in opening or reading the database is raised with the file's
  // name, so no half-loaded list is handed out.
  const std::string folder = folders_.Library + "tv/";
  file_name_ = solvan::tv::LineupsFileName(folders_.Library);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error(Format("Failed to create TV lineups database in \"%s\" : %s", {folder, ec.message()}));
  }

  const auto size = fs::file_size(file_name_, ec);
  // Only chooses between "open" and "create" in the error text; an empty file counts as not yet
  // created.
  const bool existed = !ec && size > 0;
  bool created = false;
  try {
    PastCommits([&] {
      database_ = OpenCreatedDatabase(file_name_, kCreationScript, true, &created);
      // A crash of the system or a power cut corrupts no lineup.
      database_->Exec("PRAGMA synchronous = FULL;");
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(Format(existed ? "Failed to open TV lineups database \"%s\" : %s"
                                            : "Failed to create TV lineups database \"%s\" : %s",
                                    {file_name_, e.what()}));
  }
  // A database made just now has no rows to read.
  if (created) return;
  try {
    PastCommits([&] {
      // A retry after a busy database starts here again, and without the clearing it would add
      // rows already read a second time.
      items_.clear();
      for (ComPtr<IDBTable> rows = database_->GetTable("select * from lineups order by name"); !rows->Eof();
           rows->Next())
        items_.push_back(TTVLineup::FromRow(*rows, folders_));
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to open TV lineups database \"%s\" : %s", {file_name_, e.what()}));
  }
  const auto groups = solvan::tv::ReadTunerGroups(solvan::tv::GetTunerConfigFileName(folders_.Data));
  // Counting tuners for one lineup takes the ids of all of them, so it has to wait until every row
  // is loaded.
  const std::vector<int32_t> ids = KnownIds();
  for (const ComPtr<TTVLineup>& lineup : items_)
    lineup->SetTunerCount(solvan::tv::CountLineupTuners(groups, lineup->Id(), ids));
}

TTVLineups::~TTVLineups() = default;

// Id 0 marks a lineup that has not been saved yet; such lineups are left out because no tuner
// setting can refer to them by id.
std::vector<int32_t> TTVLineups::KnownIds() const {
  std::vector<int32_t> ids;
  for (const ComPtr<TTVLineup>& lineup : items_)
    if (lineup->Id() != 0) ids.push_back(lineup->Id());
  return ids;
}

HRESULT TTVLineups::NewLineup(ITVLineup** Result) {
  return Safe(
      [&] {
        // The new lineup has no id yet, so it is counted as 0 against the ids already known.
        const int32_t tuners = solvan::tv::CountLineupTuners(
            solvan::tv::ReadTunerGroups(solvan::tv::GetTunerConfigFileName(folders_.Data)), 0, KnownIds());
        ComPtr<TTVLineup> lineup = MakeCom<TTVLineup>(database_, folders_, tuners);
        // The list holds the lineup from now on, but it reaches the database only through its own
        // Save.
        items_.push_back(lineup);
        CopyToOut(lineup.get(), Result);
      },
      Result);
}

HRESULT TTVLineups::DeleteLineup(int32_t LineupID, VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(Delete(LineupID)); }, Result);
}

HRESULT TTVLineups::GetLineup(int32_t LineupID, ITVLineup** Result) {
  return Safe(
      [&] {
        for (const ComPtr<TTVLineup>& lineup : items_) {
          // An id that is not in the list ends the loop without an error and without copying
          // anything out.
          if (lineup->Id() != LineupID) continue;
          CopyToOut(lineup.get(), Result);
          return;
        }
      },
      Result);
}

// The listings file goes aside first and away only once the rows are gone:
// a failure on the way leaves the lineup whole, with its channels, listings
// and recordings.
bool TTVLineups::Delete(int32_t lineup_id) {
  // Returns true only when this call removed the row. The order is: take the import lock, begin
  // the transaction, move the listings file aside, delete the rows, commit, and only then remove
  // the file for good.
  const std::string listings = solvan::tv::ListingsFileName(folders_.Data, lineup_id);
  if (std::none_of(items_.begin(), items_.end(), [&](const ComPtr<TTVLineup>& l) { return l->Id() == lineup_id; }))
    return false;
  // Throws when an update of this lineup is running, and otherwise keeps new ones waiting until
  // this method returns.
  const TImportLock no_update(lineup_id, TImportLock::TUse::Delete);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->Id() != lineup_id) continue;
    // Nothing has been touched at this point, so a transaction that cannot begin simply leads to
    // the answer false.
    if (!database_->TryBeginTransaction()) continue;
    std::string aside;
    bool gone = false;
    try {
      // Another program deleted it meanwhile: this call deleted nothing.
      gone = database_->GetIntArgs("select count(*) from lineups where id = ?", {lineup_id}) == 0;
      if (!gone) {
        // A failed move throws before any row is deleted, and the rollback then ends the
        // transaction.
        aside = MoveAside(listings);
        database_->ExecArgs("delete from lineups where id = ?", {lineup_id});
        database_->ExecArgs("delete from plugin_props where lineup_id = ?", {lineup_id});
      }
      // Waits out another connection's short commit rather than undoing the whole deletion because
      // of it.
      PastCommits([&] { database_->Commit(); });
    } catch (const std::exception&) {
      try {
        database_->Rollback();
      } catch (const std::exception&) {
        // The statement's failure decides the answer.
      }
      // Puts the listings back under their old name, so the lineup still has them after the
      // rollback.
      if (!aside.empty()) std::rename(aside.c_str(), listings.c_str());
      continue;
    }
    std::error_code ec;
    // The rows are gone for good by now, so a file that cannot be removed does not turn the
    // deletion into a failure.
    if (!aside.empty()) fs::remove(aside, ec);
    // A journal or log left by a writer of the deleted file would otherwise
    // meet a later lineup's file of the same name.
    for (const char* beside : {"-journal", "-wal", "-shm"}) fs::remove(listings + beside, ec);
    // Also done when another program had already deleted the row: the list must stop showing it,
    // though the answer is then false. Returning right after the erase keeps the shifted index
    // from being used.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    return !gone;
  }
  return false;
}

// ---- TTVLineup ----------------------------------------------------------------

TTVLineup::TTVLineup(ComPtr<IDB> database, solvan::tv::TLineupFolders folders, int32_t tuner_count)
    : TSolvanTVImpl<ITVLineup>(IID_ITVLineup),
      database_(std::move(database)),
      folders_(std::move(folders)),
      tuner_count_(tuner_count),
      plugin_properties_(TDictionary::CreateCounted()) {}

TTVLineup::~TTVLineup() = default;

// Takes the connection from the row, so the lineup saves to the database it was read from. Its
// tuner count starts at 0 and is set by the list once all lineups are loaded.
ComPtr<TTVLineup> TTVLineup::FromRow(IDBTable& row, solvan::tv::TLineupFolders folders) {
  ComPtr<IDB> db = row.GetDatabase();
  ComPtr<TTVLineup> lineup = MakeCom<TTVLineup>(db, std::move(folders), 0);
  lineup->id_ = IntegerOf(row.FieldByName("id")).value_or(0);
  lineup->name_ = Text(row.FieldByName("name"));
  lineup->plugin_id_ = Text(row.FieldByName("plugin_id"));
  lineup->update_frequency_ = Text(row.FieldByName("update_freq"));
  lineup->last_update_status_ = Text(row.FieldByName("last_update_status"));
  lineup->update_time_ = solvan::tv::UnpackReading(solvan::tv::CellToPacked(row.FieldByName("update_time"), 0));
  lineup->last_update_time_ =
      solvan::tv::UnpackReading(solvan::tv::CellToPacked(row.FieldByName("last_update_time"), 0));
  // An empty, null or unreadable value counts as a successful update.
  lineup->last_update_ok_ = IntegerOf(row.FieldByName("last_update_ok")).value_or(1) == 1;
  // A second query on the same connection, run for each lineup while the list is still stepping
  // through its rows.
  for (ComPtr<IDBTable> props =
           db->GetTableArgs("select prop_name , prop_value from plugin_props where lineup_id = ?", {lineup->id_});
       !props->Eof(); props->Next())
    lineup->plugin_properties_->SetValue(Text(props->Field(0)), Variant(Text(props->Field(1))));
  return lineup;
}

HRESULT TTVLineup::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}

HRESULT TTVLineup::get_Name(std::string* Value) {
  return Safe([&] { *Value = name_; }, Value);
}

HRESULT TTVLineup::put_Name(const std::string& Value) {
  // As with the other setters, the new value is lost unless Save or an import writes it.
  return Safe([&] { name_ = Value; });
}

HRESULT TTVLineup::get_PluginID(std::string* Value) {
  return Safe([&] { *Value = plugin_id_; }, Value);
}

HRESULT TTVLineup::put_PluginID(const std::string& Value) {
  return Safe([&] { plugin_id_ = Value; });
}

HRESULT TTVLineup::get_UpdateFrequency(std::string* Value) {
  return Safe([&] { *Value = update_frequency_; }, Value);
}

HRESULT TTVLineup::put_UpdateFrequency(const std::string& Value) {
  return Safe([&] { update_frequency_ = Value; });
}

HRESULT TTVLineup::get_UpdateTime(DATE* Value) {
  return Safe([&] { *Value = update_time_; }, Value);
}

HRESULT TTVLineup::put_UpdateTime(DATE Value) {
  return Safe([&] { update_time_ = Value; });
}

HRESULT TTVLineup::get_LastUpdateTime(DATE* Value) {
  return Safe([&] { *Value = last_update_time_; }, Value);
}

HRESULT TTVLineup::put_LastUpdateTime(DATE Value) {
  return Safe([&] { last_update_time_ = Value; });
}

HRESULT TTVLineup::get_LastUpdateOK(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(last_update_ok_); }, Value);
}

HRESULT TTVLineup::put_LastUpdateOK(VARIANT_BOOL Value) {
  // Any value other than VARIANT_FALSE counts as true, not just VARIANT_TRUE.
  return Safe([&] { last_update_ok_ = Value != VARIANT_FALSE; });
}

HRESULT TTVLineup::get_LastUpdateStatus(std::string* Value) {
  return Safe([&] { *Value = last_update_status_; }, Value);
}

HRESULT TTVLineup::put_LastUpdateStatus(const std::string& Value) {
  return Safe([&] { last_update_status_ = Value; });
}

HRESULT TTVLineup::get_TunerCount(int32_t* Value) {
  return Safe([&] { *Value = tuner_count_; }, Value);
}

// The count always comes from the tuner configuration.
HRESULT TTVLineup::put_TunerCount(int32_t) { return S_OK; }

// Database failures while writing come back as false with the text in Error.
HRESULT TTVLineup::Save(std::string* Error, VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(SaveRow(*Error)); }, Error, Result);
}

// Writes the row and all plugin properties in one transaction, so a reader sees either the old
// lineup or the new one. On failure the in-memory values stay as edited and a later call can try
// again.
bool TTVLineup::SaveRow(std::string& error) {
  if (!database_->TryBeginTransaction()) {
    error = "Unable to start DB transaction";
    return false;
  }
  try {
    // Works on a copy of the id, so that a failed insert leaves the lineup marked as unsaved and
    // the next try inserts again.
    int32_t id = id_;
    const int64_t update_time = solvan::tv::PackReading(update_time_);
    const int64_t last_update_time = solvan::tv::PackReading(last_update_time_);
    const int32_t ok = last_update_ok_ ? 1 : 0;
    if (id == 0) {
      // The null id makes the database hand out the next number, which is read back below because
      // the property rows need it.
      database_->ExecArgs(
          "insert into lineups ( id , name , plugin_id , update_freq , update_time , last_update_time , "
          "last_update_ok , last_update_status , tuner_count ) values ( null , ? , ? , ? , ? , ? , ? , ? , ? )",
          {name_, plugin_id_, update_frequency_, update_time, last_update_time, ok, last_update_status_,
           tuner_count_});
      id = database_->LastInsertRowId();
    } else {
      // A lineup deleted since it was read would otherwise leave properties
      // without a lineup, for a later lineup of the same id to inherit.
      if (database_->GetIntArgs("select count(*) from lineups where id = ?", {id}) == 0)
        throw std::runtime_error(Format("Lineup %d no longer exists", {id}));
      // The check above runs inside the same transaction, so the row cannot disappear between the
      // check and this update.
      database_->ExecArgs(
          "update lineups set name = ? , plugin_id = ? , update_freq = ? , update_time = ? , "
          "last_update_time = ? , last_update_ok = ? , last_update_status = ? , tuner_count = ? where id = ?",
          {name_, plugin_id_, update_frequency_, update_time, last_update_time, ok, last_update_status_, tuner_count_,
           id});
      // The old properties are cleared and written anew, which also drops those removed from the
      // dictionary since the last save.
      database_->ExecArgs("delete from plugin_props where lineup_id = ?", {id});
    }
    for (int32_t i = 0; i < plugin_properties_->Count(); ++i)
      database_->ExecArgs("insert into plugin_props ( lineup_id , prop_name , prop_value ) values ( ? , ? , ? )",
                          {id, plugin_properties_->GetName(i), ValueText(plugin_properties_->GetValueAt(i))});
    // Only the commit is repeated when the file is busy; the statements before it are not run
    // again.
    PastCommits([&] { database_->Commit(); });
    // Only a committed row gives the lineup its id.
    id_ = id;
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    try {
      database_->Rollback();
    } catch (const std::exception&) {
      // The first error is the one to report.
    }
    return false;
  }
}

// Hands out the lineup's own dictionary, so changes a caller makes in it are written by the next
// Save.
HRESULT TTVLineup::get_PluginProperties(ISolvanItem** Value) {
  return Safe([&] { CopyToOut(plugin_properties_.get(), Value); }, Value);
}

HRESULT TTVLineup::GetListings(ITVListings** Result) {
  return Safe(
      [&] { CopyToOut(solvan::tv::CreateListings(solvan::tv::ListingsFileName(folders_.Data, id_), id_), Result); },
      Result);
}

HRESULT TTVLineup::ImportListings(ISLImportProgress* Progress, std::string* ErrorMessage, VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(Import(Progress, *ErrorMessage)); }, ErrorMessage, Result);
}

solvan::kernel::NamedEvent& TTVLineup::ImportEvent() {
  // Created on first use, under a name that carries the id, so that other processes can find the
  // event of the same lineup.
  if (!import_event_)
    import_event_ = std::make_unique<solvan::kernel::NamedEvent>(
        solvan::kernel::NamedEvent::Create(Format("solvan.lineup.import-in-progress.%d", {id_}), true, false));
  return *import_event_;
}

// Takes the lock, raises the event, runs the update and saves the outcome. The answer is the
// update's own result.
bool TTVLineup::Import(ISLImportProgress* progress, std::string& error) {
  // Waits here if the lineup is being deleted. Being declared before the reset guard, the lock is
  // released after the event is reset.
  TImportLock lock(id_, TImportLock::TUse::Update);
  solvan::kernel::NamedEvent& event = ImportEvent();
  event.Set();
  // A destructor does the resetting, so the event also goes down when the update throws. It must
  // not throw itself, hence the catch.
  struct TResetOnExit {
    solvan::kernel::NamedEvent& event;
    ~TResetOnExit() {
      try {
        event.Reset();
      } catch (const std::exception&) {
        // The lock goes with the update all the same.
      }
    }
  } reset{event};

  error.clear();
  const DATE start = TVNow();
  last_update_time_ = start;
  // Counts as failed until the update reports success, so an exception on the way leaves the
  // lineup marked as not updated.
  last_update_ok_ = false;
  solvan::tv::TListingsUpdateTarget target;
  target.lineup_id = id_;
  target.plugin_id = plugin_id_;
  // The update works on the lineup's own dictionary, so whatever it changes there is written by
  // the save below.
  target.properties = ComPtr<ISolvanItem>(plugin_properties_.get());
  target.library_folder = folders_.Library;
  target.listings_file = solvan::tv::ListingsFileName(folders_.Data, id_);
  const bool ok =
      solvan::tv::RunListingsUpdate(target, start, progress, solvan::tv::CurrentImportPluginSource(), error);
  last_update_ok_ = ok;
  last_update_status_ = ok ? std::string() : error;
  std::string ignored;
  // A failed save does not alter the answer, and its text is kept apart so as not to replace the
  // update's message. The save also writes any edits that were still unsaved.
  SaveRow(ignored);
  return ok;
}

HRESULT TTVLineup::get_IsImportInProgress(VARIANT_BOOL* Value) {
  return Safe(
      [&] {
        // Reports an update only when the event is set and the lock is held. The event alone could
        // stay set after a process died in mid-update, while the lock alone could belong to a
        // delete.
        if (id_ <= 0) {
          *Value = VARIANT_FALSE;
          // An unsaved lineup is answered here, before ImportEvent() would create an event whose
          // name is fixed to id 0.
          return;
        }
        *Value = ToVariantBool(ImportEvent().IsSet() && ImportLockHeld(id_));
      },
      Value);
}
