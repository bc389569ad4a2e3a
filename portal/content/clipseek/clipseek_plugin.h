// The web video search plug-in: on "plugin.loaded" it opens its screen by
// the launch mode (the portal's top searches or featured videos in the
// left-hand menu, a keyword search typed on the host's keyboard, or what is
// new on the web this week), fetches lists and results through the portal
// base service's generic downloads, pages the results as the selection
// reaches their end and plays the chosen video in the second video screen
// at the quality the measured bandwidth carries. Every message goes
// through its handler table; errors show as "Serious error".
//
// Threading: the host's message thread only; no threads of its own.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/clipseek.h"
#include "platform/com/com_server.h"
#include "portal/content/common/plugin_frame.h"
#include "portal/content/common/plugin_server.h"

namespace solvan_dispatch {
const InvokeTable* FindClipseek_interfacesInvokeTable(const GUID& iid);
}  // namespace solvan_dispatch

namespace solvan::portal::content::clipseek {

inline constexpr util::plugin_server_t kClipseekServer{CLSID_ClipseekPlugin,
                                                       "ClipseekPlugin Class",
                                                       "Clipseek.ClipseekPlugin.1",
                                                       "Clipseek.ClipseekPlugin",
                                                       "Clipseek",
                                                       "Clipseek.tlb",
                                                       LIBID_ClipseekLib,
                                                       kTypeLibMajor_ClipseekLib,
                                                       kTypeLibMinor_ClipseekLib,
                                                       &::solvan_dispatch::FindClipseek_interfacesInvokeTable};

// ISolvanPlugin for the host; IDispatch answered from the plug-in's own
// library for IClipseekPlugin.
class CClipseekPlugin final : public util::plugin_frame_t<ISolvanPlugin, util::own_dispatch_t<IClipseekPlugin>>,
                              public solvan::com::ComModuleObject {
 public:
  // Raises (the object is not made) when the plug-in's type library is
  // neither registered nor beside its module.
  CClipseekPlugin();
  ~CClipseekPlugin() override;

 protected:
  std::string error_caption() const override { return "Serious error"; }
  std::string critical_caption() const override { return "Critical error"; }

 private:
  void _init(ISolvanMessage* message);
  void _build_views();
  void _submit(ISolvanMessage* message);
  void _keyboard_cancelled(ISolvanMessage* message);
  void _on_selection(ISolvanMenu* menu);
  void _on_get_more();
  void _bandwidth(ISolvanMessage* message);
  void _load(const std::string& url, ISolvanMenu* menu, bool focus, bool select_new, bool clear);
  void _on_data(ISolvanMenu* menu, const std::string& reply, bool focus, bool select_new, bool clear);
  void _load_keyword_search();
  void _close_me();

  solvan::com::ComPtr<ISolvanScreen> m_screen;
  solvan::com::ComPtr<ISolvanMenu> m_results_menu;
  solvan::com::ComPtr<ISolvanMenu> m_left_hand_menu;
  util::download_manager_t m_downloads;
  util::named_state_t m_top_searches_state;
  util::named_state_t m_left_loaded_state;
  util::named_state_t m_featured_state;
  util::named_state_t m_new_on_web_state;
  util::named_state_t m_search_state;
  util::named_state_t m_play_state;
  util::control_action_t<ISolvanMenu> m_get_more_action;
  std::string m_query;
  int32_t m_bandwidth = 200;
  bool m_play_as_asx = false;
  // The keyword search's screen waits for the first "osk.ok".
  bool m_waiting_for_keyboard = false;
};

}  // namespace solvan::portal::content::clipseek
