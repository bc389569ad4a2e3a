// The effects menu ("effects_menu"): a grid whose rows farther from the
// selection are drawn smaller and more transparent (the ramp) and whose rows
// may be indented along an arc (the circular indent). Plug-ins use it as a
// menu.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>

#include "host/controls/grid/grid_control.h"

namespace solvan::gfx {
class Bitmap;
}

class TEffectsMenu : public TGridControl {
 public:
  struct TEffects {
    int RampMinDistance = 0;
    double RampAlphaMax = 1, RampAlphaMin = 1, RampSizeMax = 1, RampSizeMin = 1;
    int RampSizeHAlign = 1, RampSizeVAlign = 1;  // 0 near, 1 centre, 2 far
    double CircularIndent = 0;
    bool CircularSameSize = true;
    bool CircularConcave = false;
  };

  TEffectsMenu(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TEffectsMenu() override;

  void ApplyProperties(TDictionary* item) override;
  void PaintItem(solvan::gfx::Graphics& graphics, int column, bool selected, const Rect& rect, int row) override;
  // Every row's look depends on the selection: the whole control repaints.
  void SelectCell(int column, int row, bool force) override;

  const TEffects& Effects() const { return effects_; }

 protected:
  // The item painted as the grid paints it.
  virtual void PaintPlainItem(solvan::gfx::Graphics& graphics, int column, bool selected, const Rect& rect, int row) {
    TGridControl::PaintItem(graphics, column, selected, rect, row);
  }

 private:
  TEffects effects_;
  std::unique_ptr<solvan::gfx::Bitmap> cell_bitmap_;
};
