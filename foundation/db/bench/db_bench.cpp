// GetTable of 100,000 rows x 10 columns, against the reference: a plain
// sqlite3_prepare_v2 / sqlite3_step loop reading every column's text from
// the same file. Three repetitions each; prints the ratio of the medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/bench/median_reporter.h"
#include "foundation/db/db.h"

using solvan::com::ComPtr;

namespace {

constexpr int kRows = 100000;

std::string BenchFile() {
  // The file is written on the first call; later calls only return its path.
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / ("db-bench-" + std::to_string(getpid()) + ".db")).string();
    ComPtr<IDB> db = TSQLiteDatabase::Create(p);
    db->Exec("create table t (id integer primary key, a text, b integer, c text, d real, e text, f integer, g text, "
             "h text, i integer);");
    // One transaction for all the rows; otherwise each insert would be committed on its own, and
    // filling the file would take far longer.
    db->BeginTransaction();
    for (int r = 0; r < kRows; ++r)
      db->ExecArgs("insert into t values (null, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {"title number " + std::to_string(r), r * 7, "artist " + std::to_string(r % 500), r * 0.25,
                    "album " + std::to_string(r % 2000), r % 13, "genre", "/music/folder/file" + std::to_string(r) + ".mp3",
                    r});
    db->Commit();
    return p;
  }();
  return path;
}

void BM_PlainStepLoop(benchmark::State& state) {
  sqlite3* db = nullptr;
  // The same connection settings as OVTVDB's: one thread per connection.
  sqlite3_open_v2(BenchFile().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    // Prepared anew in each round, because GetTable also starts from the SQL text every time.
    sqlite3_prepare_v2(db, "select * from t", -1, &stmt, nullptr);
    size_t bytes = 0;
    int cols = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int c = 0; c < cols; ++c) {
        // Asks for text in the number columns as well, so the conversion is paid here as it is for
        // the text fields of GetTable. A NULL gives a null pointer.
        const unsigned char* text = sqlite3_column_text(stmt, c);
        // Measuring the length and adding the first byte makes the loop really touch the content;
        // BM_GetTable does the same sum.
        if (text) bytes += std::strlen(reinterpret_cast<const char*>(text)) + text[0];
      }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_PlainStepLoop)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_GetTable(benchmark::State& state) {
  // Opened once outside the timed loop, like the plain connection above.
  ComPtr<IDB> db = TSQLiteDatabase::Create(BenchFile());
  for (auto _ : state) {
    // The table holds the whole result in memory before the first field is read, while the plain
    // loop sees one row at a time. That cost is part of the ratio.
    ComPtr<IDBTable> t = db->GetTable("select * from t");
    size_t bytes = 0;
    int cols = t->ColumnCount();
    for (; !t->Eof(); t->Next())
      for (int c = 0; c < cols; ++c)
        if (const char* f = t->Field(c)) bytes += std::strlen(f) + static_cast<unsigned char>(f[0]);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GetTable)->Unit(benchmark::kMillisecond)->Repetitions(3);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Writes the file before the benchmarks start, so that neither of them is charged for it.
  BenchFile();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Uses find because either benchmark can be left out by a filter; then no ratio is printed.
  auto plain = reporter.times.find("BM_PlainStepLoop"), ours = reporter.times.find("BM_GetTable");
  if (plain != reporter.times.end() && ours != reporter.times.end() && plain->second > 0)
    std::printf("GetTable / plain sqlite3_step loop (median CPU time of three): %.2f\n", ours->second / plain->second);
  // The path is already stored, so this call does not create the file again.
  std::filesystem::remove(BenchFile());
  benchmark::Shutdown();
  return 0;
}
