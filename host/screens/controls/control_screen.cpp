/*
 * Runs a screen's actions, event items and control messages on top of the accessors a screen
 * object supplies. RunAction and RunEvent both end in RunActionItem, which expands placeholders in
 * a copy of the item and then picks one route for it: standard, message or plain action.
 * NewScreenMessage builds the messages, except the one that closes the module. Messages to a
 * control skip the queue and reach its HandleMessage through FindControl. No state is kept here;
 * every call asks the screen object again.
 */
#include "host/screens/controls/control_screen.h"

#include "foundation/objects/item.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/screen_actions.h"
#include "platform/ui/control.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;

namespace solvan::controls {

namespace {
// The host's record: "plugin.close" and "system.home" go there.
constexpr int32_t kHostHandle = 1;
}  // namespace

ComPtr<ISolvanMessage> TControlScreen::NewScreenMessage(const std::string& subject, const std::string& source_name) {
  return TSolvanMessage::New(MessageQueue(), false, subject, source_name.empty() ? ScreenName() : source_name,
                             ScreenHandle());
}

// Components that are not TBaseControl are left out by the cast, and without a panel the list is
// empty. The pointers own nothing and reflect the panel at the time of the call.
std::vector<TBaseControl*> TControlScreen::Controls() {
  std::vector<TBaseControl*> out;
  if (ui::Control* panel = Panel()) {
    for (ui::Control* c : panel->Components())
      if (auto* control = dynamic_cast<TBaseControl*>(c)) out.push_back(control);
  }
  return out;
}

TBaseControl* TControlScreen::FindControl(const std::string& name) {
  for (TBaseControl* control : Controls())
    if (SameText(control->ControlName(), name)) return control;
  return nullptr;
}

void TControlScreen::NotifyActionState(const std::string& action_name) {
  for (TBaseControl* control : Controls())
    if (control->Actions->Contains(action_name)) control->ActionStateChanged(action_name);
}

void TControlScreen::NotifyActionVisibility(const std::string& action_name) {
  for (TBaseControl* control : Controls())
    if (control->Actions->Contains(action_name)) control->ActionVisibilityChanged(action_name);
}

// An auto action advances before its state is read, so the message carries the state just entered:
// with two states and the first one current, the second is sent. "action" and "state" are written
// after the copy, so values of those names in the state cannot replace them.
void TControlScreen::RunAction(TScreenAction* action) {
  if (action == nullptr) return;
  if (action->NextState()) NotifyActionState(action->ActionName);
  auto run = TDictionary::CreateCounted();
  if (ComPtr<ISolvanItem> state = action->GetCurrentState()) OleCheck(run->CopyFrom(state.get()));
  run->SetValue("action", Variant(action->ActionName));
  run->SetValue("state", Variant(action->GetCurrentStateName()));
  RunActionItem(run.get());
}

// Expansion happens in a copy, which leaves the caller's item with its braces, so that the next
// run expands them against the data of that moment.
void TControlScreen::RunActionItem(ISolvanItem* source) {
  auto item = TDictionary::CreateCounted();
  OleCheck(item->CopyFrom(source));
  ISolvanItem* data = ScreenData();
  for (int32_t i = 0; i < item->Count(); ++i) {
    const Variant* value = item->Values().Find(item->GetName(i));
    if (value != nullptr && value->vt() == VT_BSTR && value->str().find('{') != std::string::npos)
      item->SetValueAt(i, Variant(ExpandPlaceholders(value->str(), data)));
  }

  // The order of the tests sets the priority: an item with both "standard" and "message" is
  // treated as standard, and its "message" travels only as one of the values.
  if (item->HasName("standard")) {
    const std::string standard = ItemText(item.get(), "standard");
    if (standard == "module.close") {
      // NewScreenMessage would put the screen's handle in as source; this message has to carry the
      // owning plug-in's handle.
      ComPtr<ISolvanMessage> m = TSolvanMessage::New(MessageQueue(), false, "plugin.close", ScreenName(), OwnerHandle());
      OleCheck(m->SendTo(kHostHandle));
    } else if (standard == "system.home") {
      OleCheck(NewScreenMessage("system.home")->SendTo(kHostHandle));
    } else {
      ComPtr<ISolvanMessage> m = NewScreenMessage("standard-action." + standard);
      OleCheck(m->CopyFrom(item.get()));
      OleCheck(m->Send());
    }
    return;
  }
  if (item->HasName("message")) {
    ComPtr<ISolvanMessage> m = NewScreenMessage(ItemText(item.get(), "message"));
    // The two routing names are kept out of the message, while "control" stays in because
    // SendToControl reads it.
    CopyItemValuesExcept(m.As<ISolvanItem>().get(), item.get(), {"message", "to-screen"});
    VARIANT_BOOL to_control = VARIANT_FALSE;
    // The control test comes before "to-screen", so a "control.*" subject goes to the control even
    // when the item also holds "to-screen".
    OleCheck(m->SubjectIs("control.*", &to_control));
    if (to_control != VARIANT_FALSE)
      SendToControl(m.get());
    else if (item->HasName("to-screen"))
      OleCheck(m->SendTo(static_cast<int32_t>(ScreenHandle())));
    else
      OleCheck(m->Send());
    return;
  }
  ComPtr<ISolvanMessage> m = NewScreenMessage("action");
  OleCheck(m->CopyFrom(item.get()));
  OleCheck(m->SendTo(static_cast<int32_t>(OwnerHandle())));
}

void TControlScreen::RunEvent(const std::string& event_name) {
  for (const ComPtr<ISolvanItem>& item : EventItems(event_name)) RunActionItem(item.get());
}

// A message without a "control" value, or one naming no control of the panel, is dropped without
// an error.
void TControlScreen::SendToControl(ISolvanMessage* message) {
  if (message == nullptr) return;
  const std::string name = ItemText(message, "control");
  if (name.empty()) return;
  TBaseControl* control = FindControl(name);
  if (control == nullptr) return;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  LogDebug("Sending message to control: " + name + ", Command = " + subject);
  control->HandleMessage(ScreenSystem(), message);
}

}  // namespace solvan::controls
