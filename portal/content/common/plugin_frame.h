// The frame the content plug-ins share on the plug-in kit's base: the first
// system object is kept, every message is passed on ("not consumed") and
// goes through the plug-in's handler table, and what a handler raises is
// shown in the host's dialog box instead of crossing the interface: a
// standard exception with the plug-in's error caption and its text (the call
// succeeds), anything else with its critical caption and "Please report this
// error" (the call fails with E_UNEXPECTED); a plug-in with its own policy
// overrides failed(). The plug-in declares no
// settings: GetProperty false, SetProperties ok, EditCustomProperty true.
//
// Threading: the host's message thread only.
#pragma once

#include <exception>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "portal/content/common/content_dispatch.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::util {

template <class Plugin = ISolvanPlugin, class Base = TSolvanIntfObject>
class plugin_frame_t : public solvan::kit::PluginBase<Plugin, Base> {
  using Kit = solvan::kit::PluginBase<Plugin, Base>;

 public:
  using Kit::Kit;

  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* handled) override {
    if (!handled) return E_POINTER;
    if (system && !system_) system_ = solvan::com::ComPtr<ISolvanSystem>(system);
    *handled = VARIANT_TRUE;
    try {
      dispatch_message(handlers_, message);
      return S_OK;
    } catch (const std::exception& e) {
      return failed(system, &e);
    } catch (...) {
      return failed(system, nullptr);
    }
  }

 protected:
  // What a handler raised (null: not a standard exception) for the message
  // that came with given; answers the call's result.
  virtual HRESULT failed(ISolvanSystem* given, const std::exception* error) {
    if (error) {
      report(given, error_caption(), error->what());
      return S_OK;
    }
    report(given, critical_caption(), "Please report this error");
    return E_UNEXPECTED;
  }
  // The dialog through report_system(given); a dialog that cannot be asked
  // for is let go.
  void report(ISolvanSystem* given, const std::string& caption, const std::string& text) {
    ISolvanSystem* target = report_system(given);
    if (!target) return;
    try {
      dialog_box(target, caption, text);
    } catch (...) {
      // The dialog could not be asked for either: nothing more to tell.
    }
  }

  virtual std::string error_caption() const = 0;
  virtual std::string critical_caption() const = 0;
  // The system object the error dialog goes through: the message's own by default.
  virtual ISolvanSystem* report_system(ISolvanSystem* given) const { return given; }

  // The first system object the plug-in was given; null before.
  ISolvanSystem* system() const { return system_.get(); }
  handler_table_t& handlers() { return handlers_; }

 private:
  bool HandleMessage(ISolvanMessage*) final { return false; }

  solvan::com::ComPtr<ISolvanSystem> system_;
  handler_table_t handlers_;
};

}  // namespace solvan::portal::content::util
