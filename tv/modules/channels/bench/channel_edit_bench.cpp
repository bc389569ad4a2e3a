// Filling the channel menu of a list and "selectall" on a lineup of 1,500
// wanted channels, in the plug-in test host on the default theme's screen,
// each against the sqlite3 program doing the same work on the same file in
// the same run: the wanted channels and the list's entries read, and the
// list's entries replaced by all 1,500 in one transaction. Prints the
// medians with the fastest and slowest rounds, their ratios (the goal is
// at most 3) and the machine's load.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "testing/tv_test_process.h"
#include "tv/modules/channels/tests/screen_driver.h"

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

constexpr int kChannels = 1500;
constexpr int kRounds = 7;
constexpr char kModule[] = "{E85D47FD-D30C-4B78-89EF-CEBD701A4CD5}";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Sqlite(const std::string& file, const std::string& script) {
  const std::string input = file + ".bench-script";
  std::ofstream(input) << script;
  const auto [status, out] = tvtest::RunProgram({SOLVAN_SQLITE3, "-batch", file}, input);
  if (status != 0) throw std::runtime_error("sqlite3 failed: " + out);
}

int32_t SaveLineup() {
  ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
  ComPtr<ITVLineups> lineups;
  OleCheck(tv->GetLineups(lineups.put()));
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  OleCheck(lineup->put_Name("Bench"));
  std::string error;
  VARIANT_BOOL saved = VARIANT_FALSE;
  OleCheck(lineup->Save(&error, &saved));
  if (!saved) throw std::runtime_error("The lineup was not saved: " + error);
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  return id;
}

}  // namespace

int main() {
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  solvan::registry::ScopedTestRegistry registry;
  solvan::testing::PluginTestHost host(MODULE_FOLDER, true);
  for (const char* library : {TV_TYPELIB, MODULE_TYPELIB})
    if (FAILED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(library).get(), library)))
      throw std::runtime_error(std::string("Cannot register ") + library);
  auto server = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
  if (server->register_server()() != S_OK) throw std::runtime_error("Cannot register the TV engine");
  std::filesystem::create_directories(host.DataFolder() + "tv");

  const int32_t lineup = SaveLineup();
  const std::string file = host.DataFolder() + "tv/listings." + std::to_string(lineup) + ".dat";
  // The engine makes the file; the rows go in in one transaction.
  {
    ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    ComPtr<ITVLineup> opened;
    OleCheck(lineups->GetLineup(lineup, opened.put()));
    ComPtr<ITVListings> listings;
    OleCheck(opened->GetListings(listings.put()));
  }
  std::string rows = "begin;\n";
  for (int i = 1; i <= kChannels; ++i)
    rows += "insert into channels ( channel_id , external_id , number , short_name , wanted ) values ( " +
            std::to_string(1000 + i) + " , 'c" + std::to_string(i) + "' , " + std::to_string(i) + " , 'Channel " +
            std::to_string(i) + "' , 1 );\n";
  rows += "insert into channel_lists ( list_id , name , users ) values ( 1 , 'Bench' , '' );\ncommit;\n";
  Sqlite(file, rows);

  if (!host.Load(kModule, {{"lineup", std::to_string(lineup)}})) throw std::runtime_error("The module did not load");
  ComPtr<ISolvanScreen> screen = host.MadeScreen("TVChannelEdit");
  if (!screen) throw std::runtime_error("No screen");
  chedittest::Choose(host, screen.get(), "mainmenu", 0);

  std::string reference_insert = "begin;\ndelete from channel_list_channels where list_id = 1;\n";
  for (int i = 1; i <= kChannels; ++i)
    reference_insert += "insert into channel_list_channels ( list_id , channel_id , order_number ) values ( 1 , " +
                        std::to_string(1000 + i) + " , " + std::to_string(i) + " );\n";
  reference_insert += "commit;\n";
  const std::string reference_read =
      "select * from channels where wanted = 1 order by number;\n"
      "select c.* from channels c , channel_list_channels clc where clc.list_id = 1 and "
      "clc.channel_id = c.channel_id and c.wanted = 1 order by clc.order_number;\n";

  std::vector<double> fill, fill_ref, select_all, select_all_ref;
  for (int round = 0; round < kRounds; ++round) {
    // The list "Bench" is the second item, after the master list.
    fill.push_back(Milliseconds([&] { chedittest::Choose(host, screen.get(), "currentlists", 1); }));
    select_all.push_back(Milliseconds([&] { chedittest::Press(host, screen.get(), "list-buttons", "selectall"); }));
    chedittest::Press(host, screen.get(), "list-buttons", "clearall");
    host.Command("BACK");
    fill_ref.push_back(Milliseconds([&] { Sqlite(file, reference_read); }));
    select_all_ref.push_back(Milliseconds([&] { Sqlite(file, reference_insert); }));
    Sqlite(file, "delete from channel_list_channels;\n");
  }
  // The median, and the spread from the fastest to the slowest round.
  const auto line = [](const char* what, const std::vector<double>& ours, const std::vector<double>& reference) {
    const auto [ours_min, ours_max] = std::minmax_element(ours.begin(), ours.end());
    const auto [ref_min, ref_max] = std::minmax_element(reference.begin(), reference.end());
    std::printf("%-20s %8.2f ms (%.2f-%.2f)   sqlite3 %8.2f ms (%.2f-%.2f)   ratio %5.2f (goal <= 3)\n", what,
                Median(ours), *ours_min, *ours_max, Median(reference), *ref_min, *ref_max,
                Median(ours) / Median(reference));
  };
  std::printf("%d channels, median of %d alternating rounds (fastest-slowest)\n", kChannels, kRounds);
  line("channel menu filled", fill, fill_ref);
  line("selectall", select_all, select_all_ref);
  // The machine is shared: the load goes with the figures.
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  if (load >> one >> five >> fifteen) std::printf("load average %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
  return 0;
}
