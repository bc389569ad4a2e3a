// The on-screen keyboard: the four layouts, keys chosen, multi-tap on a
// clock moved by hand, number commands, hardware keys and the clipboard,
// the "text" events and whole characters.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "host/controls/keyboard/keyboard_control.h"
#include "host/runtime/bus/message.h"
#include "host/screens/controls/item_values.h"
#include "interfaces/menu_keyboard.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/clock.h"
#include "platform/ui/keys.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;
using Strings = std::vector<std::string>;
using solvan::controls::ItemText;

namespace {

// Opens the protected key handlers to the tests, which send them events without a window.
class TTestKeyboard : public TKeyboardControl {
 public:
  using TKeyboardControl::KeyDown;
  using TKeyboardControl::KeyPress;
  using TKeyboardControl::KeyUp;
  using TKeyboardControl::TKeyboardControl;
};

class KeyboardTest : public ControlsTest {
 protected:
  KeyboardTest() : theme(""), screen(theme.stack.get(), {0, 0, 400, 300}) {}
  // The headless clipboard is shared by the process, so a text set in one test must not reach the
  // next.
  ~KeyboardTest() override { solvan::ui::SetHeadlessClipboardText(std::nullopt); }

  // A keyboard loaded from the element; columns 0: no mode.
  TTestKeyboard* Make(const char* style, int columns = 0, const char* additional = nullptr) {
    auto props = Props({{"name", "kb"}, {"style", style}});
    if (additional != nullptr) props->SetValue("additional_chars", Variant(additional));
    auto* k = AddThemed<TTestKeyboard>(screen, theme.stack.get(), screen.root, {0, 0, 400, 300}, std::move(props));
    // The column count comes from the element, as on a real screen, so LoadChildNodes has to
    // rebuild the keys for it.
    const std::string xml = columns > 0 ? "<keyboard><mode col_count=\"" + std::to_string(columns) + "\"/></keyboard>"
                                        : "<keyboard/>";
    TXml doc(xml);
    k->LoadChildNodes(doc.Root());
    k->UpdateLayout();
    // Throws away what was posted during the setup, so Events starts with the test's own actions.
    screen.TakePosted();
    return k;
  }
  static ComPtr<ISolvanKeyboard> Intf(TKeyboardControl* k) {
    // Asks the control's interface for ISolvanKeyboard, so the tests also cover the way through
    // TKeyboardIntf.
    return ComPtr<ISolvanControl>(k->Intf()).As<ISolvanKeyboard>();
  }
  static Strings Captions(TKeyboardControl* k) {
    Strings out;
    for (int i = 0; i < k->Count(); ++i) out.push_back(ItemText(k->GetItem(i), "caption"));
    return out;
  }
  // SELECT on the key of that caption; true when it passed on.
  static bool Choose(TKeyboardControl* k, const std::string& caption) {
    // Captions follow the shift state: on the full layout "A" can be found only while it is
    // shifted.
    const Strings captions = Captions(k);
    const auto at = std::find(captions.begin(), captions.end(), caption);
    EXPECT_NE(at, captions.end()) << caption;
    k->SelectIndex(int32_t(at - captions.begin()));
    return k->HandleMessage(nullptr, Command("SELECT").get());
  }
  static bool Digit(TKeyboardControl* k, char d) {
    return k->HandleMessage(nullptr, Command(std::string(1, d)).get());
  }
  // The "text" events as "text" or "text|cmd".
  Strings Events() {
    Strings out;
    // Takes the posted messages away, so each call reports what came since the one before. The
    // names and screen.last match by index.
    const Strings posted = screen.TakePosted();
    for (size_t i = 0; i < posted.size(); ++i) {
      if (posted[i].rfind("control.keyboard.text>", 0) != 0) continue;
      std::string e = Text(screen.last[i].get(), "text");
      // A key chosen on the screen gives "B|SELECT", while the same text typed or set gives "B".
      if (solvan::controls::ItemHas(screen.last[i].get(), "cmd")) e += "|" + Text(screen.last[i].get(), "cmd");
      out.push_back(e);
    }
    return out;
  }
  static void Type(TTestKeyboard* k, const std::string& text) {
    solvan::ui::KeyEvent e;
    // The event carries text and no key code, as KeyPress reads only the text.
    e.text = text;
    k->KeyPress(e);
  }
  static void Release(TTestKeyboard* k, int key, unsigned shift = solvan::ui::kShiftNone) {
    solvan::ui::KeyEvent e;
    e.key = key;
    e.shift = shift;
    k->KeyUp(e);
  }

  // Members are built in this order and destroyed in reverse: scoped_clock refers to clock, and
  // the constructor of screen takes the stack of theme.
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace

// Four taps of 2 walk through A, B, C and 2, and the fifth is back at A. Eight taps of 1 take 3500
// ms from first to last, longer than the 2500 ms wait, so they reach "1" only if each tap restarts
// the timer.
TEST_F(KeyboardTest, PhoneDigitsMultiTap) {
  // "d" presses a digit, "p" waits past the multi-tap time.
  const struct {
    const char* presses;
    const char* text;
  } cases[] = {
      {"222", "C"}, {"2222", "2"}, {"22222", "A"}, {"23", "AD"}, {"2p2", "AA"}, {"0", " "}, {"00", "0"},
      {"1", "."},   {"11", ","},   {"111", "'"},   {"1111", "?"}, {"11111", "!"}, {"111111", "@"},
      {"1111111", "-"}, {"11111111", "1"}, {"222p", "C"}, {"2p", "A"},
  };
  for (const auto& c : cases) {
    auto* k = Make("phone", 3);
    for (const char* p = c.presses; *p != 0; ++p) {
      if (*p == 'p') {
        // Just over the wait of 2500 ms, so the next digit adds a character: "2p2" gives "AA",
        // where "22" would give "B".
        clock.Advance(2600);
      } else {
        EXPECT_FALSE(Digit(k, *p)) << "number commands are consumed";
        // Well within the wait, so the following tap still belongs to the same character.
        clock.Advance(500);
      }
    }
    EXPECT_EQ(k->Text(), c.text) << c.presses;
    delete k;
  }
}

// Clearing does not end the multi-tap. The second 2 finds no character to change and only marks a
// new one as due; the third types "A".
TEST_F(KeyboardTest, ClearTextInTheMiddleOfAMultiTap) {
  auto* k = Make("phone", 3);
  Digit(k, '2');
  OleCheck(Intf(k)->ClearText());
  EXPECT_EQ(k->Text(), "");
  EXPECT_EQ(Events(), (Strings{"A", ""}));
  Digit(k, '2');  // still in the multi-tap: types nothing
  EXPECT_EQ(k->Text(), "");
  Digit(k, '2');
  EXPECT_EQ(k->Text(), "A");
}

TEST_F(KeyboardTest, LayoutsOfTheStyles) {
  auto* phone = Make("phone", 3);
  // Three function keys, then 1 to 9, fill four rows of three; the gap at index 12 moves "0" to
  // the middle column.
  EXPECT_EQ(Captions(phone), (Strings{"clr", "del", "spc", "1", "2", "3", "4", "5", "6", "7", "8", "9", " ", "0"}));
  EXPECT_TRUE(phone->GetItem(12)->Placeholder());
  EXPECT_EQ(ItemText(phone->GetItem(11), "keys"), "WXYZ");
  // One less than above, as the gap is added only for three columns.
  EXPECT_EQ(Make("phone")->Count(), 13);  // no mode, no child elements
  // "clr" and "del" plus the ten digits.
  EXPECT_EQ(Make("numeric")->Count(), 12);
  auto* extra = Make("simple", 0, "\xC3\xA4 \xC3\xB6");
  const Strings extra_keys = Captions(extra);
  // The function keys take indexes 0 to 2, so the extra characters start at 3 and the alphabet
  // follows at 6. Each two-byte letter is one key, and the space between them is a gap that cannot
  // be selected.
  EXPECT_EQ(Strings(extra_keys.begin() + 3, extra_keys.begin() + 7), (Strings{"\xC3\xA4", " ", "\xC3\xB6", "A"}));
  EXPECT_TRUE(extra->GetItem(4)->Placeholder());
  EXPECT_FALSE(extra->CanSelectCell(extra->GetItem(4)->Column(), extra->GetItem(4)->Row()));
  auto* full = Make("full", 13);
  const Strings keys = Captions(full);
  // Four full rows of 13, gaps included, and a last row of 10: 52 + 10 = 62.
  ASSERT_EQ(keys.size(), 62u);
  EXPECT_EQ(Strings(keys.begin(), keys.begin() + 4), (Strings{"clr", "del", "shft", "spc"}));
  for (int i = 4; i < 13; ++i) EXPECT_TRUE(full->GetItem(i)->Placeholder()) << i;
  // Indexes are row times 13 plus column, counted from 0: "a" opens row 3 at index 39, and "/"
  // ends row 4 at index 61.
  EXPECT_EQ(keys[3 * 13], "a");
  EXPECT_EQ(keys[3 * 13 + 10], "'");
  EXPECT_TRUE(full->GetItem(3 * 13 + 11)->Placeholder());
  EXPECT_TRUE(full->GetItem(3 * 13 + 12)->Placeholder());
  EXPECT_EQ(keys[4 * 13 + 9], "/");
  EXPECT_EQ(keys[2 * 13 + 12], "\\");
}

// Compares the layout with the keyboard tables installed on the system instead of a second list
// written by hand, so the test needs that file to be present.
TEST_F(KeyboardTest, TheShiftedCharactersAreThoseOfTheUsLayout) {
  std::ifstream symbols("/usr/share/X11/xkb/symbols/us");
  ASSERT_TRUE(symbols) << "xkb-data is missing";
  auto utf8 = [](const std::string& name) { return solvan::ui::KeysymText(solvan::ui::KeysymFromName(name)); };
  // The "basic" section: key <NAME> { [ plain, shifted ] };
  std::map<std::string, std::string> us;
  // Matches keys with exactly two symbol names, a plain and a shifted one; lines of another form
  // are passed over.
  const std::regex line(R"(key\s+<\w+>\s*\{\s*\[\s*(\w+)\s*,\s*(\w+)\s*\]\s*\};)");
  std::string text;
  while (std::getline(symbols, text)) {
    // The first section's own heading comes while the map is still empty; the next heading ends
    // the reading, so later variants do not overwrite the pairs.
    if (text.find("xkb_symbols") != std::string::npos && !us.empty()) break;
    std::smatch m;
    if (std::regex_search(text, m, line)) us[utf8(m[1])] = utf8(m[2]);
  }
  auto* full = Make("full", 13);
  int compared = 0;
  for (int i = 0; i < full->Count(); ++i) {
    TGridItem* key = full->GetItem(i);
    if (!key->HasName("shift")) continue;
    // A key the table lacks yields an empty string here, which differs from its shifted character
    // and fails the test.
    EXPECT_EQ(ItemText(key, "shift"), us[ItemText(key, "key")]) << ItemText(key, "key");
    ++compared;
  }
  // The rows hold 13 + 13 + 11 + 10 keys with a shifted character. Without the count, a layout
  // that lost its "shift" values would pass.
  EXPECT_EQ(compared, 47);
}

TEST_F(KeyboardTest, ShiftRelabelsAndTypesTheShiftedCharacter) {
  auto* k = Make("full", 13);
  EXPECT_TRUE(Choose(k, "shft")) << "the text stays: SELECT passes on";
  EXPECT_EQ(ItemText(k->GetItem(3 * 13), "caption"), "A");
  // Index 14 is row 1, column 1: the key "1", now labelled with its shifted character.
  EXPECT_EQ(ItemText(k->GetItem(13 + 1), "caption"), "!");
  EXPECT_FALSE(Choose(k, "A"));
  EXPECT_EQ(k->Text(), "A");
  // One event, though two keys were chosen: switching the shift leaves the text alone and posts
  // nothing.
  EXPECT_EQ(Events(), Strings{"A|SELECT"});
  Choose(k, "shft");
  EXPECT_EQ(ItemText(k->GetItem(3 * 13), "caption"), "a");
  // The hardware Shift key holds the shift while it is down.
  solvan::ui::KeyEvent shift;
  shift.key = solvan::ui::kVkShift;
  k->KeyDown(shift);
  // While the shift is down, "Q" is matched against the shifted characters and typed as it is.
  Type(k, "Q");
  EXPECT_EQ(k->Text(), "AQ");
  Release(k, solvan::ui::kVkShift);
  Type(k, "Q");  // Caps Lock's Q: no unshifted key types it
  EXPECT_EQ(k->Text(), "AQ");
  EXPECT_EQ(ItemText(k->GetItem(3 * 13), "caption"), "a");
}

TEST_F(KeyboardTest, TextEventsOnlyForChanges) {
  auto* k = Make("simple");
  EXPECT_TRUE(Choose(k, "del")) << "nothing to delete: SELECT passes on";
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(Choose(k, "B"));
  EXPECT_FALSE(Choose(k, "spc"));
  EXPECT_EQ(Events(), (Strings{"B|SELECT", "B |SELECT"}));
  // Setting the text it already has is no change, hence no event.
  OleCheck(Intf(k)->put_Text("B "));
  EXPECT_TRUE(Events().empty());
  OleCheck(Intf(k)->put_Text("\xC3\xA9"));
  EXPECT_EQ(Events(), Strings{"\xC3\xA9"});
  Choose(k, "del");
  EXPECT_EQ(k->Text(), "");
  Choose(k, "clr");
  // Only "del" posted an event, with empty text before the bar; "clr" then found nothing to clear.
  EXPECT_EQ(Events(), Strings{"|SELECT"});
}

TEST_F(KeyboardTest, HardwareKeysAndTheClipboard) {
  auto* simple = Make("simple");
  // The key "A" is found without regard to case, types its own capital and becomes the selected
  // key.
  Type(simple, "a");
  EXPECT_EQ(simple->Text(), "A");
  EXPECT_EQ(ItemText(simple->GetSelectedItem(), "caption"), "A");
  Type(simple, "5");  // digits come as number commands only
  Type(simple, "#");  // no key
  EXPECT_EQ(simple->Text(), "A");
  solvan::ui::SetHeadlessClipboardText("x\xC3\xBC");
  // Neither Ctrl+V nor Ctrl+Shift+C pastes; the keyboard answers to Ctrl+C alone.
  Release(simple, 'V', solvan::ui::kCtrlKey);
  EXPECT_EQ(simple->Text(), "A");
  Release(simple, 'C', solvan::ui::kCtrlKey | solvan::ui::kShiftKey);
  EXPECT_EQ(simple->Text(), "A");
  Release(simple, 'C', solvan::ui::kCtrlKey);
  EXPECT_EQ(simple->Text(), "Ax\xC3\xBC");
  // Removes both bytes of the last letter in one step.
  Release(simple, 8);
  EXPECT_EQ(simple->Text(), "Ax");
  EXPECT_EQ(Events(), (Strings{"A", "Ax\xC3\xBC", "Ax"}));
  auto* numeric = Make("numeric");
  // The numeric layout has no space key, and the hardware space is refused as well.
  Type(numeric, " ");
  EXPECT_EQ(numeric->Text(), "");
  EXPECT_FALSE(Digit(numeric, '7'));
  EXPECT_EQ(numeric->Text(), "7");
}

// A secret's keys make no number commands: its digits are typed from the keys.
TEST_F(KeyboardTest, DigitsOfASecretAreTypedFromTheKeys) {
  auto* simple = Make("simple");
  auto* phone = Make("phone", 3);
  // Secret entry is a state of the bus, not of one control, so it holds for both keyboards until
  // it is ended.
  solvan::bus::BeginSecretEntry();
  Type(simple, "a");
  Type(simple, "5");
  Type(phone, "2");
  Type(phone, "2");
  solvan::bus::EndSecretEntry();
  EXPECT_EQ(simple->Text(), "A5");
  // The clock has not moved between the taps, so the second changes "A" to "B".
  EXPECT_EQ(phone->Text(), "B");  // one key tapped twice
  Type(simple, "6");
  // After the secret, digits from the keys are left to the number commands again.
  EXPECT_EQ(simple->Text(), "A5");
}

// NUL, TAB, CR and the like type nothing, whichever way they come in.
TEST_F(KeyboardTest, ControlCharactersAreDroppedOnEntry) {
  // Of the three characters only "-" becomes a key.
  auto* k = Make("simple", 0, "\t\x01-");
  const Strings captions = Captions(k);
  EXPECT_NE(std::find(captions.begin(), captions.end(), "-"), captions.end());
  for (const std::string& caption : captions)
    EXPECT_TRUE(std::all_of(caption.begin(), caption.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; }));
  // The length is given because the text contains a NUL, at which a plain literal would end. 0x7F
  // stays, since only characters below 0x20 are dropped.
  OleCheck(Intf(k)->put_Text(std::string("a\0b\tc\r\nd\x1F\x7F", 10)));
  EXPECT_EQ(k->Text(), "abcd\x7F");
  solvan::ui::SetHeadlessClipboardText(std::string("\0x\x1By", 4));
  Release(k, 'C', solvan::ui::kCtrlKey);
  EXPECT_EQ(k->Text(), "abcd\x7Fxy");
  // A typed control character is not filtered but finds no key to match, so the text stays.
  Type(k, std::string(1, '\0'));
  Type(k, "\x08");
  EXPECT_EQ(k->Text(), "abcd\x7Fxy");
  // Nothing is left of a lone NUL, so this sets the empty text and clears what was there.
  OleCheck(Intf(k)->put_Text(std::string("\0", 1)));
  EXPECT_EQ(k->Text(), "");
}

// Pins the numbers and order of the interface's own methods, as callers bound to the slots would
// reach another method if one moved.
TEST_F(KeyboardTest, SlotsOfTheKeyboardInterface) {
  Strings own;
  for (const std::string& slot : SlotTable(Intf(Make("simple")).get()))
    if (std::stoi(slot) >= 41) own.push_back(slot);
  EXPECT_EQ(own, (Strings{"41 call ClearText", "42 put Text"}));
}
