/*
 * Paints a grid's cells with a distance ramp and an arc-shaped indent, both read from attributes
 * in ApplyProperties. PaintItem first indents the cell's rectangle, then either hands it straight
 * to PaintPlainItem or has it painted into a cached bitmap, which is drawn scaled and faded. The
 * ramp depends on the row's distance from the selected row, so SelectCell invalidates the whole
 * control once the grid has handled the selection.
 */
#include "host/controls/effects/effects_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/text_utils.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/resources/resource_mgr.h"
#include "platform/gfx/graphics.h"

using solvan::text::Trim;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

// A percentage attribute as a fraction; def when absent.
double Percent(TDictionary* item, const char* name, double def) {
  // def is already a fraction and skips the division: "50" gives 0.5, an absent attribute gives
  // def as it is.
  if (!ItemHas(item, name)) return def;
  return StrToFloatDot(Trim(ItemText(item, name))) / 100.0;
}

int Alignment(TDictionary* item, const char* name) {
  return ItemHas(item, name) ? ParseAlignment(Trim(ItemText(item, name))) : 1;
}

}  // namespace

TEffectsMenu::TEffectsMenu(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  TypeName = "effects_menu";
}

TEffectsMenu::~TEffectsMenu() = default;

void TEffectsMenu::ApplyProperties(TDictionary* item) {
  // Starting from the defaults lets an absent attribute, or a null item, undo what an earlier call
  // set.
  TEffects e;
  if (item != nullptr) {
    e.RampMinDistance = ItemHas(item, "ramp_min_distance") ? std::atoi(ItemText(item, "ramp_min_distance").c_str()) : 0;
    e.RampAlphaMax = Percent(item, "ramp_alpha_max", 1);
    e.RampAlphaMin = Percent(item, "ramp_alpha_min", 1);
    e.RampSizeMax = Percent(item, "ramp_size_max", 1);
    e.RampSizeMin = Percent(item, "ramp_size_min", 1);
    e.RampSizeHAlign = Alignment(item, "ramp_size_halign");
    e.RampSizeVAlign = Alignment(item, "ramp_size_valign");
    e.CircularIndent = ItemHas(item, "circular_indent") ? StrToFloatDot(Trim(ItemText(item, "circular_indent"))) : 0;
    e.CircularSameSize = ItemBool(item, "circular_same_size", true);
    e.CircularConcave = ItemBool(item, "circular_concave", false);
  }
  effects_ = e;
  TGridControl::ApplyProperties(item);
}

void TEffectsMenu::SelectCell(int column, int row, bool force) {
  TGridControl::SelectCell(column, row, force);
  InvalidateAll();
}

void TEffectsMenu::PaintItem(gfx::Graphics& g, int column, bool selected, const Rect& rect, int row) {
  const TEffects& e = effects_;
  const int w = rect.width, h = rect.height;
  const int per_page = RowsPerPage();
  Rect item = rect;
  // With one row per page there is no arc to follow.
  if (e.CircularIndent > 0 && per_page > 1) {
    // m is the page's middle and t the distance from it, 0 in the middle and 1 at the ends. Five
    // rows give m = 2 and t = 1, 0.5, 0, 0.5, 1; an indent of 0.2 then shifts by 0, 0.1, 0.2, 0.1,
    // 0 of the width, or by 0.2, 0.1, 0, 0.1, 0.2 when concave.
    const double m = (per_page - 1) / 2.0;
    const double t = std::min(1.0, std::abs(row - TopRow() - m) / m);
    const double k = e.CircularConcave ? e.CircularIndent * t : e.CircularIndent * (1 - t);
    const int shift = int(w * k);
    item.x += shift;
    // Taking off the full indent gives rows of equal width; taking off the shift keeps the right
    // edge in place.
    item.width -= e.CircularSameSize ? int(w * e.CircularIndent) : shift;
  }
  const int distance = std::abs(row - SelectedRow());
  // Other cells of the selected row have distance 0, so they stay plain unless RampMinDistance is
  // negative.
  const bool ramped = HasSelection() && !(column == SelectedColumn() && row == SelectedRow()) &&
                      distance > e.RampMinDistance && !(e.RampSizeMin >= 1 && e.RampAlphaMin >= 1);
  if (!ramped || w <= 0 || h <= 0) {
    PaintPlainItem(g, column, selected, item, row);
    return;
  }
  if (!cell_bitmap_ || cell_bitmap_->Width() != w || cell_bitmap_->Height() != h)
    cell_bitmap_ = std::make_unique<gfx::Bitmap>(w, h);
  {
    gfx::Graphics cell(*cell_bitmap_);
    // The bitmap is kept between cells of one size, so the previous cell's pixels must go.
    cell.Clear(0);
    cell.SetSmoothingMode(gfx::SmoothingMode::None);
    cell.SetPixelOffsetMode(gfx::PixelOffsetMode::None);
    cell.SetTextRenderingHint(gfx::TextRenderingHint::AntiAlias);
    // Moves the cell's corner to the bitmap's origin, so PaintPlainItem can work in the same
    // coordinates as on screen.
    cell.TranslateTransform(float(-rect.x), float(-rect.y));
    PaintPlainItem(cell, column, selected, item, row);
  }
  // The greatest distance the ramp spans: with five rows, 4 without a fixed row, 2 when the
  // selection is fixed on row 2.
  const int f = Display().FixedSelRow;
  const int far = f >= 0 ? std::max(f, per_page - f - 1) : per_page - 1;
  // A selection off the page would take r past 1 and give rows a negative size.
  const double r = far == 0 ? 0 : std::clamp(double(distance - e.RampMinDistance) / far, 0.0, 1.0);
  // r = 0 gives the maximum and r = 1 the minimum: from 100 % to 50 %, r = 0.25 gives 0.875.
  const double s = e.RampSizeMin + (e.RampSizeMax - e.RampSizeMin) * (1 - r);
  const double a = std::clamp(e.RampAlphaMin + (e.RampAlphaMax - e.RampAlphaMin) * (1 - r), 0.0, 1.0);
  gfx::RectF dest{float(rect.x), float(rect.y), float(w), float(h)};
  if (s < 1) {
    const int dw = std::max(0, int(w * s)), dh = std::max(0, int(h * s));
    const int dx = e.RampSizeHAlign == 1 ? (w - dw) / 2 : e.RampSizeHAlign == 2 ? w - dw : 0;
    const int dy = e.RampSizeVAlign == 1 ? (h - dh) / 2 : e.RampSizeVAlign == 2 ? h - dh : 0;
    dest = {float(rect.x + dx), float(rect.y + dy), float(dw), float(dh)};
  }
  const gfx::RectF source{0, 0, float(w), float(h)};
  if (a < 1) {
    gfx::ImageAttributes attributes;
    attributes.SetAlpha(float(a));
    g.DrawImage(*cell_bitmap_, dest, source, &attributes);
  } else {
    g.DrawImage(*cell_bitmap_, dest, source);
  }
}
