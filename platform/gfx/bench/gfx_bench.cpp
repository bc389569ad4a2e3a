// Side by side in one run, with the ratios printed at the end:
// - a thumbnail of a 12-megapixel JPEG fitted into 256x256 and encoded as
//   JPEG, against vipsthumbnail on the same file (one vips thread, many
//   thumbnails per run), also with the program's start-up time taken off;
// - a 1920x1080 frame of 40 texts and 20 gradient-filled rounded rectangles,
//   against the same drawing written directly in cairo and pango.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"
#include "testing/temp_folder.h"

extern char** environ;
namespace gfx = solvan::gfx;

namespace {

// Set by main before the photo is made and the benchmarks run.
std::string g_folder, g_photo;

// Draws from fixed formulas and a fixed seed, so each run measures the same picture.
void MakePhoto() {
  gfx::Bitmap b(4000, 3000);
  {
    // The block ends the Graphics before GetPixel and SetPixel work on the bitmap directly.
    gfx::Graphics g(b);
    gfx::LinearGradientBrush sky({0, 0, 4000, 3000}, 0xFF3060C0u, 0xFFE0A040u, gfx::LinearGradientMode::ForwardDiagonal);
    g.FillRectangle(sky, {0, 0, 4000, 3000});
    g.SetSmoothingMode(gfx::SmoothingMode::AntiAlias);
    for (int i = 0; i < 300; ++i) {
      // Half-transparent, with a colour scattered by the wrapping multiplication.
      gfx::SolidBrush dot(0x80000000u | uint32_t(i * 2654435761u & 0xFFFFFF));
      // The remainders keep each corner inside the picture: i = 100 starts at (1100, 1100) and
      // measures 140 by 130.
      g.FillEllipse(dot, {float(i * 131 % 4000), float(i * 71 % 3000), 40.f + i % 200, 30.f + i % 170});
    }
  }
  // Grain, so the file is as costly to decode as a photo.
  uint32_t seed = 1;
  // Rows start at x = 0, 1, 2, 0 and so on, so one pixel in three gets grain, in a pattern that
  // shifts from row to row.
  for (int y = 0; y < 3000; y += 1)
    for (int x = (y * 7) % 3; x < 4000; x += 3) {
      seed = seed * 1103515245u + 12345u;
      gfx::ARGB p = b.GetPixel(x, y);
      // The mask limits the change to the low four bits of a channel and leaves alpha alone. The
      // seed's upper bits are taken because the low bits of such a generator repeat after short
      // periods.
      b.SetPixel(x, y, p ^ ((seed >> 16) & 0x0F0F0F));
    }
  b.Save(g_photo, *gfx::FindEncoder("image/jpeg"), gfx::EncoderParameters::Quality(90));
}

void BM_ThumbnailGfx(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    // The wanted size lets the JPEG decoder scale while decoding; one eighth, 500x375, still
    // covers 256x192.
    gfx::Image photo = gfx::Image::FromFile(g_photo, gfx::DecodeOptions::AtLeast(256, 192));
    // Measured on the original size, not the reduced one: min(256 / 4000, 256 / 3000) = 0.064,
    // which gives 256x192.
    double s = std::min(256.0 / photo.OriginalWidth(), 256.0 / photo.OriginalHeight());
    int w = int(std::lround(photo.OriginalWidth() * s)), h = int(std::lround(photo.OriginalHeight() * s));
    gfx::Bitmap thumb(w, h);
    {
      gfx::Graphics g(thumb);
      g.SetInterpolationMode(gfx::InterpolationMode::HighQualityBicubic);
      g.DrawImage(photo, gfx::RectF{0, 0, float(w), float(h)});
    }
    std::vector<uint8_t> out;
    thumb.Save(out, *gfx::FindEncoder("image/jpeg"), gfx::EncoderParameters::Quality(75));
    bytes += out.size();
  }
  benchmark::DoNotOptimize(bytes);
}

// Runs vipsthumbnail with the arguments, once per iteration, on one vips
// thread.
void RunVips(benchmark::State& state, std::vector<std::string> args) {
  // The pointers lead into `args`, which must stay unchanged until the last child has been
  // started.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Set in this process, and handed to the child through `environ`.
  setenv("VIPS_CONCURRENCY", "1", 1);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    // posix_spawnp returns the error number itself. After SkipWithError the loop must be left, and
    // the file actions are freed on this way out too.
    if (posix_spawnp(&pid, "vipsthumbnail", &quiet, nullptr, argv.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&quiet);
      state.SkipWithError("vipsthumbnail missing (libvips-tools)");
      return;
    }
    int status = 0;
    // Waiting inside the loop makes an iteration last until the child has finished.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&quiet);
}

// One vips run makes kVipsBatch thumbnails of the photo, so its start-up
// time counts little; the ratio divides the time by the batch.
constexpr int kVipsBatch = 20;

// The photo is named twenty times, and "%s" stands for the input's base name, so every thumbnail
// goes to the same photo_small.jpg. Size 256 and quality 75 match BM_ThumbnailGfx.
void BM_ThumbnailVips(benchmark::State& state) {
  std::vector<std::string> args = {"vipsthumbnail", "-s", "256", "-o", g_folder + "/%s_small.jpg[Q=75]"};
  for (int i = 0; i < kVipsBatch; ++i) args.push_back(g_photo);
  RunVips(state, args);
}

// The program's start alone, taken off the time above for the net ratio.
void BM_VipsStartup(benchmark::State& state) { RunVips(state, {"vipsthumbnail", "--vips-version"}); }

// One layout for both frame benchmarks, so that they draw the same boxes and texts.
struct Scene {
  struct Box {
    gfx::RectF r;
    gfx::ARGB c1, c2;
  };
  struct Label {
    std::string text;
    gfx::RectF r;
  };
  std::vector<Box> boxes;
  std::vector<Label> labels;
  Scene() {
    // Five columns by four rows: box 7 is in column 2, row 1, at (780, 290). The colour step never
    // carries into the next channel; at i = 19 red reaches 222 and green 238.
    for (int i = 0; i < 20; ++i)
      boxes.push_back({{float(40 + (i % 5) * 370), float(40 + (i / 5) * 250), 340, 220},
                       0xFF203060u + uint32_t(i) * 0x000A0A00u, 0xFF000010u});
    // Five columns by eight rows at half the boxes' row distance, which puts two labels on each
    // box, at y = 60 and 185 for the first.
    for (int i = 0; i < 40; ++i)
      labels.push_back({"Menu entry number " + std::to_string(i) + " - Music & Videos",
                        {float(60 + (i % 5) * 370), float(60 + (i / 5) * 125), 300, 40}});
  }
};

// `c` is the side of the square around each corner's arc, so twice the corner radius: the 24
// passed below equals r = 12 in the cairo version. The arcs run clockwise from the top left
// corner.
void RoundedBox(gfx::GraphicsPath& p, const gfx::RectF& r, float c) {
  p.AddArc(r.x, r.y, c, c, 180, 90);
  p.AddArc(r.Right() - c, r.y, c, c, 270, 90);
  p.AddArc(r.Right() - c, r.Bottom() - c, c, c, 0, 90);
  p.AddArc(r.x, r.Bottom() - c, c, c, 90, 90);
  p.CloseFigure();
}

void BM_FrameGfx(benchmark::State& state) {
  Scene scene;
  gfx::Bitmap frame(1920, 1080);
  gfx::Font font("Arial", 18);
  gfx::StringFormat f = gfx::StringFormat::GenericTypographic();
  f.flags |= gfx::StringFormatFlags::NoWrap;
  f.trimming = gfx::StringTrimming::EllipsisCharacter;
  f.line_alignment = gfx::StringAlignment::Center;
  gfx::SolidBrush white(0xFFFFFFFFu);
  for (auto _ : state) {
    // Graphics, paths and brushes are made anew for every frame, as the cairo version does with
    // its paths and patterns; font and format are made once.
    gfx::Graphics g(frame);
    g.Clear(0xFF000000u);
    g.SetSmoothingMode(gfx::SmoothingMode::AntiAlias);
    g.SetPixelOffsetMode(gfx::PixelOffsetMode::Half);  // cairo's own pixel grid, as the reference draws
    for (const auto& b : scene.boxes) {
      gfx::GraphicsPath p;
      RoundedBox(p, b.r, 24);
      gfx::LinearGradientBrush br(b.r, b.c1, b.c2, gfx::LinearGradientMode::Vertical);
      // The counterpart of CAIRO_EXTEND_REFLECT in the reference.
      br.SetWrapMode(gfx::WrapMode::TileFlipY);
      g.FillPath(br, p);
    }
    for (const auto& l : scene.labels) g.DrawString(l.text, font, l.r, f, white);
  }
}

void BM_FrameCairo(benchmark::State& state) {
  Scene scene;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(s);
  PangoLayout* proto = pango_cairo_create_layout(cr);
  PangoFontDescription* d = pango_font_description_from_string("Arial 18px");
  // Layouts are prepared once before timing, so the loop over there mostly measures drawing.
  std::vector<PangoLayout*> layouts;
  for (const auto& l : scene.labels) {
    PangoLayout* pl = pango_layout_copy(proto);
    pango_layout_set_font_description(pl, d);
    // Pango counts in 1/1024 of a pixel: 300 becomes 307200. Without a width the ellipsis setting
    // has no effect.
    pango_layout_set_width(pl, int(l.r.width * PANGO_SCALE));
    pango_layout_set_ellipsize(pl, PANGO_ELLIPSIZE_END);
    pango_layout_set_text(pl, l.text.c_str(), -1);
    layouts.push_back(pl);
  }
  for (auto _ : state) {
    // SOURCE replaces the last frame's pixels whatever they were; the boxes and texts then need
    // OVER to blend their smoothed edges.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const auto& b : scene.boxes) {
      double x = b.r.x, y = b.r.y, w = b.r.width, h = b.r.height, r = 12;
      cairo_new_path(cr);
      // Cairo's angles grow clockwise on a y-down surface, and each arc is joined to the one
      // before by a straight line.
      cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
      cairo_arc(cr, x + w - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * M_PI);
      cairo_arc(cr, x + r, y + h - r, r, 0.5 * M_PI, M_PI);
      cairo_close_path(cr);
      cairo_pattern_t* p = cairo_pattern_create_linear(x, y, x, y + h);
      cairo_pattern_add_color_stop_rgb(p, 0, gfx::RedOf(b.c1) / 255.0, gfx::GreenOf(b.c1) / 255.0, gfx::BlueOf(b.c1) / 255.0);
      cairo_pattern_add_color_stop_rgb(p, 1, gfx::RedOf(b.c2) / 255.0, gfx::GreenOf(b.c2) / 255.0, gfx::BlueOf(b.c2) / 255.0);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_REFLECT);
      cairo_set_source(cr, p);
      cairo_fill(cr);
      // The context keeps its own reference to the pattern, so ours can go at once.
      cairo_pattern_destroy(p);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    for (size_t i = 0; i < layouts.size(); ++i) {
      int lw, lh;
      pango_layout_get_pixel_size(layouts[i], &lw, &lh);
      // Centres the text in its box, as line_alignment does for the other side: a layout 22 high
      // in a height of 40 starts 9 lower.
      cairo_move_to(cr, scene.labels[i].r.x, scene.labels[i].r.y + (scene.labels[i].r.height - lh) / 2);
      pango_cairo_show_layout(cr, layouts[i]);
    }
    cairo_surface_flush(s);
  }
  for (auto* pl : layouts) g_object_unref(pl);
  g_object_unref(proto);
  pango_font_description_free(d);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// Fixed counts keep the run short; three vips iterations already make 60 thumbnails.
BENCHMARK(BM_ThumbnailGfx)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ThumbnailVips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VipsStartup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FrameGfx)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FrameCairo)->Unit(benchmark::kMillisecond)->Iterations(200);

// Keeps the console output and remembers each benchmark's wall and CPU time
// per iteration. The thumbnails compare wall time (the vips child's CPU time
// is not counted in ours); the frames compare CPU time, steadier on a shared
// machine.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by the bare function name, without the iteration and timing suffixes of the printed
  // name, because main looks the times up that way.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      wall[run.run_name.function_name] = run.GetAdjustedRealTime();
      cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> wall, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must outlive the benchmark run, since the photo and the thumbnails of vips lie in it.
  const solvan::testing::TempFolder folder("solvan_gfx_bench");
  g_folder = folder.Dir();
  g_photo = g_folder + "/photo.jpg";
  MakePhoto();
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The map is taken by non-const reference because [] adds a zero for a benchmark that did not
  // run, and no ratio is printed then.
  auto ratio = [&](std::map<std::string, double>& times, const char* ours, const char* ref, const char* what) {
    double a = times[ours], b = times[ref];
    if (a > 0 && b > 0) std::printf("%s: %.2f ms against %.2f ms, ratio %.2f (below 1: the drawing layer is faster)\n", what, a, b, a / b);
  };
  reporter.wall["vips per thumbnail"] = reporter.wall["BM_ThumbnailVips"] / kVipsBatch;
  // With 600 ms for a batch and 40 ms for the start, this gives 28 ms a thumbnail, against 30 ms
  // with the start included.
  reporter.wall["vips per thumbnail without start"] =
      (reporter.wall["BM_ThumbnailVips"] - reporter.wall["BM_VipsStartup"]) / kVipsBatch;
  ratio(reporter.wall, "BM_ThumbnailGfx", "vips per thumbnail",
        "12-MP JPEG to a 256x256 thumbnail vs vipsthumbnail, wall time per thumbnail");
  ratio(reporter.wall, "BM_ThumbnailGfx", "vips per thumbnail without start",
        "the same against vipsthumbnail less its start-up time");
  ratio(reporter.cpu, "BM_FrameGfx", "BM_FrameCairo", "1080p frame of 40 texts and 20 gradient boxes vs direct cairo and pango, CPU time");
  benchmark::Shutdown();
  return 0;
}
