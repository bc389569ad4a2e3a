// The slider control ("slider" in screen files): a value between Min and Max
// shown as a filled track with an optional thumb, ticks, a highlighted region
// and a caption. Seek and progress bars set it; the user drags it, clicks the
// track or steps it with the arrow commands, and every change the user makes
// is sent as "position-changed".
//
// Every setter keeps Min <= Position <= Max. Values outside the range are
// refused, never clamped, so stepping past an end leaves the position alone.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "host/screens/controls/base_control.h"
#include "platform/gfx/types.h"

class TBorderResource;
class TFrameResource;
class TGradientResource;
class TImageResource;
class TTextFormatResource;
namespace solvan::gfx {
class Pen;
}

class TSliderControl : public TBaseControl {
 public:
  TSliderControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TSliderControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // The arrow and jump commands; other messages go to the base.
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  // True when x was taken (it differs and lies in [Min, Max]); repaints.
  bool SetPosition(double x);
  // SetPosition, and "position-changed" when it took the value.
  bool ChangePosition(double x);
  void PutMin(double value);
  void PutMax(double value);
  void PutRegionStart(double value);
  void PutRegionEnd(double value);
  void PutCaption(const std::string& caption);
  void PutTicks(double ticks);

  double Position() const { return position_; }
  double Min() const { return min_; }
  double Max() const { return max_; }
  double RegionStart() const { return region_start_; }
  double RegionEnd() const { return region_end_; }
  double Increment() const { return increment_; }
  double Ticks() const { return ticks_; }
  bool Vertical() const { return vertical_; }

  // The track: the client area, shortened at both ends by half the smaller
  // side when there is a thumb so that the thumb centres on the end values.
  solvan::gfx::Rect Track() const;
  solvan::gfx::Rect ThumbRect() const;

 protected:
  void PaintControl(const Rect& clip) override;
  void Click() override;
  void FocusEnter() override;
  void FocusExit() override;
  void MouseDown(const solvan::ui::MouseEvent& e) override;
  void MouseMove(const solvan::ui::MouseEvent& e) override;
  void MouseUp(const solvan::ui::MouseEvent& e) override;

 private:
  struct Line {
    float x1, y1, x2, y2;
  };
  double Fraction(double value) const;
  Line LineAt(double fraction) const;
  bool HasThumb() const;
  void DrawCaption(solvan::gfx::Graphics& g, const solvan::gfx::Rect& track);

  double min_ = 0, max_ = 100, position_ = 0, region_start_ = 0, region_end_ = 0, increment_ = 1, ticks_ = 0;
  bool vertical_ = false;
  std::string position_text_;
  bool position_taken_ = false;
  int padding_ = 0;
  std::string caption_;
  bool caption_at_position_ = false;
  bool hot_track_ = false;
  bool allow_commands_ = true;
  bool dragging_ = false;

  std::unique_ptr<solvan::gfx::Pen> tick_pen_;
  std::unique_ptr<TGradientResource> gradient_, region_gradient_;
  std::unique_ptr<TBorderResource> sel_border_, unsel_border_;
  std::unique_ptr<TImageResource> sel_back_, unsel_back_, sel_front_, unsel_front_, sel_pos_, unsel_pos_, region_image_;
  std::unique_ptr<TFrameResource> sel_frame_, unsel_frame_;
  std::unique_ptr<TTextFormatResource> text_format_;
};
