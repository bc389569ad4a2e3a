/*
 * Runs a two-state box with a caption. The constructor settles the pictures, the text format and
 * the frames once; painting then picks among them by the checked and focus state. SELECT commands,
 * clicks and values put through the interface all end in SetChecked, which repaints and sends its
 * event on a real change. The caption is held twice, as written and as expanded: SetCaption
 * compares the written form, Refresh the expanded one, and painting draws the expanded one.
 */
#include "host/controls/checkbox/checkbox_control.h"

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/geometry.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/screen_controls.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::screens::ShowCellBorders;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemText;

namespace {

// Holds no state of its own: the calls reach the control through Box(), so a state put here sends
// "checked-changed" just as a key or a click does.
class TCheckBoxControlIntf : public TControlInterfaceOf<ISolvanCheckBox> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;

  HRESULT get_Caption(std::string* caption) override {
    return Safe([&] { *caption = Box().Caption(); }, caption);
  }
  HRESULT put_Caption(const std::string& caption) override {
    return Safe([&] { Box().SetCaption(caption); });
  }
  HRESULT get_Checked(VARIANT_BOOL* checked) override {
    return Safe([&] { *checked = ToVariantBool(Box().Checked()); }, checked);
  }
  HRESULT put_Checked(VARIANT_BOOL checked) override {
    // Any nonzero value counts as checked, not just VARIANT_TRUE, which is -1.
    return Safe([&] { Box().SetChecked(checked != VARIANT_FALSE); });
  }

 private:
  TCheckBoxControl& Box() const { return ControlAs<TCheckBoxControl>(); }
};

// The picture of a name, or none when the theme gives no picture that decodes.
std::unique_ptr<TImageResource> LoadPicture(TResourceStack* stack, const std::string& name) {
  // No name gives no picture, which sends the constructor on to its next choice.
  if (name.empty()) return nullptr;
  // Without a theme there is no stack to look the name up in, so it is taken as the image source
  // itself.
  std::unique_ptr<TImageResource> picture =
      stack != nullptr ? LoadImageResource(*stack, name, false) : TImageResource::CreateFromSource(name);
  // A picture that loaded but whose image is not Ok counts as missing, so it falls back the same
  // way.
  if (!picture || !picture->GetImage()->Ok()) return nullptr;
  return picture;
}

// Two lookups: the selection gives the name of the frame for the state, then the stack gives the
// frame of that name.
std::unique_ptr<TFrameResource> LoadFrame(TResourceStack& stack, const TSelectionResource& selection,
                                          const char* state) {
  return GetFrameResource(stack, selection.GetValue(state, "frame").str(), true);
}

}  // namespace

TCheckBoxControl::TCheckBoxControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "checkbox";
  SetTabStop(true);
  TDictionary* props = Properties();
  caption_ = ItemText(props, "caption");
  checked_ = ItemBool(props, "checked", false);
  checked_image_ = LoadPicture(stack, ItemText(props, "checked_image"));
  if (!checked_image_) checked_image_ = LoadPicture(stack, "checked-indicator-img");
  if (!checked_image_) {
    checked_image_ = TImageResource::CreateFromSource("draw:circle");
    // Set for the drawn circle alone. A picture from the screen file or the theme takes the place
    // of the unchecked one, and PaintControl then draws nothing under it.
    overlay_ = true;
  }
  unchecked_image_ = LoadPicture(stack, ItemText(props, "unchecked_image"));
  if (!unchecked_image_) unchecked_image_ = LoadPicture(stack, "unchecked-indicator-img");
  if (!unchecked_image_) unchecked_image_ = TImageResource::CreateFromSource("draw:unselcircle");
  if (stack != nullptr) {
    // A throw ends the block where it happens, so a missing text format leaves both frames null
    // too. The control still works: PaintControl tests each of the three pointers before it draws.
    try {
      text_format_ = GetTextFormatResource(*stack, ItemText(props, "text_format"), true);
      const std::unique_ptr<TSelectionResource> selection = GetSelectionResource(*stack, ItemText(props, "selection"));
      focused_frame_ = LoadFrame(*stack, *selection, "selected");
      unfocused_frame_ = LoadFrame(*stack, *selection, "unselected");
    } catch (const std::exception& e) {
      if (DebugLogger) DebugLogger->Log("Check box " + ControlName() + " lacks a theme resource : " + e.what());
    }
  }
  // A first expansion, so that the Refresh in LoadChildNodes has a text to compare with.
  shown_ = ExpandText(caption_);
}

TCheckBoxControl::~TCheckBoxControl() = default;

void TCheckBoxControl::LoadChildNodes(xmlNode* element) {
  TBaseControl::LoadChildNodes(element);
  Refresh();
}

ComPtr<ISolvanControl> TCheckBoxControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanCheckBox*>(new TCheckBoxControlIntf(this)));
}

void TCheckBoxControl::SetCaption(const std::string& text) {
  // Compares the text as written, so putting the same caption again does not expand it anew;
  // changed data is picked up by Refresh.
  if (text == caption_) return;
  caption_ = text;
  shown_ = ExpandText(caption_);
  Invalidate();
}

void TCheckBoxControl::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  Invalidate();
  // The new state is already stored, so a receiver that asks for it gets the new value. When there
  // is no message to fill, the change stands but goes unannounced.
  if (ComPtr<ISolvanMessage> m = NewControlMessage("checked-changed")) {
    OleCheck(m->put_Values(Variant("checked"), Variant(checked_)));
    OleCheck(m->Send());
  }
}

void TCheckBoxControl::Refresh() {
  std::string expanded = ExpandText(caption_);
  // With the caption "Show {what}", a change of `what` repaints, while a change of other data
  // leaves the text equal and costs no painting.
  if (expanded == shown_) return;
  shown_ = std::move(expanded);
  Invalidate();
}

bool TCheckBoxControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message != nullptr) {
    std::string subject;
    OleCheck(message->get_Subject(&subject));
    if (SameText(subject, "command")) {
      const std::string command = ItemText(message, "command");
      if (SameText(command, "UP"))
        FindControlInDirection(dirUp);
      else if (SameText(command, "DOWN"))
        FindControlInDirection(dirDown);
      else if (SameText(command, "LEFT"))
        FindControlInDirection(dirLeft);
      else if (SameText(command, "RIGHT"))
        FindControlInDirection(dirRight);
      else if (SameText(command, "SELECT"))
        SetChecked(!checked_);
    }
  }
  return TBaseControl::HandleMessage(system, message);
}

// Click() gets no position, so the one from here is kept for it; the button's release has to
// arrive before the click.
void TCheckBoxControl::MouseUp(const ui::MouseEvent& event) { pointer_ = event.pos; }

void TCheckBoxControl::Click() {
  TBaseControl::Click();
  if (ComPtr<ISolvanMessage> m = NewControlMessage("click")) {
    OleCheck(m->put_Values(Variant("x"), Variant(int32_t(pointer_.x))));
    OleCheck(m->put_Values(Variant("y"), Variant(int32_t(pointer_.y))));
    OleCheck(m->Send());
  }
  // Toggled after the "click" message is sent, so "checked-changed" follows "click".
  SetChecked(!checked_);
}

void TCheckBoxControl::FocusEnter() {
  TBaseControl::FocusEnter();
  // The frame depends on the focus, so a change of focus needs a repaint.
  Invalidate();
}

void TCheckBoxControl::FocusExit() {
  TBaseControl::FocusExit();
  Invalidate();
}

void TCheckBoxControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  // Without graphics the drawing is skipped, but FlushPaint below still runs.
  if (g) {
    try {
      const Rect c = ClientRect();
      const int w = c.width;
      if (TFrameResource* frame = Focused() ? focused_frame_.get() : unfocused_frame_.get()) {
        TGPRect area{c.x, c.y, c.width, c.height};
        frame->Draw(*g, area);
      }
      const TGPRect caption_box{c.x + int(w * 0.05) + int(w * 0.1), c.y, w, c.height};
      // For a control of 200 by 40, b is 20 and the box starts as (2, 0, 20, 40); squaring makes
      // it (2, 10, 20, 20). The inset is 4, so the indicator is (6, 14, 12, 12). The caption
      // starts at 10 + 20 = 30.
      const int b = int(w * 0.1);
      TGPRect box{c.x + int(b * 0.1), c.y, b, c.height};
      SquareGPRectCentered(box);
      TGPRect indicator = box;
      const int inset = int(box.width * 0.2);
      InflateGPRect(indicator, -inset, -inset);
      if (checked_) {
        // The unchecked picture has to come first, or it would cover the indicator.
        if (overlay_) unchecked_image_->DrawStretched(*g, box);
        checked_image_->DrawStretched(*g, indicator);
      } else {
        unchecked_image_->DrawStretched(*g, box);
      }
      // Translation comes after the expansion and at each paint, so shown_ itself stays
      // untranslated.
      if (text_format_) text_format_->DrawText(*g, TranslateText(shown_), caption_box);
      if (ShowCellBorders()) g->DrawRectangle(gfx::Pen(0xFFFF0000u, 2), GetClientGPRect());
    } catch (...) {
      // Ends the paint before the error goes on; the call after the block serves the normal way
      // out, so one of the two runs.
      FlushPaint(std::move(g), clip);
      throw;
    }
  }
  FlushPaint(std::move(g), clip);
}
