/* OVTVDB: the suite's database engine library. It offers the classic
 * text-only C calls (every field and every result is a zero-terminated text)
 * over the SQLite 3 engine, plus calls with bound arguments and a guarded
 * query for SQL that contains fragments from outside.
 *
 * Error texts handed out through `errmsg` are owned by the caller and are
 * released with sqlite_freemem. */
#ifndef SOLVAN_OVTVDB_H
#define SOLVAN_OVTVDB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (the engine's primary codes). */
#ifndef SQLITE_OK
#define SQLITE_OK 0
#define SQLITE_ERROR 1
#define SQLITE_INTERNAL 2
#define SQLITE_PERM 3
#define SQLITE_ABORT 4
#define SQLITE_BUSY 5
#define SQLITE_LOCKED 6
#define SQLITE_NOMEM 7
#define SQLITE_READONLY 8
#define SQLITE_INTERRUPT 9
#define SQLITE_IOERR 10
#define SQLITE_CORRUPT 11
#define SQLITE_NOTFOUND 12
#define SQLITE_FULL 13
#define SQLITE_CANTOPEN 14
#define SQLITE_PROTOCOL 15
#define SQLITE_EMPTY 16
#define SQLITE_SCHEMA 17
#define SQLITE_TOOBIG 18
#define SQLITE_CONSTRAINT 19
#define SQLITE_MISMATCH 20
#define SQLITE_MISUSE 21
#define SQLITE_NOLFS 22
#define SQLITE_AUTH 23
#define SQLITE_FORMAT 24
#define SQLITE_RANGE 25
#define SQLITE_NOTADB 26
#endif

typedef struct sqlite sqlite;
typedef struct sqlite_func sqlite_func;

/* Row callback of sqlite_exec: (arg, column count, row texts, column names).
 * A non-zero answer stops the run with SQLITE_ABORT. */
typedef int (*sqlite_callback)(void* arg, int ncol, char** values, char** names);

/* Opens (and creates when missing) a database file. The mode is accepted and
 * ignored. NULL on failure, with the reason in *errmsg. */
sqlite* sqlite_open(const char* filename, int mode, char** errmsg);
void sqlite_close(sqlite* db);

/* Runs every statement of the text in turn, calling the callback (when given)
 * once per result row. */
int sqlite_exec(sqlite* db, const char* sql, sqlite_callback callback, void* arg, char** errmsg);

/* Runs the text and collects the rows of its statements: *resultp holds
 * (*nrow + 1) * *ncolumn texts, the column names first, NULL for SQL NULL.
 * A result without rows has no columns either. Release with sqlite_free_table. */
int sqlite_get_table(sqlite* db, const char* sql, char*** resultp, int* nrow, int* ncolumn, char** errmsg);
void sqlite_free_table(char** result);

/* The row id of the last successful insert on this connection (32 bits). */
int sqlite_last_insert_rowid(sqlite* db);

void sqlite_freemem(void* p);

/* Registers a function of SQL. The function receives its arguments as texts
 * (NULL for SQL NULL); nArg -1 accepts any count. */
int sqlite_create_function(sqlite* db, const char* name, int nArg,
                           void (*xFunc)(sqlite_func* context, int argc, const char** argv), void* user_data);
/* Result setters for a running function. len -1 measures the text. */
char* sqlite_set_result_string(sqlite_func* context, const char* text, int len);
void sqlite_set_result_int(sqlite_func* context, int value);
void sqlite_set_result_double(sqlite_func* context, double value);
void sqlite_set_result_error(sqlite_func* context, const char* text, int len);
void* sqlite_user_data(sqlite_func* context);

/* A value bound to a "?" (or "?NNN", ":name") parameter. */
enum sqlite_arg_type { SQLITE_ARG_NULL = 0, SQLITE_ARG_INTEGER = 1, SQLITE_ARG_REAL = 2, SQLITE_ARG_TEXT = 3 };
typedef struct sqlite_arg {
  int type;            /* an sqlite_arg_type */
  long long integer;   /* SQLITE_ARG_INTEGER */
  double real;         /* SQLITE_ARG_REAL */
  const char* text;    /* SQLITE_ARG_TEXT: UTF-8, not necessarily terminated */
  int length;          /* bytes of text */
} sqlite_arg;

/* Flags of sqlite_get_table_args. */
#define SQLITE_SINGLE_READONLY 1 /* exactly one statement, and a query that writes nothing */

/* Runs one statement with its parameters bound and collects its rows as
 * sqlite_get_table does. A text of more than one statement is refused (with
 * SQLITE_ERROR) before anything runs. With SQLITE_SINGLE_READONLY a statement
 * that could change the database or the connection is refused too. */
int sqlite_get_table_args(sqlite* db, const char* sql, int nargs, const sqlite_arg* args, int flags,
                          char*** resultp, int* nrow, int* ncolumn, char** errmsg);

#ifdef __cplusplus
}
#endif

#endif
