#include "portal/content/movie/movie_plugin.h"

#include <stdexcept>

#include "foundation/plugin_kit/message_helpers.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::movie {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

const char* const kApologyText =
    "We're sorry. We are temporarily unable to fetch\n"
    "the document you requested.  Please check your\n"
    "Internet connection or try again in a few minutes.";

namespace {

const char* const kScreenName = "OrvelListMovies";
const char* const kDirectoryPath = "/listServices?partner=solvan&svc=movie";
const char* const kNamespaces = "xmlns:o='urn:orvel' xmlns:m='urn:orvel:movie'";

const launch_row_t kLaunchTable[] = {
    {"features", "listOFeatured", "//m:OFeaturedMovie", "Today's Features", "2015050054", nullptr, "2015050057",
     "2015050055", "2015050056", "2015050027"},
    {"boxoffice", "listBoxOffice", "//m:BoxOfficeMovie", "Top Box Office", "2015050049", nullptr, "2015050052",
     "2015050050", "2015050051", "2015050026"},
    {"mytheaters", "listFavoriteTheaters", nullptr, "My Theaters", "2015050058", "2015050059", "2015050062",
     "2015050060", "2015050061", "2015050028"},
    {"localtheaters", "listTheatersByPCode", nullptr, "Local Theaters", "2015050064", "2015050065", "2015050068",
     "2015050066", "2015050067", "2015050029"},
};

xml::document directory_document(const std::string& reply) {
  xml::document document = xml::xml_http_request(reply, true);
  CONTENT_CHECK(document.setProperty("SelectionLanguage", "XPath"));
  CONTENT_CHECK(document.setProperty("SelectionNamespaces", kNamespaces));
  return document;
}

void send(ISolvanSystem* system, const char* subject) {
  ComPtr<ISolvanMessage> message;
  CONTENT_CHECK(system->NewMessage(subject, message.put()));
  CONTENT_CHECK(message->Send());
}

void put_text(ISolvanItem* data, const char* key, const char* value) {
  CONTENT_CHECK(data->put_Values(Variant(key), Variant(value)));
}

}  // namespace

const launch_row_t* find_launch_row(const std::string& mode) {
  for (const launch_row_t& row : kLaunchTable)
    if (mode == row.mode) return &row;
  return nullptr;
}

std::string theater_text() {
  return "Orvel! Hearth could not access your theater listings.  Please visit\n" + util::portal_address() +
         " and check the setup\nof your theaters.";
}

CMoviePlugin::CMoviePlugin() : plugin_frame_t(kMovieServer) {
  handlers().add(pred::plugin_loaded(), [this](ISolvanMessage* m) { _init(m); });
}

CMoviePlugin::~CMoviePlugin() = default;

HRESULT CMoviePlugin::GetProperty(int32_t, ISolvanPluginProperty*, VARIANT_BOOL* more) {
  if (!more) return E_POINTER;
  *more = 0;
  return S_OK;
}

HRESULT CMoviePlugin::SetProperties(ISolvanItem*, std::string* error_text, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  if (error_text) error_text->clear();
  *ok = 1;
  return S_OK;
}

HRESULT CMoviePlugin::EditCustomProperty(int32_t, const std::string&, std::string*, VARIANT_BOOL* done) {
  if (!done) return E_POINTER;
  *done = 1;
  return S_OK;
}

HRESULT CMoviePlugin::failed(ISolvanSystem* given, const std::exception*) {
  try {
    if (ISolvanSystem* target = given ? given : system()) util::dialog_box(target, "Movies Problem", kApologyText);
  } catch (...) {
    // The dialog could not be asked for: the plug-in still closes.
  }
  if (system()) (void)system()->CloseMe();
  return S_OK;
}

void CMoviePlugin::_init(ISolvanMessage* message) {
  ISolvanSystem* m_system = system();
  int32_t timer = 0;
  CONTENT_CHECK(m_system->CreateRepeatingTimer("seconds", 5, 1, "orvel-my.login-start-timer", nullptr, &timer));
  send(m_system, "orvel-base.login");
  handlers().add(pred::subject_is("orvel-base.response.bw-test-results"), [this](ISolvanMessage* m) { _bandwidth(m); });
  send(m_system, "orvel-base.get-bw-test-results");

  m_screen.reset();
  CONTENT_CHECK(m_system->NewScreen(kScreenName, nullptr, m_screen.put()));
  if (!m_screen)
    throw std::runtime_error("ERROR: no screen \"OrvelListMovies\" at " +
                             util::error_location(__FILE__, __PRETTY_FUNCTION__));
  ISolvanScreen* screen = m_screen.get();
  m_page_list = util::get_control<ISolvanPages>(screen, "pages");
  m_tab_menu = util::get_control<ISolvanMenu>(screen, "page_selection_menu");
  m_trailer_menu = util::get_control<ISolvanMenu>(screen, "trailer_menu");
  m_root_pages = util::get_control<ISolvanPages>(screen, "root_pages");
  m_now_playing_menu = util::get_control<ISolvanMenu>(screen, "now_playing_menu");
  m_downloads.attach(m_system, handlers());

  const auto close = [this](ISolvanMessage*) { close_me(); };
  handlers().add(pred::subject_is("osk.close"), close);
  handlers().add(pred::subject_is("orvel-my.login-start-timer"), close);
  handlers().add(pred::subject_is("orvel-base.response.login-started"),
                 [this](ISolvanMessage*) { CONTENT_CHECK(system()->KillAllTimers()); });
  handlers().add(pred::subject_is("orvel-base.response.login-failed"), [this](ISolvanMessage*) {
    CONTENT_CHECK(system()->KillAllTimers());
    close_me();
  });
  handlers().add(pred::subject_is("orvel-base.response.login-ok"), [this](ISolvanMessage*) { _on_login_ok(); });
  const auto back = [this](ISolvanMessage*) { _back(); };
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "left-hand-back-menu")), back);
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "left-hand-menu")), back);
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "left-hand-menu")),
                 [this](ISolvanMessage*) {
                   on_selection(m_data_list, system(), m_screen.get(), m_bandwidth, m_theater_mode);
                 });
  handlers().add(pred::all_of(pred::subject_is("control.menu.selection-changed"),
                              pred::from_control(screen, "page_selection_menu")),
                 [this](ISolvanMessage*) { _switch_page(); });
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "trailer_menu")),
                 [this](ISolvanMessage*) { _play_trailer(); });
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "now_playing_menu")),
                 [this](ISolvanMessage*) { _show_movie_details(); });

  m_launch_mode = solvan::kit::TextValue(message, "launch-mode");
  CONTENT_CHECK(m_screen->Show());
}

// The base service may answer a later sign-in of another plug-in to
// everyone: the directory is followed once, so the list is not loaded twice.
void CMoviePlugin::_on_login_ok() {
  CONTENT_CHECK(system()->KillAllTimers());
  if (m_signed_in) return;
  m_signed_in = true;
  m_downloads.get(
      util::portal_address() + kDirectoryPath, [this](const std::string& reply) { _on_service_directory(reply); },
      [this] { network_problem(kApologyText); });
}

void CMoviePlugin::_on_service_directory(const std::string& reply) {
  const xml::document document = directory_document(reply);
  const std::string url = xml::text(xml::xpath_eval_single(document, "//o:Url"));
  m_downloads.get(
      url, [this](const std::string& movie_reply) { _on_movie_service(movie_reply); },
      [this] { network_problem(kApologyText); });
}

void CMoviePlugin::_on_movie_service(const std::string& reply) {
  const xml::document document = directory_document(reply);
  ComPtr<ISolvanItem> data;
  CONTENT_CHECK(m_screen->get_Data(data.put()));
  if (!data)
    throw std::runtime_error("ERROR: no screen data at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  const launch_row_t* row = find_launch_row(m_launch_mode);
  if (!row) {
    close_me();
    util::dialog_box(system(), "Launch Problem", "Unrecognized launch mode.");
    return;
  }
  const std::string url =
      xml::text(xml::xpath_eval_single(document, std::string("//o:Service[@m:id='") + row->service_id + "']/o:Url")) +
      "?count=20";
  if (row->theaters()) {
    m_theater_mode = true;
    m_downloads.get(
        url, [this](const std::string& list) { _load_theaters(list); }, [this] { network_problem(theater_text()); });
  } else {
    const std::string item_xpath = row->item_xpath;
    m_downloads.get(
        url, [this, item_xpath](const std::string& list) { _load_movies(list, item_xpath); },
        [this] { network_problem(kApologyText); });
  }
  m_launch_row = row;
  put_text(data.get(), "subtitle", row->subtitle);
  put_text(data.get(), "select", row->select);
  if (row->select_movie) put_text(data.get(), "select_movie", row->select_movie);
  put_text(data.get(), "cast", row->cast);
  put_text(data.get(), "synopsis", row->synopsis);
  put_text(data.get(), "trailers", row->trailers);
  util::stamp(system(), row->launch_stamp);
}

void CMoviePlugin::_switch_page() {
  int32_t selection = -1;
  CONTENT_CHECK(m_tab_menu->get_SelectedIndex(&selection));
  CONTENT_CHECK(m_page_list->put_PageIndex(selection));
  util::mark_menu_selection(m_tab_menu.get(), selection);
  static const char* const kTabStamps[] = {"synopsis", "trailers", "cast"};
  if (selection >= 0 && selection < 3) do_stamp(kTabStamps[selection]);
}

void CMoviePlugin::_back() {
  if (!m_movie_from_theater) return close_me();
  m_movie_from_theater = false;
  CONTENT_CHECK(m_root_pages->put_Page("theater_listing"));
  ComPtr<ISolvanMenu> left = util::get_control<ISolvanMenu>(m_screen.get(), "left-hand-menu");
  CONTENT_CHECK(left->Clear());
  xml::for_each(m_data_list, [&](const xml::node& theater) { add_menu_item(left.get(), "t:Name", theater); });
  CONTENT_CHECK(left->put_SelectedIndex(m_selectedtheater));
  on_selection(m_data_list, system(), m_screen.get(), m_bandwidth, true);
}

void CMoviePlugin::_bandwidth(ISolvanMessage* message) {
  const int32_t kbps = solvan::oleauto::VariantToInt32(solvan::kit::Value(message, "KBps", Variant(int32_t{0})));
  // Kilobytes to kilobits, wrapping as 32 bits do: the service's -1 (not
  // measured yet) and -2 (failed) become values above every media rate.
  m_bandwidth = static_cast<uint32_t>(kbps) * 8u;
}

void CMoviePlugin::close_me() { CONTENT_CHECK(system()->CloseMe()); }

void CMoviePlugin::network_problem(const std::string& text) { util::dialog_box(system(), "Network Problem", text); }

void CMoviePlugin::do_stamp(const std::string& name) {
  if (!m_launch_row) return;
  const launch_row_t& row = *m_launch_row;
  const char* space_id = name == "select"         ? row.select
                         : name == "select_movie" ? row.select_movie
                         : name == "cast"         ? row.cast
                         : name == "synopsis"     ? row.synopsis
                         : name == "trailers"     ? row.trailers
                                                  : nullptr;
  if (!space_id) return;
  try {
    util::stamp(system(), space_id);
  } catch (...) {
    // A stamp is statistics only: the view goes on without it.
  }
}

void CMoviePlugin::add_menu_item(ISolvanMenu* menu, const std::string& xpath, const xml::node& node) {
  const xml::node title = xml::xpath_eval_single(node, xpath);
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(menu->Add(item.put()));
  CONTENT_CHECK(item->put_Values(Variant("caption"), Variant(xml::text(title))));
}

void CMoviePlugin::_load_movies(const std::string&, const std::string&) {}
void CMoviePlugin::_load_theaters(const std::string&) {}
void CMoviePlugin::on_selection(const xml::node_list&, ISolvanSystem*, ISolvanScreen*, uint32_t, bool) {}
void CMoviePlugin::_show_movie_details() {}
void CMoviePlugin::_play_trailer() {}

}  // namespace solvan::portal::content::movie
