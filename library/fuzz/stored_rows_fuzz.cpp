// Stored rows of the library's files as any text could leave them: the
// imports file (schedules, last runs, flags, schema version) and a section
// file of an older schema. Opening and upgrading either answers or fails
// with its own error; a failed upgrade leaves every row as it was, and an
// import that saves reads back as it was saved.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/text_utils.h"
#include "library/imports.h"
#include "library/section_schema.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::text::Trim;
using solvan::db::SQLArg;

namespace fs = std::filesystem;

namespace {

// Aborting is a crash that the fuzzer records together with its input, and unlike assert it also
// works in builds with NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

struct TempFolder {
  std::string path;
  TempFolder() {
    // The process id keeps fuzzers running side by side out of each other's files. The path ends
    // in a slash, so file names are appended directly.
    path = (fs::temp_directory_path() / ("solvan-library-fuzz-" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    // The form with an error code does not throw on a file system error, as an exception leaving a
    // destructor would end the program.
    fs::remove_all(path, ec);
  }
};

// A field's stored form: "#" an integer, "~" a real, "!" NULL, anything else text.
SQLArg Value(std::string_view field) {
  if (field.starts_with("!")) return nullptr;
  // The field is copied because strtoll needs a terminating NUL, which a view lacks. "#12x" gives
  // 12, "#x" gives 0, and a number too large is held at the 64-bit limit.
  if (field.starts_with("#")) return static_cast<int64_t>(std::strtoll(std::string(field.substr(1)).c_str(), nullptr, 10));
  if (field.starts_with("~")) return std::strtod(std::string(field.substr(1)).c_str(), nullptr);
  return field;
}

// The end of the text counts as a separator, so there is at least one part: empty text gives one
// empty part, and "a,,b" split at commas gives three. The fuzzer's entry point relies on this when
// it takes the first line.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// Inserts one line's fields into the table's first columns.
void InsertRow(IDB* db, const std::string& table, int columns, std::string_view line) {
  // Fields beyond the column count are dropped and lacking ones become NULL: "#1", tab, "Artist"
  // for four columns gives 1, 'Artist', NULL, NULL.
  std::vector<SQLArg> args;
  for (std::string_view field : Split(line, '\t'))
    if (static_cast<int>(args.size()) < columns) args.push_back(Value(field));
  while (static_cast<int>(args.size()) < columns) args.push_back(nullptr);
  // The insert names no columns, so SQLite wants a value for each column of the table. A wrong
  // count would have every row refused, and the catch below would hide it.
  std::string sql = "insert into " + table + " values ( ?";
  for (int i = 1; i < columns; ++i) sql += " , ?";
  try {
    db->ExecArgs(sql + " )", args);
  } catch (const std::runtime_error&) {
    // a row the table refuses (a repeated key) is left out
  }
}

// Every table's rows, as text.
std::string DumpAll(IDB* db) {
  // The dump includes the table definitions, so a leftover table or a changed column shows up as
  // well as a changed row. Sorting by name keeps two dumps comparable.
  std::string out;
  ComPtr<IDBTable> tables = db->GetTable("select name , sql from sqlite_master order by name");
  std::vector<std::string> names;
  for (; !tables->Eof(); tables->Next()) {
    // SQLite stores no sql text for the indexes it makes itself, such as the one behind a char
    // primary key, so the field can be null.
    out += std::string(tables->Field(0)) + ":" + (tables->Field(1) ? tables->Field(1) : "") + "\n";
    names.push_back(tables->Field(0));
  }
  for (const std::string& name : names) {
    ComPtr<IDBTable> rows;
    try {
      rows = db->GetTable("select * from \"" + name + "\"");
    } catch (const std::runtime_error&) {
      continue;  // an index or trigger
    }
    for (; !rows->Eof(); rows->Next()) {
      for (int c = 0; c < rows->ColumnCount(); ++c) out += std::string(rows->Field(c) ? rows->Field(c) : "<null>") + "\t";
      out += "\n";
    }
  }
  return out;
}

// Builds an old section file from the input lines, upgrades it and checks the outcome. Bit 2 of
// mode picks the schema, and a line's first character picks the table.
void FuzzSection(const std::string& folder, uint8_t mode, const std::vector<std::string_view>& lines) {
  const std::string path = folder + "music.mlf";
  fs::remove(path);
  ComPtr<IDB> db = TSQLiteDatabase::Create(path);
  // Version 1 has tags without columns and a count of tag columns; version 2
  // has ordered views without filters.
  const bool v1 = !(mode & 2);
  db->Exec("create table parameters ( param_name char primary key , param_value char )");
  db->Exec("create table items ( item_id integer primary key , item_name char , item_location char , "
           "item_ext_id char , item_date integer , item_image char , tag_1 char , tag_2 char , tag_3 char )");
  db->Exec("create table group_items ( group_id integer , item_id integer , item_order integer )");
  db->Exec("create table list_tags ( item_id integer , tag_name char , tag_values char )");
  if (v1) {
    db->Exec("create table tags ( tag_id integer primary key , tag_name char )");
    db->Exec("create table tag_cols ( tag_count integer )");
    db->Exec("create table views ( view_id integer primary key , view_name char )");
  } else {
    db->Exec("create table tags ( tag_id integer primary key , tag_name char , tag_col char , tag_free integer )");
    db->Exec("create table views ( view_id integer primary key , view_name char , view_order integer )");
  }
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    // "T#1", tab, "Artist" adds tag 1 named Artist. A line of unknown kind is skipped, and so is a
    // 'C' line in version 2, which has no tag_cols table.
    const char kind = line[0];
    line.remove_prefix(1);
    if (kind == 'P') InsertRow(db.get(), "parameters", 2, line);
    else if (kind == 'T') InsertRow(db.get(), "tags", v1 ? 2 : 4, line);
    else if (kind == 'C' && v1) InsertRow(db.get(), "tag_cols", 1, line);
    else if (kind == 'V') InsertRow(db.get(), "views", v1 ? 2 : 3, line);
    else if (kind == 'I') InsertRow(db.get(), "items", 9, line);
  }
  // Taken after the rows are in and before the upgrade, as the state a failed first step has to
  // leave.
  const std::string before = DumpAll(db.get());
  const int initial = slib::ReadSectionVersion(db.get());
  try {
    slib::UpgradeSection(db.get());
  } catch (const std::runtime_error&) {
    // Each step is whole or not at all: a file whose first step failed is untouched.
    if (slib::ReadSectionVersion(db.get()) == initial) Check(DumpAll(db.get()) == before);
    return;
  }
  // A version outside 1 to 3, which a 'P' line can store, carries no promise about the result.
  if (initial >= 1 && initial <= 3) Check(slib::ReadSectionVersion(db.get()) == 4);
}

struct Stored {
  std::string name, section, mode, plugin, frequency, schedule;
  int32_t interval = 0;
  VARIANT_BOOL wake = 0, missed = 0;
  DATE last = 0;
};

// Calls the getters of an import and requires success from them whatever its row held. IsDue
// depends on the current time, so its answer is dropped and not compared later.
Stored Read(ISLImport* import) {
  Stored s;
  Check(import->get_Name(&s.name) == S_OK && import->get_Section(&s.section) == S_OK &&
        import->get_UpdateMode(&s.mode) == S_OK && import->get_PluginID(&s.plugin) == S_OK &&
        import->get_ScheduleFrequency(&s.frequency) == S_OK && import->get_ScheduleText(&s.schedule) == S_OK &&
        import->get_ScheduleInterval(&s.interval) == S_OK && import->get_WakeUp(&s.wake) == S_OK &&
        import->get_RunMissed(&s.missed) == S_OK && import->get_LastRun(&s.last) == S_OK);
  VARIANT_BOOL flag = 0;
  Check(import->get_IsDue(&flag) == S_OK && import->get_IsTimed(&flag) == S_OK);
  DATE time = 0;
  Check(import->get_ScheduleTime(&time) == S_OK);
  ComPtr<ISolvanItem> properties;
  Check(import->get_Properties(properties.put()) == S_OK);
  return s;
}

void FuzzImports(const std::string& folder, uint8_t mode, std::string_view version,
                 const std::vector<std::string_view>& lines) {
  const std::string path = folder + "library.imports";
  fs::remove(path);
  // Version 1 needs bits 4 and 8 both clear. Its table lacks the two flag columns, and its version
  // row is fixed to "1" instead of coming from the input.
  const bool v1 = (mode & 12) == 0;
  {
    // The inner block closes this connection before TSLImports opens the same file.
    ComPtr<IDB> db = TSQLiteDatabase::Create(path);
    db->Exec("create table import_props ( import_id integer , prop_name char , prop_value char )");
    db->Exec(std::string("create table imports ( import_id integer primary key , name char , section char , "
                         "update_mode char , plugin_id char , schedule_freq char , schedule_interval integer , "
                         "schedule_time char , last_run_dtm char") +
             (v1 ? " )" : " , wake_up integer , run_missed integer )"));
    db->Exec("create table parameters ( param_name char primary key , param_value char )");
    // Bit 16 leaves the version row out altogether.
    if (!(mode & 16))
      db->ExecArgs("insert into parameters ( param_name , param_value ) values ( 'version' , ? )",
                   {v1 ? std::string_view("1") : version});
    for (std::string_view line : lines) {
      if (line.starts_with("P")) InsertRow(db.get(), "import_props", 3, line.substr(1));
      else InsertRow(db.get(), "imports", v1 ? 9 : 11, line);
    }
  }
  ComPtr<TSLImports> imports;
  try {
    imports = MakeCom<TSLImports>(folder);
  } catch (const std::runtime_error&) {
    return;
  }
  int32_t count = 0;
  if (imports->get_Count(&count) != S_OK) return;  // rows the file cannot give
  std::vector<std::pair<int32_t, Stored>> saved;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISLImport> import;
    Check(imports->get_Items(i, import.put()) == S_OK && import);
    Stored s = Read(import.get());
    int32_t id = 0;
    Check(import->get_ID(&id) == S_OK);
    // A refused save promises nothing, so only imports that were saved are compared.
    if (import->Save() == S_OK) {
      // Follows Save, which replaces a blank name; a name such as " a " is kept with its spaces.
      if (Trim(s.name).empty()) s.name = "Untitled";
      saved.emplace_back(id, s);
    }
  }
  // A second object reads from the file and not from the first one's list, so the comparison tests
  // what was stored.
  auto again = MakeCom<TSLImports>(folder);
  for (const auto& [id, s] : saved) {
    ComPtr<ISLImport> import;
    Check(again->FindImport(id, import.put()) == S_OK && import);
    const Stored r = Read(import.get());
    // Comparing the dates exactly works because LastRunFromText turns NaN, which is unequal to
    // itself, into 0.
    Check(r.name == s.name && r.section == s.section && r.mode == s.mode && r.plugin == s.plugin &&
          r.frequency == s.frequency && r.schedule == s.schedule && r.interval == s.interval &&
          r.wake == s.wake && r.missed == s.missed && r.last == s.last);
  }
}

}  // namespace

// The first byte is the mode, the rest of the first line the version, and the further lines are
// rows. Byte 4 followed by "2" and a line "#1", tab, "A" makes a version 2 imports file with
// import 1 named A.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempFolder folder;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<std::string_view> lines = Split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\n');
  const std::string_view version = lines.front();
  lines.erase(lines.begin());
  if (mode & 1)
    FuzzSection(folder.path, mode, lines);
  else
    FuzzImports(folder.path, mode, version, lines);
  return 0;
}
