/*
 * Ties a control tree to a window: it keeps the pixel surface, collects dirty areas into one
 * posted paint, and passes input to the right control. The peer_ stands for the GTK window and is
 * null when headless, where painting and input still work on the surface alone. Input enters
 * through the Send methods, which use active_ for keys and capture_ or a hit test for the mouse.
 * Handlers may delete the form, so code that goes on after one first checks a copy of the shared
 * alive_ flag.
 */
#include "platform/ui/form.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>

#include "platform/gfx/pixel_store.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/application_state.h"
#include "platform/ui/backend.h"

using solvan::loop::MessageLoop;

namespace solvan::ui {

namespace {
// Incremented before use, so the first form gets 1 and 0 can mean no window.
uint32_t g_last_handle = 0;
}  // namespace

// Visibility and bounds are set directly, because SetBounds would already create the surface and
// post a paint.
Form::Form(FormKind kind, Control* owner) : Control(owner), kind_(kind), alive_(std::make_shared<bool>(true)) {
  handle_ = ++g_last_handle;
  visible_ = false;
  bounds_ = {0, 0, 640, 480};
  ApplicationState::Get().forms.push_back(this);
  if (UsingGtk()) peer_ = MakeGtkPeer(*this);
}

// The flag is cleared first so that pending callbacks give up. Components are destroyed here and
// not left to ~Control, while this object is still a Form and their GetForm calls still reach it.
Form::~Form() {
  *alive_ = false;
  active_ = nullptr;
  capture_ = nullptr;
  DestroyComponents();
  UnlinkChildren();
  auto& forms = ApplicationState::Get().forms;
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  ApplicationState::Get().form_options.erase(this);
  peer_.reset();
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void Form::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  if (peer_) peer_->SetCaption(caption_);
}

void Form::SetFullScreen(bool full_screen) {
  if (full_screen == full_screen_) return;
  full_screen_ = full_screen;
  if (peer_) peer_->SetFullScreen(full_screen_);
  if (full_screen_) ApplyScreenSize();
}

// Does nothing for an ordinary window, so it can be called whatever the form's state.
void Form::ApplyScreenSize() {
  if (!full_screen_) return;
  const Size s = ScreenSize();
  SetBounds({0, 0, s.width, s.height});
}

void Form::SetColor(uint32_t argb) {
  if (argb == color_) return;
  color_ = argb;
  Invalidate();
}

// Called from SetVisible once visible_ has its new value. The surface exists and is marked before
// the peer shows the window.
void Form::WindowVisibility(bool visible) {
  if (visible) {
    Shown();
    EnsureSurface();
    MarkDirty(ClientRect());
  }
  if (peer_) peer_->SetVisible(visible);
  if (visible && peer_) peer_->SetPointerHidden(PointerHidden());
}

void Form::BoundsChanged() {
  EnsureSurface();
  MarkDirty(ClientRect());
  // Bounds that came from the window system through SendBounds are not sent back to it.
  if (peer_ && !from_peer_) peer_->SetBounds(bounds_);
}

// Closing hides the form and notifies it; the object itself is not deleted here.
void Form::Close() {
  SetVisible(false);
  Closed();
}

void Form::Minimize() {
  minimized_ = true;
  if (peer_) peer_->Minimize();
}

void Form::Restore() {
  minimized_ = false;
  if (peer_) peer_->Restore();
  Show();
}

void Form::BringToFront() {
  if (peer_) peer_->BringToFront();
}

// Passing nullptr clears the focus. The form itself, and controls of other forms, are refused.
bool Form::SetActiveControl(Control* control) {
  if (control == active_) return true;
  if (control != nullptr && (control == this || control->GetForm() != this || !control->CanFocus())) return false;
  Control* old = active_;
  // Switched before the handlers run, so they see the new state. FocusExit may move the focus
  // again, hence the second look at active_ before FocusEnter.
  active_ = control;
  if (old != nullptr) old->FocusExit();
  if (control != nullptr && active_ == control) control->FocusEnter();
  return true;
}

Control* Form::FindNextControl(Control* current, bool forward) {
  std::vector<Control*> list;
  TabOrder(list);
  if (list.empty()) return nullptr;
  const int count = static_cast<int>(list.size());
  auto found = std::find(list.begin(), list.end(), current);
  // Not in the list: forward starts before the first, backward after the last.
  int i = found != list.end() ? static_cast<int>(found - list.begin()) : (forward ? count - 1 : 0);
  const int start = i;
  do {
    // With three controls and current not in the list, forward goes from 2 to 0 and backward from
    // 0 to 2. The start is tried last, so a sole tab stop finds itself.
    i = forward ? (i + 1) % count : (i + count - 1) % count;
    Control* c = list[i];
    if (c->TabStop() && c->CanFocus()) return c;
  } while (i != start);
  return nullptr;
}

bool Form::FocusNext(bool forward) {
  Control* next = FindNextControl(active_, forward);
  return next != nullptr && SetActiveControl(next);
}

// Drops the pointers without calling FocusExit, since the control may be in its destructor with
// its derived part already gone.
void Form::ControlGone(Control* control) {
  if (active_ != nullptr && control->Contains(active_)) active_ = nullptr;
  if (capture_ != nullptr && control->Contains(capture_)) capture_ = nullptr;
}

// Here the control lives on, so the focus is given up through SetActiveControl and FocusExit runs.
void Form::ControlHidden(Control* control) {
  if (capture_ != nullptr && control->Contains(capture_)) capture_ = nullptr;
  if (active_ != nullptr && control->Contains(active_)) SetActiveControl(nullptr);
}

void Form::EnsureSurface() {
  // At least 1x1, so an empty form still has a surface to draw on.
  const int w = std::max(bounds_.width, 1), h = std::max(bounds_.height, 1);
  if (surface_ != nullptr && cairo_image_surface_get_width(surface_) == w &&
      cairo_image_surface_get_height(surface_) == h)
    return;
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
  surface_ = gfx::CreatePixelSurface(w, h);
}

cairo_surface_t* Form::Surface() {
  EnsureSurface();
  return surface_;
}

void Form::MarkDirty(const Rect& form_rect) {
  const Rect r = form_rect.Intersect(ClientRect());
  if (r.Empty()) return;
  // Marks merge into one rectangle, which may take in unmarked space between them.
  dirty_ = dirty_.Union(r);
  SchedulePaint();
}

void Form::SchedulePaint() {
  if (paint_posted_) return;
  paint_posted_ = true;
  // The lambda holds its own reference to the flag, which therefore outlives the form and can be
  // read after its destruction.
  MessageLoop::Instance().Post([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before painting, so a mark made during the paint posts another one.
    paint_posted_ = false;
    PaintPending();
  });
}

bool Form::PaintPending() {
  if (dirty_.Empty()) return false;
  EnsureSurface();
  const Rect area = dirty_;
  // Emptied before PaintTree, so that areas marked while painting are kept for the next round. If
  // Update has already painted, the posted call finds nothing and returns false.
  dirty_ = {};
  cairo_t* cr = cairo_create(surface_);
  PaintTree(cr, area, {0, 0});
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are accessed directly, as KeyOut does.
  cairo_surface_flush(surface_);
  if (ColorKeyApplied()) KeyOut(area);
  ++paint_count_;
  if (peer_) peer_->Present(area);
  return true;
}

// The key's pixels become fully transparent (premultiplied: all zero).
void Form::KeyOut(const Rect& area) {
  const Rect r = area.Intersect({0, 0, cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_)});
  // Only fully opaque pixels of the exact colour match: key 0xFF00FF removes 0xFFFF00FF, while a
  // blended edge pixel stays.
  const uint32_t key = 0xFF000000u | *color_key_;
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int y = r.y; y < r.y + r.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = r.x; x < r.x + r.width; ++x)
      if (row[x] == key) row[x] = 0;
  }
  // Tells cairo that the pixels were changed behind its back.
  cairo_surface_mark_dirty_rectangle(surface_, r.x, r.y, r.width, r.height);
}

Form* FormOfHandle(uint32_t window_handle) {
  if (window_handle == 0) return nullptr;
  for (Form* form : ApplicationState::Get().forms)
    if (form->WindowHandle() == window_handle) return form;
  return nullptr;
}

bool SetLayeredColorKey(uint32_t rgb, uint32_t window_handle) {
  Form* form = FormOfHandle(window_handle);
  if (form == nullptr) return false;
  form->color_key_ = rgb & 0xFFFFFFu;
  // Without a peer the key always applies; otherwise it depends on whether the window can show
  // alpha.
  form->key_applied_ = !form->peer_ || form->peer_->ShowAlpha();
  if (!form->key_applied_) {
    static bool logged = false;
    if (!logged)
      std::fprintf(stderr, "The window system does not composite: a colour-keyed window shows its pixels as they are\n");
    logged = true;
  }
  form->Invalidate();
  return true;
}

// Paints at once instead of waiting for the loop's next turn.
void Form::Update() {
  PaintPending();
  if (peer_ && visible_) peer_->PresentNow();
}

// A 640x480 form on a 1920x1080 screen lands at (640, 300). A form larger than the screen gets
// negative coordinates.
void Form::Center() {
  const Size s = ScreenSize();
  SetBounds({(s.width - bounds_.width) / 2, (s.height - bounds_.height) / 2, bounds_.width, bounds_.height});
}

void Form::Paint(cairo_t* cr, const Rect& clip) {
  // SOURCE replaces the old pixels, alpha included; blending a translucent colour would build up
  // with each repaint. PaintTree's cairo_restore puts the operator back.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, ((color_ >> 16) & 0xFF) / 255.0, ((color_ >> 8) & 0xFF) / 255.0, (color_ & 0xFF) / 255.0,
                        ((color_ >> 24) & 0xFF) / 255.0);
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_fill(cr);
}

uint32_t Form::CreateNativeChild(const Rect& rect) { return peer_ ? peer_->CreateChildWindow(rect) : 0; }

void Form::PlaceNativeChild(uint32_t handle, const Rect& rect) {
  if (peer_ && handle != 0) peer_->PlaceChildWindow(handle, rect);
}

void Form::DestroyNativeChild(uint32_t handle) {
  if (peer_ && handle != 0) peer_->DestroyChildWindow(handle);
}

Point Form::FormToScreen(Point p) {
  Point origin{bounds_.x, bounds_.y};
  if (peer_) peer_->ClientOrigin(origin);
  return {origin.x + p.x, origin.y + p.y};
}

Control* Form::Hit(Point pos) { return ControlAt(pos); }

// Returns false only when the hook took the key, which SendKey uses to leave out the key press.
// The order is hook, active control, application command, then Tab.
bool Form::SendKeyDown(KeyEvent event) {
  if (event.key == 0) event.key = VirtualKeyFromKeysym(event.keysym);
  auto& app = ApplicationState::Get();
  if (app.key_hook) {
    auto hook = app.key_hook;  // the hook may replace itself
    if (hook(event)) return false;
  }
  Control* target = active_ != nullptr ? active_ : this;
  auto alive = alive_;
  target->KeyDown(event);
  // The flag comes first: KeyDown may have deleted the form, and then no member may be touched.
  if (!*alive || event.handled) return true;
  if (const int command = AppCommandFromKeysym(event.keysym); command != 0) {
    // Read again, as KeyDown may have moved the focus.
    target = active_ != nullptr ? active_ : this;
    for (Control* c = target; c != nullptr; c = c->Parent())
      if (c->AppCommand(command)) break;
    return true;
  }
  // Shift reverses the direction; Tab with Ctrl or Alt does not move the focus.
  if (event.key == kVkTab && (event.shift & (kCtrlKey | kAltKey)) == 0) FocusNext((event.shift & kShiftKey) == 0);
  return true;
}

void Form::SendKeyPress(KeyEvent event) {
  if (event.key == 0) event.key = VirtualKeyFromKeysym(event.keysym);
  (active_ != nullptr ? active_ : this)->KeyPress(event);
}

void Form::SendKeyUp(KeyEvent event) {
  if (event.key == 0) event.key = VirtualKeyFromKeysym(event.keysym);
  (active_ != nullptr ? active_ : this)->KeyUp(event);
}

void Form::SendKey(uint32_t keysym, unsigned shift, const std::string& text) {
  auto alive = alive_;
  const bool delivered = SendKeyDown(MakeKeyEvent(keysym, shift));
  if (!*alive) return;
  if (delivered && !text.empty()) {
    KeyEvent press = MakeKeyEvent(keysym, shift);
    press.text = text;
    SendKeyPress(press);
    if (!*alive) return;
  }
  // The release is sent even when the hook took the press, and goes to whichever control is active
  // by now.
  SendKeyUp(MakeKeyEvent(keysym, shift));
}

void Form::SendMouseDown(Point pos, MouseButton button, unsigned shift) {
  Control* target = Hit(pos);
  if (target == nullptr) return;
  // Set before the handler, so that a control which hides itself in MouseDown loses the capture
  // again through ControlHidden.
  capture_ = target;
  capture_button_ = button;
  target->MouseDown({target->FormToClient(pos), button, shift});
}

void Form::SendMouseUp(Point pos, MouseButton button, unsigned shift) {
  Control* target = capture_ != nullptr ? capture_ : Hit(pos);
  // Releasing another button still reaches the capturing control but does not end the capture:
  // after a left press, a right release leaves it in place until the left one.
  const bool captured = capture_ != nullptr && button == capture_button_;
  if (captured) capture_ = nullptr;
  if (target == nullptr) return;
  const Point client = target->FormToClient(pos);
  auto alive = alive_;
  target->MouseUp({client, button, shift});
  if (!*alive) return;
  // A click is a left press and release over the same control; it may be gone by now.
  if (captured && button == MouseButton::Left && Hit(pos) == target) target->Click();
}

void Form::SendMouseMove(Point pos, unsigned shift) {
  auto& app = ApplicationState::Get();
  app.pointer = {bounds_.x + pos.x, bounds_.y + pos.y};
  if (app.pointer_hook) {
    // Copied, as the hook may replace itself while running.
    auto hook = app.pointer_hook;
    hook(app.pointer);
  }
  Control* target = capture_ != nullptr ? capture_ : Hit(pos);
  // A move carries Left whether or not a button is down.
  if (target != nullptr) target->MouseMove({target->FormToClient(pos), MouseButton::Left, shift});
}

void Form::SendWheel(Point pos, int delta, unsigned shift) {
  // Starts at the control under the pointer, ignoring any capture, and converts the position
  // afresh for each parent.
  for (Control* c = Hit(pos); c != nullptr; c = c->Parent())
    if (c->MouseWheel({c->FormToClient(pos), delta, shift})) return;
}

void Form::SendBounds(const Rect& bounds) {
  // Holds just for this call, in which SetBounds reaches BoundsChanged directly.
  from_peer_ = true;
  SetBounds(bounds);
  from_peer_ = false;
}

void Form::SendClose() { Close(); }

}  // namespace solvan::ui
