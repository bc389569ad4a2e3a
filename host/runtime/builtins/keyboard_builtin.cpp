/*
 * Turns key-down events of the window layer into "input" broadcasts. The hook passes an event to
 * HandleKeyEvent, which makes a stroke of it, and KeyDown decides whether to report it and whether
 * the window may see it. Names come from a table that is filled once and then only read. The
 * boolean that travels back to the hook means the key is withheld from the window.
 */
#include "host/runtime/builtins/keyboard_builtin.h"

#include <algorithm>
#include <exception>
#include <array>
#include <utility>
#include <vector>

#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"
#include "platform/ui/application.h"

using solvan::oleauto::Variant;
using solvan::bus::SecretEntryOpen;
using solvan::builtins::BroadcastFrom;
using solvan::builtins::KeyStrokeFromEvent;
using solvan::builtins::KeyStrokeName;
using solvan::builtins::UpperText;
using solvan::builtins::VirtualKeyName;

namespace {

struct KeyName {
  int code;
  const char* name;
};

// The fixed names; digits, letters, keypad digits and F1 to F24 are added in order.
constexpr KeyName kFixedNames[] = {
    {1, "LBUTTON"},      {2, "RBUTTON"},     {3, "CANCEL"},      {4, "MBUTTON"},      {8, "BACK"},
    {9, "TAB"},          {12, "CLEAR"},      {13, "RETURN"},     {16, "SHIFT"},       {17, "CONTROL"},
    {18, "MENU"},        {19, "PAUSE"},      {20, "CAPITAL"},    {27, "ESCAPE"},      {32, "SPACE"},
    {33, "PRIOR"},       {34, "NEXT"},       {35, "END"},        {36, "HOME"},        {37, "LEFT"},
    {38, "UP"},          {39, "RIGHT"},      {40, "DOWN"},       {41, "SELECT"},      {42, "PRINT"},
    {43, "EXECUTE"},     {44, "SNAPSHOT"},   {45, "INSERT"},     {46, "DELETE"},      {47, "HELP"},
    {106, "MULTIPLY"},   {107, "ADD"},       {108, "SEPARATER"}, {109, "SUBTRACT"},   {110, "DECIMAL"},
    {111, "DIVIDE"},     {144, "NUMLOCK"},   {145, "OEM_SCROLL"}, {186, "OEM_1"},     {187, "OEM_PLUS"},
    {188, "OEM_COMMA"},  {189, "OEM_MINUS"}, {190, "OEM_PERIOD"}, {191, "OEM_2"},     {192, "OEM_3"},
    {219, "OEM_4"},      {220, "OEM_5"},     {221, "OEM_6"},     {222, "OEM_7"},      {223, "OEM_8"},
    {224, "F17"},        {225, "F18"},       {226, "OEM_102"},   {227, "ICO_HELP"},   {228, "ICO_00"},
    {230, "ICO_CLEAR"},  {233, "OEM_RESET"}, {234, "OEM_JUMP"},  {235, "OEM_PA1"},    {236, "OEM_PA2"},
    {237, "OEM_PA3"},    {238, "OEM_WSCTRL"}, {239, "OEM_CUSEL"}, {240, "OEM_ATTN"},  {241, "OEM_FINNISH"},
    {242, "OEM_COPY"},   {243, "OEM_AUTO"},  {244, "OEM_ENLW"},  {245, "OEM_BACKTAB"}, {246, "ATTN"},
    {247, "CRSEL"},      {248, "EXSEL"},     {249, "EREOF"},     {250, "PLAY"},       {251, "ZOOM"},
    {252, "NONAME"},     {253, "PA1"},       {254, "OEM_CLEAR"},
};

// The virtual-key code is the index. Codes without a name keep an empty string, which
// VirtualKeyName takes as the sign to fall back to the number.
const std::array<std::string, 256>& NameTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    // The index is not checked here, so a code added to kFixedNames must stay below 256.
    for (const auto& k : kFixedNames) t[k.code] = k.name;
    for (int i = 0; i <= 9; ++i) {
      // Code 53 becomes "5" and code 101 becomes "NUMPAD5".
      t[48 + i] = std::string(1, static_cast<char>('0' + i));
      t[96 + i] = "NUMPAD" + std::to_string(i);
    }
    for (int i = 0; i < 26; ++i) t[65 + i] = std::string(1, static_cast<char>('A' + i));
    // F1 lands on 112 and F24 on 135. F17 and F18 therefore have two codes each: 128 and 129 from
    // here, 224 and 225 from the fixed names.
    for (int i = 1; i <= 24; ++i) t[111 + i] = "F" + std::to_string(i);
    return t;
  }();
  return table;
}

}  // namespace

std::string solvan::builtins::VirtualKeyName(int code) {
  // The range is tested before the table is indexed. Code 13 gives "RETURN", while 7, which has no
  // entry, and 300, which is out of range, give "7" and "300".
  if (code > 0 && code < 256 && !NameTable()[code].empty()) return NameTable()[code];
  return std::to_string(code);
}

std::optional<TKeyStroke> solvan::builtins::KeyStrokeFromEvent(const solvan::ui::KeyEvent& event) {
  if (event.key == 0) return std::nullopt;
  TKeyStroke s;
  s.VirtualKey = event.key;
  s.Shift = (event.shift & solvan::ui::kShiftKey) != 0;
  s.Control = (event.shift & solvan::ui::kCtrlKey) != 0;
  s.Alt = (event.shift & solvan::ui::kAltKey) != 0;
  s.SystemKey = s.Alt || event.key == solvan::ui::kVkF10;
  return s;
}

bool solvan::builtins::TypesCharacter(const TKeyStroke& stroke) {
  // SHIFT is not tested, because a shifted key still types a character.
  if (stroke.Control || stroke.Alt || stroke.SystemKey) return false;
  const int k = stroke.VirtualKey;
  // The later ranges match the punctuation entries of the name table: 0xBA to 0xC0 are OEM_1 to
  // OEM_3, 0xDB to 0xDF are OEM_4 to OEM_8, and 0xE2 is OEM_102.
  return k == 32 || (k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= 0x60 && k <= 0x6F && k != 0x6C) ||
         (k >= 0xBA && k <= 0xC0) || (k >= 0xDB && k <= 0xDF) || k == 0xE2;
}

std::string solvan::builtins::KeyStrokeName(const TKeyStroke& stroke) {
  std::string name = VirtualKeyName(stroke.VirtualKey);
  // Each prefix goes in front of the previous one, so the last one added comes first: F5 with all
  // three held becomes "CTRL.ALT.SHIFT.F5".
  if (stroke.Shift) name = "SHIFT." + name;
  if (stroke.Alt) name = "ALT." + name;
  if (stroke.Control) name = "CTRL." + name;
  return UpperText(name);
}

TKeyboardBuiltin::TKeyboardBuiltin(bool hook_events) : TPlugin("BuiltIns.Keyboard") {
  if (hook_events) {
    // The hook keeps a bare pointer to this object, which is why the destructor has to remove it.
    solvan::ui::SetKeyHook([this](const solvan::ui::KeyEvent& event) {
      try {
        return HandleKeyEvent(event);
      } catch (const std::exception&) {
        return false;  // a failed report leaves the key to the window
      }
    });
    hooked_ = true;
  }
}

TKeyboardBuiltin::~TKeyboardBuiltin() {
  // An instance created without the hook must not clear one that another instance has set.
  if (hooked_) solvan::ui::SetKeyHook({});
}

bool TKeyboardBuiltin::KeyDown(const TKeyStroke& stroke) {
  bool handled = Swallow;
  // Modifier keys pressed alone are not broadcast; they show up only as prefixes of the key that
  // follows.
  if (stroke.VirtualKey == solvan::ui::kVkShift || stroke.VirtualKey == solvan::ui::kVkControl || stroke.VirtualKey == solvan::ui::kVkMenu)
    return handled;
  // A secret being typed: its characters go to the focused window (the
  // keyboard screen) alone, never to the plug-ins.
  if (SecretEntryOpen() && solvan::builtins::TypesCharacter(stroke)) return false;
  // The secret-entry test has to stay ahead of this broadcast, or typed characters would reach the
  // plug-ins. Its false result also overrides Swallow, since the window needs the character.
  BroadcastFrom(*this, "input", {{"key", Variant(KeyStrokeName(stroke))}, {"source", Variant("Keyboard")}});
  // The system-key form never reaches the window; a plain key does unless swallowed.
  if (stroke.SystemKey) handled = true;
  return handled;
}

bool TKeyboardBuiltin::HandleKeyEvent(const solvan::ui::KeyEvent& event) {
  auto stroke = KeyStrokeFromEvent(event);
  // A key without a code is neither reported nor withheld, even when Swallow is set.
  if (!stroke) return false;
  return KeyDown(*stroke);
}
