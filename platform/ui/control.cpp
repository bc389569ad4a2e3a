/*
 * Keeps the control tree and turns changes to it into layout, focus and paint work on the form at
 * its top. Two independent links are maintained: owner to component, which decides deletion, and
 * parent to child, which decides place, painting and hit testing. Changes to bounds, parent or
 * visibility mark the area on the form, which later calls PaintTree from the top down. The form
 * also holds pointers to the focused and mouse-capturing controls, so it is told before a control
 * leaves, hides or is disabled.
 */
#include "platform/ui/control.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/ui/form.h"

namespace solvan::ui {
namespace {

// Equal sizes are checked first, so the bounded compare stays inside both views, which need not
// end in NUL.
bool SameAsciiText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Control::Control(Control* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

// The form is told and the area marked while the parent links still stand, as both climb them.
// Owned components go before the children are unlinked, so an owned child can still take itself
// out of children_.
Control::~Control() {
  if (Form* form = GetForm(); form != nullptr && form != this) form->ControlGone(this);
  MarkShowingArea();
  DestroyComponents();
  UnlinkChildren();
  if (parent_ != nullptr) parent_->RemoveChild(this);
  if (owner_ != nullptr) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void Control::DestroyComponents() {
  // The last made goes first; each takes itself out of every list.
  while (!components_.empty()) {
    // Taken off the list and disowned before the delete, so the component's destructor does not
    // search this list. The list is read again each round because a destructor may remove further
    // components.
    Control* c = components_.back();
    components_.pop_back();
    c->owner_ = nullptr;
    delete c;
  }
}

void Control::UnlinkChildren() {
  for (Control* c : children_) c->parent_ = nullptr;
  children_.clear();
}

Control* Control::FindComponent(std::string_view name) const {
  for (Control* c : components_)
    if (SameAsciiText(c->name_, name)) return c;
  return nullptr;
}

// A control contains itself; nullptr is contained by none.
bool Control::Contains(const Control* other) const {
  for (const Control* c = other; c != nullptr; c = c->parent_)
    if (c == this) return true;
  return false;
}

// The check for a cycle throws before anything has changed. The area is marked at the old place
// and again at the new one. A move within one form keeps focus and capture, as ControlGone is
// called only when the form changes.
void Control::SetParent(Control* parent) {
  if (parent == parent_) return;
  if (parent != nullptr && Contains(parent)) throw std::invalid_argument("A control cannot be placed inside itself");
  Form* old_form = GetForm();
  Form* new_form = parent != nullptr ? parent->GetForm() : nullptr;
  MarkShowingArea();
  if (old_form != nullptr && old_form != new_form) old_form->ControlGone(this);
  if (parent_ != nullptr) {
    Control* old = parent_;
    old->RemoveChild(this);
    old->AlignChildren();
  }
  parent_ = parent;
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
    parent_->AlignChildren();
  }
  MarkShowingArea();
}

void Control::RemoveChild(Control* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  child->parent_ = nullptr;
}

// A plain control at the top has no form, and returning nullptr there also stops the virtual call
// from recursing into itself.
Form* Control::GetForm() {
  Control* top = this;
  while (top->parent_ != nullptr) top = top->parent_;
  return top == this ? nullptr : top->GetForm();
}

void Control::SetBounds(const Rect& bounds) {
  if (bounds == bounds_) return;
  // A mere move skips layout, since children's bounds are relative to this control.
  const bool resized = bounds.width != bounds_.width || bounds.height != bounds_.height;
  MarkShowingArea();
  bounds_ = bounds;
  MarkShowingArea();
  // Runs before the children are laid out, so a form has its new surface by the time they mark
  // areas on it.
  BoundsChanged();
  if (resized) {
    AlignChildren();
    Resized();
  }
}

// The top control's own bounds are not added, as a form's position is on the screen. With a
// control at (10, 20) in a panel at (100, 50), client point (1, 2) becomes (111, 72).
Point Control::ClientToForm(Point p) const {
  for (const Control* c = this; c->parent_ != nullptr; c = c->parent_) {
    p.x += c->bounds_.x;
    p.y += c->bounds_.y;
  }
  return p;
}

Point Control::FormToClient(Point p) const {
  const Point origin = ClientToForm({0, 0});
  return {p.x - origin.x, p.y - origin.y};
}

void Control::SetAlign(Align align) {
  if (align == align_) return;
  align_ = align;
  if (parent_ != nullptr) parent_->AlignChildren();
}

void Control::AlignChildren() {
  // Over a copy: a child's resize may add or remove children. A few
  // children are copied onto the stack, as this runs for every insertion.
  constexpr size_t kFew = 16;
  Control* few[kFew];
  std::vector<Control*> many;
  Control** list = few;
  const size_t n = children_.size();
  if (n <= kFew) {
    std::copy(children_.begin(), children_.end(), few);
  } else {
    many = children_;
    list = many.data();
  }
  for (size_t i = 0; i < n; ++i) {
    Control* c = list[i];
    // Hidden children keep stale bounds until SetVisible aligns the parent again.
    if (c->align_ == Align::Client && c->visible_) c->SetBounds(AlignArea());
  }
}

void Control::SetVisible(bool visible) {
  if (visible == visible_) return;
  if (!visible) {
    // Both calls come before the flag changes: the control losing focus still counts as visible in
    // its FocusExit, and MarkShowingArea would return early for a hidden control.
    if (Form* form = GetForm(); form != nullptr && form != this) form->ControlHidden(this);
    MarkShowingArea();
  }
  visible_ = visible;
  WindowVisibility(visible);
  if (parent_ != nullptr) parent_->AlignChildren();
  if (visible) MarkShowingArea();
}

bool Control::Showing() const {
  const Control* c = this;
  for (; c->parent_ != nullptr; c = c->parent_)
    if (!c->visible_) return false;
  // The loop ends at the top control, which must be visible and also be a form.
  return c->visible_ && const_cast<Control*>(c)->GetForm() == c;
}

void Control::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  if (!enabled)
    if (Form* form = GetForm(); form != nullptr && form != this) form->ControlHidden(this);
  enabled_ = enabled;
  Invalidate();
}

// The walk includes the form itself, so by this test nothing in a hidden form can take the focus.
bool Control::CanFocus() const {
  Form* form = const_cast<Control*>(this)->GetForm();
  if (form == nullptr || form == this) return false;
  for (const Control* c = this; c != nullptr; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  return true;
}

bool Control::Focused() const {
  Form* form = const_cast<Control*>(this)->GetForm();
  return form != nullptr && form->ActiveControl() == this;
}

bool Control::SetFocus() {
  Form* form = GetForm();
  return form != nullptr && form->SetActiveControl(this);
}

void Control::InvalidateRect(const Rect& client_rect) {
  Form* form = GetForm();
  if (form == nullptr || !Showing()) return;
  const Rect r = client_rect.Intersect(ClientRect());
  if (r.Empty()) return;
  const Point origin = ClientToForm({0, 0});
  form->MarkDirty(r.Offset(origin.x, origin.y));
}

void Control::MarkShowingArea() {
  // One walk up, as this runs on every insertion, move and removal: each
  // control on the way visible, the top one a form, and the offset to it.
  Point origin{0, 0};
  Control* top = this;
  for (; top->parent_ != nullptr; top = top->parent_) {
    if (!top->visible_) return;
    origin.x += top->bounds_.x;
    origin.y += top->bounds_.y;
  }
  if (!top->visible_) return;
  Form* form = top->GetForm();
  if (form == nullptr || form != top) return;
  if (form == this) {
    form->MarkDirty(ClientRect());
    return;
  }
  // The walk began at this control, so origin already includes its own position.
  form->MarkDirty({origin.x, origin.y, bounds_.width, bounds_.height});
}

// The topmost visible child under the point decides alone; siblings beneath it are not tried. The
// enabled test covers children, not the control the call starts from.
Control* Control::ControlAt(Point p) {
  if (!ClientRect().Contains(p)) return nullptr;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Control* c = *it;
    if (!c->visible_ || !c->bounds_.Contains(p)) continue;
    // A disabled control takes the mouse from what lies under it.
    if (!c->enabled_) return nullptr;
    return c->ControlAt({p.x - c->bounds_.x, p.y - c->bounds_.y});
  }
  return this;
}

void Control::Paint(cairo_t*, const Rect&) {}

// Both area and origin are in form coordinates. For a 200x100 control at origin (100, 50) and an
// area of 400x100 at (150, 0), mine is 150x50 at (150, 50) and clip is 150x50 at (50, 0).
void Control::PaintTree(cairo_t* cr, const Rect& area, Point origin) {
  const Rect mine = Rect{origin.x, origin.y, bounds_.width, bounds_.height}.Intersect(area);
  if (mine.Empty()) return;
  const Rect clip = mine.Offset(-origin.x, -origin.y);
  // A child that paints over all of the area hides whatever this control
  // would draw there (a full-screen menu over its screen's background).
  bool covered = false;
  for (Control* c : children_) {
    if (!c->visible_) continue;
    const Rect child{origin.x + c->bounds_.x, origin.y + c->bounds_.y, c->bounds_.width, c->bounds_.height};
    // One child must cover the whole part by itself; two that each cover half do not count.
    if (child.Intersect(mine) == mine && c->PaintsOver(mine.Offset(-child.x, -child.y))) {
      covered = true;
      break;
    }
  }
  if (!covered) {
    cairo_save(cr);
    cairo_translate(cr, origin.x, origin.y);
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
    try {
      Paint(cr, clip);
    } catch (const std::exception& e) {
      // One failing control must not keep the others from painting.
      std::fprintf(stderr, "A control failed to paint: %s\n", e.what());
    }
    cairo_restore(cr);
  }
  // Passing mine instead of area keeps children from painting outside their parent.
  for (Control* c : children_)
    if (c->visible_) c->PaintTree(cr, mine, {origin.x + c->bounds_.x, origin.y + c->bounds_.y});
}

// Depth first, each control before its own children. Hidden and disabled ones are listed too;
// FindNextControl filters them.
void Control::TabOrder(std::vector<Control*>& out) {
  for (Control* c : children_) {
    out.push_back(c);
    c->TabOrder(out);
  }
}

void Control::BroadcastDisplayChanged() {
  DisplayChanged();
  // Iterates over a copy, as a handler may change the list of children.
  for (Control* c : std::vector<Control*>(children_)) c->BroadcastDisplayChanged();
}

}  // namespace solvan::ui
