/*
 * Exercises the database layer from two sides: the IDB and IDBTable objects, and the plain C calls
 * of ovtvdb beneath them. The fixture gives each test its own temporary folder, so a test that
 * opens the same name twice gets two connections to one file and can check what was really
 * committed. Failures are compared as complete message texts, which makes the wording of errors
 * part of the tested contract. Lock tests fork a second process that opens the file itself, holds
 * its transaction and is told through pipes when to let go.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/db/db.h"
#include "foundation/db/ovtvdb/ovtvdb.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;

namespace fs = std::filesystem;

namespace {

// Shared fixture. It opens no database itself, so a test decides when the file comes into being
// and how many connections share it.
class DbTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "test.db") const { return (dir_ / name).string(); }
  // Calling this again with the same name yields a separate connection to the same file, not a
  // shared object.
  ComPtr<IDB> Open(const std::string& name = "test.db") const { return TSQLiteDatabase::Create(Path(name)); }

  // Turns a thrown message into a value so that tests can compare the whole text. Only exceptions
  // derived from std::exception are caught; a call that throws nothing yields "(no error)", which
  // then shows up as a readable mismatch.
  static std::string Error(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }
  // Walks the cursor from its first row to Eof and collects column 0. A SQL NULL becomes the text
  // "NULL", so it can't be told from a stored text of that spelling.
  static std::vector<std::string> Column(IDB& db, const std::string& sql) {
    std::vector<std::string> out;
    for (ComPtr<IDBTable> t = db.GetTable(sql); !t->Eof(); t->Next()) out.push_back(t->Field(0) ? t->Field(0) : "NULL");
    return out;
  }

  solvan::testing::TempFolder folder_{"db"};
  // Must stay declared after folder_: members are initialised in declaration order, and this one
  // reads folder_.Path().
  const fs::path dir_ = fs::path(folder_.Path()).parent_path();
};

// Covers a path whose folder doesn't exist and a file that holds something other than a database.
TEST_F(DbTest, OpenFailuresNameTheFileAndKeepIt) {
  std::string garbage(4096, 'x');
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the open below reads the file.
  std::ofstream(Path("notes.db"), std::ios::binary) << garbage;
  struct Case {
    std::string file;
    std::string reason;
  } cases[] = {
      {Path("missing/folder/x.db"), "unable to open database file"},
      {Path("notes.db"), "file is not a database"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error([&] { TSQLiteDatabase::Create(c.file); }),
              "Failed to open database \"" + c.file + "\" : " + c.reason);
  }
  // A failed open must leave a foreign file as it was, so all 4096 bytes are read back and
  // compared.
  std::ifstream in(Path("notes.db"), std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), garbage);
}

TEST_F(DbTest, OpenCreatesTheFile) {
  ComPtr<IDB> db = Open();
  EXPECT_TRUE(fs::exists(Path()));
  EXPECT_FALSE(db->InTransaction());
  // The length 2 keeps the NUL in the string: the name is the path, a NUL and "x". The expected
  // message quotes it without the NUL; a C string cut at that point would instead have silently
  // named the existing test.db.
  EXPECT_EQ(Error([&] { TSQLiteDatabase::Create(Path() + std::string("\0x", 2)); }),
            "Failed to open database \"" + Path() + "x\" : the file name holds a NUL character");
}

// The message must carry the SQL as the caller wrote it, followed by the engine's reason.
TEST_F(DbTest, StatementErrorsQuoteTheCallersText) {
  ComPtr<IDB> db = Open();
  EXPECT_EQ(Error([&] { db->Exec("selec 1"); }), "Error executing SQL \"selec 1\" : near \"selec\": syntax error");
  EXPECT_EQ(Error([&] { db->GetTable("select * from nowhere"); }),
            "Error executing SQL \"select * from nowhere\" : no such table: nowhere");
  // The connection stays usable.
  EXPECT_EQ(db->GetInt("select 42"), 42);

  // NUL characters are removed before the text runs, and from the quoted
  // text, so that the message keeps the engine's reason.
  db->Exec(std::string("create table t (a);\0insert into t values (1);", 46));
  // The count of 1 proves that the insert behind the embedded NUL ran too. Had the text ended at
  // the NUL, the table would exist but hold 0 rows.
  EXPECT_EQ(db->GetInt(std::string("select count(*) from t\0", 23)), 1);
  // The 16 bytes are "select b", a NUL and " from t". Removing the NUL joins them to "select b
  // from t", so the error is about column b and not about a broken text.
  std::string bad("select b\0 from t", 16);
  EXPECT_EQ(Error([&] { db->GetTable(bad); }), "Error executing SQL \"select b from t\" : no such column: b");
}

// Even named columns vanish when no row comes back, so callers can't learn the columns from an
// empty result. Reading a field then answers null, while asking for a column name throws.
TEST_F(DbTest, EmptyResultHasNoColumnsAndIsAtItsEnd) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a, b)");
  ComPtr<IDBTable> t = db->GetTable("select a, b from t");
  EXPECT_EQ(t->RowCount(), 0);
  EXPECT_EQ(t->ColumnCount(), 0);
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->Field(0), nullptr);
  EXPECT_EQ(t->FieldByName("a"), nullptr);
  EXPECT_THROW(t->ColumnName(0), std::out_of_range);
}

// Covers the cursor's limits: valid rows are 0 to RowCount() - 1, and RowCount() itself is the end
// position.
TEST_F(DbTest, CursorFieldsAndNames) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (id integer primary key, name text, note text);"
           "insert into t values (1, 'one', null); insert into t values (2, 'two', 'x'); "
           "insert into t values (3, 'three', 'y');");
  ComPtr<IDBTable> t = db->GetTable("select id, name as \"t.Name\", note from t order by id");
  ASSERT_EQ(t->RowCount(), 3);
  ASSERT_EQ(t->ColumnCount(), 3);
  EXPECT_EQ(t->ColumnName(1), "Name");  // a table prefix is cut off
  EXPECT_EQ(Error([&] { t->ColumnName(3); }), "List index out of bounds (3)");
  // The lookup ignores case and uses the shortened name, so "NAME" finds the column that the query
  // called "t.Name".
  EXPECT_STREQ(t->FieldByName("NAME"), "one");
  EXPECT_EQ(t->FieldByName("note"), nullptr);  // SQL NULL
  EXPECT_EQ(t->FieldByName("nothing"), nullptr);
  // A null field has three possible causes: SQL NULL, an unknown name or an index out of range.
  // The caller can't tell them apart from the answer.
  EXPECT_EQ(t->Field(7), nullptr);

  t->MoveTo(2);
  EXPECT_STREQ(t->Field(0), "3");
  t->MoveTo(3);  // no such row: the cursor stays
  EXPECT_EQ(t->RowIndex(), 2);
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->Field(0), nullptr);
  // Next at the end must not move on: the index stays at 3, the row count, so Eof remains true.
  t->Next();
  EXPECT_EQ(t->RowIndex(), 3);
  t->First();
  EXPECT_STREQ(t->Field(1), "one");
  t->Next();
  EXPECT_STREQ(t->FieldByName("note"), "x");
  // Case is ignored beyond ASCII as well: "Í" has to match "í".
  EXPECT_STREQ(db->GetTable("select 'y' as \"Título\"")->FieldByName("TÍTULO"), "y");
}

// The table holds its connection alive. Dropping the test's own reference must leave both the
// field pointer and GetDatabase() usable for as long as the table lives.
TEST_F(DbTest, ResultKeepsItsConnection) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a); insert into t values ('kept');");
  ComPtr<IDBTable> t = db->GetTable("select a from t");
  const char* field = t->Field(0);
  db = nullptr;
  EXPECT_STREQ(field, "kept");
  EXPECT_EQ(t->GetDatabase()->GetInt("select count(*) from t"), 1);
}

TEST_F(DbTest, GetInt) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a)");
  EXPECT_EQ(db->GetInt("select count(*) from t"), 0);
  // No row at all counts as 0, whereas a row holding NULL is an error, as checked below.
  EXPECT_EQ(db->GetInt("select a from t"), 0);  // no row
  EXPECT_EQ(db->GetInt("select -17"), -17);
  EXPECT_EQ(db->GetIntFmt("select %d + %d", {2, 3}), 5);
  EXPECT_EQ(db->GetIntArgs("select ? * 2", {21}), 42);
  EXPECT_EQ(Error([&] { db->GetInt("select null"); }), "'' is not a valid integer value");
  EXPECT_EQ(Error([&] { db->GetInt("select 'abc'"); }), "'abc' is not a valid integer value");
  // 4294967296 is 2 to the power 32. Cut to 32 bits it would read as 0, so the value must be
  // refused rather than truncated.
  EXPECT_EQ(Error([&] { db->GetInt("select 4294967296"); }), "'4294967296' is not a valid integer value");
}

// The explicit id 40 moves the sequence: the next automatic id is the largest one plus 1, so 41.
TEST_F(DbTest, LastInsertRowId) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (id integer primary key, a); insert into t values (null, 1); insert into t values (40, 2);");
  EXPECT_EQ(db->LastInsertRowId(), 40);
  db->ExecArgs("insert into t values (null, ?)", {3});
  EXPECT_EQ(db->LastInsertRowId(), 41);
}

// The inner rollback removes 'A' but leaves the outer transaction open, so 'B' can still be
// written and committed. The result is read through a fresh connection, which sees only committed
// rows.
TEST_F(DbTest, InnerRollbackUndoesOnlyItsOwnWork) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a)");
  db->SetNestedTransactions(true);
  db->BeginTransaction();
  db->BeginTransaction();
  db->Exec("insert into t values ('A')");
  db->Rollback();
  EXPECT_TRUE(db->InTransaction());
  db->Exec("insert into t values ('B')");
  db->Commit();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Column(*Open(), "select a from t"), std::vector<std::string>{"B"});
}

TEST_F(DbTest, NestedLevelsCommitAndRollBackTogether) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a)");
  db->SetNestedTransactions(true);
  // An inner commit keeps its work for the outer level to decide.
  db->BeginTransaction();
  db->Exec("insert into t values ('outer')");
  db->BeginTransaction();
  db->Exec("insert into t values ('inner')");
  db->BeginTransaction();
  db->Exec("insert into t values ('innermost')");
  db->Commit();
  db->Commit();
  // Three begins need three ends. The two commits above only closed the inner levels, so this
  // rollback still discards all three rows.
  db->Rollback();
  EXPECT_EQ(db->GetInt("select count(*) from t"), 0);
  EXPECT_FALSE(db->InTransaction());

  db->BeginTransaction();
  db->Exec("insert into t values ('outer')");
  db->BeginTransaction();
  db->Exec("insert into t values ('inner')");
  db->Commit();
  db->Commit();
  EXPECT_EQ(Open()->GetInt("select count(*) from t"), 2);
}

// Nesting is off unless SetNestedTransactions turns it on. A refused second begin must also leave
// the first transaction intact, which the insert and rollback below rely on.
TEST_F(DbTest, WithoutNestingASecondBeginFails) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a)");
  db->BeginTransaction();
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(Error([&] { db->BeginTransaction(); }),
            "Error executing SQL \"BEGIN IMMEDIATE TRANSACTION;\" : cannot start a transaction within a transaction");
  // The Try form answers false where BeginTransaction throws.
  EXPECT_FALSE(db->TryBeginTransaction());
  db->Exec("insert into t values (1)");
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(db->GetInt("select count(*) from t"), 0);
  EXPECT_EQ(Error([&] { db->Commit(); }),
            "Error executing SQL \"COMMIT;\" : cannot commit - no transaction is active");
}

// A second process that runs `sql` on the file and holds what it opened
// until Finish.
class OtherProcess {
 public:
  // The child opens its own connection after the fork and never touches the parent's. It reports
  // 'y' or 'n' through ready_, then blocks on done_, which keeps its transaction and locks in
  // place.
  OtherProcess(const std::string& file, const char* sql) {
    if (pipe(ready_) != 0 || pipe(done_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) return;
    char c = 0;
    sqlite* other = sqlite_open(file.c_str(), 0, nullptr);
    c = other && sqlite_exec(other, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
    if (write(ready_[1], &c, 1) != 1) _exit(2);
    if (read(done_[0], &c, 1) != 1) _exit(3);
    sqlite_close(other);
    // _exit skips the exit handlers and stream buffers inherited from the test process, so the
    // child can't run the parent's cleanup or print its pending output twice.
    _exit(0);
  }
  ~OtherProcess() {
    Finish();
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]})
      if (fd >= 0) close(fd);
  }
  // Whether the statement ran in the other process.
  bool Started() {
    char c = 0;
    return pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  // Closes the other connection and answers whether the process ended well.
  bool Finish() {
    if (pid_ <= 0) return false;
    char c = 'x';
    int status = 0;
    bool ok = write(done_[1], &c, 1) == 1 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }

 private:
  int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// BEGIN IMMEDIATE takes the write lock straight away, so a second writer is refused at its own
// begin, while readers still see the last committed state.
TEST_F(DbTest, AnotherProcessWritingLocksAtOnce) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a); insert into t values (1);");
  OtherProcess writer(Path(), "BEGIN IMMEDIATE; insert into t values (2);");
  ASSERT_TRUE(writer.Started());

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db->TryBeginTransaction());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));  // no busy wait
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Error([&] { db->BeginTransaction(); }),
            "Error executing SQL \"BEGIN IMMEDIATE TRANSACTION;\" : database is locked");
  EXPECT_EQ(Error([&] { db->Exec("insert into t values (3)"); }),
            "Error executing SQL \"insert into t values (3)\" : database is locked");
  EXPECT_EQ(db->GetInt("select count(*) from t"), 1);  // readers still read

  EXPECT_TRUE(writer.Finish());
  EXPECT_TRUE(db->TryBeginTransaction());  // the writer's work ended with its connection
  db->Commit();
  // Still 1: the child closed its connection without a commit, so its row was rolled back, and the
  // transaction begun here wrote nothing.
  EXPECT_EQ(db->GetInt("select count(*) from t"), 1);
}

// The reader's select keeps a shared lock until its transaction ends. The writer can begin and
// insert beside it, but the commit needs the file to itself. The failed commit must keep the
// transaction open, or the row could not be saved by trying again.
TEST_F(DbTest, CommitBlockedByAReaderCanBeRetried) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a); insert into t values (1);");
  OtherProcess reader(Path(), "BEGIN; select count(*) from t;");
  ASSERT_TRUE(reader.Started());
  db->BeginTransaction();
  db->Exec("insert into t values (2)");
  EXPECT_EQ(Error([&] { db->Commit(); }), "Error executing SQL \"COMMIT;\" : database is locked");
  EXPECT_TRUE(db->InTransaction());
  EXPECT_TRUE(reader.Finish());
  db->Commit();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Open()->GetInt("select count(*) from t"), 2);
}

// The quoted form is wrapped in single quotes with each inner one doubled: two quotes become four,
// plus the outer pair makes six. Double quotes and UTF-8 text pass unchanged.
TEST_F(DbTest, QuoteSQLText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"Café ☕", "'Café ☕'"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteSQLText(c.in), c.out) << c.in;
}

TEST_F(DbTest, TextEqualToAColumnNameIsOnlyText) {
  ComPtr<IDB> db = Open();
  db->Exec("create table items (id integer primary key, title text, external_id text)");
  // Rows whose title differs from the text "title", which a double-quoted
  // literal would compare with the row's own title column.
  db->ExecFmt("insert into items (title, external_id) values (%s, %s)", {QuoteSQLText("title"), QuoteSQLText("e1")});
  db->ExecFmt("insert into items (title, external_id) values (%s, %s)", {QuoteSQLText("other"), QuoteSQLText("external_id")});
  db->ExecArgs("insert into items (title, external_id) values (?, ?)", {"O'Brien \"x\"", "external_id"});
  struct Case {
    std::string column, text;
    std::vector<std::string> ids;
  } cases[] = {
      {"title", "title", {"1"}},
      {"external_id", "external_id", {"2", "3"}},
      {"title", "O'Brien \"x\"", {"3"}},
      {"external_id", "title", {}},
  };
  // Each text is tried both quoted into the SQL and bound to a parameter, and the two ways must
  // find the same ids. Read as a column, "title" would match all three rows in the first case
  // instead of row 1 alone.
  for (const Case& c : cases) {
    EXPECT_EQ(Column(*db, "select id from items where " + c.column + " = " + QuoteSQLText(c.text) + " order by id"),
              c.ids)
        << c.column << " = " << c.text;
    std::vector<std::string> bound;
    for (ComPtr<IDBTable> t = db->GetTableArgs("select id from items where " + c.column + " = ? order by id", {c.text});
         !t->Eof(); t->Next())
      bound.push_back(t->Field(0));
    EXPECT_EQ(bound, c.ids) << c.column << " = ? " << c.text;
  }
}

// Text from outside may try to close the parenthesis and add statements. The first fragment
// expands to "... in (1); delete from t; select (1)", which is valid SQL and therefore has to be
// refused by counting statements, not by a syntax error.
TEST_F(DbTest, OutsideFragmentsRunAsOneReadOnlyQuery) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a integer); insert into t values (1); insert into t values (2); insert into t values (3);");
  struct Case {
    std::string fragment, error;
  } refused[] = {
      {"1); delete from t; select (1", "only one statement is allowed"},
      {"1); select (1", "only one statement is allowed"},
      {"1) union select 1; drop table t; --", "only one statement is allowed"},
  };
  for (const Case& c : refused) {
    std::string sql = "select a from t where a in (" + c.fragment + ")";
    EXPECT_EQ(Error([&] { db->GetTableReadOnly(sql); }), "Error executing SQL \"" + sql + "\" : " + c.error);
  }
  // Each of these is a single statement, so they get past the count and must be refused for what
  // they would do to the data, the transaction or the connection.
  for (std::string sql : {"delete from t", "insert into t values (9)", "update t set a = 0",
                          "attach database 'x.db' as x", "begin", "commit", "pragma user_version = 5"}) {
    EXPECT_EQ(Error([&] { db->GetTableReadOnly(sql); }),
              "Error executing SQL \"" + sql + "\" : only a query that changes nothing is allowed");
  }
  EXPECT_EQ(db->GetInt("select count(*) from t"), 3);
  EXPECT_FALSE(fs::exists("x.db"));

  // A closing semicolon and a trailing comment don't count as a second statement. With 1 bound,
  // the conditions a > 1 and a < 3 leave just the row 2.
  ComPtr<IDBTable> t = db->GetTableReadOnly("select a from t where a > ? and (a < 3) ; -- note", {1});
  ASSERT_EQ(t->RowCount(), 1);
  EXPECT_STREQ(t->Field(0), "2");
}

TEST_F(DbTest, BoundParametersKeepTheirKinds) {
  ComPtr<IDB> db = Open();
  // Each C++ value must reach the engine as its matching type. The last text is bound with its
  // length of 3, yet reads back as "a" because fields are zero-terminated.
  ComPtr<IDBTable> t = db->GetTableArgs("select typeof(?), typeof(?), typeof(?), typeof(?), ?",
                                        {nullptr, 7, 2.5, "text", std::string("a\0b", 3)});
  EXPECT_STREQ(t->Field(0), "null");
  EXPECT_STREQ(t->Field(1), "integer");
  EXPECT_STREQ(t->Field(2), "real");
  EXPECT_STREQ(t->Field(3), "text");
  EXPECT_STREQ(t->Field(4), "a");
  EXPECT_EQ(Error([&] { db->ExecArgs("select 1; select 2", {}); }),
            "Error executing SQL \"select 1; select 2\" : only one statement is allowed");
}

// Bound statements are kept prepared per connection and run again.
TEST_F(DbTest, StatementRunAgainForgetsItsArgumentsAndFollowsTheSchema) {
  ComPtr<IDB> db = Open();
  db->Exec("create table t (a, b)");
  db->ExecArgs("insert into t values (?, ?)", {1, "x"});
  // One argument for two parameters: the second must be NULL here, not the 'x' of the run before.
  db->ExecArgs("insert into t values (?, ?)", {2});
  EXPECT_EQ(Column(*db, "select quote(b) from t order by a"), (std::vector<std::string>{"'x'", "NULL"}));

  const std::string row = "select * from t where a = ?";
  EXPECT_EQ(db->GetTableArgs(row, {1})->ColumnCount(), 2);
  db->Exec("alter table t add column c");
  EXPECT_EQ(db->GetTableArgs(row, {1})->ColumnCount(), 3);
  db->Exec("drop table t");
  EXPECT_EQ(Error([&] { db->GetTableArgs(row, {1}); }), "Error executing SQL \"" + row + "\" : no such table: t");

  db->Exec("create table u (k primary key)");
  const std::string insert = "insert into u values (?)";
  db->ExecArgs(insert, {1});
  EXPECT_EQ(Error([&] { db->ExecArgs(insert, {1}); }),
            "Error executing SQL \"" + insert + "\" : UNIQUE constraint failed: u.k");
  // The same statement has just failed on a duplicate key and must still work with a new value.
  db->ExecArgs(insert, {2});
  const std::string erase = "delete from u where k = ?";
  // No row has key 9, so nothing is deleted. The run matters because the text has now been
  // accepted once, and the read-only call below must refuse it all the same.
  db->ExecArgs(erase, {9});
  EXPECT_EQ(Error([&] { db->GetTableReadOnly(erase, {1}); }),
            "Error executing SQL \"" + erase + "\" : only a query that changes nothing is allowed");
  EXPECT_EQ(db->GetInt("select count(*) from u"), 2);
}

TEST_F(DbTest, StatementsKeptForLaterHoldNoLock) {
  ComPtr<IDB> db = Open();
  db->Exec("create table u (k)");
  // More texts than are kept, so the oldest leave while others stay.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(db->GetIntArgs("select count(*) + " + std::to_string(i) + " from u", {}), i);
  // This text was already used at i = 7, so it must give the right answer even if it was dropped
  // in between.
  EXPECT_EQ(db->GetIntArgs("select count(*) + 7 from u", {}), 7);
  db->ExecArgs("insert into u values (?)", {1});

  ComPtr<IDB> other = Open();
  other->BeginTransaction();
  other->ExecArgs("insert into u values (?)", {2});
  // A kept statement that was not reset would still hold a shared lock on its connection, and this
  // commit would fail as locked. Vacuum and drop table below likewise fail while a statement is in
  // progress.
  other->Commit();
  db->Exec("vacuum");
  db->Exec("drop table u");
}

// Mixes short rows with 100000-byte ones at 0, 1000 and 2000, and gives each query its own suffix,
// so text from another result shows up at once.
TEST_F(DbTest, ResultsStayIntactWhileLaterOnesReuseFreedMemory) {
  ComPtr<IDB> db = Open();
  db->Exec("create table w (t)");
  const std::string long_text(100000, 'L');
  for (int i = 0; i < 3000; ++i)
    db->ExecArgs("insert into w values (?)", {i % 1000 == 0 ? long_text : "row " + std::to_string(i)});
  auto expect_rows = [&](IDBTable& t, const std::string& suffix) {
    ASSERT_EQ(t.RowCount(), 3000);
    for (int i = 0; i < 3000; ++i, t.Next())
      ASSERT_EQ(t.Field(0), (i % 1000 == 0 ? long_text : "row " + std::to_string(i)) + suffix) << i;
  };
  ComPtr<IDBTable> first = db->GetTable("select t from w order by rowid");
  ComPtr<IDBTable> second = db->GetTableArgs("select t || '?' from w order by rowid", {});
  // Releasing the first result while the second is still held gives the later queries memory to
  // reuse; the second is checked only after they have run.
  first = nullptr;
  ComPtr<IDBTable> third = db->GetTableArgs("select t || '!' from w order by rowid", {});
  ComPtr<IDBTable> fourth = db->GetTable("select t || '.' from w order by rowid");
  expect_rows(*second, "?");
  expect_rows(*third, "!");
  expect_rows(*fourth, ".");
  // A text holding a NUL reads up to it.
  EXPECT_STREQ(db->GetTable("select cast(x'61006263' as text)")->Field(0), "a");
}

TEST_F(DbTest, FormattedStatements) {
  ComPtr<IDB> db = Open();
  db->ExecFmt("create table %s (a integer, b text)", {"t"});
  db->ExecFmt("insert into t values (%d, %s)", {-42, QuoteSQLText("it's")});
  EXPECT_STREQ(db->GetTableFmt("select b from t where a = %d", {-42})->Field(0), "it's");
  EXPECT_EQ(db->GetIntFmt("select count(*) from t where b = %s", {QuoteSQLText("it's")}), 1);
  // A directive that does not fit its argument fails before anything runs.
  EXPECT_EQ(Error([&] { db->ExecFmt("delete from t where a = %d", {"x"}); }),
            "Format 'delete from t where a = %d' invalid or incompatible with argument");
  EXPECT_EQ(db->GetInt("select count(*) from t"), 1);
}

// Packs a local time the MS-DOS way.
int32_t Packed(int y, int m, int d, int h, int n, int s) {
  return static_cast<int32_t>((static_cast<uint32_t>(y - 1980) << 25) | (m << 21) | (d << 16) | (h << 11) | (n << 5) |
                              (s / 2));
}

// Time answers are hour * 100 + minute, so 9:05 gives 905, and days run from Monday 1 to Sunday 7.
// Input that can't be read gives "0" rather than an error. The date function replaces SQLite's own
// of that name and answers days since 1899-12-30.
TEST_F(DbTest, SQLFunctions) {
  ComPtr<IDB> db = Open();
  struct Case {
    std::string sql, out;
  } cases[] = {
      {"select idt_timeof(0)", "0"},
      {"select idt_timeof(" + std::to_string(Packed(2024, 3, 5, 17, 45, 10)) + ")", "1745"},
      {"select idt_timeof('" + std::to_string(Packed(2024, 3, 5, 9, 5, 0)) + "')", "905"},
      {"select idt_timeof('abc')", "0"},
      {"select idt_timeof(null)", "0"},
      {"select idt_timeof(" + std::to_string(Packed(2024, 13, 5, 9, 5, 0)) + ")", "0"},  // month 13
      {"select idt_timeof(" + std::to_string(Packed(2099, 12, 31, 23, 59, 58)) + ")", "2359"},  // bit 31 set
      {"select idt_dayof(" + std::to_string(Packed(2024, 3, 4, 12, 0, 0)) + ")", "1"},  // a Monday
      {"select idt_dayof(" + std::to_string(Packed(2024, 3, 10, 12, 0, 0)) + ")", "7"},
      {"select idt_dayof(0)", "0"},
      {"select datenum('not a date')", "0"},
      {"select datenum(null)", "0"},
      {"select datenum('0')", "0"},
      {"select datenum('03/05/2024 17:45:10')", "2024-03-05-17-45-10"},
      {"select datenum('3/5/24')", "2024-03-05-00-00-00"},
      {"select datenum('2024-03-05')", "2024-03-05-00-00-00"},
      {"select datenum('2024-03-05T08:30:00')", "2024-03-05-08-30-00"},
      {"select datenum('12/31/1999 11:59 PM')", "1999-12-31-23-59-00"},
      {"select datenum('02/30/2024')", "0"},
      {"select date('01/02/2000')", "36527"},
      {"select date('1899-12-30')", "0"},
      {"select date('garbage')", "0"},
      {"select typeof(datenum('1/1/2000')), typeof(idt_timeof(0))", "text"},
  };
  for (const Case& c : cases) EXPECT_STREQ(db->GetTable(c.sql)->Field(0), c.out.c_str()) << c.sql;

  time_t now = time(nullptr);
  struct tm t{};
  localtime_r(&now, &t);
  // Adding the zone offset before dividing gives the local day. 25569 is the day number of
  // 1970-01-01 in this count, so 2000-01-02, 10958 days later, is 36527.
  int64_t today = static_cast<int64_t>(std::floor(static_cast<double>(now + t.tm_gmtoff) / 86400.0)) + 25569;
  // The margin of 1 allows for midnight passing between the two clock readings.
  EXPECT_NEAR(db->GetInt("select today()"), today, 1);
  int32_t packed = db->GetInt("select idt_now()");
  // Unsigned before the shift: from 2044 on the packed value is negative, and a signed shift would
  // drag the sign into the year.
  EXPECT_EQ(static_cast<uint32_t>(packed) >> 25, static_cast<uint32_t>(t.tm_year + 1900 - 1980));
  EXPECT_EQ((packed >> 21) & 15, t.tm_mon + 1);
  EXPECT_EQ((packed >> 16) & 31, t.tm_mday);
}

// Uses the C calls directly, so the test itself must release each table and error text.
TEST(Ovtvdb, TextTablesAndCallbacks) {
  solvan::testing::TempFolder folder("ovtvdb");
  const std::string path = folder.File("text.db");
  char* err = nullptr;
  sqlite* db = sqlite_open(path.c_str(), 0, &err);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(err, nullptr);
  ASSERT_EQ(sqlite_exec(db, "create table t (a, b); insert into t values (1, null); insert into t values ('x', 2.5);",
                        nullptr, nullptr, &err),
            SQLITE_OK);

  char** result = nullptr;
  int rows = 0, cols = 0;
  ASSERT_EQ(sqlite_get_table(db, "select a, b from t order by rowid", &result, &rows, &cols, &err), SQLITE_OK);
  ASSERT_EQ(rows, 2);
  ASSERT_EQ(cols, 2);
  // The names fill the first ncolumn slots, so row r, column c sits at (r + 1) * 2 + c: the NULL
  // in row 0, column b is slot 3.
  EXPECT_STREQ(result[0], "a");
  EXPECT_STREQ(result[1], "b");
  EXPECT_STREQ(result[2], "1");
  EXPECT_EQ(result[3], nullptr);
  EXPECT_STREQ(result[4], "x");
  EXPECT_STREQ(result[5], "2.5");
  sqlite_free_table(result);

  // A callback that answers non-zero stops the run.
  int calls = 0;
  auto count = [](void* arg, int ncol, char** values, char** names) {
    ++*static_cast<int*>(arg);
    return ncol == 1 && values[0] && std::strcmp(names[0], "a") == 0 ? 1 : 0;
  };
  // Stopping at the first row also cancels the rest of the text: the delete never runs, and the
  // later queries don't depend on it.
  EXPECT_EQ(sqlite_exec(db, "select a from t; delete from t;", count, &calls, &err), SQLITE_ABORT);
  EXPECT_EQ(calls, 1);
  sqlite_freemem(err);
  err = nullptr;

  // Functions receive SQL NULL as a null text.
  auto describe = [](sqlite_func* f, int argc, const char** argv) {
    std::string s = std::to_string(argc) + ":" + (argv[0] ? argv[0] : "(null)") + ":" +
                    static_cast<const char*>(sqlite_user_data(f));
    sqlite_set_result_string(f, s.c_str(), -1);
  };
  // Static because the connection keeps only the pointer and hands it to the function at each
  // call.
  static char tag[] = "tag";
  ASSERT_EQ(sqlite_create_function(db, "describe", -1, describe, tag), SQLITE_OK);
  ASSERT_EQ(sqlite_get_table(db, "select describe(null, 1), describe(12)", &result, &rows, &cols, &err), SQLITE_OK);
  EXPECT_STREQ(result[2], "2:(null):tag");
  EXPECT_STREQ(result[3], "1:12:tag");
  sqlite_free_table(result);

  // An exception inside a function becomes the statement's error.
  auto fails = [](sqlite_func*, int, const char**) { throw std::runtime_error("bad input"); };
  ASSERT_EQ(sqlite_create_function(db, "fails", 0, fails, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite_exec(db, "select fails()", nullptr, nullptr, &err), SQLITE_ERROR);
  EXPECT_STREQ(err, "bad input");
  sqlite_freemem(err);

  EXPECT_EQ(sqlite_exec(db, "insert into nowhere values (1)", nullptr, nullptr, &err), SQLITE_ERROR);
  EXPECT_STREQ(err, "no such table: nowhere");
  sqlite_freemem(err);
  // Rows of different widths can't share one table, so one column followed by two is a mismatch.
  // The pointer still held the freed table from above; the null check below shows that a failed
  // call resets it.
  EXPECT_EQ(sqlite_get_table(db, "select 1; select 1, 2", &result, &rows, &cols, &err), SQLITE_MISMATCH);
  sqlite_freemem(err);
  EXPECT_EQ(result, nullptr);
  sqlite_close(db);
}

}  // namespace
