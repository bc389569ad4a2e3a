// The modal boxes that stand in front of the program's windows (an error with
// OK, a question with Yes and No), and handing an address to the desktop's
// default handler.
//
// Without a display a box shows nothing and answers as its default button
// (OK; No), unless a headless answerer is set: then it gets every box.
//
// Threading: user-interface thread only.
#pragma once

#include <functional>
#include <string>

namespace solvan::ui {

enum class BoxKind { Error, Confirmation };

// Waits for the user; the error box answers true (OK).
void ShowModalErrorBox(const std::string& title, const std::string& text);
// True for Yes.
bool ShowConfirmationBox(const std::string& title, const std::string& text);

// Headless only; an empty function restores the default answers.
using HeadlessBoxAnswerer = std::function<bool(BoxKind kind, const std::string& text)>;
void SetHeadlessBoxAnswerer(HeadlessBoxAnswerer answerer);

// The URI to its scheme's default handler as one argument, no shell; false
// when none could be started (the reason is in `error`).
bool OpenWithDefaultHandler(const std::string& uri, std::string* error = nullptr);
// Replaces the handler (tests); an empty function restores it.
void SetUriOpenerForTesting(std::function<bool(const std::string& uri)> opener);

}  // namespace solvan::ui
