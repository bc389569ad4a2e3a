// The horizontal menu ("horizontal_menu"): a grid shown as one strip of
// Columns cells sliding over the whole list, with a left and a right arrow at
// its ends. Left and right move along the list and slide the strip at its
// edges; up and down leave the control. Everything else is the grid's.
//
// Threading: user-interface thread only.
#pragma once

#include "host/controls/grid/grid_control.h"

class THorizontalMenuControl : public TGridControl {
 public:
  using TGridControl::TGridControl;

  void ApplyProperties(TDictionary* item) override;
  // The left and right arrow areas; empty when "scroll_size" gives none.
  Rect GetHeaderRect() override;
  Rect GetFooterRect() override;
  Rect GetItemsRect() override;
  // Only the cells of the list positions the strip shows.
  Rect GetCellRect(int column, int row) override;
  void PaintItems(solvan::gfx::Graphics& graphics, const Rect& clip) override;
  void PaintHeader(solvan::gfx::Graphics& graphics) override;
  void PaintFooter(solvan::gfx::Graphics& graphics) override;
  void Navigate(int direction) override;
  void PageUp() override;
  void PageDown() override;
  void SelectCell(int column, int row, bool force) override;
  void ScrollUpClicked() override { Navigate(dirLeft); }
  void ScrollDownClicked() override { Navigate(dirRight); }

  // The list position in the strip's first cell (negative: leading cells empty).
  int FirstVisibleIndex() const { return first_visible_; }
  // The selection's cell in the strip.
  int WindowPosition() const { return window_position_; }
  // Whether each arrow shows now.
  bool LeftArrowVisible();
  bool RightArrowVisible();

 protected:
  bool MouseWheel(const solvan::ui::WheelEvent& event) override;

 private:
  int ArrowWidth();
  bool ArrowsShown();
  void PaintArrow(solvan::gfx::Graphics& graphics, bool left);

  int first_visible_ = 0;
  int window_position_ = 0;
};
