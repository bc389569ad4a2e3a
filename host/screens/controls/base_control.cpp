/*
 * Common behaviour of the screen controls: painting through a shared buffer, background pictures,
 * messages to the owning screen, focus moves and the slots behind a control's interface. Paint
 * sets the cairo context for its duration and calls PaintControl, which pairs BeginPaint with
 * FlushPaint. BeginPaint finds the buffer owner and the background owner up the parent chain, lays
 * down the background and hands out a drawing object in the control's coordinates; FlushPaint
 * brings the result to the window. Messages need AttachToScreen first, because without a screen
 * they are dropped.
 */
#include "host/screens/controls/base_control.h"

#include <cairo.h>

#include <cmath>
#include <utility>

#include "foundation/loggers.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/control_screen.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/theme_access.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameAsciiText;
using solvan::text::SameText;
using solvan::screens::AppCommandName;

namespace ui = solvan::ui;
namespace gfx = solvan::gfx;

namespace {

bool show_cell_borders = false;

struct TAppCommand {
  int number;
  const char* command;
};
// The numbers 14 and 46 both give "PLAY", so a command text cannot be turned back into one number.
constexpr TAppCommand kAppCommands[] = {
    {1, "BACK"},   {7, "HOME"},  {8, "MUTE"},     {9, "VOLDN"},   {10, "VOLUP"},   {11, "NEXT"},
    {12, "PREVIOUS"}, {13, "STOP"}, {14, "PLAY"}, {46, "PLAY"},   {47, "PAUSE"},   {48, "RECORD"},
    {49, "FFWD"},  {50, "REW"},  {51, "CHANNELUP"}, {52, "CHANNELDN"},
};

// The order is part of the result: ParseNavigation returns the position plus one, so "wrap" gives
// 1 and "prev-control" gives 10. Add new keywords at the end and raise the loop bound there as
// well.
constexpr const char* kNavigation[] = {"wrap", "wrap-next", "prev", "next", "select", "back",
                                       "smart", "smart-wrap", "next-control", "prev-control"};

// Changes only the bytes a to z, so UTF-8 sequences pass through unharmed and the result does not
// depend on the locale.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The control's corners in form coordinates, which makes controls with different parents
// comparable. Right and Bottom lie one past the last pixel: a control at (100, 50) of size 200 by
// 40 gives 100, 50, 300, 90.
TEdgeRect ScreenRectOf(const ui::Control& c) {
  const ui::Point a = c.ClientToForm({0, 0});
  const ui::Point b = c.ClientToForm({c.Width(), c.Height()});
  return {a.x, a.y, b.x, b.y};
}

}  // namespace

// Null for a number that is not in the table; AppCommand uses this to report the command as not
// handled.
const char* solvan::screens::AppCommandName(int number) {
  for (const TAppCommand& c : kAppCommands)
    if (c.number == number) return c.command;
  return nullptr;
}

// Gives 1 to 10 by position in kNavigation, and 0 for a keyword that is not listed.
int ParseNavigation(std::string_view keyword) {
  for (int i = 0; i < 10; ++i)
    if (SameAsciiText(keyword, kNavigation[i])) return i + 1;
  return 0;
}

void solvan::screens::SetShowCellBorders(bool on) { show_cell_borders = on; }
bool solvan::screens::ShowCellBorders() { return show_cell_borders; }

// ---- Construction -----------------------------------------------------------

TBaseControl::TBaseControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : ui::Control(owner), stack_(stack), properties_(std::move(properties)) {
  Actions = std::make_unique<TControlActions>();
  SetTabStop(false);
  if (properties_) {
    static constexpr std::string_view kNames[] = {"translate", "unhandled_commands", "private_data"};
    // The entries of found follow the order of kNames, so the indexes below must change together
    // with the names.
    const Variant* found[3];
    std::vector<Variant> held;
    solvan::controls::ItemValues(properties_.get(), kNames, found, held);
    Translate = solvan::controls::ValueBool(found[0], false);
    UnhandledCommands = solvan::controls::ValueBool(found[1], false);
    if (solvan::controls::ValueBool(found[2], false)) {
      private_data_ = TDictionary::CreateUncounted();
      // The handler captures this, so the destructor has to clear it before the control is gone.
      private_data_->OnChange = [this](TDictionary*) { Refresh(); };
    }
  }
}

TBaseControl::~TBaseControl() {
  // The interface is reference counted and may be held elsewhere after the control is destroyed.
  // Detaching makes TControlLink::Control raise an error instead of reaching a dead control.
  if (link_ != nullptr) link_->Detach();
  if (private_data_) private_data_->OnChange = nullptr;
}

void TBaseControl::AfterConstruction() {
  // May be called again without effect; Intf relies on this to create the interface late. link_ is
  // a plain pointer into the object intf_ holds, and stays null when that object is no
  // TControlLink.
  if (intf_) return;
  intf_ = CreateInterface();
  link_ = dynamic_cast<TControlLink*>(intf_.get());
}

ISolvanControl* TBaseControl::Intf() const {
  // Made on first use: a screen builds hundreds of controls and is asked
  // for the interfaces of a few.
  if (!intf_) const_cast<TBaseControl*>(this)->AfterConstruction();
  return intf_.get();
}

ComPtr<ISolvanControl> TBaseControl::CreateInterface() { return MakeCom<TControlInterface>(this); }

// Until this call owner_screen_ is null and the message methods do nothing. The event target
// receives control events, while commands and actions go to the screen's own handle.
void TBaseControl::AttachToScreen(solvan::controls::TControlScreen* screen, uint32_t event_target,
                                  ISolvanItem* screen_data) {
  owner_screen_ = screen;
  event_target_ = event_target;
  screen_data_ = ComPtr<ISolvanItem>(screen_data);
}

ui::Point TBaseControl::GetCenter() { return {Width() / 2, Height() / 2}; }

void TBaseControl::LoadChildNodes(xmlNode*) {}

// ---- Painting ---------------------------------------------------------------

TBaseControl* TBaseControl::BufferOwner() {
  // Finds the nearest buffered control, starting with this one, and passes over parents that are
  // no TBaseControl. A found owner is kept; a null result is not, so the search runs again next
  // time.
  if (buffer_owner_cache_ == nullptr) {
    ui::Control* c = this;
    while (c != nullptr) {
      auto* b = dynamic_cast<TBaseControl*>(c);
      if (b != nullptr && b->buffered_) break;
      c = c->Parent();
    }
    buffer_owner_cache_ = dynamic_cast<TBaseControl*>(c);
  }
  return buffer_owner_cache_;
}

TBaseControl* TBaseControl::BackgroundOwner() {
  // Never null: when nothing up the chain has a picture or is opaque, the last TBaseControl
  // reached is returned. Unlike BufferOwner, the walk stops at the first parent of another type.
  if (background_owner_cache_ == nullptr) {
    TBaseControl* c = this;
    while (!c->background_bitmap_ && !c->opaque_) {
      auto* parent = dynamic_cast<TBaseControl*>(c->Parent());
      if (parent == nullptr) break;
      c = parent;
    }
    // Kept only once the walk reached an owner that paints something.
    if (c->background_bitmap_ || c->opaque_) background_owner_cache_ = c;
    return c;
  }
  return background_owner_cache_;
}

// Returns a surface covering just the clip on the window's own pixels, which the caller must
// destroy, or null when the buffer has to be used. Each check guards a condition under which
// drawing directly would differ from drawing into the buffer and copying.
cairo_surface_t* TBaseControl::DirectPaintTarget(const TBaseControl& buffer_owner,
                                                 const TBaseControl& background_owner, Point origin) const {
  // Only where BeginPaint sets every pixel first, as the copy of the buffer did.
  if (paint_cr_ == nullptr || !SetsEveryPixel(buffer_owner, background_owner)) return nullptr;
  cairo_surface_t* window = cairo_get_target(paint_cr_);
  // Inside a cairo group the drawing goes to a temporary surface, so the window's pixels would be
  // the wrong target.
  if (cairo_get_group_target(paint_cr_) != window || cairo_surface_get_type(window) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(window) != CAIRO_FORMAT_ARGB32)
    return nullptr;
  // With the buffer owner at the form's origin and both sizes equal, buffer coordinates and window
  // coordinates are the same, and BeginPaint can use one set of offsets for both.
  if (buffer_owner.ClientToForm({0, 0}) != Point{0, 0} ||
      cairo_image_surface_get_width(window) != buffer_owner.buffer_size_.width ||
      cairo_image_surface_get_height(window) != buffer_owner.buffer_size_.height)
    return nullptr;
  // The paint's clip in window pixels, under a plain translation to this control.
  cairo_matrix_t m;
  cairo_get_matrix(paint_cr_, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != origin.x || m.y0 != origin.y) return nullptr;
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(paint_cr_);
  cairo_surface_t* target = nullptr;
  if (clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1) {
    const cairo_rectangle_t& c = clip->rectangles[0];
    // Cairo reports the clip in user space, here the control's coordinates. With the origin at
    // (120, 80), a clip starting at (5, 5) starts at window pixel (125, 85).
    const double x = c.x + origin.x, y = c.y + origin.y;
    // A clip edge inside a pixel needs partial coverage, which a sub-surface of whole pixels
    // cannot give.
    if (x == std::floor(x) && y == std::floor(y) && c.width == std::floor(c.width) &&
        c.height == std::floor(c.height) && c.width > 0 && c.height > 0) {
      // Drawing cannot leave the sub-surface, whatever clip the control sets.
      target = cairo_surface_create_for_rectangle(window, x, y, c.width, c.height);
      // The offset lets callers keep using window coordinates: a point at (x, y) lands on the
      // sub-surface's first pixel.
      cairo_surface_set_device_offset(target, -x, -y);
    }
  }
  cairo_rectangle_list_destroy(clip);
  return target;
}

// Returns null for an empty rectangle or without a usable buffer, which FlushPaint accepts.
// Otherwise the result is translated and clipped to rect in this control's coordinates, and must
// go to FlushPaint with the same rect and its translation unchanged.
std::unique_ptr<gfx::Graphics> TBaseControl::BeginPaint(const Rect& rect, bool paint_backgrounds) {
  painting_direct_ = false;
  if (rect.Empty()) return nullptr;
  TBaseControl* buffer_owner = BufferOwner();
  if (buffer_owner == nullptr || !buffer_owner->HasBuffer()) return nullptr;
  TBaseControl* background_owner = BackgroundOwner();
  const ui::Point origin = ClientToForm({0, 0});

  std::unique_ptr<gfx::Graphics> g;
  if (cairo_surface_t* window = DirectPaintTarget(*buffer_owner, *background_owner, origin)) {
    g = std::make_unique<gfx::Graphics>(window, buffer_owner->buffer_size_.width, buffer_owner->buffer_size_.height);
    cairo_surface_destroy(window);
    // Tells FlushPaint that the pixels are already on the window and need no copy.
    painting_direct_ = g->Ok();
  } else {
    g = std::make_unique<gfx::Graphics>(buffer_owner->Buffer());
  }
  if (!g->Ok()) return nullptr;
  const ui::Point buffer_origin = buffer_owner->ClientToForm({0, 0});
  // The control's place within the buffer: with the control at (120, 80) and the buffer owner at
  // (100, 50) on the form, the offset is (20, 30), and a rect starting at x 5 is drawn from x 25.
  const int dx = origin.x - buffer_origin.x, dy = origin.y - buffer_origin.y;
  const gfx::RectF dest{float(rect.x + dx), float(rect.y + dy), float(rect.width), float(rect.height)};
  // No translation is set yet, so this clip is in buffer coordinates.
  g->SetClip(dest);

  bool copied = false;
  // A colour on the buffer owner takes precedence over a picture.
  if (background_owner->background_bitmap_ && buffer_owner->background_color_ == 0) {
    if (!background_owner->background_resource_) {
      // A background naming no picture shows as the empty copy of one would.
      g->Clear(0);
    } else {
      const ui::Point bg_origin = background_owner->ClientToForm({0, 0});
      // The same area seen from the background owner, so that each control shows its own part of
      // one continuous picture.
      const gfx::RectF source{float(rect.x + origin.x - bg_origin.x), float(rect.y + origin.y - bg_origin.y),
                              float(rect.width), float(rect.height)};
      // Replaces the old pixels including their alpha; blending would let the previous contents
      // show through translucent parts of the picture.
      g->SetCompositingMode(gfx::CompositingMode::SourceCopy);
      g->DrawImage(*background_owner->BackgroundBitmap(), dest, source);
      g->SetCompositingMode(gfx::CompositingMode::SourceOver);
    }
    copied = true;
  }
  // The clear is left out when the PaintBackground call below is going to cover the whole
  // rectangle anyway.
  if (!copied && !(paint_backgrounds && BackgroundCovers(rect))) {
    if (buffer_owner->background_color_ != 0)
      g->Clear(buffer_owner->background_color_);
    else if (background_owner->opaque_)
      g->Clear(0xFF000000u);
  }
  g->SetPixelOffsetMode(gfx::PixelOffsetMode::None);
  g->SetSmoothingMode(gfx::SmoothingMode::None);
  g->SetTextRenderingHint(gfx::TextRenderingHint::AntiAlias);
  g->SetCompositingQuality(gfx::CompositingQuality::HighQuality);
  g->TranslateTransform(float(dx), float(dy));
  if (paint_backgrounds) PaintBackground(*g, rect);
  // Set again after the backgrounds are painted, this time in the control's coordinates because
  // the translation is now in force.
  g->SetClip({float(rect.x), float(rect.y), float(rect.width), float(rect.height)});
  return g;
}

// Asks the parent about the same area in the parent's coordinates: (5, 5) in a control at (20, 30)
// becomes (25, 35). The answer is false when the chain ends without a control that covers it.
bool TBaseControl::BackgroundCovers(const Rect& rect) {
  auto* parent = dynamic_cast<TBaseControl*>(Parent());
  return parent != nullptr && parent->BackgroundCovers(rect.Offset(Bounds().x, Bounds().y));
}

// Draws nothing itself but lets the parent paint its background under this control. The origin
// moves to the parent's for the call and back afterwards, so the caller's translation is
// unchanged.
void TBaseControl::PaintBackground(gfx::Graphics& graphics, const Rect& rect) {
  auto* parent = dynamic_cast<TBaseControl*>(Parent());
  if (parent == nullptr) return;
  const int left = Bounds().x, top = Bounds().y;
  graphics.TranslateTransform(float(-left), float(-top));
  parent->PaintBackground(graphics, rect.Offset(left, top));
  graphics.TranslateTransform(float(left), float(top));
}

void TBaseControl::FlushPaint(std::unique_ptr<gfx::Graphics> graphics, const Rect& rect) {
  if (!graphics) return;
  // The transform holds the offset BeginPaint applied, and gives the position of rect in the
  // buffer. It must be read before the drawing object is released.
  const gfx::Matrix m = graphics->GetTransform();
  const gfx::Rect source{rect.x + int(std::lround(m.OffsetX())), rect.y + int(std::lround(m.OffsetY())), rect.width,
                         rect.height};
  // Released before the copy, so that drawing has ended when the buffer is read.
  graphics.reset();
  if (std::exchange(painting_direct_, false)) return;  // drawn on the window's pixels
  TBaseControl* buffer_owner = BufferOwner();
  if (buffer_owner == nullptr || !buffer_owner->HasBuffer()) return;
  if (paint_cr_ != nullptr)
    gfx::CopyImageToContext(paint_cr_, buffer_owner->Buffer(), source, rect.x, rect.y);
  else
    InvalidateRect(rect);  // drawn outside a paint: the window shows it on the next one
}

void TBaseControl::Paint(cairo_t* cr, const Rect& clip) {
  // A non-null context marks a running paint: only then can drawing go straight to the window, and
  // FlushPaint copies instead of invalidating. Exceptions are logged here, so the pointer is
  // cleared after a failed paint too.
  paint_cr_ = cr;
  try {
    PaintControl(clip);
  } catch (const std::exception& e) {
    if (DebugLogger) DebugLogger->Log("Paint of control " + ControlName() + " failed : " + e.what());
  }
  paint_cr_ = nullptr;
}

// Without drawing of its own, a control shows just the backgrounds behind it.
void TBaseControl::PaintControl(const Rect& clip) { FlushPaint(BeginPaint(clip, true), clip); }

// True only when painting this control replaces every pixel of the clip, so that nothing beneath
// it would remain visible.
bool TBaseControl::PaintsOver(const Rect& clip) {
  if (clip.Empty() || !PaintsWholeClip()) return false;
  if (const auto* parent = dynamic_cast<const TBaseControl*>(Parent()); parent != nullptr && !parent->PaintsOnlyPixels())
    return false;
  TBaseControl* buffer_owner = BufferOwner();
  if (buffer_owner == nullptr || !buffer_owner->HasBuffer()) return false;
  // BeginPaint copies the picture or clears in these cases, and FlushPaint
  // replaces the window's pixels with the buffer's.
  return SetsEveryPixel(*buffer_owner, *BackgroundOwner());
}

// Mirrors the cases in which BeginPaint copies a picture or clears. Change both together, or areas
// counted as fully painted could keep old pixels.
bool TBaseControl::SetsEveryPixel(const TBaseControl& buffer_owner, const TBaseControl& background_owner) {
  return background_owner.background_bitmap_ || buffer_owner.background_color_ != 0 || background_owner.opaque_;
}

// The picture is drawn at its size when first painted, not on every resize:
// a screen lays itself out several times while it is built.
void TBaseControl::RenderBackground() {
  if (background_bitmap_) background_stale_ = true;
}

// Redraws the picture at the current size if it is stale. The control keeps ownership, and a later
// redraw or change of picture invalidates the pointer.
const gfx::Bitmap* TBaseControl::BackgroundBitmap() {
  // Without a picture there is nothing to keep a screen's worth of memory for.
  if (background_bitmap_ && background_stale_ && background_resource_) {
    background_stale_ = false;
    background_bitmap_ = std::make_unique<gfx::Bitmap>(std::max(Width(), 1), std::max(Height(), 1));
    gfx::Graphics g(*background_bitmap_);
    if (g.Ok()) background_resource_->Draw(g, {0, 0, float(Width() + 1), float(Height() + 1)}, 2);
  }
  return background_bitmap_.get();
}

void TBaseControl::Resized() {
  if (buffered_) MakeBuffer();
  RenderBackground();
}

void TBaseControl::MakeBuffer() {
  // A screen lays itself out several times while it is built, and a buffer
  // that covers the window is never drawn into (the paint draws on the
  // window's pixels): the memory is made at the first drawing.
  buffer_size_ = {std::max(Width(), 1), std::max(Height(), 1)};
  buffer_.reset();
}

gfx::Bitmap& TBaseControl::Buffer() {
  // The size comes from MakeBuffer, which drops the old bitmap on each resize, so the contents do
  // not survive one.
  if (!buffer_) buffer_ = std::make_unique<gfx::Bitmap>(buffer_size_.width, buffer_size_.height);
  return *buffer_;
}

void TBaseControl::SetBackgroundImage(const std::string& name) {
  if (name == background_image_) return;
  background_image_ = name;
  background_resource_.reset();
  if (!name.empty()) {
    background_resource_ = solvan::controls::LoadThemeImage(stack_, name);
    // A one-pixel bitmap marks that a picture was named, even if it could not be loaded.
    // BackgroundOwner stops at this control because of it, and BeginPaint then clears to
    // transparent when there is no resource.
    if (!background_bitmap_ || !background_resource_) background_bitmap_ = std::make_unique<gfx::Bitmap>(1, 1);
    RenderBackground();
  } else {
    background_bitmap_.reset();
  }
  Invalidate();
}

// Zero means no colour. BeginPaint reads the colour of the buffer owner only, so on a control
// without its own buffer it does not change the background.
void TBaseControl::SetBackgroundColor(uint32_t argb) {
  background_color_ = argb;
  Invalidate();
}

void TBaseControl::SetBuffered(bool buffered) {
  buffered_ = buffered;
  if (buffered) {
    MakeBuffer();
  } else {
    buffer_size_ = {};
    buffer_.reset();
  }
}

gfx::RectF TBaseControl::GetClientGPRect() const { return {0, 0, float(Width()), float(Height())}; }

// ---- Messages ---------------------------------------------------------------

ComPtr<ISolvanMessage> TBaseControl::NewControlMessage(const std::string& event) {
  // Null without a screen, so callers must test the result. The subject joins type and event: type
  // "button" and event "enter" give "control.button.enter".
  if (owner_screen_ == nullptr) return {};
  ComPtr<ISolvanMessage> m = TSolvanMessage::New(owner_screen_->MessageQueue(), false,
                                                 "control." + TypeName + "." + event, ControlName(),
                                                 owner_screen_->ScreenHandle());
  OleCheck(m->put_TargetHandle(static_cast<int32_t>(event_target_)));
  return m;
}

void TBaseControl::SendCommand(const std::string& command) {
  if (owner_screen_ == nullptr) return;
  ComPtr<ISolvanMessage> m = TSolvanMessage::New(owner_screen_->MessageQueue(), false, "command", ControlName(),
                                                 owner_screen_->ScreenHandle());
  // Commands travel in upper case, whatever the caller passed.
  OleCheck(m->put_Values(Variant("command"), Variant(UpperAscii(command))));
  OleCheck(m->SendTo(static_cast<int32_t>(owner_screen_->ScreenHandle())));
}

void TBaseControl::ExecuteAction(TScreenAction* action) {
  if (action == nullptr || owner_screen_ == nullptr) return;
  ComPtr<ISolvanMessage> m = owner_screen_->NewScreenMessage("screen.execute-action");
  // Only the action's name is sent; the message does not carry the action object itself.
  OleCheck(m->put_Values(Variant("action"), Variant(action->ActionName)));
  OleCheck(m->SendTo(static_cast<int32_t>(owner_screen_->ScreenHandle())));
}

// True means the number is known, even if there is no screen to send to. For example, 46 sends
// "PLAY", while 2 returns false and sends nothing.
bool TBaseControl::AppCommand(int command) {
  const char* name = AppCommandName(command);
  if (name == nullptr) return false;
  SendCommand(name);
  return true;
}

bool TBaseControl::HandleAppCommandParam(intptr_t lparam) { return AppCommand(ui::AppCommandFromParam(lparam)); }

bool TBaseControl::HandleMessage(ISolvanSystem*, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  if (SameText(subject, "control.visible")) {
    // Read before the visibility changes, since a hidden control may no longer report the focus.
    // If it had the focus and is now hidden, the focus moves on to the next control.
    const bool had_focus = Focused();
    const std::string state = solvan::controls::ItemText(message, "visible-state");
    // A message without a state toggles the visibility.
    PutVisible(state.empty() ? !Visible() : solvan::controls::TextBool(state, Visible()));
    if (had_focus && !Visible()) FocusNextControl();
    Invalidate();
  }
  return true;
}

// Only tab stops report focus changes. A failure to send is logged and goes no further, so it
// cannot interrupt the focus change itself.
void TBaseControl::SendFocusEvent(const char* event) {
  if (!TabStop()) return;
  try {
    if (ComPtr<ISolvanMessage> m = NewControlMessage(event)) OleCheck(m->Send());
  } catch (const std::exception& e) {
    if (DebugLogger) DebugLogger->Log(std::string("Control event ") + event + " failed : " + e.what());
  }
}

void TBaseControl::FocusEnter() { SendFocusEvent("enter"); }
void TBaseControl::FocusExit() { SendFocusEvent("exit"); }

// ---- Text and data ----------------------------------------------------------

std::string TBaseControl::ExpandText(std::string_view text) {
  // Private data replaces the screen's data entirely: a name missing there is not looked up in the
  // screen data.
  ISolvanItem* values = private_data_ ? static_cast<ISolvanItem*>(private_data_.get()) : screen_data_.get();
  return ExpandPlaceholders(text, values);
}

std::string TBaseControl::TranslateText(const std::string& text, bool force) {
  if (!force && !Translate) return text;
  return solvan::controls::TranslateThemeText(stack_, text);
}

// Never null. Without screen data each call makes a new empty dictionary that is not kept, so
// values written to it are not seen by the next call.
ComPtr<ISolvanItem> TBaseControl::GetScreenData() {
  if (screen_data_) return screen_data_;
  return ComPtr<ISolvanItem>(TDictionary::CreateCounted());
}

ISolvanItem* TBaseControl::GetPrivateDataItem() const { return private_data_.get(); }

void TBaseControl::SetActions(xmlNode* element) { Actions->Load(ScreenActions, element); }

// ---- Focus and geometry -----------------------------------------------------

void TBaseControl::FocusNextControl() {
  if (ui::Form* form = GetForm()) form->FocusNext(true);
}

void TBaseControl::FocusPreviousControl() {
  if (ui::Form* form = GetForm()) form->FocusNext(false);
}

TEdgeRect TBaseControl::GetScreenRect() const { return ScreenRectOf(*this); }

// Carries out the navigation mode when the selection moves past a control's edge. The caller
// supplies the steps it supports; a missing Wrap or Select leads to another move, a report or
// nothing, depending on the mode.
void TBaseControl::LeaveByEdge(int mode, int direction, const TEdgeSteps& steps) {
  const auto report = [&] {
    if (steps.OutOfBounds) steps.OutOfBounds();
  };
  switch (mode) {
    case emNone:
      report();
      break;
    case emWrap:
    case emWrapNext:
      if (steps.Wrap)
        steps.Wrap();
      else
        FindControlInDirection(direction);
      break;
    case emPrev:
    case emNext:
      // The result is ignored: if there is no control that way, the focus stays and nothing is
      // reported.
      FindControlInDirection(direction);
      break;
    case emSelect:
      if (steps.Select)
        steps.Select();
      else
        report();
      break;
    case emBack:
      if (steps.SendsBack)
        SendCommand("BACK");
      else
        report();
      break;
    case emSmart:
      // A neighbour comes first. Without one, the control wraps if SmartWraps is set and otherwise
      // reports; with no Wrap step nothing more happens.
      if (FindControlInDirection(direction) || !steps.Wrap) break;
      if (steps.SmartWraps)
        steps.Wrap();
      else
        report();
      break;
    case emSmartWrap:
      if (!FindControlInDirection(direction) && steps.Wrap) steps.Wrap();
      break;
    case emNextControl:
      FocusNextControl();
      break;
    case emPrevControl:
      FocusPreviousControl();
      break;
    default:
      break;
  }
}

// Moves the focus to the nearest control of the same owner in the given direction, and returns
// false with the focus unchanged if there is none. Distance runs from this control's centre to the
// middle of the candidate's facing edge.
bool TBaseControl::FindControlInDirection(int direction) {
  ui::Control* owner = Owner();
  if (owner == nullptr) return false;
  const TEdgeRect r = GetScreenRect();
  const Point center = ClientToForm(GetCenter());
  ui::Control* best = nullptr;
  uint32_t best_distance = 0;
  for (ui::Control* candidate : owner->Components()) {
    if (candidate == this || !candidate->CanFocus() || !candidate->TabStop() || !candidate->Visible()) continue;
    const TEdgeRect c = ScreenRectOf(*candidate);
    Point target;
    switch (direction) {
      case dirLeft:
        // The candidate must lie wholly beyond this control's edge; touching edges count,
        // overlapping ones do not.
        if (!(r.Left >= c.Right)) continue;
        target = {c.Right, (c.Top + c.Bottom) / 2};
        break;
      case dirRight:
        if (!(c.Left >= r.Right)) continue;
        target = {c.Left, (c.Top + c.Bottom) / 2};
        break;
      case dirUp:
        if (!(r.Top >= c.Bottom)) continue;
        target = {(c.Left + c.Right) / 2, c.Bottom};
        break;
      case dirDown:
        if (!(c.Top >= r.Bottom)) continue;
        target = {(c.Left + c.Right) / 2, c.Top};
        break;
      default:
        return false;
    }
    const int64_t ddx = int64_t(target.x) - center.x, ddy = int64_t(target.y) - center.y;
    // Squares keep the order of the distances without a root. From centre (150, 120), a target at
    // (250, 120) gives 10000 and one at (220, 220) gives 4900 + 10000 = 14900, so the first wins.
    const auto distance = static_cast<uint32_t>(ddx * ddx + ddy * ddy);
    // The strict comparison lets the earlier entry in the owner's component list win a tie.
    if (best == nullptr || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  if (best == nullptr) return false;
  best->SetFocus();
  return true;
}

// VisibilityChanged runs only on a real change and after the new state is set, so it can read
// Visible.
void TBaseControl::PutVisible(bool visible) {
  if (Visible() == visible) return;
  SetVisible(visible);
  VisibilityChanged();
}

// ---- The control interface's slots -------------------------------------------

TBaseControl& TControlLink::Control() const {
  // The slots reach the control through this check, so a call on an interface that outlived its
  // control raises an error.
  if (control_ == nullptr) throw ComError(E_FAIL, "The control no longer exists");
  return *control_;
}

namespace control_intf {
std::string Name(TBaseControl& c) { return c.ControlName(); }
bool Visible(TBaseControl& c) { return c.Visible(); }
void PutVisible(TBaseControl& c, bool visible) { c.PutVisible(visible); }
bool Focused(TBaseControl& c) { return c.Focused(); }
void SetFocus(TBaseControl& c) {
  // A request for a control that cannot take the focus is ignored without an error.
  if (c.CanTakeFocus()) c.SetFocus();
}
ComPtr<ISolvanScreen> Screen(TBaseControl& c) {
  solvan::controls::TControlScreen* screen = c.OwnerScreen();
  // Only a control owned directly by the screen's panel names its screen; one nested in another
  // control gives null.
  if (screen == nullptr || c.Owner() == nullptr || c.Owner() != screen->Panel()) return {};
  return ComPtr<ISolvanScreen>(screen->ScreenInterface());
}
bool CanFocus(TBaseControl& c) { return c.CanTakeFocus(); }
}  // namespace control_intf
