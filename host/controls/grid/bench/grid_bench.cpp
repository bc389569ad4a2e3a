// The grid's heavy paths on a headless 1920 x 1080 menu screen of 8 columns
// by 6 rows of framed, captioned cells over a background picture:
//  1. filling 10,000 items up to the first complete paint, against 1,000
//     (goal: ratio <= 11); then 10,000 moves within the page, with the cells
//     painted per move (two) and the time per move;
//  2. a full repaint of the screen, against a minimal cairo + pango drawing
//     of the same background, frames and texts (goal: ratio <= 1.5);
//  3. 1,000 picture-ready notifications into a grid of 1,000 items and into
//     one of 100,000 (goal: the time per notification stays flat, ratio <= 1.2).
//
// Usage: controls_grid_bench [rounds] (default 5); times are the best round.
#include <cairo.h>
#include <libxml/parser.h>
#include <pango/pangocairo.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/controls/grid/grid_control.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/thumbs/image_resizer.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::screens::kResizerHandleMessage;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
namespace fs = std::filesystem;

namespace {

// The cells come out at 1920 / 8 = 240 by 1080 / 6 = 180 pixels.
constexpr int kW = 1920, kH = 1080, kCols = 8, kRows = 6;
// These repeat the colours of the theme below, for instance r 32, g 56, b 88 as 0x203858. Change
// both together, or the two drawings no longer show the same picture.
constexpr uint32_t kFrameColor = 0xFF203858, kBorderColor = 0xFFA0B0C0, kSelectedColor = 0xFF4070B0;

// The steady clock never runs backwards, so a change of the system time cannot spoil a
// measurement.
double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the shortest round, since interruptions by other work can only lengthen one. At least one
// round is needed; with none the result would stay 1e30.
double Best(int rounds, const std::function<double()>& run) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) best = std::min(best, run());
  return best;
}

// A theme of one resource file: framed cells with a border and a caption format.
class TBenchTheme {
 public:
  TBenchTheme() {
    fs::create_directories(folder_ + "/default");
    fs::create_directories(folder_ + "/theme");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the resource manager is created.
    std::ofstream(folder_ + "/default/default.resources")
        << "<resources><colors><c-cell r=\"32\" g=\"56\" b=\"88\"/><c-sel r=\"64\" g=\"112\" b=\"176\"/>"
           "<c-edge r=\"160\" g=\"176\" b=\"192\"/><c-text r=\"255\" g=\"255\" b=\"255\"/></colors>"
           "<gradients><g-cell start_color=\"c-cell\" end_color=\"c-cell\"/>"
           "<g-sel start_color=\"c-sel\" end_color=\"c-sel\"/></gradients>"
           "<pens><p-edge color=\"c-edge\" width=\"2\"/></pens><borders><b-edge pen=\"p-edge\"/></borders>"
           "<frames><cell gradient=\"g-cell\" border=\"b-edge\"/><sel gradient=\"g-sel\" border=\"b-edge\"/></frames>"
           "<fonts><f typeface=\"DejaVu Sans\" size=\"18\"/></fonts>"
           "<text_formats><caption font=\"f\" color=\"c-text\" shadow=\"false\" halign=\"center\"/></text_formats>"
           "<selections><menu><selected frame=\"sel\" text_format=\"caption\"/>"
           "<unselected frame=\"cell\" text_format=\"caption\"/></menu></selections></resources>";
    stack = std::make_unique<TResourceMgr>(folder_ + "/default/", folder_ + "/theme/");
  }
  ~TBenchTheme() {
    // The stack is declared before the temporary folder and would by default be destroyed after
    // it. Resetting it here lets it go while its files still exist.
    stack.reset();
  }
  std::unique_ptr<TResourceMgr> stack;

 private:
  // Must stay before folder_, which is initialised from it.
  solvan::testing::TempFolder temp_{"grid-bench"};
  std::string folder_ = temp_.Dir();
};

// A grid that counts the items it paints.
class TCountingGrid : public TGridControl {
 public:
  using TGridControl::TGridControl;
  void PaintItem(gfx::Graphics& g, int column, bool selected, const Rect& rect, int row) override {
    ++Painted;
    TGridControl::PaintItem(g, column, selected, rect, row);
  }
  long Painted = 0;
};

// The background picture, as a screen's root shows it.
std::string MakeBackground() {
  // The process number in the name keeps benches running at the same time from sharing a file.
  const std::string path = (fs::temp_directory_path() / ("grid-bench-" + std::to_string(::getpid()) + ".png")).string();
  // A third of the screen in each direction, so the picture has to be scaled by exactly 3. The
  // colour values wrap at 256: x = 300 gives a red of 44.
  gfx::Bitmap bmp(640, 360);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) bmp.SetPixel(x, y, gfx::MakeARGB(255, uint8_t(x), uint8_t(y), 90));
  bmp.Save(path, *gfx::FindEncoder("image/png"));
  return path;
}

// Nests the form, a panel, the root with the background, and one grid at a time. The scenarios
// share the screen and replace only the grid.
class TMenuScreen {
 public:
  TMenuScreen(TResourceStack* stack, const std::string& background) : stack_(stack) {
    form.SetBounds({0, 0, kW, kH});
    panel = new ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(ui::Align::Client);
    root = TBaseControl::Create<TBaseControl>(panel, nullptr, nullptr);
    root->SetParent(panel);
    root->SetBounds({0, 0, kW, kH});
    root->SetBuffered(true);
    root->SetOpaque(true);
    root->SetBackgroundImage(background);
    // The first paint happens here, outside the timings, so loading the background is not charged
    // to a scenario.
    form.Show();
    form.PaintPending();
  }

  TCountingGrid* NewGrid() {
    // Pointers from earlier NewGrid calls are invalid from here on. On the first call grid is null
    // and the delete does nothing.
    delete grid;
    auto props = TDictionary::CreateUncounted();
    grid = TBaseControl::Create<TCountingGrid>(panel, std::move(props), stack_);
    grid->TypeName = "menu";
    const std::string xml = "<menu><mode col_count=\"" + std::to_string(kCols) + "\" row_size=\"" +
                            std::to_string(kH / kRows) +
                            "\" selection=\"menu\" sel_focused_only=\"false\" out_frame_padding=\"6\"/></menu>";
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    grid->SetParent(root);
    grid->SetBounds({0, 0, kW, kH});
    // The nodes belong to the document, so it can be freed only after they have been loaded.
    grid->LoadChildNodes(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    grid->UpdateLayout();
    // Paints the grid while it is empty, so that a timed fill covers the items and their own paint
    // only.
    form.PaintPending();
    return grid;
  }

  // Appends to what the grid already holds. The captions count from 0, as those of the reference
  // drawing do.
  static void Fill(TGridControl* grid, int n) {
    for (int i = 0; i < n; ++i) {
      ComPtr<TGridItem> item = grid->NewItem();
      item->SetValue("caption", Variant("Item " + std::to_string(i)));
      grid->AddItem(item);
    }
  }

  ui::Form form;
  ui::Control* panel;
  TBaseControl* root;
  TCountingGrid* grid = nullptr;

 private:
  TResourceStack* stack_;
};

// The same screen drawn straight with cairo and pango: the background
// picture at the screen's size, then each cell's filled, outlined frame and
// its centred caption.
double ReferenceFrame(cairo_surface_t* target, cairo_surface_t* background, PangoLayout* layout) {
  return Seconds([&] {
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, background, 0, 0);
    cairo_paint(cr);
    const int cw = kW / kCols, ch = kH / kRows;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        // The 6 pixels on each side match the grid's out_frame_padding, which leaves a box of 228
        // by 168 in each cell. The first one starts at (6, 6).
        const double x = c * cw + 6, y = r * ch + 6, w = cw - 12, h = ch - 12;
        // The first cell is drawn as selected because the measured grid has item 0 selected.
        const uint32_t fill = r == 0 && c == 0 ? kSelectedColor : kFrameColor;
        cairo_rectangle(cr, x, y, w, h);
        cairo_set_source_rgb(cr, ((fill >> 16) & 255) / 255.0, ((fill >> 8) & 255) / 255.0, (fill & 255) / 255.0);
        cairo_fill(cr);
        // cairo centres a stroke on its path. Moving the path in by 1 keeps the line of width 2
        // inside the box: on the left it covers x to x + 2.
        cairo_rectangle(cr, x + 1, y + 1, w - 2, h - 2);
        cairo_set_line_width(cr, 2);
        cairo_set_source_rgb(cr, ((kBorderColor >> 16) & 255) / 255.0, ((kBorderColor >> 8) & 255) / 255.0,
                             (kBorderColor & 255) / 255.0);
        cairo_stroke(cr);
        const std::string caption = "Item " + std::to_string(r * kCols + c);
        pango_layout_set_text(layout, caption.c_str(), -1);
        // Pango measures widths in its own units, PANGO_SCALE to the pixel. Centring the caption
        // needs this width to be set.
        pango_layout_set_width(layout, int(w) * PANGO_SCALE);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Pango centres only across the width; the height is centred here from the measured text.
        cairo_move_to(cr, x, y + (h - th) / 2);
        // The layout was created on another cairo context, so it is brought into line with this
        // one before it is shown.
        pango_cairo_update_layout(cr, layout);
        pango_cairo_show_layout(cr, layout);
      }
    }
    cairo_destroy(cr);
    // Finishes any pending drawing within the measured time.
    cairo_surface_flush(target);
  });
}

// Scaling the picture, choosing the font and one unmeasured frame come before the timed rounds, so
// these measure drawing alone.
double Reference(int rounds, const std::string& background_file) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  // The picture scaled to the screen once, as the screen keeps it.
  cairo_surface_t* picture = cairo_image_surface_create_from_png(background_file.c_str());
  cairo_surface_t* background = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  {
    cairo_t* cr = cairo_create(background);
    // 1920 / 640 and 1080 / 360 both give 3. The scale has to be set before the source, because
    // cairo ties a source to the coordinates in force at that moment.
    cairo_scale(cr, double(kW) / cairo_image_surface_get_width(picture),
                double(kH) / cairo_image_surface_get_height(picture));
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  // Serves only to create the layout; ReferenceFrame makes its own context on the same surface for
  // each frame.
  cairo_t* cr = cairo_create(target);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // A size in pixels does not depend on the resolution pango assumes.
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 24px");
  pango_layout_set_font_description(layout, font);
  // The layout has taken its own copy, so the description can be freed at once.
  pango_font_description_free(font);
  ReferenceFrame(target, background, layout);  // fonts and glyph caches warm
  const double best = Best(rounds, [&] { return ReferenceFrame(target, background, layout); });
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(background);
  cairo_surface_destroy(picture);
  cairo_surface_destroy(target);
  return best;
}

// Delivers every message posted so far.
void Drain() {
  // The marker's message is posted behind those already waiting, so its arrival shows that they
  // have been delivered. This rests on messages arriving in the order they were posted.
  bool seen = false;
  ui::MessageWindow marker([&](uint32_t, uintptr_t, intptr_t) { seen = true; });
  ui::Post(marker.Handle(), 1);
  MessageLoop::Instance().RunUntil([&] { return seen; }, 600000);
}

// Fills the grid once and times only the notifications, as seconds for each one. The grid needs at
// least 1,000 items, because the ids of the first 1,000 are used.
double Notifications(TMenuScreen& screen, int items, int rounds) {
  TCountingGrid* grid = screen.NewGrid();
  TMenuScreen::Fill(grid, items);
  screen.form.PaintPending();
  // The comma operator fixes the order: the resizer is asked for first, its result dropped, and
  // only then is the window handle read.
  const ui::WindowHandle window = (grid->ImageResizer(), grid->ImageWindow());
  std::vector<int32_t> ids;
  // The same number of ids is used whatever the size of the grid, so a difference in time comes
  // from the number of items. At most 48 of them fit on the page.
  for (int i = 0; i < 1000; ++i) ids.push_back(grid->GetItem(i)->Id());
  return Best(rounds, [&] {
    return Seconds([&] {
             // Posting, delivery and the repaint that follows all count towards the time.
             for (size_t i = 0; i < ids.size(); ++i) ui::Post(window, kResizerHandleMessage, uint32_t(ids[i]), 1);
             Drain();
             screen.form.PaintPending();
           }) /
           1000;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // A text that is no number gives 0 and is raised to 1, so Best always has a round to measure.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TBenchTheme theme;
  const std::string background = MakeBackground();
  TMenuScreen screen(theme.stack.get(), background);

  // 1. Filling up to the first complete paint.
  const auto fill = [&](int n) {
    return Best(rounds, [&] {
      // Each round gets a new, empty grid, made before the clock starts.
      TCountingGrid* grid = screen.NewGrid();
      return Seconds([&] {
        TMenuScreen::Fill(grid, n);
        screen.form.PaintPending();
      });
    });
  };
  // The result is dropped: this run only warms the caches, which would otherwise slow the smaller
  // fill and flatter the ratio.
  fill(1000);  // warm
  // The large fill runs second and so leaves its grid of 10,000 items on the screen for the moves
  // below. Ten times the items may take up to eleven times as long.
  const double small = fill(1000), large = fill(10000);
  std::printf("fill + first paint: 1,000 items %.2f ms, 10,000 items %.2f ms, ratio %.2f (goal <= 11)\n",
              small * 1e3, large * 1e3, large / small);

  // Moves within the page of the full grid.
  TCountingGrid* grid = screen.grid;
  grid->SelectIndex(0);
  screen.form.PaintPending();
  // Reset only after the selection has been painted, so that the count covers the moves alone.
  grid->Painted = 0;
  const int moves = 10000;
  const double moving = Seconds([&] {
    for (int i = 0; i < moves; ++i) {
      // Alternates between items 0 and 1, so the page never scrolls and a move concerns just the
      // cell left and the cell entered.
      grid->Navigate(i % 2 == 0 ? dirRight : dirLeft);
      // Painting after each move keeps several moves from being merged into one repaint.
      screen.form.PaintPending();
    }
  });
  std::printf("moves within the page: %d moves, %.2f cells painted per move, %.1f us per move\n", moves,
              double(grid->Painted) / moves, moving / moves * 1e6);

  // 2. A full repaint against the straight drawing; the empty grid's repaint
  // is what the background and the window copies take.
  grid = screen.NewGrid();
  const double empty = Best(rounds, [&] {
    return Seconds([&] {
      grid->InvalidateAll();
      screen.form.PaintPending();
    });
  });
  // 8 * 6 = 48 items fill exactly one page, the same cells the reference draws.
  TMenuScreen::Fill(grid, kCols * kRows);
  // Matches the one selected cell in ReferenceFrame.
  grid->SelectIndex(0);
  screen.form.PaintPending();
  const double ours = Best(rounds, [&] {
    return Seconds([&] {
      grid->InvalidateAll();
      screen.form.PaintPending();
    });
  });
  const double reference = Reference(rounds, background);
  std::printf("full 1920 x 1080 repaint: grid %.2f ms (empty grid %.2f ms), cairo + pango %.2f ms, ratio %.2f "
              "(goal <= 1.5)\n",
              ours * 1e3, empty * 1e3, reference * 1e3, ours / reference);

  // 3. Picture-ready notifications.
  const double few = Notifications(screen, 1000, rounds), many = Notifications(screen, 100000, rounds);
  std::printf("picture-ready notifications: 1,000 items %.2f us, 100,000 items %.2f us each, ratio %.2f (goal <= 1.2)\n",
              few * 1e6, many * 1e6, many / few);

  // The last grid goes before the resizer is shut down, and the cleared pointer leaves nothing
  // stale behind in the screen.
  delete screen.grid;
  screen.grid = nullptr;
  fs::remove(background);
  TGlobalImageResizer::Shutdown();
  return 0;
}
