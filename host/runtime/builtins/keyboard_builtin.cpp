#include "host/runtime/builtins/keyboard_builtin.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "host/runtime/builtins/builtin_support.h"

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

const std::array<std::string, 256>& NameTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (const auto& k : kFixedNames) t[k.code] = k.name;
    for (int i = 0; i <= 9; ++i) {
      t[48 + i] = std::string(1, static_cast<char>('0' + i));
      t[96 + i] = "NUMPAD" + std::to_string(i);
    }
    for (int i = 0; i < 26; ++i) t[65 + i] = std::string(1, static_cast<char>('A' + i));
    for (int i = 1; i <= 24; ++i) t[111 + i] = "F" + std::to_string(i);
    return t;
  }();
  return table;
}

// Key values that have a virtual-key code of their own, sorted by key value.
const std::vector<std::pair<uint32_t, int>>& KeyvalTable() {
  static const std::vector<std::pair<uint32_t, int>> table = [] {
    std::vector<std::pair<uint32_t, int>> t = {
        {GDK_KEY_BackSpace, 8}, {GDK_KEY_Tab, 9}, {GDK_KEY_ISO_Left_Tab, 9}, {GDK_KEY_Clear, 12},
        {GDK_KEY_Return, 13}, {GDK_KEY_ISO_Enter, 13}, {GDK_KEY_Shift_L, kVkShift}, {GDK_KEY_Shift_R, kVkShift},
        {GDK_KEY_Control_L, kVkControl}, {GDK_KEY_Control_R, kVkControl}, {GDK_KEY_Alt_L, kVkMenu},
        {GDK_KEY_Alt_R, kVkMenu}, {GDK_KEY_Meta_L, kVkMenu}, {GDK_KEY_Meta_R, kVkMenu},
        {GDK_KEY_ISO_Level3_Shift, kVkMenu}, {GDK_KEY_Pause, 19}, {GDK_KEY_Break, 3}, {GDK_KEY_Caps_Lock, 20},
        {GDK_KEY_Escape, 27}, {GDK_KEY_space, 32}, {GDK_KEY_Page_Up, 33}, {GDK_KEY_Page_Down, 34},
        {GDK_KEY_End, 35}, {GDK_KEY_Home, 36}, {GDK_KEY_Left, 37}, {GDK_KEY_Up, 38}, {GDK_KEY_Right, 39},
        {GDK_KEY_Down, 40}, {GDK_KEY_Select, 41}, {GDK_KEY_Execute, 43}, {GDK_KEY_Print, 44},
        {GDK_KEY_Sys_Req, 44}, {GDK_KEY_Insert, 45}, {GDK_KEY_Delete, 46}, {GDK_KEY_Help, 47},
        {GDK_KEY_Super_L, 91}, {GDK_KEY_Super_R, 92}, {GDK_KEY_Menu, 93}, {GDK_KEY_Num_Lock, 144},
        {GDK_KEY_Scroll_Lock, 145},
        // The keypad: digits with NumLock on, the cursor block's values with it off.
        {GDK_KEY_KP_Space, 32}, {GDK_KEY_KP_Tab, 9}, {GDK_KEY_KP_Enter, 13}, {GDK_KEY_KP_F1, 112},
        {GDK_KEY_KP_F2, 113}, {GDK_KEY_KP_F3, 114}, {GDK_KEY_KP_F4, 115}, {GDK_KEY_KP_Home, 36},
        {GDK_KEY_KP_Left, 37}, {GDK_KEY_KP_Up, 38}, {GDK_KEY_KP_Right, 39}, {GDK_KEY_KP_Down, 40},
        {GDK_KEY_KP_Page_Up, 33}, {GDK_KEY_KP_Page_Down, 34}, {GDK_KEY_KP_End, 35}, {GDK_KEY_KP_Begin, 12},
        {GDK_KEY_KP_Insert, 45}, {GDK_KEY_KP_Delete, 46}, {GDK_KEY_KP_Multiply, 106}, {GDK_KEY_KP_Add, 107},
        {GDK_KEY_KP_Separator, 108}, {GDK_KEY_KP_Subtract, 109}, {GDK_KEY_KP_Decimal, 110},
        {GDK_KEY_KP_Divide, 111}, {GDK_KEY_KP_Equal, 187},
        // Punctuation of the main block, unshifted and shifted (the key, not the character).
        {GDK_KEY_semicolon, 186}, {GDK_KEY_colon, 186}, {GDK_KEY_equal, 187}, {GDK_KEY_plus, 187},
        {GDK_KEY_comma, 188}, {GDK_KEY_less, 188}, {GDK_KEY_minus, 189}, {GDK_KEY_underscore, 189},
        {GDK_KEY_period, 190}, {GDK_KEY_greater, 190}, {GDK_KEY_slash, 191}, {GDK_KEY_question, 191},
        {GDK_KEY_grave, 192}, {GDK_KEY_asciitilde, 192}, {GDK_KEY_bracketleft, 219}, {GDK_KEY_braceleft, 219},
        {GDK_KEY_backslash, 220}, {GDK_KEY_bar, 220}, {GDK_KEY_bracketright, 221}, {GDK_KEY_braceright, 221},
        {GDK_KEY_apostrophe, 222}, {GDK_KEY_quotedbl, 222},
        // Shifted digits of the main block.
        {GDK_KEY_exclam, 49}, {GDK_KEY_at, 50}, {GDK_KEY_numbersign, 51}, {GDK_KEY_dollar, 52},
        {GDK_KEY_percent, 53}, {GDK_KEY_asciicircum, 54}, {GDK_KEY_ampersand, 55}, {GDK_KEY_asterisk, 56},
        {GDK_KEY_parenleft, 57}, {GDK_KEY_parenright, 48},
        // Browser, volume, media and launch keys.
        {GDK_KEY_Back, 166}, {GDK_KEY_Forward, 167}, {GDK_KEY_Refresh, 168}, {GDK_KEY_Reload, 168},
        {GDK_KEY_Stop, 169}, {GDK_KEY_Search, 170}, {GDK_KEY_Favorites, 171}, {GDK_KEY_HomePage, 172},
        {GDK_KEY_AudioMute, 173}, {GDK_KEY_AudioLowerVolume, 174}, {GDK_KEY_AudioRaiseVolume, 175},
        {GDK_KEY_AudioNext, 176}, {GDK_KEY_AudioPrev, 177}, {GDK_KEY_AudioStop, 178}, {GDK_KEY_AudioPlay, 179},
        {GDK_KEY_AudioPause, 179}, {GDK_KEY_Mail, 180}, {GDK_KEY_AudioMedia, 181}, {GDK_KEY_Launch0, 182},
        {GDK_KEY_MyComputer, 182}, {GDK_KEY_Launch1, 183}, {GDK_KEY_Calculator, 183}, {GDK_KEY_Sleep, 95},
    };
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

TKeyboardBuiltin* g_hooked = nullptr;

void DefaultEventHandler(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

void HookedEventHandler(GdkEvent* event, gpointer) {
  if (g_hooked && event->type == GDK_KEY_PRESS) {
    bool handled = false;
    try {
      handled = g_hooked->HandleKeyEvent(event->key);
    } catch (const std::exception&) {
      handled = false;  // a failed report leaves the key to the window
    }
    if (handled) return;
  }
  gtk_main_do_event(event);
}

}  // namespace

std::string VirtualKeyName(int code) {
  if (code > 0 && code < 256 && !NameTable()[code].empty()) return NameTable()[code];
  return std::to_string(code);
}

int VirtualKeyFromKeyval(uint32_t keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>(keyval - GDK_KEY_a) + 65;
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval - GDK_KEY_A) + 65;
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval - GDK_KEY_0) + 48;
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return static_cast<int>(keyval - GDK_KEY_KP_0) + 96;
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return static_cast<int>(keyval - GDK_KEY_F1) + 112;
  const auto& t = KeyvalTable();
  auto it = std::lower_bound(t.begin(), t.end(), std::pair<uint32_t, int>(keyval, 0));
  if (it != t.end() && it->first == keyval) return it->second;
  // Letters of other alphabets and layouts: the key's character as an upper-case Latin letter when it is one.
  const uint32_t upper = gdk_keyval_to_upper(keyval);
  if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return static_cast<int>(upper - GDK_KEY_A) + 65;
  return 0;
}

std::optional<TKeyStroke> KeyStrokeFromEvent(const GdkEventKey& event) {
  if (event.type != GDK_KEY_PRESS) return std::nullopt;
  int vk = VirtualKeyFromKeyval(event.keyval);
  if (vk == 0 && event.hardware_keycode != 0) {
    // A layout symbol without a code of its own: take the key's unshifted value.
    GdkKeymap* keymap = gdk_display_get_default() ? gdk_keymap_get_for_display(gdk_display_get_default()) : nullptr;
    guint base = 0;
    if (keymap && gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, GdkModifierType(0), 0, &base,
                                                      nullptr, nullptr, nullptr))
      vk = VirtualKeyFromKeyval(base);
  }
  if (vk == 0) return std::nullopt;
  TKeyStroke s;
  s.VirtualKey = vk;
  s.Shift = (event.state & GDK_SHIFT_MASK) != 0;
  s.Control = (event.state & GDK_CONTROL_MASK) != 0;
  s.Alt = (event.state & GDK_MOD1_MASK) != 0;
  s.SystemKey = s.Alt || vk == kVkF10;
  return s;
}

std::string KeyStrokeName(const TKeyStroke& stroke) {
  std::string name = VirtualKeyName(stroke.VirtualKey);
  if (stroke.Shift) name = "SHIFT." + name;
  if (stroke.Alt) name = "ALT." + name;
  if (stroke.Control) name = "CTRL." + name;
  return UpperText(name);
}

TKeyboardBuiltin::TKeyboardBuiltin(bool hook_events) : TPlugin("BuiltIns.Keyboard") {
  if (hook_events) {
    g_hooked = this;
    gdk_event_handler_set(HookedEventHandler, nullptr, nullptr);
    hooked_ = true;
  }
}

TKeyboardBuiltin::~TKeyboardBuiltin() {
  if (hooked_ && g_hooked == this) {
    g_hooked = nullptr;
    gdk_event_handler_set(DefaultEventHandler, nullptr, nullptr);
  }
}

bool TKeyboardBuiltin::KeyDown(const TKeyStroke& stroke) {
  bool handled = Swallow;
  if (stroke.VirtualKey == kVkShift || stroke.VirtualKey == kVkControl || stroke.VirtualKey == kVkMenu)
    return handled;
  BroadcastFrom(*this, "input", {{"key", Variant(KeyStrokeName(stroke))}, {"source", Variant("Keyboard")}});
  // The system-key form never reaches the window; a plain key does unless swallowed.
  if (stroke.SystemKey) handled = true;
  return handled;
}

bool TKeyboardBuiltin::HandleKeyEvent(const GdkEventKey& event) {
  auto stroke = KeyStrokeFromEvent(event);
  if (!stroke) return false;
  return KeyDown(*stroke);
}
