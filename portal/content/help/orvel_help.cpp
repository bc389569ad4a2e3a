/*
 * Runs the information screen as a chain of callbacks. The load message leads to _init, which
 * requests the service list; its reply goes to _info_listservices, which requests the document;
 * that reply goes to _load, which fills the screen. The steps share the screen, the download
 * manager and the launch mode, all set in _init.
 */
#include "portal/content/help/orvel_help.h"

#include <stdexcept>

#include "interfaces/screens.h"
#include "portal/content/help/help_document.h"

namespace solvan::portal::content::help {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

const char* const kNetworkProblem = "Network Problem";
const char* const kNetworkProblemText =
    "We're sorry. Orvel! Hearth for TV was unable to fetch\n"
    "the requested information from Orvel!\n\n"
    "Please check that your internet connection is active.\n"
    "If so, please try your request again in a few minutes.";
const char* const kServicesPath = "/CE/hearthtv/V1/listInfoServices";

}  // namespace

COrvelHelpPlugin::COrvelHelpPlugin() : plugin_frame_t(kHelpServer) {
  // The other handlers are added in _init, since the one for BACK needs the screen's pointer.
  handlers().add(pred::plugin_loaded(), [this](ISolvanMessage* m) { _init(m); });
}

COrvelHelpPlugin::~COrvelHelpPlugin() = default;

void COrvelHelpPlugin::_init(ISolvanMessage* message) {
  ISolvanSystem* m_pSystem = system();
  // Comes before the first get below, which relies on the system object and the handler list given
  // here.
  m_downloads.attach(m_pSystem, handlers());
  m_pScreen.reset();
  CONTENT_CHECK(m_pSystem->NewScreen("OrvelHelp", nullptr, m_pScreen.put()));
  // Checked apart from the result code, because a successful call could still leave the pointer
  // empty, and the next line uses it.
  if (!m_pScreen) throw std::runtime_error("ERROR: the theme has no screen \"OrvelHelp\"");
  CONTENT_CHECK(m_pScreen->Show());
  handlers().add(pred::subject_is("osk.close"), [this](ISolvanMessage*) { close_me(); });
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(m_pScreen.get(), "left-hand-back-menu")),
                 [this](ISolvanMessage*) { close_me(); });
  Variant mode, caption;
  CONTENT_CHECK(message->get_Values(Variant("launch-mode"), &mode));
  // Kept in a member because _info_listservices needs it when the reply arrives, after this
  // message has been handled.
  m_launch_mode = solvan::oleauto::VariantToString(mode);
  m_downloads.get(
      util::portal_address() + kServicesPath, [this](const std::string& reply) { _info_listservices(reply); },
      [this] { _show_error_and_close(kNetworkProblem, kNetworkProblemText); });
  CONTENT_CHECK(message->get_Values(Variant("sub.caption"), &caption));
  util::set_screen_value(m_pScreen.get(), Variant("subtitle"), caption);
  util::stamp(m_pSystem, page_stamp(m_launch_mode));
}

void COrvelHelpPlugin::_info_listservices(const std::string& reply) {
  std::string url, description;
  // Covers a mode that is not listed as well as an entry without Url or Desc; a reply that is no
  // XML raises instead and does not come this way.
  if (!find_service(reply, m_launch_mode, url, description))
    return _show_error_and_close(kNetworkProblem, kNetworkProblemText);
  m_downloads.get(
      url, [this](const std::string& document) { _load(document); },
      [this] { _show_error_and_close(kNetworkProblem, kNetworkProblemText); });
  util::set_screen_value(m_pScreen.get(), Variant("active-subtitle"), Variant(description));
}

void COrvelHelpPlugin::_load(const std::string& reply) {
  std::string version;
  CONTENT_CHECK(system()->get_AppVersion(&version));
  const std::string version_text = "Version " + version + " Beta";
  ComPtr<ISolvanItem> data;
  CONTENT_CHECK(m_pScreen->get_Data(data.put()));
  // Built before anything on the screen changes: if the reply cannot be parsed, this raises and
  // both the old text and the old page stay.
  const std::string help = help_text(reply, version_text);
  if (data) CONTENT_CHECK(data->put_Values(Variant("helpText"), Variant(help)));
  ComPtr<ISolvanPages> pages = util::get_control<ISolvanPages>(m_pScreen.get(), "root_pages");
  CONTENT_CHECK(pages->put_Page("help"));
}

// The dialog is requested before closing, while the plug-in is still open to send it.
void COrvelHelpPlugin::_show_error_and_close(const std::string& caption, const std::string& text) {
  util::dialog_box(system(), caption, text);
  close_me();
}

void COrvelHelpPlugin::close_me() { CONTENT_CHECK(system()->CloseMe()); }

}  // namespace solvan::portal::content::help
