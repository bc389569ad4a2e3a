// Database access over the engine library OVTVDB.
#include "foundation/db/db.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "foundation/db/ovtvdb/ovtvdb.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/oleauto/oleauto.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TComObject;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::Now;
using solvan::text::FormatArgs;
using solvan::text::SameText;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;

namespace {

// ---- Text helpers ----------------------------------------------------------

std::string WithoutNul(const std::string& text) { return StripChars(text, std::string_view("\0", 1)); }

// Takes over an engine error text, releasing it.
std::string TakeMessage(char* err) {
  // Copies the text before the engine's buffer is released, and puts a fixed text in place of a
  // null pointer.
  std::string msg = err ? err : "unknown error";
  sqlite_freemem(err);
  return msg;
}

// Quotes the text that ran: an exception's text ends at its first NUL, which
// would hide the engine's reason.
[[noreturn]] void RaiseSQLError(const std::string& sql, const std::string& message) {
  throw std::runtime_error("Error executing SQL \"" + sql + "\" : " + message);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal integer with optional sign and surrounding blanks.
bool ParseInt64(std::string_view text, int64_t& out) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // from_chars reads a minus sign but not a plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must have been used, so "12x" fails, and so does a number beyond 64 bits.
  return ec == std::errc() && end == text.data() + text.size();
}

// Raises for a null pointer, for text that is no integer and for values beyond 32 bits:
// "2147483648" parses as a 64-bit number but is refused here.
int32_t StrToInt(const char* text) {
  int64_t v = 0;
  if (!text || !ParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
    throw std::runtime_error(std::string("'") + (text ? text : "") + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

// ---- Dates -----------------------------------------------------------------
// Date-times are DATE values in local time.

// The order of day, month and year in the user's short date format.
enum class DateOrder { MDY, DMY, YMD };

// Reduces the locale's date pattern to the order of its letters: "%d.%m.%Y" becomes "DMY" and
// "%m/%d/%y" becomes "MDY". Other characters in the pattern are skipped.
DateOrder LocaleDateOrder() {
  const char* fmt = nl_langinfo(D_FMT);
  std::string order;
  for (const char* p = fmt; p && *p; ++p) {
    if (*p != '%' || !p[1]) continue;
    // Flags may stand between the percent sign and the letter, as in "%-d" or "%Ey", and are
    // passed over.
    ++p;
    while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
    switch (*p) {
      case 'd': case 'e': order += 'D'; break;
      case 'm': case 'b': case 'B': case 'h': order += 'M'; break;
      case 'y': case 'Y': case 'C': order += 'Y'; break;
      // %D is short for %m/%d/%y, and %F for %Y-%m-%d.
      case 'D': order += "MDY"; break;
      case 'F': order += "YMD"; break;
      default: break;
    }
    // The flags may have run up to the end of the pattern; another step would go past its
    // terminating NUL.
    if (!*p) break;
  }
  if (order.rfind("DM", 0) == 0 || order.rfind("DYM", 0) == 0) return DateOrder::DMY;
  if (order.rfind("Y", 0) == 0) return DateOrder::YMD;
  // Also the answer for an empty pattern or an order not listed above.
  return DateOrder::MDY;
}

// Turns the exception for impossible dates into false, so that the parser can treat them like any
// other unreadable text.
bool MakeDate(int y, int m, int d, int h, int n, int s, int ms, DATE& out) {
  try {
    out = DateFromParts(y, m, d, h, n, s, ms);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// Reads a number; `digits` tells how many digits it had.
bool ReadNumber(std::string_view s, size_t& pos, int& value, int& digits) {
  // Takes nine digits at most, so the value fits an int: 999,999,999 is below 2,147,483,647. A
  // tenth digit makes the number fail.
  size_t start = pos;
  int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) v = v * 10 + (s[pos++] - '0');
  digits = static_cast<int>(pos - start);
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') return false;  // too long
  value = static_cast<int>(v);
  return digits > 0;
}

void SkipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
}

bool IsDateSeparator(char c) { return c == '/' || c == '-' || c == '.'; }

// hh:nn[:ss[.zzz]] with an optional AM or PM.
bool ReadTime(std::string_view s, size_t& pos, int& h, int& n, int& sec, int& ms) {
  int digits = 0;
  sec = ms = 0;
  if (!ReadNumber(s, pos, h, digits) || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(s, pos, n, digits)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, sec, digits)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      // The digits are a decimal fraction, so they are filled up to three places: ".5" gives 500
      // ms and ".05" gives 50 ms.
      if (!ReadNumber(s, pos, ms, digits) || digits > 3) return false;
      while (digits++ < 3) ms *= 10;
    }
  }
  // Blanks after the time are given back unless AM or PM follows, so pos ends right behind what
  // was read.
  size_t save = pos;
  SkipBlanks(s, pos);
  if (pos + 1 < s.size() && (s[pos + 1] == 'M' || s[pos + 1] == 'm')) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[pos])));
    if (c == 'A' || c == 'P') {
      // With AM or PM the hour must lie from 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 3 PM
      // becomes 15.
      if (h < 1 || h > 12) return false;
      if (c == 'A' && h == 12) h = 0;
      if (c == 'P' && h != 12) h += 12;
      pos += 2;
      save = pos;
    }
  }
  pos = save;
  // Milliseconds need no check, since they have three digits at most.
  return h < 24 && n < 60 && sec < 60;
}

// The text as a date, a time or both in the user's date order. A first
// number of three or more digits starts a year-first date.
bool ParseDateTime(std::string_view s, DATE& out) {
  size_t pos = 0;
  SkipBlanks(s, pos);
  int parts[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  int count = 0;
  size_t start = pos;
  int h = 0, n = 0, sec = 0, ms = 0;
  bool have_date = false, have_time = false;
  // A first number followed by a colon is an hour. The other branch then goes back to the start
  // and reads the text as a time alone.
  if (ReadNumber(s, pos, parts[0], digits[0]) && (pos >= s.size() || s[pos] != ':')) {
    count = 1;
    while (count < 3 && pos < s.size() && IsDateSeparator(s[pos])) {
      ++pos;
      if (!ReadNumber(s, pos, parts[count], digits[count])) return false;
      ++count;
    }
    // A single number such as "2024" is not taken as a date.
    if (count < 2) return false;
    if (pos < s.size() && IsDateSeparator(s[pos])) ++pos;  // a closing separator
    have_date = true;
    size_t before = pos;
    SkipBlanks(s, pos);
    // Year-first dates may join their time with "T".
    bool joined = pos == before && pos + 1 < s.size() && (s[pos] == 'T' || s[pos] == 't') && digits[0] >= 3;
    if (joined) ++pos;
    // Whatever follows the date after blanks or the "T" must be a time. Blanks alone are fine,
    // since pos has then reached the end.
    if (pos < s.size() && (pos > before || joined)) {
      if (!ReadTime(s, pos, h, n, sec, ms)) return false;
      have_time = true;
    }
  } else {
    pos = start;
    if (!ReadTime(s, pos, h, n, sec, ms)) return false;
    have_time = true;
  }
  SkipBlanks(s, pos);
  // Anything left over makes the whole text unreadable.
  if (pos != s.size() || (!have_date && !have_time)) return false;
  // A time alone is put on 30 December 1899, day zero of DATE, so the value is just the fraction
  // of the day: 18:00 gives 0.75.
  int y = 1899, m = 12, d = 30, ydigits = 4;
  if (!have_date) return MakeDate(y, m, d, h, n, sec, ms, out);
  int this_year = DateToParts(Now()).year;
  DateOrder order = digits[0] >= 3 ? DateOrder::YMD : LocaleDateOrder();
  // Two numbers are a day and a month of the current year. "3/4" is 3 April where the day comes
  // first and 4 March otherwise, year-first locales included.
  if (count == 2) {
    y = this_year;
    if (order == DateOrder::DMY) d = parts[0], m = parts[1];
    else m = parts[0], d = parts[1];
  } else if (order == DateOrder::YMD) {
    y = parts[0], m = parts[1], d = parts[2], ydigits = digits[0];
  } else if (order == DateOrder::DMY) {
    d = parts[0], m = parts[1], y = parts[2], ydigits = digits[2];
  } else {
    m = parts[0], d = parts[1], y = parts[2], ydigits = digits[2];
  }
  if (ydigits <= 2) {  // a two-digit year lies within fifty years of now
    // In 2025 the pivot is 1975 and the base century 1900: 80 becomes 1980, while 30 becomes 1930,
    // lies before the pivot and moves to 2030. The result lies between 1975 and 2074.
    int pivot = this_year - 50;
    y += pivot / 100 * 100;
    if (y < pivot) y += 100;
  }
  return MakeDate(y, m, d, h, n, sec, ms, out);
}

// A packed value given as text (a 32-bit pattern, signed or not) decoded;
// false for 0, for a text that is no such number and for fields that form no
// date and time.
bool PackedArgument(const char* text, DateParts& parts) {
  int64_t v = 0;
  // Accepts the same 32 bits in either notation, so "-1" and "4294967295" mean the same value. The
  // casts below bring both to one signed number.
  if (!text || !ParseInt64(text, v) || v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX) || v == 0) return false;
  try {
    parts = DateToParts(PackedToDateTime(static_cast<int32_t>(static_cast<uint32_t>(v))));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- SQL functions ----------------------------------------------------------

const char* Arg(int argc, const char** argv, int i) { return i < argc && argv[i] ? argv[i] : ""; }

void SetText(sqlite_func* f, const std::string& text) {
  sqlite_set_result_string(f, text.c_str(), static_cast<int>(text.size()));
}

// The result has fixed-width fields, as in "2024-05-06-17-30-00", so for four-digit years
// comparing the texts also compares the times. Unreadable text and the DATE value 0 both give "0".
void FnDatenum(sqlite_func* f, int argc, const char** argv) {
  DATE v = 0;
  if (!ParseDateTime(Arg(argc, argv, 0), v) || v == 0) return SetText(f, "0");
  DateParts p = DateToParts(v);
  // Large enough for six ints at their widest: 66 characters, five dashes and the NUL.
  char buf[80];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d-%02d-%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  SetText(f, buf);
}

// Whole days since 30 December 1899, as text; 1 January 2000 is "36526".
void FnToday(sqlite_func* f, int, const char**) { SetText(f, std::to_string(static_cast<int64_t>(std::trunc(Now())))); }

void FnDate(sqlite_func* f, int argc, const char** argv) {
  DATE v = 0;
  if (!ParseDateTime(Arg(argc, argv, 0), v)) return SetText(f, "0");
  // Drops the time of day, so the result compares directly with that of today(). A time without a
  // date gives "0", the same as unreadable text.
  SetText(f, std::to_string(static_cast<int64_t>(std::trunc(v))));
}

// Hour and minute as one number: 17:05 gives 1705. Midnight gives 0, and so does a value that
// cannot be decoded.
void FnTimeOf(sqlite_func* f, int argc, const char** argv) {
  DateParts p;
  sqlite_set_result_int(f, PackedArgument(Arg(argc, argv, 0), p) ? p.hour * 100 + p.minute : 0);
}

void FnDayOf(sqlite_func* f, int argc, const char** argv) {
  // DateParts has Sunday as 0, so only that day is changed, to 7. This leaves 0 free for a value
  // that cannot be decoded.
  DateParts p;
  // Monday 1 to Sunday 7.
  sqlite_set_result_int(f, PackedArgument(Arg(argc, argv, 0), p) ? (p.day_of_week == 0 ? 7 : p.day_of_week) : 0);
}

// Returns the packed form that PackedArgument decodes, so the result can be handed to idt_timeof
// and idt_dayof.
void FnNow(sqlite_func* f, int, const char**) {
  sqlite_set_result_int(f, DateTimeToPacked(Now()));
}

struct SQLFunction {
  const char* name;
  // The number of arguments the function is registered with. Arg still checks the index, and gives
  // an empty text for a missing or NULL argument.
  int args;
  void (*fn)(sqlite_func*, int, const char**);
};

constexpr SQLFunction kFunctions[] = {
    {"datenum", 1, FnDatenum},   {"today", 0, FnToday},    {"date", 1, FnDate},
    {"idt_timeof", 1, FnTimeOf}, {"idt_dayof", 1, FnDayOf}, {"idt_now", 0, FnNow},
};

// Text entries hold pointers and lengths, not copies, so the texts behind params must stay alive
// until the engine call has returned.
std::vector<sqlite_arg> EngineArgs(SQLArgs params) {
  std::vector<sqlite_arg> out(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const SQLArg& p = params[i];
    sqlite_arg& a = out[i];
    switch (p.kind()) {
      case SQLArg::Kind::Integer: a.type = SQLITE_ARG_INTEGER, a.integer = p.integer(); break;
      case SQLArg::Kind::Real: a.type = SQLITE_ARG_REAL, a.real = p.real(); break;
      case SQLArg::Kind::Text:
        // The engine takes the length as an int, so a longer text would be passed with a wrong
        // length.
        if (p.text().size() > INT32_MAX) throw std::runtime_error("parameter text too long");
        a.type = SQLITE_ARG_TEXT, a.text = p.text().data(), a.length = static_cast<int>(p.text().size());
        break;
      case SQLArg::Kind::Null: a.type = SQLITE_ARG_NULL; break;
    }
  }
  return out;
}

// Runs `call` (which answers the engine's code and error text) once more when
// the schema changed under it; any other failure raises.
template <class Call>
void RunEngine(const std::string& sql, Call call) {
  // At most two attempts, so a schema that keeps changing ends in an error and not in an endless
  // loop. The call must therefore be fit to run twice.
  for (int attempt = 0;; ++attempt) {
    char* err = nullptr;
    int rc = call(&err);
    if (rc == SQLITE_OK) {
      sqlite_freemem(err);
      return;
    }
    // Takes the text over before deciding on the retry, so the first attempt's message is released
    // as well.
    std::string msg = TakeMessage(err);
    if (rc == SQLITE_SCHEMA && attempt == 0) continue;
    RaiseSQLError(sql, msg);
  }
}

// ---- Result table ------------------------------------------------------------

class TSQLiteTable final : public TComObject<IDBTable> {
 public:
  // The result is one flat array with the column names first and the rows after them. With three
  // columns the names are at 0 to 2, row 0 starts at 3 and row 1 at 6. The table takes over the
  // array.
  TSQLiteTable(ComPtr<IDB> db, char** result, int rows, int cols)
      : db_(std::move(db)), result_(result), row_(result ? result + cols : nullptr), rows_(rows), cols_(cols) {
    // A result without rows reports no columns and no names, so FieldByName finds nothing and
    // ColumnName raises.
    if (rows_ > 0) {
      names_.reserve(static_cast<size_t>(cols_));
      for (int i = 0; i < cols_; ++i) {
        std::string_view name = result_[i] ? result_[i] : "";
        // Drops a table prefix up to the first dot: "t.title" becomes "title".
        size_t dot = name.find('.');
        names_.emplace_back(dot == std::string_view::npos ? name : name.substr(dot + 1));
      }
    } else {
      cols_ = 0;
    }
  }

  int ColumnCount() override { return cols_; }
  int RowIndex() override { return index_; }
  int RowCount() override { return rows_; }
  const char* Field(int column) override {
    // A null pointer can mean three things: the position is past the last row, there is no such
    // column, or the value is NULL.
    if (index_ >= rows_ || column < 0 || column >= cols_) return nullptr;
    return row_[column];
  }
  bool Eof() override { return index_ >= rows_; }
  std::string ColumnName(int column) override {
    if (column < 0 || column >= static_cast<int>(names_.size()))
      throw std::out_of_range("List index out of bounds (" + std::to_string(column) + ")");
    return names_[static_cast<size_t>(column)];
  }
  const char* FieldByName(std::string_view name) override {
    // The first match wins. Two columns such as "a.id" and "b.id" are both called "id" here, so
    // the second can be reached only by its index.
    for (size_t i = 0; i < names_.size(); ++i)
      if (SameText(names_[i], name)) return Field(static_cast<int>(i));
    return nullptr;
  }
  ComPtr<IDB> GetDatabase() override { return db_; }
  void Next() override {
    // Can go one step past the last row, where Eof becomes true, and no further.
    if (index_ < rows_) Seek(index_ + 1);
  }
  void First() override { Seek(0); }
  void MoveTo(int row) override {
    // A row outside the table leaves the position as it was.
    if (row >= 0 && row < rows_) Seek(row);
  }

 private:
  // Pointers handed out by Field point into this array and end with the table.
  ~TSQLiteTable() { sqlite_free_table(result_); }
  void Seek(int row) {
    index_ = row;
    // The extra row skips the column names. The cast comes before the multiplication, so the
    // offset of a large table does not overflow an int.
    row_ = result_ ? result_ + static_cast<ptrdiff_t>(row + 1) * cols_ : nullptr;
  }

  // Keeps the connection alive for as long as the table is in use.
  ComPtr<IDB> db_;
  char** result_;
  char** row_;
  int rows_;
  int cols_;
  std::vector<std::string> names_;
  int index_ = 0;
};

}  // namespace

std::string QuoteSQLText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    // A quote inside the text is doubled, so "it's" becomes 'it''s' and the literal does not end
    // early.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

void solvan::db::KeepTemporariesInMemory(IDB& db) { db.Exec("PRAGMA temp_store = MEMORY;"); }

// ---- Connection ----------------------------------------------------------------

TSQLiteDatabase::TSQLiteDatabase(const std::string& file_name) : file_name_(file_name) {
  // A NUL would cut the name short and open another file.
  if (file_name.find('\0') != std::string::npos)
    throw std::runtime_error("Failed to open database \"" + WithoutNul(file_name) +
                             "\" : the file name holds a NUL character");
  char* err = nullptr;
  db_ = sqlite_open(file_name.c_str(), 0, &err);
  if (!db_) throw std::runtime_error("Failed to open database \"" + file_name + "\" : " + TakeMessage(err));
  sqlite_freemem(err);
  for (const SQLFunction& f : kFunctions) {
    if (sqlite_create_function(db_, f.name, f.args, f.fn, nullptr) != SQLITE_OK) {
      // The destructor does not run when a constructor throws, so the connection has to be closed
      // here.
      sqlite_close(db_);
      throw std::runtime_error("Failed to open database \"" + file_name + "\" : cannot register the function " +
                               f.name);
    }
  }
}

TSQLiteDatabase::~TSQLiteDatabase() { sqlite_close(db_); }

ComPtr<IDB> TSQLiteDatabase::Create(const std::string& file_name) {
  return MakeCom<TSQLiteDatabase>(file_name);
}

namespace {

// Stands between the target's name and the process id, giving names such as
// "music.db.creating-4711-0". OpenCreatedDatabase builds them, and RemoveAbandonedCreations reads
// the id back.
constexpr char kCreatingMark[] = ".creating-";

// Temporary files of creations whose process has ended.
void RemoveAbandonedCreations(const std::string& path) {
  namespace fs = std::filesystem;
  // Errors while listing or removing are not raised: a file that cannot be cleaned up must not
  // stop the database from opening.
  std::error_code ec;
  const fs::path target(path);
  const std::string prefix = target.filename().string() + kCreatingMark;
  for (fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // Reading stops at the dash after the process id. A journal beside a temporary file starts
    // with the same prefix, so it is found as well.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 sends nothing and only tests for the process. ESRCH alone proves that it is gone; a
    // process of another user answers EPERM and keeps its file. Zero and negative numbers are
    // excluded because kill takes them as process groups.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove(it->path(), ec);
  }
}

// An exclusive lock on a folder for as long as it lives; none where the file
// system offers no lock.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Waits until the present holder lets go and starts again when a signal interrupts the wait.
    // After any other error the object lives on without a lock.
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// The connection to a file that holds a table; null for an empty one.
ComPtr<IDB> OpenIfCreated(const std::string& path) {
  ComPtr<IDB> db = TSQLiteDatabase::Create(path);
  // An engine error raises here, so a file that is no database is not mistaken for an empty one
  // and replaced.
  return db->GetInt("select count(*) from sqlite_master") > 0 ? db : nullptr;
}

}  // namespace

ComPtr<IDB> solvan::db::OpenCreatedDatabase(const std::string& path, const std::string& creation_script, bool create,
                                bool* created) {
  namespace fs = std::filesystem;
  // Set first, so it also holds false when the function returns early or throws.
  if (created) *created = false;
  std::error_code ec;
  // The usual case, an existing database, is opened without taking the lock.
  if (fs::exists(path, ec)) {
    if (ComPtr<IDB> db = OpenIfCreated(path)) return db;
  }
  if (!create) return nullptr;
  // Creators in other processes take turns from here: one that renamed its
  // file into place while this one waited leaves nothing to do, and no
  // connection another process holds is ever left on a replaced file.
  const FolderLock lock(fs::path(path).parent_path());
  bool replace = false;
  if (fs::exists(path, ec)) {
    if (ComPtr<IDB> db = OpenIfCreated(path)) return db;
    // Empty: a creation that never finished. Nothing in it is worth keeping,
    // and under the lock no other creator is replacing it.
    fs::remove(path + "-journal", ec);
    replace = true;
  }
  RemoveAbandonedCreations(path);
  // The process id keeps the names of different processes apart, and the counter those of several
  // calls within one process.
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path + kCreatingMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  bool placed = false;
  try {
    {
      // The script runs on the temporary file, so a failure leaves nothing half made under the
      // real name. The connection is released at the end of this block, before the file is moved.
      ComPtr<IDB> fresh = TSQLiteDatabase::Create(temp);
      fresh->Exec(creation_script);
    }
    // Never over a file another opener has put in place meanwhile (where the
    // file system has no locks): its connections would go on writing to a
    // file that is no longer there.
    if (replace) {
      // rename puts the new file in place of the empty one in a single step, so the path is never
      // missing in between.
      fs::rename(temp, path);
      placed = true;
    } else if (::link(temp.c_str(), path.c_str()) == 0) {
      // Unlike rename, link fails with EEXIST when the path is taken. Then placed stays false, and
      // the file of the other creator is opened below.
      placed = true;
    } else if (errno != EEXIST) {
      fs::rename(temp, path);  // a file system without hard links
      placed = true;
    }
    // After link the file has two names, and removing this one leaves the database under its real
    // path. After rename there is nothing left to remove.
    fs::remove(temp, ec);
  } catch (...) {
    fs::remove(temp, ec);
    fs::remove(temp + "-journal", ec);
    throw;
  }
  if (created) *created = placed;
  // Opens whichever file now has the name, whether it was placed here or by another creator.
  return TSQLiteDatabase::Create(path);
}

// Every statement that can return rows ends here. bound selects the engine call that takes
// arguments, even when params is empty.
ComPtr<IDBTable> TSQLiteDatabase::Query(const std::string& sql, SQLArgs params, int flags, bool bound) {
  std::string stripped;
  // The SQL is copied only when it holds a NUL, which would cut it short at c_str(); otherwise
  // clean refers to the caller's string.
  const bool has_nul = sql.find('\0') != std::string::npos;
  if (has_nul) stripped = WithoutNul(sql);
  const std::string& clean = has_nul ? stripped : sql;
  std::vector<sqlite_arg> args = bound ? EngineArgs(params) : std::vector<sqlite_arg>();
  char** result = nullptr;
  int rows = 0, cols = 0;
  RunEngine(clean, [&](char** err) {
    return bound ? sqlite_get_table_args(db_, clean.c_str(), static_cast<int>(args.size()), args.data(), flags, &result,
                                         &rows, &cols, err)
                 : sqlite_get_table(db_, clean.c_str(), &result, &rows, &cols, err);
  });
  try {
    return MakeCom<TSQLiteTable>(ComPtr<IDB>(this), result, rows, cols);
  } catch (...) {
    // If making the table fails, its destructor does not run, so nobody else would release the
    // result.
    sqlite_free_table(result);
    throw;
  }
}

ComPtr<IDBTable> TSQLiteDatabase::GetTable(const std::string& sql) { return Query(sql, {}, 0, false); }

ComPtr<IDBTable> TSQLiteDatabase::GetTableFmt(const std::string& format, FormatArgs args) {
  return GetTable(Format(format, args));
}

void TSQLiteDatabase::Exec(const std::string& sql) {
  const std::string clean = WithoutNul(sql);
  RunEngine(clean, [&](char** err) { return sqlite_exec(db_, clean.c_str(), nullptr, nullptr, err); });
}

void TSQLiteDatabase::ExecFmt(const std::string& format, FormatArgs args) { Exec(Format(format, args)); }

// No row gives 0, but a NULL in the first field raises. "select max(x) from t" on an empty table
// returns one row with NULL, so it raises.
static int32_t FirstInt(IDBTable& table) { return table.RowCount() == 0 ? 0 : StrToInt(table.Field(0)); }

int32_t TSQLiteDatabase::GetInt(const std::string& sql) { return FirstInt(*GetTable(sql)); }

int32_t TSQLiteDatabase::GetIntFmt(const std::string& format, FormatArgs args) { return GetInt(Format(format, args)); }

ComPtr<IDBTable> TSQLiteDatabase::GetTableArgs(const std::string& sql, SQLArgs params) {
  return Query(sql, params, 0, true);
}

// Rows the statement returns are dropped together with the unused table.
void TSQLiteDatabase::ExecArgs(const std::string& sql, SQLArgs params) { Query(sql, params, 0, true); }

int32_t TSQLiteDatabase::GetIntArgs(const std::string& sql, SQLArgs params) {
  return FirstInt(*Query(sql, params, 0, true));
}

ComPtr<IDBTable> TSQLiteDatabase::GetTableReadOnly(const std::string& sql, SQLArgs params) {
  return Query(sql, params, SQLITE_SINGLE_READONLY, true);
}

void TSQLiteDatabase::BeginTransaction() {
  // With nesting on, the first call begins the transaction at depth 1, the second sets savepoint
  // nested_1 and the third nested_2.
  if (nested_ && depth_ > 0) {
    Exec("SAVEPOINT nested_" + std::to_string(depth_) + ";");
    // Counted only after the engine has accepted the savepoint, so a failure leaves the depth
    // unchanged.
    ++depth_;
    return;
  }
  // IMMEDIATE takes the write lock now, so another writer shows here at once.
  Exec("BEGIN IMMEDIATE TRANSACTION;");
  if (nested_) depth_ = 1;
  in_transaction_ = true;
}

// Any failure gives false, not only a write lock held by someone else, and the reason is lost.
bool TSQLiteDatabase::TryBeginTransaction() {
  try {
    BeginTransaction();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Ends one level: an inner level releases (or rolls back to) its savepoint,
// the outermost runs outer_sql.
void TSQLiteDatabase::Level(const char* outer_sql, bool release) {
  if (nested_) {
    // Lowered before the name is built, so it matches the one from BeginTransaction: going from
    // depth 2 to 1 ends nested_1.
    --depth_;
    if (depth_ > 0) {
      const std::string name = "nested_" + std::to_string(depth_);
      // Rolling back to a savepoint undoes the changes but leaves the savepoint in place, so it
      // has to be released as well.
      Exec(release ? "RELEASE SAVEPOINT " + name + ";"
                   : "ROLLBACK TO SAVEPOINT " + name + "; RELEASE SAVEPOINT " + name + ";");
      return;
    }
  }
  Exec(outer_sql);
  // Reached only when the engine has carried out the statement; after a failed commit
  // InTransaction still answers true.
  in_transaction_ = false;
  depth_ = 0;
}

void TSQLiteDatabase::Commit() { Level("COMMIT;", true); }

void TSQLiteDatabase::Rollback() { Level("ROLLBACK;", false); }

int32_t TSQLiteDatabase::LastInsertRowId() { return sqlite_last_insert_rowid(db_); }

bool TSQLiteDatabase::InTransaction() { return in_transaction_; }

// Change this only between transactions. Turned on inside one, the depth is still 0, so the next
// BeginTransaction sends a second BEGIN in place of a savepoint.
void TSQLiteDatabase::SetNestedTransactions(bool on) { nested_ = on; }
