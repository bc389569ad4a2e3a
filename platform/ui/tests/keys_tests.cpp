/*
 * Checks the plain lookups that turn key symbols into application command numbers and virtual key
 * codes, mostly through tables of cases. In both lookups 0 means that the key has no counterpart.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/keys.h"

namespace ui = solvan::ui;

TEST(Keys, MediaKeySymbolsGiveTheirApplicationCommandsAndOtherKeysNone) {
  struct Case {
    const char* name;
    int command;
  };
  const Case cases[] = {
      {"XF86Back", 1},          {"XF86HomePage", 7},   {"XF86AudioMute", 8},    {"XF86AudioLowerVolume", 9},
      {"XF86AudioRaiseVolume", 10}, {"XF86AudioNext", 11}, {"XF86AudioPrev", 12}, {"XF86AudioStop", 13},
      {"XF86AudioPlay", 14},    {"XF86AudioPause", 47}, {"XF86AudioRecord", 48}, {"XF86AudioForward", 49},
      {"XF86AudioRewind", 50},  {"a", 0},              {"Return", 0},           {"F1", 0},
  };
  for (const Case& c : cases) {
    const uint32_t keysym = ui::KeysymFromName(c.name);
    // An unknown name gives 0, so a misspelt entry stops here instead of passing for a key without
    // a command.
    ASSERT_NE(keysym, 0u) << c.name;
    EXPECT_EQ(ui::AppCommandFromKeysym(keysym), c.command) << c.name;
  }
  EXPECT_EQ(ui::KeysymFromName("NoSuchKey"), 0u);
}

TEST(Keys, RawCommandNumbersComeFromTheLowByteOfTheHighWord) {
  EXPECT_EQ(ui::AppCommandFromParam(14 << 16), 14);
  // The high word is 0x802E here, and its low byte 0x2E is 46.
  EXPECT_EQ(ui::AppCommandFromParam((0x8000 | 46) << 16), 46);  // device bits above do not count
  EXPECT_EQ(ui::AppCommandFromParam(0xFFFF), 0);
}

TEST(Keys, VirtualKeysNameTheKeyNotTheCharacter) {
  struct Case {
    uint32_t keysym;
    int key;
  };
  // Both a and A give 65, and 7 and & share 55, while the keypad's 7 key gives 103 or 36 depending
  // on its symbol.
  const Case cases[] = {
      {GDK_KEY_a, 65},        {GDK_KEY_A, 65},        {GDK_KEY_7, 55},        {GDK_KEY_ampersand, 55},
      {GDK_KEY_KP_7, 103},    {GDK_KEY_KP_Home, 36},  {GDK_KEY_F12, 123},     {GDK_KEY_Return, 13},
      {GDK_KEY_ISO_Left_Tab, 9}, {GDK_KEY_AudioPlay, 179}, {GDK_KEY_Cyrillic_a, 0}, {GDK_KEY_eacute, 0},
      {GDK_KEY_VoidSymbol, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::VirtualKeyFromKeysym(c.keysym), c.key) << c.keysym;
  const ui::KeyEvent e = ui::MakeKeyEvent(GDK_KEY_Escape, ui::kCtrlKey);
  EXPECT_EQ(e.key, 27);
  EXPECT_EQ(e.shift, unsigned{ui::kCtrlKey});
}
