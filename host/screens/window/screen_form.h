#pragma once
// The window screens are shown in: the main window of the user-interface
// instance and, with the popup flag, the window of one popup screen.
//
// Every screen's panel fills the form. The form shows one panel at a time;
// the panels it hid under the shown one wait on ScreenStack with the control
// that had the focus in each, so closing the top screen brings back the one
// below with its focus. The main window also carries the tray icon and its
// menu, hides the pointer after PointerHideSeconds without movement, and
// keeps a sensible size when the display changes.
//
// Threading: user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/screens/screen/solvan_screen.h"
#include "platform/ui/form.h"
#include "platform/ui/timer.h"

namespace solvan::ui {
class TrayIcon;
}
class TfrmScreenData;

// Left, top, right, bottom.
struct TFormBounds {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TFormBounds&, const TFormBounds&) = default;
};

class TScreenForm : public solvan::ui::Form, public solvan::screens::IScreenForm {
 public:
  struct TStackNode {
    solvan::ui::Control* Control = nullptr;
    solvan::ui::Control* Focused = nullptr;
  };
  // Tray menu entries, in menu order.
  enum { kHideItem = 0, kShowItem = 1, kExitItem = 2 };

  // A main window makes its tray icon (switched off) and, with
  // show_screen_data, the screen data window.
  TScreenForm(solvan::ui::Control* owner, bool popup, bool show_screen_data = false);
  ~TScreenForm() override;

  // ---- What the screens ask of their form ----
  solvan::ui::Form& Window() override { return *this; }
  bool IsPopup() const override { return popup_; }
  void PushScreen(solvan::ui::Control* panel) override;
  bool PopScreen(solvan::ui::Control* panel, bool show_previous) override;
  void ScreenRemoved(solvan::ui::Control* panel) override;
  bool ShowsScreenData() const override { return ScreenDataWindow != nullptr; }
  void ShowScreenData(ISolvanItem* data) override { UpdateScreenData(data); }

  void FocusNextControl();
  // Empties the stack, hides every child and paints the plain background.
  void HideAll();
  void MinimizeToTray();
  void RestoreFromTray();
  void SetTrayCaptions(bool edition_captions);
  void HandleInternetMessage() {}
  void UpdateScreenData(ISolvanItem* item);

  // The tray icon (none on a popup form) and whether it is switched on.
  solvan::ui::TrayIcon* CoolTrayIcon() const { return tray_.get(); }
  bool TrayIconEnabled() const { return tray_enabled_; }
  void SetTrayIconEnabled(bool enabled);
  // Whether the tray icon can take the window: switched on and shown by the
  // desktop's notification area.
  bool TrayUsable() const;

  // The display changed (after every control heard it); main window only.
  void DisplayModeChanged();

  // Fields of the form.
  std::vector<TStackNode> ScreenStack;
  int64_t LastMouseMove = 0;  // on the window layer's clock, ms
  solvan::ui::Point HiddenPointerPos{-1, -1};
  bool TerminateWhenEmpty = true;
  bool AllowErase = false;
  TFormBounds InitialBounds;
  TFormBounds ConfiguredBounds;
  std::unique_ptr<TfrmScreenData> ScreenDataWindow;
  int32_t PointerHideSeconds = 0;
  solvan::ui::Timer MouseTimer{1000, false};

  // Ends the application: the window layer's Terminate unless replaced (tests).
  std::function<void()> OnTerminate;
  // A popup form's screen is being freed (the form may go once it is gone).
  std::function<void()> OnScreenGone;

 protected:
  void Shown() override;
  void Paint(cairo_t* cr, const solvan::ui::Rect& clip) override;

 private:
  void PointerMoved(solvan::ui::Point screen_point);
  void MouseTimerTimer();
  void ShowMainForm();
  void HideMainForm();
  void Terminate();
  solvan::ui::Control* FirstVisibleChild() const;

  bool popup_;
  bool tray_enabled_ = false;
  std::unique_ptr<solvan::ui::TrayIcon> tray_;
  int display_handler_ = 0;
};
