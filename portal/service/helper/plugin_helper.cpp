/*
 * Routes each message the host delivers to one place in the module. The load message stores the
 * system object and the saved state before Init runs; the closing message runs Close, saves the
 * state and drops the handlers. Any other message goes to the first handler whose screen sent it,
 * and to OnOtherMessage when there is none. NewScreen and AddScreenHandler fill that handler list
 * and CloseScreen shortens it, possibly from inside a running callback.
 */
#include "portal/service/helper/plugin_helper.h"

#include <utility>

#include "foundation/plugin_kit/message_helpers.h"

using solvan::com::ComPtr;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::portal::ActionCallback;
using solvan::portal::MessageCallback;
using solvan::portal::TScreenHandler;

namespace {

// Calls one of the message's yes/no questions, given as a member pointer, and turns its
// VARIANT_BOOL answer into a bool.
bool Ask(ISolvanMessage* message, HRESULT (ISolvanMessage::*question)(VARIANT_BOOL*)) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck((message->*question)(&yes));
  return yes != VARIANT_FALSE;
}

}  // namespace

TSolvanPluginHelper::TSolvanPluginHelper() : TSolvanIntfImpl(ISolvanPlugin::kIID, true) {}

TSolvanPluginHelper::~TSolvanPluginHelper() = default;

HRESULT TSolvanPluginHelper::OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* handled) {
  if (!handled) return E_POINTER;
  *handled = VARIANT_TRUE;
  // SafeCall clears its out-parameters; handled stays outside it.
  return Safe([&] { Route(system, message); });
}

void TSolvanPluginHelper::Route(ISolvanSystem* system, ISolvanMessage* message) {
  if (!message) return;
  if (Ask(message, &ISolvanMessage::IsPluginLoaded)) {
    system_ = ComPtr<ISolvanSystem>(system);
    state_ = nullptr;
    if (system_) OleCheck(system_->LoadState(state_.put()));
    // Init comes last because NewScreen returns null until system_ is set, and State() is read
    // from state_.
    Init(message);
    return;
  }
  if (Ask(message, &ISolvanMessage::IsPluginClosing)) {
    // Close runs before the values are counted, so what it writes into the state is still saved,
    // even if the state was empty until then.
    Close(message);
    int32_t count = 0;
    if (state_) OleCheck(state_->get_Count(&count));
    // An empty item would overwrite the file of an earlier run with nothing.
    if (count > 0 && system_) OleCheck(system_->SaveState(state_.get()));
    handlers_.clear();
    return;
  }
  // The first match wins: if a screen was registered twice, its later handler gets nothing while
  // the earlier one is in the list.
  for (const auto& handler : handlers_) {
    VARIANT_BOOL from = VARIANT_FALSE;
    OleCheck(message->IsFromScreen(handler->Screen.get(), &from));
    if (from == VARIANT_FALSE) continue;
    // The callbacks may change the list: they run on copies.
    if (Ask(message, &ISolvanMessage::IsAction)) {
      const std::string action = TextValue(message, "action"), state = TextValue(message, "state");
      // An action never falls back to the handler's OnMessage: with no action callback it goes to
      // the virtual OnAction, even if a message callback is set.
      if (ActionCallback callback = handler->OnAction)
        callback(message, action, state);
      else
        OnAction(message, action, state);
    } else if (MessageCallback callback = handler->OnMessage) {
      callback(message);
    } else {
      OnScreenMessage(message);
    }
    // Leaving at once is required: a callback that called CloseScreen or NewScreen has changed
    // handlers_, so the loop's iterator may no longer be valid.
    return;
  }
  OnOtherMessage(message);
}

HRESULT TSolvanPluginHelper::EditCustomProperty(int32_t, const std::string&, std::string*, VARIANT_BOOL* done) {
  return Safe([&] { *done = VARIANT_TRUE; }, done);
}

HRESULT TSolvanPluginHelper::GetProperty(int32_t, ISolvanPluginProperty*, VARIANT_BOOL* more) {
  return Safe([&] { *more = VARIANT_FALSE; }, more);
}

HRESULT TSolvanPluginHelper::SetProperties(ISolvanItem*, std::string* error_text, VARIANT_BOOL* ok) {
  return Safe([&] { *ok = VARIANT_TRUE; }, error_text, ok);
}

void TSolvanPluginHelper::Init(ISolvanMessage*) {}
void TSolvanPluginHelper::Close(ISolvanMessage*) {}
void TSolvanPluginHelper::OnAction(ISolvanMessage*, const std::string&, const std::string&) {}
void TSolvanPluginHelper::OnScreenMessage(ISolvanMessage*) {}
void TSolvanPluginHelper::OnOtherMessage(ISolvanMessage*) {}

ComPtr<ISolvanScreen> TSolvanPluginHelper::NewScreen(const std::string& name, ISolvanItem* properties,
                                                     ActionCallback on_action, MessageCallback on_message) {
  ComPtr<ISolvanScreen> screen;
  if (!system_) return screen;
  OleCheck(system_->NewScreen(name, properties, screen.put()));
  // Registering before the screen is returned means that its messages already find their callbacks
  // when the module first shows it.
  if (screen) AddScreenHandler(screen.get(), std::move(on_action), std::move(on_message));
  return screen;
}

void TSolvanPluginHelper::AddScreenHandler(ISolvanScreen* screen, ActionCallback on_action,
                                           MessageCallback on_message) {
  if (!screen) return;
  auto handler = std::make_unique<TScreenHandler>();
  handler->Screen = ComPtr<ISolvanScreen>(screen);
  handler->OnAction = std::move(on_action);
  handler->OnMessage = std::move(on_message);
  handlers_.push_back(std::move(handler));
}

void TSolvanPluginHelper::CloseScreen(ISolvanScreen* screen) {
  if (!screen) return;
  // The caller's reference may be the handler's own: hold it while closing.
  ComPtr<ISolvanScreen> held(screen);
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(held->Close(VARIANT_TRUE, &closed));
  int32_t handle = 0;
  OleCheck(held->get_Handle(&handle));
  // Screens are matched by handle, not by pointer, so another reference to the same screen still
  // finds its handler.
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    int32_t own = 0;
    OleCheck((*it)->Screen->get_Handle(&own));
    if (own == handle) {
      // The erase invalidates the iterator, so the search ends here; a second handler for the same
      // handle would stay.
      handlers_.erase(it);
      return;
    }
  }
}
