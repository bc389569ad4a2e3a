// The text-only C calls over the SQLite 3 engine.
#include "foundation/db/ovtvdb/ovtvdb.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct sqlite {
  sqlite3* db;
};

struct sqlite_func {
  sqlite3_context* context;
};

namespace {

char* CopyText(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  char* p = static_cast<char*>(sqlite3_malloc64(n + 1));
  if (p) std::memcpy(p, text, n + 1);
  return p;
}

int Fail(sqlite3* db, int rc, char** errmsg) {
  if (errmsg) *errmsg = CopyText(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  return rc;
}

int FailText(const char* text, int rc, char** errmsg) {
  if (errmsg) *errmsg = CopyText(text);
  return rc;
}

// The texts of one result, kept in large blocks so that a table of many rows
// costs few allocations. The pointer array grows with realloc, which moves
// large arrays by remapping rather than copying; its slot 0 (the result's
// slot -1) points back at the arena.
struct TableArena {
  static constexpr size_t kBlock = 64 * 1024;
  char** cells = nullptr;
  size_t count = 1;
  size_t capacity = 0;
  std::vector<char*> blocks;
  char* pos = nullptr;
  size_t left = 0;

  TableArena() { Grow(); }
  ~TableArena() {
    for (char* b : blocks) std::free(b);
    std::free(cells);
  }
  void Grow() {
    size_t next = capacity ? capacity * 2 : 1024;
    void* p = std::realloc(cells, next * sizeof(char*));
    if (!p) throw std::bad_alloc();
    cells = static_cast<char**>(p);
    capacity = next;
  }
  char* Store(const char* text, size_t n) {
    if (n + 1 > left) {
      if (n + 1 > kBlock / 4) {  // a long text gets a block of its own
        char* b = static_cast<char*>(std::malloc(n + 1));
        if (!b) throw std::bad_alloc();
        blocks.push_back(b);
        std::memcpy(b, text, n);
        b[n] = 0;
        return b;
      }
      char* b = static_cast<char*>(std::malloc(kBlock));
      if (!b) throw std::bad_alloc();
      blocks.push_back(b);
      pos = b;
      left = kBlock;
    }
    char* p = pos;
    std::memcpy(p, text, n);
    p[n] = 0;
    pos += n + 1;
    left -= n + 1;
    return p;
  }
  void Add(const char* text, size_t n) {
    if (count == capacity) Grow();
    cells[count++] = text ? Store(text, n) : nullptr;
  }
};

// Collects the rows of one prepared statement into the arena. Column names
// come from the first row; statements after the first must match its width.
int StepInto(sqlite3_stmt* stmt, TableArena& arena, int& nrow, int& ncol) {
  int n = sqlite3_column_count(stmt);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    if (nrow == 0 && ncol == 0) {
      ncol = n;
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        arena.Add(name ? name : "", name ? std::strlen(name) : 0);
      }
    } else if (n != ncol) {
      return SQLITE_MISMATCH;
    }
    for (int i = 0; i < n; ++i) {
      // Texts end at their first NUL, as the caller reads them; measuring
      // here costs less than asking the engine for the length.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      arena.Add(text, text ? std::strlen(text) : 0);
    }
    ++nrow;
  }
}

TableArena* NewArena() {
  try {
    return new TableArena;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HandOver(TableArena* arena, char*** resultp) {
  arena->cells[0] = reinterpret_cast<char*>(arena);
  *resultp = arena->cells + 1;
}

int Bind(sqlite3_stmt* stmt, int nargs, const sqlite_arg* args) {
  for (int i = 0; i < nargs; ++i) {
    const sqlite_arg& a = args[i];
    int rc;
    switch (a.type) {
      case SQLITE_ARG_INTEGER: rc = sqlite3_bind_int64(stmt, i + 1, a.integer); break;
      case SQLITE_ARG_REAL: rc = sqlite3_bind_double(stmt, i + 1, a.real); break;
      case SQLITE_ARG_TEXT: rc = sqlite3_bind_text(stmt, i + 1, a.text ? a.text : "", a.length, SQLITE_TRANSIENT); break;
      default: rc = sqlite3_bind_null(stmt, i + 1); break;
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Whether only white space and comments follow a statement.
bool OnlyBlanksFollow(sqlite3* db, const char* tail) {
  while (tail && *tail) {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &next, &rest) != SQLITE_OK) return false;
    if (next) {
      sqlite3_finalize(next);
      return false;
    }
    if (rest == tail) break;
    tail = rest;
  }
  return true;
}

// User data travels beside the function pointer: sqlite_user_data answers it.
struct FunctionEntry {
  void (*fn)(sqlite_func*, int, const char**);
  void* user;
};
// An exception must not cross the engine's C frames: it becomes the
// function's error.
void CallEntry(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* entry = static_cast<FunctionEntry*>(sqlite3_user_data(context));
  try {
    std::vector<const char*> texts(static_cast<size_t>(argc) + 1, nullptr);
    for (int i = 0; i < argc; ++i) texts[static_cast<size_t>(i)] = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    sqlite_func f{context};
    entry->fn(&f, argc, texts.data());
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "function failed", -1);
  }
}
void FreeEntry(void* p) { delete static_cast<FunctionEntry*>(p); }
}  // namespace

extern "C" {

sqlite* sqlite_open(const char* filename, int, char** errmsg) {
  if (errmsg) *errmsg = nullptr;
  sqlite3* db = nullptr;
  // A connection belongs to one thread at a time, so it needs no mutex of its own.
  int rc = sqlite3_open_v2(filename ? filename : "", &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    // The engine opens lazily; reading the header now reports a file that is
    // no database at once. A busy file is no reason to refuse the connection.
    rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    Fail(db, rc, errmsg);
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto* s = new (std::nothrow) sqlite{db};
  if (!s) {
    sqlite3_close_v2(db);
    FailText("out of memory", SQLITE_NOMEM, errmsg);
  }
  return s;
}

void sqlite_close(sqlite* db) {
  if (!db) return;
  sqlite3_close_v2(db->db);
  delete db;
}

int sqlite_exec(sqlite* db, const char* sql, sqlite_callback callback, void* arg, char** errmsg) {
  if (errmsg) *errmsg = nullptr;
  if (!db) return FailText("no database", SQLITE_MISUSE, errmsg);
  const char* tail = sql ? sql : "";
  std::vector<char*> values, names;
  while (*tail) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db->db, tail, -1, &stmt, &tail);
    if (rc != SQLITE_OK) return Fail(db->db, rc, errmsg);
    if (!stmt) continue;  // white space or a comment
    int n = sqlite3_column_count(stmt);
    for (;;) {
      rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW) break;
      if (!callback) continue;
      const char* stop = nullptr;
      std::string reason;
      try {
        values.resize(static_cast<size_t>(n));
        names.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
          names[i] = const_cast<char*>(sqlite3_column_name(stmt, i));
        }
        if (callback(arg, n, values.data(), names.data()) != 0) stop = "callback requested query abort";
      } catch (const std::exception& e) {
        reason = e.what();
        stop = reason.c_str();
      } catch (...) {
        stop = "callback failed";
      }
      if (stop) {
        sqlite3_finalize(stmt);
        return FailText(stop, SQLITE_ABORT, errmsg);
      }
    }
    if (rc != SQLITE_DONE) {
      // The statement's own error, not the one finalize reports.
      Fail(db->db, rc, errmsg);
      sqlite3_finalize(stmt);
      return rc;
    }
    sqlite3_finalize(stmt);
  }
  return SQLITE_OK;
}

int sqlite_get_table(sqlite* db, const char* sql, char*** resultp, int* nrow, int* ncolumn, char** errmsg) {
  if (errmsg) *errmsg = nullptr;
  *resultp = nullptr;
  *nrow = *ncolumn = 0;
  if (!db) return FailText("no database", SQLITE_MISUSE, errmsg);
  TableArena* arena = NewArena();
  if (!arena) return FailText("out of memory", SQLITE_NOMEM, errmsg);
  int rows = 0, cols = 0;
  const char* tail = sql ? sql : "";
  try {
    while (*tail) {
      sqlite3_stmt* stmt = nullptr;
      int rc = sqlite3_prepare_v2(db->db, tail, -1, &stmt, &tail);
      if (rc != SQLITE_OK) {
        delete arena;
        return Fail(db->db, rc, errmsg);
      }
      if (!stmt) continue;
      rc = StepInto(stmt, *arena, rows, cols);
      if (rc != SQLITE_OK) {
        if (rc == SQLITE_MISMATCH) FailText("statements of one query give different column counts", rc, errmsg);
        else Fail(db->db, rc, errmsg);
        sqlite3_finalize(stmt);
        delete arena;
        return rc;
      }
      sqlite3_finalize(stmt);
    }
  } catch (const std::bad_alloc&) {
    delete arena;
    return FailText("out of memory", SQLITE_NOMEM, errmsg);
  }
  HandOver(arena, resultp);
  *nrow = rows;
  *ncolumn = cols;
  return SQLITE_OK;
}

int sqlite_get_table_args(sqlite* db, const char* sql, int nargs, const sqlite_arg* args, int flags,
                          char*** resultp, int* nrow, int* ncolumn, char** errmsg) {
  if (errmsg) *errmsg = nullptr;
  *resultp = nullptr;
  *nrow = *ncolumn = 0;
  if (!db) return FailText("no database", SQLITE_MISUSE, errmsg);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db->db, sql ? sql : "", -1, &stmt, &tail);
  if (rc != SQLITE_OK) return Fail(db->db, rc, errmsg);
  if (!stmt) return FailText("no statement to run", SQLITE_ERROR, errmsg);
  // Decided before the first step: nothing of a refused text runs.
  const char* refusal = nullptr;
  if (!OnlyBlanksFollow(db->db, tail)) refusal = "only one statement is allowed";
  else if ((flags & SQLITE_SINGLE_READONLY) && (!sqlite3_stmt_readonly(stmt) || sqlite3_column_count(stmt) == 0))
    refusal = "only a query that changes nothing is allowed";
  if (refusal) {
    sqlite3_finalize(stmt);
    return FailText(refusal, SQLITE_ERROR, errmsg);
  }
  rc = Bind(stmt, nargs, args);
  if (rc != SQLITE_OK) {
    Fail(db->db, rc, errmsg);
    sqlite3_finalize(stmt);
    return rc;
  }
  TableArena* arena = NewArena();
  if (!arena) {
    sqlite3_finalize(stmt);
    return FailText("out of memory", SQLITE_NOMEM, errmsg);
  }
  int rows = 0, cols = 0;
  try {
    rc = StepInto(stmt, *arena, rows, cols);
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) {
    Fail(db->db, rc, errmsg);
    sqlite3_finalize(stmt);
    delete arena;
    return rc;
  }
  sqlite3_finalize(stmt);
  HandOver(arena, resultp);
  *nrow = rows;
  *ncolumn = cols;
  return SQLITE_OK;
}

void sqlite_free_table(char** result) {
  if (!result) return;
  delete reinterpret_cast<TableArena*>(result[-1]);
}

int sqlite_last_insert_rowid(sqlite* db) {
  return db ? static_cast<int>(sqlite3_last_insert_rowid(db->db)) : 0;
}

void sqlite_freemem(void* p) { sqlite3_free(p); }

int sqlite_create_function(sqlite* db, const char* name, int nArg,
                           void (*xFunc)(sqlite_func*, int, const char**), void* user_data) {
  if (!db || !name) return SQLITE_MISUSE;
  auto* entry = new (std::nothrow) FunctionEntry{xFunc, user_data};
  if (!entry) return SQLITE_NOMEM;
  return sqlite3_create_function_v2(db->db, name, nArg, SQLITE_UTF8, entry, xFunc ? CallEntry : nullptr, nullptr,
                                    nullptr, FreeEntry);
}

char* sqlite_set_result_string(sqlite_func* context, const char* text, int len) {
  if (!text) {
    sqlite3_result_null(context->context);
    return nullptr;
  }
  size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
  char* copy = static_cast<char*>(sqlite3_malloc64(n + 1));
  if (!copy) {
    sqlite3_result_error_nomem(context->context);
    return nullptr;
  }
  std::memcpy(copy, text, n);
  copy[n] = 0;
  sqlite3_result_text64(context->context, copy, n, sqlite3_free, SQLITE_UTF8);
  return copy;
}

void sqlite_set_result_int(sqlite_func* context, int value) { sqlite3_result_int(context->context, value); }

void sqlite_set_result_double(sqlite_func* context, double value) { sqlite3_result_double(context->context, value); }

void sqlite_set_result_error(sqlite_func* context, const char* text, int len) {
  sqlite3_result_error(context->context, text ? text : "", len);
}

void* sqlite_user_data(sqlite_func* context) {
  return static_cast<FunctionEntry*>(sqlite3_user_data(context->context))->user;
}

}  // extern "C"
