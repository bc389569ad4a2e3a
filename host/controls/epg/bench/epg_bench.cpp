// The programme guide's two costs, each against its reference in the same
// run, on a headless 1920 x 1080 screen with the default theme:
//  1. loading the six visible rows after a page move, on a listings file of
//     200 channels x 14 days, against six prepared SQLite time-slice queries
//     (sqlite3_prepare_v2 once, then bind and step, copying every column) on
//     the same file (goal: ratio <= 1.5);
//  2. a full paint of 6 rows of about 20 programmes each with 5 categories,
//     against a minimal cairo + pango program drawing the same fills, paths
//     and texts (goal: ratio <= 2).
//
// Usage: controls_epg_bench [rounds] (default 20); times are the best round.
#include <cairo.h>
#include <libxml/parser.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "host/controls/epg/epg_control.h"
#include "host/screens/resources/resource_stack.h"
#include "interfaces/menu_epg.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/ui/form.h"
#include "tv/engine/tvengine/make_listings.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::DateFromParts;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;

namespace ui = solvan::ui;

namespace {

// Both the guide and the cairo reference draw on the lower two thirds of this size, 1920 x 720
// pixels.
constexpr int kW = 1920, kH = 1080;
const DATE kNow = DateFromParts(2026, 12, 20, 14, 47);

// Returns seconds. The fastest round is the one least disturbed by other work on the machine. At
// least one round is needed, or the starting value 1e30 comes back.
double Best(int rounds, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The ID is read after Save. The caller builds the name of the lineup's listings file from it.
int32_t NewLineup(ISolvanTVSystem* tv, const char* name) {
  ComPtr<ITVLineups> lineups;
  OleCheck(tv->GetLineups(lineups.put()));
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  OleCheck(lineup->put_Name(name));
  OleCheck(lineup->put_PluginID("{6F1D2C3B-0000-4000-8000-000000000002}"));
  std::string error;
  VARIANT_BOOL saved = VARIANT_FALSE;
  OleCheck(lineup->Save(&error, &saved));
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  return id;
}

// The guide on a headless screen filling the lower part of it.
class TGuideScreen {
 public:
  // Builds the whole screen and paints it once, so that set-up and the first paint stay out of the
  // measured times.
  TGuideScreen(TResourceStack* stack, const std::string& attributes, int32_t lineup) {
    form.SetBounds({0, 0, kW, kH});
    panel = new ui::Control(&form);
    panel->SetParent(&form);
    panel->SetAlign(ui::Align::Client);
    form.Show();
    auto props = TDictionary::CreateUncounted();
    props->SetValue("name", solvan::oleauto::Variant("guide"));
    guide = TBaseControl::Create<TEPGControl>(panel, std::move(props), stack);
    // The guide paints into a buffer of its own over a plain background.
    guide->SetBuffered(true);
    guide->SetOpaque(true);
    guide->SetBackgroundColor(0xFF102030);
    guide->SetParent(panel);
    guide->SetBounds({0, kH / 3, kW, kH * 2 / 3});
    // The attributes are pasted into the element as they are, so callers must pass well-formed XML
    // attributes.
    const std::string xml = "<epg><mode name='m' " + attributes + "/></epg>";
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    guide->LoadChildNodes(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    guide->UpdateLayout();
    guide->SetFocus();
    // The lineup is set last, through the control's interface, when the mode is loaded and the
    // layout is done.
    OleCheck(ComPtr<ISolvanControl>(guide->Intf()).As<ISolvanEPG>()->put_Lineup(lineup));
    form.PaintPending();
  }
  // The destructor's body runs before the members are destroyed, so the guide goes while its form
  // and panel still exist.
  ~TGuideScreen() { delete guide; }

  ui::Form form;
  ui::Control* panel = nullptr;
  TEPGControl* guide = nullptr;
};

// The reference of the row loading: the same window, one channel a statement.
double SqliteRows(const std::string& file, const std::vector<int32_t>& channels, DATE from, DATE to, int rounds) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // One statement for each visible row, prepared before the clock starts. channels must hold at
  // least as many entries, since the loop below indexes it by statement.
  std::vector<sqlite3_stmt*> statements(6);
  for (auto& s : statements)
    sqlite3_prepare_v2(db,
                       "select * from programs where channel_id = ? and end_time > ? and start_time < ? "
                       "order by start_time",
                       -1, &s, nullptr);
  // Sums the copied lengths, so that the copying of the columns has a result.
  long copied = 0;
  // Each round a page further on, as the guide's page moves go.
  int round = 0;
  const double best = Best(rounds, [&] {
    // round is raised before use, so the first round already reads the window after from to to,
    // and no round repeats the time slice of an earlier one.
    const double step = (to - from) * ++round;
    for (size_t i = 0; i < statements.size(); ++i) {
      sqlite3_stmt* s = statements[i];
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(s);
      sqlite3_bind_int(s, 1, channels[i]);
      // A programme belongs to the window when it ends after the window's start and starts before
      // its end, so those that are cut by either edge count too. Both limits are bound in packed
      // integer form.
      sqlite3_bind_int(s, 2, DateTimeToPacked(from + step));
      sqlite3_bind_int(s, 3, DateTimeToPacked(to + step));
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          // Numbers are converted to text as well; a NULL column gives a null pointer and adds
          // nothing.
          const unsigned char* text = sqlite3_column_text(s, c);
          copied += text != nullptr ? std::string(reinterpret_cast<const char*>(text)).size() : 0;
        }
      }
    }
  });
  // The statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  for (auto* s : statements) sqlite3_finalize(s);
  sqlite3_close(db);
  if (copied < 0) std::printf("?\n");
  return best;
}

// The reference of the paint: the same rows of cells drawn straight with
// cairo and pango (fills, pointed outlines, titles and subtitles).
double CairoPaint(int rows, int programmes, int categories, int rounds) {
  // The same size as the guide's bounds, so both sides fill equally many pixels.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH * 2 / 3);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Bold 20px");
  PangoFontDescription* small = pango_font_description_from_string("DejaVu Sans 16px");
  // Draws one line of text cut to its box. Saving and restoring the context keeps the clip from
  // narrowing what is drawn next.
  const auto text = [&](const char* s, PangoFontDescription* f, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    pango_layout_set_font_description(layout, f);
    // Pango measures in units of 1 / PANGO_SCALE pixel, and needs a width before it can ellipsize.
    pango_layout_set_width(layout, int(w * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_text(layout, s, -1);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  };
  // On the 720 pixel surface the header takes 72 and each of six rows 108; the channel column
  // takes 384 of 1920, the same fifth as the guide's channel_size. Twenty programmes then get 76.8
  // pixels each.
  const double row_h = (kH * 2 / 3 * 0.9) / 6, top = kH * 2 / 3 * 0.1, area_x = kW * 0.2;
  const double width = (kW - area_x) / programmes;
  const double best = Best(rounds, [&] {
    // Repainting the background matters because later fills and strokes are translucent and would
    // otherwise build up from round to round.
    cairo_set_source_rgba(cr, 0.06, 0.12, 0.19, 1);
    cairo_paint(cr);
    // Five headings, one for each of the guide's five time slots, 307.2 pixels apart.
    for (int k = 0; k < 5; ++k) text("2:30 PM", font, area_x + k * (kW - area_x) / 5, 0, 200, top);
    for (int r = 0; r < rows; ++r) {
      const double y = top + r * row_h;
      cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
      cairo_rectangle(cr, 0, y, area_x, row_h);
      cairo_fill(cr);
      text("12 Channel", font, 4, y, area_x - 8, row_h);
      for (int p = 0; p < programmes; ++p) {
        // Leaves a gap of 3 pixels before each cell.
        const double x = area_x + p * width + 3, w = width - 3;
        // Integer division: five categories give two extra fills under every cell.
        for (int c = 0; c < categories / 2; ++c) {
          cairo_set_source_rgba(cr, 0.8, 0.2, 0.2, 1);
          cairo_rectangle(cr, x, y, w, row_h);
          cairo_fill(cr);
        }
        cairo_move_to(cr, x + 2, y + row_h - 2);
        cairo_line_to(cr, x + 2, y + 2);
        cairo_line_to(cr, x + w - 2, y + 2);
        cairo_line_to(cr, x + w - 2, y + row_h - 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0.5, 1);
        // Keeps the path for the stroke below; a plain cairo_fill would clear it.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.31);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        text("Programme title", font, x + 8, y + 2, w - 16, row_h * 0.6);
        text("Subtitle", small, x + 8, y + row_h * 0.6 + 3, w - 16, row_h * 0.4 - 3);
      }
    }
    // Inside the timed function, so drawing that cairo still holds back is counted.
    cairo_surface_flush(surface);
  });
  pango_font_description_free(font);
  pango_font_description_free(small);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A count of 0, a negative one or text that is no number becomes 1, which Best needs to return a
  // real time.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // Set before any of the code below can convert times, so results do not depend on the machine's
  // time zone.
  setenv("TZ", "UTC", 1);
  solvan::registry::ScopedTestRegistry registry;
  const std::string base = registry.folder();
  setenv("SOLVAN_RUNTIME_DIR", (base + "run").c_str(), 1);
  // The install folders are written to the test registry before anything below can look them up,
  // and both point into its own folder.
  RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("library", base + "library/");
  key.SetString("data", base + "data/");
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
    OleCheck(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(file).get(), file));
  solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB);
  // Declared outside the block below, so the library stays loaded until the objects created in
  // that block are released.
  std::shared_ptr<solvan::com::ComLibrary> server = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
  server->register_server()();
  // Pins the guide's clock, so every run opens on the same window of programmes.
  TEPGControl::SetTimeSource([] { return kNow; });
  const std::string theme = std::string(SOLVAN_SOURCE_DIR) + "/themes/default/";
  TResourceMgr stack(theme, theme);
  {
    ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    const int32_t big = NewLineup(tv.get(), "Big"), dense = NewLineup(tv.get(), "Dense");
    solvan::tv::TListingsRecipe recipe;
    recipe.channels = 200;
    recipe.days = 14;
    // The guide finds this file through its lineup and SqliteRows opens it directly, so both read
    // the same data.
    const std::string big_file = base + "data/tv/listings." + std::to_string(big) + ".dat";
    solvan::tv::MakeListings(big_file, recipe);
    // Reuses the recipe for a small, dense file: six channels for one day, on the day of kNow,
    // with programmes of 5 to 10 minutes to crowd the rows.
    recipe.channels = 6;
    recipe.days = 1;
    recipe.first_day = DateFromParts(2026, 12, 20);
    recipe.min_minutes = 5;
    recipe.max_minutes = 10;
    solvan::tv::MakeListings(base + "data/tv/listings." + std::to_string(dense) + ".dat", recipe);

    // 1. Six rows after a page move.
    {
      TGuideScreen screen(&stack, "time_slots='4' channel_size='0.2' text_format='guide-title'", big);
      TEPGControl* g = screen.guide;
      g->SelectIndex(6);
      // Settles the pending paint before the top row and the window are read.
      screen.form.PaintPending();
      const int top = g->TopRow();
      // Read before the timed moves, so the references start from the window the guide started
      // with.
      const DATE from = g->WindowStart(), to = g->WindowEnd();
      // Times the move together with the loading of the six rows from top on.
      const double guide = Best(rounds, [&] {
        g->MoveTime(0);
        for (int row = top; row < top + 6; ++row) g->LoadRowPrograms(row);
      });
      // The group keys of the same six rows are their channel numbers, which the reference queries
      // bind.
      std::vector<int32_t> channels;
      for (int row = top; row < top + 6; ++row) {
        solvan::oleauto::Variant id;
        OleCheck(g->ProgramGroups()->get_Keys(row, &id));
        channels.push_back(solvan::oleauto::VariantToInt32(id));
      }
      const double reference = SqliteRows(big_file, channels, from, to, rounds);
      // The engine's own searches for the same rows and pages, for where the time goes.
      int round = 0;
      const double engine = Best(rounds, [&] {
        // Steps through the windows just as SqliteRows does, which makes the two times comparable.
        const double step = (to - from) * ++round;
        for (int32_t channel : channels) {
          ComPtr<ITVProgramList> found;
          OleCheck(g->Listings()->SearchByTimeSlice(from + step, to + step, -channel, 0, found.put()));
        }
      });
      // Times are in seconds and are printed in milliseconds; the ratio needs no conversion.
      std::printf("rows after a page move: guide %.3f ms, sqlite %.3f ms, ratio %.2f (goal <= 1.5); "
                  "the engine's six searches alone %.3f ms\n",
                  guide * 1e3, reference * 1e3, guide / reference, engine * 1e3);
    }
    // 2. A full paint with five categories.
    {
      TGuideScreen screen(&stack,
                          "time_slots='5' channel_size='0.2' text_format='guide-title' "
                          "second_line_text_format='guide-second-line' title_format='guide-header' "
                          "show_categories='FFC03030;News|FF30C030;Weather|FF3030C0;Drama|FFC0C030;Comedy|"
                          "FF30C0C0;Documentary'",
                          dense);
      TEPGControl* g = screen.guide;
      // Counts what the guide really shows in its six rows. The average, rounded down, sets the
      // number of cells for the cairo reference: 125 programmes give 20 a row.
      int32_t programmes = 0;
      for (int row = 0; row < 6; ++row) {
        // The row is loaded first, so that its list is filled when it is counted.
        g->LoadRowPrograms(row);
        ComPtr<ITVProgramList> list;
        OleCheck(g->ProgramGroups()->get_Programs(row, list.put()));
        int32_t n = 0;
        OleCheck(list->get_Count(&n));
        programmes += n;
      }
      const double guide = Best(rounds, [&] {
        // Without this nothing would be pending after the first paint, and the rounds would
        // measure an idle call.
        g->InvalidateAll();
        screen.form.PaintPending();
      });
      const double reference = CairoPaint(6, programmes / 6, 5, rounds);
      std::printf("full paint, 6 rows x %d programmes, 5 categories: guide %.3f ms, cairo %.3f ms, ratio %.2f "
                  "(goal <= 2)\n",
                  programmes / 6, guide * 1e3, reference * 1e3, guide / reference);
    }
  }
  // The time source is set for the whole class, not for one guide, so it is taken back after both
  // screens are gone.
  TEPGControl::SetTimeSource(nullptr);
  return 0;
}
