// The main window and popup forms, headless: the panel stack with its focus,
// the end of the program, the tray icon and menu, pointer hiding on a manual
// clock, the display-change sizing and the show log.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/text_format.h"
#include "host/screens/window/screen_form.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/window_options.h"
#include "testing/bus_test_env.h"

namespace ui = solvan::ui;

namespace {

// Drives the form directly with plain panels in place of screens. PushScreen shows a panel and
// puts the one it covers on ScreenStack with its focus; PopScreen and ScreenRemoved take panels
// away again. Ending the program is replaced by a counter.
class ScreenFormTest : public ::testing::Test {
 protected:
  ScreenFormTest() {
    ui::SetHeadlessScreenSize({1024, 768});
    form.SetBounds({0, 0, 640, 480});
    form.OnTerminate = [this] { ++terminated; };
  }
  // Pointer hiding is process-wide and would reach the next test.
  ~ScreenFormTest() override { ui::SetPointerHidden(false); }

  // A screen's panel: fills the form, starts hidden, holds two tab stops.
  ui::Control* Panel(TScreenForm& on, const std::string& name) {
    // The form passed in becomes the owner and parent, so tests delete a panel themselves only
    // where its removal is the point or it must not linger.
    auto* panel = new ui::Control(&on);
    panel->SetName(name);
    panel->SetParent(&on);
    panel->SetAlign(ui::Align::Client);
    panel->Hide();
    // The children are named after the panel, "A1" and "A2". Two tab stops let a test tell a
    // restored focus from the default one, which is the first.
    for (const char* child : {"1", "2"}) {
      auto* c = new ui::Control(panel);
      c->SetName(name + child);
      c->SetParent(panel);
      c->SetBounds({0, 0, 10, 10});
      c->SetTabStop(true);
    }
    return panel;
  }
  static ui::Control* Child(ui::Control* panel, int i) { return panel->Children()[i]; }
  // Joins the names of the visible panels, so "C" means that C alone is shown and an empty text
  // that none is.
  std::string Shown() const {
    std::string out;
    for (ui::Control* c : form.Children())
      if (c->Visible()) out += c->Name();
    return out;
  }

  // Timers outlive no clock: the clock comes before the form.
  ui::ManualClock clock{1000};
  ui::ScopedClock scoped_clock{clock};
  CapturedLogs logs;
  // The second argument is false for the main window and true for a popup.
  TScreenForm form{nullptr, false};
  int terminated = 0;
};

TEST_F(ScreenFormTest, ClosingTheTopScreenRevealsTheOneBelowWithItsFocus) {
  ui::Control* a = Panel(form, "A");
  ui::Control* b = Panel(form, "B");
  ui::Control* c = Panel(form, "C");
  form.PushScreen(a);
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(form.ActiveControl(), Child(a, 0)) << "a form without focus focuses the first tab stop";
  form.PushScreen(b);
  // Focus on the second tab stop, so that its return cannot be mistaken for the default.
  ASSERT_TRUE(Child(b, 1)->SetFocus());
  form.PushScreen(c);
  EXPECT_EQ(Shown(), "C");
  // Three panels are pushed but two are stacked: A at index 0 and B at index 1. The visible one is
  // not on the stack.
  ASSERT_EQ(form.ScreenStack.size(), 2u);
  EXPECT_EQ(form.ScreenStack[1].Focused, Child(b, 1));

  EXPECT_TRUE(form.PopScreen(c, true));
  EXPECT_EQ(Shown(), "B");
  EXPECT_EQ(form.ActiveControl(), Child(b, 1));
  EXPECT_TRUE(form.PopScreen(b, true));
  EXPECT_EQ(Shown(), "A");
  EXPECT_EQ(form.ActiveControl(), Child(a, 0));
  EXPECT_EQ(terminated, 0);
}

// A screen closed without showing the previous one leaves the stack as it is
// (another screen is about to take its place); with nothing visible the
// program ends.
TEST_F(ScreenFormTest, ClosingTheTopScreenWithoutThePreviousShowsNothing) {
  ui::Control* a = Panel(form, "A");
  ui::Control* b = Panel(form, "B");
  ui::Control* c = Panel(form, "C");
  form.PushScreen(a);
  form.PushScreen(b);
  form.PushScreen(c);
  EXPECT_TRUE(form.PopScreen(c, false));
  EXPECT_EQ(Shown(), "");
  ASSERT_EQ(form.ScreenStack.size(), 2u);
  EXPECT_EQ(form.ScreenStack[1].Control, b);
  // What counts is that nothing is visible; the two panels still waiting on the stack do not hold
  // the program.
  EXPECT_EQ(terminated, 1);
}

TEST_F(ScreenFormTest, ClosingAScreenUnderAnotherShowsNothing) {
  ui::Control* a = Panel(form, "A");
  ui::Control* b = Panel(form, "B");
  ui::Control* c = Panel(form, "C");
  form.PushScreen(a);
  form.PushScreen(b);
  form.PushScreen(c);
  // False, because B was not the visible panel. It still leaves the stack, so closing C afterwards
  // reveals A.
  EXPECT_FALSE(form.PopScreen(b, true));
  EXPECT_EQ(Shown(), "C");
  EXPECT_EQ(form.ScreenStack.size(), 1u);
  EXPECT_TRUE(form.PopScreen(c, true));
  EXPECT_EQ(Shown(), "A");
  // Pushing the visible panel again changes nothing.
  form.PushScreen(a);
  EXPECT_TRUE(form.ScreenStack.empty());
  EXPECT_EQ(Shown(), "A");
}

TEST_F(ScreenFormTest, TheLastVisibleScreenEndsTheProgramUnlessRebooting) {
  for (const bool terminate : {true, false}) {
    SCOPED_TRACE(terminate);
    terminated = 0;
    form.TerminateWhenEmpty = terminate;
    ui::Control* a = Panel(form, "A");
    form.PushScreen(a);
    EXPECT_TRUE(form.PopScreen(a, true));
    EXPECT_EQ(terminated, terminate ? 1 : 0);
    // Removes this round's panel, so the second round starts from an empty form again.
    delete a;
  }
}

TEST_F(ScreenFormTest, RemovedScreensLeaveTheStackAndAGoneFocusFallsBack) {
  ui::Control* a = Panel(form, "A");
  ui::Control* b = Panel(form, "B");
  ui::Control* c = Panel(form, "C");
  form.PushScreen(a);
  ASSERT_TRUE(Child(a, 1)->SetFocus());
  form.PushScreen(b);
  form.PushScreen(c);
  // B beneath goes: only its node leaves.
  form.ScreenRemoved(b);
  delete b;
  ASSERT_EQ(form.ScreenStack.size(), 1u);
  // A's remembered control goes while A waits beneath (its screen rebuilt).
  delete Child(a, 1);
  // C is the visible panel, so its removal brings A back. A's remembered control is gone by then,
  // and the focus goes to its first tab stop.
  form.ScreenRemoved(c);
  delete c;
  EXPECT_EQ(Shown(), "A");
  EXPECT_EQ(form.ActiveControl(), Child(a, 0));
}

TEST_F(ScreenFormTest, PopupCloseHidesItsFormAndLeavesTheMainStack) {
  ui::Control* a = Panel(form, "A");
  ui::Control* b = Panel(form, "B");
  form.PushScreen(a);
  form.PushScreen(b);
  TScreenForm popup(nullptr, true);
  EXPECT_EQ(popup.CoolTrayIcon(), nullptr);
  EXPECT_TRUE(ui::GetFormOptions(popup).stay_on_top);
  ui::Control* p = Panel(popup, "P");
  popup.PushScreen(p);
  EXPECT_TRUE(popup.Visible());
  // Closing a popup's last panel hides the popup's own form, while the main window keeps B
  // visible, A beneath it and the program running.
  EXPECT_TRUE(popup.PopScreen(p, true));
  EXPECT_FALSE(popup.Visible());
  EXPECT_FALSE(p->Visible());
  EXPECT_EQ(Shown(), "B");
  EXPECT_EQ(form.ScreenStack.size(), 1u);
  EXPECT_EQ(terminated, 0);
}

TEST_F(ScreenFormTest, HideAllEmptiesTheStackAndPaintsBlack) {
  form.SetColor(0xFF000000);
  ui::Control* a = Panel(form, "A");
  ui::Control* b = Panel(form, "B");
  form.PushScreen(a);
  form.PushScreen(b);
  // Something other than black on the buffer first.
  cairo_t* cr = cairo_create(form.Surface());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  form.HideAll();
  EXPECT_TRUE(form.ScreenStack.empty());
  EXPECT_EQ(Shown(), "");
  // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
  cairo_surface_flush(form.Surface());
  const auto* pixel = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(form.Surface()));
  // The mask drops the top byte, which holds no colour, and leaves red, green and blue to be zero.
  EXPECT_EQ(pixel[0] & 0xFFFFFF, 0u);
  EXPECT_FALSE(form.AllowErase);
}

TEST_F(ScreenFormTest, TrayMenuCaptionsAndActions) {
  ui::TrayIcon* tray = form.CoolTrayIcon();
  ASSERT_NE(tray, nullptr);
  auto captions = [&] {
    std::vector<std::string> out;
    for (const auto& item : tray->Menu()) out.push_back(item.caption);
    return out;
  };
  EXPECT_EQ(captions(), (std::vector<std::string>{"Hide Solvan", "Show Solvan", "Exit Solvan"}));
  form.SetTrayCaptions(false);
  EXPECT_EQ(captions()[0], "Hide Solvan");
  form.SetTrayCaptions(true);
  EXPECT_EQ(captions(), (std::vector<std::string>{"Hide Orvel! HEARTH TV", "Show Orvel! HEARTH TV",
                                                  "Exit Orvel! HEARTH TV"}));

  form.SetTrayIconEnabled(true);
  // Hiding to the tray needs both the enabled icon and a desktop with a notification area; without
  // a display the test has to claim the latter.
  tray->SetHeadlessNotificationArea(true);
  form.Show();
  tray->SendMenuClick(TScreenForm::kHideItem);
  EXPECT_FALSE(form.Visible());
  // A double click toggles: here it shows the hidden window, and the second one below hides it
  // again.
  tray->SendDoubleClick();
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(ui::GetFormOptions(form).in_task_bar) << "the tray icon stands for the window";
  tray->SendDoubleClick();
  EXPECT_FALSE(form.Visible());
  tray->SendMenuClick(TScreenForm::kShowItem);
  EXPECT_TRUE(form.Visible());
  tray->SendMenuClick(TScreenForm::kExitItem);
  EXPECT_EQ(terminated, 1);
}

TEST_F(ScreenFormTest, HidingGoesToTheTrayOnlyWhereTheDesktopShowsIt) {
  struct Case {
    bool enabled, area, hidden, minimized;
  };
  // The window disappears only with both the icon and the area. With either missing it is
  // minimized and still counts as visible, so the user can get it back.
  for (const Case& c : {Case{true, true, true, false}, Case{true, false, false, true}, Case{false, true, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.area);
    TScreenForm main(nullptr, false);
    main.SetTrayIconEnabled(c.enabled);
    main.CoolTrayIcon()->SetHeadlessNotificationArea(c.area);
    main.Show();
    main.MinimizeToTray();
    EXPECT_EQ(!main.Visible(), c.hidden);
    EXPECT_EQ(main.Minimized(), c.minimized);
    main.RestoreFromTray();
    EXPECT_TRUE(main.Visible());
    EXPECT_FALSE(main.Minimized());
  }
}

TEST_F(ScreenFormTest, PointerHidesFiveToSixSecondsAfterTheLastMove) {
  form.PointerHideSeconds = 5;
  form.PushScreen(Panel(form, "A"));
  form.SendMouseMove({10, 10});
  // With 5 seconds set, the pointer is still there at 4999 ms and gone at 6000 ms; the second
  // between is left open.
  clock.Advance(4999);
  EXPECT_FALSE(ui::PointerHidden());
  clock.Advance(1001);
  EXPECT_TRUE(ui::PointerHidden());
  // A move event at the place where it disappeared keeps it hidden.
  form.SendMouseMove({10, 10});
  EXPECT_TRUE(ui::PointerHidden());
  // A move by one pixel shows the pointer and starts the count again: visible after 4000 ms,
  // hidden by 6000 ms.
  form.SendMouseMove({11, 10});
  EXPECT_FALSE(ui::PointerHidden());
  clock.Advance(4000);
  EXPECT_FALSE(ui::PointerHidden());
  clock.Advance(2000);
  EXPECT_TRUE(ui::PointerHidden());
}

TEST_F(ScreenFormTest, ShowingLogsTheInitialSize) {
  form.SetBounds({10, 20, 640, 480});
  form.PushScreen(Panel(form, "A"));
  const auto debug = logs.Debug();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Initial size   : 10,20 640x480 : Screen 1024 x 768"), debug.end());
  // The bounds are kept as edges, not as a size: 10 + 640 = 650 and 20 + 480 = 500.
  EXPECT_EQ(form.InitialBounds, (TFormBounds{10, 20, 650, 500}));
}

TEST_F(ScreenFormTest, DisplayChangeKeepsTheWindowSensible) {
  struct Case {
    TFormBounds configured;
    ui::Rect initial;
    ui::Rect expected;
    std::vector<std::string> lines;
  };
  // With all properties zero the window fills the new screen. Configured at 100, 50, it returns
  // there and is cut to 800 - 100 = 700 by 600 - 50 = 550. Configured at the origin it stays at 5,
  // 5 and loses width to 800 - 5 = 795, while the height of 500 still fits.
  const Case cases[] = {
      {{}, {0, 0, 1024, 768}, {0, 0, 800, 600},
       {"Size properties are all zero, resizing to fit screen", "Resized        : 0,0 800x600 : Screen 800 x 600"}},
      {{100, 50, 900, 650}, {100, 50, 800, 600}, {100, 50, 700, 550},
       {"Resized        : 100,50 800x600 : Screen 800 x 600", "Width adjusted to 700", "Height adjusted to 550"}},
      // Configured at the origin: the place stays, only the width is cut.
      {{0, 0, 1000, 500}, {0, 0, 1000, 500}, {5, 5, 795, 500}, {"Width adjusted to 795"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    // The case before left the screen at 800 x 600, so the larger size is restored before the new
    // window and its log exist.
    ui::SetHeadlessScreenSize({1024, 768});
    CapturedLogs local;
    TScreenForm main(nullptr, false);
    main.ConfiguredBounds = c.configured;
    main.SetBounds(c.initial);
    main.PushScreen(Panel(main, "A"));
    // Moved by 5 after the first show, so that a window put back in its configured place differs
    // from one left where it is.
    main.SetBounds({c.initial.x + 5, c.initial.y + 5, c.initial.width, c.initial.height});
    ui::SetHeadlessScreenSize({800, 600});
    EXPECT_EQ(main.Bounds(), c.expected);
    // The fixture's window hears the change first.
    std::vector<std::string> debug = local.Debug();
    // Searches from the end, because both windows log the change and the last such line belongs to
    // the window under test.
    const auto last = std::find_if(debug.rbegin(), debug.rend(),
                                   [](const std::string& l) { return l.rfind("Display change : ", 0) == 0; });
    ASSERT_NE(last, debug.rend());
    // The base of a reverse iterator points one past the element found, so stepping back gives a
    // forward iterator to that line.
    const auto first = std::prev(last.base());
    EXPECT_NE(first->find(Format("Size props are %d , %d , %d , %d", {c.configured.Left, c.configured.Top,
                                                                       c.configured.Right, c.configured.Bottom})),
              std::string::npos)
        << *first;
    // Everything logged after that line is compared, so a missing, additional or misplaced
    // adjustment fails the case.
    EXPECT_EQ(std::vector<std::string>(first + 1, debug.end()), c.lines);
  }
}

}  // namespace
