/*
 * Turns a source text into a painted picture for two controls that work alike: expand the text,
 * ask the resizer, paint what it hands back. A request that cannot be met at once returns false,
 * and a notification with the request's tag comes later; the control then asks again and receives
 * the picture. Tags that differ from counter_ are ignored, which keeps answers to outdated
 * requests off the screen. The still control asks again on each resize and announces a new picture
 * with a message. The animated one announces nothing and starts its frame timer from its first
 * paint with the picture.
 */
#include "host/controls/image/image_control.h"

#include <algorithm>

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/thumbs/image_resizer.h"
#include "interfaces/screen_controls.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/timer.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::Trim;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemText;

namespace {

// The image interface of either control: the source as written, and a new
// source followed by a refresh.
template <class C>
class TImageIntf : public TControlInterfaceOf<ISolvanImage> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;

  HRESULT get_Image(std::string* source) override {
    return Safe([&] { *source = ControlAs<C>().ImageSource(); }, source);
  }
  HRESULT put_Image(const std::string& source) override {
    return Safe([&] { ControlAs<C>().SetImageSource(source); });
  }
};

// The named image format; an empty or unknown name gives the theme's default.
std::unique_ptr<TImageFormatResource> ImageFormatOf(TResourceStack* stack, const std::string& name) {
  // The result is never null, with or without a stack, so the controls use format_ without a
  // check.
  std::unique_ptr<TImageFormatResource> format;
  if (stack != nullptr) format = GetImageFormatResource(*stack, name, true);
  return format ? std::move(format) : std::make_unique<TImageFormatResource>();
}

// The image resource of a source: a source text or a theme image; none when
// nothing can be made of it.
std::unique_ptr<TImageResource> ImageOf(TResourceStack* stack, const std::string& source) {
  if (stack != nullptr) return LoadImageResource(*stack, source, false);
  return TImageResource::CreateFromSource(source);
}

// The box starts at 0, 0, so a placement computed from it is relative to the control and can be
// painted directly.
gfx::Rect ClientBox(const ui::Rect& r) { return gfx::Rect{0, 0, r.width, r.height}; }

}  // namespace

// ---- The still picture ----

TImageControl::TImageControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "image";
  source_ = ItemText(Properties(), "image");
  format_ = ImageFormatOf(stack, ItemText(Properties(), "image_format"));
  // Only the text is set here. The picture is asked for by Resized, or by Refresh once the
  // expansion differs from this one.
  expanded_ = ExpandText(source_);
  resizer_ = NewImageResizer([this](IImageResizer*, int32_t tag) { Notified(tag); });
}

TImageControl::~TImageControl() {
  // No notification may reach the control once it is gone.
  if (resizer_) resizer_->CancelRequests();
}

ComPtr<ISolvanControl> TImageControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanImage*>(new TImageIntf<TImageControl>(this)));
}

void TImageControl::LoadChildNodes(xmlNode* element) {
  TBaseControl::LoadChildNodes(element);
  Refresh();
}

void TImageControl::SetImageSource(const std::string& source) {
  // The text is kept with its placeholders, so that later refreshes can expand it against changed
  // data.
  source_ = source;
  Refresh();
}

void TImageControl::Refresh() {
  TBaseControl::Refresh();
  std::string expanded = ExpandText(source_);
  // An equal expansion leaves the counter alone, so a request still under way stays valid.
  if (expanded == expanded_) return;
  expanded_ = std::move(expanded);
  Reload();
}

void TImageControl::Resized() {
  TBaseControl::Resized();
  Reload();
}

void TImageControl::Reload() {
  // Raised before any early return, so an emptied source or a lost area also outdates the pending
  // request. If request 2 waits and a resize makes request 3, the notification for 2 is ignored
  // and the one for 3 leads to Reload.
  ++counter_;
  std::unique_ptr<TImageResource> resource;
  if (!Trim(expanded_).empty()) resource = ImageOf(ThemeStack(), expanded_);
  if (!resource) {
    // A source that gives no resource takes the old picture away without a message, and repaints
    // only if there was one to remove.
    if (has_picture_) {
      picture_ = gfx::Image();
      has_picture_ = false;
      Invalidate();
    }
    return;
  }
  const ui::Rect client = ClientRect();
  // A control without an area yet waits for its first real size.
  if (client.width <= 0 || client.height <= 0) return;
  gfx::Image picture;
  gfx::Rect placement{};
  // On false the old picture stays on show until the new one is ready. The call consumes the
  // resource, which is why every Reload builds another.
  if (!resizer_->Request(std::move(resource), format_.get(), ClientBox(client), counter_, picture, placement, false))
    return;
  picture_ = std::move(picture);
  placement_ = placement;
  // An image in an error state counts as no picture, so PaintControl leaves it out.
  has_picture_ = picture_.Ok();
  Invalidate();
  if (ComPtr<ISolvanMessage> m = NewControlMessage("image-changed")) {
    OleCheck(m->put_Values(Variant("image"), Variant(expanded_)));
    OleCheck(m->Send());
  }
  // The control holds the picture itself by now, so the resizer need not keep its own. This has to
  // follow the successful request.
  resizer_->ForgetAllImages();
}

void TImageControl::Notified(int32_t tag) {
  // Reload raises the counter again, so a repeated notification with the same tag does nothing.
  if (tag == counter_) Reload();
}

void TImageControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g && has_picture_) {
    try {
      const ui::Rect c = ClientRect();
      const gfx::RectF dest{float(placement_.x), float(placement_.y), float(placement_.width),
                            float(placement_.height)};
      // Cuts the placement down to the client area for clipping only. With x = -20 and width 240
      // in a client 200 wide the clip is 0 to 200, while the picture is still drawn at its full
      // 240 and keeps its scale.
      const float left = std::max(0.0f, dest.x), top = std::max(0.0f, dest.y);
      const float right = std::min(float(c.width), dest.x + dest.width);
      const float bottom = std::min(float(c.height), dest.y + dest.height);
      if (right > left && bottom > top) {
        g->SetClip(gfx::RectF{left, top, right - left, bottom - top}, gfx::CombineMode::Intersect);
        g->DrawImage(picture_, dest);
      }
    } catch (...) {
      // The paint is closed before the exception goes on, so every path calls FlushPaint once.
      FlushPaint(std::move(g), clip);
      throw;
    }
  }
  FlushPaint(std::move(g), clip);
}

// ---- The animated picture ----

TAnimatedImageControl::TAnimatedImageControl(ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                             TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "animated_image";
  format_ = ImageFormatOf(stack, ItemText(Properties(), "image_format"));
  source_ = ItemText(Properties(), "image");
  expanded_ = ExpandText(source_);
  resizer_ = ImageResizerHandle::CreateForControl([this](IImageResizer*, int32_t tag) { Notified(tag); });
  // Asks right away, since the picture is not fitted to the control; this class has no Resized
  // handling either.
  Load();
}

TAnimatedImageControl::~TAnimatedImageControl() {
  // The timer's callback and the resizer's both hold a bare pointer to this control, so both are
  // stopped before the members go.
  timer_.reset();
  if (resizer_) resizer_->CancelRequests();
}

ComPtr<ISolvanControl> TAnimatedImageControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanImage*>(new TImageIntf<TAnimatedImageControl>(this)));
}

bool TAnimatedImageControl::Animating() const { return timer_ && timer_->Enabled(); }

void TAnimatedImageControl::LoadChildNodes(xmlNode* element) {
  TBaseControl::LoadChildNodes(element);
  Refresh();
}

void TAnimatedImageControl::SetImageSource(const std::string& source) {
  source_ = source;
  Refresh();
}

void TAnimatedImageControl::Refresh() {
  TBaseControl::Refresh();
  std::string expanded = ExpandText(source_);
  if (expanded == expanded_) return;
  expanded_ = std::move(expanded);
  Load();
}

// Unlike the still control's Reload, this clears the old picture and its timer before the new one
// has arrived. The counter is raised here and not in Request, so the request repeated from
// Notified keeps its tag.
void TAnimatedImageControl::Load() {
  picture_ = gfx::Image();
  has_picture_ = false;
  timer_.reset();
  prepared_ = false;
  ++counter_;
  Request();
  Invalidate();
}

void TAnimatedImageControl::Request() {
  if (Trim(expanded_).empty()) return;
  std::unique_ptr<TImageResource> resource = ImageOf(ThemeStack(), expanded_);
  if (!resource) return;
  gfx::Image picture;
  gfx::Rect placement{};
  if (resizer_->Request(std::move(resource), format_.get(), ClientBox(ClientRect()), counter_, picture, placement,
                        true) &&
      picture.Ok()) {
    picture_ = std::move(picture);
    has_picture_ = true;
    // Makes the next paint read the frames of the picture that has just arrived.
    prepared_ = false;
  }
}

void TAnimatedImageControl::Notified(int32_t tag) {
  if (tag != counter_) return;
  Request();
  Invalidate();
}

void TAnimatedImageControl::PrepareAnimation() {
  // Runs from each paint, but works only on the first one after a new picture, so the first
  // frame's delay counts from when it is shown.
  if (prepared_) return;
  prepared_ = true;
  delays_.clear();
  frame_ = 0;
  timer_.reset();
  const int frames = picture_.FrameCount();
  // A single frame leaves delays_ empty and creates no timer, whatever delay the file gives it.
  if (frames < 2) return;
  for (int i = 0; i < frames; ++i) delays_.push_back(uint32_t(std::max(0, picture_.FrameDelay(i))));
  picture_.SelectActiveFrame(0);
  timer_ = std::make_unique<ui::Timer>(delays_[0]);
  timer_->OnTimer = [this] { NextFrame(); };
  // A delay of 0 holds the frame: such a timer never fires.
  timer_->SetEnabled(delays_[0] > 0);
}

void TAnimatedImageControl::NextFrame() {
  if (delays_.empty()) return;
  // After the last frame the index returns to the first: with three frames, (2 + 1) % 3 = 0.
  frame_ = (frame_ + 1) % int(delays_.size());
  // The interval is that of the frame about to show. With delays of 100, 200 and 300 the second
  // frame appears at 100 and stays until 300.
  const uint32_t delay = delays_[size_t(frame_)];
  if (delay == 0) {
    timer_->SetEnabled(false);
  } else {
    timer_->SetInterval(delay);
  }
  picture_.SelectActiveFrame(frame_);
  // A hidden control keeps advancing its frames and only saves the repaint.
  if (Visible()) Invalidate();
}

void TAnimatedImageControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g && has_picture_) {
    try {
      // Stands inside the try, so a failure while reading the frames still closes the paint.
      PrepareAnimation();
      const ui::Rect c = ClientRect();
      format_->DrawImage(*g, picture_, gfx::Rect{0, 0, c.width, c.height});
    } catch (...) {
      FlushPaint(std::move(g), clip);
      throw;
    }
  }
  FlushPaint(std::move(g), clip);
}
