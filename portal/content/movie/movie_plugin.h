// The movie plug-in: started by the home menu with a launch mode (today's
// featured movies, the box-office list, the user's theaters or the theaters
// near the user), it asks the portal base service to sign the user in and
// for the measured bandwidth, shows its screen "OrvelListMovies", and once
// signed in follows the portal's service directory to the movie service and
// from it to the list of its launch mode. A movie list shows the chosen
// movie's details and trailers (each at the highest bit rate the bandwidth
// carries, played through the video queue); a theater list shows the chosen
// theater and its programme, from which a movie's details are fetched. The
// detail tabs switch the pages; BACK returns from a theater's movie to the
// theater and otherwise closes the plug-in. Whatever a handler raises shows
// "Movies Problem" with an apology and closes the plug-in; the raised text
// is shown nowhere.
//
// Threading: the host's message thread only; no threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "interfaces/movie.h"
#include "interfaces/screens.h"
#include "platform/com/com_server.h"
#include "portal/content/common/content_xml.h"
#include "portal/content/common/plugin_frame.h"
#include "portal/content/common/plugin_server.h"

namespace solvan_dispatch {
const InvokeTable* Findmovie_interfacesInvokeTable(const GUID& iid);
}  // namespace solvan_dispatch

namespace solvan::portal::content::movie {

inline constexpr util::plugin_server_t kMovieServer{CLSID_MoviePlugin,
                                                    "MoviePlugin Class",
                                                    "movie.MoviePlugin.1",
                                                    "movie.MoviePlugin",
                                                    "movie",
                                                    "movie.tlb",
                                                    LIBID_movieLib,
                                                    kTypeLibMajor_movieLib,
                                                    kTypeLibMinor_movieLib,
                                                    &::solvan_dispatch::Findmovie_interfacesInvokeTable};

// The three lines every failure but a theater list's shows.
extern const char* const kApologyText;

// One launch mode: where its list comes from and the page-space ids its
// stamps use. A movie row has the XPath of its list entries; a theater row
// has none and a movie space id instead.
struct launch_row_t {
  const char* mode;
  const char* service_id;
  const char* item_xpath;  // null for the theater rows
  const char* subtitle;
  const char* select;
  const char* select_movie;  // null for the movie rows
  const char* cast;
  const char* synopsis;
  const char* trailers;
  const char* launch_stamp;
  bool theaters() const { return item_xpath == nullptr; }
};

// The row of the launch mode, compared exactly; null for any other text.
const launch_row_t* find_launch_row(const std::string& mode);

// The failure text of a theater list: it names the portal's movie site.
std::string theater_text();

// ISolvanPlugin for the host; IDispatch answered from the plug-in's own
// library for IMoviePlugin. The frame keeps the first system object and the
// handler table.
class CMoviePlugin final : public util::plugin_frame_t<ISolvanPlugin, util::own_dispatch_t<IMoviePlugin>>,
                           public solvan::com::ComModuleObject {
 public:
  // Raises (the object is not made) when the plug-in's type library is
  // neither registered nor beside its module.
  CMoviePlugin();
  ~CMoviePlugin() override;

  // No settings: the out values are 0 (no more properties) and 1 (ok, done).
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override;
  HRESULT EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                             VARIANT_BOOL* done) override;

  // For tests: what the service reported and what was asked for.
  uint32_t bandwidth() const { return m_bandwidth; }
  bool theater_mode() const { return m_theater_mode; }
  const std::string& launch_mode() const { return m_launch_mode; }
  // Downloads asked for whose reply has not come yet.
  size_t pending_downloads() const { return m_downloads.pending(); }

  // The success callbacks of the list, details and trailer downloads; public
  // so that the fuzz target feeds them replies. Each raises on a reply that
  // lacks what it shows.
  void _load_movies(const std::string& reply, const std::string& item_xpath);
  void _load_theaters(const std::string& reply);
  void _on_movie_details(const std::string& reply);
  void _on_trailer(const std::string& reply) { play_movie(system(), reply); }
  // Replaces the video queue with the reply's trailer and opens the video screen.
  static void play_movie(ISolvanSystem* system, const std::string& reply);

 protected:
  std::string error_caption() const override { return "Movies Problem"; }
  std::string critical_caption() const override { return "Movies Problem"; }
  // Whatever was raised: the apology through the message's system object,
  // then the plug-in closes; the call succeeds.
  HRESULT failed(ISolvanSystem* given, const std::exception* error) override;

 private:
  void _init(ISolvanMessage* message);
  void _on_login_ok();
  void _on_service_directory(const std::string& reply);
  void _on_movie_service(const std::string& reply);
  void _switch_page();
  void _back();
  void _bandwidth(ISolvanMessage* message);
  void close_me();
  void network_problem(const std::string& text);
  // The page stamp the launch mode assigned to that purpose ("select",
  // "select_movie", "cast", "synopsis", "trailers"); none before the launch
  // mode's list was asked for. Never raises.
  void do_stamp(const std::string& name);
  void add_menu_item(ISolvanMenu* menu, const std::string& xpath, const xml::node& node);

  // Shows the left-hand menu's selection (none counts as the first) of the
  // list, a theater in theater mode and a movie otherwise.
  void on_selection(const xml::node_list& list, ISolvanSystem* system, ISolvanScreen* screen, uint32_t bandwidth,
                    bool theater_mode);
  void _show_movie_details();
  void _play_trailer();

  solvan::com::ComPtr<ISolvanScreen> m_screen;
  solvan::com::ComPtr<ISolvanPages> m_page_list;
  solvan::com::ComPtr<ISolvanPages> m_root_pages;
  solvan::com::ComPtr<ISolvanMenu> m_tab_menu;
  solvan::com::ComPtr<ISolvanMenu> m_trailer_menu;
  solvan::com::ComPtr<ISolvanMenu> m_now_playing_menu;
  util::download_manager_t m_downloads;
  xml::document m_document;
  xml::node_list m_data_list;
  uint32_t m_bandwidth = 200;
  bool m_theater_mode = false;
  bool m_movie_from_theater = false;
  int32_t m_selectedtheater = 0;
  std::string m_launch_mode;
  // The row whose list was asked for: its space ids stay what the stamps
  // send, whatever the screen data shows under the same names later.
  const launch_row_t* m_launch_row = nullptr;
  // The directory is followed once per launch.
  bool m_signed_in = false;
};

}  // namespace solvan::portal::content::movie
