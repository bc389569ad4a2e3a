// The music videos module: three lists of the portal's music videos
// (featured, top 100, new) on "left-hand-menu", the chosen list's videos on
// "results-menu". Choosing a video plays the "video show" the portal
// compiles around it (videos and advertisements) through the video player's
// queue: the module queues each next entry shortly before the current one
// ends, following the player's "video.event.*" messages while a show runs,
// so the show plays without gaps while its entries are resolved one at a
// time. The module plays nothing itself.
//
// Threading: the host's message thread only.
#pragma once

#include <cstdint>
#include <string>

#include "portal/content/common/content_xml.h"
#include "portal/content/music/music_helpers.h"

namespace solvan::portal::content::music {

// The video client's fixed identifier, sent as "vsid".
inline constexpr const char* kVideoClientId = "730418596";

// A base-32 numeral's value in unsigned 64-bit arithmetic: digits beyond
// 64 bits shift out. base32Digit: "0"-"9" 0-9, "a"-"v" in either case
// 10-31, any other character 0.
uint64_t decodeBase32(const std::string& text);
uint32_t base32Digit(char c);
// The beacon's tick count: milliseconds of the monotonic clock, kept to 32 bits.
uint32_t tickCount();

class OMusicVideos final : public OMusicModule {
 public:
  enum eCategoryType : int32_t { eFeaturedVideos = 0, eTopVideos = 1, eNewVideos = 2 };

  // One show: its list of entries, queued one at a time.
  class OVideoShow {
   public:
    OVideoShow(ISolvanSystem* system, OSolvanDownloadHelper& downloads, const int32_t& bandwidth)
        : m_system(system), m_downloads(downloads), m_bandwidth(bandwidth) {}
    // Requests the show of that video; false for an empty identifier.
    bool start(const std::string& video_id);
    // Queues the next entry (an advertisement at once, a video once its
    // media information came); false at the end of the list.
    bool _queueNext();
    void _sendLog();

    void _onVideoShowList(const std::string& reply);
    void _onMediaInfo(const std::string& reply);

   private:
    bool current(uint64_t show) const { return show == m_show; }
    void openVideoScreen();
    std::string beaconAddress() const;

    solvan::com::ComPtr<ISolvanSystem> m_system;
    OSolvanDownloadHelper& m_downloads;
    const int32_t& m_bandwidth;
    std::string m_videoId;
    xml::document m_document;
    xml::node_list m_entries;
    int32_t m_position = 0;  // the next entry to queue; past the end: none
    std::string m_pendingLog;
    bool m_firstEntry = false;
    // Which request belongs to the show that runs: replies to an earlier
    // one are dropped.
    uint64_t m_show = 0;
  };

  // Fills the left list, requests the featured videos and shows the screen
  // at once. A screen without one of the three controls asks for the
  // plug-in to be closed instead, and the module then takes no message.
  OMusicVideos(ISolvanSystem* system, ISolvanScreen* screen, OSolvanDownloadHelper& downloads);

  bool onMessage(const OMessageIf& message) override;

  // 0 idle, 1 entry started, 2 entry running (its log fetched), 3 next entry queued.
  int32_t playState() const { return m_playState; }
  eCategoryType category() const { return m_category; }
  OVideoShow& show() { return m_show; }

  void _showCategory(int32_t category);
  void _displayVideos(const std::string& reply, eCategoryType category);
  bool _startVideoShow();

 private:
  bool _handleLeftHandMenuEvents(const OMessageIf& message);
  bool _handleResultMenuEvents(const OMessageIf& message);
  bool _onPlayStateChangeEvent(const OMessageIf& message);
  bool _onPlayProgressEvent(const OMessageIf& message);
  int32_t _populateResultsMenu(const xml::node_list& elements, eCategoryType category, int32_t first_number);
  void subscribe(bool on);

  solvan::com::ComPtr<ISolvanMenu> m_leftMenu;
  solvan::com::ComPtr<ISolvanMenu> m_resultsMenu;
  solvan::com::ComPtr<ISolvanControl> m_legend;
  OVideoShow m_show;
  int32_t m_playState = 0;
  eCategoryType m_category = eFeaturedVideos;
  bool m_complete = false;
};

}  // namespace solvan::portal::content::music
