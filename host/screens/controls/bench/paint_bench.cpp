// Repainting one label-sized control of a 1920x1080 screen through the
// invalid-rectangle path, against repainting the whole screen, and a bare
// cairo blit of the whole screen as the reference.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <map>
#include <string>

#include "foundation/objects/intf_object.h"
#include "host/screens/controls/cells.h"
#include "platform/gfx/image.h"
#include "platform/ui/form.h"

using solvan::objects::ReleaseSuiteTypeLibrary;
using solvan::objects::UseSuiteTypeLibraryFile;

namespace ui = solvan::ui;
namespace gfx = solvan::gfx;

namespace {

// A screen of 12 rows by 8 columns of controls over a background picture.
struct TScreenFixture {
  // Builds the tree from the outside in: form, panel, root, then for each row a cell holding a
  // horizontal cells control, whose eight cells hold one plain control each. A plain TBaseControl
  // paints just the background and its ancestors' decoration, so the timings carry no content
  // drawing.
  TScreenFixture() {
    form.SetBounds({0, 0, 1920, 1080});
    panel = new ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(ui::Align::Client);
    root = TBaseControl::Create<TCellsControl>(panel, nullptr, nullptr);
    root->SetParent(panel);
    // Everything below the root shares this one buffer. The opaque mark lets BeginPaint treat
    // every pixel under a repaint as replaced.
    root->SetBuffered(true);
    root->SetOpaque(true);
    // The process id keeps two benches running at once from writing the same file.
    picture = std::string("/tmp/ctl-bench-") + std::to_string(::getpid()) + ".png";
    gfx::Bitmap bmp(640, 360);
    for (int y = 0; y < 360; ++y)
      for (int x = 0; x < 640; ++x) bmp.SetPixel(x, y, gfx::MakeARGB(255, uint8_t(x), uint8_t(y), 90));
    bmp.Save(picture, *gfx::FindEncoder("image/png"));
    root->SetBackgroundImage(picture);
    // The file is gone before the first paint, so nothing later may read the picture from its
    // path.
    std::remove(picture.c_str());
    for (int row = 0; row < 12; ++row) {
      auto* row_cell = TBaseControl::Create<TCellControl>(panel, nullptr, nullptr);
      root->AddCell(row_cell);
      auto* cols = TBaseControl::Create<TCellsControl>(panel, nullptr, nullptr);
      cols->Vertical = false;
      cols->SetParent(row_cell);
      for (int col = 0; col < 8; ++col) {
        auto* cell = TBaseControl::Create<TCellControl>(panel, nullptr, nullptr);
        cell->Padding = 4;
        cols->AddCell(cell);
        // Overwritten on each pass, so the field ends on the control of the last column in the
        // last row.
        label = TBaseControl::Create<TBaseControl>(panel, nullptr, nullptr);
        label->SetParent(cell);
        label->SetAlign(ui::Align::Client);
      }
      cols->Layout();
    }
    // Runs once all twelve rows are in, so that the height is divided with every row counted.
    root->Layout();
    form.Show();
    // One full paint before the timing starts keeps first-use work, such as making the buffer's
    // pixels, out of the results.
    form.PaintPending();
  }
  ui::Form form;
  ui::Control* panel;
  TCellsControl* root;
  TBaseControl* label = nullptr;
  std::string picture;
};

// Benchmark functions receive only their state, so the screen reaches them through this pointer.
// It is set only while main runs the benchmarks.
TScreenFixture* fixture = nullptr;

void BM_OneLabel(benchmark::State& state) {
  for (auto _ : state) {
    // Invalidate only marks the area. PaintPending inside the loop makes each iteration carry out
    // its own repaint.
    fixture->label->Invalidate();
    fixture->form.PaintPending();
  }
}

void BM_WholeScreen(benchmark::State& state) {
  for (auto _ : state) {
    fixture->form.Invalidate();
    fixture->form.PaintPending();
  }
}

void BM_BareCairoBlit(benchmark::State& state) {
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  // A source with content: cairo skips copying a surface it knows is clear.
  cairo_t* fill = cairo_create(source);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 1920, 1080);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.2, 0.6);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.5, 0.1);
  cairo_set_source(fill, gradient);
  cairo_paint(fill);
  cairo_pattern_destroy(gradient);
  cairo_destroy(fill);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    // Replaces the target's pixels rather than blending over them, which keeps the reference a
    // plain copy.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(source);
  cairo_surface_destroy(target);
}

// All three use the same unit: the adjusted times are expressed in it, and main divides them by
// one another.
BENCHMARK(BM_OneLabel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCairoBlit)->Unit(benchmark::kMicrosecond);

// Keeps each run's time by benchmark name while still printing the usual table. A later run of the
// same name replaces the earlier time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  UseSuiteTypeLibraryFile(std::string(stage ? stage : SOLVAN_BENCH_STAGE_DIR) + "/SolvanSuite.tlb");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  {
    // The inner block destroys the screen and its controls before the type library is released
    // below.
    TScreenFixture screen;
    fixture = &screen;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fixture = nullptr;
  }
  auto& t = reporter.times;
  // A filter on the command line can leave a benchmark out, so presence is tested before indexing,
  // which would insert a zero. With 30 for the label and 1000 for the screen this prints 3.00 %.
  if (t.count("BM_OneLabel") && t.count("BM_WholeScreen") && t["BM_WholeScreen"] > 0)
    std::printf("one label / whole screen: %.2f %% (goal: at most 5 %%)\n", 100 * t["BM_OneLabel"] / t["BM_WholeScreen"]);
  if (t.count("BM_WholeScreen") && t.count("BM_BareCairoBlit") && t["BM_BareCairoBlit"] > 0)
    std::printf("whole screen / bare cairo blit: %.2f\n", t["BM_WholeScreen"] / t["BM_BareCairoBlit"]);
  benchmark::Shutdown();
  ReleaseSuiteTypeLibrary();
  return 0;
}
