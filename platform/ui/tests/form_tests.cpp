/*
 * Feeds made-up keys, mouse and wheel input into a form without opening GTK, and checks who
 * received it. The controls are probes that append a line to one shared log for each event, so a
 * comparison covers the receiver, the order and the coordinates at once. Tests clear the log after
 * their setup steps, because focus changes and showing write to it too. The last test covers
 * closing, reopening and a change of the screen size.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/tests/probe.h"

namespace ui = solvan::ui;
using ui::testing::Probe;
using Log = std::vector<std::string>;

namespace {

// A form holding a panel with a button inside, and a list beside it.
class FormInput : public ::testing::Test {
 protected:
  // The panel starts at the form's origin and the list takes x from 200 on, so {20, 15} hits the
  // button and {250, 15} the list. The log is cleared last, so that showing the form leaves
  // nothing in it.
  FormInput() {
    form.SetBounds({0, 0, 300, 200});
    panel = Make("panel", &form, {0, 0, 200, 200});
    button = Make("button", panel, {10, 10, 50, 20});
    list = Make("list", &form, {200, 0, 100, 200});
    button->SetTabStop(true);
    list->SetTabStop(true);
    form.Show();
    log.clear();
  }
  // The hooks are set for the whole program and their lambdas refer to locals of a test, so they
  // must not outlast it.
  ~FormInput() override {
    ui::SetKeyHook({});
    ui::SetPointerHook({});
  }
  Probe* Make(const char* name, ui::Control* parent, ui::Rect bounds) {
    auto* p = new Probe(&form, name, &log);
    p->SetBounds(bounds);
    p->SetParent(parent);
    return p;
  }
  // Declared before the form and so destroyed after it: the probes hold this log's address.
  Log log;
  ui::Form form;
  Probe* panel;
  Probe* button;
  Probe* list;
};

}  // namespace

TEST_F(FormInput, KeysGoToTheActiveControlAndTabMovesTheFocus) {
  button->SetFocus();
  log.clear();
  form.SendKey(GDK_KEY_a, ui::kShiftNone, "a");
  form.SendKey(GDK_KEY_Tab);
  // Tab moves the focus during its key down, so the button gets the press and the list the
  // release.
  EXPECT_EQ(log, (Log{"button keydown 65", "button press a", "button keyup 65", "button keydown 9", "button exit",
                      "list enter", "list keyup 9"}));
  // A control that handles Tab keeps the focus.
  list->handle_keys = true;
  form.SendKey(GDK_KEY_ISO_Left_Tab, ui::kShiftKey);
  EXPECT_EQ(form.ActiveControl(), list);
  list->handle_keys = false;
  form.SendKey(GDK_KEY_ISO_Left_Tab, ui::kShiftKey);
  EXPECT_EQ(form.ActiveControl(), button);
}

TEST_F(FormInput, MediaKeysBecomeCommandsThatBubbleUpToTheFirstTaker) {
  button->SetFocus();
  panel->handle_commands = true;
  log.clear();
  form.SendKeyDown(ui::MakeKeyEvent(GDK_KEY_AudioPlay));
  EXPECT_EQ(log, (Log{"button keydown 179", "button command 14", "panel command 14"}));
  log.clear();
  button->handle_keys = true;  // a handled key gives no command
  // Pause shares virtual key 179 with Play.
  form.SendKeyDown(ui::MakeKeyEvent(GDK_KEY_AudioPause));
  EXPECT_EQ(log, (Log{"button keydown 179"}));
}

TEST_F(FormInput, TheKeyHookSeesKeysFirstAndMayKeepThemFromTheForm) {
  list->SetFocus();
  log.clear();
  std::vector<int> hooked;
  ui::SetKeyHook([&](const ui::KeyEvent& e) {
    hooked.push_back(e.key);
    return e.key == 27;
  });
  form.SendKey(GDK_KEY_Escape, ui::kShiftNone, "\x1b");
  form.SendKey(GDK_KEY_Return);
  // The hook is asked on presses only: two keys went down and up, yet it saw two calls.
  EXPECT_EQ(hooked, (std::vector<int>{27, 13}));
  // The kept key's release still arrives; its press does not.
  EXPECT_EQ(log, (Log{"list keyup 27", "list keydown 13", "list keyup 13"}));
}

TEST_F(FormInput, APressCapturesTheMouseAndAReleaseOverTheSameControlClicks) {
  form.SendMouseDown({20, 15});
  form.SendMouseMove({250, 15});  // outside: still the button's
  form.SendMouseUp({250, 15});
  form.SendMouseDown({20, 15});
  form.SendMouseUp({21, 16});
  form.SendMouseDown({20, 15}, ui::MouseButton::Right);
  form.SendMouseUp({20, 15}, ui::MouseButton::Right);
  // Positions count from the button's own corner, also outside it: 250 - 10 = 240. Neither the
  // release at 250 nor the right button gives a click.
  EXPECT_EQ(log, (Log{"button down 10,5", "button move 240,5", "button up 240,5", "button down 10,5", "button up 11,6",
                      "button click", "button down 10,5", "button up 10,5"}));
}

TEST_F(FormInput, ADisabledOrHiddenControlTakesNoMouse) {
  // A disabled button swallows the press, and the panel behind hears nothing. A hidden one lets it
  // through to the panel.
  button->SetEnabled(false);
  form.SendMouseDown({20, 15});
  form.SendMouseUp({20, 15});
  button->SetEnabled(true);
  button->Hide();
  form.SendMouseDown({20, 15});
  EXPECT_EQ(log, (Log{"panel down 20,15"}));
}

TEST_F(FormInput, TheWheelGoesToTheControlUnderThePointerThenItsParents) {
  panel->handle_wheel = true;
  form.SendWheel({20, 15}, -120);
  form.SendWheel({250, 15}, 120);
  EXPECT_EQ(log, (Log{"button wheel -120", "panel wheel -120", "list wheel 120"}));
}

TEST_F(FormInput, PointerMovesReachTheHookInScreenCoordinates) {
  form.SetBounds({100, 50, 300, 200});
  std::vector<ui::Point> seen;
  ui::SetPointerHook([&](ui::Point p) { seen.push_back(p); });
  // The form's corner is added: 100 + 5 and 50 + 6.
  form.SendMouseMove({5, 6});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (ui::Point{105, 56}));
  EXPECT_EQ(ui::PointerPosition(), (ui::Point{105, 56}));
}

TEST(Forms, ClosingOnlyHidesAndAFullScreenFormFollowsTheDisplay) {
  Log log;
  struct Noting : ui::Form {
    explicit Noting(Log& l) : ui::Form(ui::FormKind::Popup), log(l) {}
    void Shown() override { log.push_back("shown"); }
    void Closed() override { log.push_back("closed"); }
    Log& log;
  } popup(log);
  popup.Show();
  popup.SendClose();
  EXPECT_FALSE(popup.Visible());
  // Closing has kept the form usable, so it can be shown again and reports that a second time.
  popup.Restore();
  EXPECT_TRUE(popup.Visible());
  EXPECT_EQ(log, (Log{"shown", "closed", "shown"}));

  ui::Form main;
  Probe* child = new Probe(&main, "child", &log);
  child->SetParent(&main);
  main.SetFullScreen(true);
  const ui::Size was = ui::ScreenSize();
  EXPECT_EQ(main.Bounds(), (ui::Rect{0, 0, was.width, was.height}));
  int told = 0;
  // The handler refers to locals, so it has to be removed before the test ends.
  const int id = ui::AddDisplayChangeHandler([&] {
    ++told;
    EXPECT_EQ(main.Width(), 800);  // the forms follow before the handlers hear it
  });
  log.clear();
  ui::SetHeadlessScreenSize({800, 600});
  EXPECT_EQ(main.Bounds(), (ui::Rect{0, 0, 800, 600}));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(log, (Log{"child display"}));
  ui::RemoveDisplayChangeHandler(id);
  // Puts the size back for later tests; the unchanged count also proves that the handler is gone.
  ui::SetHeadlessScreenSize(was);
  EXPECT_EQ(told, 1);
}
