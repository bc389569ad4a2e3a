// The system clipboard's text, for controls that paste: GTK's clipboard with
// the GTK back end; headless, a text the program (or a test) sets.
//
// Threading: user-interface thread only.
#pragma once

#include <optional>
#include <string>

namespace solvan::ui {

// The clipboard's text; none when it holds no text or cannot be read.
std::optional<std::string> ClipboardText();
// Puts the text on the clipboard and hands it to the desktop's clipboard
// manager where one runs, so it outlives the program; false when it cannot.
bool SetClipboardText(const std::string& text);
// The headless clipboard's text from now on (none: empty clipboard).
void SetHeadlessClipboardText(std::optional<std::string> text);
// Whether the headless clipboard takes text (true until told otherwise), so
// that a test can see what a program does when a copy fails.
void SetHeadlessClipboardAvailable(bool available);

}  // namespace solvan::ui
