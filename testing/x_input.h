// For display tests: the program's full-screen window given the keyboard,
// and keys pressed on it through the XTEST extension. Header only; the test
// links X11 and Xtst.
#pragma once

#include <chrono>
#include <initializer_list>
#include <thread>

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace solvan::testing {

// What the display lacks for injected keys (no display, no XTEST); null when nothing.
inline const char* XTestMissing(::Display* x) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (x == nullptr) return "no display";
  return XTestQueryExtension(x, &event, &error, &major, &minor) ? nullptr : "no XTEST";
}

// Finds the mapped top-level window that covers the display (waiting up to a
// minute for it), puts the pointer in its middle and gives it the input
// focus; false when none shows.
inline bool FocusFullScreenWindow(::Display* x) {
  const int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
  for (int attempt = 0; attempt < 60 * 10; ++attempt) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    ::Window found = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.width == w && a.height == h)
          found = children[i];
      }
      if (children) XFree(children);
    }
    if (found) {
      XWarpPointer(x, 0, found, 0, 0, 0, 0, w / 2, h / 2);
      XSetInputFocus(x, found, RevertToPointerRoot, CurrentTime);
      XSync(x, False);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Presses and releases each key in turn.
inline void PressKeys(::Display* x, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) {
    const KeyCode code = XKeysymToKeycode(x, k);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XSync(x, False);
  }
}

}  // namespace solvan::testing
