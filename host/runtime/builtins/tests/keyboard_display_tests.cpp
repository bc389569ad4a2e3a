/*
 * Runs the keyboard built-in against a real GTK window: a made-up key press goes through GDK's
 * event queue, and the test compares what the built-in posts to its queue with what the window's
 * own handler counts. The same path is taken while the built-in watches, while it swallows, and
 * after its scope has ended. The test fails at once when there is no display.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/bus/tests/bus_test_env.h"
#include "platform/loop/message_loop.h"

namespace {

gboolean CountKey(GtkWidget*, GdkEventKey*, gpointer count) {
  ++*static_cast<int*>(count);
  return TRUE;
}

// Puts a key press for the window on the display's event queue and lets the loop dispatch it.
void PressOn(GtkWidget* window, guint keyval, guint state) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops the event's reference to its window, so one is taken here; without it the
  // window would lose a reference per press.
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  e->key.keyval = keyval;
  e->key.state = state;
  e->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gdk_event_put(e);
  gdk_event_free(e);
  // The condition is never true, so the loop gets the full 200 ms, also for a key that must not
  // arrive.
  MessageLoop::Instance().RunUntil([] { return false; }, 200);
}

TEST(KeyboardHook, SeesKeysBeforeTheWindowAndSwallowsOnRequest) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  UseSuiteTypeLibraryFile(StagedTypeLib());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int window_keys = 0;
  g_signal_connect(window, "key-press-event", G_CALLBACK(CountKey), &window_keys);
  gtk_widget_show_all(window);
  MessageLoop::Instance().RunUntil([&] { return gtk_widget_get_mapped(window) != 0; }, 2000);

  ComPtr<TKeepingQueue> queue(new TKeepingQueue);
  {
    TKeyboardBuiltin keyboard(true);
    keyboard.Queue = ComPtr<IMessageQueue>(queue.get());
    PressOn(window, GDK_KEY_S, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    ASSERT_EQ(queue->posted.size(), 1u);
    EXPECT_EQ(Text(queue->posted[0].get(), "key"), "CTRL.SHIFT.S");
    EXPECT_EQ(Text(queue->posted[0].get(), "source"), "Keyboard");
    EXPECT_EQ(window_keys, 1) << "a plain key also reaches the window";

    keyboard.Swallow = true;
    PressOn(window, GDK_KEY_Return, 0);
    EXPECT_EQ(queue->posted.size(), 2u);
    EXPECT_EQ(window_keys, 1) << "a swallowed key is withheld";
  }
  PressOn(window, GDK_KEY_Return, 0);
  EXPECT_EQ(queue->posted.size(), 2u) << "nothing is reported once the built-in is gone";
  EXPECT_EQ(window_keys, 2);
  gtk_widget_destroy(window);
}

}  // namespace
