// The on-screen keyboard ("keyboard"): a grid whose items are keys, in one
// of four layouts (a simple alphabet, digits, a telephone keypad with
// multi-tap letters, a full typewriter layout with a shift key). The control
// keeps the typed text and reports every change as the event "text" with
// the whole text. The remote's number commands and the hardware keyboard
// type into the same text. A character is a code point: nothing ever splits
// a UTF-8 sequence, and texts from outside are made valid UTF-8.
//
// Threading: user-interface thread only; the multi-tap timer runs on the
// window layer's clock.
#pragma once

#include <memory>
#include <string>

#include "host/controls/grid/grid_control.h"

namespace solvan::ui {
class Timer;
}

class TKeyboardControl : public TGridControl {
 public:
  enum TStyle { ksSimple = 0, ksNumeric = 1, ksPhone = 2, ksFull = 3 };
  // The multi-tap characters of each phone digit.
  static const char* const PhoneKeyLetters[10];
  static constexpr uint32_t kMultiTapMs = 2500;

  TKeyboardControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TKeyboardControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  // The grid's child elements, then the keys of the style in place of any items declared.
  void LoadChildNodes(xmlNode* element) override;
  bool ForwardsSelect() override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;

  void ClearText();
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  TStyle Style() const { return style_; }
  bool Shifted() const { return shifted_; }
  bool NewCharacterPending() const { return new_character_pending_; }

 protected:
  void KeyDown(solvan::ui::KeyEvent& event) override;
  void KeyUp(solvan::ui::KeyEvent& event) override;
  void KeyPress(solvan::ui::KeyEvent& event) override;

 private:
  void BuildKeys();
  void AddKey(const std::string& key, const std::string& shift = std::string());
  void AddSpecial(const char* code);
  void AddPlaceholder();
  void RelabelKeys();
  // The multi-tap of a phone digit; true when the text changed.
  bool MultiTap(const std::string& digit);
  void MultiTapElapsed();
  void StopMultiTap();
  void StartMultiTap();
  void Store(std::string text, bool from_select);

  TStyle style_ = ksSimple;
  std::string additional_chars_;
  std::string text_;
  bool shifted_ = false;
  bool new_character_pending_ = true;
  std::unique_ptr<solvan::ui::Timer> multi_tap_;
};
