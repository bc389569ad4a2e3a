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
// The headless clipboard's text from now on (none: empty clipboard).
void SetHeadlessClipboardText(std::optional<std::string> text);

}  // namespace solvan::ui
