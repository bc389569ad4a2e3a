// The geometry of a grid: its bands, row height, column width, rows per page
// and cell rectangles. Selection and paging read only what the geometry
// answers, so a derived control (or a test) may lay its cells out otherwise.
//
// Threading: user-interface thread only.
#pragma once

#include "platform/ui/geometry.h"

class TGridControl;

// The layout figures, in pixels, recomputed by UpdateLayout.
struct TGridLayout {
  int HeaderHeight = 0;
  int FooterHeight = 0;
  int SideWidth = 0;
  int RowHeight = 24;
  int ColumnWidth = 0;
  int RowsPerPage = 0;
};

class TGridGeometry {
 public:
  virtual ~TGridGeometry() = default;
  // Recomputes grid's layout figures (MutableLayout) from its size and display attributes.
  virtual void UpdateLayout(TGridControl& grid);
  virtual solvan::ui::Rect HeaderRect(TGridControl& grid);
  virtual solvan::ui::Rect FooterRect(TGridControl& grid);
  virtual solvan::ui::Rect SideRect(TGridControl& grid);
  // The client rectangle without the bands.
  virtual solvan::ui::Rect ItemsRect(TGridControl& grid);
  // Empty for a cell outside the grid.
  virtual solvan::ui::Rect CellRect(TGridControl& grid, int column, int row);
};
