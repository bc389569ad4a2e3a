/*
 * Implements a panel whose handle, size and position are read through an interface object, and
 * which tells of input and painting by control messages. WindowHandle makes the native window on
 * demand; PlaceNativeWindow then keeps it over the panel from both Resized and PaintControl, with
 * native_rect_ holding the last place given. Painting either fills the clip with color_ or runs an
 * empty buffered paint, as paint_ and has_color_ decide. SendEvent logs failures of paint and
 * resize messages, whereas Click and MouseWheel leave them to their caller.
 */
#include "host/controls/panel/panel_control.h"

#include <cairo.h>

#include "foundation/loggers.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "interfaces/screen_controls.h"
#include "platform/ui/form.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

class TPanelControlIntf : public TControlInterfaceOf<ISolvanPanel> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;

  HRESULT get_Handle(int32_t* handle) override {
    return Safe([&] { *handle = Panel().WindowHandle(); }, handle);
  }
  HRESULT get_DC(int32_t* dc) override {
    return Safe(
        [&] {
          // The control is still looked up although the answer is fixed, so this getter goes
          // through the same ControlAs step as the others.
          Panel();
          *dc = 0;
        },
        dc);
  }
  HRESULT get_Width(int32_t* width) override {
    return Safe([&] { *width = Panel().Width(); }, width);
  }
  HRESULT get_Height(int32_t* height) override {
    return Safe([&] { *height = Panel().Height(); }, height);
  }
  HRESULT Invalidate() override {
    return Safe([&] { Panel().Invalidate(); });
  }
  HRESULT get_ScreenLeft(int32_t* left) override {
    return Safe([&] { *left = Panel().ScreenOrigin().x; }, left);
  }
  HRESULT get_ScreenTop(int32_t* top) override {
    return Safe([&] { *top = Panel().ScreenOrigin().y; }, top);
  }
  HRESULT put_Paint(VARIANT_BOOL paint) override {
    return Safe([&] { Panel().SetPaintFlag(paint != VARIANT_FALSE); });
  }

 private:
  TPanelControl& Panel() const { return ControlAs<TPanelControl>(); }
};

}  // namespace

TPanelControl::TPanelControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "panel";
  TDictionary* props = Properties();
  paint_ = ItemBool(props, "paint", false);
  send_paint_messages_ = ItemBool(props, "send_paint_messages", false);
  SetTabStop(ItemBool(props, "can_focus", false));
  has_color_ = ItemHas(props, "color");
  if (has_color_ && stack != nullptr) {
    try {
      color_ = GetColorResource(*stack, ItemText(props, "color"), true);
    } catch (const std::exception& e) {
      // color_ keeps its opaque black default and has_color_ stays true, so a painting panel then
      // fills black.
      if (DebugLogger) DebugLogger->Log("Panel " + ControlName() + " colour : " + e.what());
    }
  }
  color_ |= 0xFF000000u;  // only red, green and blue count
}

ComPtr<ISolvanControl> TPanelControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanPanel*>(new TPanelControlIntf(this)));
}

void TPanelControl::SetPaintFlag(bool paint) {
  paint_ = paint;
  Invalidate();
}

TPanelControl::~TPanelControl() {
  if (ui::Form* form = GetForm(); form != nullptr) form->DestroyNativeChild(native_window_);
}

int32_t TPanelControl::WindowHandle() {
  // If there is no form, or the form gives 0, native_window_ stays 0 and the next call tries
  // again.
  if (native_window_ == 0) {
    ui::Form* form = GetForm();
    if (form == nullptr) return 0;
    const Point origin = ClientToForm({0, 0});
    native_rect_ = {origin.x, origin.y, Width(), Height()};
    native_window_ = form->CreateNativeChild(native_rect_);
  }
  return static_cast<int32_t>(native_window_);
}

void TPanelControl::PlaceNativeWindow() {
  if (native_window_ == 0) return;
  ui::Form* form = GetForm();
  if (form == nullptr) return;
  const Point origin = ClientToForm({0, 0});
  const Rect rect{origin.x, origin.y, Width(), Height()};
  // PaintControl comes here on each paint, so an unchanged area ends without a call to the form.
  if (rect == native_rect_) return;
  native_rect_ = rect;
  form->PlaceNativeChild(native_window_, rect);
}

TBaseControl::Point TPanelControl::ScreenOrigin() const {
  const Point in_form = ClientToForm({0, 0});
  ui::Form* form = const_cast<TPanelControl*>(this)->GetForm();
  return form != nullptr ? form->FormToScreen(in_form) : in_form;
}

void TPanelControl::SendEvent(const char* event) {
  try {
    if (ComPtr<ISolvanMessage> m = NewControlMessage(event)) OleCheck(m->Send());
  } catch (const std::exception& e) {
    if (DebugLogger) DebugLogger->Log(std::string("Panel event ") + event + " failed : " + e.what());
  }
}

void TPanelControl::PaintControl(const Rect& clip) {
  // A moved parent can shift the panel on the form without resizing it; Resized would miss that,
  // so the place is checked here too.
  PlaceNativeWindow();
  if (paint_) {
    if (has_color_) {
      // Straight onto the window: what lies under the panel never shows through.
      if (cairo_t* cr = PaintContext()) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // Cairo takes channels from 0 to 1: 0xFF336699 gives 0x33 / 255 = 0.2, then 0.4 and 0.6.
        cairo_set_source_rgb(cr, ((color_ >> 16) & 0xFF) / 255.0, ((color_ >> 8) & 0xFF) / 255.0,
                             (color_ & 0xFF) / 255.0);
        cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
        cairo_fill(cr);
        cairo_restore(cr);
      }
    } else {
      FlushPaint(BeginPaint(clip, true), clip);
    }
  }
  if (send_paint_messages_) SendEvent("paint");
}

void TPanelControl::Resized() {
  TBaseControl::Resized();
  // The window is moved before the message goes out, so a receiver finds it at the new area.
  PlaceNativeWindow();
  SendEvent("resize");
}

// Click gets no position, so it reports the one kept here; the button release must therefore
// arrive first.
void TPanelControl::MouseUp(const ui::MouseEvent& event) { pointer_ = event.pos; }

void TPanelControl::Click() {
  TBaseControl::Click();
  if (ComPtr<ISolvanMessage> m = NewControlMessage("click")) {
    OleCheck(m->put_Values(Variant("x"), Variant(int32_t(pointer_.x))));
    OleCheck(m->put_Values(Variant("y"), Variant(int32_t(pointer_.y))));
    OleCheck(m->Send());
  }
}

bool TPanelControl::MouseWheel(const ui::WheelEvent& event) {
  if (ComPtr<ISolvanMessage> m = NewControlMessage("wheel")) {
    OleCheck(m->put_Values(Variant("delta"), Variant(int32_t(event.delta))));
    OleCheck(m->Send());
  }
  // The wheel counts as handled even when no message could be made.
  return true;
}
