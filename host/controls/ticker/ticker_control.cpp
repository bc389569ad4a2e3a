/*
 * Rotates through a list of items on two timers and paints the current one. When the item timer
 * fires, the index either moves on at once or, if an effect is set, a transition starts whose
 * ticks lower the level to 0, move the index on and raise the level again. Commands change the
 * index directly and go through Restart, which cuts a transition short. All of these only set
 * index, phase and level and invalidate the control; PaintControl then brings the index into
 * range, picks the template and draws either straight to the surface or, during a transition,
 * through a bitmap.
 */
#include "host/controls/ticker/ticker_control.h"

#include <libxml/tree.h>

#include <cmath>
#include <exception>

#include "foundation/objects/item_list.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/thumbs/image_resizer.h"
#include "interfaces/screen_controls.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/ui/form.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::text::TryStrToFloatDot;
using solvan::controls::CellsAttribute;
using solvan::controls::IsCellsElement;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemText;

namespace {

// -1 for the first word, +1 for the second, 0 otherwise (any case).
int Direction(const std::string& text, const char* minus, const char* plus) {
  if (SameText(Trim(text), minus)) return -1;
  if (SameText(Trim(text), plus)) return 1;
  return 0;
}

class TInplaceTickerControlIntf : public TControlInterfaceOf<ISolvanTicker> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;
  HRESULT get_Items(ISolvanItemList** items) override {
    // The out pointer is cleared before the guarded part runs, so a failure there leaves the
    // caller with null and not with a stale value.
    if (items == nullptr) return E_POINTER;
    *items = nullptr;
    return this->Safe([&] {
      CopyToOut(static_cast<TInplaceTickerControl&>(Control()).Items(), items);
    });
  }
};

}  // namespace

TTickerCells::TTickerCells(TResourceStack* stack, const std::string& default_text_format, xmlNode* node)
    : TLayoutCells(stack, default_text_format, node),
      When(CellsAttribute(node, "when")),
      Mask(CellsAttribute(node, "matches")) {}

TInplaceTickerControl::TInplaceTickerControl(ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                             TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack), items_(TSolvanItemList::Create()) {
  TDictionary* p = Properties();
  // Without properties every setting keeps the default given in the class.
  if (p != nullptr) {
    double duration = 5;
    // The bound keeps both the cast and the later product with 1000 in range: 2147482 s is
    // 2147482000 ms. Text that is not a number, or a value beyond the bound, leaves 5. Fractions
    // are cut off, so 2.9 becomes 2 and 0.9 becomes 0, which stops the automatic change.
    if (TryStrToFloatDot(Trim(ItemText(p, "duration")), duration) && std::fabs(duration) < 2147483.0)
      duration_ = static_cast<int32_t>(duration);
    SetTabStop(ItemBool(p, "can_focus", false));
    text_format_ = ItemText(p, "text_format");
    double padding = 0;
    if (TryStrToFloatDot(Trim(ItemText(p, "padding")), padding)) padding_ = padding;
    fade_ = ItemBool(p, "fade", true);
    v_slide_ = Direction(ItemText(p, "v_slide"), "up", "down");
    h_slide_ = Direction(ItemText(p, "h_slide"), "left", "right");
    h_shrink_ = ItemBool(p, "h_shrink", false);
    v_shrink_ = ItemBool(p, "v_shrink", false);
    const std::string selection = ItemText(p, "selection");
    // Without a resource stack or a selection name both frames stay null, and PaintControl draws
    // none.
    if (stack != nullptr && !selection.empty()) {
      auto resource = GetSelectionResource(*stack, selection);
      selected_frame_ = GetFrameResource(*stack, VariantToString(resource->GetValue("selected", "frame")), true);
      unselected_frame_ = GetFrameResource(*stack, VariantToString(resource->GetValue("unselected", "frame")), true);
    }
  }
  // The tag handed back is the item index that PaintControl passed along when it painted the
  // cells.
  resizer_ = ImageResizerHandle::CreateForControl([this](IImageResizer*, int32_t tag) { ImageReady(tag); });
  // A duration of 0 or less never fires: items change only on NEXT and PREVIOUS.
  item_timer_.SetInterval(duration_ > 0 ? static_cast<uint32_t>(duration_) * 1000u : 0u);
  item_timer_.OnTimer = [this] { ItemTimerFired(); };
  item_timer_.SetEnabled(true);
  // The transition timer is only wired up here; ItemTimerFired starts it when a change has an
  // effect to show.
  transition_timer_.OnTimer = [this] { TransitionTimerFired(); };
}

// Both callbacks hold this. The timers are members declared before the frames, the resizer and the
// bitmap, so they are destroyed after them and must be stopped first.
TInplaceTickerControl::~TInplaceTickerControl() {
  item_timer_.SetEnabled(false);
  transition_timer_.SetEnabled(false);
}

ISolvanItemList* TInplaceTickerControl::Items() const { return items_.get(); }

ComPtr<ISolvanControl> TInplaceTickerControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanTicker*>(new TInplaceTickerControlIntf(this)));
}

// Templates keep their document order, which matters because the first match wins. Conditions are
// tested only when painting, so items and templates may be mixed freely. A second call adds to
// what is there.
void TInplaceTickerControl::LoadChildNodes(xmlNode* element) {
  if (element == nullptr) return;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (IsCellsElement(child, "cells")) {
      templates_.push_back(std::make_unique<TTickerCells>(ThemeStack(), text_format_, child));
    } else if (IsCellsElement(child, "item")) {
      ComPtr<ISolvanItem> item = items_->AddNewItem();
      // With a resource stack the item is filled with its help; without one each attribute is
      // copied as plain text under its own name.
      if (ThemeStack() != nullptr) {
        FillAttributeItem(*ThemeStack(), child, item.get());
      } else {
        for (xmlAttr* a = child->properties; a != nullptr; a = a->next)
          OleCheck(item->put_Values(Variant(reinterpret_cast<const char*>(a->name)),
                                    Variant(CellsAttribute(child, reinterpret_cast<const char*>(a->name)))));
      }
    }
  }
}

// Returns false for a command the ticker has taken and true for everything else, including a null
// message or one whose subject cannot be read. The subject must match exactly, the command names
// in any case.
bool TInplaceTickerControl::HandleMessage(ISolvanSystem* /*system*/, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  if (FAILED(message->get_Subject(&subject)) || subject != "command") return true;
  const std::string command = ItemText(message, "command");
  static constexpr struct {
    const char* name;
    int direction;
  } kMoves[] = {{"UP", dirUp}, {"DOWN", dirDown}, {"LEFT", dirLeft}, {"RIGHT", dirRight}};
  for (const auto& move : kMoves) {
    if (!SameText(command, move.name)) continue;
    // The command counts as taken whatever this call finds.
    FindControlInDirection(move.direction);
    return false;
  }
  if (SameText(command, "PREVIOUS") || SameText(command, "NEXT")) {
    // The index may leave the range here, to -1 or to the item count; the next paint turns these
    // into the last and the first item.
    index_ += SameText(command, "NEXT") ? 1 : -1;
    Restart();
    return false;
  }
  return true;
}

// Switching the item timer off and on begins a new full interval. Otherwise a NEXT given 4.9 s
// into a 5 s duration would show its item for only 0.1 s. The index is left as the caller set it.
void TInplaceTickerControl::Restart() {
  item_timer_.SetEnabled(false);
  item_timer_.SetEnabled(true);
  transition_timer_.SetEnabled(false);
  phase_ = 0;
  level_ = 255;
  InvalidateRect(ClientRect());
}

void TInplaceTickerControl::ItemTimerFired() {
  // A hidden screen does not move on.
  ui::Form* form = GetForm();
  // The timer itself keeps running, so after the form shows again the next change can come sooner
  // than a full duration.
  if (form == nullptr || !form->Visible()) return;
  level_ = 255;
  if (AnyEffect()) {
    // The index stays put: the old item has to fade or slide out first, and TransitionTimerFired
    // moves on at level 0. The shortest duration is 1 s and a transition takes ten ticks of 50 ms,
    // so one is normally over before the next begins.
    phase_ = -1;
    transition_timer_.SetEnabled(true);
    return;
  }
  phase_ = 0;
  transition_timer_.SetEnabled(false);
  ++index_;
  InvalidateRect(ClientRect());
}

// Levels run 255, 192, 129, 66, 3, 0 on the way out and 63, 126, 189, 252, 255 on the way in. Both
// ends are clamped because 255 is not a multiple of 63.
void TInplaceTickerControl::TransitionTimerFired() {
  if (phase_ < 0) {
    level_ -= 63;
    if (level_ < 0) {
      level_ = 0;
      phase_ = 1;
    }
  } else if (phase_ > 0) {
    // Level 0 is met once per transition in this branch, so the index moves exactly once, while
    // the old item is completely out.
    if (level_ == 0) ++index_;
    level_ += 63;
    if (level_ > 254) {
      level_ = 255;
      phase_ = 0;
      transition_timer_.SetEnabled(false);
    }
  } else {
    // A tick that arrives when no transition is under way stops the timer.
    transition_timer_.SetEnabled(false);
  }
  InvalidateRect(ClientRect());
}

void TInplaceTickerControl::ImageReady(int32_t tag) {
  // An image for an item no longer current needs no repaint now.
  if (tag == index_) InvalidateRect(ClientRect());
}

void TInplaceTickerControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (!g) return;
  try {
    const int32_t count = items_->Count();
    if (count > 0) {
      // Wrapping is left to the paint because commands and timers step the index without looking
      // at the count, and the list can change through the interface. Until then CurrentIndex can
      // lie outside the list.
      if (index_ >= count) index_ = 0;
      if (index_ < 0) index_ = count - 1;
      ComPtr<ISolvanItem> item = items_->Item(index_);
      TTickerCells* cells = nullptr;
      for (const auto& t : templates_) {
        if (t->Matches(item.get())) {
          cells = t.get();
          break;
        }
      }
      // If no template accepts the item, neither frame nor cells are drawn.
      if (cells != nullptr) {
        TFrameResource* frame = TabStop() && Focused() ? selected_frame_.get() : unselected_frame_.get();
        const Rect client = ClientRect();
        if (frame != nullptr) {
          gfx::Rect inner{client.x, client.y, client.width, client.height};
          frame->Draw(*g, inner);
        }
        const int ph = ResolveRelativeSize(client.width, padding_, 0.5);
        const int pv = ResolveRelativeSize(client.height, padding_, 0.5);
        const Rect content{client.x + ph, client.y + pv, client.width - 2 * ph, client.height - 2 * pv};
        // At full level no bitmap is needed. The transition makes one of the content's size, so
        // content that the padding has used up is skipped.
        if (level_ >= 255) {
          PaintCellTemplate(*cells, *g, {content.x, content.y, content.width, content.height}, false, index_,
                            resizer_.get(), item.get());
        } else if (!content.Empty()) {
          PaintTransition(*g, *cells, item.get(), content);
        }
      }
    }
  } catch (...) {
    // The paint is ended even when drawing throws, and the exception then goes on to the caller.
    FlushPaint(std::move(g), clip);
    throw;
  }
  FlushPaint(std::move(g), clip);
}

void TInplaceTickerControl::PaintTransition(gfx::Graphics& g, TTickerCells& cells, ISolvanItem* item,
                                            const Rect& content) {
  const int L = content.x, T = content.y, w = content.width, h = content.height;
  const double t = level_ / 255.0;
  // The bitmap is kept from step to step and made anew only when the content size changes, so each
  // step has to clear it or the previous one would show through.
  if (!bitmap_ || bitmap_->Width() != w || bitmap_->Height() != h) bitmap_ = std::make_unique<gfx::Bitmap>(w, h);
  {
    gfx::Graphics b(*bitmap_);
    b.Clear(0);
    b.SetPixelOffsetMode(gfx::PixelOffsetMode::None);
    b.SetSmoothingMode(gfx::SmoothingMode::None);
    b.SetTextRenderingHint(gfx::TextRenderingHint::AntiAlias);
    // The cast cuts off the fraction before the sign is applied, so opposite directions move
    // equally far: at level 129 a width of 200 gives 98.8, hence 98 or -98.
    const int dx = h_slide_ * int((1 - t) * w), dy = v_slide_ * int((1 - t) * h);
    // Each transform goes before the ones already set.
    b.TranslateTransform(float(dx - L), float(dy - T));
    // Shrinking both ways without a slide keeps the item centred: without padding, a width of 200
    // at level 129 becomes about 101 and starts about 49 from the left.
    if (h_shrink_ && v_shrink_ && h_slide_ == 0 && v_slide_ == 0)
      b.TranslateTransform(float(w * 0.5 * (1 - t)), float(h * 0.5 * (1 - t)));
    const float sx = h_shrink_ ? float(t) : 1.f, sy = v_shrink_ ? float(t) : 1.f;
    // Set last, the scale is applied to the content's coordinates first and the shifts after it,
    // so the shifts are not scaled themselves.
    if (sx != 1.f || sy != 1.f) b.ScaleTransform(sx, sy);
    PaintCellTemplate(cells, b, {L, T, w, h}, false, index_, resizer_.get(), item);
  }
  const gfx::RectF dest{float(L), float(T), float(w), float(h)}, source{0, 0, float(w), float(h)};
  // Shrinking also fades, even with the fade switched off; only a slide on its own stays opaque.
  if (fade_ || h_shrink_ || v_shrink_) {
    gfx::ImageAttributes alpha;
    alpha.SetAlpha(float(t));
    g.DrawImage(*bitmap_, dest, source, &alpha);
  } else {
    g.DrawImage(*bitmap_, dest, source);
  }
}
