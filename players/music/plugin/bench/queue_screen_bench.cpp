// One change of a 10,000-entry queue (two entries exchanged) as the music
// player shows it on the default theme's now-playing screen (its queue menu
// refilled, the entries marked, the titles set), against one AddItems of
// the same 10,000 items into that same menu control, side by side in one
// run. The change is also timed without screens: the difference is the
// screen's side, and its ratio to the reference is printed last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "interfaces/menu.h"
#include "players/music/bass/testing/bass_testing.h"
#include "testing/plugin_host.h"
#include "testing/screen_probe.h"

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;

constexpr int kEntries = 10000;
const char* const kPlayerId = "{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}";

std::vector<PluginTestHost::Entry> Entries() {
  std::vector<PluginTestHost::Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back({{"file", "/bench/music/" + n + ".mp3"}, {"caption", "Track " + n}, {"artist", "Artist " + n},
                       {"album", "Album"}});
  }
  return entries;
}

// A host with the player and the queue loaded, its screen on the queue page.
std::unique_ptr<PluginTestHost> LoadedHost(bool screens) {
  auto host = std::make_unique<PluginTestHost>(std::string(MUSIC_PLAYER_FOLDER) + "/../", screens);
  if (!host->Load(kPlayerId, {{"bass-device", std::to_string(solvan::bass::testing::NullDevice())}})) return nullptr;
  host->Send("music.add-to-queue", {}, false, Entries());
  host->Send("music.show-playlist");
  return host;
}

void QueueChange(benchmark::State& state, bool screens) {
  std::unique_ptr<PluginTestHost> host = LoadedHost(screens);
  if (!host) {
    state.SkipWithError("the player did not load");
    return;
  }
  for (auto _ : state) {
    host->Send("music.exchange-queue-items", {{"source", Variant(0)}, {"target", Variant(1)}});
    host->ClearSent();
  }
}

void BM_QueueChangeOnScreen(benchmark::State& state) { QueueChange(state, true); }
void BM_QueueChangeWithoutScreens(benchmark::State& state) { QueueChange(state, false); }

void BM_ReferenceAddItems(benchmark::State& state) {
  std::unique_ptr<PluginTestHost> host = LoadedHost(true);
  if (!host) {
    state.SkipWithError("the player did not load");
    return;
  }
  ComPtr<ISolvanMenu> menu = solvan::testing::ScreenControl<ISolvanMenu>(host->MadeScreen("NowPlaying").get(), "queue");
  ComPtr<TSolvanItemList> items = TSolvanItemList::Create();
  for (const PluginTestHost::Entry& entry : Entries()) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (const auto& [name, text] : entry) item->SetValue(name, Variant(text));
    OleCheck(items->Add(static_cast<ISolvanItem*>(item.get())));
  }
  for (auto _ : state) {
    OleCheck(menu->Clear());
    OleCheck(menu->AddItems(items.get()));
  }
}

BENCHMARK(BM_QueueChangeOnScreen)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueueChangeWithoutScreens)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReferenceAddItems)->Unit(benchmark::kMillisecond)->MinTime(2);

class TScreenSideReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions, the medians count.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      times_[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
  }
  double Time(const std::string& name) const { return times_.count(name) ? times_.at(name).first : 0; }
  double Cpu(const std::string& name) const { return times_.count(name) ? times_.at(name).second : 0; }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TScreenSideReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double on_screen = reporter.Time("BM_QueueChangeOnScreen"), bare = reporter.Time("BM_QueueChangeWithoutScreens"),
               reference = reporter.Time("BM_ReferenceAddItems");
  const double cpu_reference = reporter.Cpu("BM_ReferenceAddItems");
  if (reference > 0 && cpu_reference > 0) {
    std::printf("ratio whole change on screen/reference: %.2f\n", on_screen / reference);
    std::printf("ratio screen side/reference: %.2f, in CPU time %.2f (goal 1.5 or less)\n",
                (on_screen - bare) / reference,
                (reporter.Cpu("BM_QueueChangeOnScreen") - reporter.Cpu("BM_QueueChangeWithoutScreens")) / cpu_reference);
  }
  return 0;
}
