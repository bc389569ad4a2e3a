// Side by side in one run:
// - one fade frame of the transition renderer at 1920x1080 against a bare
//   cairo paint of one 1080p picture over another with alpha (goal <= 1.5x),
//   and the whole fade with its real pauses (goal: near 330 ms);
// - the slide show's scan of 20,000 pictures in 500 folders until it ends,
//   against `find -iname '*.jpg'` over the same tree (goal <= 1.3x), and the
//   time to the first picture shown (goal: under 5 % of the whole scan).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "host/screens/slideshow/slideshow_control.h"
#include "host/screens/slideshow/transition_renderer.h"
#include "platform/gfx/graphics.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/sync_call.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;

extern char** environ;

namespace fs = std::filesystem;
namespace gfx = solvan::gfx;

namespace {

constexpr int kW = 1920, kH = 1080;
// Results by benchmark name, filled by Collector and read in main. The figures are in the unit
// each benchmark was registered with, milliseconds for all of them here, which is why they can be
// divided.
std::map<std::string, double> g_ns;
double g_first_ms = 0, g_scan_ms = 0;
std::string g_tree;

gfx::Image Gradient(uint32_t from, uint32_t to) {
  gfx::Bitmap b(kW, kH);
  gfx::Graphics g(b);
  g.FillRectangle(gfx::LinearGradientBrush(gfx::RectF{0, 0, float(kW), float(kH)}, from, to,
                                           gfx::LinearGradientMode::Horizontal),
                  gfx::RectF{0, 0, float(kW), float(kH)});
  return b;
}

// Leaves the renderer between two pictures: the first is loaded and its transition run, the second
// is loaded but not yet shown, so a following Render has both to blend. Without real pauses the
// sleep is replaced with nothing, and the preparation takes no waiting time.
void Prepare(TDirect3DDevice& r, bool real_pauses) {
  r.ScreenWidth = kW;
  r.ScreenHeight = kH;
  if (!real_pauses) r.Sleep = [](int) {};
  r.ResetTransition();
  r.CreateDevice();
  r.CurrentRect = {0, 0, kW, kH};
  r.PreviousRect = r.CurrentRect;
  r.LoadTexture(Gradient(0xFF000000u, 0xFF3060FFu));
  r.RunTransition();
  r.LoadTexture(Gradient(0xFFFFFFFFu, 0xFF802010u));
}

void BM_TransitionFrame(benchmark::State& state) {
  TDirect3DDevice r;
  Prepare(r, false);
  // The same share of 255 as the alpha in BM_CairoAlphaOver, so both blend in equal parts.
  r.Level = 128;
  for (auto _ : state) r.Render();
}

void BM_CairoAlphaOver(benchmark::State& state) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_surface_t* a = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_surface_t* b = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  // The two pictures get different gradients. They are drawn before the timed loop, so the
  // measurement holds just the two paints.
  for (cairo_surface_t* s : {a, b}) {
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, kW, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, s == a ? 0 : 1, 0.2, 0.4);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.3, 0.6, s == a ? 1 : 0);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
  }
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, a, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, b, 0, 0);
    cairo_paint_with_alpha(cr, 128 / 255.0);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    // Tells the compiler that the pixels may be read, so the painting cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
  cairo_surface_destroy(a);
  cairo_surface_destroy(b);
  cairo_surface_destroy(target);
}

void BM_WholeFade(benchmark::State& state) {
  TDirect3DDevice r;
  Prepare(r, true);
  const gfx::Image next = Gradient(0xFF000000u, 0xFFFFFFFFu);
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs a new texture to fade to; loading it is kept out of the time.
    r.LoadTexture(next);
    state.ResumeTiming();
    r.RunTransition();
  }
}

// Makes 500 folders of 40 empty files, 20,000 in all, with 25 folders to an album: folder 499 lies
// in album19. Half the names end in .JPG and half in .jpg, so both sides must ignore case to find
// them all. The static folder object lives until the program ends, through all the benchmarks.
void MakeTree() {
  static const solvan::testing::TempFolder tree("solvan-slideshow-bench");
  g_tree = tree.Dir();
  for (int f = 0; f < 500; ++f) {
    const std::string folder = g_tree + "/album" + std::to_string(f / 25) + "/day" + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < 40; ++i) std::ofstream(folder + "/IMG_" + std::to_string(i) + (i % 2 ? ".jpg" : ".JPG"));
  }
}

void BM_ScanTree(benchmark::State& state) {
  TSlideShowControl* show = TBaseControl::Create<TSlideShowControl>(nullptr, nullptr, nullptr);
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("folder", Variant(g_tree));
  for (auto _ : state) {
    // The previous show's list goes first, outside the time.
    state.PauseTiming();
    show->Stop();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    show->ShowFiles(item.get(), "");
    state.counters["start_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double first = -1;
    // This thread has to serve the scan's synchronized calls itself, or the scan could not hand
    // over its results. The message loop runs when no such call was waiting. The first picture is
    // timed as soon as a current file appears.
    while (show->Scanning() || first < 0) {
      if (solvan::ui::ServeSynchronizedCalls() == 0) MessageLoop::Instance().RunPending();
      if (first < 0 && !show->CurrentFile().empty())
        first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // Ends the wait when the scan is over without a picture; the loop condition alone would then
      // hold for ever.
      if (!show->Scanning() && first < 0) break;
    }
    // Takes in calls queued just before the scan ended, so they count in the time and in the
    // total.
    solvan::ui::ServeSynchronizedCalls();
    g_scan_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    g_first_ms = first;
    state.counters["total"] = show->Total();
    state.counters["first_ms"] = first;
  }
  delete show;
}

void BM_FindIname(benchmark::State& state) {
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The list of files goes to /dev/null, so terminal or pipe speed does not enter the time.
    // Starting the process does.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"find", g_tree, "-iname", "*.jpg"};
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until the spawn; the null after them
    // ends the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
}

BENCHMARK(BM_TransitionFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoAlphaOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFade)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FindIname)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints the usual table and also keeps each run's time for the ratios; a repeated name overwrites
// the earlier figure.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  MessageLoop::Instance();
  // The tree must exist before the benchmarks run, since the scan and find both read g_tree.
  MakeTree();
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Looks up by prefix because the reported name can carry a suffix, such as the fixed iteration
  // count. A benchmark left out by a filter gives 0, and the ratios that need it are not printed.
  auto ns = [](const char* prefix) {
    for (const auto& [name, value] : g_ns)
      if (name.rfind(prefix, 0) == 0) return value;
    return 0.0;
  };
  const double frame = ns("BM_TransitionFrame"), cairo = ns("BM_CairoAlphaOver");
  if (frame > 0 && cairo > 0) std::printf("transition frame / bare cairo alpha paint = %.2fx (goal <= 1.5x)\n", frame / cairo);
  const double scan = ns("BM_ScanTree"), find = ns("BM_FindIname");
  if (scan > 0 && find > 0) std::printf("scan of 20,000 pictures / find -iname = %.2fx (goal <= 1.3x)\n", scan / find);
  if (g_scan_ms > 0)
    std::printf("first picture after %.2f ms of a %.2f ms scan = %.2f %% (goal < 5 %%)\n", g_first_ms, g_scan_ms,
                g_first_ms / g_scan_ms * 100);
  return 0;
}
