// The screen as its controls see it, and the running of screen actions and
// event items as messages.
//
// The screen object implements the accessors; the running (RunAction,
// RunActionItem, RunEvent, SendToControl) and FindControl are built on them
// here, so every screen runs its actions the same way:
//   - a "standard" item: "module.close" sends "plugin.close" to the host
//     (handle 1) with the owning plug-in's handle as source; "system.home"
//     sends "system.home" to the host; any other name v sends
//     "standard-action." + v with every value, to everyone;
//   - a "message" item sends that subject with the other values: to a
//     control of the screen directly (subjects "control.*", named by
//     "control"; nothing on the bus), to the screen itself ("to-screen"), or
//     to everyone;
//   - any other item sends "action" with every value to the owning plug-in.
// Placeholders in braces in every value are expanded against the screen's
// data item first.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

class TBaseControl;
class TScreenAction;
class TScreenActionList;

namespace solvan::ui {
class Control;
}

namespace solvan::controls {

class TControlScreen {
 public:
  virtual ~TControlScreen() = default;

  // ---- What the screen object provides ----
  virtual uint32_t ScreenHandle() const = 0;
  // The screen's record name ("screen." + file name).
  virtual std::string ScreenName() const = 0;
  // The plug-in that owns the screen.
  virtual uint32_t OwnerHandle() const = 0;
  // The queue the screen's messages post to (may be null: sending drops them).
  virtual IMessageQueue* MessageQueue() const = 0;
  // The screen's interface (no new reference); may be null.
  virtual ISolvanScreen* ScreenInterface() = 0;
  // The screen's system object, handed to the controls' HandleMessage; may be null.
  virtual ISolvanSystem* ScreenSystem() = 0;
  virtual ISolvanItem* ScreenData() = 0;
  // The panel that owns every control of the screen.
  virtual solvan::ui::Control* Panel() = 0;
  virtual TScreenActionList* Actions() = 0;
  // The message items of an event (lower-case name), in order.
  virtual std::vector<solvan::com::ComPtr<ISolvanItem>> EventItems(const std::string& event_name) = 0;
  // One line to the screen's debug log.
  virtual void LogDebug(const std::string& text) = 0;

  // ---- Built on them ----
  // A message from the screen (an empty source name gives the screen's).
  solvan::com::ComPtr<ISolvanMessage> NewScreenMessage(const std::string& subject, const std::string& source_name = {});
  // The first control of the panel with that name, without regard to case.
  TBaseControl* FindControl(const std::string& name);
  // Every control of the panel, in component order.
  std::vector<TBaseControl*> Controls();
  // Advances an auto action, tells the controls listing it, and runs its current state.
  void RunAction(TScreenAction* action);
  void RunActionItem(ISolvanItem* item);
  void RunEvent(const std::string& event_name);
  // Hands a "control.*" message to the control its "control" value names.
  void SendToControl(ISolvanMessage* message);
  // The controls listing the action hear of its new state (visibility).
  void NotifyActionState(const std::string& action_name);
  void NotifyActionVisibility(const std::string& action_name);
};

}  // namespace solvan::controls
