/*
 * Keeps the scheduled imports in the file "library.imports" and runs them. TSLImports opens,
 * creates or upgrades the file and loads its list on first need; each TSLImport holds one row and
 * its properties, on a database connection of its own. Setters change memory until Save writes the
 * row, except for the last run time, which goes to the file at once. Run loads the plug-in, gives
 * it the stored properties, lets it fill a library section inside one update, and records the time
 * only after that update has been accepted.
 */
#include "library/imports.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/plugins/installed_plugins.h"
#include "library/import_plugin.h"
#include "library/library_internal.h"
#include "library/media_library.h"
#include "platform/com/com_runtime.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::CreateComObject;
using solvan::com::MakeCom;
using solvan::oleauto::Now;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::Trim;
using solvan::db::OpenCreatedDatabase;
using solvan::library::LastRunFromText;
using solvan::library::LastRunToText;

namespace fs = std::filesystem;

namespace {

// A static inside the function, so it exists by the first use whatever the start-up order. Empty
// means the real clock.
std::function<DATE()>& Clock() {
  static std::function<DATE()> clock;
  return clock;
}

// Both IsDue and RunImport take the time from here, so a replaced clock governs the check and the
// recorded run alike.
DATE CurrentTime() { return Clock() ? Clock()() : Now(); }

// Shared by CreationScript and Upgrade, so new and upgraded files get the same table. The trigger
// removes an import's properties along with it, which lets TSLImports::Delete touch this table
// alone. Upgrade copies rows by position, so a change in the column order has to be made there
// too.
constexpr const char* kImportsTable =
    "create table imports ( import_id integer primary key , name char , section char , update_mode char , "
    "plugin_id char , schedule_freq char , schedule_interval integer , schedule_time char , last_run_dtm char , "
    "wake_up integer , run_missed integer );\n"
    "create trigger imports_delete before delete on imports for each row begin "
    "delete from import_props where import_id = old.import_id; end;\n";

// The version row is written in the same transaction as the tables. It has to name the layout made
// here, as Upgrade decides by that row alone.
std::string CreationScript() {
  return std::string("begin transaction;\nPRAGMA default_synchronous = OFF;\n") +
         "create table import_props ( import_id integer , prop_name char , prop_value char );\n" + kImportsTable +
         "create table parameters ( param_name char primary key , param_value char );\n"
         "insert into parameters ( param_name , param_value ) values ( 'version' , '2' );\n"
         "commit;\n";
}

void Upgrade(IDB* db) {
  ComPtr<IDBTable> version = db->GetTable("select param_value from parameters where param_name='version'");
  // Only a stored "1" is upgraded; a file without the row or with other text is left as it is.
  if (version->Eof() || slib::Text(version->Field(0)) != "1") return;
  db->BeginTransaction();
  try {
    // An ordinary table despite its name. It holds the rows while imports is dropped and made
    // anew, and it is gone again before the commit.
    db->Exec("create table temp_imports as select * from imports");
    // Dropping a table removes its triggers without firing them, so the rows in import_props
    // survive.
    db->Exec("drop table imports");
    db->Exec(kImportsTable);
    // Old rows have no flags, so wake_up and run_missed both start as 1.
    db->Exec(
        "insert into imports select import_id , name , section ,update_mode , plugin_id , schedule_freq , "
        "schedule_interval , schedule_time , last_run_dtm , 1 , 1 from temp_imports");
    db->Exec("drop table temp_imports");
    // Part of the same transaction: after a failure the file still says 1 and is upgraded again at
    // the next opening.
    db->Exec("update parameters set param_value = '2' where param_name='version'");
    db->Commit();
  } catch (...) {
    // A rollback that fails as well must not replace the error that caused it, which is passed on
    // below.
    try {
      db->Rollback();
    } catch (...) {
    }
    throw;
  }
}

// A flag column: 1 is true, any other whole number false, anything else true.
bool FlagFromText(const char* text) { return slib::IntDef(text, 1) == 1; }

// "hhnn" to a time of day; 00:00 for anything that is not one.
DATE ScheduleTimeFromText(const std::string& text) {
  if (text.size() != 4) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
  if (hours > 23 || minutes > 59) return 0;
  // A DATE counts in days, so "0730" is 450 minutes and gives 450 / 1440 = 0.3125. "2400" and
  // "0760" were turned into 0 above.
  return (hours * 60 + minutes) / 1440.0;
}

// The time of day of a DATE in whole minutes.
int MinutesOfDay(DATE time) {
  // The absolute value serves dates before day 0, whose fraction still counts forward: -1.25 is
  // 06:00, or 360 minutes.
  const double fraction = std::fabs(time - std::trunc(time));
  // Rounding undoes small errors of the fraction. It can reach 1440, as 0.9999 does, and the
  // remainder turns that into 00:00.
  return static_cast<int>(std::lround(fraction * 1440.0)) % 1440;
}

std::string ValueText(const Variant& value) {
  // Null and empty values are stored as empty text, so after a reload they are empty strings.
  if (value.IsNull() || value.IsEmpty()) return std::string();
  return VariantToString(value);
}

std::string Message(const std::exception& e) { return e.what(); }

}  // namespace

// Passing an empty function brings back the real clock.
void solvan::library::SetImportClock(std::function<DATE()> clock) { Clock() = std::move(clock); }

std::string solvan::library::LastRunToText(DATE value) {
  char buffer[64];
  // Fifteen significant digits with a point in any locale. A date such as 45000.3125 keeps ten
  // decimals, which is finer than 10 microseconds.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

DATE solvan::library::LastRunFromText(const char* text) {
  std::string t = Trim(slib::Text(text));
  for (char& c : t)
    if (c == ',') c = '.';
  if (t.empty()) return 0;
  double value = 0;
  const char* begin = t.data();
  // from_chars does not accept a leading plus sign, so it is stepped over.
  if (*begin == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
  // from_chars also reads "inf" and "nan", which would upset the comparisons in IsDue, so they are
  // turned into 0.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return 0;
  return value;
}

// ---- TSLImport ----

TSLImport::TSLImport(ComPtr<IDB> db)
    : TSolvanIntfImpl(ISLImport::kIID, true), db_(std::move(db)), properties_(TDictionary::CreateCounted()) {}

ComPtr<TSLImport> TSLImport::Load(ComPtr<IDB> db, int32_t import_id) {
  auto import = MakeCom<TSLImport>(std::move(db));
  IDB* d = import->db_.get();
  // A missing row raises, but odd fields do not: an interval that is no number becomes 0, and a
  // bad time of day becomes 00:00.
  ComPtr<IDBTable> row = d->GetTableArgs("select * from imports where import_id = ?", {import_id});
  if (row->Eof()) throw std::runtime_error(Format("Failed to load import %d", {import_id}));
  import->id_ = import_id;
  import->name_ = slib::FieldText(row.get(), "name");
  import->section_ = slib::FieldText(row.get(), "section");
  import->update_mode_ = slib::FieldText(row.get(), "update_mode");
  import->plugin_id_ = slib::FieldText(row.get(), "plugin_id");
  import->frequency_ = slib::FieldText(row.get(), "schedule_freq");
  import->interval_ = slib::IntDef(row->FieldByName("schedule_interval"), 0);
  import->last_run_ = LastRunFromText(row->FieldByName("last_run_dtm"));
  import->wake_up_ = FlagFromText(row->FieldByName("wake_up"));
  import->run_missed_ = FlagFromText(row->FieldByName("run_missed"));
  import->schedule_time_ = ScheduleTimeFromText(slib::FieldText(row.get(), "schedule_time"));
  ComPtr<IDBTable> props =
      d->GetTableArgs("select prop_name , prop_value from import_props where import_id = ?", {import_id});
  for (; !props->Eof(); props->Next())
    import->properties_->SetValue(slib::Text(props->Field(0)), Variant(slib::Text(props->Field(1))));
  return import;
}

ComPtr<TSLImport> TSLImport::CreateNew(ComPtr<IDB> db) {
  // The row is inserted at once, with a null id that SQLite replaces by a fresh one, because Save
  // only updates an existing row. An import that is added and not saved therefore stays in the
  // file with its other columns NULL.
  auto import = MakeCom<TSLImport>(std::move(db));
  import->db_->Exec("insert into imports ( import_id ) values ( null )");
  import->id_ = import->db_->LastInsertRowId();
  return import;
}

// The comparison is exact, so "Hours" is not timed. "startup" is not timed either, and IsDue
// answers false for it.
bool TSLImport::IsTimed() const { return frequency_ == "minutes" || frequency_ == "hours" || frequency_ == "days"; }

bool TSLImport::IsDue() const {
  if (!IsTimed()) return false;
  const DATE now = CurrentTime();
  // A last run at or after the present time, as after the clock was set back, makes the import
  // wait until the clock has passed it.
  if (!(now > last_run_)) return false;
  const double days = std::fabs(now - last_run_);
  // Half a millisecond absorbs the rounding of date-times near today's.
  constexpr double kSlack = 0.0005 / 86400.0;
  // A daily import is due once a full day has passed; neither the interval nor the schedule time
  // is looked at here.
  if (frequency_ == "days") return days + kSlack >= 1.0;
  const double units = frequency_ == "hours" ? 24.0 : 1440.0;
  // With 6 hours and a quarter of a day gone, 0.25 * 24 = 6 and the import is due. An interval of
  // 0 or less is due as soon as the clock has passed the last run.
  return days * units + kSlack * units >= static_cast<double>(interval_);
}

std::string TSLImport::ScheduleText() const {
  if (frequency_ == "startup") return "Every time the application starts";
  if (frequency_ == "minutes" || frequency_ == "hours") return Format("Every %d %s", {interval_, frequency_});
  if (frequency_ == "days") {
    // The same rounding as in Save, so the text shows the minute that is stored: 0.3125 gives 7
    // and 30, "Every day at 07:30".
    const int minutes = MinutesOfDay(schedule_time_);
    return Format("Every day at %.2d:%.2d", {minutes / 60, minutes % 60});
  }
  return "Never";
}

// The one place that writes last_run_dtm for an existing import, since Save leaves that column
// out. The file is written first, so a failed write leaves the value in memory unchanged.
void TSLImport::StoreLastRun(DATE time) {
  if (time == last_run_) return;
  db_->ExecArgs("update imports set last_run_dtm = ? where import_id = ?", {LastRunToText(time), id_});
  last_run_ = time;
}

HRESULT TSLImport::get_Name(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}
HRESULT TSLImport::put_Name(const std::string& name) {
  return Safe([&] { name_ = name; });
}
HRESULT TSLImport::get_ID(int32_t* id) {
  return Safe([&] { *id = id_; }, id);
}
HRESULT TSLImport::get_PluginID(std::string* plugin_id) {
  return Safe([&] { *plugin_id = plugin_id_; }, plugin_id);
}
HRESULT TSLImport::put_PluginID(const std::string& plugin_id) {
  return Safe([&] { plugin_id_ = plugin_id; });
}
HRESULT TSLImport::get_Section(std::string* section) {
  return Safe([&] { *section = section_; }, section);
}
HRESULT TSLImport::put_Section(const std::string& section) {
  return Safe([&] { section_ = section; });
}
HRESULT TSLImport::get_UpdateMode(std::string* mode) {
  return Safe([&] { *mode = update_mode_; }, mode);
}
HRESULT TSLImport::put_UpdateMode(const std::string& mode) {
  return Safe([&] { update_mode_ = mode; });
}
HRESULT TSLImport::get_Properties(ISolvanItem** properties) {
  return Safe([&] { CopyToOut(properties_.get(), properties); }, properties);
}
HRESULT TSLImport::get_ScheduleInterval(int32_t* interval) {
  return Safe([&] { *interval = interval_; }, interval);
}
HRESULT TSLImport::put_ScheduleInterval(int32_t interval) {
  return Safe([&] { interval_ = interval; });
}
HRESULT TSLImport::get_ScheduleFrequency(std::string* frequency) {
  return Safe([&] { *frequency = frequency_; }, frequency);
}
HRESULT TSLImport::put_ScheduleFrequency(const std::string& frequency) {
  return Safe([&] { frequency_ = frequency; });
}
HRESULT TSLImport::get_LastRun(DATE* last_run) {
  return Safe([&] { *last_run = last_run_; }, last_run);
}
HRESULT TSLImport::put_LastRun(DATE last_run) {
  // Written to the file at once, while the other setters wait for Save.
  return Safe([&] { StoreLastRun(last_run); });
}
HRESULT TSLImport::get_ScheduleTime(DATE* time) {
  return Safe([&] { *time = schedule_time_; }, time);
}
HRESULT TSLImport::put_ScheduleTime(DATE time) {
  return Safe([&] { schedule_time_ = time; });
}
HRESULT TSLImport::get_ScheduleText(std::string* text) {
  return Safe([&] { *text = ScheduleText(); }, text);
}
HRESULT TSLImport::get_IsTimed(VARIANT_BOOL* timed) {
  return Safe([&] { *timed = ToVariantBool(IsTimed()); }, timed);
}
HRESULT TSLImport::get_IsDue(VARIANT_BOOL* due) {
  return Safe([&] { *due = ToVariantBool(IsDue()); }, due);
}
HRESULT TSLImport::get_WakeUp(VARIANT_BOOL* wake_up) {
  return Safe([&] { *wake_up = ToVariantBool(wake_up_); }, wake_up);
}
HRESULT TSLImport::put_WakeUp(VARIANT_BOOL wake_up) {
  return Safe([&] { wake_up_ = wake_up != VARIANT_FALSE; });
}
HRESULT TSLImport::get_RunMissed(VARIANT_BOOL* run_missed) {
  return Safe([&] { *run_missed = ToVariantBool(run_missed_); }, run_missed);
}
HRESULT TSLImport::put_RunMissed(VARIANT_BOOL run_missed) {
  return Safe([&] { run_missed_ = run_missed != VARIANT_FALSE; });
}

HRESULT TSLImport::Save() {
  return Safe([&] {
    try {
      db_->BeginTransaction();
      try {
        // Changes the name in memory too, so the getter and the stored row agree after a save.
        if (Trim(name_).empty()) name_ = "Untitled";
        // Seconds are lost here: the file keeps four digits, such as "0730", the form
        // ScheduleTimeFromText reads.
        const int minutes = MinutesOfDay(schedule_time_);
        db_->ExecArgs(
            "update imports set name = ? , section = ? , update_mode = ? , plugin_id = ? , schedule_freq = ? , "
            "schedule_interval = ? , schedule_time = ? , wake_up = ? , run_missed = ? where import_id = ?",
            {name_, section_, update_mode_, plugin_id_, frequency_, interval_,
             Format("%.2d%.2d", {minutes / 60, minutes % 60}), wake_up_ ? 1 : 0, run_missed_ ? 1 : 0, id_});
        // The stored properties are replaced as a whole, so one removed from the dictionary also
        // leaves the file. The transaction keeps the old set if an insert fails.
        db_->ExecArgs("delete from import_props where import_id = ?", {id_});
        for (int32_t i = 0; i < properties_->Count(); ++i)
          db_->ExecArgs("insert into import_props ( import_id , prop_name , prop_value ) values ( ? , ? , ? )",
                        {id_, properties_->GetName(i), ValueText(properties_->GetValueAt(i))});
        db_->Commit();
      } catch (...) {
        try {
          // SQLite ends the transaction by itself on some errors, such as a full disk, and there
          // is then nothing left to roll back.
          if (db_->InTransaction()) db_->Rollback();
        } catch (...) {
        }
        throw;
      }
    } catch (const std::exception& e) {
      throw std::runtime_error(Format("Failed to save import \"%s\" (%d) : %s", {name_, id_, Message(e)}));
    }
  });
}

void TSLImport::RunImport(ISLImportProgress* progress, std::string& error_text) {
  ComPtr<ISolvanLibrary> library;
  try {
    library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to create the media library object : %s", {Message(e)}));
  }
  TInstalledPluginList plugins("import", GetPluginsFolder());
  ComPtr<IUnknown> object = plugins.CreatePluginById(plugin_id_);
  std::unique_ptr<TSLImportPlugin> plugin = CreateImportPlugin(object.get());
  // The wrapper holds the plug-in from here on, so the plug-in is let go together with the
  // wrapper.
  object = nullptr;
  {
    // The plug-in's own definitions turn the stored properties into the values it expects. The
    // block frees both before the import starts.
    std::unique_ptr<TPluginPropList> definitions = GetImportPluginProperties(*plugin);
    ComPtr<ISolvanItem> values = definitions->BuildValues(properties_.get());
    if (!plugin->SetProperties(values.get(), error_text))
      throw std::runtime_error(Format(
          "Failed to set the plug-in properties (plug-in returned false to SetProperties) : %s", {error_text}));
  }

  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection(section_, VARIANT_TRUE, section.put()));
  if (!section) throw std::runtime_error(Format("Failed to open or create the library section \"%s\"", {section_}));
  VARIANT_BOOL started = VARIANT_FALSE;
  OleCheck(section->BeginUpdate(&started));
  // The call can succeed and still report that no update was started. This is raised outside the
  // try below, so CancelUpdate is not called on an update that this run does not own.
  if (!started)
    throw std::runtime_error(Format("Failed to lock the library section \"%s\" for update.", {section_}));
  try {
    if (update_mode_ == "reimport") {
      try {
        // Comes after BeginUpdate, so the deletion belongs to the same update that the catch below
        // cancels when the import fails.
        OleCheck(section->DeleteAllItems());
      } catch (const std::exception& e) {
        throw std::runtime_error(
            Format("Failed to delete all items from section \"%s\" : %s", {section_, Message(e)}));
      }
    }
    ComPtr<ISLImportProgress> sink(progress);
    // The plug-in thus gets a sink to report to even when the caller of Run passed none.
    if (!sink) sink = MakeCom<TSLImportProgress>();
    bool imported = false;
    try {
      imported = plugin->Import(section.get(), sink.get());
    } catch (const std::exception& e) {
      throw std::runtime_error(Format("An exception occurred during the Import call : %s", {Message(e)}));
    }
    if (!imported) throw std::runtime_error("The import plug-in returned false from the Import method");
    // A refused commit is a failed run: the items would otherwise be lost
    // while the run counts as done.
    OleCheck(section->EndUpdate());
    // Reached only when the update was accepted, so a run that failed before this keeps its old
    // time and a timed import stays due.
    StoreLastRun(CurrentTime());
  } catch (...) {
    // The result is not checked, so that the error being handled is the one passed on.
    section->CancelUpdate();
    throw;
  }
}

HRESULT TSLImport::Run(ISLImportProgress* progress, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        *ok = VARIANT_FALSE;
        // A failed import is an ordinary answer and not a failed call: ok stays false and the
        // reason is in error_text. Callers have to look at ok as well as the HRESULT.
        try {
          RunImport(progress, *error_text);
          *ok = VARIANT_TRUE;
        } catch (const std::exception& e) {
          *error_text = "Import failed : " + Message(e);
        }
      },
      error_text, ok);
}

// ---- TSLImports ----

TSLImports::TSLImports(const std::string& library_folder) : TSolvanIntfImpl(ISLImports::kIID, true) {
  std::string folder = library_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    // The path can exist as something other than a folder, so it is tested again even when no
    // error was reported; the text then says "not a folder".
    if (ec || !fs::is_directory(folder))
      throw std::runtime_error(Format("Failed to create imports directory \"%s\" : %s",
                                      {folder, ec ? ec.message() : std::string("not a folder")}));
  }
  path_ = folder + "library.imports";
  // Asked before the database is opened, since opening may create the file. It decides only which
  // error message is used.
  const bool existed = fs::exists(path_, ec);
  try {
    bool created = false;
    db_ = OpenCreatedDatabase(path_, CreationScript(), true, &created);
    // A file just created already has the current layout, so only an existing one is looked at.
    if (!created) Upgrade(db_.get());
  } catch (const std::exception& e) {
    db_ = nullptr;
    throw std::runtime_error(Format(existed ? "Failed to open imports database \"%s\" : %s"
                                            : "Failed to create imports database \"%s\" : %s",
                                    {path_, Message(e)}));
  }
}

// An import gets a connection of its own, so the transaction in its Save does not take in
// statements of another import or of the list.
ComPtr<IDB> TSLImports::Connect() const { return TSQLiteDatabase::Create(path_); }

void TSLImports::LoadList() {
  if (loaded_) return;
  // Built aside and moved in at the end. If one row cannot be loaded, loaded_ stays false, the old
  // list is untouched and the next call tries again.
  std::vector<ComPtr<TSLImport>> list;
  ComPtr<IDBTable> ids = db_->GetTable("select import_id from imports");
  for (; !ids->Eof(); ids->Next()) list.push_back(TSLImport::Load(Connect(), slib::IntOrThrow(ids->Field(0))));
  list_ = std::move(list);
  loaded_ = true;
}

HRESULT TSLImports::get_Count(int32_t* count) {
  return Safe(
      [&] {
        LoadList();
        *count = static_cast<int32_t>(list_.size());
      },
      count);
}

HRESULT TSLImports::get_Items(int32_t index, ISLImport** item) {
  return Safe(
      [&] {
        LoadList();
        // Positions count from 0, so with three imports 2 is the last one accepted.
        if (index < 0 || static_cast<size_t>(index) >= list_.size()) slib::ThrowListIndexError(index);
        CopyToOut(list_[static_cast<size_t>(index)].get(), item);
      },
      item);
}

HRESULT TSLImports::Add(ISLImport** item) {
  return Safe(
      [&] {
        ComPtr<TSLImport> import = TSLImport::CreateNew(Connect());
        // Without a loaded list nothing is added here, because LoadList will read the new row from
        // the file and the import would appear twice.
        if (loaded_) list_.push_back(import);
        CopyToOut(import.get(), item);
      },
      item);
}

HRESULT TSLImports::Delete(ISLImport* item) {
  return Safe([&] {
    if (!item) return;
    int32_t id = 0;
    OleCheck(item->get_ID(&id));
    // The table's trigger deletes the import's properties with the row.
    db_->ExecArgs("delete from imports where import_id = ?", {id});
    if (!loaded_) return;
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      // Compared by id and not by pointer, as the caller may hold another object for the same row,
      // such as one FindImport made before the list was loaded.
      if ((*it)->Id() != id) continue;
      list_.erase(it);
      break;
    }
  });
}

// With a loaded list this gives the same object as get_Items, unsaved changes included. Before
// that, each call loads a new object from the file, and changes to one do not show in another.
HRESULT TSLImports::FindImport(int32_t import_id, ISLImport** item) {
  return Safe(
      [&] {
        if (loaded_) {
          for (auto& import : list_)
            if (import->Id() == import_id) {
              CopyToOut(import.get(), item);
              return;
            }
          return;
        }
        // Load raises for an id without a row, so this is tested first: an unknown id is no error
        // and simply yields no import.
        if (db_->GetTableArgs("select import_id from imports where import_id = ?", {import_id})->Eof()) return;
        CopyToOut(TSLImport::Load(Connect(), import_id).get(), item);
      },
      item);
}
