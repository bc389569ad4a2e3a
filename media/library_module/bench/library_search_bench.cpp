// "do-search" in every tag and the name ("<all>") of a 20,000-item section
// where 500 items match, up to the filled and sorted results list, against
// the sqlite3 program running the same LIKE query on the same section file
// and printing every row, side by side in one run. Prints each one's time
// and their ratio; the goal is 2 or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "interfaces/menu.h"
#include "media/library_module/bench/module_bench_host.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr int kItems = 20000;
constexpr int kMatching = 500;

template <class I>
ComPtr<I> ControlOf(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control;
  OleCheck(screen->get_Controls(name, control.put()));
  return control.As<I>();
}

// The output of a shell command line.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) std::abort();
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  if (pclose(p) != 0) std::abort();
  return out;
}

struct Bench : library_module_bench::ModuleBenchHost {
  ComPtr<ISolvanScreen> screen;
  ComPtr<ISolvanPages> pages;
  ComPtr<ISolvanMenu> results;
  std::string sqlite3_command;

  // Every 40th item has "needle" in its name; each has a genre and a year.
  Bench() : ModuleBenchHost("solvan-library-search-bench") {
    ComPtr<ISLSection> section = Section();
    VARIANT_BOOL started = VARIANT_FALSE;
    OleCheck(section->BeginUpdate(&started));
    for (int i = 0; i < kItems; ++i) {
      ComPtr<ISLItem> item;
      const std::string name = (i % (kItems / kMatching) ? "Film " : "Needle ") + std::to_string(i);
      OleCheck(section->AddItem(name, "/films/" + std::to_string(i) + ".mkv", item.put()));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      OleCheck(tags->put_Values(Variant("genre"), Variant(i % 3 ? "Drama" : "Comedy")));
      OleCheck(tags->put_Values(Variant("year"), Variant(std::to_string(1950 + i % 70))));
      OleCheck(item->SaveTags());
    }
    OleCheck(section->EndUpdate());
    AddItemsView(section.get());
    std::string file;
    OleCheck(section->get_FileName(&file));
    section = nullptr;

    // The library's query for "*needle*" in every used tag and the name.
    std::string where;
    for (std::string rest = Output("sqlite3 -batch '" + file + "' 'select tag_col from tags where tag_free = 0'");
         !rest.empty();) {
      const size_t end = rest.find('\n');
      where += " ( lower( " + rest.substr(0, end) + " ) like '%needle%' ) or";
      rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    where += " ( lower( item_name ) like '%needle%' )";
    std::ofstream(folder.Path() + "query.sql") << "select * from items where" << where << ";\n";
    sqlite3_command = "sqlite3 -batch '" + file + "' < '" + folder.Path() + "query.sql'";

    Launch();
    screen = host->MadeScreen("Media");
    pages = ControlOf<ISolvanPages>(screen.get(), "pages");
    results = ControlOf<ISolvanMenu>(screen.get(), "search-results");
    OleCheck(ControlOf<ISolvanLabel>(screen.get(), "search-label")->put_Caption("needle"));
    OleCheck(screen->put_ActionState("search-type", "contains"));
  }
  // From the search page, as the "Find" button runs it.
  void Search() {
    OleCheck(pages->put_Page("search"));
    host->Deliver();
    host->Send("screen.execute-action", {{"action", Variant("do-search")}}, true);
  }
};

Bench& Setup() {
  static Bench bench;
  return bench;
}

void BM_ModuleSearch(benchmark::State& state) {
  Bench& b = Setup();
  for (auto _ : state) b.Search();
  int32_t found = 0;
  OleCheck(b.results->get_Count(&found));
  if (found != kMatching) state.SkipWithError("the search found another number of items");
}

void BM_Sqlite3Reference(benchmark::State& state) {
  Bench& b = Setup();
  size_t rows = 0;
  for (auto _ : state) {
    const std::string out = Output(b.sqlite3_command);
    rows = 0;
    for (char c : out) rows += c == '\n';
  }
  if (rows != kMatching) state.SkipWithError("sqlite3 printed another number of rows");
}

}  // namespace

BENCHMARK(BM_ModuleSearch)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Sqlite3Reference)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  return solvan::testing::RunWithRatio(argc, argv, "BM_ModuleSearch", "BM_Sqlite3Reference",
                                       "module search / sqlite3 program", "2 or less");
}
