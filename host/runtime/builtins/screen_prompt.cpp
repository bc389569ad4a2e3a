/*
 * Runs a prompt screen from request to answer for the built-ins derived from it. HandleMessage
 * folds the subject and dispatches it through subjects_: a show request opens a screen, the
 * derived class fills it, and later messages count only if they come from that screen. An "ok",
 * "exit" or "close" action sends one answer to the requester and then closes the prompt. The
 * screen, the requester and what Fill kept belong together and are replaced or dropped together.
 */
#include <string>

#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/builtins/screen_builtins.h"
#include "host/runtime/bus/message.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::builtins::MessageSourceHandle;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;
using solvan::builtins::NewRecordMessage;
using solvan::builtins::ScreenHandle;

TScreenPromptBI::TScreenPromptBI(const std::string& record_name, const std::string& prefix,
                                 const std::string& screen_name)
    : TPlugin(record_name),
      prefix_(prefix),
      screen_name_(screen_name),
      subjects_{
          {"plugin.loaded",
           [](TScreenPromptBI& self, ISolvanSystem* system, ISolvanMessage*, const std::string&) {
             self.system_ = system ? ComPtr<ISolvanSystem>(system) : self.GetSystem();
             self.SubjectMasks().Add(self.prefix_ + ".*");
           }},
          {prefix + ".show",
           [](TScreenPromptBI& self, ISolvanSystem*, ISolvanMessage* m, const std::string&) { self.Show(m); }},
          {prefix + ".close",
           [](TScreenPromptBI& self, ISolvanSystem*, ISolvanMessage*, const std::string&) { self.Close(); }},
          {"action",
           [](TScreenPromptBI& self, ISolvanSystem*, ISolvanMessage* m, const std::string&) {
             if (self.FromScreen(m)) self.Answer(MessageText(m, "action"));
           }},
          {"*",
           [](TScreenPromptBI& self, ISolvanSystem*, ISolvanMessage* m, const std::string& subject) {
             if (self.FromScreen(m)) self.FromControl(m, subject);
           }},
      } {}

TScreenPromptBI::~TScreenPromptBI() = default;

HRESULT TScreenPromptBI::HandleMessage(ISolvanSystem* system, ISolvanMessage* message,
                                       VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        const std::string subject = FoldCase(MessageSubject(message));
        subjects_.Dispatch(subject, *this, system, message, subject);
      },
      continue_delivery);
}

bool TScreenPromptBI::FromScreen(ISolvanMessage* message) const {
  // With no screen open nothing matches, so Answer and FromControl can rely on screen_ being set.
  return screen_ && MessageSourceHandle(message) == ScreenHandle(screen_.get());
}

void TScreenPromptBI::Show(ISolvanMessage* request) {
  ComPtr<ISolvanSystem> system = system_ ? system_ : GetSystem();
  if (!system) return;
  ComPtr<ISolvanScreen> screen;
  OleCheck(system->NewScreen(screen_name_, nullptr, screen.put()));
  if (!screen) return;
  // An open screen is replaced, not closed: the new one covers it.
  screen_ = screen;
  // Must come before Fill: the control pointers and text still belong to the previous screen. If
  // no new screen was made, the return above has left the earlier prompt as it was.
  Forget();
  requester_ = MessageSourceHandle(request);
  Fill(request);
  OleCheck(screen_->Show());
}

void TScreenPromptBI::Close() {
  if (!screen_) return;
  // The local keeps the screen alive for the Close call below, which comes after the prompt's own
  // state has been cleared.
  ComPtr<ISolvanScreen> screen = std::move(screen_);
  Forget();
  requester_ = 0;
  VARIANT_BOOL closed = 0;
  OleCheck(screen->Close(VARIANT_TRUE, &closed));
}

void TScreenPromptBI::Answer(const std::string& action) {
  ComPtr<ISolvanMessage> answer;
  if (action == "ok") {
    answer = NewRecordMessage(*this, prefix_ + ".ok");
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    if (data) CopyItemValues(data.get(), answer.get());
    const auto [name, value] = AnswerValue();
    // Written after the copied data, so the current value wins over one of the same name that the
    // request had put there.
    OleCheck(answer->put_Values(Variant(name), Variant(value)));
    // The mask has to be set before SendTo, while the message is still only here.
    if (SecretAnswer())
      if (auto* own = dynamic_cast<TSolvanMessage*>(answer.get())) own->MaskInLog(name);
  } else if (action == "exit" || action == "close") {
    answer = NewRecordMessage(*this, prefix_ + ".cancel");
  } else {
    return;
  }
  // Handle 0 would reach everyone: with nobody waiting the answer is dropped.
  if (requester_ != 0) OleCheck(answer->SendTo(requester_));
  // Has to be last: Close clears the requester and, through Forget, the value that the answer is
  // built from.
  Close();
}
