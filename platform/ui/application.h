#pragma once
// The application: which back end the forms use, the screen, the pointer,
// the key hook, and running and ending the loop.
//
// The headless back end is the default: forms paint into their buffers only
// and take injected input, so screen tests run without a display. UseGtk
// switches to GTK 3 windows for the forms made after it.
//
// Threading: user-interface thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/geometry.h"
#include "platform/ui/keys.h"

namespace solvan::ui {

// Opens the display and makes later forms GTK windows; false (and the
// headless back end stays) when no display can be opened. GTK's
// accessibility bridge is left out unless the environment variable
// SOLVAN_ACCESSIBILITY is 1: our windows paint their controls themselves and
// show a screen reader one blank drawing area, and connecting the bridge is a
// good part of GTK's start (a bus round trip, or a bus launch attempt where
// there is none). GDK's GL set-up is left out unless GDK_GL is set: nothing
// draws through it, and it starts the system's GL driver.
bool UseGtk();
bool UsingGtk();
// UseGtk begun on a thread of its own, so that the caller's start goes on
// while GTK opens; UseGtk, UsingGtk and every use of the display wait for it
// to end. Call it before the program starts other threads: it sets the
// locale and the variables GTK reads, which the rest of the program may only
// read, and would pass to the programs it starts, until the display is in
// use (UsingGtk before starting one). on_thread runs on that thread once the
// display is open, with the screen's size, and may not use this layer;
// waiting runs on the calling thread when it first needs the display, before
// it waits for it; then runs on the calling thread once the display is in use.
void BeginUseGtk(std::function<void(Size screen)> on_thread = {}, std::function<void()> then = {},
                 std::function<void()> waiting = {});

// The primary monitor's size (headless: as set, 1024 x 768 at first).
Size ScreenSize();
// Headless only: the display changes to this size, and everyone is told.
void SetHeadlessScreenSize(Size size);
// Called after every display change, once every control has heard it.
// Answers an id for RemoveDisplayChangeHandler.
int AddDisplayChangeHandler(std::function<void()> handler);
void RemoveDisplayChangeHandler(int id);
// The back ends report a display change here.
void NotifyDisplayChanged();

// The application-wide pointer: hidden over every form, or shown.
void SetPointerHidden(bool hidden);
bool PointerHidden();
// Where the pointer was last seen over a form, in screen coordinates.
Point PointerPosition();

// Sees every key going down in any form before the form does; answering
// true keeps the key from the form. Empty removes it.
void SetKeyHook(std::function<bool(const KeyEvent&)> hook);
// Sees every pointer movement over any form (screen coordinates).
void SetPointerHook(std::function<void(Point)> hook);

// Restores and raises the first shown form; answers whether it then has the
// keyboard (false without a display).
bool BringApplicationToFront();
// Loads the icon every window shows; false, with the reason, when the file
// cannot be read as a picture.
bool SetApplicationIcon(const std::string& file, std::string* error);
// A picture file as a new image surface (the caller destroys it); none, with
// the reason, when it cannot be read.
cairo_surface_t* LoadImageSurface(const std::string& file, std::string* error);
// The icon theme's picture for a file or folder (GIO's file icon, a drive's
// for a mount point), size pixels square, as straight RGBA rows; false
// without a display or without an icon. Any thread: the look-up runs on the
// user-interface thread.
struct FileIcon {
  int width = 0, height = 0, stride = 0;
  bool has_alpha = false;
  std::vector<uint8_t> bytes;
};
bool LoadFileIcon(const std::string& path, int size, FileIcon& icon);
// Shows a modal error box with an OK button and waits for it (nothing
// without a display).
void ShowErrorBox(const std::string& title, const std::string& text);

// The forms that exist, oldest first.
const std::vector<Form*>& Forms();

// Ends Run of the message loop.
void Terminate();
// Runs the events and work that are pending now, then returns.
void ProcessMessages();

}  // namespace solvan::ui
