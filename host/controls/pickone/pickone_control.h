// The pick-one ("pickone"): a spinner showing one row, the selected one,
// between a left and a right arrow; left, right, the arrows and the wheel
// step to the previous or next item. Plug-ins use it as a menu.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>

#include "host/controls/grid/grid_control.h"

class TPickOneControl : public TGridControl {
 public:
  TPickOneControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TPickOneControl() override;

  // One full-height row whatever the attributes say.
  void ApplyProperties(TDictionary* item) override;
  void PaintHeader(solvan::gfx::Graphics& graphics) override;
  void PaintFooter(solvan::gfx::Graphics& graphics) override;
  void SelectionChanged() override;
  void ScrollUpClicked() override { Navigate(dirLeft); }
  void ScrollDownClicked() override { Navigate(dirRight); }
  void Navigate(int direction) override;

  // The width of either arrow band.
  int ArrowSize();
  bool ArrowsAlways() const { return arrows_always_; }

 protected:
  bool MouseWheel(const solvan::ui::WheelEvent& event) override;
  void FocusEnter() override;
  void FocusExit() override;

 private:
  void PaintArrow(solvan::gfx::Graphics& graphics, bool left);
  void InvalidateArrows();

  bool arrows_always_ = false;
};
