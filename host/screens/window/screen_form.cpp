/*
 * Keeps one panel visible at a time in a form and remembers the panels it covered, so that closing
 * the top one can bring back the one below with its focus. Pushing hides the shown panel onto the
 * stack, and popping takes it back off and may end the program when nothing is left visible. A
 * popup form closes with its panel instead, and has no tray icon, pointer hook or display handler.
 * On the main form, the hook and a one-second timer share the last movement time to hide an idle
 * pointer, and the bounds noted when the form is shown are reused when the display changes.
 */
#include "host/screens/window/screen_form.h"

#include <algorithm>

#include "foundation/loggers.h"
#include "host/screens/window/debug_windows.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/window_options.h"

using solvan::screens::ControlInfoPointerMoved;

namespace ui = solvan::ui;

namespace {

// Indexed by kHideItem, kShowItem and kExitItem, so the order here must match that enum.
constexpr const char* kTrayCaptions[] = {"Hide Solvan", "Show Solvan", "Exit Solvan"};
constexpr const char* kEditionCaptions[] = {"Hide Orvel! HEARTH TV", "Show Orvel! HEARTH TV",
                                            "Exit Orvel! HEARTH TV"};

// Whether control lies in root's tree; compares addresses only, so a
// remembered control that is gone is never touched.
bool InTree(const ui::Control* root, const ui::Control* control) {
  // The addresses are compared before anything is read, and only root's side is dereferenced;
  // control may therefore dangle, but root must be alive.
  if (root == control) return true;
  for (const ui::Control* child : root->Children())
    if (InTree(child, control)) return true;
  return false;
}

}  // namespace

TScreenForm::TScreenForm(ui::Control* owner, bool popup, bool show_screen_data)
    : ui::Form(popup ? ui::FormKind::Popup : ui::FormKind::Main, owner), popup_(popup) {
  SetColor(0xFF000000);
  MouseTimer.OnTimer = [this] { MouseTimerTimer(); };
  // A popup stops here, so tray_ stays null; the tray methods test for that.
  if (popup_) {
    ui::SetFormStayOnTop(*this, true);
    ui::SetFormSizeable(*this, false);
    return;
  }
  tray_ = std::make_unique<ui::TrayIcon>();
  tray_->SetMenu({{kTrayCaptions[kHideItem], [this] { HideMainForm(); }},
                  {kTrayCaptions[kShowItem], [this] { ShowMainForm(); }},
                  {kTrayCaptions[kExitItem], [this] { Terminate(); }}});
  tray_->OnDoubleClick = [this] {
    if (Visible())
      HideMainForm();
    else
      ShowMainForm();
  };
  tray_->OnLeftDown = [] { ui::BringApplicationToFront(); };
  if (show_screen_data) ScreenDataWindow = std::make_unique<TfrmScreenData>();
  // The hook and the display handler capture this, so the destructor has to take both back.
  ui::SetPointerHook([this](ui::Point p) { PointerMoved(p); });
  display_handler_ = ui::AddDisplayChangeHandler([this] { DisplayModeChanged(); });
}

TScreenForm::~TScreenForm() {
  if (!popup_) {
    ui::SetPointerHook({});
    ui::RemoveDisplayChangeHandler(display_handler_);
  }
  MouseTimer.SetEnabled(false);
  ScreenStack.clear();
}

ui::Control* TScreenForm::FirstVisibleChild() const {
  for (ui::Control* c : Children())
    if (c->Visible()) return c;
  return nullptr;
}

void TScreenForm::PushScreen(ui::Control* panel) {
  ui::Control* shown = FirstVisibleChild();
  if (shown == panel) return;
  if (shown != nullptr) {
    // The focus is noted before Hide, while the panel is still on screen.
    ScreenStack.push_back({shown, ActiveControl()});
    shown->Hide();
  }
  panel->Show();
  if (!Visible()) {
    if (popup_) {
      Show();
    } else {
      // Idle time starts now. Otherwise the first tick would measure from an older LastMouseMove
      // and could hide the pointer at once.
      if (PointerHideSeconds > 0) {
        LastMouseMove = ui::Clock::Current().NowMs();
        MouseTimer.SetEnabled(true);
      }
      if (TrayUsable())
        ShowMainForm();
      else
        Show();
    }
  }
  if (ActiveControl() == nullptr) FocusNextControl();
}

bool TScreenForm::PopScreen(ui::Control* panel, bool show_previous) {
  if (popup_) {
    panel->Hide();
    Close();
    return true;
  }
  // Dropped from the stack first, so a closed panel can't come back later as the previous one. A
  // panel that was only waiting there returns false below and leaves the shown panel alone.
  std::erase_if(ScreenStack, [&](const TStackNode& n) { return n.Control == panel; });
  if (!panel->Visible()) return false;
  panel->Hide();
  if (show_previous && !ScreenStack.empty()) {
    // Copied, because pop_back destroys the element.
    const TStackNode node = ScreenStack.back();
    ScreenStack.pop_back();
    node.Control->Show();
    // The remembered control may have gone with a rebuilt screen.
    if (node.Focused != nullptr && InTree(node.Control, node.Focused)) SetActiveControl(node.Focused);
    if (ActiveControl() == nullptr || !ActiveControl()->CanFocus()) FocusNextControl();
  }
  // Only visible children count: with show_previous false, panels still waiting on the stack do
  // not keep the program running.
  if (TerminateWhenEmpty && FirstVisibleChild() == nullptr) Terminate();
  return true;
}

void TScreenForm::ScreenRemoved(ui::Control* panel) {
  // PopScreen returns early for a popup without touching the stack, so the entry is removed here
  // for both kinds.
  std::erase_if(ScreenStack, [&](const TStackNode& n) { return n.Control == panel; });
  PopScreen(panel, true);
  if (popup_ && OnScreenGone) OnScreenGone();
}

void TScreenForm::FocusNextControl() { FocusNext(true); }

void TScreenForm::HideAll() {
  ScreenStack.clear();
  for (ui::Control* c : Children()) c->Hide();
  AllowErase = true;
  Invalidate();
  PaintPending();
  AllowErase = false;
}

void TScreenForm::SetTrayIconEnabled(bool enabled) {
  // Never true without a tray icon, which is what lets TrayUsable dereference tray_ unchecked.
  tray_enabled_ = enabled && tray_ != nullptr;
  if (tray_) tray_->SetVisible(tray_enabled_);
}

bool TScreenForm::TrayUsable() const { return tray_enabled_ && tray_->InNotificationArea(); }

void TScreenForm::MinimizeToTray() {
  if (!tray_) return;
  if (TrayUsable())
    HideMainForm();
  else
    Minimize();
}

void TScreenForm::RestoreFromTray() {
  if (!tray_) return;
  if (TrayUsable()) {
    ShowMainForm();
  } else {
    Restore();
    BringToFront();
  }
}

void TScreenForm::SetTrayCaptions(bool edition_captions) {
  // Passing false leaves the captions as they are; it does not bring the standard ones back.
  if (!tray_ || !edition_captions) return;
  for (size_t i = 0; i < 3; ++i) tray_->SetCaption(i, kEditionCaptions[i]);
}

void TScreenForm::UpdateScreenData(ISolvanItem* item) {
  if (ScreenDataWindow) ScreenDataWindow->ShowItem(item);
}

void TScreenForm::ShowMainForm() {
  Restore();
  Show();
  BringToFront();
  // The tray icon stands for the window; the task bar does not list it too.
  ui::SetFormInTaskBar(*this, false);
}

void TScreenForm::HideMainForm() { Hide(); }

void TScreenForm::Terminate() {
  if (OnTerminate)
    OnTerminate();
  else
    ui::Terminate();
}

void TScreenForm::Shown() {
  const ui::Size screen = ui::ScreenSize();
  const ui::Rect b = Bounds();
  DebugLogger->LogFmt("Initial size   : %d,%d %dx%d : Screen %d x %d",
                      {b.x, b.y, b.width, b.height, screen.width, screen.height});
  // Stored as edges, not sizes: x 100 and width 800 give Left 100 and Right 900.
  // DisplayModeChanged subtracts them again.
  InitialBounds = {b.x, b.y, b.Right(), b.Bottom()};
  if (ScreenDataWindow) ScreenDataWindow->Show();
}

void TScreenForm::Paint(cairo_t* cr, const ui::Rect& clip) {
  // Only the plain background when nothing covers it; the panels paint all.
  if (AllowErase || FirstVisibleChild() == nullptr) ui::Form::Paint(cr, clip);
}

void TScreenForm::PointerMoved(ui::Point screen_point) {
  // A report at the very spot where the pointer was hidden is not movement, so it neither shows
  // the pointer nor restarts the idle time.
  if (PointerHideSeconds >= 1 && !(screen_point == HiddenPointerPos)) {
    LastMouseMove = ui::Clock::Current().NowMs();
    if (ui::PointerHidden()) ui::SetPointerHidden(false);
  }
  ControlInfoPointerMoved(screen_point);
}

void TScreenForm::MouseTimerTimer() {
  if (PointerHideSeconds < 1) return;
  // With 5 seconds set, 4999 ms returns and 5000 ms hides. The 64-bit product keeps large settings
  // from overflowing.
  if (ui::Clock::Current().NowMs() - LastMouseMove < int64_t{PointerHideSeconds} * 1000) return;
  if (!ui::PointerHidden()) ui::SetPointerHidden(true);
  HiddenPointerPos = ui::PointerPosition();
}

void TScreenForm::DisplayModeChanged() {
  const ui::Size screen = ui::ScreenSize();
  const ui::Rect b = Bounds();
  const TFormBounds& i = InitialBounds;
  const TFormBounds& c = ConfiguredBounds;
  DebugLogger->LogFmt(
      "Display change : current form is %d , %d (%d x %d) : original size is %d , %d (%d x %d) : Screen is %d x "
      "%d : Size props are %d , %d , %d , %d",
      {b.x, b.y, b.width, b.height, i.Left, i.Top, i.Right - i.Left, i.Bottom - i.Top, screen.width, screen.height,
       c.Left, c.Top, c.Right, c.Bottom});
  auto log_resized = [this, &screen] {
    const ui::Rect r = Bounds();
    DebugLogger->LogFmt("Resized        : %d,%d %dx%d : Screen %d x %d",
                        {r.x, r.y, r.width, r.height, screen.width, screen.height});
  };
  // Any nonzero configured edge means the window has its own size, so it is put back and trimmed
  // rather than stretched over the screen.
  if (c.Left != 0 || c.Top != 0 || c.Right != 0 || c.Bottom != 0) {
    // A window first shown at 0,0 keeps its current bounds and is only trimmed.
    if (i.Left != 0 || i.Top != 0) {
      SetBounds({i.Left, i.Top, i.Right - i.Left, i.Bottom - i.Top});
      log_resized();
    }
    ui::Rect r = Bounds();
    // The position stays and only the size shrinks: x 100 with width 1900 on a 1920 screen becomes
    // width 1820. The height step reuses r, so it keeps the trimmed width.
    if (r.Right() > screen.width) {
      r.width = screen.width - r.x;
      SetBounds(r);
      DebugLogger->LogFmt("Width adjusted to %d", {r.width});
    }
    if (r.Bottom() > screen.height) {
      r.height = screen.height - r.y;
      SetBounds(r);
      DebugLogger->LogFmt("Height adjusted to %d", {r.height});
    }
    return;
  }
  DebugLogger->Log("Size properties are all zero, resizing to fit screen");
  SetBounds({0, 0, screen.width, screen.height});
  log_resized();
}
