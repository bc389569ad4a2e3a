/*
 * Turns a grid's size and display attributes into pixel figures, then answers rectangles from
 * them. UpdateLayout stores band sizes, row height, column width and rows per page in the grid's
 * layout; the rectangle methods combine those stored figures with the grid's current size, so
 * UpdateLayout must have run for that size first. Inside UpdateLayout the bands come first,
 * because relative rows and columns are shares of what the bands leave.
 */
#include "host/controls/grid/grid_geometry.h"

#include <algorithm>
#include <cmath>

#include "foundation/text_utils.h"
#include "host/controls/grid/grid_control.h"
#include "host/screens/resources/text_format_resource.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"

namespace ui = solvan::ui;

namespace {
// Every letter height and the descenders: the row fits any caption.
constexpr const char* kSampleText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789,`";
}  // namespace

void TGridGeometry::UpdateLayout(TGridControl& grid) {
  if (grid.Parent() == nullptr) return;
  const TGridDisplay& d = grid.Display();
  TGridLayout& l = grid.MutableLayout();
  const int h = grid.Height(), w = grid.Width();
  // A fixed header keeps the height already stored, except that "top-bottom" below still
  // overwrites it.
  if (!grid.HeaderHeightFixed()) l.HeaderHeight = 0;
  l.FooterHeight = 0;
  l.SideWidth = 0;
  if (d.ScrollPosition == "top-bottom") {
    l.HeaderHeight = l.FooterHeight = ResolveRelativeSize(h, d.ScrollSize, 0.5);
  } else if (d.ScrollPosition == "bottom") {
    l.FooterHeight = ResolveRelativeSize(h, d.ScrollSize, 0.5);
  } else if (d.ScrollPosition == "right") {
    l.SideWidth = ResolveRelativeSize(w, d.ScrollSize, 0.5);
  }

  const TGridResources& r = grid.Resources();
  if (d.RowSize != 0) {
    // A RowSize above 1 is in pixels, otherwise it is a share of the height between the bands:
    // 0.25 of 400 gives 100.
    l.RowHeight = d.RowSize > 1 ? int(d.RowSize) : int(d.RowSize * (h - l.FooterHeight - l.HeaderHeight));
  } else if (r.SelectedTextFormat && r.UnselectedTextFormat) {
    // The one-pixel bitmap only supplies a graphics object to measure with.
    solvan::gfx::Bitmap scratch(1, 1);
    solvan::gfx::Graphics g(scratch);
    const solvan::gfx::Rect client{0, 0, w, h};
    const int text = std::max(r.SelectedTextFormat->MeasureText(g, kSampleText, client).height,
                              r.UnselectedTextFormat->MeasureText(g, kSampleText, client).height);
    // Paddings count twice, for top and bottom, RowSpace once. With text 18, resolved paddings 2
    // and 3 and RowSpace 4 the row is 20 + 2 * 5 + 4 = 34.
    l.RowHeight = text + 2 + 2 * (ResolveRelativeSize(text + 2, d.InFramePadding, 0.5) + d.OutFramePadding) +
                  d.RowSpace;
  } else {
    l.RowHeight = 24;
  }

  const int columns = grid.Columns();
  if (d.ColSize == 0) {
    // The columns share what the gaps leave: 3 columns with ColSpace 5 in 310 pixels get (310 -
    // 10) / 3 = 100. The max avoids a division by zero when there are no columns.
    l.ColumnWidth = int(std::lround(double(w - l.SideWidth - d.ColSpace * (columns - 1)) / std::max(columns, 1)));
  } else if (d.ColSize <= 1) {
    l.ColumnWidth = int(std::lround(d.ColSize * (w - l.SideWidth)));
  } else {
    l.ColumnWidth = int(std::lround(d.ColSize));
  }
  if (d.SquareCells) {
    // With relative rows the smaller side wins, so row 80 and column 100 give 80 by 80. Otherwise
    // the column width alone decides and replaces the row height.
    if (d.RowSize > 0 && d.RowSize <= 1) l.ColumnWidth = std::min(l.RowHeight, l.ColumnWidth);
    l.RowHeight = l.ColumnWidth;
  }
  // A partly fitting row is not counted: 400 pixels with rows of 150 give 2.
  l.RowsPerPage = l.RowHeight == 0 ? 0 : (h - l.FooterHeight - l.HeaderHeight) / l.RowHeight;
}

ui::Rect TGridGeometry::HeaderRect(TGridControl& grid) {
  return {0, 0, grid.Width(), grid.Layout().HeaderHeight};
}

ui::Rect TGridGeometry::FooterRect(TGridControl& grid) {
  const int f = grid.Layout().FooterHeight;
  return {0, grid.Height() - f, grid.Width(), f};
}

ui::Rect TGridGeometry::SideRect(TGridControl& grid) {
  const TGridLayout& l = grid.Layout();
  return {grid.Width() - l.SideWidth, l.HeaderHeight, l.SideWidth, grid.Height() - l.HeaderHeight - l.FooterHeight};
}

ui::Rect TGridGeometry::ItemsRect(TGridControl& grid) {
  const TGridLayout& l = grid.Layout();
  return {0, l.HeaderHeight, grid.Width() - l.SideWidth, grid.Height() - l.HeaderHeight - l.FooterHeight};
}

ui::Rect TGridGeometry::CellRect(TGridControl& grid, int column, int row) {
  if (column < 0 || column >= grid.Columns() || row < 0 || row >= grid.Rows()) return {};
  const TGridLayout& l = grid.Layout();
  const TGridDisplay& d = grid.Display();
  const ui::Rect items = ItemsRect(grid);
  const int c = d.CenterCells ? (items.width - l.ColumnWidth * grid.Columns()) / grid.Columns() : 0;
  const int left = column * l.ColumnWidth + c / 2 + column * d.ColSpace;
  int right = left + l.ColumnWidth;
  // Rounded-up widths can pass the edge: 3 columns in 101 pixels get 34 each, and the last is cut
  // from 102 to 101. PaintItems would skip it otherwise.
  if (grid.Columns() > 1) right = std::min(right, items.Right());
  // Rows before TopRow get a top above the items area; the rectangle is not clipped.
  const int top = (row - grid.TopRow()) * l.RowHeight + l.HeaderHeight;
  return {left, top, right - left, l.RowHeight};
}
