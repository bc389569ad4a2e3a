#pragma once
// Keys, the mouse and application commands as the window layer hands them
// to controls.
//
// A key comes with its key symbol (the X/GDK key value), its virtual-key
// code (the key on the keyboard, not the character it types: the numbers the
// system's key names are made from) and, for a key press, the character it
// types. Media keys become application commands with the numbers the
// controls know (Back 1 ... Rewind 50); channel up 51 and down 52 have no
// key symbol and come from other input.

#include <cstdint>
#include <string>

#include "platform/ui/geometry.h"

namespace solvan::ui {

enum Shift : unsigned {
  kShiftNone = 0,
  kShiftKey = 1,
  kCtrlKey = 2,
  kAltKey = 4,
};

// Virtual-key codes the layer itself uses.
inline constexpr int kVkTab = 9;
inline constexpr int kVkShift = 16;
inline constexpr int kVkControl = 17;
inline constexpr int kVkMenu = 18;
inline constexpr int kVkF10 = 121;

struct KeyEvent {
  uint32_t keysym = 0;
  int key = 0;          // virtual-key code; 0 when the key has none
  unsigned shift = kShiftNone;
  std::string text;     // the UTF-8 character a key press types; empty otherwise
  bool handled = false;  // set by a control to keep the key from the form's own handling
};

enum class MouseButton { Left = 1, Middle = 2, Right = 3 };

struct MouseEvent {
  Point pos;  // in the receiving control's client coordinates
  MouseButton button = MouseButton::Left;
  unsigned shift = kShiftNone;
};

struct WheelEvent {
  Point pos;
  int delta = 0;  // 120 a notch; positive when turned away from the user
  unsigned shift = kShiftNone;
};

// Application-command numbers.
inline constexpr int kAppCommandBack = 1;
inline constexpr int kAppCommandChannelUp = 51;
inline constexpr int kAppCommandChannelDown = 52;

// The application command of a key symbol; 0 for a key that gives none.
int AppCommandFromKeysym(uint32_t keysym);
// The command number carried in a raw long parameter: the low byte of its
// high word (the device bits above it do not count).
inline int AppCommandFromParam(intptr_t l) { return static_cast<int>((static_cast<uint32_t>(l) >> 16) & 0xFF); }

// The virtual-key code of a key symbol (keypad symbols as they come with
// NumLock on or off); 0 for a symbol without one.
int VirtualKeyFromKeysym(uint32_t keysym);
// The key symbol of its name ("XF86AudioPlay", "a", "Return"); 0 when unknown.
uint32_t KeysymFromName(const std::string& name);
// The character a key symbol types, in UTF-8; empty for a symbol without one.
std::string KeysymText(uint32_t keysym);

// A key event for a key symbol, as a back end makes it (no typed text).
KeyEvent MakeKeyEvent(uint32_t keysym, unsigned shift = kShiftNone);

}  // namespace solvan::ui
