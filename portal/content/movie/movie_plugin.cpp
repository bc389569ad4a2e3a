/*
 * Signs in through the base service, follows two directory replies to the service for the launch
 * mode, and shows its movies or theaters on one screen. _init wires messages to methods; each
 * download's reply starts the next step, ending in _load_movies or _load_theaters. Both keep the
 * parsed reply and its node list in members, and on_selection uses the left-hand menu's index to
 * pick a node from that list, so menu and list must stay in the same order. Choosing a movie in a
 * theater empties that menu, and _back rebuilds it from the kept list.
 */
#include "portal/content/movie/movie_plugin.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/net/download.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "portal/content/common/content_text.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::movie {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

// Shown by failed() and after failed downloads, except that of a theater list, which uses
// theater_text().
const char* const kApologyText =
    "We're sorry. We are temporarily unable to fetch\n"
    "the document you requested.  Please check your\n"
    "Internet connection or try again in a few minutes.";

namespace {

const char* const kScreenName = "OrvelListMovies";
const char* const kDirectoryPath = "/listServices?partner=solvan&svc=movie";
// The XPath queries use the prefixes bound here, whatever prefixes the reply itself uses; a prefix
// missing from the bound string cannot be used in a query on that document.
const char* const kNamespaces = "xmlns:o='urn:orvel' xmlns:m='urn:orvel:movie'";
const char* const kMovieNamespaces =
    "xmlns:m='urn:orvel:movie' xmlns:p='urn:orvel:movie:photo' xmlns:momedia='urn:orvel:movie:media' "
    "xmlns:mmedia='urn:orvel:multimedia' xmlns:c='urn:orvel:movie:credit'";
const char* const kTheaterNamespaces = "xmlns:t='urn:orvel:movie:theater' xmlns:m='urn:orvel:movie'";
// "m" is the multimedia namespace in a trailer reply.
const char* const kTrailerNamespaces = "xmlns:m='urn:orvel:multimedia' xmlns:movie='urn:orvel:movie'";
const char* const kDetailsPath = "/v2/movieDetails?mid=";

// The movie's screen data values, in the order they are written.
const struct {
  const char* key;
  // Evaluated relative to the movie node. apply_node raises when nothing matches, so a movie that
  // lacks one of these stops display_movie at that row, with the earlier rows already written.
  const char* xpath;
} kMovieValues[] = {
    {"poster-image", "p:Photos/p:Poster/p:Image"},
    {"active-subtitle", "m:TitleList/m:Title"},
    {"genre", "m:GenreList/m:Genre"},
    {"release-date", "m:Release/m:Theater/m:Date"},
    {"rating", "m:RatingList/m:Rating"},
    {"distributors", "m:Distributor"},
    {"review-critic", "m:ReviewList/m:Review[@type='critics']"},
    {"review-orvel", "m:ReviewList/m:Review[@type='orvel']"},
    {"synopsis", "m:Synopsis"},
};

// Each name serves twice in load_job: as the job attribute looked for in the reply and as the key
// of the screen data value.
const char* const kCreditJobs[] = {"actor",    "director",           "cinematographer", "co-producer",
                                   "composer", "costume",            "designer",        "executive-producer",
                                   "producer", "screenwriter",       "source-writer",   "voice"};

// The two theater rows have no item path, because _load_theaters uses a fixed one. The movie rows
// have no select_movie id, so code that reads it must allow for null.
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

// The selection properties belong to the document, so they are set here, before the first query is
// made on it.
xml::document reply_document(const std::string& reply, const char* namespaces) {
  xml::document document = xml::xml_http_request(reply, true);
  CONTENT_CHECK(document.setProperty("SelectionLanguage", "XPath"));
  CONTENT_CHECK(document.setProperty("SelectionNamespaces", namespaces));
  return document;
}

xml::document directory_document(const std::string& reply) { return reply_document(reply, kNamespaces); }

// The message carries a subject and no values.
void send(ISolvanSystem* system, const char* subject) {
  ComPtr<ISolvanMessage> message;
  CONTENT_CHECK(system->NewMessage(subject, message.put()));
  CONTENT_CHECK(message->Send());
}

void put_text(ISolvanItem* data, const std::string& key, const std::string& value) {
  CONTENT_CHECK(data->put_Values(Variant(key), Variant(value)));
}

ComPtr<ISolvanItem> screen_data(ISolvanScreen* screen) {
  ComPtr<ISolvanItem> data;
  CONTENT_CHECK(screen->get_Data(data.put()));
  // The call can report success and still give no object; raising here lets callers use the result
  // without a test of their own.
  if (!data)
    throw std::runtime_error("ERROR: no screen data at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  return data;
}

// The item is already in the menu when it is returned, so a raise while its values are being
// written leaves a partly filled entry behind.
ComPtr<ISolvanItem> add_item(ISolvanMenu* menu) {
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(menu->Add(item.put()));
  return item;
}

// The first node's text; an empty list raises.
void apply_node(ISolvanItem* item, const std::string& key, const xml::node_list& list) {
  put_text(item, key, xml::text(xml::first(list)));
}

// The separator depends on the text gathered so far: "Ann" then "Bob" gives "Ann, Bob", and empty
// names at the start add no comma.
void join_text(const xml::node& node, std::string& text) {
  if (!text.empty()) text += ", ";
  text += xml::text(node);
}

// A job without credits writes the empty text, which replaces the names left in the same screen
// data by the movie shown before. The job goes into the query inside single quotes, so it must not
// contain one.
void load_job(ISolvanItem* data, const xml::node& movie, const std::string& job) {
  std::string names;
  xml::for_each(xml::xpath_eval(movie, "c:CastAndCrew/c:CreditList[@job='" + job + "']/c:Credit/c:Name"),
                [&](const xml::node& name) { join_text(name, names); });
  put_text(data, job, names);
}

// The largest leading number of the texts, 0 for none.
int32_t highest_number(const xml::node_list& list) {
  // Starting at 0 means that negative numbers are ignored as well as missing ones.
  int32_t result = 0;
  xml::for_each(list, [&](const xml::node& n) {
    const int32_t number = xml::leading_number(xml::text(n));
    if (number > result) result = number;
  });
  return result;
}

// The trailer's request names the highest bit rate at or below the bandwidth
// and the format of the first media element at or below it; without any
// such element it raises.
void add_trailer(uint32_t bandwidth, ISolvanMenu* menu, const xml::node& trailer) {
  ComPtr<ISolvanItem> item = add_item(menu);
  apply_node(item.get(), "caption", xml::xpath_eval(trailer, "momedia:Name"));
  // The parameters below are added with "&", so the reply's address must already carry a query.
  std::string address = xml::text(xml::first(xml::xpath_eval(trailer, "mmedia:Multimedia/mmedia:Url")));
  // With a bandwidth of 1000 and media at 300, 700 and 1500, the filter keeps the first two and
  // the address gains "&bitrate=700".
  const std::string media = "mmedia:Multimedia/mmedia:Media[@bitrate<=" + std::to_string(bandwidth) + "]";
  address += "&bitrate=" + std::to_string(highest_number(xml::xpath_eval(trailer, media + "/@bitrate")));
  address += "&fmt=" + xml::text(xml::first(xml::xpath_eval(trailer, media + "/@format")));
  put_text(item.get(), "url", address);
}

// Trailers are appended, so the caller must clear the trailer menu first, as on_selection and
// _on_movie_details do.
void display_movie(ISolvanItem* data, ISolvanMenu* trailer_menu, const xml::node& movie, uint32_t bandwidth) {
  for (const auto& value : kMovieValues) apply_node(data, value.key, xml::xpath_eval(movie, value.xpath));
  xml::for_each(xml::xpath_eval(movie, "momedia:TrailerList/momedia:Trailer"),
                [&](const xml::node& trailer) { add_trailer(bandwidth, trailer_menu, trailer); });
  for (const char* job : kCreditJobs) load_job(data, movie, job);
}

// "HH:MM" on a 12-hour clock; a part that does not start with a digit
// (or is missing) counts as 0.
std::string format_show_time(const std::string& text) {
  // Reads at most two digits from a fixed position. The minutes are taken at position 3, so the
  // hour must be written with two digits: "14:05" gives 14 and 5.
  const auto part = [&](size_t at) {
    int value = 0;
    for (size_t i = at; i < at + 2 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  int hour = part(0);
  const int minute = part(3);
  const char* suffix = " AM";
  // Noon keeps its 12 and later hours lose 12: "12:30" becomes "12:30 PM" and "14:05" becomes
  // "2:05 PM".
  if (hour >= 12) {
    suffix = " PM";
    if (hour > 12) hour -= 12;
  }
  // Two digits give at most 99, so the padded minutes fit with room to spare.
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%02d", minute);
  return std::to_string(hour) + ":" + minutes + suffix;
}

void join_show_time(const xml::node& node, std::string& text) {
  if (!text.empty()) text += ", ";
  text += format_show_time(xml::text(node));
}

// "(555)1234567" as "(555) 123-4567"; a text too short for either insertion raises.
std::string fix_phone(std::string text) {
  // The second position counts the space just inserted: in "(555) 1234567" position 9 is the "4".
  // std::string::insert raises when the position is past the end, so a text needs at least 8
  // characters to pass both steps.
  text.insert(5, " ");
  text.insert(9, "-");
  return text;
}

// A missing or short telephone number shows as the empty text.
void apply_phone(ISolvanItem* item, const std::string& key, const xml::node_list& list) {
  // Only reading and formatting are guarded; a failure to write the value still raises. The empty
  // text is written too, so the previous theater's number does not stay on the screen.
  std::string value;
  try {
    value = fix_phone(xml::text(xml::first(list)));
  } catch (const std::exception&) {
    value.clear();
  }
  put_text(item, key, value);
}

void add_now_playing(ISolvanMenu* menu, const xml::node& movie, int32_t& counter) {
  ComPtr<ISolvanItem> item = add_item(menu);
  // _show_movie_details reads this value back to ask for the movie's details.
  apply_node(item.get(), "mid", xml::xpath_eval(movie, "@m:id"));
  apply_node(item.get(), "caption", xml::xpath_eval(movie, "m:Title"));
  apply_node(item.get(), "rating", xml::xpath_eval(movie, "m:RatingList/m:Rating"));
  std::string times;
  xml::for_each(xml::xpath_eval(movie, "t:Shows/t:Time"), [&](const xml::node& time) { join_show_time(time, times); });
  put_text(item.get(), "times", times);
  // Raised before it is written, so the numbering starts at 1. The caller holds the counter and
  // starts it at 0 for each theater.
  ++counter;
  put_text(item.get(), "ItemNum", std::to_string(counter));
}

// Entries are appended to now_playing, which on_selection clears beforehand. A missing address
// line raises, while a missing telephone number does not.
void display_theater(ISolvanItem* data, ISolvanMenu* now_playing, const xml::node& theater, uint32_t) {
  std::string name;
  // The union selects the name and the town together, so "Rex" followed by "Troy" in the reply
  // shows as "Rex, Troy". The result goes under the key that display_movie uses for a movie's
  // title.
  xml::for_each(xml::xpath_eval(theater, "t:Name|t:PostalAddress/t:Municipality"),
                [&](const xml::node& n) { join_text(n, name); });
  put_text(data, "active-subtitle", name);
  apply_node(data, "theater-address", xml::xpath_eval(theater, "t:PostalAddress/t:DeliveryAddress/t:AddressLine"));
  apply_phone(data, "theater-phone", xml::xpath_eval(theater, "t:Phone"));
  int32_t counter = 0;
  xml::for_each(xml::xpath_eval(theater, "t:MovieList/t:Movie"),
                [&](const xml::node& movie) { add_now_playing(now_playing, movie, counter); });
}

}  // namespace

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid and can be kept in m_launch_row; an unknown mode gives null.
const launch_row_t* find_launch_row(const std::string& mode) {
  for (const launch_row_t& row : kLaunchTable)
    if (mode == row.mode) return &row;
  return nullptr;
}

std::string theater_text() {
  return "Orvel! Hearth could not access your theater listings.  Please visit\n" + util::portal_address() +
         " and check the setup\nof your theaters.";
}

// Only the load message is handled at first; _init adds the other handlers, several of which need
// the screen's controls.
CMoviePlugin::CMoviePlugin() : plugin_frame_t(kMovieServer) {
  handlers().add(pred::plugin_loaded(), [this](ISolvanMessage* m) { _init(m); });
}

CMoviePlugin::~CMoviePlugin() = default;

// Reports that there are no properties to list.
HRESULT CMoviePlugin::GetProperty(int32_t, ISolvanPluginProperty*, VARIANT_BOOL* more) {
  if (!more) return E_POINTER;
  *more = 0;
  return S_OK;
}

// Accepts whatever it is given without reading it, and clears any error text the caller passed.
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

// Shows the dialog before asking to close, and closes even when the dialog fails. The given system
// is preferred for the dialog, with the plug-in's own as the fallback; closing uses only the
// plug-in's own.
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
  // Limits the wait for the sign-in: if this 5-second timer's message arrives before a login reply
  // has stopped the timers, the handler below closes the plug-in.
  CONTENT_CHECK(m_system->CreateRepeatingTimer("seconds", 5, 1, "orvel-my.login-start-timer", nullptr, &timer));
  send(m_system, "orvel-base.login");
  // Added before the request goes out, so that the answer finds its handler.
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
  // Downloads report through the plug-in's handlers, so this comes before the login-ok handler
  // that starts the first one.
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
  // BACK is taken from both menus, since the left-hand menu is empty while a movie chosen in a
  // theater is shown.
  const auto back = [this](ISolvanMessage*) { _back(); };
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "left-hand-back-menu")), back);
  handlers().add(pred::all_of(pred::command_is("BACK"), pred::from_control(screen, "left-hand-menu")), back);
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "left-hand-menu")),
                 [this](ISolvanMessage*) {
                   // The members are read when the message arrives, so a choice uses the list,
                   // bandwidth and mode of that moment.
                   on_selection(m_data_list, system(), m_screen.get(), m_bandwidth, m_theater_mode);
                 });
  handlers().add(pred::all_of(pred::subject_is("control.menu.selection-changed"),
                              pred::from_control(screen, "page_selection_menu")),
                 [this](ISolvanMessage*) { _switch_page(); });
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "trailer_menu")),
                 [this](ISolvanMessage*) { _play_trailer(); });
  handlers().add(pred::all_of(pred::command_is("SELECT"), pred::from_control(screen, "now_playing_menu")),
                 [this](ISolvanMessage*) { _show_movie_details(); });

  // Kept for _on_movie_service, which needs it only after two replies have come back.
  m_launch_mode = solvan::kit::TextValue(message, "launch-mode");
  CONTENT_CHECK(m_screen->Show());
}

// The base service may answer a later sign-in of another plug-in to
// everyone: the directory is followed once, so the list is not loaded twice.
void CMoviePlugin::_on_login_ok() {
  // Stops the timers even on a repeated login-ok, and also covers a sign-in that never announced
  // its start.
  CONTENT_CHECK(system()->KillAllTimers());
  if (m_signed_in) return;
  m_signed_in = true;
  m_downloads.get(
      util::portal_address() + kDirectoryPath, [this](const std::string& reply) { _on_service_directory(reply); },
      [this] { network_problem(kApologyText); });
}

// The first of two directory steps: this reply holds only the address of the movie service's own
// directory.
void CMoviePlugin::_on_service_directory(const std::string& reply) {
  const xml::document document = directory_document(reply);
  const std::string url = xml::text(xml::xpath_eval_single(document, "//o:Url"));
  m_downloads.get(
      url, [this](const std::string& movie_reply) { _on_movie_service(movie_reply); },
      [this] { network_problem(kApologyText); });
}

void CMoviePlugin::_on_movie_service(const std::string& reply) {
  const xml::document document = directory_document(reply);
  ComPtr<ISolvanItem> data = screen_data(m_screen.get());
  const launch_row_t* row = find_launch_row(m_launch_mode);
  if (!row) {
    close_me();
    util::dialog_box(system(), "Launch Problem", "Unrecognized launch mode.");
    return;
  }
  // For "boxoffice" the query is //o:Service[@m:id='listBoxOffice']/o:Url. The count is added with
  // "?", so that address must not carry a query of its own.
  const std::string url =
      xml::text(xml::xpath_eval_single(document, std::string("//o:Service[@m:id='") + row->service_id + "']/o:Url")) +
      "?count=20";
  if (row->theaters()) {
    // Remembered for later choices in the left-hand menu, which must then be shown as theaters.
    m_theater_mode = true;
    m_downloads.get(
        url, [this](const std::string& list) { _load_theaters(list); }, [this] { network_problem(theater_text()); });
  } else {
    // Copied only in this branch, because a std::string must not be built from the null path of a
    // theater row.
    const std::string item_xpath = row->item_xpath;
    m_downloads.get(
        url, [this, item_xpath](const std::string& list) { _load_movies(list, item_xpath); },
        [this] { network_problem(kApologyText); });
  }
  // do_stamp does nothing until this is set. It takes its ids from the row and not from the screen
  // data, where display_movie writes the movie's text over the "synopsis" id.
  m_launch_row = row;
  put_text(data.get(), "subtitle", row->subtitle);
  put_text(data.get(), "select", row->select);
  if (row->select_movie) put_text(data.get(), "select_movie", row->select_movie);
  put_text(data.get(), "cast", row->cast);
  put_text(data.get(), "synopsis", row->synopsis);
  put_text(data.get(), "trailers", row->trailers);
  // Unlike in do_stamp, a raise here is not caught and reaches the caller.
  util::stamp(system(), row->launch_stamp);
}

void CMoviePlugin::_switch_page() {
  int32_t selection = -1;
  CONTENT_CHECK(m_tab_menu->get_SelectedIndex(&selection));
  // The tab's index is used directly as the page's index, so tabs and pages must be in the same
  // order on the screen.
  CONTENT_CHECK(m_page_list->put_PageIndex(selection));
  util::mark_menu_selection(m_tab_menu.get(), selection);
  // Listed in tab order, so a reordering of the tabs must be repeated here. The test below also
  // skips the -1 of no selection.
  static const char* const kTabStamps[] = {"synopsis", "trailers", "cast"};
  if (selection >= 0 && selection < 3) do_stamp(kTabStamps[selection]);
}

// Closes the plug-in unless a movie was opened from a theater; in that case it returns to the
// theater list without a new download.
void CMoviePlugin::_back() {
  if (!m_movie_from_theater) return close_me();
  m_movie_from_theater = false;
  CONTENT_CHECK(m_root_pages->put_Page("theater_listing"));
  ComPtr<ISolvanMenu> left = util::get_control<ISolvanMenu>(m_screen.get(), "left-hand-menu");
  CONTENT_CHECK(left->Clear());
  // The node list still holds the theaters, because _on_movie_details parses its reply into a
  // local document.
  xml::for_each(m_data_list, [&](const xml::node& theater) { add_menu_item(left.get(), "t:Name", theater); });
  // Must come before on_selection, which reads the menu's index to decide which theater to show.
  CONTENT_CHECK(left->put_SelectedIndex(m_selectedtheater));
  on_selection(m_data_list, system(), m_screen.get(), m_bandwidth, true);
}

void CMoviePlugin::_bandwidth(ISolvanMessage* message) {
  // A message without the value counts as 0. A measured 100 becomes 800 below, the unit in which
  // add_trailer compares media rates.
  const int32_t kbps = solvan::oleauto::VariantToInt32(solvan::kit::Value(message, "KBps", Variant(int32_t{0})));
  // Kilobytes to kilobits, wrapping as 32 bits do: the service's -1 (not
  // measured yet) and -2 (failed) become values above every media rate.
  m_bandwidth = static_cast<uint32_t>(kbps) * 8u;
}

void CMoviePlugin::close_me() { CONTENT_CHECK(system()->CloseMe()); }

// Only tells the user; unlike failed(), it leaves the plug-in open.
void CMoviePlugin::network_problem(const std::string& text) { util::dialog_box(system(), "Network Problem", text); }

// Does nothing for an unknown name, for an id the row does not have, or before a launch row is
// chosen.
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
  // Looked up before the item is added, so a lookup that raises leaves no blank entry in the menu.
  const xml::node title = xml::xpath_eval_single(node, xpath);
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(menu->Add(item.put()));
  CONTENT_CHECK(item->put_Values(Variant("caption"), Variant(xml::text(title))));
}

// Entries are appended in list order. The left-hand menu must be empty beforehand, or its index
// would no longer match the list.
void CMoviePlugin::_load_movies(const std::string& reply, const std::string& item_xpath) {
  m_document = reply_document(reply, kMovieNamespaces);
  ComPtr<ISolvanMenu> left = util::get_control<ISolvanMenu>(m_screen.get(), "left-hand-menu");
  m_data_list = xml::xpath_eval(m_document, item_xpath);
  xml::for_each(m_data_list, [&](const xml::node& movie) { add_menu_item(left.get(), "m:TitleList/m:Title", movie); });
  on_selection(m_data_list, system(), m_screen.get(), m_bandwidth, false);
  // The page is changed last, so a reply that raises while being shown does not bring up the
  // details page.
  CONTENT_CHECK(util::get_control<ISolvanPages>(m_screen.get(), "root_pages")->put_Page("movie_details"));
}

void CMoviePlugin::_load_theaters(const std::string& reply) {
  m_document = reply_document(reply, kTheaterNamespaces);
  ComPtr<ISolvanMenu> left = util::get_control<ISolvanMenu>(m_screen.get(), "left-hand-menu");
  // The path starts at the document itself, so TheaterList must be the reply's root element.
  m_data_list = xml::xpath_eval(m_document, "t:TheaterList/t:Theater");
  xml::for_each(m_data_list, [&](const xml::node& theater) { add_menu_item(left.get(), "t:Name", theater); });
  on_selection(m_data_list, system(), m_screen.get(), m_bandwidth, true);
  CONTENT_CHECK(util::get_control<ISolvanPages>(m_screen.get(), "root_pages")->put_Page("theater_listing"));
}

// Shows the entry selected in the left-hand menu. It runs after a user's choice and also after a
// list is loaded or restored, so the "select" stamp is sent in those cases too.
void CMoviePlugin::on_selection(const xml::node_list& list, ISolvanSystem*, ISolvanScreen* screen, uint32_t bandwidth,
                                bool theater_mode) {
  ComPtr<ISolvanMenu> left = util::get_control<ISolvanMenu>(screen, "left-hand-menu");
  ComPtr<ISolvanMenu> trailers = util::get_control<ISolvanMenu>(screen, "trailer_menu");
  ComPtr<ISolvanMenu> now_playing = util::get_control<ISolvanMenu>(screen, "now_playing_menu");
  ComPtr<ISolvanItem> data = screen_data(screen);
  do_stamp("select");
  // Both menus are cleared in either mode, because the display functions only append and the other
  // mode's entries would otherwise remain.
  CONTENT_CHECK(trailers->Clear());
  CONTENT_CHECK(now_playing->Clear());
  int32_t selected = -1;
  CONTENT_CHECK(left->get_SelectedIndex(&selected));
  // With nothing selected yet, as may be the case just after loading, the first entry is shown.
  if (selected < 0) selected = 0;
  util::mark_menu_selection(left.get(), selected);
  const xml::node node = list.getNode(selected);
  if (theater_mode)
    display_theater(data.get(), now_playing.get(), node, bandwidth);
  else
    display_movie(data.get(), trailers.get(), node, bandwidth);
}

void CMoviePlugin::_show_movie_details() {
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(m_now_playing_menu->get_Selected(item.put()));
  // The id is the portal's, but it goes into a query: nothing in it may add
  // or cut a parameter.
  const std::string url = util::portal_address() + kDetailsPath +
                          solvan::net::EncodeQueryValue(solvan::kit::ItemText(item.get(), "mid"));
  // Put up before the request, so the theater's page is not left standing while the reply is
  // awaited; _on_movie_details replaces it.
  CONTENT_CHECK(m_root_pages->put_Page("now_loading"));
  m_downloads.get(
      url, [this](const std::string& reply) { _on_movie_details(reply); },
      [this] { network_problem(kApologyText); });
  do_stamp("select_movie");
}

void CMoviePlugin::_on_movie_details(const std::string& reply) {
  // Kept local on purpose of the members: m_document and m_data_list go on holding the theaters
  // that _back needs.
  const xml::document document = reply_document(reply, kMovieNamespaces);
  ComPtr<ISolvanItem> data = screen_data(m_screen.get());
  const xml::node movie = xml::xpath_eval_single(document, "m:MovieDetails");
  // A reply to an earlier choice may have filled the menu already.
  CONTENT_CHECK(m_trailer_menu->Clear());
  display_movie(data.get(), m_trailer_menu.get(), movie, m_bandwidth);
  // Only the first reply finds the theater still selected; a later one
  // finds the menu emptied.
  const bool from_theater_list = !m_movie_from_theater;
  // Set only after display_movie has succeeded, so a reply that raises there leaves BACK working
  // as before.
  m_movie_from_theater = true;
  CONTENT_CHECK(m_root_pages->put_Page("movie_details"));
  ComPtr<ISolvanMenu> left = util::get_control<ISolvanMenu>(m_screen.get(), "left-hand-menu");
  // The index has to be saved before the menu is cleared below; _back selects this theater again.
  if (from_theater_list) CONTENT_CHECK(left->get_SelectedIndex(&m_selectedtheater));
  CONTENT_CHECK(left->Clear());
}

void CMoviePlugin::_play_trailer() {
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(m_trailer_menu->get_Selected(item.put()));
  // The address was completed by add_trailer with the bit rate and format when the trailer menu
  // was filled.
  m_downloads.get(
      solvan::kit::ItemText(item.get(), "url"), [this](const std::string& reply) { _on_trailer(reply); },
      [this] { network_problem(kApologyText); });
}

// Replaces the detail of a standard exception with one message for the user; other exceptions pass
// through unchanged.
void CMoviePlugin::play_movie(ISolvanSystem* system, const std::string& reply) {
  try {
    const xml::document document = reply_document(reply, kTrailerNamespaces);
    const std::string video = xml::text(xml::first(xml::xpath_eval(document, "//m:Video")));
    const std::string title = util::utf8_to_wide(xml::text(xml::first(xml::xpath_eval(document, "//movie:Title"))));
    // Reached only once both video and title have been read, so an unusable reply leaves the
    // current queue as it is.
    util::clear_queue(system);
    util::enqueue_movie(system, video, "", true, true, false, "", "", title);
    util::play_queue(system);
  } catch (const std::exception&) {
    throw std::runtime_error("Unable to play requested trailer.");
  }
}

}  // namespace solvan::portal::content::movie
