#pragma once
// Window controls: a light tree of custom-drawn controls inside a form.
//
// Each control has an owner and a parent. The owner holds it in its
// components list (insertion order, searched by name) and deletes it when
// the owner itself goes; a control made without an owner belongs to whoever
// made it. The parent places it: bounds are in the parent's client
// coordinates, and the parent's child order drives layout (align-to-fill),
// painting (later children over earlier ones) and the tab order. Destroying
// a parent only unlinks its children. A control without a parent works: it
// neither paints nor takes the focus.
//
// Painting: Invalidate marks a rectangle of the form; all marks of one loop
// turn are merged into one paint, in which every showing control that meets
// the marked area gets Paint once, translated to its client origin and
// clipped to its part of that area (the clip rectangle, in client
// coordinates). Nothing is erased first: what a control does not paint keeps
// what lay there (its parent's painting).
//
// Threading: user-interface thread only.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/keys.h"

typedef struct _cairo cairo_t;

namespace solvan::ui {

class Form;

enum class Align { None, Client };

class Control {
 public:
  explicit Control(Control* owner = nullptr);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Ownership.
  Control* Owner() const { return owner_; }
  const std::vector<Control*>& Components() const { return components_; }
  // The first owned component of that name, compared without regard to ASCII case.
  Control* FindComponent(std::string_view name) const;
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // The tree. SetParent appends the control after the parent's other
  // children; nullptr detaches it.
  Control* Parent() const { return parent_; }
  void SetParent(Control* parent);
  const std::vector<Control*>& Children() const { return children_; }
  // The form at the top of the tree, or none.
  virtual Form* GetForm();

  // Geometry.
  const Rect& Bounds() const { return bounds_; }
  void SetBounds(const Rect& bounds);
  int Width() const { return bounds_.width; }
  int Height() const { return bounds_.height; }
  Rect ClientRect() const { return {0, 0, bounds_.width, bounds_.height}; }
  // Client coordinates to the form's (and back); unchanged without a form.
  Point ClientToForm(Point p) const;
  Point FormToClient(Point p) const;
  Align GetAlign() const { return align_; }
  void SetAlign(Align align);
  // The area that Align::Client children fill: the client rectangle unless
  // the control insets it (a padded cell, for one).
  virtual Rect AlignArea() const { return ClientRect(); }
  // Places the Align::Client children again (after the insets changed).
  void Realign() { AlignChildren(); }

  // State.
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible, with every parent visible up to a form that is shown.
  bool Showing() const;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool tab_stop) { tab_stop_ = tab_stop; }

  // Focus: a control can take it when it is in a form, showing and enabled
  // (with all its parents). Tab stops do not matter here.
  virtual bool CanFocus() const;
  bool Focused() const;
  // Makes the control the form's active control; false when it cannot.
  bool SetFocus();

  void Invalidate() { InvalidateRect(ClientRect()); }
  void InvalidateRect(const Rect& client_rect);

  // The deepest showing, enabled control at a client point: a child (the
  // one painted last first) or the control itself; none outside.
  Control* ControlAt(Point client);

 protected:
  // Draws the control; cr is translated to the client origin and clipped.
  virtual void Paint(cairo_t* cr, const Rect& clip);
  // Whether Paint over clip (client coordinates) sets every pixel of it,
  // whatever lies below: a parent that such a child covers is not painted.
  virtual bool PaintsOver(const Rect& clip) {
    (void)clip;
    return false;
  }
  virtual void Resized() {}
  virtual void Click() {}
  virtual void MouseDown(const MouseEvent&) {}
  virtual void MouseUp(const MouseEvent&) {}
  virtual void MouseMove(const MouseEvent&) {}
  // True when handled; otherwise the parent gets the wheel.
  virtual bool MouseWheel(const WheelEvent&) { return false; }
  virtual void KeyDown(KeyEvent&) {}
  virtual void KeyUp(KeyEvent&) {}
  virtual void KeyPress(KeyEvent&) {}
  // True when handled; otherwise the parent gets the command.
  virtual bool AppCommand(int /*command*/) { return false; }
  virtual void FocusEnter() {}
  virtual void FocusExit() {}
  // The display's size changed; every control of every form hears it.
  virtual void DisplayChanged() {}

 private:
  friend class Form;
  friend struct ApplicationState;
  void AlignChildren();
  void RemoveChild(Control* child);
  void TabOrder(std::vector<Control*>& out);
  void PaintTree(cairo_t* cr, const Rect& area, Point origin);
  void BroadcastDisplayChanged();
  // A form shows or hides its window, or follows its new bounds.
  virtual void WindowVisibility(bool /*visible*/) {}
  virtual void BoundsChanged() {}
  bool Contains(const Control* other) const;
  void DestroyComponents();
  void UnlinkChildren();
  void MarkShowingArea();

  Control* owner_ = nullptr;
  std::vector<Control*> components_;
  Control* parent_ = nullptr;
  std::vector<Control*> children_;
  std::string name_;
  Rect bounds_;
  Align align_ = Align::None;
  bool visible_ = true;
  bool enabled_ = true;
  bool tab_stop_ = false;
};

}  // namespace solvan::ui
