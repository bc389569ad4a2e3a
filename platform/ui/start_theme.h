#pragma once
// The GTK theme while the program starts. Parsing the desktop's theme costs
// tens of milliseconds of the first window, and our windows paint every
// pixel themselves; so GTK starts with an empty built-in theme and takes the
// desktop's theme once the first frames are shown (or before a GTK dialog
// needs it). User-interface thread only, but for LoadStartTheme.

#include <optional>
#include <string>

namespace solvan::ui {

// In three steps, the display being opened on a thread of its own: the
// variable GTK reads set before that thread starts (answering the value it
// had), the theme loaded on that thread once GTK is open and before anything
// asks for GTK's settings, then the variable restored and the theme put in
// use once the thread has ended.
void SetStartThemeVariable(std::optional<std::string>& before);
bool LoadStartTheme();
void FinishStartTheme(const std::optional<std::string>& before, bool loaded);
// The desktop's theme from now on (again the one GTK_THEME or the desktop
// settings name); does nothing once in use.
void UseDesktopTheme();
// Whether GTK still styles with the start theme.
bool StartThemeInUse();

}  // namespace solvan::ui
