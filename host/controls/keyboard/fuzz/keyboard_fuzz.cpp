// The keyboard's outside text: the style, "additional_chars", and runs of
// number commands, typed characters, clipboard texts, "del" and Backspace;
// the text stays valid UTF-8 whatever comes in.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/clipboard.h"
#include "host/controls/keyboard/keyboard_control.h"
#include "platform/ui/keys.h"

using solvan::oleauto::Variant;

namespace {

// The using-declarations make the protected key handlers public, so the run can call them
// directly.
class TFuzzKeyboard : public TKeyboardControl {
 public:
  using TKeyboardControl::KeyPress;
  using TKeyboardControl::KeyUp;
  using TKeyboardControl::TKeyboardControl;
};

struct TInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  // Past the end it gives 0, so a choice made on exhausted input is still defined.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Text() {
    // Asks for 0 to 11 bytes; the text is shorter when the input runs out first.
    const size_t n = Byte() % 12;
    std::string out;
    while (out.size() < n && More()) out += char(Byte());
    return out;
  }
};

void Choose(TFuzzKeyboard& k, int32_t index) {
  // An empty keyboard would make the modulo below divide by zero.
  if (k.Count() == 0) return;
  k.SelectIndex(index % k.Count());
  k.ForwardsSelect();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput in{data, size};
  static const char* const kStyles[] = {"simple", "numeric", "phone", "full"};
  auto props = TDictionary::CreateUncounted();
  // The first byte picks the style and the next ones the extra keys: bytes 1, 0, 1, 2, 'a', 'b'
  // give "numeric", no extra keys, then one step that types "ab".
  props->SetValue("style", Variant(kStyles[in.Byte() % 4]));
  props->SetValue("additional_chars", Variant(in.Text()));
  TFuzzKeyboard* k = TBaseControl::Create<TFuzzKeyboard>(nullptr, std::move(props), nullptr);
  // The cap keeps one long input from running on; each step takes at least one byte.
  for (int steps = 0; in.More() && steps < 200; ++steps) {
    switch (in.Byte() % 6) {
      case 0: {  // a number command
        int32_t index = -1;
        k->FindItem("key", Variant(std::string(1, char('0' + in.Byte() % 10))), &index);
        if (index >= 0) Choose(*k, index);
        break;
      }
      case 1: {  // a typed character
        solvan::ui::KeyEvent e;
        e.text = in.Text();
        k->KeyPress(e);
        break;
      }
      case 2: {  // Ctrl+C with the clipboard's text
        solvan::ui::SetHeadlessClipboardText(in.Text());
        solvan::ui::KeyEvent e;
        e.key = 'C';
        e.shift = solvan::ui::kCtrlKey;
        k->KeyUp(e);
        break;
      }
      case 3: {  // Backspace
        solvan::ui::KeyEvent e;
        e.key = 8;
        k->KeyUp(e);
        break;
      }
      case 4:
        k->SetText(in.Text());
        break;
      default:
        Choose(*k, in.Byte());
        break;
    }
    // Checked after each step, so an abort points at the step that broke the text.
    if (!g_utf8_validate(k->Text().data(), gssize(k->Text().size()), nullptr)) std::abort();
  }
  delete k;
  // The clipboard text outlives the keyboard, and the fuzzer calls this function repeatedly in one
  // process.
  solvan::ui::SetHeadlessClipboardText(std::nullopt);
  return 0;
}
