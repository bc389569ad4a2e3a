#include <gtest/gtest.h>

#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/bus/tests/bus_test_env.h"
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

TEST(KeyboardHook, SeesKeysBeforeTheWindowAndSwallowsOnRequest) {
  UseSuiteTypeLibraryFile(StagedTypeLib());
  ui::Form form;
  auto* window = new KeyCounter(&form);
  window->SetParent(&form);
  window->SetBounds({0, 0, 100, 100});
  form.Show();
  ASSERT_TRUE(window->SetFocus());

  ComPtr<TKeepingQueue> queue(new TKeepingQueue);
  {
    TKeyboardBuiltin keyboard(true);
    keyboard.Queue = ComPtr<IMessageQueue>(queue.get());
    form.SendKey(ui::KeysymFromName("S"), ui::kCtrlKey | ui::kShiftKey);
    ASSERT_EQ(queue->posted.size(), 1u);
    EXPECT_EQ(Text(queue->posted[0].get(), "key"), "CTRL.SHIFT.S");
    EXPECT_EQ(Text(queue->posted[0].get(), "source"), "Keyboard");
    EXPECT_EQ(window->keys, 1) << "a plain key also reaches the window";

    keyboard.Swallow = true;
    form.SendKey(ui::KeysymFromName("Return"));
    EXPECT_EQ(queue->posted.size(), 2u);
    EXPECT_EQ(window->keys, 1) << "a swallowed key is withheld";
  }
  form.SendKey(ui::KeysymFromName("Return"));
  EXPECT_EQ(queue->posted.size(), 2u) << "nothing is reported once the built-in is gone";
  EXPECT_EQ(window->keys, 2);
}

}  // namespace
