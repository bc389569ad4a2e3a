// The keyboard built-in: every key that goes down in the user-interface
// instance becomes the broadcast "input" with a key name and the source
// "Keyboard"; while a secret entry is open, keys that type a character are
// left to the focused window alone.
//
// The window layer's key events carry the system's virtual-key codes (the
// key on the keyboard, not the character it types); they are named from the
// key-name table; codes outside the table are named by their decimal number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/runtime/bus/plugin_record.h"
#include "platform/ui/keys.h"

namespace solvan::builtins {

// The name of a virtual-key code: the table's entry or the decimal code.
std::string VirtualKeyName(int code);

}  // namespace solvan::builtins

// One key going down, as the keyboard built-in sees it.
struct TKeyStroke {
  int VirtualKey = 0;
  bool Shift = false;
  bool Control = false;
  bool Alt = false;
  // The system-key form: ALT held, or F10.
  bool SystemKey = false;
};

namespace solvan::builtins {

// The stroke of a key going down; none for keys without a virtual-key code.
std::optional<TKeyStroke> KeyStrokeFromEvent(const solvan::ui::KeyEvent& event);

// Whether the stroke types a character: space, a digit, a letter, a keypad
// digit or operator, or punctuation, with no CTRL or ALT held.
bool TypesCharacter(const TKeyStroke& stroke);

// "CTRL.", "ALT.", "SHIFT." as they apply, in that order, then the key's name; upper case.
std::string KeyStrokeName(const TKeyStroke& stroke);

}  // namespace solvan::builtins

class TKeyboardBuiltin : public TPlugin {
 public:
  // With hook_events the built-in sees every key going down in the
  // process's windows before they do, until it is freed.
  explicit TKeyboardBuiltin(bool hook_events = true);
  ~TKeyboardBuiltin() override;

  // Reports the stroke ("input") and answers whether the window must not see it.
  bool KeyDown(const TKeyStroke& stroke);
  // The same for a key event; keys without a code pass unreported.
  bool HandleKeyEvent(const solvan::ui::KeyEvent& event);

  // Whether reported keys are withheld from the focused window (false at first).
  bool Swallow = false;

 private:
  bool hooked_ = false;
};
