// "media-module.refresh" at the item level of a 20,000-item section, to the
// rebuilt views list, against a minimal program doing the library's part
// alone (the navigator re-reading the level and every entry of it read),
// side by side in one run. Prints each one's time and their ratio; the goal
// is 1.3 or less.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "media/library_module/bench/module_bench_host.h"
#include "platform/com/com_runtime.h"
#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr int kItems = 20000;

struct Bench : library_module_bench::ModuleBenchHost {
  Bench() : ModuleBenchHost("solvan-library-module-bench") {
    ComPtr<ISLSection> section = Section();
    VARIANT_BOOL started = VARIANT_FALSE;
    OleCheck(section->BeginUpdate(&started));
    for (int i = 0; i < kItems; ++i) {
      ComPtr<ISLItem> item;
      const std::string name = "Film " + std::to_string(i);
      OleCheck(section->AddItem(name, "/films/" + name + ".mkv", item.put()));
    }
    OleCheck(section->EndUpdate());
    AddItemsView(section.get());
    Launch();
  }
};

Bench& Setup() {
  static Bench bench;
  return bench;
}

// The one view is entered at once: the module browses the items.
void BM_ModuleRefresh(benchmark::State& state) {
  Bench& b = Setup();
  for (auto _ : state) b.host->Send("media-module.refresh", {{"section", Variant("")}});
}

// A navigator of its own on the items of the one view.
ComPtr<ISLViewNavigator> ItemLevelNavigator() {
  Setup();
  ComPtr<ISLViewNavigator> navigator;
  OleCheck(Bench::Section()->CreateNavigator(navigator.put()));
  VARIANT_BOOL entered = VARIANT_FALSE;
  OleCheck(navigator->Select(0, &entered));
  return navigator;
}

void BM_NavigatorReference(benchmark::State& state) {
  ComPtr<ISLViewNavigator> navigator = ItemLevelNavigator();
  for (auto _ : state) {
    OleCheck(navigator->Refresh());
    int32_t count = 0;
    OleCheck(navigator->get_EntryCount(&count));
    size_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
      std::string name, image;
      OleCheck(navigator->get_EntryName(i, &name));
      OleCheck(navigator->get_EntryImage(i, &image));
      length += name.size() + image.size();
    }
    benchmark::DoNotOptimize(length);
  }
}

// Not the goal's reference: the navigator's part plus every item's values as
// the views list holds them (tags, location, ids), read from the library
// without building a list. Apart from it, the rest is the list's own.
void BM_ItemValuesReference(benchmark::State& state) {
  ComPtr<ISLViewNavigator> navigator = ItemLevelNavigator();
  for (auto _ : state) {
    OleCheck(navigator->Refresh());
    ComPtr<ISLItemList> items;
    OleCheck(navigator->get_Items(items.put()));
    int32_t count = 0;
    OleCheck(navigator->get_EntryCount(&count));
    size_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
      std::string name, image, location, external_id;
      OleCheck(navigator->get_EntryName(i, &name));
      OleCheck(navigator->get_EntryImage(i, &image));
      ComPtr<ISLItem> item;
      OleCheck(items->get_Items(i, item.put()));
      ComPtr<ISolvanItem> tags;
      OleCheck(item->get_Tags(tags.put()));
      int32_t tag_count = 0, id = 0;
      OleCheck(tags->get_Count(&tag_count));
      OleCheck(item->get_Location(&location));
      OleCheck(item->get_ID(&id));
      OleCheck(item->get_ExternalID(&external_id));
      length += name.size() + image.size() + location.size() + external_id.size() + tag_count + id;
    }
    benchmark::DoNotOptimize(length);
  }
}

}  // namespace

BENCHMARK(BM_ModuleRefresh)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NavigatorReference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ItemValuesReference)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  return solvan::testing::RunWithRatio(argc, argv,
                                       "BM_ModuleRefresh", "BM_NavigatorReference",
                                       "module refresh / navigator reference", "1.3 or less");
}
