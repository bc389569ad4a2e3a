/*
 * Asks the user for a typed text or a password on the theme's keyboard screen. Fill takes over the
 * request's values, finds the keyboard and the label, and gives the keyboard its starting text.
 * After that, FromControl copies the keyboard's text events into text_ and ShowText redraws. The
 * base class opens and closes the screen and sends text_ as the answer.
 */
#include <string>

#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/builtins/screen_builtins.h"
#include "host/runtime/bus/message.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::ToVariantBool;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::bus::BeginSecretEntry;
using solvan::bus::EndSecretEntry;
using solvan::builtins::CopyMessageValues;
using solvan::builtins::MessageBool;
using solvan::builtins::MessageText;
using solvan::builtins::ScreenControlAs;

namespace {

// One "*" per character (code point) of the text.
std::string PasswordStars(const std::string& text) {
  std::string out;
  // Counts UTF-8 lead bytes and skips continuation bytes (10xxxxxx), so "é" (C3 A9) gives one
  // star, not two.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) out += '*';
  return out;
}

}  // namespace

TOSKBI::TOSKBI() : TScreenPromptBI("BuiltIns.OSK", "osk", "keyboard-bi") {}

TOSKBI::~TOSKBI() { SetSecret(false); }

// Acts only on a change, so each BeginSecretEntry made here is paired with one EndSecretEntry,
// however often Fill, Forget and the destructor call it.
void TOSKBI::SetSecret(bool on) {
  if (on == secret_) return;
  secret_ = on;
  if (on)
    BeginSecretEntry();
  else
    EndSecretEntry();
}

void TOSKBI::Fill(ISolvanMessage* request) {
  text_ = MessageText(request, "text");
  required_ = MessageBool(request, "required", false);
  password_ = MessageBool(request, "password", false);
  SetSecret(password_);

  // A password stays out of the screen data: the theme may show the data,
  // and the debug windows do.
  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  if (data) CopyMessageValues(request, data.get(), password_ ? "text" : "");
  // Requesters name the prompt "caption" or "title"; the screen shows "caption".
  if (const std::string title = MessageText(request, "title"); data && !title.empty() &&
                                                                MessageText(request, "caption").empty())
    OleCheck(data->put_Values(Variant("caption"), Variant(title)));

  keyboard_ = ScreenControlAs<ISolvanKeyboard>(screen_.get(), "keyboard");
  label_ = ScreenControlAs<ISolvanLabel>(screen_.get(), "text");
  if (keyboard_) OleCheck(keyboard_->put_Text(text_));
  ShowText();
}

void TOSKBI::ShowText() {
  if (label_) OleCheck(label_->put_Caption(password_ ? PasswordStars(text_) : text_));
  // Only a required prompt touches "ok": it is hidden while the text is empty and comes back with
  // the first character.
  if (required_ && screen_) OleCheck(screen_->put_ActionVisible("ok", ToVariantBool(!text_.empty())));
}

// The base class runs this before each Fill as well as on Close, so a password prompt replaced by
// a plain one ends its secret entry first.
void TOSKBI::Forget() {
  keyboard_ = nullptr;
  label_ = nullptr;
  text_.clear();
  SetSecret(false);
}

void TOSKBI::FromControl(ISolvanMessage* message, const std::string& folded_subject) {
  if (!keyboard_) return;
  VARIANT_BOOL from_keyboard = 0;
  OleCheck(message->IsFromControl(keyboard_.get(), &from_keyboard));
  if (!from_keyboard) return;
  VARIANT_BOOL text_event = 0;
  OleCheck(message->SubjectIs("control.*.text", &text_event));
  if (text_event) {
    text_ = MessageText(message, "text");
    ShowText();
  } else if (folded_subject == "command" && SameText(MessageText(message, "command"), "back") && text_.empty()) {
    OleCheck(screen_->FocusPrevious());
  }
}
