// A plug-in that opens and closes a thousand screens (every other one a
// popup): time per screen against the loader alone building the same file
// onto a plain panel, and the heap in use after the first hundred and after
// the thousand (it must stay flat).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/objects/item.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_queue.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/screen/screen_cells.h"
#include "host/screens/screen/solvan_screen.h"
#include "host/screens/window/screen_engine.h"
#include "host/screens/window/screen_form.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::bus::MessageTransportFactory;
using solvan::screens::MakeControl;

namespace {

// The control behind the probe element. It takes actions and a tab stop from its node and adds no
// children, so the times measure the engine and the loader rather than a heavy control.
class TBenchControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  void LoadChildNodes(xmlNode* element) override {
    SetActions(element);
    SetTabStop(true);
  }
};

// The owner of the bench's screens: NewScreen looks an owner up by its handle and refuses the
// request when the queue holds no such record.
class TBenchRecord : public TPlugin {
 public:
  TBenchRecord() : TPlugin("bench") {}
  int32_t GetKind() override { return 5; }
};

// Gives the least that NewScreen needs: a role that may show screens and a queue that holds the
// owner. Null settings make the engine use its defaults, and a null translator leaves texts as
// they are.
class TBenchHost final : public IScreenHost {
 public:
  bool ServiceRole() override { return false; }
  TMessageQueue* Queue() override { return queue; }
  void AddToQueue(TPlugin* record) override { queue->InsertByKind(record); }
  void LogDebug(const std::string&) override {}
  bool CurrentUser(std::string*) override { return false; }
  ISolvanItem* Settings() override { return nullptr; }
  ITranslator* Translator() override { return nullptr; }
  std::string SmallIconFile() override { return {}; }
  std::string ApplicationTitle() override { return "Solvan"; }
  TMessageQueue* queue = nullptr;
};

// The installation that the benchmarks share. The control type, the queue with its owner, the host
// and the theme must all be in place before the first NewScreen.
struct TChurn {
  TChurn() {
    std::filesystem::create_directories(root + "/default");
    std::ofstream(root + "/default/default.resources") << "<resources/>";
    file = root + "/default/s.screen";
    std::ofstream(file) << "<screen><cells><cell><probe name=\"a\"/></cell><cell><probe name=\"b\"/></cell>"
                           "</cells></screen>";
    UseSuiteTypeLibraryFile(SOLVAN_STAGE_DIR "/SolvanSuite.tlb");
    RegisterControlType("probe", &MakeControl<TBenchControl>);
    queue = std::make_unique<TMessageQueue>(1, MessageTransportFactory());
    owner = new TBenchRecord();
    queue->InsertByKind(owner);
    host.queue = queue.get();
    engine = std::make_unique<TScreenEngine>();
    engine->SetHost(&host);
    engine->LoadTheme(root + "/default/", root + "/default/");
    // This screen stays open for the whole run, so the main window keeps a panel while the others
    // come and go.
    home = engine->NewScreen(static_cast<int32_t>(owner->Handle()), file, nullptr, nullptr);
    home->Show();
    engine->MainWindow()->TerminateWhenEmpty = false;
  }
  // Goes backwards through the set-up: the screen before its engine, and the engine before the
  // queue that the host still points to.
  ~TChurn() {
    home = nullptr;
    engine.reset();
    queue.reset();
  }
  // One full life of a screen. An even i opens it in the main window, an odd one in a centred
  // popup of half the usable width and height.
  void OneScreen(int i) {
    const auto handle = static_cast<int32_t>(owner->Handle());
    ComPtr<ISolvanScreen> s = i % 2 == 0 ? engine->NewScreen(handle, file, nullptr, nullptr)
                                         : engine->NewPopupScreen(handle, file, nullptr, 0.5, 0.5, "", "");
    // A failed request only logs and returns null, which would be timed as a very fast screen.
    if (!s) std::abort();
    s->Show();
    queue->Deliver();
    VARIANT_BOOL closed = VARIANT_FALSE;
    s->Close(VARIANT_TRUE, &closed);
    s = nullptr;
    queue->Deliver();
    // The work the screens posted (paints, messages, freeing closed popups)
    // runs here, as the program's loop runs it between two screens.
    solvan::ui::ProcessMessages();
    engine->FreeIdlePopups();
  }
  // The C library counts large blocks mapped on their own apart from the rest, so both figures are
  // added.
  static size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  }

  // Declared first because root is initialised from it; it is also destroyed last, after
  // everything that uses its files.
  solvan::testing::TempFolder temp{"solvan-churn-bench"};
  std::string root = temp.Dir(), file;
  std::unique_ptr<TMessageQueue> queue;
  TBenchRecord* owner = nullptr;
  TBenchHost host;
  std::unique_ptr<TScreenEngine> engine;
  ComPtr<ISolvanScreen> home;
};

TChurn& Churn() {
  static TChurn churn;
  return churn;
}

void BM_ScreenOpenClose(benchmark::State& state) {
  TChurn& c = Churn();
  int i = 0;
  for (auto _ : state) c.OneScreen(i++);
}
BENCHMARK(BM_ScreenOpenClose)->Unit(benchmark::kMicrosecond);

// Builds the same two-cell file without a screen record, a queue or messages. Deleting the panel
// is timed too, as closing is in the other benchmark.
void BM_LoaderAloneReference(benchmark::State& state) {
  TChurn& c = Churn();
  solvan::ui::Form form;
  form.SetBounds({0, 0, 1024, 768});
  for (auto _ : state) {
    auto* panel = new solvan::ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(solvan::ui::Align::Client);
    TScreenCells::Create(panel, true, nullptr, "", "", c.file, c.engine->ResourceStack());
    delete panel;
  }
}
BENCHMARK(BM_LoaderAloneReference)->Unit(benchmark::kMicrosecond);

void BM_HeapAfterAThousand(benchmark::State& state) {
  TChurn& c = Churn();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) c.OneScreen(i);
    const size_t after_hundred = TChurn::HeapInUse();
    for (int i = 100; i < 1000; ++i) c.OneScreen(i);
    const size_t after_thousand = TChurn::HeapInUse();
    state.counters["heap_after_100_kib"] = static_cast<double>(after_hundred) / 1024;
    state.counters["heap_after_1000_kib"] = static_cast<double>(after_thousand) / 1024;
    // Converted before subtracting: the unsigned difference would wrap to a huge number if the
    // heap had shrunk.
    state.counters["growth_kib"] =
        (static_cast<double>(after_thousand) - static_cast<double>(after_hundred)) / 1024;
    state.counters["popups_left"] = c.engine->PopupCount();
    // Less one for the home screen, so 0 means that no closed screen left its panel behind.
    state.counters["panels_left"] = static_cast<double>(c.engine->MainWindow()->Children().size() - 1);
  }
}
// One iteration only: a second would take its first figure from a heap already used by a thousand
// screens.
BENCHMARK(BM_HeapAfterAThousand)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
