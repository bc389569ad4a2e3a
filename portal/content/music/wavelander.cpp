/*
 * Fills two menus from XML replies and turns the chosen station into a small text file whose path
 * is sent out in a message. The constructor requests the genres; that reply fills the left menu
 * and selects the first genre, which requests its stations for the results menu. A selection there
 * ends in _startStation, which must finish the file before it sends the play message. The menu
 * rows carry the working state: ids, captions and images are stored on them and read back on
 * selection.
 */
#include "portal/content/music/wavelander.h"

#include <stdexcept>

#include "foundation/net/download.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/whole_files.h"
#include "platform/oleauto/oleauto.h"
#include "portal/content/common/content_error.h"
#include "portal/content/common/content_text.h"
#include "portal/content/common/content_xml.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::music {

using solvan::com::ComPtr;
using solvan::net::EncodeQueryValue;
using solvan::oleauto::Variant;

namespace {

constexpr const char* kMyStation = "My Station";
// The paths are joined straight onto serviceAddress(). The ones ending in "=" need their value
// appended directly after them.
constexpr const char* kGenresPath = "/wavelander/default_xml.asp";
constexpr const char* kStationsPath = "/wavelander/category_xml.asp?i=";
constexpr const char* kMediaPath = "/radio/getMedia.asp?p=";

// The station file is read line by line: a line break in a value from the
// reply would add lines of its own.
std::string one_line(std::string text) {
  // Each break character becomes one space, so "Rock\r\nurl=x" turns into "Rock  url=x", with two
  // spaces, and stays a single line.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Without a key the message goes out with its subject alone, and the value is ignored.
void send(ISolvanSystem* system, const char* subject, const char* key = nullptr, const std::string& value = {}) {
  ComPtr<ISolvanMessage> m;
  CONTENT_CHECK(system->NewMessage(subject, m.put()));
  if (key) CONTENT_CHECK(m->put_Values(Variant(key), Variant(value)));
  CONTENT_CHECK(m->Send());
}

}  // namespace

OWavelander::OWavelander(ISolvanSystem* system, ISolvanScreen* screen, OSolvanDownloadHelper& downloads)
    : OMusicModule(system, screen, downloads) {
  // Returning here leaves m_complete false and sends no request, so neither menu is ever filled.
  if (!_findControls(m_leftMenu, m_resultsMenu, m_legend)) return;
  m_complete = true;
  OScreenIf s(m_screen.get());
  s.setTitle("Music");
  s.setSubtitle("Wavelander");
  CONTENT_CHECK(m_legend->put_Visible(VARIANT_TRUE));
  CONTENT_CHECK(m_resultsMenu->put_Mode("music"));
  util::stamp(m_system.get(), "2015050031");
  // The callback holds a bare this, so the module has to outlive the request.
  m_downloads.get(serviceAddress() + kGenresPath, [this](const std::string& reply) { _displayGenresAndThemes(reply); });
}

std::string OWavelander::serviceAddress() const { return util::portal_address(); }

std::string OWavelander::stationFile() {
  try {
    // The name is appended without a separator, so the folder has to end in one. A failed lookup
    // becomes the empty string that _startStation tests for.
    return solvan::kernel::RuntimeFolder() + kStationFileName;
  } catch (const std::exception&) {
    return {};
  }
}

bool OWavelander::onMessage(const OMessageIf& message) {
  if (!m_complete) return false;
  return _handleResultMenuEvents(message) || _handleLeftHandMenuEvents(message);
}

void OWavelander::_displayGenresAndThemes(const std::string& reply) {
  xml::document doc = xml::xml_http_request(reply, true);
  // The double slash finds categories at any depth below APPMINI, so nested ones land in the same
  // flat menu.
  xml::node_list genres = xml::xpath_eval(doc, "/O/APPMINI//CATEGORY");
  ComPtr<ISolvanItem> mine = addItem(m_leftMenu.get());
  putValue(mine.get(), "caption", Variant(kMyStation));
  putValue(mine.get(), "category-id", Variant("0"));
  // The own station takes index 0 and the counter is raised before it is stored, so three genres
  // get 1, 2 and 3. These numbers must match the rows, because _selectCategory marks the row by
  // them.
  putValue(mine.get(), "index", Variant(int32_t{0}));
  int32_t index = 0;
  xml::for_each(genres, [&](const xml::node& genre) {
    ComPtr<ISolvanItem> item = addItem(m_leftMenu.get());
    putValue(item.get(), "caption", Variant(xml::text(genre)));
    putValue(item.get(), "category-id", Variant(xml::text(xml::xpath_eval_single(genre, "@id"))));
    putValue(item.get(), "index", Variant(++index));
  });
  // Without a genre there is no first one: the list's error for no position.
  const xml::node first = genres.getNode(genres.getLength() > 0 ? 0 : -1);
  // Index 1 is the first genre's row, just below the own station.
  _selectCategory(xml::text(xml::xpath_eval_single(first, "@id")), 1);
  OScreenIf(m_screen.get()).show();
}

// Id "0" starts the own station at once and leaves the results menu as it is; other ids only
// request a list. The index serves just to mark the row. True means that the id was acted on, not
// that a station is playing.
bool OWavelander::_selectCategory(const std::string& category_id, int32_t index) {
  if (category_id.empty()) return false;
  if (category_id == "0") {
    _startStation("0", kMyStation, "");
  } else {
    // Encoding keeps an id such as "a&b" inside the i parameter; unencoded, the "&" would begin
    // another one.
    m_downloads.get(serviceAddress() + kStationsPath + EncodeQueryValue(category_id),
                    [this](const std::string& reply) { _showStations(reply); });
  }
  util::mark_menu_selection(m_leftMenu.get(), index);
  return true;
}

bool OWavelander::_handleLeftHandMenuEvents(const OMessageIf& message) {
  if (!message.isFrom("left-hand-menu", "SELECT")) return false;
  ComPtr<ISolvanItem> item = selectedItem(m_leftMenu.get());
  if (!item) return false;
  return _selectCategory(itemText(item.get(), "category-id"), xml::leading_number(itemText(item.get(), "index")));
}

void OWavelander::_showStations(const std::string& reply) {
  xml::document doc = xml::xml_http_request(reply, true);
  util::stamp(m_system.get(), "2015050069");
  xml::node_list stations = xml::xpath_eval(doc, "/O/CATEGORY/STATION");
  // Rows are appended below, so without clearing, the previous genre's stations would stay in
  // front of the new ones.
  CONTENT_CHECK(m_resultsMenu->Clear());
  int32_t number = 0;
  xml::for_each(stations, [&](const xml::node& station) {
    ComPtr<ISolvanItem> item = addItem(m_resultsMenu.get());
    putValue(item.get(), "itemNum", Variant(++number));
    putValue(item.get(), "image", Variant(xml::text(xml::xpath_eval_single(station, "ARTIST/IMAGE"))));
    // The station's NAME is stored under "artist", while its picture comes from the ARTIST
    // element.
    putValue(item.get(), "artist", Variant(util::utf8_to_wide(xml::text(xml::xpath_eval_single(station, "NAME")))));
    putValue(item.get(), "station-id", Variant(xml::text(xml::xpath_eval_single(station, "@id"))));
  });
  CONTENT_CHECK(m_resultsMenu->put_SelectedIndex(0));
  OScreenIf(m_screen.get()).setActiveSubtitle(xml::text(xml::xpath_eval_single(doc, "/O/CATEGORY/NAME")));
}

bool OWavelander::_handleResultMenuEvents(const OMessageIf& message) {
  if (message.isFrom("results-menu", "SELECT")) return _startSelectedStation();
  if (message.isFrom("results-menu", "BACK")) {
    OScreenIf(m_screen.get()).focusPrevious();
    return true;
  }
  return false;
}

// The file carries the genre's caption as its title, not the station's name.
bool OWavelander::_startSelectedStation() {
  ComPtr<ISolvanItem> station = selectedItem(m_resultsMenu.get());
  ComPtr<ISolvanItem> genre = selectedItem(m_leftMenu.get());
  if (!station) return false;
  // Only the station is required; without a selected genre the title is empty.
  return _startStation(itemText(station.get(), "station-id"), genre ? itemText(genre.get(), "caption") : "",
                       itemText(station.get(), "image"));
}

bool OWavelander::_startStation(const std::string& station_id, const std::string& title, const std::string& picture) {
  // A bandwidth of 127 asks for "3", while 128 and above ask for "128".
  const std::string rate = m_bandwidth >= 128 ? "128" : "3";
  // The p value tells the own station from the others: id "0" gives p=0 and m=0, id "42" gives p=1
  // and m=42.
  const std::string url = serviceAddress() + kMediaPath + (station_id == "0" ? "0" : "1") + "&s=0&asid=" +
                          kRadioClientId + "&bw=" + rate + "&m=" + EncodeQueryValue(station_id);
  const std::string file = stationFile();
  if (file.empty()) return false;
  std::string lines = "[Media]\r\nurl=" + url + "\r\n[Station]\r\ntitle=" + one_line(title) + "\r\n";
  if (!picture.empty()) lines += "image=" + one_line(picture) + "\r\n";
  // A fresh file renamed over the name: whatever stands there (a link
  // another user planted) is replaced, never written through.
  try {
    solvan::kernel::TReplaceOptions options;
    options.NewMode = 0600;
    // The file has to be complete before the message below, which passes only its path. The name
    // is the same for every station, so each start replaces the previous file.
    solvan::kernel::ReplaceWholeFile(file, lines, options);
  } catch (const std::exception&) {
    return false;
  }
  send(m_system.get(), "music.play-file", "file", file);
  send(m_system.get(), "music.show-now-playing");
  util::stamp(m_system.get(), "2015050070");
  return true;
}

}  // namespace solvan::portal::content::music
