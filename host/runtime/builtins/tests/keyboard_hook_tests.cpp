/*
 * Checks the keyboard built-in without a desktop event queue: keys are sent straight to a form,
 * the built-in's messages reach a watcher through the test queue, and a focused control counts the
 * keys that are let through. Messages wait until Deliver is called, so seen_ is read after it.
 */
#include <gtest/gtest.h>

#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"
#include "platform/ui/form.h"

namespace {

namespace ui = solvan::ui;

// The window's side: counts the keys that reach it.
class KeyCounter : public ui::Control {
 public:
  using ui::Control::Control;
  int keys = 0;

 protected:
  void KeyDown(ui::KeyEvent&) override { ++keys; }
};

class KeyboardHook : public BuiltinTest {};

TEST_F(KeyboardHook, SeesKeysBeforeTheWindowAndSwallowsOnRequest) {
  ui::Form form;
  auto* window = new KeyCounter(&form);
  window->SetParent(&form);
  window->SetBounds({0, 0, 100, 100});
  form.Show();
  ASSERT_TRUE(window->SetFocus());
  AddWatcher("watcher", {"input"});
  auto* keyboard = Load(new TKeyboardBuiltin(true));

  form.SendKey(ui::KeysymFromName("S"), ui::kCtrlKey | ui::kShiftKey);
  queue_->Deliver();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].Value("key"), "CTRL.SHIFT.S");
  EXPECT_EQ(seen_[0].Value("source"), "Keyboard");
  EXPECT_EQ(window->keys, 1) << "a plain key also reaches the window";

  keyboard->Swallow = true;
  form.SendKey(ui::KeysymFromName("Return"));
  queue_->Deliver();
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_EQ(window->keys, 1) << "a swallowed key is withheld";

  // A built-in that goes takes its hook with it.
  delete new TKeyboardBuiltin(true);
  // The loaded keyboard still has Swallow set, yet this key is neither reported nor withheld:
  // creating and deleting the second built-in has left no hook in place.
  form.SendKey(ui::KeysymFromName("Return"));
  queue_->Deliver();
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_EQ(window->keys, 2);
}

}  // namespace
