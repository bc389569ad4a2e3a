// The internet radio module: genres and themes on "left-hand-menu" (the
// user's own station first), the chosen genre's stations on "results-menu".
// A station starts through a small station file in the per-user runtime
// folder that the music player plays ("music.play-file"), then the music
// player's now-playing screen opens. The module plays nothing itself.
//
// Threading: the host's message thread only.
#pragma once

#include <cstdint>
#include <string>

#include "portal/content/music/music_helpers.h"

namespace solvan::portal::content::music {

// The radio client's fixed identifier, sent as "asid".
inline constexpr const char* kRadioClientId = "508317264";
// The station file's name in the runtime folder; its extension picks the players' radio loader.
inline constexpr const char* kStationFileName = "radio.wavelander";

class OWavelander final : public OMusicModule {
 public:
  // Requests the genres and themes; the screen is shown once they came. A
  // screen without one of the three controls asks for the plug-in to be
  // closed instead, and the module then takes no message.
  OWavelander(ISolvanSystem* system, ISolvanScreen* screen, OSolvanDownloadHelper& downloads);

  bool onMessage(const OMessageIf& message) override;

  // The station file's full path in the runtime folder; "" when there is none.
  static std::string stationFile();

  void _displayGenresAndThemes(const std::string& reply);
  void _showStations(const std::string& reply);
  bool _selectCategory(const std::string& category_id, int32_t index);
  // False when nothing was started: no runtime folder, or the file could not be written.
  bool _startStation(const std::string& station_id, const std::string& title, const std::string& picture);

 private:
  bool _handleLeftHandMenuEvents(const OMessageIf& message);
  bool _handleResultMenuEvents(const OMessageIf& message);
  bool _startSelectedStation();
  std::string serviceAddress() const;

  solvan::com::ComPtr<ISolvanMenu> m_leftMenu;
  solvan::com::ComPtr<ISolvanMenu> m_resultsMenu;
  solvan::com::ComPtr<ISolvanControl> m_legend;
  bool m_complete = false;
};

}  // namespace solvan::portal::content::music
