/*
 * Turns a label's raw caption into the text that is drawn. The constructor, Refresh and
 * RotationTick pass the raw text through ExpandText and keep the result in shown_, while
 * SetCaption stores its text in both fields and sets literal_ so that Refresh leaves it alone.
 * PaintControl draws shown_, so a changed text needs an Invalidate to appear. A positive
 * rotate_time splits the caption into entries_ and starts a timer whose ticks move index_ on and
 * clear literal_ again.
 */
#include "host/controls/label/label_control.h"

#include <algorithm>
#include <climits>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/screen_controls.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/timer.h"

using solvan::com::ComPtr;
using solvan::text::SplitCommaText;
using solvan::text::Trim;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemText;

namespace {

class TLabelControlIntf : public TControlInterfaceOf<ISolvanLabel> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;

  HRESULT get_Caption(std::string* caption) override {
    return Safe([&] { *caption = Label().Caption(); }, caption);
  }
  HRESULT put_Caption(const std::string& caption) override {
    return Safe([&] { Label().SetCaption(caption); });
  }

 private:
  TLabelControl& Label() const { return ControlAs<TLabelControl>(); }
};

}  // namespace

TLabelControl::TLabelControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "label";
  TDictionary* props = Properties();
  if (stack != nullptr) {
    try {
      text_format_ = GetTextFormatResource(*stack, ItemText(props, "text_format"), true);
    } catch (const std::exception& e) {
      // A broken text format leaves the label without text, not the screen without the label.
      if (DebugLogger) DebugLogger->Log("Label " + ControlName() + " has no text format : " + e.what());
    }
  }
  caption_ = ItemText(props, "caption");
  const int32_t rotate_time = props != nullptr ? VarToIntDef(props->GetValue("rotate_time"), 0) : 0;
  if (rotate_time > 0) {
    // Seconds become milliseconds in 64 bits, because the product can outgrow 32: 3 gives 3000,
    // while 5000000 gives 5000000000 and is capped at 4294967295.
    const uint32_t interval = uint32_t(std::min<int64_t>(int64_t(rotate_time) * 1000, UINT32_MAX));
    rotation_timer_ = std::make_unique<ui::Timer>(interval);
    rotation_timer_->OnTimer = [this] { RotationTick(); };
    rotation_timer_->SetEnabled(true);
    entries_ = SplitCommaText(caption_);
    if (!entries_.empty()) {
      caption_ = entries_[0];
      index_ = 0;
    }
  }
  shown_ = ExpandText(caption_);
}

TLabelControl::~TLabelControl() = default;

void TLabelControl::LoadChildNodes(xmlNode* element) {
  TBaseControl::LoadChildNodes(element);
  Refresh();
}

ComPtr<ISolvanControl> TLabelControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanLabel*>(new TLabelControlIntf(this)));
}

void TLabelControl::SetCaption(const std::string& text) {
  // This return also leaves literal_ as it was, so setting a declared "{title}" to the same text
  // keeps it expanding on Refresh.
  if (text == caption_) return;
  caption_ = text;
  literal_ = true;
  shown_ = caption_;
  Invalidate();
}

void TLabelControl::Refresh() {
  if (literal_) return;
  std::string expanded = ExpandText(caption_);
  if (expanded == shown_) return;
  shown_ = std::move(expanded);
  Invalidate();
}

void TLabelControl::RotationTick() {
  const size_t n = entries_.size();
  // The walk starts after the current entry and ends on it: with index_ 0 and three entries it
  // tries 1, 2, 0. That last step lets a sole entry pick up new data. If the entries all expand to
  // blanks, or there are none, nothing changes.
  for (size_t step = 1; step <= n; ++step) {
    const size_t i = (index_ + step) % n;
    std::string expanded = ExpandText(entries_[i]);
    if (Trim(expanded).empty()) continue;
    index_ = i;
    caption_ = entries_[i];
    literal_ = false;
    shown_ = std::move(expanded);
    Invalidate();
    return;
  }
}

void TLabelControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g) {
    try {
      const Rect r = ClientRect();
      if (text_format_) text_format_->DrawText(*g, TranslateText(shown_), TGPRect{r.x, r.y, r.width, r.height});
      if (IsDebugTraceOn()) g->DrawRectangle(gfx::Pen(0xFFFF0000u, 2), GetClientGPRect());
    } catch (...) {
      // The paint begun above is ended on this path too, before the exception goes on to the
      // caller.
      FlushPaint(std::move(g), clip);
      throw;
    }
  }
  FlushPaint(std::move(g), clip);
}
