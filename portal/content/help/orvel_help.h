// The information documents plug-in: on "plugin.loaded" it opens its screen,
// asks the portal (through the base service) for the list of information
// services, finds the entry of its launch mode, fetches that document and
// shows its paragraphs as one text on the page "help". BACK on the left
// menu and "osk.close" close it; a failed download shows "Network Problem"
// and closes it.
//
// Threading: the host's message thread only; no threads of its own.
#pragma once

#include <string>

#include "interfaces/orvel_help.h"
#include "platform/com/com_server.h"
#include "portal/content/common/plugin_frame.h"
#include "portal/content/common/plugin_server.h"

namespace solvan_dispatch {
const InvokeTable* FindOrvelHelp_interfacesInvokeTable(const GUID& iid);
}  // namespace solvan_dispatch

namespace solvan::portal::content::help {

inline constexpr util::plugin_server_t kHelpServer{CLSID_OrvelHelpPlugin,
                                                   "OrvelHelpPlugin Class",
                                                   "OrvelHelp.OrvelHelpPlugin.1",
                                                   "OrvelHelp.OrvelHelpPlugin",
                                                   "OrvelHelp",
                                                   "OrvelHelp.tlb",
                                                   LIBID_OrvelHelpLib,
                                                   kTypeLibMajor_OrvelHelpLib,
                                                   kTypeLibMinor_OrvelHelpLib,
                                                   &::solvan_dispatch::FindOrvelHelp_interfacesInvokeTable};

// ISolvanPlugin for the host; IDispatch answered from the plug-in's own
// library for IOrvelHelpPlugin.
class COrvelHelpPlugin final : public util::plugin_frame_t<ISolvanPlugin, util::own_dispatch_t<IOrvelHelpPlugin>>,
                               public solvan::com::ComModuleObject {
 public:
  // Raises (the object is not made) when the plug-in's type library is
  // neither registered nor beside its module.
  COrvelHelpPlugin();
  ~COrvelHelpPlugin() override;

 protected:
  std::string error_caption() const override { return "Info Error"; }
  std::string critical_caption() const override { return "Critical Info Error"; }
  // Errors go through the first system object, as every request does.
  ISolvanSystem* report_system(ISolvanSystem*) const override { return system(); }

 private:
  void _init(ISolvanMessage* message);
  void _info_listservices(const std::string& reply);
  void _load(const std::string& reply);
  void _show_error_and_close(const std::string& caption, const std::string& text);
  void close_me();

  solvan::com::ComPtr<ISolvanScreen> m_pScreen;
  util::download_manager_t m_downloads;
  std::string m_launch_mode;
};

}  // namespace solvan::portal::content::help
