#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include "host/runtime/builtins/input_mapping.h"
#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"

namespace {

GdkEventKey Press(guint keyval, guint state = 0) {
  GdkEventKey e{};
  e.type = GDK_KEY_PRESS;
  e.keyval = keyval;
  e.state = state;
  return e;
}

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
  for (int code = 0; code < 256; ++code) named += VirtualKeyName(code) != std::to_string(code);
  EXPECT_EQ(named, 148);
}

TEST(KeyNames, GdkEventsGiveKeysAndPrefixes) {
  struct Case {
    const char* what;
    guint keyval, state;
    const char* name;  // "" when no stroke
    bool system;
  } cases[] = {
      {"ctrl shift S", GDK_KEY_S, GDK_CONTROL_MASK | GDK_SHIFT_MASK, "CTRL.SHIFT.S", false},
      {"lower-case letter", GDK_KEY_s, 0, "S", false},
      {"alt F4", GDK_KEY_F4, GDK_MOD1_MASK, "ALT.F4", true},
      {"all three", GDK_KEY_Delete, GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK, "CTRL.ALT.SHIFT.DELETE", true},
      {"F10 is a system key", GDK_KEY_F10, 0, "F10", true},
      {"keypad 5 with NumLock", GDK_KEY_KP_5, GDK_MOD2_MASK, "NUMPAD5", false},
      {"keypad 5 without NumLock", GDK_KEY_KP_Begin, 0, "CLEAR", false},
      {"keypad 8 without NumLock", GDK_KEY_KP_Up, 0, "UP", false},
      {"keypad decimal", GDK_KEY_KP_Decimal, GDK_MOD2_MASK, "DECIMAL", false},
      {"keypad enter", GDK_KEY_KP_Enter, 0, "RETURN", false},
      {"volume up", GDK_KEY_AudioRaiseVolume, 0, "175", false},
      {"mute", GDK_KEY_AudioMute, 0, "173", false},
      {"play", GDK_KEY_AudioPlay, 0, "179", false},
      {"shifted digit keeps its key", GDK_KEY_exclam, GDK_SHIFT_MASK, "SHIFT.1", false},
      {"shifted punctuation", GDK_KEY_question, GDK_SHIFT_MASK, "SHIFT.OEM_2", false},
      {"shift tab", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, "SHIFT.TAB", false},
      {"page down", GDK_KEY_Page_Down, 0, "NEXT", false},
      {"print screen", GDK_KEY_Print, 0, "SNAPSHOT", false},
      {"a key without a code", GDK_KEY_VoidSymbol, 0, "", false},
  };
  for (const auto& c : cases) {
    auto stroke = KeyStrokeFromEvent(Press(c.keyval, c.state));
    if (!*c.name) {
      EXPECT_FALSE(stroke) << c.what;
      continue;
    }
    ASSERT_TRUE(stroke) << c.what;
    EXPECT_EQ(KeyStrokeName(*stroke), c.name) << c.what;
    EXPECT_EQ(stroke->SystemKey, c.system) << c.what;
  }
  GdkEventKey release = Press(GDK_KEY_a);
  release.type = GDK_KEY_RELEASE;
  EXPECT_FALSE(KeyStrokeFromEvent(release));
}

class KeyboardTest : public BuiltinTest {};

TEST_F(KeyboardTest, KeyDownBroadcastsInputAndAnswersHandled) {
  AddWatcher("watcher", {"input"});
  auto* keyboard = Load(new TKeyboardBuiltin(false));
  struct Case {
    const char* what;
    guint keyval, state;
    bool swallow;
    const char* key;  // "" when nothing is sent
    bool handled;
  } cases[] = {
      {"ctrl shift S", GDK_KEY_S, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false, "CTRL.SHIFT.S", false},
      {"swallowed key", GDK_KEY_Return, 0, true, "RETURN", true},
      {"system key never reaches the window", GDK_KEY_F4, GDK_MOD1_MASK, false, "ALT.F4", true},
      {"shift alone", GDK_KEY_Shift_L, GDK_SHIFT_MASK, false, "", false},
      {"control alone, swallowing", GDK_KEY_Control_R, 0, true, "", true},
      {"alt alone", GDK_KEY_Alt_L, 0, false, "", false},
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

// The two built-ins together: a mapped key becomes "command" and its "input"
// stops at the mapper; an unmapped one goes on to the plug-ins before it.
TEST_F(KeyboardTest, MappedKeyBecomesCommandAndIsConsumed) {
  AddWatcher("behind", {"input", "command"});
  Load(new TInputMapperBuiltin(Config(
      R"(<action name="select"><action-map source="Keyboard">RETURN</action-map></action>)")));
  auto* keyboard = Load(new TKeyboardBuiltin(false));

  keyboard->HandleKeyEvent(Press(GDK_KEY_Return));
  queue_->Deliver();
  ASSERT_EQ(Subjects("behind"), (std::vector<std::string>{"command"}));
  EXPECT_EQ(seen_[0].Value("command"), "select");

  seen_.clear();
  keyboard->HandleKeyEvent(Press(GDK_KEY_Escape));
  queue_->Deliver();
  ASSERT_EQ(Subjects("behind"), (std::vector<std::string>{"input"}));
  EXPECT_EQ(seen_[0].Value("key"), "ESCAPE");
}

}  // namespace
