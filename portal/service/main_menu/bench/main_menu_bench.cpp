// The home menu's start, from "plugin.loaded" to the shown screen, for a
// menu tree of 500 items and 200 installed module descriptions, against a
// minimal libxml2 program that reads the same configuration and description
// files and walks the tree once, side by side in one run. Prints each one's
// time and their ratio; the goal is 2 or less.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/bench_ratio.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDescriptions = 200;
constexpr int kGroups = 50;
constexpr int kChildrenPerGroup = 9;  // 50 groups + 450 children = 500 items

// %012d pads the number to the twelve digits of a GUID's last group, so Id(7) ends in
// 000000000007. The text is 38 characters long and fits the buffer.
std::string Id(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{B0E5D7A1-4C2F-4E8B-9A61-%012d}", n);
  return text;
}

// The folder must stay the first member: the two paths after it are initialised from it, and it is
// destroyed after them.
struct Installation {
  solvan::testing::TempFolder folder{"solvan-main-menu-bench"};
  std::string plugins = folder.Path() + "plugins/";
  std::string config = folder.Path() + "configuration.xml";
  std::vector<std::string> descriptions;

  Installation() {
    const std::string menu = std::string(MAIN_MENU_FOLDER) + "/";
    fs::create_directories(plugins + "OrvelMainMenuModule");
    // The built module is linked in next to the generated descriptions, so the host finds both
    // under one plug-in folder.
    for (const char* f : {"OrvelMainMenuModule.so", "OrvelMainMenuModule.plugin", "OrvelMainMenuModule.tlb"})
      fs::create_symlink(menu + f, plugins + "OrvelMainMenuModule/" + f);
    for (int d = 0; d < kDescriptions; ++d) {
      const std::string folder_name = plugins + "m" + std::to_string(d) + "/";
      fs::create_directories(folder_name);
      std::string modes;
      // Every second description has launch modes, so the menu is built both from modes and from
      // plain items.
      if (d % 2 == 0)
        modes = "<launch-mode name=\"a\" caption=\"First\" description=\"One way\"/>"
                "<launch-mode name=\"b\" caption=\"Second\" description=\"Another way\"/>";
      descriptions.push_back(folder_name + "m.plugin");
      std::ofstream(descriptions.back())
          << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Module " << d
          << "</plugin-name><plugin-id>" << Id(d) << "</plugin-id><short-description>A module</short-description>"
          << "<plugin-version>1.0</plugin-version><plugin-type>module</plugin-type><module-type>bench</module-type>"
          << "<program-details><main-file>m.so</main-file>" << modes << "</program-details></plugin-description>";
    }
    std::ofstream out(config);
    out << "<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/></general><users/>"
        << "<menu><menu-item id=\"1\" caption=\"Home\" plugin-id=\"{5EDC021D-5290-47CE-AB7E-CE91F60295DB}\">"
        << "<menu-items>";
    // One counter runs through groups and children, which keeps the identifiers distinct: group 0
    // is 100, its children are 101 to 109, and group 1 is 110. Home has 1.
    int id = 100;
    for (int g = 0; g < kGroups; ++g) {
      out << "<menu-item id=\"" << id++ << "\" caption=\"Group " << g << "\" plugin-id=\"" << Id(g % kDescriptions)
          << "\"><menu-items>";
      // The children go through the descriptions in turn and start over after 200: the last one,
      // with g 49 and c 8, is number 449 and gets Id(49).
      for (int c = 0; c < kChildrenPerGroup; ++c)
        out << "<menu-item id=\"" << id++ << "\" caption=\"Item " << c << "\" plugin-id=\""
            << Id((g * kChildrenPerGroup + c) % kDescriptions) << "\"/>";
      out << "</menu-items></menu-item>";
    }
    out << "</menu-items></menu-item></menu><plugins/></configuration>";
  }
};

// Written to disk at the first call and shared by both benchmarks, so they read the same files.
Installation& Files() {
  static Installation installation;
  return installation;
}

void BM_HomeMenuStart(benchmark::State& state) {
  // Made outside the loop, so the host's own construction and the writing of the files are not
  // part of the measured time.
  solvan::testing::PluginTestHost host(Files().plugins, true);
  for (auto _ : state) {
    if (!host.LoadRootMenuItem(Files().config)) state.SkipWithError("the menu did not start");
    if (!host.FocusedScreen()) state.SkipWithError("no screen shown");
  }
}

// Reads the configuration and every description, and walks the tree once.
int Walk(xmlNode* node) {
  int count = 0;
  // Siblings are taken by the loop and children by recursion. A null node gives 0, so leaves need
  // no test of their own.
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(n->name, BAD_CAST "menu-item")) {
      xmlChar* caption = xmlGetProp(n, BAD_CAST "caption");
      xmlChar* plugin = xmlGetProp(n, BAD_CAST "plugin-id");
      // xmlGetProp returns a copy that the caller frees, or null for a missing attribute; an item
      // counts when it has both.
      count += caption && plugin ? 1 : 0;
      xmlFree(caption);
      xmlFree(plugin);
    }
    count += Walk(n->children);
  }
  return count;
}

void BM_Libxml2Reference(benchmark::State& state) {
  for (auto _ : state) {
    int found = 0;
    for (const std::string& file : Files().descriptions) {
      xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
      // The descriptions hold no menu items, so the 1 is what makes each parsed file count.
      found += doc ? Walk(xmlDocGetRootElement(doc)) + 1 : 0;
      xmlFreeDoc(doc);
    }
    xmlDoc* doc = xmlReadFile(Files().config.c_str(), nullptr, XML_PARSE_NONET);
    found += doc ? Walk(xmlDocGetRootElement(doc)) : 0;
    xmlFreeDoc(doc);
    // Keeps the result in use, so that the compiler cannot drop the walk that produced it.
    benchmark::DoNotOptimize(found);
  }
}

}  // namespace

// Both run a fixed five iterations, so the library does not choose a different number for each.
BENCHMARK(BM_HomeMenuStart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Libxml2Reference)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  // The last argument 0 keeps a value already set in the environment.
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  // The two names must equal those of the registered benchmark functions, by which their times are
  // found for the ratio.
  return solvan::testing::RunWithRatio(argc, argv,
                                       "BM_HomeMenuStart", "BM_Libxml2Reference",
                                       "home menu start / libxml2 reference", "2 or less");
}
