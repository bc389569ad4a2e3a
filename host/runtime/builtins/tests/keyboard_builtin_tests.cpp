/*
 * Tests the path of a key press from the window layer to the plug-ins. The first tests check the
 * pure steps: a virtual key code gives a name, and a key event gives a stroke with modifier
 * prefixes and a system-key flag. The others load the keyboard built-in into a queue, alone or
 * with the input mapper, and compare the messages seen with the "handled" result returned to the
 * window. HandleKeyEvent only queues its message, so the tests call Deliver before they look.
 */
#include "host/runtime/builtins/input_mapping.h"
#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"
#include "host/runtime/bus/message.h"

using solvan::builtins::KeyStrokeFromEvent;
using solvan::builtins::KeyStrokeName;
using solvan::builtins::VirtualKeyName;

namespace {

namespace ui = solvan::ui;

// A key going down, by its key symbol's name.
ui::KeyEvent Press(const char* keysym, unsigned shift = ui::kShiftNone) {
  return ui::MakeKeyEvent(ui::KeysymFromName(keysym), shift);
}

// A code without a table entry is named by its decimal number, and so is one outside 0 to 255,
// such as 300.
TEST(KeyNames, TableNamesAndDecimalFallback) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {1, "LBUTTON"},   {8, "BACK"},     {13, "RETURN"},   {48, "0"},      {57, "9"},         {65, "A"},
      {90, "Z"},        {96, "NUMPAD0"}, {105, "NUMPAD9"}, {108, "SEPARATER"}, {112, "F1"},   {135, "F24"},
      {145, "OEM_SCROLL"}, {224, "F17"}, {225, "F18"},     {254, "OEM_CLEAR"}, {173, "173"},  {229, "229"},
      {0, "0"},         {5, "5"},        {255, "255"},     {300, "300"},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyName(c.code), c.name) << c.code;
  int named = 0;
  // Counts the codes whose name differs from their own number. The digit keys count too, since
  // code 48 is named "0" and not "48". The total pins the table's size, so adding or losing an
  // entry fails here.
  for (int code = 0; code < 256; ++code) named += VirtualKeyName(code) != std::to_string(code);
  EXPECT_EQ(named, 148);
}

// Prefixes come in the fixed order CTRL, ALT, SHIFT, whatever the order of the flags. The name is
// that of the key, not of the character: Shift with "exclam" gives SHIFT.1. In these rows a stroke
// is a system key when Alt is held or the key is F10.
TEST(KeyNames, KeyEventsGiveKeysAndPrefixes) {
  struct Case {
    const char* what;
    const char* keyval;
    unsigned state;
    const char* name;  // "" when no stroke
    bool system;
  } cases[] = {
      {"ctrl shift S", "S", ui::kCtrlKey | ui::kShiftKey, "CTRL.SHIFT.S", false},
      {"lower-case letter", "s", 0, "S", false},
      {"alt F4", "F4", ui::kAltKey, "ALT.F4", true},
      {"all three", "Delete", ui::kCtrlKey | ui::kAltKey | ui::kShiftKey, "CTRL.ALT.SHIFT.DELETE", true},
      {"F10 is a system key", "F10", 0, "F10", true},
      {"keypad 5 with NumLock", "KP_5", 0, "NUMPAD5", false},
      {"keypad 5 without NumLock", "KP_Begin", 0, "CLEAR", false},
      {"keypad 8 without NumLock", "KP_Up", 0, "UP", false},
      {"keypad decimal", "KP_Decimal", 0, "DECIMAL", false},
      {"keypad enter", "KP_Enter", 0, "RETURN", false},
      {"volume up", "XF86AudioRaiseVolume", 0, "175", false},
      {"mute", "XF86AudioMute", 0, "173", false},
      {"play", "XF86AudioPlay", 0, "179", false},
      {"shifted digit keeps its key", "exclam", ui::kShiftKey, "SHIFT.1", false},
      {"shifted punctuation", "question", ui::kShiftKey, "SHIFT.OEM_2", false},
      {"shift tab", "ISO_Left_Tab", ui::kShiftKey, "SHIFT.TAB", false},
      {"page down", "Page_Down", 0, "NEXT", false},
      {"print screen", "Print", 0, "SNAPSHOT", false},
      {"a key without a code", "VoidSymbol", 0, "", false},
  };
  for (const auto& c : cases) {
    auto stroke = KeyStrokeFromEvent(Press(c.keyval, c.state));
    if (!*c.name) {
      EXPECT_FALSE(stroke) << c.what;
      // An event without a key code gives an empty result, which must not be dereferenced below.
      continue;
    }
    ASSERT_TRUE(stroke) << c.what;
    EXPECT_EQ(KeyStrokeName(*stroke), c.name) << c.what;
    EXPECT_EQ(stroke->SystemKey, c.system) << c.what;
  }
}

class KeyboardTest : public BuiltinTest {};

// In these rows "handled" is true when Swallow is set or the stroke is a system key, so ALT.F4 is
// kept from the window even with Swallow off. A modifier pressed alone sends nothing, yet Swallow
// still makes it handled; Alt alone does not count as a system key.
TEST_F(KeyboardTest, KeyDownBroadcastsInputAndAnswersHandled) {
  AddWatcher("watcher", {"input"});
  auto* keyboard = Load(new TKeyboardBuiltin(false));
  struct Case {
    const char* what;
    const char* keyval;
    unsigned state;
    bool swallow;
    const char* key;  // "" when nothing is sent
    bool handled;
  } cases[] = {
      {"ctrl shift S", "S", ui::kCtrlKey | ui::kShiftKey, false, "CTRL.SHIFT.S", false},
      {"swallowed key", "Return", 0, true, "RETURN", true},
      {"system key never reaches the window", "F4", ui::kAltKey, false, "ALT.F4", true},
      {"shift alone", "Shift_L", ui::kShiftKey, false, "", false},
      {"control alone, swallowing", "Control_R", 0, true, "", true},
      {"alt alone", "Alt_L", 0, false, "", false},
  };
  for (const auto& c : cases) {
    seen_.clear();
    keyboard->Swallow = c.swallow;
    EXPECT_EQ(keyboard->HandleKeyEvent(Press(c.keyval, c.state)), c.handled) << c.what;
    queue_->Deliver();
    if (!*c.key) {
      EXPECT_TRUE(seen_.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(seen_.size(), 1u) << c.what;
    EXPECT_EQ(seen_[0].Value("key"), c.key) << c.what;
    EXPECT_EQ(seen_[0].Value("source"), "Keyboard") << c.what;
    EXPECT_EQ(seen_[0].Subject, "input") << c.what;
  }
}

// While a password is typed, its characters reach no plug-in and no command
// (they go on to the focused window); other keys are reported as before.
TEST_F(KeyboardTest, KeysThatTypeASecretAreNotReported) {
  AddWatcher("behind", {"input", "command"});
  // "1" is mapped on purpose: a leaked digit would show up as a command, and an unmapped leaked
  // letter as an input.
  Load(new TInputMapperBuiltin(Config(
      R"(<action name="1"><action-map source="Keyboard">1</action-map></action>)"
      R"(<action name="select"><action-map source="Keyboard">RETURN</action-map></action>)")));
  auto* keyboard = Load(new TKeyboardBuiltin(false));
  // With Swallow on, a reported key comes back as handled. A false result for a password character
  // therefore shows that secret entry overrides Swallow, without which the focused window would
  // get no text.
  keyboard->Swallow = true;
  solvan::bus::BeginSecretEntry();
  const struct {
    const char* keyval;
    unsigned state;
    const char* seen;  // "" when nothing is sent
  } cases[] = {
      {"a", 0, ""},          {"A", ui::kShiftKey, ""}, {"1", 0, ""},         {"space", 0, ""},
      {"KP_5", 0, ""},       {"question", ui::kShiftKey, ""},
      {"Return", 0, "command:select"}, {"BackSpace", 0, "input:BACK"}, {"c", ui::kCtrlKey, "input:CTRL.C"},
  };
  for (const auto& c : cases) {
    seen_.clear();
    const bool handled = keyboard->HandleKeyEvent(Press(c.keyval, c.state));
    queue_->Deliver();
    std::string seen;
    // Joins whatever arrived into one string: Return passes through the mapper and reads
    // "command:select", BackSpace is unmapped and reads "input:BACK", and a withheld key leaves it
    // empty. Ctrl+C types no character, so it is reported.
    for (const auto& m : seen_) seen += m.Subject + ":" + m.Value(m.Subject == "input" ? "key" : "command");
    EXPECT_EQ(seen, c.seen) << c.keyval;
    EXPECT_EQ(handled, *c.seen != 0) << c.keyval << ": a secret's key goes on to the window";
  }
  // Secret entry belongs to the process and not to this fixture, so leaving it open would affect
  // later tests. Once it has ended, the same "1" is reported again and becomes its command.
  solvan::bus::EndSecretEntry();
  seen_.clear();
  keyboard->HandleKeyEvent(Press("1"));
  queue_->Deliver();
  ASSERT_EQ(Subjects("behind"), (std::vector<std::string>{"command"}));
}

// The two built-ins together: a mapped key becomes "command" and its "input"
// stops at the mapper; an unmapped one goes on to the plug-ins before it.
TEST_F(KeyboardTest, MappedKeyBecomesCommandAndIsConsumed) {
  AddWatcher("behind", {"input", "command"});
  Load(new TInputMapperBuiltin(Config(
      R"(<action name="select"><action-map source="Keyboard">RETURN</action-map></action>)")));
  auto* keyboard = Load(new TKeyboardBuiltin(false));

  keyboard->HandleKeyEvent(Press("Return"));
  queue_->Deliver();
  // "behind" subscribes to both subjects, so a lone "command" proves that the mapper consumed the
  // "input".
  ASSERT_EQ(Subjects("behind"), (std::vector<std::string>{"command"}));
  EXPECT_EQ(seen_[0].Value("command"), "select");

  seen_.clear();
  keyboard->HandleKeyEvent(Press("Escape"));
  queue_->Deliver();
  ASSERT_EQ(Subjects("behind"), (std::vector<std::string>{"input"}));
  EXPECT_EQ(seen_[0].Value("key"), "ESCAPE");
}

}  // namespace
