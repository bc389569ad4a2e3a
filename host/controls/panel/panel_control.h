// The panel ("panel"): an empty area a plug-in draws or plays video into.
// It hands out its window handle, size and screen position through
// ISolvanPanel, optionally paints itself (with "color" an opaque fill
// straight onto the window, past the screen's buffer), and reports clicks,
// wheel turns, resizes and (with "send_paint_messages") paints as control
// events.
//
// The window handle is that of a native child window of the panel's own,
// made when a plug-in first asks for it, where the window system has such
// windows (X11); headless and under Wayland it is 0. There is no device context on
// this system: get_DC answers 0.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "host/screens/controls/base_control.h"

class TPanelControl : public TBaseControl {
 public:
  TPanelControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TPanelControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;

  bool PaintFlag() const { return paint_; }
  // Sets the paint flag and repaints.
  void SetPaintFlag(bool paint);
  bool HasColor() const { return has_color_; }
  // The fill colour, always opaque.
  uint32_t FillColor() const { return color_; }
  // The handle of the panel's native window, made on first asking; 0 where
  // the window system gives none.
  int32_t WindowHandle();
  // The client area's top-left corner on the screen.
  Point ScreenOrigin() const;

 protected:
  void PaintControl(const Rect& clip) override;
  // The paint also moves the native window along with the panel.
  bool PaintsOnlyPixels() const override { return native_window_ == 0; }
  void Resized() override;
  void MouseUp(const solvan::ui::MouseEvent& event) override;
  void Click() override;
  bool MouseWheel(const solvan::ui::WheelEvent& event) override;

 private:
  void SendEvent(const char* event);
  // Keeps the native window over the panel's area.
  void PlaceNativeWindow();

  bool paint_ = false;
  bool has_color_ = false;
  uint32_t color_ = 0xFF000000u;
  bool send_paint_messages_ = false;
  Point pointer_;  // where the last button went up (client pixels)
  uint32_t native_window_ = 0;
  Rect native_rect_;  // where the native window lies (form coordinates)
};
