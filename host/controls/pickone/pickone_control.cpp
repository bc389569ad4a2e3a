/*
 * Turns the grid into a spinner of one row: the geometry puts an arrow band where the grid has its
 * header and its footer, and ApplyProperties forces the row to full height. Arrow clicks and the
 * wheel end in Navigate, which asks the grid for the neighbouring cell and then either selects it
 * or acts on the edge mode of that direction. SelectionChanged brings the selected row to the top,
 * which is what makes the step visible. Both bands are painted by PaintArrow, which works out from
 * focus, item count, selection and edge modes whether its arrow shows.
 */
#include "host/controls/pickone/pickone_control.h"

#include <algorithm>

#include "foundation/text_utils.h"
#include "host/controls/grid/grid_geometry.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/geometry.h"
#include "platform/gfx/graphics.h"

using solvan::oleauto::Variant;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemBool;

namespace {

// Edge modes as Display() holds them in OobLeft, OobRight, OobUp and OobDown. A value not listed
// here ends in the default case of Navigate, which reports out of bounds.
constexpr int kWrap = 1, kWrapNext = 2, kPrev = 3, kNext = 4, kSmart = 7, kSmartWrap = 8, kNextControl = 9,
              kPrevControl = 10;

// The arrow bands at the sides; the cells between them.
class TPickOneGeometry : public TGridGeometry {
 public:
  explicit TPickOneGeometry(TPickOneControl& control) : control_(control) {}
  ui::Rect HeaderRect(TGridControl& grid) override { return {0, 0, control_.ArrowSize(), grid.Height()}; }
  ui::Rect FooterRect(TGridControl& grid) override {
    const int a = control_.ArrowSize();
    return {grid.Width() - a, 0, a, grid.Height()};
  }
  ui::Rect SideRect(TGridControl&) override { return {}; }
  ui::Rect ItemsRect(TGridControl& grid) override {
    const int a = control_.ArrowSize();
    // In a control 200 wide with arrows of 40 the cells get x = 40 and a width of 120. The floor
    // of 0 matters when the two bands are wider than the control.
    return {a, 0, std::max(0, grid.Width() - 2 * a), grid.Height()};
  }
  ui::Rect CellRect(TGridControl& grid, int column, int row) override {
    // The grid's own rectangle takes no account of the bands, so it is moved right by one band and
    // narrowed by two: x 0, width 200 becomes x 40, width 120. An empty one is passed on as it is.
    ui::Rect r = TGridGeometry::CellRect(grid, column, row);
    if (r.Empty()) return r;
    const int a = control_.ArrowSize();
    return {r.x + a, r.y, std::max(0, r.width - 2 * a), r.height};
  }

 private:
  TPickOneControl& control_;
};

}  // namespace

TPickOneControl::TPickOneControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  TypeName = "pickone";
  arrows_always_ = ItemBool(Properties(), "arrows_always", false);
  SetGeometry(std::make_unique<TPickOneGeometry>(*this));
}

TPickOneControl::~TPickOneControl() = default;

void TPickOneControl::ApplyProperties(TDictionary* item) {
  if (item != nullptr) {
    // These must be written before the base reads the item; afterwards a theme's row_size of 0.5
    // would already have shaped the layout. The caller's dictionary itself is changed.
    item->SetValue("row_size", Variant(int32_t(1)));
    item->SetValue("row_space", Variant(int32_t(0)));
  }
  TGridControl::ApplyProperties(item);
  // A mode that leaves it out keeps the element's.
  arrows_always_ = ItemBool(item, "arrows_always", ItemBool(Properties(), "arrows_always", false));
}

int TPickOneControl::ArrowSize() {
  const TGridLayout& l = Layout();
  // The smaller side keeps the arrow within the row: a row of 40 in a column of 200 starts from
  // 40. When the scroll size resolves to nothing, that whole side is used, and the result is never
  // negative.
  const int m = std::min(l.RowHeight, l.ColumnWidth);
  const int size = ResolveRelativeSize(m, Display().ScrollSize, 1);
  return size > 0 ? size : std::max(m, 0);
}

void TPickOneControl::SelectionChanged() {
  // Only one row is visible, so the selected row has to become the top one.
  if (HasSelection()) SetTopRow(SelectedRow());
  TGridControl::SelectionChanged();
  // The cell and both arrows depend on the selection, so the whole control is repainted.
  InvalidateAll();
}

void TPickOneControl::InvalidateArrows() {
  InvalidateArea(GetHeaderRect());
  InvalidateArea(GetFooterRect());
}

void TPickOneControl::Navigate(int direction) {
  if (direction < dirLeft || direction > dirDown) return;
  const TGridDisplay& d = Display();
  // Indexed by direction, so the order here must follow the dir constants: left, right, up, down.
  // The range check above keeps the index inside the array.
  const int modes[] = {d.OobLeft, d.OobRight, d.OobUp, d.OobDown};
  const int mode = modes[direction];
  // Up and down never move the one row; left and right step through the list.
  TCellSearch found;
  if (direction == dirLeft || direction == dirRight) {
    // The items lie in rows, so left means the row above and right the row below. When no cell is
    // found at all, the edge modes are not consulted either.
    found = FindNextCell(direction == dirLeft ? dirUp : dirDown, false);
    if (!found.Found) return;
    if (!found.CrossedEdge) {
      SelectCell(found.Column, found.Row, false);
      InvalidateArrows();
      return;
    }
  }
  // Past the edge; up and down have no cell to wrap to.
  const bool can_wrap = found.Found;
  switch (mode) {
    case kWrap:
    case kWrapNext:
      if (can_wrap) {
        // With three items and the last one selected, a step right finds the first cell with
        // CrossedEdge set, and that cell is selected here.
        SelectCell(found.Column, found.Row, false);
      } else {
        OutOfBounds(direction);
      }
      break;
    case kPrev:
    case kNext:
      FindControlInDirection(direction);
      break;
    case kSmart:
      // A neighbouring control comes first; out of bounds is reported only when there is none.
      if (!FindControlInDirection(direction)) OutOfBounds(direction);
      break;
    case kSmartWrap:
      // Unlike kSmart this reports nothing: with no neighbour and no cell to wrap to, the step has
      // no effect.
      if (!FindControlInDirection(direction) && can_wrap) SelectCell(found.Column, found.Row, false);
      break;
    case kNextControl:
      FocusNextControl();
      break;
    case kPrevControl:
      FocusPreviousControl();
      break;
    default:
      OutOfBounds(direction);
      break;
  }
}

bool TPickOneControl::MouseWheel(const ui::WheelEvent& event) {
  // Only the sign of the delta counts, so a delta of -360 still moves one item. Zero goes right.
  Navigate(event.delta <= 0 ? dirRight : dirLeft);
  return true;
}

void TPickOneControl::FocusEnter() {
  TGridControl::FocusEnter();
  InvalidateArrows();
}

void TPickOneControl::FocusExit() {
  TGridControl::FocusExit();
  InvalidateArrows();
}

void TPickOneControl::PaintHeader(gfx::Graphics& g) { PaintArrow(g, true); }
void TPickOneControl::PaintFooter(gfx::Graphics& g) { PaintArrow(g, false); }

void TPickOneControl::PaintArrow(gfx::Graphics& g, bool left) {
  // Focus decides whether the arrows show, which is why FocusEnter and FocusExit repaint both
  // bands.
  if (!Focused() && !arrows_always_) return;
  if (Count() < 2 || (!arrows_always_ && Rows() == 0)) return;
  const TGridDisplay& d = Display();
  const int32_t index = SelectedIndex();
  // An arrow that would lead past the end is hidden unless its own side wraps. With three items
  // and index 2 the right arrow needs a wrapping OobRight, while the left one shows anyway.
  if (left && index < 1 && d.OobLeft != kWrap && d.OobLeft != kWrapNext) return;
  if (!left && index >= Count() - 1 && d.OobRight != kWrap && d.OobRight != kWrapNext) return;
  const ui::Rect band = left ? GetHeaderRect() : GetFooterRect();
  const int p = ResolveRelativeSize(Layout().RowHeight, d.InFramePadding, 0.5) + d.OutFramePadding;
  // The padding comes off every side: a band of 40 by 40 with p = 5 leaves 30 by 30. If nothing is
  // left, no arrow is drawn.
  const gfx::Rect r{band.x + p, band.y + p, band.width - 2 * p, band.height - 2 * p};
  if (r.width <= 0 || r.height <= 0) return;
  TImageResource* image = left ? Resources().ScrollUpImage.get() : Resources().ScrollDownImage.get();
  if (image != nullptr) {
    image->DrawStretched(g, r);
    return;
  }
  const gfx::SolidBrush brush(d.ScrollColor);
  if (left) {
    DrawLeftTriangle(g, r, nullptr, &brush);
  } else {
    DrawRightTriangle(g, r, nullptr, &brush);
  }
}
