// The keyboard built-in: every key that goes down in the user-interface
// instance becomes the broadcast "input" with a key name and the source
// "Keyboard".
//
// GDK key events are first turned into the system's virtual-key codes (the
// key on the keyboard, not the character it types), then named from the
// key-name table; codes outside the table are named by their decimal number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/runtime/bus/plugin_record.h"

typedef struct _GdkEventKey GdkEventKey;

// Virtual-key codes the mapping uses by name.
inline constexpr int kVkShift = 16;
inline constexpr int kVkControl = 17;
inline constexpr int kVkMenu = 18;
inline constexpr int kVkF10 = 121;

// The name of a virtual-key code: the table's entry or the decimal code.
std::string VirtualKeyName(int code);

// The virtual-key code of a GDK key value (keypad values as they come with
// NumLock on or off); 0 for a key without one.
int VirtualKeyFromKeyval(uint32_t keyval);

// One key going down, as the keyboard built-in sees it.
struct TKeyStroke {
  int VirtualKey = 0;
  bool Shift = false;
  bool Control = false;
  bool Alt = false;
  // The system-key form: ALT held, or F10.
  bool SystemKey = false;
};

// The stroke of a GDK key-press event; none for other events and for keys
// without a virtual-key code.
std::optional<TKeyStroke> KeyStrokeFromEvent(const GdkEventKey& event);

// "CTRL.", "ALT.", "SHIFT." as they apply, in that order, then the key's name; upper case.
std::string KeyStrokeName(const TKeyStroke& stroke);

class TKeyboardBuiltin : public TPlugin {
 public:
  // With hook_events the built-in sees every key event of the process's GDK
  // event stream before GTK dispatches it, until it is freed.
  explicit TKeyboardBuiltin(bool hook_events = true);
  ~TKeyboardBuiltin() override;

  // Reports the stroke ("input") and answers whether the window must not see it.
  bool KeyDown(const TKeyStroke& stroke);
  // The same for a GDK event; other events pass unreported.
  bool HandleKeyEvent(const GdkEventKey& event);

  // Whether reported keys are withheld from the focused window (false at first).
  bool Swallow = false;

 private:
  bool hooked_ = false;
};
