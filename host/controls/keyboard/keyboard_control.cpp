/*
 * Turns chosen keys, number commands, hardware keys, pasted text and interface calls into one
 * string, text_. The keys are grid items made by BuildKeys: "key" and "shift" hold what an item
 * types, "code" marks a function key. The input paths look an item up or clean the incoming text,
 * work out the new text on a copy, and hand it to Store, which alone assigns text_ and sends the
 * message. On the phone layout new_character_pending_ and the timer decide whether a digit adds a
 * character or changes the last one. Whatever changes shifted_ must call RelabelKeys, or the
 * captions no longer match what is typed.
 */
#include "host/controls/keyboard/keyboard_control.h"

#include <vector>

#include "foundation/text_utils.h"
#include "host/controls/grid/grid_interface.h"
#include "host/runtime/bus/message.h"
#include "platform/ui/clipboard.h"
#include "host/screens/controls/control_screen.h"
#include "host/screens/controls/item_values.h"
#include "interfaces/menu_keyboard.h"
#include "platform/ui/keys.h"
#include "platform/ui/timer.h"

using solvan::com::ComPtr;
using solvan::bus::SecretEntryOpen;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::AppendUtf8;
using solvan::text::FoldCase;
using solvan::text::NextChar;
using solvan::text::SameText;
using solvan::text::Trim;

namespace ui = solvan::ui;
using solvan::controls::ItemBool;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

constexpr int kVkBack = 8;
constexpr int kVkDelete = 46;
constexpr int kVkC = 'C';

// The text's characters, each a whole UTF-8 sequence; a byte that starts no
// valid sequence becomes the character of that code.
std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> out;
  // NextChar moves pos forward, which is what ends the loop. A stray byte 0xFF comes out as the
  // two bytes C3 BF.
  for (size_t pos = 0; pos < text.size();) {
    std::string c;
    AppendUtf8(c, NextChar(text, pos));
    out.push_back(std::move(c));
  }
  return out;
}

// Text as it may enter the typed text: valid UTF-8 without control
// characters (below 0x20), which no key types and a one-line text cannot show.
std::string TypableText(std::string_view text) {
  // The cast matters where char is signed: the first byte of "ä" would be negative there and be
  // dropped as a control character. 0x7F passes, as it is above the limit.
  std::string out;
  for (const std::string& c : Characters(text))
    if (static_cast<unsigned char>(c[0]) >= 0x20) out += c;
  return out;
}

// Removes a whole character, not a byte: "xü" is three bytes and becomes "x". Empty text stays
// empty.
std::string WithoutLastCharacter(const std::string& text) {
  std::vector<std::string> chars = Characters(text);
  if (!chars.empty()) chars.pop_back();
  std::string out;
  for (const std::string& c : chars) out += c;
  return out;
}

std::string LastCharacter(const std::string& text) {
  const std::vector<std::string> chars = Characters(text);
  return chars.empty() ? std::string() : chars.back();
}

class TKeyboardIntf : public TGridControlIntfOf<ISolvanKeyboard> {
 public:
  using TGridControlIntfOf::TGridControlIntfOf;

  HRESULT ClearText() override {
    return Safe([&] { Keyboard().ClearText(); });
  }
  HRESULT put_Text(const std::string& text) override {
    return Safe([&] { Keyboard().SetText(text); });
  }

 private:
  TKeyboardControl& Keyboard() const { return ControlAs<TKeyboardControl>(); }
};

}  // namespace

// Indexed by the digit. The order is the order of the taps, with the digit itself last: 2 gives A,
// B, C, 2 and then A again.
const char* const TKeyboardControl::PhoneKeyLetters[10] = {" 0",   ".,'?!@-1", "ABC2", "DEF3",  "GHI4",
                                                           "JKL5", "MNO6",     "PQRS7", "TUV8", "WXYZ9"};

TKeyboardControl::TKeyboardControl(ui::Control* owner, std::unique_ptr<TDictionary> properties,
                                   TResourceStack* stack)
    : TGridControl(owner, std::move(properties), stack) {
  TypeName = "keyboard";
  const std::string style = FoldCase(ItemText(Properties(), "style"));
  // The style is compared without regard to case; a missing or unknown one gives the simple
  // layout.
  style_ = style == "numeric" ? ksNumeric : style == "phone" ? ksPhone : style == "full" ? ksFull : ksSimple;
  // Cleaned before BuildKeys reads it, so no key is made for a control character.
  additional_chars_ = TypableText(ItemText(Properties(), "additional_chars"));
  multi_tap_ = std::make_unique<ui::Timer>(kMultiTapMs);
  multi_tap_->OnTimer = [this] { MultiTapElapsed(); };
  // Complete before, and whether or not, the screen hands over the element.
  BuildKeys();
}

// Defined here because the header only declares Timer, and destroying the unique_ptr needs the
// complete type.
TKeyboardControl::~TKeyboardControl() = default;

ComPtr<ISolvanControl> TKeyboardControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanKeyboard*>(new TKeyboardIntf(this)));
}

void TKeyboardControl::LoadChildNodes(xmlNode* element) {
  TGridControl::LoadChildNodes(element);
  // The keys are built a second time because the element may set the column count, on which the
  // placeholders of the phone and full layouts depend.
  BuildKeys();
}

void TKeyboardControl::AddKey(const std::string& key, const std::string& shift) {
  ComPtr<TGridItem> item = NewItem();
  item->SetValue("caption", Variant(key));
  item->SetValue("key", Variant(key));
  // Left out when empty, so that HasName("shift") tells which keys have a second character.
  if (!shift.empty()) item->SetValue("shift", Variant(shift));
  // A blank key becomes a gap in the grid. This also holds for a space in "additional_chars".
  if (Trim(key).empty()) item->SetPlaceholder(true);
  AddItem(item);
}

void TKeyboardControl::AddSpecial(const char* code) {
  ComPtr<TGridItem> item = NewItem();
  item->SetValue("caption", Variant(code));
  // There is no "key" value here, so KeyPress passes over these items and ForwardsSelect acts on
  // the code instead.
  item->SetValue("code", Variant(code));
  AddItem(item);
}

void TKeyboardControl::AddPlaceholder() { AddKey(" "); }

void TKeyboardControl::BuildKeys() {
  // Empties the grid first, so a repeated call does not double the keys and items declared in the
  // element go.
  ClearItems(true);
  auto letters = [&](char from, char to) {
    for (char c = from; c <= to; ++c) AddKey(std::string(1, c));
  };
  auto additional = [&] {
    for (const std::string& c : Characters(additional_chars_)) AddKey(c);
  };
  switch (style_) {
    case ksSimple:
      for (const char* code : {"clr", "del", "spc"}) AddSpecial(code);
      additional();
      letters('A', 'Z');
      letters('0', '9');
      break;
    case ksNumeric:
      for (const char* code : {"clr", "del"}) AddSpecial(code);
      additional();
      letters('0', '9');
      break;
    case ksPhone: {
      for (const char* code : {"clr", "del", "spc"}) AddSpecial(code);
      AddKey("1");
      static const char* const kKeys[] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
      for (int d = 2; d <= 9; ++d) {
        ComPtr<TGridItem> item = NewItem();
        const std::string digit(1, char('0' + d));
        item->SetValue("caption", Variant(digit));
        item->SetValue("key", Variant(digit));
        item->SetValue("keys", Variant(kKeys[d - 2]));
        AddItem(item);
      }
      // With three columns the four rows above are full, so the gap takes the first cell of the
      // last row and puts "0" in the middle, below "8".
      if (Columns() == 3) AddPlaceholder();
      AddKey("0");
      break;
    }
    case ksFull: {
      for (const char* code : {"clr", "del", "shft", "spc"}) AddSpecial(code);
      const bool thirteen = Columns() == 13;
      // The gaps fill rows up to 13 cells: 4 function keys and 9 gaps, later 11 keys and 2 gaps.
      // With another column count they would only leave holes.
      if (thirteen)
        for (int i = 0; i < 9; ++i) AddPlaceholder();
      // Both strings are read at the same position, so they must have equal length and matching
      // order: "1" at position 1 goes with "!".
      auto row = [&](const std::string& keys, const std::string& shifted) {
        for (size_t i = 0; i < keys.size(); ++i) AddKey(std::string(1, keys[i]), std::string(1, shifted[i]));
      };
      row("`1234567890-=", "~!@#$%^&*()_+");
      row("qwertyuiop[]\\", "QWERTYUIOP{}|");
      row("asdfghjkl;'", "ASDFGHJKL:\"");
      if (thirteen)
        for (int i = 0; i < 2; ++i) AddPlaceholder();
      row("zxcvbnm,./", "ZXCVBNM<>?");
      break;
    }
  }
  // New items carry the unshifted caption, so a rebuild while shifted_ is set needs this.
  RelabelKeys();
}

void TKeyboardControl::RelabelKeys() {
  for (const ComPtr<TGridItem>& item : Items().Items()) {
    if (!item->HasName("key") || !item->HasName("shift")) continue;
    item->SetValue("caption", Variant(ItemText(item.get(), shifted_ ? "shift" : "key")));
  }
}

void TKeyboardControl::StopMultiTap() { multi_tap_->SetEnabled(false); }

void TKeyboardControl::StartMultiTap() {
  // Off and on again restarts the wait, so the time counts from the latest tap, not the first.
  multi_tap_->SetEnabled(false);
  multi_tap_->SetEnabled(true);
}

void TKeyboardControl::MultiTapElapsed() {
  // The next digit now adds a character, even if it is the same digit. The timer is stopped so
  // that it does not fire again.
  new_character_pending_ = true;
  StopMultiTap();
}

void TKeyboardControl::Store(std::string text, bool from_select) {
  // The text is set before the message is made, so it changes even if there is no message to send.
  text_ = std::move(text);
  if (ComPtr<ISolvanMessage> m = NewControlMessage("text")) {
    OleCheck(m->put_Values(Variant("text"), Variant(text_)));
    // A screen taking a password says so in its data ("entering-pwd"): the
    // typed text then stays out of the debug log and the message spy.
    ISolvanItem* data = OwnerScreen() ? OwnerScreen()->ScreenData() : nullptr;
    if (data && ItemBool(data, "entering-pwd", false))
      if (auto* own = dynamic_cast<TSolvanMessage*>(m.get())) own->MaskInLog("text");
    // Tells the receiver that the change came from choosing a key; typing, pasting and multi-tap
    // go without "cmd".
    if (from_select) OleCheck(m->put_Values(Variant("cmd"), Variant("SELECT")));
    OleCheck(m->Send());
  }
}

bool TKeyboardControl::ForwardsSelect() {
  // The grid acts first, and its result is returned when the text does not change.
  const bool passes = TGridControl::ForwardsSelect();
  TGridItem* key = GetSelectedItem();
  if (key == nullptr) return passes;
  std::string t = text_;
  const std::string code = ItemText(key, "code");
  if (code == "clr") {
    t.clear();
    new_character_pending_ = true;
    StopMultiTap();
  } else if (code == "del") {
    t = WithoutLastCharacter(t);
    // Ends the multi-tap, so the next digit does not alter the character now last: "AB" less one
    // is "A", and 2 then gives "AA", not "B".
    new_character_pending_ = true;
    StopMultiTap();
  } else if (code == "spc") {
    t += ' ';
    new_character_pending_ = true;
    StopMultiTap();
  } else if (code == "shft") {
    shifted_ = !shifted_;
    RelabelKeys();
  } else if (style_ == ksPhone) {
    // MultiTap stores the text itself, so the common ending below must not run for it.
    MultiTap(ItemText(key, "key"));
    return passes;
  } else {
    // Trimming leaves nothing of a placeholder's blank, so choosing one types nothing; a real
    // space comes from "spc".
    const std::string typed = Trim(ItemText(key, shifted_ && key->HasName("shift") ? "shift" : "key"));
    t += typed;
  }
  if (t == text_) return passes;
  Store(std::move(t), true);
  // False means the selection was used up here by a change of the text.
  return false;
}

// Adds the digit's first letter if a new character is due; otherwise it replaces the last
// character with the next letter of the same key. Refuses whatever is not a single digit.
bool TKeyboardControl::MultiTap(const std::string& digit) {
  if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9') return false;
  const std::vector<std::string> letters = Characters(PhoneKeyLetters[digit[0] - '0']);
  std::string t = text_;
  if (new_character_pending_) {
    t += letters.front();
    new_character_pending_ = false;
    StartMultiTap();
  } else {
    StopMultiTap();
    if (t.empty()) {
      // The text was emptied during a multi-tap, so there is no character to change. This tap only
      // ends the multi-tap, and the next one types.
      new_character_pending_ = true;
    } else {
      const std::string last = LastCharacter(t);
      size_t k = 0;
      while (k < letters.size() && letters[k] != last) ++k;
      if (k < letters.size()) {
        // Wraps around after the digit: with 2, "C" is at position 2 and becomes "2", and "2" at
        // position 3 becomes "A".
        t = WithoutLastCharacter(t) + letters[(k + 1) % letters.size()];
      } else {
        // The last character belongs to another key, so the digit starts a new one at once: 2 then
        // 3 gives "AD".
        t += letters.front();
      }
      StartMultiTap();
    }
  }
  if (t == text_) return false;
  int32_t index = -1;
  FindItem("key", Variant(digit), &index);
  // Moves the selection to the tapped key, which matters when the digit came from the hardware
  // keyboard.
  if (index >= 0) SelectIndex(index);
  Store(std::move(t), false);
  return true;
}

bool TKeyboardControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message != nullptr) {
    std::string subject;
    OleCheck(message->get_Subject(&subject));
    if (SameText(subject, "command")) {
      const std::string command = ItemText(message, "command");
      // A single digit acts as if its key were chosen, so on a shifted full layout 1 types "!".
      // Other commands go on to the grid.
      if (command.size() == 1 && command[0] >= '0' && command[0] <= '9') {
        int32_t index = -1;
        TGridItem* key = FindItem("key", Variant(command), &index);
        if (key != nullptr) {
          SelectCell(key->Column(), key->Row(), false);
          ForwardsSelect();
          return false;
        }
      }
    }
  }
  return TGridControl::HandleMessage(system, message);
}

void TKeyboardControl::ClearText() {
  if (text_.empty()) return;
  // Leaves the multi-tap state alone; MultiTap copes with text that is emptied between two taps.
  Store(std::string(), false);
}

void TKeyboardControl::SetText(const std::string& text) {
  std::string valid = TypableText(text);
  // Compared after cleaning, so text that differs only in dropped control characters sends no
  // event.
  if (valid == text_) return;
  Store(std::move(valid), false);
}

void TKeyboardControl::KeyDown(ui::KeyEvent& event) {
  TGridControl::KeyDown(event);
  // The test of shifted_ spares the relabelling when a held key repeats.
  if (style_ == ksFull && event.key == ui::kVkShift && !shifted_) {
    shifted_ = true;
    RelabelKeys();
  }
}

void TKeyboardControl::KeyUp(ui::KeyEvent& event) {
  TGridControl::KeyUp(event);
  if (style_ == ksFull && event.key == ui::kVkShift) {
    // Releasing the key also ends a shift that was set with the on-screen "shft".
    shifted_ = false;
    RelabelKeys();
  }
  if (event.key == kVkBack || event.key == kVkDelete) {
    if (!text_.empty()) Store(WithoutLastCharacter(text_), false);
    new_character_pending_ = true;
    // Typing goes on with a new character, as after "del".
    StopMultiTap();
  } else if (event.key == kVkC && event.shift == ui::kCtrlKey) {
    // The modifiers must be exactly Ctrl; with Shift held as well nothing is pasted. The
    // clipboard's text is added at the end.
    try {
      const std::optional<std::string> pasted = solvan::ui::ClipboardText();
      if (pasted && !pasted->empty()) Store(text_ + TypableText(*pasted), false);
    } catch (...) {
      // An unreadable clipboard leaves the text as it is.
    }
  }
}

void TKeyboardControl::KeyPress(ui::KeyEvent& event) {
  TGridControl::KeyPress(event);
  if (event.text.empty()) return;
  const std::vector<std::string> chars = Characters(event.text);
  // Takes the first character of the event and ignores the rest.
  const std::string c = chars.front();
  // Digits come as number commands, except while a secret is typed: its
  // keys then reach no plug-in, so none makes a command of them.
  if (c.size() == 1 && c[0] >= '0' && c[0] <= '9' && !SecretEntryOpen()) return;
  std::string t = text_;
  if (c == " ") {
    if (style_ == ksNumeric) return;
    t += ' ';
    new_character_pending_ = true;
    StopMultiTap();
  } else if (style_ == ksPhone) {
    // A letter is refused by MultiTap, so here the hardware keyboard types through digits and the
    // space.
    MultiTap(c);
    return;
  } else {
    // These layouts have one case only, so "a" finds the key "A", and the key's own character is
    // typed.
    const bool blind = style_ == ksSimple || style_ == ksNumeric;
    const std::string folded = blind ? FoldCase(c) : std::string();
    const TGridItemList& keys = Items();
    for (int32_t i = 0; i < keys.Count(); ++i) {
      TGridItem* key = keys.Get(i);
      if (!key->HasName("key")) continue;
      const std::string k = ItemText(key, "key");
      std::string matched;
      if (shifted_ && key->HasName("shift") && ItemText(key, "shift") == c) {
        matched = ItemText(key, "shift");
      } else if (!shifted_ && k == c) {
        // The full layout has no such fallback: an unshifted "Q" finds no key and types nothing.
        matched = k;
      } else if (blind && FoldCase(k) == folded) {
        matched = k;
      }
      if (matched.empty()) continue;
      t += matched;
      SelectIndex(i);
      break;
    }
  }
  // Without a matching key the event stays unhandled.
  if (t == text_) return;
  Store(std::move(t), false);
  event.handled = true;
}
