// Side by side in one run: building a screen of 200 controls (220 cells
// around them) cold (parse, conditional XML and build) and from the XML
// cache, against `xmllint --noout` parsing the same file (its start-up taken
// off). Goals: cold at most 5x the parse, cached at most 2x.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/screen/screen_cells.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"

using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::screens::MakeControl;
using solvan::screens::SetXMLDocCache;

extern char** environ;

namespace {

// Its own work per control is the single SetActions call; the rest is the base class and the
// screen builder.
class TBenchControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  void LoadChildNodes(xmlNode* element) override { SetActions(element); }
};

std::map<std::string, double> g_ns;

// Writes the theme files first, then registers the probe type and opens the stack, so that a build
// finds everything in place. The screen has 20 rows of 10 cells: 20 + 200 = 220 cells and 200
// probes named c0 to c199. root is initialised from temp, so temp must stay declared before it.
struct TBenchTheme {
  TBenchTheme() {
    std::filesystem::create_directories(root + "/default");
    std::ofstream(root + "/default/default.resources") << "<resources/>";
    std::string text = "<screen first_focus=\"c0\"><actions><action name=\"go\" command=\"ok\" global=\"true\">"
                       "<state caption=\"Go\"/></action></actions><cells>";
    for (int row = 0, n = 0; row < 20; ++row) {
      text += "<cell size=\"0.05\"><cells orientation=\"cols\">";
      for (int col = 0; col < 10; ++col, ++n)
        text += "<cell padding=\"2\"><probe name=\"c" + std::to_string(n) + "\" caption=\"Item " +
                std::to_string(n) + "\" use_images=\"false\"/></cell>";
      text += "</cells></cell>";
    }
    text += "</cells></screen>";
    file = root + "/default/big.screen";
    std::ofstream(file) << text;
    std::ofstream(root + "/default/tiny.xml") << "<r/>";
    UseSuiteTypeLibraryFile(SOLVAN_STAGE_DIR "/SolvanSuite.tlb");
    RegisterControlType("probe", &MakeControl<TBenchControl>);
    stack = std::make_unique<TResourceMgr>(root + "/default/", root + "/default/");
    form.SetBounds({0, 0, 1280, 720});
  }
  ~TBenchTheme() {
  }
  void BuildOnce() {
    auto* panel = new solvan::ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(solvan::ui::Align::Client);
    TScreenCells* cells = TScreenCells::Create(panel, true, nullptr, "", "", file, stack.get());
    cells->Layout();
    // A build that quietly made too few objects would look fast, so it stops the run instead.
    if (panel->Components().size() < 400) std::abort();
    // Taking the panel down is part of the measured time as well.
    delete panel;
  }
  solvan::testing::TempFolder temp{"solvan-screen-bench"};
  std::string root = temp.Dir(), file;
  std::unique_ptr<TResourceMgr> stack;
  solvan::ui::Form form;
};

TBenchTheme& Theme() {
  static TBenchTheme theme;
  return theme;
}

void BM_BuildCold(benchmark::State& state) {
  SetXMLDocCache(20);
  for (auto _ : state) {
    ClearXMLDocCache();
    Theme().BuildOnce();
  }
}

void BM_BuildCached(benchmark::State& state) {
  SetXMLDocCache(20);
  // This untimed build sets up the theme and fills the document cache, so the timed ones can find
  // the parsed file there.
  Theme().BuildOnce();
  for (auto _ : state) Theme().BuildOnce();
}

// Returns wall time including the process start, or -1 when the program cannot be spawned. args is
// a copy because argv needs writable pointers, and it stays alive until the child is done.
double RunSeconds(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One parse by xmllint: 100 repeated parses of the file less a run over a tiny file, per parse.
double XmllintParseNs() {
  double repeated = 1e9, single = 1e9;
  for (int i = 0; i < 5; ++i) {
    // The smallest of five runs is the least disturbed one. A -1 is below any real time, so min
    // carries it to the check after the loop.
    repeated = std::min(repeated, RunSeconds({"xmllint", "--noout", "--repeat", Theme().file}));
    single = std::min(single, RunSeconds({"xmllint", "--noout", Theme().root + "/default/tiny.xml"}));
  }
  if (repeated < 0 || single < 0) return -1;
  // With 0.105 s repeated and 0.005 s single, 0.1 / 100 gives 1 ms, or 1e6 ns. The floor of 1e-9
  // keeps the result positive, because main takes zero or less to mean that xmllint is missing.
  return std::max(repeated - single, 1e-9) / 100 * 1e9;
}

BENCHMARK(BM_BuildCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCached)->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The factor holds only while both benchmarks report in milliseconds, so a change of their
    // unit must change it too; 2.5 ms is stored as 2.5e6.
    for (const Run& r : runs) g_ns[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e6;  // ms -> ns
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double parse = XmllintParseNs();
  if (parse <= 0) {
    std::printf("xmllint not found: no ratio\n");
    return 0;
  }
  std::printf("xmllint --noout parse: %.3f ms\n", parse / 1e6);
  std::printf("cold build / parse = %.2f (goal <= 5)\n", g_ns["BM_BuildCold"] / parse);
  std::printf("cached build / parse = %.2f (goal <= 2)\n", g_ns["BM_BuildCached"] / parse);
  SetXMLDocCache(0);
  return 0;
}
