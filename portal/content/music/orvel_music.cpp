/*
 * Turns host messages into the life of one module: the load message stores the launch mode and
 * asks for sign-in, and a successful answer opens the screen and makes the module for that mode.
 * From then on the module sees each message first, and what it declines falls to the global
 * handling, which ends with the pending downloads. Module and downloads share the system object
 * kept from the latest call that brought one.
 */
#include "portal/content/music/orvel_music.h"

#include <exception>
#include <stdexcept>

#include "portal/content/common/content_error.h"
#include "portal/content/common/content_xml.h"
#include "portal/content/music/music_videos.h"
#include "portal/content/music/wavelander.h"

namespace solvan::portal::content::music {

using solvan::com::ComPtr;

COrvelMusicPlugin::COrvelMusicPlugin() : MusicPluginBase(kMusicServer) {}

// The module goes first, then the pending downloads, then what it used.
COrvelMusicPlugin::~COrvelMusicPlugin() {
  m_module.reset();
  m_downloads.clear();
  m_screen.reset();
  m_system.reset();
}

HRESULT COrvelMusicPlugin::OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* notConsumed) {
  if (!notConsumed) return E_POINTER;
  *notConsumed = VARIANT_TRUE;
  // Nothing thrown below may reach the host. The flag is already set by now, so a failed message
  // still counts as not consumed.
  try {
    if (system) m_system = ComPtr<ISolvanSystem>(system);
    if (!message) return S_OK;
    const OMessageIf m(message);
    if (!m_module || !m_module->onMessage(m)) _handleGlobalMessages(m);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

bool COrvelMusicPlugin::_handleGlobalMessages(const OMessageIf& message) {
  if (message.isPluginLoadedMsg()) {
    m_launchMode = message.getValue("launch-mode");
    send("orvel-base.login");
    return true;
  }
  if (message.subjectIs("orvel-base.response.login-ok")) {
    // One sign-in is asked for per start; a repeated answer keeps what runs.
    if (!m_module) _loadModule();
    return true;
  }
  if (message.subjectIs("orvel-base.response.login-failed")) {
    CONTENT_CHECK(m_system->CloseMe());
    return true;
  }
  if (message.isFrom("left-hand-back-menu", "BACK") || message.isFrom("left-hand-menu", "BACK")) {
    CONTENT_CHECK(m_system->CloseMe());
    return true;
  }
  // No return here: the message still goes on to the downloads. Without a module the figure is
  // dropped, as it is stored in the module.
  if (message.subjectIs("orvel-base.response.bw-test-results") && m_module)
    m_module->m_bandwidth = xml::leading_number(message.getValue("KBps"));
  return m_downloads.onMessage(message);
}

void COrvelMusicPlugin::_loadModule() {
  m_screen.reset();
  CONTENT_CHECK(m_system->NewScreen("OrvelMusic", nullptr, m_screen.put()));
  if (!m_screen) throw std::runtime_error("ERROR: the theme has no screen \"OrvelMusic\"");
  // Must precede createModule: the music videos module requests its first list while it is being
  // constructed.
  m_downloads.setSystem(m_system.get());
  m_module = createModule(m_launchMode);
  // Asked for last, so that the module exists when the answer comes.
  send("orvel-base.get-bw-test-results");
}

// Any other mode makes no module.
std::unique_ptr<OMusicModule> COrvelMusicPlugin::createModule(const std::string& launch_mode) {
  if (launch_mode == "wavelander") return std::make_unique<OWavelander>(m_system.get(), m_screen.get(), m_downloads);
  if (launch_mode == "music-videos")
    return std::make_unique<OMusicVideos>(m_system.get(), m_screen.get(), m_downloads);
  return nullptr;
}

void COrvelMusicPlugin::send(const char* subject) {
  ComPtr<ISolvanMessage> m;
  CONTENT_CHECK(m_system->NewMessage(subject, m.put()));
  CONTENT_CHECK(m->Send());
}

}  // namespace solvan::portal::content::music
