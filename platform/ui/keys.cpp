/*
 * Translates X/GDK key symbols into the numbers and text that a KeyEvent can carry, by arithmetic
 * on contiguous key ranges and by static tables. MakeKeyEvent takes its virtual-key code from
 * VirtualKeyFromKeysym, which tries the ranges first, then a sorted table, and last a case
 * conversion. AppCommandFromKeysym searches a separate table, so one media key can have both a
 * virtual-key code and a command number: GDK_KEY_Back gives 166 and 1. A symbol without an answer
 * yields 0 or an empty string, not an error.
 */
#include "platform/ui/keys.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace solvan::ui {
namespace {

// Key values that have a virtual-key code of their own, sorted by key value.
const std::vector<std::pair<uint32_t, int>>& KeyvalTable() {
  // Built on the first call and shared by all later ones. Several symbols may map to one code, but
  // a symbol should have a single row, as the lookup stops at the first match.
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
    // The lookup is a binary search and needs ascending key values; sorting here lets the rows
    // above stay grouped by kind of key.
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

struct Command {
  uint32_t keysym;
  int command;
};

// Play and Pause share virtual-key code 179 but have different commands, 14 and 47, so a command
// can't be derived from the virtual-key code.
constexpr Command kCommands[] = {
    {GDK_KEY_Back, 1},          {GDK_KEY_HomePage, 7},     {GDK_KEY_AudioMute, 8},
    {GDK_KEY_AudioLowerVolume, 9}, {GDK_KEY_AudioRaiseVolume, 10}, {GDK_KEY_AudioNext, 11},
    {GDK_KEY_AudioPrev, 12},    {GDK_KEY_AudioStop, 13},   {GDK_KEY_AudioPlay, 14},
    {GDK_KEY_AudioPause, 47},   {GDK_KEY_AudioRecord, 48}, {GDK_KEY_AudioForward, 49},
    {GDK_KEY_AudioRewind, 50},
};

}  // namespace

int AppCommandFromKeysym(uint32_t keysym) {
  for (const Command& c : kCommands)
    if (c.keysym == keysym) return c.command;
  return 0;
}

int VirtualKeyFromKeysym(uint32_t keyval) {
  // Both cases of a letter give the code of the key: 'c' and 'C' are each 2 + 65 = 67.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>(keyval - GDK_KEY_a) + 65;
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval - GDK_KEY_A) + 65;
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval - GDK_KEY_0) + 48;
  // Keypad digits keep codes apart from the main block: keypad 5 gives 5 + 96 = 101, main 5 gives
  // 5 + 48 = 53.
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return static_cast<int>(keyval - GDK_KEY_KP_0) + 96;
  // F10 gives 9 + 112 = 121, which has to agree with kVkF10.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return static_cast<int>(keyval - GDK_KEY_F1) + 112;
  const auto& t = KeyvalTable();
  // Pairs compare by key value, then by code. Every code in the table is above 0, so (keyval, 0)
  // sorts just before the row for keyval and lower_bound lands on that row if there is one.
  auto it = std::lower_bound(t.begin(), t.end(), std::pair<uint32_t, int>(keyval, 0));
  if (it != t.end() && it->first == keyval) return it->second;
  // Letters of other alphabets and layouts: the key's character as an upper-case Latin letter when it is one.
  const uint32_t upper = gdk_keyval_to_upper(keyval);
  // An accented letter such as é becomes É, which lies outside A to Z, and so ends at 0.
  if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return static_cast<int>(upper - GDK_KEY_A) + 65;
  return 0;
}

std::string KeysymText(uint32_t keysym) {
  const gunichar u = gdk_keyval_to_unicode(keysym);
  if (u == 0) return std::string();
  // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed buffer supplies the
  // final NUL that the string constructor needs.
  char buf[8] = {};
  g_unichar_to_utf8(u, buf);
  return std::string(buf);
}

uint32_t KeysymFromName(const std::string& name) {
  const guint value = gdk_keyval_from_name(name.c_str());
  // GDK reports an unknown name as VoidSymbol, which is not 0, so it is mapped to the 0 that
  // callers test for.
  return value == GDK_KEY_VoidSymbol ? 0 : value;
}

KeyEvent MakeKeyEvent(uint32_t keysym, unsigned shift) {
  KeyEvent e;
  e.keysym = keysym;
  // The text and handled fields keep their defaults.
  e.key = VirtualKeyFromKeysym(keysym);
  e.shift = shift;
  return e;
}

}  // namespace solvan::ui
