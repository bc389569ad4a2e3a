/*
 * Drives a video search screen whose left-hand menu lists feeds or searches and whose results menu
 * lists videos to play. The load message creates the screen, registers the handlers, builds the
 * named states and starts the one for the launch mode. States run actions on the screen and its
 * menus; lists are fetched through _load, and _on_data puts each reply into its menu. The query,
 * the measured bandwidth and the play-list flag are shared between these steps, so they must be
 * set before the state or reply that reads them.
 */
#include "portal/content/clipseek/clipseek_plugin.h"

#include <stdexcept>

#include "interfaces/clipseek.h"
#include "portal/content/clipseek/clipseek_results.h"
#include "portal/content/common/content_text.h"

namespace solvan::portal::content::clipseek {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

using menu_action_t = util::control_action_t<ISolvanMenu>;

menu_action_t clear(const char* menu) {
  return {menu, [](ISolvanMenu* m) { CONTENT_CHECK(m->Clear()); }};
}

std::string item_text(ISolvanItem* item, const char* key) {
  Variant value;
  CONTENT_CHECK(item->get_Values(Variant(key), &value));
  return VariantToString(value);
}

void play_selected(ISolvanSystem* system, ISolvanMenu* menu, bool play_as_asx) {
  ComPtr<ISolvanItem> selected;
  CONTENT_CHECK(menu->get_Selected(selected.put()));
  if (!selected)
    throw std::runtime_error("ERROR: no selected item at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  const std::string link = item_text(selected.get(), "media_link");
  const std::string credit = item_text(selected.get(), "credit");
  const std::string stamp = item_text(selected.get(), "stamp");
  // The extension counts anywhere in the link, so "clip.asx?id=1" is played as a play list even
  // when play_as_asx is false.
  const bool asx = link.find(".asx") != std::string::npos || play_as_asx;
  util::play_movie(system, link, "", asx, true, false, "", "", credit);
  util::stamp(system, stamp);
}

}  // namespace

// Just the load handler is registered here; the others need the screen and menus that _init
// creates.
CClipseekPlugin::CClipseekPlugin() : plugin_frame_t(kClipseekServer) {
  handlers().add(pred::plugin_loaded(), [this](ISolvanMessage* m) { _init(m); });
}

CClipseekPlugin::~CClipseekPlugin() = default;

void CClipseekPlugin::_init(ISolvanMessage* message) {
  ISolvanSystem* m_system = system();
  const bool featured = pred::launch_mode_is("featured-videos")(message);
  m_screen.reset();
  CONTENT_CHECK(m_system->NewScreen(featured ? "FeaturedVideo" : "Clipseek", nullptr, m_screen.put()));
  if (!m_screen) throw std::runtime_error("ERROR: no screen at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  m_results_menu = util::get_control<ISolvanMenu>(m_screen.get(), "results_menu");
  m_left_hand_menu = util::get_control<ISolvanMenu>(m_screen.get(), "left-hand-menu");

  m_downloads.attach(m_system, handlers());
  // Registered before the request is sent, so that an answer arriving during Send finds its
  // handler.
  handlers().add(pred::subject_is("orvel-base.response.bw-test-results"), [this](ISolvanMessage* m) { _bandwidth(m); });
  ComPtr<ISolvanMessage> ask;
  CONTENT_CHECK(m_system->NewMessage("orvel-base.get-bw-test-results", ask.put()));
  CONTENT_CHECK(ask->Send());

  // The states must exist before one of them is started below.
  _build_views();
  ISolvanScreen* screen = m_screen.get();
  handlers().add(pred::subject_is("osk.close"), [this](ISolvanMessage*) { _close_me(); });
  handlers().add(pred::subject_is("osk.ok"), [this](ISolvanMessage* m) { _submit(m); });
  handlers().add(pred::subject_is("osk.cancel"), [this](ISolvanMessage* m) { _keyboard_cancelled(m); });
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "left-hand-back-menu")),
                 [this](ISolvanMessage*) { _close_me(); });
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "left-hand-menu")),
                 [this](ISolvanMessage*) { _close_me(); });
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "left-hand-menu")),
                 [this](ISolvanMessage*) { m_left_loaded_state(m_screen.get()); });
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "results_menu")),
                 [this](ISolvanMessage*) { (void)m_screen->FocusPrevious(); });
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "results_menu")),
                 [this](ISolvanMessage*) { m_play_state(m_screen.get()); });

  m_waiting_for_keyboard = false;
  if (pred::launch_mode_is("top-searches")(message)) {
    m_top_searches_state(screen);
  } else if (featured) {
    // Makes play_selected treat each featured link as a play list, whatever its extension.
    m_play_as_asx = true;
    m_featured_state(screen);
    // Returns before the out-of-bounds handler is added: moving down past the featured results
    // must not fetch keyword search results into them.
    return;
  } else if (pred::launch_mode_is("keyword-search")(message)) {
    // The screen stays hidden until a search is submitted.
    m_waiting_for_keyboard = true;
    util::show_keyboard(m_system, screen);
  } else {
    m_query = new_on_the_web_text(util::now());
    m_new_on_web_state(screen);
  }
  // Moving down past the last result fetches more by keyword search. After a top search is
  // selected this also works, because _on_selection stored its caption as the query.
  handlers().add(pred::all_of(pred::subject_is("control.menu.out-of-bounds"),
                              pred::from_control(screen, "results_menu"), pred::value_is("direction", "down")),
                 [this](ISolvanMessage*) { m_get_more_action(m_screen.get()); });
}

void CClipseekPlugin::_build_views() {
  ISolvanSystem* m_system = system();
  const std::string portal = util::portal_address();
  const auto show = [](ISolvanScreen* screen) { (void)screen->Show(); };
  const auto stamp = [m_system](const char* space_id) {
    return [m_system, space = std::string(space_id)](ISolvanScreen*) { util::stamp(m_system, space); };
  };
  // The loaded list replaces the menu's content and takes the focus, which makes _on_data go on to
  // load the results of its first entry.
  const auto load_list = [this](std::string url) {
    return menu_action_t{"left-hand-menu", [this, url](ISolvanMenu* menu) { _load(url, menu, true, false, true); }};
  };
  // Assigning a new state drops earlier actions, so building the views again does not add them
  // twice.
  const auto titled = [&](util::named_state_t& state, const char* subtitle) {
    state = util::named_state_t{};
    state.set_value("title", "Video");
    state.set_value("subtitle", subtitle);
    state.add(show);
  };

  titled(m_top_searches_state, "Top Web Searches");
  m_top_searches_state.add(clear("left-hand-menu"));
  m_top_searches_state.add(load_list(top_searches_url(portal)));
  m_top_searches_state.add(stamp("2015050045"));

  // Runs both when the user selects a left-hand entry and when _on_data has focused a new list. It
  // sets no title, so the heading of the current view stays.
  m_left_loaded_state = util::named_state_t{};
  m_left_loaded_state.add(clear("results_menu"));
  m_left_loaded_state.add(menu_action_t{"left-hand-menu", [this](ISolvanMenu* menu) { _on_selection(menu); }});

  titled(m_featured_state, "Featured Videos");
  m_featured_state.add(clear("left-hand-menu"));
  m_featured_state.add(load_list(featured_videos_url(portal)));
  m_featured_state.add(stamp("2015050044"));

  titled(m_new_on_web_state, "New on the Web");
  // The search starts at the menu's count plus one, so old results are cleared ahead of it;
  // otherwise it would begin further down the list.
  m_new_on_web_state.add(clear("results_menu"));
  m_new_on_web_state.add([this](ISolvanScreen*) { _load_keyword_search(); });
  m_new_on_web_state.add(stamp("2015050046"));

  titled(m_search_state, "Search");
  m_search_state.add(clear("results_menu"));
  m_search_state.add(menu_action_t{"results_menu", [this](ISolvanMenu*) { _load_keyword_search(); }});
  m_search_state.add(stamp("2015050047"));

  // The flag is read through this when an item is played, not when the state is built, since _init
  // sets it after _build_views.
  m_play_state = util::named_state_t{};
  m_play_state.add(menu_action_t{
      "results_menu", [this, m_system](ISolvanMenu* menu) { play_selected(m_system, menu, m_play_as_asx); }});

  m_get_more_action = menu_action_t{"results_menu", [this](ISolvanMenu*) { _on_get_more(); }};
}

// The query is stored before the search state runs, because the state builds its address from it.
// Ending the wait lets a later cancelled keyboard leave the screen open.
void CClipseekPlugin::_submit(ISolvanMessage* message) {
  Variant text;
  CONTENT_CHECK(message->get_Values(Variant("text"), &text));
  m_query = VariantToString(text);
  util::set_screen_value(m_screen.get(), Variant("active-subtitle"), Variant(m_query));
  m_waiting_for_keyboard = false;
  m_search_state(m_screen.get());
}

// A keyboard left without a search would leave the plug-in loaded with its
// screen never shown: it closes as "osk.close" does.
void CClipseekPlugin::_keyboard_cancelled(ISolvanMessage*) {
  if (m_waiting_for_keyboard) _close_me();
}

// Turns the selected entry into the current query and subtitle, then loads the feed behind its
// link. An empty selection throws.
void CClipseekPlugin::_on_selection(ISolvanMenu*) {
  int32_t index = -1;
  CONTENT_CHECK(m_left_hand_menu->get_SelectedIndex(&index));
  util::mark_menu_selection(m_left_hand_menu.get(), index);
  ComPtr<ISolvanItem> selected;
  CONTENT_CHECK(m_left_hand_menu->get_Selected(selected.put()));
  if (!selected)
    throw std::runtime_error("ERROR: no selected item at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  const std::string link = item_text(selected.get(), "link");
  Variant caption;
  CONTENT_CHECK(selected->get_Values(Variant("caption"), &caption));
  m_query = VariantToString(caption);
  util::set_screen_value(m_screen.get(), Variant("active-subtitle"), caption);
  try {
    Variant logo;
    if (selected->get_Values(Variant("logo_link"), &logo) == S_OK)
      util::set_screen_value(m_screen.get(), Variant("logo"), logo);
  } catch (...) {
    // The picture is a nicety: the entry loads without it.
  }
  // Replaces the old results without taking the focus, so the user can keep moving through the
  // left-hand menu.
  _load(link, m_results_menu.get(), false, false, true);
}

void CClipseekPlugin::_on_get_more() {
  int32_t count = 0;
  CONTENT_CHECK(m_results_menu->get_Count(&count));
  _load_keyword_search();
}

// _on_data reads m_bandwidth when a feed reply arrives, so an answer that comes during a download
// still counts for it. For example, 125 becomes 1000.
void CClipseekPlugin::_bandwidth(ISolvanMessage* message) {
  Variant kbps;
  CONTENT_CHECK(message->get_Values(Variant("KBps"), &kbps));
  // Kilobytes to kilobits, wrapping as 32 bits do: the service's -1 (not
  // measured yet) and -2 (failed) become -8 and -16, which fit every rate.
  m_bandwidth = static_cast<int32_t>(static_cast<uint32_t>(solvan::oleauto::VariantToInt32(kbps)) * 8u);
}

void CClipseekPlugin::_load(const std::string& url, ISolvanMenu* menu, bool focus, bool select_new, bool clear) {
  // The reply comes later, so the callback holds its own reference to the menu. When the fetch
  // fails, a dialog names the address and the menu keeps its content.
  ComPtr<ISolvanMenu> target(menu);
  m_downloads.get(
      url,
      [this, target, focus, select_new, clear](const std::string& reply) {
        _on_data(target.get(), reply, focus, select_new, clear);
      },
      [this, url] { util::dialog_box(system(), "Network Problem", "Unable to fetch: " + url); });
}

void CClipseekPlugin::_on_data(ISolvanMenu* menu, const std::string& reply, bool focus, bool select_new, bool clear) {
  const int32_t first = load_reply(menu, reply, clear, m_bandwidth);
  if (focus) {
    (void)menu->put_SelectedIndex(0);
    (void)menu->SetFocus();
    // Continues with the entry just selected. That second load passes focus as false, so the chain
    // ends there.
    m_left_loaded_state(m_screen.get());
  }
  if (select_new) (void)menu->put_SelectedIndex(first);
}

// Appends a page: an empty menu asks from result 1, one holding 20 items from 21. The selection
// then moves to the index load_reply returns.
void CClipseekPlugin::_load_keyword_search() {
  int32_t count = 0;
  CONTENT_CHECK(m_results_menu->get_Count(&count));
  _load(keyword_search_url(util::portal_address(), count + 1, m_query), m_results_menu.get(), false, true, false);
}

void CClipseekPlugin::_close_me() { CONTENT_CHECK(system()->CloseMe()); }

}  // namespace solvan::portal::content::clipseek
