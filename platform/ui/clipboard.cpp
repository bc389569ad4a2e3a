/*
 * Reads and writes clipboard text, choosing GTK or a pair of process-wide variables by UsingGtk()
 * on each call.
 */
#include "platform/ui/clipboard.h"

#include <gtk/gtk.h>

#include "platform/ui/application.h"

namespace solvan::ui {

namespace {
std::optional<std::string> g_headless_text;
bool g_headless_available = true;
}

std::optional<std::string> ClipboardText() {
  if (!UsingGtk()) return g_headless_text;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return std::nullopt;
  // This wait runs the GTK main loop until the owner of the selection answers, so other events can
  // be handled before it returns. The result is newly allocated, hence the copy and g_free.
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

bool SetClipboardText(const std::string& text) {
  if (!UsingGtk()) {
    if (!g_headless_available) return false;
    g_headless_text = text;
    return true;
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  // Length -1 makes GTK measure up to the first NUL.
  gtk_clipboard_set_text(clipboard, text.c_str(), -1);
  gtk_clipboard_store(clipboard);
  return true;
}

void SetHeadlessClipboardText(std::optional<std::string> text) { g_headless_text = std::move(text); }
void SetHeadlessClipboardAvailable(bool available) { g_headless_available = available; }

}  // namespace solvan::ui
