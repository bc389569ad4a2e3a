// Database access: the connection `IDB` (class `TSQLiteDatabase`) and the
// in-memory query result `IDBTable` (class `TSQLiteTable`) over the engine
// library OVTVDB. Every database of the suite goes through them.
//
// Errors are std::runtime_error with the texts
//   Failed to open database "<file>" : <engine message>
//   Error executing SQL "<sql>" : <engine message>
//
// Texts from users, media files and listings never go into SQL unquoted:
// format them with QuoteSQLText (which adds the single quotes) or, better,
// bind them as parameters (GetTableArgs, ExecArgs, GetIntArgs). SQL that
// holds a fragment from outside (play-list rules, view filters, searches)
// runs through GetTableReadOnly, which refuses a second statement and any
// statement that could change the database.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/text_format.h"
#include "interfaces/native.h"
#include "platform/com/com_object.h"

struct sqlite;

namespace solvan::db {

// One bound parameter: SQL NULL, an integer, a real or a text.
class SQLArg {
 public:
  enum class Kind { Null, Integer, Real, Text };

  SQLArg() = default;
  SQLArg(std::nullptr_t) {}
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SQLArg(T v) : kind_(Kind::Integer), integer_(static_cast<int64_t>(v)) {}
  SQLArg(double v) : kind_(Kind::Real), real_(v) {}
  SQLArg(float v) : kind_(Kind::Real), real_(v) {}
  SQLArg(const char* v) : kind_(v ? Kind::Text : Kind::Null), text_(v ? v : "") {}
  SQLArg(std::string v) : kind_(Kind::Text), text_(std::move(v)) {}
  SQLArg(std::string_view v) : kind_(Kind::Text), text_(v) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
};

using SQLArgs = std::span<const SQLArg>;

}  // namespace solvan::db


struct IDBTable;

// A connection to one database file. Belongs to one thread at a time.
struct IDB : IUnknown {
  static constexpr GUID kIID = IID_IDB;

  // The whole result of a query, cursor on the first row.
  virtual solvan::com::ComPtr<IDBTable> GetTable(const std::string& sql) = 0;
  // GetTable of the format filled with the arguments (the rules of Format).
  virtual solvan::com::ComPtr<IDBTable> GetTableFmt(const std::string& format, solvan::text::FormatArgs args) = 0;
  // Runs one or more statements.
  virtual void Exec(const std::string& sql) = 0;
  virtual void ExecFmt(const std::string& format, solvan::text::FormatArgs args) = 0;
  // The first field of the first row as an integer; 0 when there is no row.
  virtual int32_t GetInt(const std::string& sql) = 0;
  virtual int32_t GetIntFmt(const std::string& format, solvan::text::FormatArgs args) = 0;
  // The outermost level begins at once (a locked database fails here); with
  // nesting on, inner levels are savepoints.
  virtual void BeginTransaction() = 0;
  // False instead of an error.
  virtual bool TryBeginTransaction() = 0;
  virtual void Commit() = 0;
  // An inner rollback undoes the work of its own level only.
  virtual void Rollback() = 0;
  virtual int32_t LastInsertRowId() = 0;
  virtual bool InTransaction() = 0;
  // Off after opening.
  virtual void SetNestedTransactions(bool on) = 0;

  // One statement with its "?" parameters bound to the values, in order.
  virtual solvan::com::ComPtr<IDBTable> GetTableArgs(const std::string& sql, solvan::db::SQLArgs params) = 0;
  virtual void ExecArgs(const std::string& sql, solvan::db::SQLArgs params) = 0;
  virtual int32_t GetIntArgs(const std::string& sql, solvan::db::SQLArgs params) = 0;
  // A query holding text from outside: exactly one statement that changes
  // nothing, else an "Error executing SQL" error before anything runs.
  virtual solvan::com::ComPtr<IDBTable> GetTableReadOnly(const std::string& sql, solvan::db::SQLArgs params) = 0;

  // Brace-list forms: db->ExecFmt("delete from t where id = %d", {id}).
  solvan::com::ComPtr<IDBTable> GetTableFmt(const std::string& format, std::initializer_list<solvan::text::FormatArg> args) {
    return GetTableFmt(format, solvan::text::FormatArgs(args.begin(), args.size()));
  }
  void ExecFmt(const std::string& format, std::initializer_list<solvan::text::FormatArg> args) {
    ExecFmt(format, solvan::text::FormatArgs(args.begin(), args.size()));
  }
  int32_t GetIntFmt(const std::string& format, std::initializer_list<solvan::text::FormatArg> args) {
    return GetIntFmt(format, solvan::text::FormatArgs(args.begin(), args.size()));
  }
  solvan::com::ComPtr<IDBTable> GetTableArgs(const std::string& sql, std::initializer_list<solvan::db::SQLArg> params) {
    return GetTableArgs(sql, solvan::db::SQLArgs(params.begin(), params.size()));
  }
  void ExecArgs(const std::string& sql, std::initializer_list<solvan::db::SQLArg> params) {
    ExecArgs(sql, solvan::db::SQLArgs(params.begin(), params.size()));
  }
  int32_t GetIntArgs(const std::string& sql, std::initializer_list<solvan::db::SQLArg> params) {
    return GetIntArgs(sql, solvan::db::SQLArgs(params.begin(), params.size()));
  }
  solvan::com::ComPtr<IDBTable> GetTableReadOnly(const std::string& sql, std::initializer_list<solvan::db::SQLArg> params = {}) {
    return GetTableReadOnly(sql, solvan::db::SQLArgs(params.begin(), params.size()));
  }

 protected:
  ~IDB() = default;
};

// The complete result of one query, held in memory; the cursor never goes
// back to the engine. Field texts stay valid, unchanged, while it lives.
struct IDBTable : IUnknown {
  static constexpr GUID kIID = IID_IDBTable;

  virtual int ColumnCount() = 0;
  virtual int RowIndex() = 0;
  virtual int RowCount() = 0;
  // The current row's text in that column; nullptr for SQL NULL, past the
  // last row and for a column that does not exist.
  virtual const char* Field(int column) = 0;
  // True at or beyond the row count. (The name EOF is taken by <cstdio>.)
  virtual bool Eof() = 0;
  // Raises "List index out of bounds (%d)" for an index out of range.
  virtual std::string ColumnName(int column) = 0;
  // Field of the named column (case ignored); nullptr when the result has
  // no such column.
  virtual const char* FieldByName(std::string_view name) = 0;
  virtual solvan::com::ComPtr<IDB> GetDatabase() = 0;
  virtual void Next() = 0;
  virtual void First() = 0;
  // Ignored for a row that does not exist.
  virtual void MoveTo(int row) = 0;

 protected:
  ~IDBTable() = default;
};

class TSQLiteDatabase final : public solvan::com::TComObject<IDB> {
 public:
  // Opens (creating when missing) the file and registers the SQL functions
  // datenum, today, date, idt_timeof, idt_dayof and idt_now.
  static solvan::com::ComPtr<IDB> Create(const std::string& file_name);

  using IDB::ExecArgs;
  using IDB::ExecFmt;
  using IDB::GetIntArgs;
  using IDB::GetIntFmt;
  using IDB::GetTableArgs;
  using IDB::GetTableFmt;
  using IDB::GetTableReadOnly;
  solvan::com::ComPtr<IDBTable> GetTable(const std::string& sql) override;
  solvan::com::ComPtr<IDBTable> GetTableFmt(const std::string& format, solvan::text::FormatArgs args) override;
  void Exec(const std::string& sql) override;
  void ExecFmt(const std::string& format, solvan::text::FormatArgs args) override;
  int32_t GetInt(const std::string& sql) override;
  int32_t GetIntFmt(const std::string& format, solvan::text::FormatArgs args) override;
  void BeginTransaction() override;
  bool TryBeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  int32_t LastInsertRowId() override;
  bool InTransaction() override;
  void SetNestedTransactions(bool on) override;
  solvan::com::ComPtr<IDBTable> GetTableArgs(const std::string& sql, solvan::db::SQLArgs params) override;
  void ExecArgs(const std::string& sql, solvan::db::SQLArgs params) override;
  int32_t GetIntArgs(const std::string& sql, solvan::db::SQLArgs params) override;
  solvan::com::ComPtr<IDBTable> GetTableReadOnly(const std::string& sql, solvan::db::SQLArgs params) override;

  const std::string& FileName() const { return file_name_; }

 private:
  template <class T, class... Args>
  friend solvan::com::ComPtr<T> solvan::com::MakeCom(Args&&... args);
  explicit TSQLiteDatabase(const std::string& file_name);
  ~TSQLiteDatabase();
  solvan::com::ComPtr<IDBTable> Query(const std::string& sql, solvan::db::SQLArgs params, int flags, bool bound);
  void Level(const char* outer_sql, bool release);

  sqlite* db_ = nullptr;
  bool in_transaction_ = false;
  bool nested_ = false;
  int depth_ = 0;
  std::string file_name_;
};

namespace solvan::db {

// For a connection that writes many rows in one transaction: the engine's
// statement journals (and temporary tables) stay in memory instead of
// spilling into temporary files, which costs a write per page changed by a
// statement with triggers and indexes. The rollback journal, which keeps
// the file whole through a crash, stays on disk.
void KeepTemporariesInMemory(IDB& db);

}  // namespace solvan::db


// The text as an SQL literal: between single quotes, each single quote
// doubled. "it's" gives 'it''s'.
std::string QuoteSQLText(std::string_view text);


namespace solvan::db {

// Opens a database file that the system makes with a creation script. A
// missing file, or one without any table (what a crash during its creation
// leaves), counts as not yet created: when create is set it is made under a
// temporary name beside the final one, filled by the script and put in
// place, so a kill at any moment leaves no file or a whole one. Creators in
// several processes take turns under a lock on the folder, and a file that
// another opener put in place first is opened and kept, so all of them end on
// the one file in place. *created tells whether this call's file was put in
// place. Null when the file is not created and create is not set. Errors of
// the script or the file raise.
solvan::com::ComPtr<IDB> OpenCreatedDatabase(const std::string& path, const std::string& creation_script, bool create,
                                bool* created = nullptr);

}  // namespace solvan::db

