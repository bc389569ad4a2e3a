// The portal's radio and music video plug-in: started with a launch mode by
// the home menu, it asks the portal base service to sign the user in, then
// opens its screen "OrvelMusic", makes the module of its launch mode and asks
// for the measured bandwidth. Each message goes to the module first, then to
// the plug-in's own handling. Every message stays "not consumed", so other
// plug-ins see the broadcasts that reach this one; a failure while handling
// one is answered E_FAIL, with no dialog and no log line.
//
// Threading: the host's message thread only; no threads of its own.
#pragma once

#include <memory>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "interfaces/orvel_music.h"
#include "platform/com/com_server.h"
#include "portal/content/common/plugin_server.h"
#include "portal/content/music/music_helpers.h"

namespace solvan_dispatch {
const InvokeTable* FindOrvelMusic_interfacesInvokeTable(const GUID& iid);
}  // namespace solvan_dispatch

namespace solvan::portal::content::music {

inline constexpr util::plugin_server_t kMusicServer{CLSID_OrvelMusicPlugin,
                                                    "OrvelMusicPlugin Class",
                                                    "OrvelMusic.OrvelMusicPlugin.1",
                                                    "OrvelMusic.OrvelMusicPlugin",
                                                    "OrvelMusic",
                                                    "OrvelMusic.tlb",
                                                    LIBID_OrvelMusicLib,
                                                    kTypeLibMajor_OrvelMusicLib,
                                                    kTypeLibMinor_OrvelMusicLib,
                                                    &::solvan_dispatch::FindOrvelMusic_interfacesInvokeTable};

// ISolvanPlugin for the host; IDispatch answered from the plug-in's own
// library for IOrvelMusicPlugin.
using MusicPluginBase = solvan::kit::PluginBase<ISolvanPlugin, util::own_dispatch_t<IOrvelMusicPlugin>>;

class COrvelMusicPlugin final : public MusicPluginBase, public solvan::com::ComModuleObject {
 public:
  // Raises (the object is not made) when the plug-in's type library is
  // neither registered nor beside its module.
  COrvelMusicPlugin();
  ~COrvelMusicPlugin() override;

  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* notConsumed) override;

  // For tests: the module of the launch mode (null before sign-in or for
  // another mode), the launch mode, the pending downloads.
  OMusicModule* module() const { return m_module.get(); }
  const std::string& launchMode() const { return m_launchMode; }
  OSolvanDownloadHelper& downloads() { return m_downloads; }
  ISolvanSystem* systemObject() const { return m_system.get(); }

 protected:
  bool HandleMessage(ISolvanMessage*) override { return false; }

 private:
  bool _handleGlobalMessages(const OMessageIf& message);
  void _loadModule();
  std::unique_ptr<OMusicModule> createModule(const std::string& launch_mode);
  void send(const char* subject);

  solvan::com::ComPtr<ISolvanSystem> m_system;
  solvan::com::ComPtr<ISolvanScreen> m_screen;
  std::string m_launchMode;
  OSolvanDownloadHelper m_downloads;
  std::unique_ptr<OMusicModule> m_module;
};

}  // namespace solvan::portal::content::music
