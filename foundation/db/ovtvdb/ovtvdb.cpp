// The text-only C calls over the SQLite 3 engine.
#include "foundation/db/ovtvdb/ovtvdb.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Prepared statements of the bound-argument calls, kept per connection so
// that a statement run again (an insert per imported file) is not compiled
// again with its triggers. Only texts of one statement are kept; the least
// recently used leaves first. A kept statement is always reset, so it holds
// no lock and does not stand in the way of a schema change.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;

  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;  // running: a nested call with the same text prepares its own
  };

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  Entry* Find(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return &*it->second;
  }
  // Takes over a statement that passed the one-statement check.
  Entry* Add(const char* sql, sqlite3_stmt* stmt) {
    if (lru_.size() >= kCapacity) Evict();
    lru_.push_front(Entry{sql, stmt, false});
    index_.emplace(std::string_view(lru_.front().sql), lru_.begin());
    return &lru_.front();
  }
  void Clear() {
    index_.clear();
    for (Entry& e : lru_) sqlite3_finalize(e.stmt);
    lru_.clear();
  }

 private:
  void Evict() {
    for (auto it = lru_.end(); it != lru_.begin();) {
      --it;
      if (it->busy) continue;
      index_.erase(std::string_view(it->sql));
      sqlite3_finalize(it->stmt);
      lru_.erase(it);
      return;
    }
  }

  std::list<Entry> lru_;  // most recently used first; list nodes keep the keys' texts in place
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace

struct sqlite {
  sqlite3* db;
  StatementCache statements;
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
// costs few allocations; its pointer array's slot 0 (the result's slot -1)
// points back at the arena. A freed arena is kept for the thread's next
// result with its blocks and array: handing a large result's memory back to
// the system and faulting it in again costs more than filling it.
struct TableArena {
  static constexpr size_t kBlock = 64 * 1024;
  // A freed arena holding more than this is released rather than kept.
  static constexpr size_t kKeepLimit = size_t{64} << 20;
  char** cells = nullptr;
  size_t count = 1;
  size_t capacity = 0;
  std::vector<char*> blocks;  // kBlock each
  size_t used_blocks = 0;     // blocks[0 .. used_blocks) hold texts
  std::vector<char*> large;   // texts too long for a block, one each
  char* pos = nullptr;
  size_t left = 0;

  TableArena() { Grow(); }
  ~TableArena() {
    for (char* b : blocks) std::free(b);
    for (char* b : large) std::free(b);
    std::free(cells);
  }
  size_t Footprint() const { return blocks.size() * kBlock + capacity * sizeof(char*); }
  // Empty again, keeping the blocks and the array.
  void Reset() {
    for (char* b : large) std::free(b);
    large.clear();
    used_blocks = 0;
    pos = nullptr;
    left = 0;
    count = 1;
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
        large.reserve(large.size() + 1);
        char* b = static_cast<char*>(std::malloc(n + 1));
        if (!b) throw std::bad_alloc();
        large.push_back(b);
        std::memcpy(b, text, n);
        b[n] = 0;
        return b;
      }
      if (used_blocks == blocks.size()) {
        blocks.reserve(blocks.size() + 1);
        char* b = static_cast<char*>(std::malloc(kBlock));
        if (!b) throw std::bad_alloc();
        blocks.push_back(b);
      }
      pos = blocks[used_blocks++];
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

// The freed arenas kept for this thread's next results. Callers hold a
// result or two while they run further statements (a row they are working
// on, then an insert), so one spare would be taken and a new arena made for
// almost every statement.
struct SpareArena {
  static constexpr size_t kMaxKept = 4;
  TableArena* arenas[kMaxKept] = {};
  size_t count = 0;
  size_t footprint = 0;  // of the kept arenas together
  bool gone = false;     // the thread is ending: nothing more is kept
  ~SpareArena() {
    for (size_t i = 0; i < count; ++i) delete arenas[i];
    count = 0;
    gone = true;
  }
};
thread_local SpareArena spare_arena;

// Collects the rows of one prepared statement into the arena. Column names
// come from the first row; statements after the first must match its width.
int StepInto(sqlite3_stmt* stmt, TableArena& arena, int& nrow, int& ncol) {
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    // Counted after the step: a kept statement compiled before a change of
    // the schema is compiled again by it.
    const int n = sqlite3_column_count(stmt);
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
      // The engine knows the length; a text with a NUL inside is kept whole
      // and still reads up to that NUL.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      arena.Add(text, text ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0);
    }
    ++nrow;
  }
}

TableArena* NewArena() {
  if (spare_arena.count > 0) {
    TableArena* kept = spare_arena.arenas[--spare_arena.count];
    spare_arena.footprint -= kept->Footprint();
    return kept;
  }
  try {
    return new TableArena;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Keeps the arena as one of the thread's spares while there is room and the
// spares stay small together; otherwise releases it.
void FreeArena(TableArena* arena) {
  SpareArena& spare = spare_arena;
  const size_t size = arena->Footprint();
  if (!spare.gone && spare.count < SpareArena::kMaxKept && spare.footprint + size <= TableArena::kKeepLimit) {
    arena->Reset();
    spare.arenas[spare.count++] = arena;
    spare.footprint += size;
    return;
  }
  delete arena;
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
      case SQLITE_ARG_TEXT: rc = sqlite3_bind_text(stmt, i + 1, a.text ? a.text : "", a.length, SQLITE_STATIC); break;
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
  auto* s = new (std::nothrow) sqlite{db, {}};
  if (!s) {
    sqlite3_close_v2(db);
    FailText("out of memory", SQLITE_NOMEM, errmsg);
  }
  return s;
}

void sqlite_close(sqlite* db) {
  if (!db) return;
  db->statements.Clear();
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
        FreeArena(arena);
        return Fail(db->db, rc, errmsg);
      }
      if (!stmt) continue;
      rc = StepInto(stmt, *arena, rows, cols);
      if (rc != SQLITE_OK) {
        if (rc == SQLITE_MISMATCH) FailText("statements of one query give different column counts", rc, errmsg);
        else Fail(db->db, rc, errmsg);
        sqlite3_finalize(stmt);
        FreeArena(arena);
        return rc;
      }
      sqlite3_finalize(stmt);
    }
  } catch (const std::bad_alloc&) {
    FreeArena(arena);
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
  if (!sql) sql = "";
  StatementCache::Entry* cached = db->statements.Find(sql);
  if (cached && cached->busy) cached = nullptr;
  sqlite3_stmt* stmt = cached ? cached->stmt : nullptr;
  if (!stmt) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return Fail(db->db, rc, errmsg);
    if (!stmt) return FailText("no statement to run", SQLITE_ERROR, errmsg);
    // Decided before the first step: nothing of a refused text runs.
    if (!OnlyBlanksFollow(db->db, tail)) {
      sqlite3_finalize(stmt);
      return FailText("only one statement is allowed", SQLITE_ERROR, errmsg);
    }
    if (!db->statements.Find(sql)) {
      try {
        cached = db->statements.Add(sql, stmt);
      } catch (const std::bad_alloc&) {
        cached = nullptr;  // runs once, uncached
      }
    }
  }
  // Ends the run: a kept statement is reset and forgets its arguments, any
  // other is finalized.
  auto done = [&] {
    if (cached) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      cached->busy = false;
    } else {
      sqlite3_finalize(stmt);
    }
  };
  if (cached) cached->busy = true;
  if ((flags & SQLITE_SINGLE_READONLY) && (!sqlite3_stmt_readonly(stmt) || sqlite3_column_count(stmt) == 0)) {
    done();
    return FailText("only a query that changes nothing is allowed", SQLITE_ERROR, errmsg);
  }
  int rc = Bind(stmt, nargs, args);
  if (rc != SQLITE_OK) {
    Fail(db->db, rc, errmsg);
    done();
    return rc;
  }
  TableArena* arena = NewArena();
  if (!arena) {
    done();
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
    done();
    FreeArena(arena);
    return rc;
  }
  done();
  HandOver(arena, resultp);
  *nrow = rows;
  *ncolumn = cols;
  return SQLITE_OK;
}

void sqlite_free_table(char** result) {
  if (!result) return;
  FreeArena(reinterpret_cast<TableArena*>(result[-1]));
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
