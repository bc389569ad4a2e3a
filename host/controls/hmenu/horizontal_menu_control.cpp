/*
 * Shows the items of a grid as one horizontal strip that slides over the whole list. The base
 * class still keeps items in rows and columns; here a cell is turned into a list position, row *
 * columns + column, and first_visible_ says which position stands at the strip's left end.
 * window_position_ is the slot that Navigate steps through before it lets the strip slide.
 * Painting and cell rectangles derive from first_visible_, so it has to be set before a selection
 * is made or a repaint is requested.
 */
#include "host/controls/hmenu/horizontal_menu_control.h"

#include <algorithm>

#include "foundation/text_utils.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/geometry.h"
#include "platform/gfx/graphics.h"

using solvan::oleauto::Variant;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;

namespace {

// Edge modes that wrap the strip around its ends.
bool Wraps(int mode) { return mode == emWrap || mode == emWrapNext; }

gfx::Rect ToGfx(const ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

void THorizontalMenuControl::ApplyProperties(TDictionary* item) {
  if (item != nullptr) {
    // One row of cells, with the header and footer bands as the arrow areas.
    item->SetValue("row_size", Variant("1"));
    // These values replace whatever the item carried, and they must be in place before the base
    // class reads the item below.
    item->SetValue("row_space", Variant("0"));
    item->SetValue("scroll_position", Variant("top-bottom"));
  }
  TGridControl::ApplyProperties(item);
}

int THorizontalMenuControl::ArrowWidth() {
  const int width = ResolveRelativeSize(Columns() * Layout().ColumnWidth, Display().ScrollSize, 1);
  // The inner max keeps the upper limit from falling below 0, since std::clamp is undefined when
  // its limits are reversed.
  return std::clamp(width, 0, std::max(Width(), 0));
}

ui::Rect THorizontalMenuControl::GetHeaderRect() {
  const int width = ArrowWidth();
  if (Layout().HeaderHeight <= 0 || width <= 0) return {};
  return {0, 0, width, Height()};
}

ui::Rect THorizontalMenuControl::GetFooterRect() {
  const int width = ArrowWidth();
  if (Layout().FooterHeight <= 0 || width <= 0) return {};
  return {Width() - width, 0, width, Height()};
}

ui::Rect THorizontalMenuControl::GetItemsRect() {
  const int left = GetHeaderRect().width, right = GetFooterRect().width;
  return {left, 0, std::max(Width() - left - right, 0), Height()};
}

ui::Rect THorizontalMenuControl::GetCellRect(int column, int row) {
  const int columns = Columns();
  if (column < 0 || column >= columns || row < 0 || row >= Rows()) return {};
  // d is the slot in the strip. With 4 columns and first_visible_ 2, cell (1, 1) is position 5 and
  // slot 3, the last one; position 6 would be slot 4 and gets an empty rectangle. The check above
  // also rejects a column count of 0, which is divided by further down.
  const int d = row * columns + column - first_visible_;
  if (d < 0 || d >= columns) return {};
  // Without arrow areas the cells share the whole width.
  const Rect items = GetItemsRect();
  const int space = Display().ColSpace;
  // The division rounds down: 4 columns with a space of 10 in 300 pixels give (300 - 30) / 4 = 67,
  // and 2 pixels stay free on the right.
  const int width = std::max((items.width - (columns - 1) * space) / columns, 0);
  return {items.x + d * (width + space), 0, width, Height()};
}

void THorizontalMenuControl::PaintItems(gfx::Graphics& graphics, const Rect& clip) {
  const int columns = Columns();
  for (int cell = 0; cell < columns; ++cell) {
    const int position = first_visible_ + cell;
    // first_visible_ can be negative: wrapping to the left with 3 items in 5 columns sets it to
    // -2, so slots 0 and 1 stay blank and the items take slots 2 to 4.
    if (position < 0 || position >= Count()) continue;
    const int column = position % columns, row = position / columns;
    const Rect rect = GetCellRect(column, row);
    const Rect area = rect.Intersect(clip);
    if (area.Empty()) continue;
    const gfx::GraphicsState state = graphics.Save();
    try {
      graphics.SetClip(ToGfx(area), gfx::CombineMode::Intersect);
      PaintCell(graphics, column, rect, row);
    } catch (...) {
      // The clip must be undone on this path too, or whatever is drawn next would stay limited to
      // this cell.
      graphics.Restore(state);
      throw;
    }
    graphics.Restore(state);
  }
}

bool THorizontalMenuControl::ArrowsShown() {
  const TGridDisplay& d = Display();
  if (!Focused() && !d.ScrollAlways) return false;
  if (Count() < 2) return false;
  return d.ScrollAlways || Rows() > 0;
}

bool THorizontalMenuControl::LeftArrowVisible() {
  if (!ArrowsShown() || GetHeaderRect().Empty()) return false;
  // With a wrapping edge the arrow shows even at the start of the list, because a step to the left
  // still leads somewhere.
  return first_visible_ >= 1 || Wraps(Display().OobLeft);
}

bool THorizontalMenuControl::RightArrowVisible() {
  if (!ArrowsShown() || GetFooterRect().Empty()) return false;
  return first_visible_ + Columns() < Count() || Wraps(Display().OobRight);
}

void THorizontalMenuControl::PaintArrow(gfx::Graphics& graphics, bool left) {
  if (!(left ? LeftArrowVisible() : RightArrowVisible())) return;
  const TGridDisplay& d = Display();
  const Rect area = left ? GetHeaderRect() : GetFooterRect();
  const int inset = ResolveRelativeSize(Layout().RowHeight, d.InFramePadding, 0.5) + d.OutFramePadding;
  // The inset is taken off on both sides, so a narrow or low band can end up with no room, and
  // then no arrow is drawn.
  const gfx::Rect r{area.x + inset, area.y + inset, area.width - 2 * inset, area.height - 2 * inset};
  if (r.width <= 0 || r.height <= 0) return;
  TImageResource* image = left ? Resources().ScrollUpImage.get() : Resources().ScrollDownImage.get();
  if (image != nullptr) {
    image->Draw(graphics, r, 1, 1, true, 0);
    return;
  }
  const gfx::SolidBrush brush(d.ScrollColor);
  if (left) {
    DrawLeftTriangle(graphics, r, nullptr, &brush);
  } else {
    DrawRightTriangle(graphics, r, nullptr, &brush);
  }
}

void THorizontalMenuControl::PaintHeader(gfx::Graphics& graphics) { PaintArrow(graphics, true); }
void THorizontalMenuControl::PaintFooter(gfx::Graphics& graphics) { PaintArrow(graphics, false); }

// Slides the strip just far enough to show the cell. With 4 columns and the strip at 0, position 5
// moves it to 5 - 4 + 1 = 2, showing 2 to 5. A slide shifts all the cells and so needs a full
// repaint.
void THorizontalMenuControl::SelectCell(int column, int row, bool force) {
  if (column == 0 && row == 0) first_visible_ = window_position_ = 0;
  if (!CanSelectCell(column, row)) return;
  const int columns = std::max(Columns(), 1);
  const int index = row * columns + column;
  if (index < first_visible_) {
    first_visible_ = index;
    TGridControl::SelectCell(column, row, force);
    InvalidateAll();
  } else if (index < first_visible_ + columns) {
    TGridControl::SelectCell(column, row, force);
  } else {
    first_visible_ = index - columns + 1;
    TGridControl::SelectCell(column, row, force);
    InvalidateAll();
  }
}

// Moves one item to the left or right. The selection first walks through the slots of the strip,
// and the strip slides once it stands in the outermost one. Up and down have no row to go to and
// look for another control instead.
void THorizontalMenuControl::Navigate(int direction) {
  if (direction == dirUp || direction == dirDown) {
    FindControlInDirection(direction);
    return;
  }
  if (direction != dirLeft && direction != dirRight) return;
  const int columns = Columns(), count = Count();
  if (columns <= 0 || count == 0 || !HasSelection()) return;
  const bool left = direction == dirLeft;
  const int mode = left ? Display().OobLeft : Display().OobRight;
  const int c = SelectedColumn(), r = SelectedRow();
  const int position = r * columns + c;

  int target_column = 0, target_row = 0, wrap_first = 0, wrap_window = 0;
  bool wrapped = false, slid = false;
  int first = first_visible_, window = window_position_;
  if (left && c <= 0 && r <= 0) {
    wrapped = true;
    // The last item's cell (also when the count is a multiple of the columns).
    target_column = (count - 1) % columns;
    target_row = (count - 1) / columns;
    // Puts the last item into the last slot: with 7 items in 3 columns the strip starts at 4 and
    // shows 4 to 6.
    wrap_first = count - columns;
    wrap_window = columns - 1;
  } else if (!left && ((first + columns >= count && window == columns - 1) || position + 1 >= count)) {
    // At the end of the list (also of one shorter than the strip, where the
    // window position never reaches the last cell).
    wrapped = true;
  } else if (left) {
    // Stepping left from column 0 continues in the last column of the row above: with 3 columns,
    // position 3 goes to cell (2, 0), position 2.
    target_column = c > 0 ? c - 1 : columns - 1;
    target_row = c > 0 ? r : r - 1;
    if (window > 0) {
      --window;
    } else {
      --first;
      slid = true;
    }
  } else {
    target_column = c < columns - 1 ? c + 1 : 0;
    target_row = c < columns - 1 ? r : r + 1;
    if (window < columns - 1) {
      ++window;
    } else {
      ++first;
      slid = true;
    }
  }

  if (wrapped) {
    // "select" and "back" are reported here, unlike in the grid.
    bool select = false;
    TEdgeSteps steps;
    steps.OutOfBounds = [&] { OutOfBounds(direction); };
    steps.Wrap = [&] { select = true; };
    LeaveByEdge(mode, direction, steps);
    // For modes that do not wrap, LeaveByEdge has done all there is to do, and the strip must stay
    // as it is.
    if (!select) return;
    // Set before SelectCell, which then finds the target inside the strip and does not slide it
    // again. At the right edge the targets are still 0, which means the first item.
    first_visible_ = wrap_first;
    window_position_ = wrap_window;
    SelectCell(target_column, target_row, false);
    InvalidateAll();
    return;
  }
  first_visible_ = first;
  window_position_ = window;
  if (slid) {
    SelectCell(target_column, target_row, false);
  } else {
    SelectIndex(target_row * columns + target_column);
  }
  InvalidateAll();
}

void THorizontalMenuControl::PageDown() {
  if (!HasSelection()) return;
  const int columns = std::max(Columns(), 1);
  // May be one past the last item: with 7 items in 3 columns, paging from 5 gives 7, an empty
  // cell, and the search to the left starts there.
  const int start = std::min(SelectedIndex() + columns, Count());
  const TCellSearch found = FindCell(start % columns, start / columns, dirLeft, true);
  if (found.Found && found.Column >= 0) SelectCell(found.Column, found.Row, false);
}

void THorizontalMenuControl::PageUp() {
  if (!HasSelection()) return;
  const int columns = std::max(Columns(), 1);
  const int start = SelectedIndex() - columns;
  if (start < 0) {
    SelectCell(0, 0, false);
    return;
  }
  // Searches to the right, back towards the old selection, when the cell one strip width earlier
  // cannot be selected.
  const TCellSearch found = FindCell(start % columns, start / columns, dirRight, true);
  if (found.Found && found.Column >= 0) SelectCell(found.Column, found.Row, false);
}

bool THorizontalMenuControl::MouseWheel(const ui::WheelEvent& event) {
  // One event is one step, however large its delta, and a delta of 0 counts as a step to the
  // right.
  Navigate(event.delta > 0 ? dirLeft : dirRight);
  return true;
}
