#include "platform/ui/start_theme.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/ui/backend.h"

// Made from start_theme.gresource.xml at build time.
extern "C" void solvan_start_theme_register_resource(void);

namespace solvan::ui {
namespace {

bool g_start_theme_in_use = false;

}  // namespace

// GTK reads the variable only when it loads a theme: set for the first load,
// it leaves the process's environment (and its children's) as it was.
void SetStartThemeVariable(std::optional<std::string>& before) {
  before.reset();
  if (const char* value = std::getenv("GTK_THEME")) before = value;
  ::setenv("GTK_THEME", "SolvanStart", 1);
}

bool LoadStartTheme() {
  solvan_start_theme_register_resource();
  return gtk_settings_get_default() != nullptr;
}

void FinishStartTheme(const std::optional<std::string>& before, bool loaded) {
  if (before)
    ::setenv("GTK_THEME", before->c_str(), 1);
  else
    ::unsetenv("GTK_THEME");
  if (!loaded) return;
  g_start_theme_in_use = true;
  RunAfterFirstFrames(UseDesktopTheme);
}

void UseDesktopTheme() {
  if (!g_start_theme_in_use) return;
  g_start_theme_in_use = false;
  // A change of the theme's name makes GTK load the theme that is named now.
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_notify(G_OBJECT(settings), "gtk-theme-name");
}

bool StartThemeInUse() { return g_start_theme_in_use; }

}  // namespace solvan::ui
