#pragma once
// Forms: the top-level windows of the window layer.
//
// A form is a control at the top of a tree with a window of the back end:
// under GTK a window with one drawing area, headless none. Either way the
// controls paint into the form's own buffer (Surface), which the GTK back end
// copies to its window, so both show the same pixels. Input reaches a form
// from its back end, or from a test, through the Send* entry points: keys go
// to the active control (then the form), the mouse to the control under the
// pointer (captured by a press until its release), media keys also become
// application commands that bubble from the active control up to the form.
//
// The main form may be full screen or windowed; a popup form is undecorated
// and kept above; a tool form is a utility window kept above; a dialog is a
// fixed-size dialog window kept above. Closing any form only hides it.
//
// Threading: user-interface thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"

typedef struct _cairo_surface cairo_surface_t;

namespace solvan::ui {

enum class FormKind { Main, Popup, Tool, Dialog };

class FormPeer;

class Form : public Control {
 public:
  explicit Form(FormKind kind = FormKind::Main, Control* owner = nullptr);
  ~Form() override;

  Form* GetForm() override { return this; }
  FormKind Kind() const { return kind_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // Full screen covers the screen (and follows its size); off keeps Bounds.
  bool FullScreen() const { return full_screen_; }
  void SetFullScreen(bool full_screen);
  // The colour the form's own Paint fills with, 0xAARRGGBB (black at first).
  uint32_t Color() const { return color_; }
  void SetColor(uint32_t argb);
  // The form's handle in the window layer: nonzero and never reused in the
  // process, whatever the back end (FormOfHandle finds the form again).
  uint32_t WindowHandle() const { return handle_; }
  // The opaque colour 0xRRGGBB whose pixels the form leaves transparent
  // (SetLayeredColorKey); none at first.
  std::optional<uint32_t> ColorKey() const { return color_key_; }
  // Whether the key's pixels are transparent on the form: headless always,
  // on a window only where the window system composites.
  bool ColorKeyApplied() const { return color_key_ && key_applied_; }

  // Show and Hide (of the control) show and hide the window; a form starts
  // hidden. Close hides too: a form is never freed by closing.
  void Close();
  void Minimize();
  void Restore();
  bool Minimized() const { return minimized_; }
  void BringToFront();

  // Focus.
  Control* ActiveControl() const { return active_; }
  // Moves the focus to control (none clears it); false, with nothing changed,
  // when the control cannot take the focus or lies in another form.
  bool SetActiveControl(Control* control);
  // Moves the focus to the next (previous) tab stop in depth-first order,
  // wrapping around; with nothing focused to the first (last). False when no
  // control can take it.
  bool FocusNext(bool forward = true);
  // The tab stop that follows (precedes) current, or none.
  Control* FindNextControl(Control* current, bool forward);

  // The form's buffer (ARGB32, the form's size).
  cairo_surface_t* Surface();
  // Runs the pending paint now; answers whether there was one.
  bool PaintPending();
  // Paints what is marked and puts it on the screen at once, without the
  // loop (for a form shown before the loop runs); waits briefly for a window
  // just shown to appear, handling only window-system events meanwhile.
  void Update();
  // Places the form in the middle of the screen.
  void Center();
  // A window of the window system inside the form's window at rect (form
  // coordinates), for plug-ins that draw or play video into it: its handle
  // (an X11 window id), or 0 where the back end has none (headless, or a
  // window system without such handles).
  uint32_t CreateNativeChild(const Rect& rect);
  void PlaceNativeChild(uint32_t handle, const Rect& rect);
  void DestroyNativeChild(uint32_t handle);
  // A form point on the screen: from the window system when the form has a
  // window on it, else from Bounds.
  Point FormToScreen(Point p);
  // How many paints the form has made.
  int PaintCount() const { return paint_count_; }

  // Input, in form coordinates (from the back end, or injected by tests).
  // False when the application's key hook kept the key from the form.
  bool SendKeyDown(KeyEvent event);
  void SendKeyPress(KeyEvent event);
  void SendKeyUp(KeyEvent event);
  // Down, press (when it types text) and up of a key symbol.
  void SendKey(uint32_t keysym, unsigned shift = kShiftNone, const std::string& text = {});
  void SendMouseDown(Point pos, MouseButton button = MouseButton::Left, unsigned shift = kShiftNone);
  void SendMouseUp(Point pos, MouseButton button = MouseButton::Left, unsigned shift = kShiftNone);
  void SendMouseMove(Point pos, unsigned shift = kShiftNone);
  void SendWheel(Point pos, int delta, unsigned shift = kShiftNone);
  // The window manager's size or place for the form (back ends).
  void SendBounds(const Rect& bounds);
  // The window's close button (back ends): Close.
  void SendClose();

 protected:
  void Paint(cairo_t* cr, const Rect& clip) override;
  // Before the form is first shown and every time after (its show event).
  virtual void Shown() {}
  // After the window is hidden by Close.
  virtual void Closed() {}

 private:
  friend class Control;
  friend struct ApplicationState;
  void MarkDirty(const Rect& form_rect);
  void ControlGone(Control* control);
  void ControlHidden(Control* control);
  void SchedulePaint();
  void EnsureSurface();
  void ApplyScreenSize();
  void KeyOut(const Rect& area);
  friend bool SetLayeredColorKey(uint32_t rgb, uint32_t window_handle);
  void WindowVisibility(bool visible) override;
  void BoundsChanged() override;
  Control* Hit(Point pos);

  FormKind kind_;
  std::string caption_;
  bool full_screen_ = false;
  bool minimized_ = false;
  uint32_t color_ = 0xFF000000;
  Control* active_ = nullptr;
  Control* capture_ = nullptr;
  MouseButton capture_button_ = MouseButton::Left;
  Rect dirty_;
  bool paint_posted_ = false;
  bool from_peer_ = false;
  int paint_count_ = 0;
  cairo_surface_t* surface_ = nullptr;
  uint32_t handle_ = 0;
  std::optional<uint32_t> color_key_;
  bool key_applied_ = false;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<FormPeer> peer_;
};

// The form whose WindowHandle that is; none when no form has it (any more).
Form* FormOfHandle(uint32_t window_handle);

// An on-screen display over a moving picture: the pixels of the opaque
// colour 0xRRGGBB become transparent on the form of the handle where they
// can show what lies below: headless, where the layer composes the form
// itself, and on a window of a window system that composites (the window
// gets an RGBA visual). Elsewhere the window shows them as they are, which
// is logged once. False when no form has the handle.
bool SetLayeredColorKey(uint32_t rgb, uint32_t window_handle);

}  // namespace solvan::ui
