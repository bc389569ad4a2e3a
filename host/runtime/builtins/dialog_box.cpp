/*
 * Shows a dialog screen for a request and sends the user's choice back to the record that asked.
 * Show fills the screen from the request and keeps the screen and the requester's handle as the
 * state of the one open dialog. Answer accepts actions from that screen alone, turns them into a
 * "dialogbox.event." message and closes the dialog. Close clears both fields, so a later action
 * finds nothing to answer.
 */
#include <string>

#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/builtins/screen_builtins.h"
#include "foundation/plugin_kit/subject_table.h"
#include "interfaces/menu.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::builtins::CopyMessageValues;
using solvan::builtins::MessageSourceHandle;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;
using solvan::builtins::NewRecordMessage;
using solvan::builtins::ScreenControlAs;
using solvan::builtins::ScreenHandle;

TDialogBoxBI::TDialogBoxBI() : TPlugin("BuiltIns.DialogBox") {}

TDialogBoxBI::~TDialogBoxBI() = default;

// The comparison is exact, so "Yes/No", an empty type and an unknown one all fall through to dkOk.
TDialogBoxBI::TDialogKind TDialogBoxBI::KindOf(const std::string& dialog_type) {
  if (dialog_type == "yes/no") return dkYesNo;
  if (dialog_type == "okcancel") return dkOkCancel;
  if (dialog_type == "information") return dkInformation;
  return dkOk;
}

HRESULT TDialogBoxBI::HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  // Delivery is set to continue before the dispatch and no handler changes it, so other records
  // also get the messages handled here.
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        using Self = TDialogBoxBI;
        static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanSystem*, ISolvanMessage*)> kSubjects{
            {"plugin.loaded", [](Self& self, ISolvanSystem*, ISolvanMessage*) { self.SubjectMasks().Add("dialogbox.*"); }},
            {"dialogbox.show", [](Self& self, ISolvanSystem* s, ISolvanMessage* m) { self.Show(s, m); }},
            {"dialogbox.close", [](Self& self, ISolvanSystem*, ISolvanMessage*) { self.Close(); }},
            {"action", [](Self& self, ISolvanSystem*, ISolvanMessage* m) { self.Answer(m); }},
        };
        kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, system, message);
      },
      continue_delivery);
}

void TDialogBoxBI::Show(ISolvanSystem* system, ISolvanMessage* request) {
  kind_ = KindOf(MessageText(request, "dialog-type"));
  const std::string ok_caption = MessageText(request, "ok-caption");
  const std::string yes_caption = MessageText(request, "yes-caption");
  const std::string no_caption = MessageText(request, "no-caption");

  // A new request takes over the single requester slot, so the record that asked before gets no
  // answer any more.
  requester_ = MessageSourceHandle(request);
  // The screen of an earlier request is let go, not closed: the new one covers it.
  screen_ = nullptr;
  // The system passed with the message is preferred, and the record's own serves as fallback. With
  // neither, no dialog appears, and screen_ stays null, so Answer ignores actions.
  ComPtr<ISolvanSystem> own = system ? ComPtr<ISolvanSystem>(system) : GetSystem();
  if (!own) return;
  OleCheck(own->NewScreen("DialogBoxBI", nullptr, screen_.put()));
  if (!screen_) return;

  ComPtr<ISolvanItem> data;
  OleCheck(screen_->get_Data(data.put()));
  if (data) CopyMessageValues(request, data.get());

  const bool yes_no = kind_ == dkYesNo;
  // All four actions are set on each request, so nothing depends on how the theme left them. "no"
  // and "cancel" are hidden for every kind.
  OleCheck(screen_->put_ActionVisible("yes", ToVariantBool(yes_no)));
  OleCheck(screen_->put_ActionVisible("no", VARIANT_FALSE));
  OleCheck(screen_->put_ActionVisible("cancel", VARIANT_FALSE));
  OleCheck(screen_->put_ActionVisible("ok", ToVariantBool(kind_ == dkOkCancel)));

  if (ComPtr<ISolvanMenu> menu = ScreenControlAs<ISolvanMenu>(screen_.get(), "menu")) {
    // Indexed by the kind's numeric value, so the entries must stay in the order of TDialogKind,
    // with one for each kind.
    static const char* const kModes[] = {"okstyle", "yesnostyle", "okcancelstyle", "okcancelstyle"};
    OleCheck(menu->put_Mode(kModes[kind_]));
    auto caption = [&](int32_t index, const std::string& text) {
      // An empty caption leaves the menu's own text. In a yes/no dialog item 0 takes the yes
      // caption and item 1 the no caption.
      if (text.empty()) return;
      ComPtr<ISolvanItem> item;
      OleCheck(menu->get_Items(index, item.put()));
      if (item) OleCheck(item->put_Values(Variant("caption"), Variant(text)));
    };
    if (yes_no) {
      caption(0, yes_caption);
      caption(1, no_caption);
    } else if (kind_ == dkOk) {
      caption(0, ok_caption);
    }
  }

  if (data) {
    // The request's "caption" and "description" are stored again under the names "subtitle" and
    // "desc". This comes after the bulk copy, so it wins over request values of those names, and
    // before Show, so the screen appears filled.
    OleCheck(data->put_Values(Variant("subtitle"), Variant(MessageText(request, "caption"))));
    OleCheck(data->put_Values(Variant("desc"), Variant(MessageText(request, "description"))));
  }
  OleCheck(screen_->Show());
}

void TDialogBoxBI::Close() {
  if (!screen_) return;
  // The member is emptied before the screen is closed, so a Close or Answer that arrives during
  // the call finds no screen and returns.
  ComPtr<ISolvanScreen> screen = std::move(screen_);
  requester_ = 0;
  VARIANT_BOOL closed = 0;
  OleCheck(screen->Close(VARIANT_TRUE, &closed));
}

void TDialogBoxBI::Answer(ISolvanMessage* action) {
  // Other screens send "action" messages too; only those whose source is this dialog's handle
  // count.
  if (!screen_ || MessageSourceHandle(action) != ScreenHandle(screen_.get())) return;
  const std::string name = MessageText(action, "action");
  std::string subject;
  bool with_data = true;
  if (name == "ok" || name == "yes" || name == "no") {
    subject = "dialogbox.event." + name;
  } else if (name == "cancel" || name == "close") {
    // "cancel" and "close" give the same event, and it carries no data, unlike the other three.
    subject = "dialogbox.event.cancel";
    with_data = false;
  } else {
    return;
  }
  ComPtr<ISolvanMessage> answer = NewRecordMessage(*this, subject);
  if (with_data) {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    if (data) CopyItemValues(data.get(), answer.get());
  }
  // The handle is saved and the data copied before Close, which clears requester_ and lets the
  // screen go. The answer is sent last, so the requester can open a new dialog in response without
  // this one closing it.
  const int32_t requester = requester_;
  Close();
  // Handle 0 would reach everyone: with nobody waiting the answer is dropped.
  if (requester != 0) OleCheck(answer->SendTo(requester));
}
