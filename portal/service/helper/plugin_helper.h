// The base of the portal's screen modules: it answers ISolvanPlugin, keeps
// the system object and the persistent values item from "plugin.loaded" on,
// and hands each message of one of the module's own screens to the
// callbacks registered for that screen. A module supplies Init, Close and
// its screen callbacks.
//
//   class TMyModule final : public TSolvanPluginHelper, public solvan::com::ComModuleObject {
//    protected:
//     void Init(ISolvanMessage*) override {
//       screen_ = NewScreen("MyScreen", nullptr, nullptr,
//                           [this](ISolvanMessage* m) { ScreenMessage(m); });
//       if (screen_) OleCheck(screen_->Show());
//     }
//   };
//
// Threading: the host calls every method, and so every hook and callback,
// on its user-interface thread during delivery; the base takes no locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

namespace solvan::portal {

using ActionCallback =
    std::function<void(ISolvanMessage* message, const std::string& action, const std::string& state)>;
using MessageCallback = std::function<void(ISolvanMessage* message)>;

// One screen whose messages go to its callbacks; an empty callback sends
// them to the module's virtual defaults.
struct TScreenHandler {
  solvan::com::ComPtr<ISolvanScreen> Screen;
  ActionCallback OnAction;
  MessageCallback OnMessage;
};

}  // namespace solvan::portal

class TSolvanPluginHelper : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanPlugin> {
 public:
  TSolvanPluginHelper();
  ~TSolvanPluginHelper() override;

  // Handled is set to true first and stays true: every message goes on to
  // the other plug-ins, even when a hook raised (the call then fails with
  // the exception's text).
  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* handled) override;
  HRESULT EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                             VARIANT_BOOL* done) override;
  // The module declares no settings: false at once, for every index.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override;

 protected:
  // At "plugin.loaded", after System and State are set.
  virtual void Init(ISolvanMessage* message);
  // At "plugin.closing", before the state is saved and the screens dropped.
  virtual void Close(ISolvanMessage* message);
  // An "action" message of a screen whose handler has no action callback.
  virtual void OnAction(ISolvanMessage* message, const std::string& action, const std::string& state);
  // Any other message of a screen whose handler has no message callback.
  virtual void OnScreenMessage(ISolvanMessage* message);
  // A message from none of the registered screens.
  virtual void OnOtherMessage(ISolvanMessage* message);

  // The theme's screen, registered with the callbacks, not shown; null
  // before "plugin.loaded" or when the host makes no screen.
  solvan::com::ComPtr<ISolvanScreen> NewScreen(const std::string& name, ISolvanItem* properties,
                                               solvan::portal::ActionCallback on_action,
                                               solvan::portal::MessageCallback on_message);
  // Appends a handler; a null screen adds nothing.
  void AddScreenHandler(ISolvanScreen* screen, solvan::portal::ActionCallback on_action,
                        solvan::portal::MessageCallback on_message);
  // Closes the screen and drops the first handler of a screen with its
  // handle; a null screen does nothing.
  void CloseScreen(ISolvanScreen* screen);

  // Null before "plugin.loaded".
  ISolvanSystem* System() const { return system_.get(); }
  ISolvanItem* State() const { return state_.get(); }
  const std::vector<std::unique_ptr<solvan::portal::TScreenHandler>>& Handlers() const { return handlers_; }

 private:
  void Route(ISolvanSystem* system, ISolvanMessage* message);

  solvan::com::ComPtr<ISolvanSystem> system_;
  std::vector<std::unique_ptr<solvan::portal::TScreenHandler>> handlers_;
  solvan::com::ComPtr<ISolvanItem> state_;
};
