// The control base: everything a screen file places in a cell derives from
// TBaseControl (cells, cells controls, pages and every control type).
//
// Painting: all controls of a screen draw into one off-screen buffer, owned
// by the nearest ancestor marked Buffered (the screen's root cells control).
// A paint routine calls BeginPaint, which copies only the asked-for rectangle
// of the pre-rendered background bitmap (or clears it with the background
// colour) into the buffer and hands back a graphics translated to the
// control's client origin and clipped to the rectangle; the routine draws its
// content and ends with FlushPaint, which copies that rectangle back to the
// window. So a control repaint never redraws the background from its picture.
// Inside a paint, where the buffer covers the whole window and BeginPaint
// replaces every pixel under the repaint, the graphics draws on the window's
// pixels instead (confined to the paint's clip), and FlushPaint has nothing
// to copy: the buffer would only hold a copy of them.
//
// Construction: a control type is made by Create<T>(owner, properties,
// stack). Its interface object (CreateInterface) is made on the first
// Intf(), once the control is complete. The properties item holds the
// attributes of the control's element and belongs to the control.
//
// Events ("control." + type name + "." + event) and commands need the
// control to be attached to its screen (AttachToScreen); before that they
// send nothing.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/objects/item.h"
#include "host/screens/controls/screen_actions.h"
#include "platform/gfx/types.h"
#include "platform/ui/control.h"

typedef struct _xmlNode xmlNode;
typedef struct _cairo_surface cairo_surface_t;
class TResourceStack;
class TControlLink;

namespace solvan::gfx {
class Graphics;
class Bitmap;
}  // namespace solvan::gfx

namespace solvan::controls {
class TControlScreen;
class TThemeImage;
}  // namespace solvan::controls

namespace solvan::screens {

// The command of an application-command number ("PLAY" for 14 and 46, ...); none for others.
const char* AppCommandName(int number);

}  // namespace solvan::screens

// Navigation keywords of the controls, without regard to case: "wrap" 1,
// "wrap-next" 2, "prev" 3, "next" 4, "select" 5, "back" 6, "smart" 7,
// "smart-wrap" 8, "next-control" 9, "prev-control" 10; anything else 0.
int ParseNavigation(std::string_view keyword);

// The edge modes: the codes of ParseNavigation.
enum TEdgeMode {
  emNone = 0,
  emWrap = 1,
  emWrapNext = 2,
  emPrev = 3,
  emNext = 4,
  emSelect = 5,
  emBack = 6,
  emSmart = 7,
  emSmartWrap = 8,
  emNextControl = 9,
  emPrevControl = 10,
};

// What a control does of its own when a move leaves it by an edge
// (TBaseControl::LeaveByEdge does the rest).
struct TEdgeSteps {
  // Reports the move: the control's "out-of-bounds" message.
  std::function<void()> OutOfBounds;
  // Selects the cell the move wrapped to. Null for a control with nothing to
  // wrap to: its wrapping and smart modes only look for the nearest control.
  std::function<void()> Wrap;
  // The "select" mode; null: the move is reported.
  std::function<void()> Select;
  // "back" sends "BACK"; else the move is reported.
  bool SendsBack = false;
  // "smart" wraps, rather than reports, when no control lies that way.
  bool SmartWraps = false;
};

namespace solvan::screens {

// The host's option "show-cell-borders": cells outline themselves.
void SetShowCellBorders(bool on);
bool ShowCellBorders();

}  // namespace solvan::screens

// Edge form: left, top, right, bottom.
struct TEdgeRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TEdgeRect&, const TEdgeRect&) = default;
};

enum TDirection { dirLeft = 0, dirRight = 1, dirUp = 2, dirDown = 3 };

class TBaseControl : public solvan::ui::Control {
 public:
  using Rect = solvan::ui::Rect;
  using Point = solvan::ui::Point;

  // The control takes the properties item (may be null).
  TBaseControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TBaseControl() override;

  // The virtual constructor of control types.
  template <class T, class... Args>
  static T* Create(Args&&... args) {
    return new T(static_cast<Args&&>(args)...);
  }
  // Makes the interface object once (Intf does on first use).
  void AfterConstruction();

  // ---- Virtual operations ----
  // A graphics on the shared buffer with the background in place, translated
  // to this control's client origin and clipped to rect; none for an empty
  // rect or without a buffer.
  virtual std::unique_ptr<solvan::gfx::Graphics> BeginPaint(const Rect& rect, bool paint_backgrounds);
  // Lets the parent chain paint its decoration under rect (client coordinates).
  virtual void PaintBackground(solvan::gfx::Graphics& graphics, const Rect& rect);
  // Whether PaintBackground hides every pixel of rect (client coordinates)
  // under an opaque fill, so that clearing it first would be lost work.
  virtual bool BackgroundCovers(const Rect& rect);
  // The control's interface object: a TControlInterface serving ISolvanControl.
  virtual solvan::com::ComPtr<ISolvanControl> CreateInterface();
  // The point FindControlInDirection measures from (client coordinates).
  virtual Point GetCenter();
  // The control's child elements of the screen file.
  virtual void LoadChildNodes(xmlNode* element);
  // Answers true to pass the message on (not handled). The base handles "control.visible".
  virtual bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message);
  // Re-reads placeholders and data.
  virtual void Refresh() {}
  virtual void ActionStateChanged(const std::string& /*action_name*/) {}
  virtual void ActionVisibilityChanged(const std::string& /*action_name*/) {}

  // ---- Screen ----
  void AttachToScreen(solvan::controls::TControlScreen* screen, uint32_t event_target, ISolvanItem* screen_data);
  solvan::controls::TControlScreen* OwnerScreen() const { return owner_screen_; }
  uint32_t EventTarget() const { return event_target_; }

  // ---- Painting ----
  // Copies rect of the buffer to the window and frees the graphics (none: nothing).
  void FlushPaint(std::unique_ptr<solvan::gfx::Graphics> graphics, const Rect& rect);
  void SetBackgroundImage(const std::string& name);
  const std::string& BackgroundImage() const { return background_image_; }
  // The background picture rendered at the control's size; none without one.
  const solvan::gfx::Bitmap* BackgroundBitmap();
  void SetBackgroundColor(uint32_t argb);
  uint32_t BackgroundColor() const { return background_color_; }
  void SetBuffered(bool buffered);
  bool Buffered() const { return buffered_; }
  void SetOpaque(bool opaque) { opaque_ = opaque; }
  bool Opaque() const { return opaque_; }
  solvan::gfx::RectF GetClientGPRect() const;
  // The client rectangle after the control's own insets.
  virtual Rect GetAdjustedClientRect() const { return ClientRect(); }
  // Content aligned to fill the control fills the adjusted rectangle.
  Rect AlignArea() const override { return GetAdjustedClientRect(); }

  // ---- Messages ----
  // "control." + TypeName + "." + event from the screen, source name the
  // control's name, target the event target; none when not attached.
  solvan::com::ComPtr<ISolvanMessage> NewControlMessage(const std::string& event);
  // "command" with the command in upper case, to the screen.
  void SendCommand(const std::string& command);
  // "screen.execute-action" with the action's name, to the screen.
  void ExecuteAction(TScreenAction* action);
  // The control's answer to an application-command window message: its
  // number is the low byte of the high word; true when it was a command.
  bool HandleAppCommandParam(intptr_t lparam);

  // ---- Text and data ----
  std::string ExpandText(std::string_view text);
  std::string TranslateText(const std::string& text, bool force = false);
  // The screen's data item, or a new empty one off screen.
  solvan::com::ComPtr<ISolvanItem> GetScreenData();
  ISolvanItem* GetPrivateDataItem() const;

  // ---- Actions ----
  void SetActions(xmlNode* element);
  bool HasActions() const { return Actions->Count() > 0; }
  TScreenActionList* ScreenActions = nullptr;
  std::unique_ptr<TControlActions> Actions;

  // ---- Focus and geometry ----
  void FocusNextControl();
  void FocusPreviousControl();
  // Focuses the nearest tab stop of the screen in the direction; false when none.
  bool FindControlInDirection(int direction);
  // A move in direction left the control: carries out its edge mode, one
  // of TEdgeMode (other codes do nothing).
  void LeaveByEdge(int mode, int direction, const TEdgeSteps& steps);
  TEdgeRect GetScreenRect() const;
  // ISolvanControl.put_Visible: nothing when unchanged.
  void PutVisible(bool visible);
  // A window control the platform lets take the focus, with its tab stop on.
  bool CanTakeFocus() const { return CanFocus() && TabStop(); }

  // ---- Fields ----
  const std::string& ControlName() const { return Name(); }
  std::string TypeName;
  TResourceStack* ThemeStack() const { return stack_; }
  TDictionary* Properties() const { return properties_.get(); }
  // The interface object, made on the first call; raises what CreateInterface raises.
  ISolvanControl* Intf() const;
  bool Translate = false;
  bool UnhandledCommands = false;

 protected:
  // The platform paint: hands the clip to PaintControl.
  void Paint(cairo_t* cr, const Rect& clip) final;
  // The window canvas of the paint under way (client origin, clipped); none
  // outside a paint. For controls that draw past the shared buffer.
  cairo_t* PaintContext() const { return paint_cr_; }
  // The control's paint routine: BeginPaint ... FlushPaint. The base shows
  // the background and its ancestors' decoration.
  virtual void PaintControl(const Rect& clip);
  // True for a class whose PaintControl starts with BeginPaint over the
  // whole clip and flushes the whole clip; PaintsOver relies on it.
  virtual bool PaintsWholeClip() const { return false; }
  // False for a class whose paint routine does more than draw, so that it
  // runs even under a child that paints over it.
  virtual bool PaintsOnlyPixels() const { return true; }
  // When PaintsWholeClip and BeginPaint sets every pixel (a background
  // picture, a background colour or an opaque owner), under a parent that
  // PaintsOnlyPixels.
  bool PaintsOver(const Rect& clip) override;
  void Resized() override;
  bool AppCommand(int command) override;
  void FocusEnter() override;
  void FocusExit() override;
  // After PutVisible changed the visibility.
  virtual void VisibilityChanged() {}

 private:
  TBaseControl* BufferOwner();
  TBaseControl* BackgroundOwner();
  // Whether BeginPaint replaces every pixel under a repaint before the
  // control draws: a background picture, a background colour or an opaque owner.
  static bool SetsEveryPixel(const TBaseControl& buffer_owner, const TBaseControl& background_owner);
  cairo_surface_t* DirectPaintTarget(const TBaseControl& buffer_owner, const TBaseControl& background_owner,
                                     Point origin) const;
  void RenderBackground();
  // The buffer at the control's size (see Resized); its pixels, made when
  // first needed.
  void MakeBuffer();
  bool HasBuffer() const { return buffer_size_.width > 0; }
  solvan::gfx::Bitmap& Buffer();
  void SendFocusEvent(const char* event);

  TResourceStack* stack_;
  bool buffered_ = false;
  solvan::ui::Size buffer_size_{};  // empty while not buffered
  std::unique_ptr<solvan::gfx::Bitmap> buffer_;
  std::string background_image_;
  std::unique_ptr<solvan::controls::TThemeImage> background_resource_;
  std::unique_ptr<solvan::gfx::Bitmap> background_bitmap_;
  bool background_stale_ = false;  // drawn again before its next use
  std::unique_ptr<TDictionary> properties_;
  bool opaque_ = false;
  solvan::com::ComPtr<ISolvanControl> intf_;
  TControlLink* link_ = nullptr;
  solvan::controls::TControlScreen* owner_screen_ = nullptr;
  uint32_t event_target_ = 0;
  solvan::com::ComPtr<ISolvanItem> screen_data_;
  TBaseControl* buffer_owner_cache_ = nullptr;
  TBaseControl* background_owner_cache_ = nullptr;
  bool owners_found_ = false;
  uint32_t background_color_ = 0;
  std::unique_ptr<TDictionary> private_data_;
  cairo_t* paint_cr_ = nullptr;
  bool painting_direct_ = false;  // the graphics of BeginPaint draws on the window's pixels
};
