/*
 * Fills the music video lists and plays a chosen video as a show of queued entries. A left-hand
 * selection downloads a category, and the reply is bound into the results menu through that
 * category's table row. Selecting a result subscribes to the player's events and has the inner
 * show object download its entry list. From then on progress events drive a small state machine,
 * which sends the pending log address once an entry plays and asks for the next entry shortly
 * before the current one ends. Replies arrive later as callbacks, so those belonging to a replaced
 * show are dropped by its number.
 */
#include "portal/content/music/music_videos.h"

#include <array>
#include <chrono>
#include <exception>

#include "foundation/net/download.h"
#include "platform/oleauto/oleauto.h"
#include "portal/content/common/content_error.h"
#include "portal/content/common/content_text.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::music {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

// Must cover both subjects that onMessage tests, "video.event.time" and
// "video.event.play-state-changed", or the show would not advance.
constexpr const char* kEvents = "video.event.*";
constexpr const char* kShowPath = "/musicvideos/videoShow.asp?vid=";
constexpr const char* kBeaconPath = "/adproxy?action=getBeacon&u=";
constexpr int64_t kQueueAhead = 15000;  // ms before an entry's end

// An item key and its XPath relative to one list element.
struct binding_t {
  const char* key;
  const char* xpath;
};
using binding_table_t = std::array<binding_t, 4>;

// Both tables fill the same item keys from differently shaped replies, so the menu code needs no
// case per category. "video-id" has to stay in each, since _startVideoShow reads it back from the
// selected item.
constexpr binding_table_t kBindingA{{{"image", "VIDEO/@artistImage"},
                                     {"artist", "VIDEO/@artistName"},
                                     {"title", "VIDEO/@videoName"},
                                     {"video-id", "VIDEO/@videoID"}}};
constexpr binding_table_t kBindingB{{{"image", "VIDEO/ARTIST/IMAGE_PATH_135"},
                                     {"artist", "VIDEO/ARTIST/NAME"},
                                     {"title", "VIDEO/TITLE"},
                                     {"video-id", "VIDEO/@ID"}}};

// One row per category: what to request, where the list elements sit in the reply, how to bind
// them, and the stamps used after the list is filled and when a show starts from it. A new row
// needs a matching eCategoryType value at the same position.
struct category_t {
  const char* menu_caption;
  const char* request;
  const char* list_xpath;
  const binding_table_t* binding;
  const char* caption;
  const char* list_stamp;
  const char* show_stamp;
};

// By eCategoryType, which is also the left-hand item's position.
constexpr std::array<category_t, 3> kCategories{{
    {"Featured Videos", "/musicvideos/video_xml.asp?t=1", "/O/FEATUREDGENRES/FEATUREDGENRE", &kBindingA,
     "Featured Videos", "2015050071", "2015050074"},
    {"Top 100 Videos", "/musicvideos/top_xml.asp?n=100&p=1", "/O/MV_TOP_VIDEOS_LIST/LIST/LIST_ROW", &kBindingB,
     "Top Videos", "2015050072", "2015050076"},
    {"New Videos", "/musicvideos/new_xml.asp?n=100&p=1", "/O/MV_RECENTLY_ADDED_VIDEOS_LIST/LIST/LIST_ROW",
     &kBindingB, "New Videos", "2015050073", "2015050075"},
}};

// The attribute's value, and whether the node has it at all.
bool attribute(const xml::node& n, const char* name, std::string& value) {
  // Looks at the number of nodes found because the text alone could not tell a missing attribute
  // from an empty one. _queueNext needs the difference: it accepts an empty ID but not an absent
  // one.
  const xml::node_list found = xml::xpath_eval(n, std::string("@") + name);
  if (found.getLength() == 0) return false;
  value = xml::text(found.getNode(0));
  return true;
}

std::string decoded(const xml::node& n, const char* xpath) {
  return util::utf8_to_wide(xml::text(xml::xpath_eval_single(n, xpath)));
}

}  // namespace

// Digits run 0 to 9 and then a to v in either case, so "f" is 15 and "V" is 31. Another character
// counts as 0 but still takes up a place in decodeBase32.
uint32_t base32Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'v') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'V') return static_cast<uint32_t>(c - 'A' + 10);
  return 0;
}

uint64_t decodeBase32(const std::string& text) {
  uint64_t value = 0;
  // "1f" gives 1 * 32 + 15 = 47. Twelve digits fill 60 bits; in longer texts the high bits can
  // fall off, as unsigned arithmetic wraps at 64 bits.
  for (char c : text) value = value * 32 + base32Digit(c);
  return value;
}

uint32_t tickCount() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; it must not be used
  // to order distant moments.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- the lists ----

OMusicVideos::OMusicVideos(ISolvanSystem* system, ISolvanScreen* screen, OSolvanDownloadHelper& downloads)
    : OMusicModule(system, screen, downloads), m_show(system, downloads, m_bandwidth) {
  // Leaves m_complete unset, which makes onMessage decline whatever it is offered while the
  // requested closing is under way.
  if (!_findControls(m_leftMenu, m_resultsMenu, m_legend)) return;
  m_complete = true;
  OScreenIf s(m_screen.get());
  s.setTitle("Music");
  s.setSubtitle("Music Videos");
  util::stamp(m_system.get(), "2015050032");
  for (int32_t category = 0; category < static_cast<int32_t>(kCategories.size()); ++category) {
    ComPtr<ISolvanItem> item = addItem(m_leftMenu.get());
    putValue(item.get(), "caption", Variant(kCategories[category].menu_caption));
    // The stored number is what a later selection reads back to choose the row of kCategories.
    putValue(item.get(), "category", Variant(category));
  }
  CONTENT_CHECK(m_leftMenu->put_SelectedIndex(0));
  CONTENT_CHECK(m_leftMenu->SetFocus());
  CONTENT_CHECK(m_resultsMenu->put_Mode("video"));
  CONTENT_CHECK(m_legend->put_Visible(VARIANT_FALSE));
  _showCategory(eFeaturedVideos);
  s.show();
}

bool OMusicVideos::onMessage(const OMessageIf& message) {
  if (!m_complete) return false;
  // Player events are settled before the menus and count as handled whatever the play state is.
  if (message.subjectIs("video.event.time")) return _onPlayProgressEvent(message);
  if (message.subjectIs("video.event.play-state-changed")) return _onPlayStateChangeEvent(message);
  return _handleResultMenuEvents(message) || _handleLeftHandMenuEvents(message);
}

void OMusicVideos::_showCategory(int32_t category) {
  // The number comes from an item's text, so it is checked before it becomes an index; 3, for
  // example, sends no request.
  if (category < 0 || category >= static_cast<int32_t>(kCategories.size())) return;
  const auto type = static_cast<eCategoryType>(category);
  // The callback keeps this, so the module must still exist when the reply is delivered, or the
  // download table must have been cleared before. The category travels with the callback because
  // another one may be selected in the meantime.
  m_downloads.get(util::portal_address() + kCategories[category].request,
                  [this, type](const std::string& reply) { _displayVideos(reply, type); });
}

void OMusicVideos::_displayVideos(const std::string& reply, eCategoryType category) {
  const category_t& c = kCategories[category];
  // Parsed before a menu is touched, so a reply that raises here leaves the previous list on the
  // screen.
  xml::document doc = xml::xml_http_request(reply, true);
  util::mark_menu_selection(m_leftMenu.get(), category);
  const int32_t added = _populateResultsMenu(xml::xpath_eval(doc, c.list_xpath), category, 1);
  OScreenIf(m_screen.get()).setActiveSubtitle(c.caption);
  if (added > 1) CONTENT_CHECK(m_resultsMenu->put_SelectedIndex(0));
  util::stamp(m_system.get(), c.list_stamp);
  // Set last, so m_category names the list being shown and not one merely requested;
  // _startVideoShow picks its stamp by it.
  m_category = category;
}

int32_t OMusicVideos::_populateResultsMenu(const xml::node_list& elements, eCategoryType category,
                                           int32_t first_number) {
  CONTENT_CHECK(m_resultsMenu->Clear());
  int32_t added = 0;
  xml::for_each(elements, [&](const xml::node& element) {
    ComPtr<ISolvanItem> item = addItem(m_resultsMenu.get());
    // Numbered before the count goes up: with first_number 1 the items get 1, 2, 3 and so on.
    putValue(item.get(), "itemNum", Variant(first_number + added));
    ++added;
    for (const binding_t& b : *kCategories[category].binding)
      putValue(item.get(), b.key, Variant(decoded(element, b.xpath)));
  });
  return added;
}

bool OMusicVideos::_handleLeftHandMenuEvents(const OMessageIf& message) {
  if (!message.isFrom("left-hand-menu", "SELECT")) return false;
  ComPtr<ISolvanItem> item = selectedItem(m_leftMenu.get());
  if (!item) return false;
  _showCategory(xml::leading_number(itemText(item.get(), "category")));
  return true;
}

bool OMusicVideos::_handleResultMenuEvents(const OMessageIf& message) {
  // Passes on the result of the start, so a selection without an item or a video ID is reported as
  // not handled.
  if (message.isFrom("results-menu", "SELECT")) return _startVideoShow();
  if (message.isFrom("results-menu", "BACK")) {
    OScreenIf(m_screen.get()).focusPrevious();
    return true;
  }
  return false;
}

// ---- the show ----

void OMusicVideos::subscribe(bool on) {
  CONTENT_CHECK(on ? m_system->AddSubjectMask(kEvents) : m_system->RemoveSubjectMask(kEvents));
}

bool OMusicVideos::_startVideoShow() {
  ComPtr<ISolvanItem> item = selectedItem(m_resultsMenu.get());
  if (!item) return false;
  const std::string video_id = itemText(item.get(), "video-id");
  // In state 0 progress events do nothing, so the new show waits for its own "play" before it
  // moves on.
  m_playState = 0;
  subscribe(true);
  util::stamp(m_system.get(), kCategories[m_category].show_stamp);
  return m_show.start(video_id);
}

// Only "play" and "stop" change the state; other values are taken and ignored. A stop also ends
// the subscription, which the next _startVideoShow renews.
bool OMusicVideos::_onPlayStateChangeEvent(const OMessageIf& message) {
  const std::string state = message.getValue("play-state");
  if (state == "play") {
    m_playState = 1;
  } else if (state == "stop") {
    m_playState = 0;
    subscribe(false);
  }
  return true;
}

bool OMusicVideos::_onPlayProgressEvent(const OMessageIf& message) {
  const int64_t total = xml::leading_number(message.getValue("total"));
  const int64_t elapsed = xml::leading_number(message.getValue("elapsed"));
  // State 0 is idle, 1 plays with its length still unknown, 2 waits for the end to come near, and
  // 3 has asked for the next entry. One event moves at most one step, and a positive total takes 1
  // to 2.
  switch (m_playState) {
    case 1:
      if (total > 0) {
        m_playState = 2;
        m_show._sendLog();
      }
      break;
    case 2:
      // With a total of 200000, an elapsed time of 185000 leaves exactly 15000 and waits; 185001
      // leaves 14999 and queues. An entry shorter than 15 seconds queues at its first event in
      // state 2.
      if (total - elapsed < kQueueAhead) {
        if (m_show._queueNext()) {
          // Without this state each further event in the last 15 seconds would queue another
          // entry.
          m_playState = 3;
        } else {
          m_playState = 0;  // the show is over
          subscribe(false);
        }
      }
      break;
    case 3:
      if (elapsed == 0) m_playState = 1;  // the next entry has begun
      break;
    default:
      break;
  }
  return true;
}

bool OMusicVideos::OVideoShow::start(const std::string& video_id) {
  m_videoId = video_id;
  if (m_videoId.empty()) return false;
  m_pendingLog.clear();
  // The number is captured with the request, so a list or media reply that arrives after another
  // show was started is ignored instead of being mixed into it.
  const uint64_t show = ++m_show;
  m_downloads.get(util::portal_address() + kShowPath + solvan::net::EncodeQueryValue(m_videoId),
                  [this, show](const std::string& reply) {
                    if (current(show)) _onVideoShowList(reply);
                  });
  return true;
}

void OMusicVideos::OVideoShow::_onVideoShowList(const std::string& reply) {
  // Document, entries and position are members because _queueNext reads on from them at later
  // events; they are replaced together here.
  m_document = xml::xml_http_request(reply, true);
  m_entries = xml::xpath_eval(m_document, "/O/VIDEOSHOW/VIDEO");
  m_position = 0;
  // An empty list returns before the queue is cleared, so what is queued already stays.
  if (m_entries.getLength() == 0) return;
  // Must be set before _queueNext, which for an advertisement reaches openVideoScreen at once.
  m_firstEntry = true;
  util::clear_queue(m_system.get());
  _queueNext();
}

// An entry without its ID or mediaURL is passed over like one with an empty
// mediaURL: tried again at every progress event, it would hold the show.
bool OMusicVideos::OVideoShow::_queueNext() {
  const int32_t count = m_entries.getLength();
  for (; m_position < count; ++m_position) {
    const xml::node entry = m_entries.getNode(m_position);
    std::string id, url;
    if (!attribute(entry, "ID", id) || !attribute(entry, "mediaURL", url) || url.empty()) continue;
    if (id == "ad") {
      util::enqueue_movie(m_system.get(), url, beaconAddress(), true, false, false, "", "", "Advertisement");
      openVideoScreen();
    } else {
      const uint64_t show = m_show;
      // The parameters are joined on with "&", which relies on the entry's mediaURL already having
      // a query part.
      m_downloads.get(url + "&url=1&bw=" + std::to_string(m_bandwidth) + "&vsid=" + kVideoClientId,
                      [this, show](const std::string& reply) {
                        if (current(show)) _onMediaInfo(reply);
                      });
    }
    // The return skips the loop's own increment, so the position is moved here; otherwise the same
    // entry would be taken again.
    ++m_position;
    return true;
  }
  return false;
}

// The cookie's value begins with "=", so "q_qid" counts only after an "&".
// Any problem with the cookie leaves the advertisement without a beacon.
std::string OMusicVideos::OVideoShow::beaconAddress() const {
  try {
    const std::string qid = findKeyValue(getCookie("QMZ"), "q_qid");
    if (qid.empty()) return {};
    // The decoded number goes out in decimal: a q_qid of "1f" appears as 47.
    return util::portal_address() + kBeaconPath + std::to_string(decodeBase32(qid)) +
           "&z=" + std::to_string(tickCount());
  } catch (const std::exception&) {
    return {};
  }
}

void OMusicVideos::OVideoShow::openVideoScreen() {
  // Playback is started once per show, after its first movie has been enqueued; later entries just
  // join the running queue.
  if (!m_firstEntry) return;
  util::play_queue(m_system.get());
  m_firstEntry = false;
}

void OMusicVideos::OVideoShow::_onMediaInfo(const std::string& reply) {
  xml::document doc = xml::xml_http_request(reply, true);
  const xml::node data = xml::xpath_eval_single(doc, "/MEDIAINFO/VIDEODATA");
  const std::string media = xml::text(xml::xpath_eval_single(data, "@mediaURL"));
  // m_position is already past this entry, so the call moves on to the one after it. If nothing
  // has been enqueued yet, m_firstEntry is still set and that later entry starts the playback.
  if (media.empty()) _queueNext();  // this entry is skipped
  const std::string name = decoded(data, "@videoName");
  const std::string artist = decoded(data, "@artistName");
  const std::string label = decoded(data, "@labelName");
  // Artist "A", name "B" and label "C" give "A - B ( C )"; without a name it is "A ( C )", so no
  // stray separator appears.
  std::string caption = artist;
  if (!name.empty()) caption += " - " + name;
  if (!label.empty()) caption += " ( " + label + " )";
  // Kept until the entry is seen playing. The slot holds a single address, which the progress
  // handler sends on the step to state 2, before it asks for the next entry.
  m_pendingLog = xml::text(xml::xpath_eval_single(data, "@logURL"));
  if (media.empty()) return;
  util::enqueue_movie(m_system.get(), media, "", true, true, true, name, artist, caption);
  openVideoScreen();
}

void OMusicVideos::OVideoShow::_sendLog() {
  if (m_pendingLog.empty()) return;
  // The empty callback is needed: the helper sends nothing without a success callback, and the
  // reply must find an entry in its table.
  m_downloads.get(m_pendingLog, [](const std::string&) {});  // its reply is not read
  // Emptied so that a later pass through state 1 does not send the same address twice.
  m_pendingLog.clear();
}

}  // namespace solvan::portal::content::music
