/*
 * Holds a number between two ends and turns it into pixels and back. Commands, track clicks and
 * drags go through ChangePosition, which sends "position-changed" once SetPosition has taken the
 * value; plug-ins reach SetPosition directly and cause no message. Painting builds on Track,
 * Fraction and LineAt, and the mouse code measures against the same Track, so a change to one of
 * them moves both the picture and the hit areas. The starting value is read from its text only at
 * the first paint; until then the position is the minimum unless something sets it.
 */
#include "host/controls/slider/slider_control.h"

#include <algorithm>
#include <cmath>

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/slider.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::TryStrToFloatDot;

namespace {

namespace gfx = solvan::gfx;
using solvan::controls::ItemBool;
using solvan::controls::ItemText;

// The slider is fetched anew inside each lambda and not kept, so that a throw from Control()
// happens within Safe.
class TSliderControlIntf : public TControlInterfaceOf<ISolvanSlider> {
 public:
  explicit TSliderControlIntf(TSliderControl* slider) : TControlInterfaceOf(slider) {}

  HRESULT get_Position(double* position) override {
    return Safe([&] { *position = Slider().Position(); }, position);
  }
  HRESULT put_Position(double position) override {
    // The result of SetPosition is dropped: after a refused value the caller has to read Position
    // to notice.
    return Safe([&] { Slider().SetPosition(position); });
  }
  HRESULT get_Min(double* value) override {
    return Safe([&] { *value = Slider().Min(); }, value);
  }
  HRESULT put_Min(double value) override {
    return Safe([&] { Slider().PutMin(value); });
  }
  HRESULT get_Max(double* value) override {
    return Safe([&] { *value = Slider().Max(); }, value);
  }
  HRESULT put_Max(double value) override {
    return Safe([&] { Slider().PutMax(value); });
  }
  HRESULT put_RegionEnd(double value) override {
    return Safe([&] { Slider().PutRegionEnd(value); });
  }
  HRESULT put_RegionStart(double value) override {
    return Safe([&] { Slider().PutRegionStart(value); });
  }
  HRESULT put_Caption(const std::string& caption) override {
    return Safe([&] { Slider().PutCaption(caption); });
  }
  HRESULT put_Ticks(double ticks) override {
    return Safe([&] { Slider().PutTicks(ticks); });
  }
  HRESULT get_TabStop(VARIANT_BOOL* tab_stop) override {
    return Safe([&] { *tab_stop = ToVariantBool(Slider().TabStop()); }, tab_stop);
  }
  HRESULT put_TabStop(VARIANT_BOOL tab_stop) override {
    // Every value but VARIANT_FALSE counts as true, not just VARIANT_TRUE.
    return Safe([&] { Slider().SetTabStop(tab_stop != VARIANT_FALSE); });
  }

 private:
  // Control() throws once the control is gone, so a freed slider is never touched.
  TSliderControl& Slider() const { return static_cast<TSliderControl&>(Control()); }
};

double Number(TDictionary* p, const char* name, double def) {
  const std::string text = ItemText(p, name);
  // The default stands in for a missing or empty text only; other text goes to the parser.
  return text.empty() ? def : StrToFloatDot(text);
}

gfx::RectF ToF(const gfx::Rect& r) { return {float(r.x), float(r.y), float(r.width), float(r.height)}; }

// Takes by off every side, so the size falls by twice as much: 100 by 20 shrunk by 2 is 96 by 16.
gfx::Rect Shrink(const gfx::Rect& r, int by) { return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by}; }

}  // namespace

TSliderControl::TSliderControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                               TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "slider";
  TDictionary* p = Properties();
  min_ = Number(p, "min", 0);
  // A maximum below the minimum is raised to it: 50 and 10 give the range 50 to 50, for which
  // Fraction returns 0.
  max_ = std::max(Number(p, "max", 100), min_);
  position_ = min_;
  position_text_ = ItemText(p, "position");
  increment_ = Number(p, "increment", 1);
  // Written as a negation so that a NaN is replaced as well as zero and negative steps.
  if (!(increment_ > 0)) increment_ = 1;
  const std::string orientation = ItemText(p, "orientation");
  // Anything but an empty text or "horizontal" makes the slider vertical.
  vertical_ = !orientation.empty() && !SameText(orientation, "horizontal");
  region_start_ = Number(p, "region_start", 0);
  region_end_ = Number(p, "region_end", 0);
  ticks_ = Number(p, "ticks", 0);
  padding_ = int(Number(p, "padding", 0));
  caption_ = ItemText(p, "caption");
  caption_at_position_ = ItemBool(p, "caption_at_position", false);
  hot_track_ = ItemBool(p, "hot_track", false);
  allow_commands_ = ItemBool(p, "allow_commands", true);
  SetTabStop(ItemBool(p, "tab_stop", true));
  // Without a stack the resources below stay null, which is why the paint code tests each one
  // before using it.
  if (stack == nullptr) return;
  const TResourceStack& s = *stack;
  auto image = [&](const char* name) { return LoadImageResource(s, ItemText(p, name), false); };
  auto border = [&](const char* name) { return GetBorderResource(s, ItemText(p, name), false); };
  auto gradient = [&](const char* name) { return GetGradientResource(s, ItemText(p, name), false); };
  tick_pen_ = GetPenResource(s, ItemText(p, "tick_pen"), true);
  gradient_ = gradient("gradient");
  region_gradient_ = gradient("region_gradient");
  sel_border_ = border("sel_border");
  unsel_border_ = border("unsel_border");
  sel_back_ = image("sel_back_image");
  unsel_back_ = image("unsel_back_image");
  sel_front_ = image("sel_front_image");
  unsel_front_ = image("unsel_front_image");
  sel_pos_ = image("sel_pos_image");
  unsel_pos_ = image("unsel_pos_image");
  region_image_ = image("region_image");
  const std::string selection = ItemText(p, "selection");
  if (!selection.empty()) {
    auto sel = GetSelectionResource(s, selection);
    auto frame = [&](const char* mode) -> std::unique_ptr<TFrameResource> {
      // The selection resource names one frame for each mode; without a name the pointer stays
      // null and the back image is used.
      const std::string name = sel->GetValue(mode, "frame").str();
      return name.empty() ? nullptr : GetFrameResource(s, name, false);
    };
    sel_frame_ = frame("selected");
    unsel_frame_ = frame("unselected");
  }
  text_format_ = GetTextFormatResource(s, ItemText(p, "text_format"), true);
}

TSliderControl::~TSliderControl() = default;

ComPtr<ISolvanControl> TSliderControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanSlider*>(new TSliderControlIntf(this)));
}

bool TSliderControl::SetPosition(double x) {
  // The negated range test also refuses a NaN. With a range of 0 to 100, a step of 10 from 95 asks
  // for 105 and the position stays at 95.
  if (x == position_ || !(x >= min_ && x <= max_)) return false;
  position_ = x;
  Invalidate();
  return true;
}

bool TSliderControl::ChangePosition(double x) {
  // The position is already in place when the message goes out, so a receiver that reads it back
  // gets the new value.
  if (!SetPosition(x)) return false;
  if (ComPtr<ISolvanMessage> m = NewControlMessage("position-changed")) {
    OleCheck(m->put_Values(Variant("position"), Variant(position_)));
    OleCheck(m->Send());
  }
  return true;
}

void TSliderControl::PutMin(double value) {
  if (value == min_) return;
  min_ = value;
  // Whatever now lies below the minimum is pulled up to it: raising it from 0 to 30 moves a
  // position of 20 to 30 and an unset region of 0 to 0 to 30 to 30, which still paints nothing. No
  // message is sent.
  position_ = std::max(position_, min_);
  region_start_ = std::max(region_start_, min_);
  region_end_ = std::max(region_end_, min_);
  Invalidate();
}

void TSliderControl::PutMax(double value) {
  if (value == max_) return;
  max_ = value;
  // The counterpart of PutMin: a maximum lowered from 100 to 60 brings a position of 80 down to
  // 60, again without a message.
  position_ = std::min(position_, max_);
  region_start_ = std::min(region_start_, max_);
  region_end_ = std::min(region_end_, max_);
  Invalidate();
}

void TSliderControl::PutRegionEnd(double value) {
  if (value == region_end_) return;
  // An end before the start or beyond the maximum is refused. An accepted one also holds the
  // position back: at 80, a new end of 60 moves it to 60.
  if (value >= region_start_ && value <= max_) {
    region_end_ = value;
    position_ = std::min(position_, region_end_);
  }
  Invalidate();
}

void TSliderControl::PutRegionStart(double value) {
  if (value == region_start_) return;
  // An end of 0 counts as not set, so the start can be given first: 20 is taken although it is
  // greater than 0.
  if (value >= min_ && (value <= region_end_ || region_end_ == 0)) region_start_ = value;
  // Raised to the start also when the new one was refused.
  position_ = std::max(position_, region_start_);
  Invalidate();
}

void TSliderControl::PutCaption(const std::string& caption) {
  caption_ = caption;
  Invalidate();
}

void TSliderControl::PutTicks(double ticks) {
  ticks_ = ticks;
  Invalidate();
}

// One of the two images is enough, whichever has the focus state. The track therefore keeps its
// length when the focus comes or goes, and the values do not shift.
bool TSliderControl::HasThumb() const { return sel_pos_ || unsel_pos_; }

gfx::Rect TSliderControl::Track() const {
  const Rect c = ClientRect();
  gfx::Rect track{c.x, c.y, c.width, c.height};
  if (HasThumb()) {
    // For 200 by 20 with a thumb half is 10, so the track runs from x = 10 with a width of 180.
    const int half = std::min(c.width, c.height) / 2;
    if (vertical_) {
      track.y += half;
      track.height -= 2 * half;
    } else {
      track.x += half;
      track.width -= 2 * half;
    }
  }
  return track;
}

// Equal ends would divide by zero; 0 puts the position at the start of the track.
double TSliderControl::Fraction(double value) const { return max_ == min_ ? 0 : (value - min_) / (max_ - min_); }

// Gives the line across the track at a fraction of its length, one pixel inside the edges.
// Vertical sliders count from the bottom, so greater values lie higher. On a track at (10, 0) of
// 180 by 20, the fraction 0.25 gives x = 10 + 45 = 55, with y from 1 to 18.
TSliderControl::Line TSliderControl::LineAt(double fraction) const {
  const gfx::Rect t = Track();
  if (vertical_) {
    const float y = float(t.y + t.height - std::trunc(fraction * t.height));
    return {float(t.x + 1), y, float(t.x + t.width - 2), y};
  }
  const float x = float(t.x + std::trunc(fraction * t.width));
  return {x, float(t.y + 1), x, float(t.y + t.height - 2)};
}

gfx::Rect TSliderControl::ThumbRect() const {
  const Rect c = ClientRect();
  // Widens the position line on all sides, by at least 4 so that a thin slider can still be
  // grabbed. In a client area of 200 by 20 it grows by 10: a line at x = 55 from y = 1 to 18
  // becomes (45, -9), 20 wide and 37 high, reaching past the client area.
  const int grow = std::max(4, std::min(c.width, c.height) / 2);
  const Line l = LineAt(Fraction(position_));
  return {int(l.x1) - grow, int(l.y1) - grow, int(l.x2 - l.x1) + 2 * grow, int(l.y2 - l.y1) + 2 * grow};
}

// Paints in layers from back to front, so the order of the steps decides what covers what. The
// focus picks the sel_ or the unsel_ resource throughout.
void TSliderControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g) {
    const bool focused = Focused();
    const gfx::Rect track = Track();
    // 1. Background.
    if (TFrameResource* frame = focused ? sel_frame_.get() : unsel_frame_.get()) {
      gfx::Rect r = track;
      frame->Draw(*g, r);
    } else if (TImageResource* back = focused ? sel_back_.get() : unsel_back_.get()) {
      back->Draw(*g, track, 1, 1, true, 3);
    }
    // 2. The position text is read once: later paints keep what the user
    // or the plug-in set since.
    if (!position_taken_) {
      // Set before SetPosition, whose Invalidate asks for another paint that must not read the
      // text again. Text that is no number or lies out of range leaves the position as it was.
      // This step has to come before the fill for the first picture to show the value.
      position_taken_ = true;
      const std::string text = position_text_.empty() ? "" : ExpandText(position_text_);
      double value = 0;
      if (!text.empty() && TryStrToFloatDot(text, value)) SetPosition(value);
    }
    TBorderResource* border = focused ? sel_border_.get() : unsel_border_.get();
    // 3. Value fill.
    if (min_ < position_ && position_ <= max_) {
      const double f = Fraction(position_);
      gfx::Rect fill = track;
      if (vertical_) {
        // The fill grows up from the bottom: a track of 100 at a quarter gives a height of 25
        // starting 75 below the top.
        fill.height = int(std::trunc(track.height * f));
        fill.y = track.y + track.height - fill.height;
      } else {
        fill.width = int(std::trunc(f * track.width));
      }
      fill = Shrink(fill, padding_);
      if (TImageResource* front = focused ? sel_front_.get() : unsel_front_.get()) {
        // The front image is laid out over the whole track and clipped to the fill, so a rising
        // value uncovers more of it and does not stretch it. The clip must be lifted again or it
        // would cut off the later layers.
        g->SetClip(ToF(Shrink(fill, 1)));
        front->Draw(*g, track, 1, 1, true, 3);
        g->ResetClip();
      } else if (gradient_) {
        ::PaintBackground(*g, fill, gradient_.get(), &track, false, false, border);
      }
    }
    // 4. Region.
    if ((region_image_ || region_gradient_) && region_end_ > region_start_) {
      // On a vertical slider the end lies above the start, so b gives the top and a the bottom.
      // The extra pixel on each side makes up for the inset of LineAt.
      const Line a = LineAt(Fraction(region_start_)), b = LineAt(Fraction(region_end_));
      gfx::Rect r = vertical_ ? gfx::Rect{int(a.x1) - 1, int(b.y1), int(a.x2 - a.x1) + 2, int(a.y1 - b.y1)}
                              : gfx::Rect{int(a.x1), int(a.y1) - 1, int(b.x1 - a.x1), int(a.y2 - a.y1) + 2};
      if (region_image_)
        region_image_->Draw(*g, r, 1, 1, true, 3);
      else
        ::PaintBackground(*g, r, region_gradient_.get(), nullptr, false, true, nullptr);
    }
    // 5. Ticks.
    if (ticks_ > 0 && tick_pen_) {
      // From 1 up, ticks_ is a number of intervals; below 1 it is the interval itself. So 4 and
      // 0.25 both draw three ticks, at 0.25, 0.5 and 0.75.
      const double interval = ticks_ >= 1 ? 1 / ticks_ : ticks_;
      // Rounding absorbs the error of the two divisions, and the one taken off leaves out the tick
      // at the far end.
      const long count = std::lround(1 / interval) - 1;
      for (long i = 1; i <= count; ++i) {
        const Line l = LineAt(i * interval);
        g->DrawLine(*tick_pen_, {l.x1, l.y1}, {l.x2, l.y2});
      }
    }
    // 6. Border.
    if (border) ::PaintBackground(*g, track, nullptr, nullptr, true, false, border);
    // 7. Thumb.
    if (TImageResource* thumb = focused ? sel_pos_.get() : unsel_pos_.get()) thumb->Draw(*g, ThumbRect(), 1, 1, true, 0);
    // 8. Caption.
    if (!vertical_ && text_format_) DrawCaption(*g, track);
  }
  // Also reached when BeginPaint gave no graphics, so g may be null here.
  FlushPaint(std::move(g), clip);
}

void TSliderControl::DrawCaption(gfx::Graphics& g, const gfx::Rect& track) {
  const std::string text = TranslateText(ExpandText(caption_));
  if (text.empty()) return;
  gfx::Rect box = track;
  if (caption_at_position_) {
    const gfx::Rect thumb = ThumbRect();
    const int left = thumb.x + thumb.width + 4;
    const int right = track.x + track.width;
    const int needed = text_format_->MeasureText(g, text, track).width + 6;
    // The text goes right of the thumb if it fits, else it is moved back to end at the track's
    // edge. With the track ending at 200, left at 180 and 50 needed, only 20 are free and the box
    // starts at 150, even if that covers the thumb.
    box.x = right - left < needed ? right - needed : left;
    box.width = right - box.x;
  }
  text_format_->DrawText(g, text, box);
}

// Returns false for a command it acts on, even when the position was refused or no control was
// found. Null messages, unknown commands and everything under a false allow_commands_ give true.
bool TSliderControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  if (!SameText(subject, "command")) return TBaseControl::HandleMessage(system, message);
  const std::string command = ItemText(message, "command");
  auto is = [&](const char* word) { return SameText(command, word); };
  if (!allow_commands_) {
    // With commands off the arrows do not touch the value; they only look for a control in that
    // direction.
    if (is("UP")) FindControlInDirection(dirUp);
    else if (is("DOWN")) FindControlInDirection(dirDown);
    else if (is("LEFT")) FindControlInDirection(dirLeft);
    else if (is("RIGHT")) FindControlInDirection(dirRight);
    return true;
  }
  if (is("BOTTOM") || is("LAST")) {
    ChangePosition(max_);
  } else if (is("TOP") || is("FIRST")) {
    ChangePosition(min_);
  } else if (is("LEFT") || is("RIGHT")) {
    // Arrows along the slider change the value, and arrows across it look for a neighbouring
    // control.
    const bool right = is("RIGHT");
    if (vertical_)
      FindControlInDirection(right ? dirRight : dirLeft);
    else
      ChangePosition(position_ + (right ? increment_ : -increment_));
  } else if (is("UP") || is("DOWN")) {
    const bool up = is("UP");
    if (vertical_)
      ChangePosition(position_ + (up ? increment_ : -increment_));
    else
      FindControlInDirection(up ? dirUp : dirDown);
  } else {
    return true;
  }
  return false;
}

void TSliderControl::MouseDown(const solvan::ui::MouseEvent& e) {
  // Tested before the track, so pressing on the thumb starts a drag without making the value jump.
  // The area counts even when no thumb image is set.
  const gfx::Rect thumb = ThumbRect();
  if (e.pos.x >= thumb.x && e.pos.x < thumb.x + thumb.width && e.pos.y >= thumb.y && e.pos.y < thumb.y + thumb.height) {
    dragging_ = true;
    return;
  }
  const gfx::Rect t = Track();
  if (vertical_) {
    if (t.height > 0 && e.pos.y >= t.y && e.pos.y <= t.y + t.height)
      ChangePosition(min_ + double(t.y + t.height - e.pos.y) / t.height * (max_ - min_));
  } else if (t.width > 0 && e.pos.x >= t.x && e.pos.x <= t.x + t.width) {
    // On a track from x = 10 with a width of 180 and a range of 0 to 100, a press at x = 100 gives
    // 90 / 180, so 50. The far edge is included in the test above, since only there is the maximum
    // reached.
    ChangePosition(min_ + double(e.pos.x - t.x) / t.width * (max_ - min_));
  }
}

void TSliderControl::MouseMove(const solvan::ui::MouseEvent& e) {
  if (dragging_) {
    if (min_ == max_) return;
    const gfx::Rect t = Track();
    // The track length is the divisor below.
    if ((vertical_ ? t.height : t.width) <= 0) return;
    const double f = vertical_ ? 1 - double(e.pos.y - t.y) / t.height : double(e.pos.x - t.x) / t.width;
    // Beyond the track f falls below 0 or rises above 1, and ChangePosition refuses the value, so
    // the last accepted position stays while the mouse is outside.
    if (f != Fraction(position_)) ChangePosition(min_ + f * (max_ - min_));
  } else if (hot_track_ && !Focused()) {
    SetFocus();
    Invalidate();
  }
}

void TSliderControl::MouseUp(const solvan::ui::MouseEvent&) { dragging_ = false; }

void TSliderControl::Click() {
  TBaseControl::Click();
  // A slider taken out of the tab order can still be clicked but does not take the focus.
  if (TabStop()) SetFocus();
  Invalidate();
}

void TSliderControl::FocusEnter() {
  TBaseControl::FocusEnter();
  // The focus switches between the sel_ and unsel_ resources, so gaining or losing it needs a full
  // repaint.
  Invalidate();
}

void TSliderControl::FocusExit() {
  TBaseControl::FocusExit();
  Invalidate();
}
