// The tuner configuration's start (the setup wizard opens it at every phase
// and the home menu at its start): four file-backed tuners and 200 graph
// files, against a minimal libxml2 program that lists the same folders,
// parses the same files and asks each for "/graph/device[@id]" once.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/bench_ratio.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"

using solvan::tv::devices::TSTVTunerConfig;

namespace {

// Graph 0 serves the file tuners; the other 199 are read and parsed but match no device.
constexpr int kGraphs = 200;
// One folder for each file tuner; the count must agree with the loop in TInstall and with the 4
// that BM_OursCreate checks.
const char* const kFolders[] = {"a", "b", "c", "d"};

// A whole install in a temporary folder, found through the test registry's "root" and "data"
// values. The configuration names four tuners that differ only in their instance, 0 to 3, and all
// use "graph-0".
struct TInstall {
  TInstall() {
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("root", folder.Path() + "root");
    key.SetString("data", folder.Path() + "data");
    std::string config = "<tuner-config><group lineup=\"1\">";
    for (int i = 0; i < 4; ++i) {
      folder.Write(std::string("root/tv/streams/") + kFolders[i] + "/506000.ts", "");
      config += "<tuner device=\"" + std::string(solvan::tv::devices::kFileTunerName) + "\" instance=\"" +
                std::to_string(i) + "\" graph=\"graph-0\" id=\"" + solvan::tv::devices::kFileTunerId + "\"/>";
    }
    folder.Write("data/tuner-configuration.xml", config + "</group></tuner-config>");
    for (int g = 0; g < kGraphs; ++g) {
      // One graph file serves the file tuners, the others cards not installed.
      const std::string device = g == 0 ? solvan::tv::devices::kFileTunerName : "Card " + std::to_string(g);
      // The name and id of graph 0 must equal those in the configuration above, or no tuner would
      // be matched.
      const std::string id = g == 0 ? solvan::tv::devices::kFileTunerId : "VEN_" + std::to_string(g);
      folder.Write("root/tv/graphs/graph-" + std::to_string(g) + ".stv-graph",
                   "<graph device=\"" + device + "\" flags=\"BDA DVB-T\"><device id=\"" + id +
                       "\"/><filter id=\"tuner\" category=\"BDA-TUNER\"/><filter id=\"demux\" category=\"MPEG2DEMUX\"/>"
                       "<connect from=\"tuner\" to=\"demux\"/><sink/></graph>");
    }
  }
  // Both members are built before the constructor body runs, so the keys written there go to the
  // test registry.
  solvan::registry::ScopedTestRegistry registry;
  solvan::testing::TempFolder folder{"tuner-config-bench"};
};

// Built at the first call and kept until the program ends, so both benchmarks read the same files.
TInstall& Install() {
  static TInstall install;
  return install;
}

// The folder must end in "/", as names are joined to it directly. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(folder + e->d_name);
    closedir(dir);
  }
  return names;
}

// The install is written before the timed loop. Building and destroying the configuration both
// fall inside it.
void BM_OursCreate(benchmark::State& state) {
  Install();
  for (auto _ : state) {
    TSTVTunerConfig config;
    // Unmatched tuners would mean less work and a time that looks too good.
    if (config.ConfiguredCount() != 4) state.SkipWithError("the file tuners are not configured");
    benchmark::DoNotOptimize(config.AvailableCount());
  }
}

// Files are parsed one by one and freed at once; the sum of entries and nodes keeps the work from
// being optimised away.
void BM_ReferenceCreate(benchmark::State& state) {
  const std::string root = Install().folder.Path() + "root/tv/";
  for (auto _ : state) {
    size_t found = List(root + "streams/").size();
    for (const std::string& file : List(root + "graphs/")) {
      // The flags keep libxml2 off the network and silence its messages, whose output would
      // distort the time.
      xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
      if (!doc) continue;
      xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
      xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/graph/device[@id]"), ctxt);
      if (result && result->nodesetval) found += static_cast<size_t>(result->nodesetval->nodeNr);
      xmlXPathFreeObject(result);
      xmlXPathFreeContext(ctxt);
      xmlFreeDoc(doc);
    }
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_OursCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCreate)->Unit(benchmark::kMillisecond);

}  // namespace

// The two prefixes pick the benchmarks to compare by name, so renaming one means changing it here
// as well.
int main(int argc, char** argv) {
  return solvan::testing::RunWithRatio(argc, argv, "BM_Ours", "BM_Reference", "tuner configuration / libxml2",
                                       "1.5 or less");
}
