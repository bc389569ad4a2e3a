// The in-place ticker ("inplace-ticker"): a box showing one item of a list
// at a time, moving on every few seconds with an optional transition (fade,
// slides, shrinks) over ten 50 ms steps. Each item is drawn with the first
// cell template whose condition accepts it. Plug-ins fill the list through
// ISolvanTicker.get_Items.
//
// Threading: user-interface thread only; both timers run on the window
// layer's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/controls/grid/layout_cells.h"
#include "host/screens/controls/base_control.h"
#include "interfaces/host.h"
#include "platform/ui/timer.h"

class TFrameResource;
class TSolvanItemList;
namespace solvan::gfx {
class Bitmap;
}

// A cell template with a condition on the item: its "when" value must match
// the "matches" mask.
class TTickerCells : public TLayoutCells {
 public:
  TTickerCells(TResourceStack* stack, const std::string& default_text_format, xmlNode* node);
  bool Matches(ISolvanItem* item) const { return solvan::controls::CellsConditionMatches(item, When, Mask); }
  std::string When, Mask;
};

class TInplaceTickerControl : public TBaseControl {
 public:
  TInplaceTickerControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TInplaceTickerControl() override;

  void LoadChildNodes(xmlNode* element) override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;
  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;

  ISolvanItemList* Items() const;
  const std::vector<std::unique_ptr<TTickerCells>>& Templates() const { return templates_; }
  int32_t CurrentIndex() const { return index_; }
  // 255: no transition under way.
  int Level() const { return level_; }
  // -1 fading out, 0 idle, 1 fading in.
  int Phase() const { return phase_; }
  int32_t Duration() const { return duration_; }
  // The item shown anew at once, with a full duration before the next.
  void Restart();
  // The timers' steps, as they fire.
  void ItemTimerFired();
  void TransitionTimerFired();

 protected:
  void PaintControl(const Rect& clip) override;

 private:
  bool AnyEffect() const { return fade_ || h_slide_ != 0 || v_slide_ != 0 || h_shrink_ || v_shrink_; }
  void PaintTransition(solvan::gfx::Graphics& g, TTickerCells& cells, ISolvanItem* item, const Rect& content);
  void ImageReady(int32_t tag);

  solvan::com::ComPtr<TSolvanItemList> items_;
  std::vector<std::unique_ptr<TTickerCells>> templates_;
  int32_t index_ = 0;
  int32_t duration_ = 5;
  solvan::ui::Timer item_timer_;
  solvan::ui::Timer transition_timer_{50};
  int phase_ = 0;
  int level_ = 255;
  bool fade_ = true;
  int h_slide_ = 0, v_slide_ = 0;
  bool h_shrink_ = false, v_shrink_ = false;
  double padding_ = 0;
  std::string text_format_;
  std::unique_ptr<TFrameResource> selected_frame_, unselected_frame_;
  std::unique_ptr<ImageResizerHandle> resizer_;
  std::unique_ptr<solvan::gfx::Bitmap> bitmap_;
};
