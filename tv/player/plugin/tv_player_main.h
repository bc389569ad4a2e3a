// TTVPlayer: the TV player plug-in. It shows live TV from a tuner of the
// tuner service and recorded files full screen on the theme screen "tv",
// with the mini guide and on-screen pop-ups, driven by "tv.*" messages from
// other plug-ins, screens and the remote. It reaches the tuner service only
// through "tv-service.*" messages and the TV engine through an engine object
// of its own.
//
// This file holds the plug-in object: its fields, its settings, its start
// and close, its log and the dispatch of every message it handles. The
// operations the dispatch calls for live TV, playback and pop-ups,
// recording, files and the display adjustment live in sources of their own
// (tv_player_live.cpp, tv_player_popups.cpp, tv_player_recording.cpp,
// tv_player_files.cpp, tv_player_adjust.cpp).
//
// Ownership: the object owns Player, Miniguide, the three timers, StubNames
// and SpeedList; every interface field is counted and let go when replaced
// or at destruction. Everything but SpeedList is made at "plugin.loaded".
//
// Threading: the host's user-interface thread only, inside message
// delivery; the three timers are window timers of that thread's clock.
// Nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "interfaces/host.h"
#include "interfaces/library.h"
#include "interfaces/screen_controls.h"
#include "interfaces/slider.h"
#include "interfaces/tv.h"
#include "platform/ui/timer.h"
#include "tv/player/graph/sbe_tv_player.h"
#include "tv/player/miniguide/miniguide.h"

namespace solvan::tv::player {

// Where the player left a tuner's buffer.
struct TStubPosition {
  bool WasPaused = false;
  int64_t Position = 0;
  int64_t BehindLive = 0;
};

class TTVPlayer : public solvan::kit::PluginBase<> {
 public:
  // The timers' intervals.
  static constexpr uint32_t kDigitTimerMs = 1000;
  static constexpr uint32_t kMixedOsdTimerMs = 5000;
  static constexpr uint32_t kWatchTimerMs = 300000;
  // What a load without the TV engine raises.
  static constexpr char kNoEngineText[] = "Can't instantiate Solvan TV library";

  TTVPlayer();
  ~TTVPlayer() override;

  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;

  // The row of the dispatch table that took the last message, counted from
  // 1; 0 when no row did.
  int32_t LastRow() const { return last_row_; }

  // The fields, in the order the other parts of the player rely on.
  std::unique_ptr<TSBETVPlayer> Player;
  solvan::com::ComPtr<ISolvanScreen> TVScreen;
  solvan::com::ComPtr<ISolvanPanel> TVPanel;
  solvan::com::ComPtr<ILogger> Log;
  int32_t TunerID = -1;
  std::unique_ptr<TMiniguide> Miniguide;
  int32_t LineupID = 1;
  solvan::com::ComPtr<ISolvanTVSystem> TVSystem;
  solvan::com::ComPtr<ITVListings> Listings;
  solvan::com::ComPtr<ITVChannelList> Channels;
  solvan::com::ComPtr<ITVChannel> CurrentChannel;
  int32_t ChannelIndex = 0;
  solvan::com::ComPtr<ITVProgram> CurrentProgramme;
  solvan::com::ComPtr<ITVRecordScreen> RecordScreen;
  solvan::com::ComPtr<ITVChannel> LastChannel;
  std::vector<std::string> StubNames;
  std::vector<TStubPosition> StubPositions;
  std::string StubFile;
  int32_t QueueIndex = 0;
  solvan::com::ComPtr<ISolvanItemList> Queue;
  solvan::com::ComPtr<ISolvanScreen> InfoPopup;
  solvan::com::ComPtr<ISolvanScreen> TimeshiftPopup;
  solvan::com::ComPtr<ISolvanSlider> ProgressSlider;
  bool ShowControls = true;
  std::vector<std::string> SpeedList;
  int32_t SpeedIndex = 0;
  std::unique_ptr<solvan::ui::Timer> DigitTimer;
  std::unique_ptr<solvan::ui::Timer> MixedOsdTimer;
  solvan::com::ComPtr<ISolvanScreen> AdjustPopup;
  solvan::com::ComPtr<ISolvanItem> RecordingItem;
  solvan::com::ComPtr<ISolvanLibrary> Library;
  int32_t VideoRenderer = 3;
  std::string VideoDecoder, AudioDecoder;
  int32_t SkipForwardSeconds = 60, SkipBackSeconds = 30;
  int32_t FastForwardStep = 30, RewindStep = 10;
  int32_t FfwBehavior = 0;
  std::string AudioDevice;
  bool OsdTransparent = false;
  bool UpDownOsd = false;
  int32_t AspectRatio = 0;
  int32_t MiniguideType = 0;
  bool Paused = false;
  int32_t PositionSeconds = 0;
  std::string TypedDigits;
  int32_t TunerCount = -1;
  int32_t TimeshiftMinutes = 30;
  solvan::com::ComPtr<ISolvanItem> State;
  solvan::com::ComPtr<ISolvanItem> Chapters;
  std::unique_ptr<solvan::ui::Timer> WatchTimer;

  // The full-screen screen "tv" and its panel "tv" into TVScreen and
  // TVPanel, not yet shown. Raises "Cannot load TV screen" when the theme
  // has no such screen and "Cannot locate TV panel" when it has no panel.
  void OpenTVScreen();

  // ---- Tuner connection and channel changes (tv_player_live.cpp) ----
  void SetChannel(const std::string& tuning);
  void StepChannel(int32_t delta);
  void GuideChannelChosen(int32_t number);

  // ---- Playback commands and pop-ups (tv_player_popups.cpp) ----
  void CreatePopups();
  void ShowInfo();
  void ShowTimeshiftBar(bool refresh_only);
  void ShowPopups();
  void SetStatus(const std::string& status);
  void ChangeSpeed(int32_t delta);

  // ---- Recording (tv_player_recording.cpp) ----
  void RecordDialog(ITVProgram* program);
  bool CancelRecording(int32_t program_id);
  void GuideRecordChosen(ITVProgram* program);

  // ---- Recorded files and hiding the TV (tv_player_files.cpp) ----
  void PlayFile(ISolvanMessage* message);
  void HideTV();
  void StopPlayback();

 protected:
  const solvan::kit::PropertyTable& Properties() const override;
  std::string SettingsChanged() override;
  bool HandleMessage(ISolvanMessage* message) override;

 private:
  struct TRow;
  static const std::vector<TRow>& Rows();

  // The plug-in's own steps.
  void Load();
  void StartLog();
  void SystemLoaded();
  void Close();
  void ShowVolume(ISolvanMessage* message);
  void PassToRecordScreen(ISolvanMessage* message);

  // Live TV.
  void AnswerPing(ISolvanMessage* message);
  void ShowLiveTV(ISolvanMessage* message);
  void TunerConnected(ISolvanMessage* message);
  void ConnectFailed(ISolvanMessage* message);
  void TunerStatus(ISolvanMessage* message);
  void ChannelKey(ISolvanMessage* message);
  void TypedCharacter(ISolvanMessage* message);
  void ChannelSet(ISolvanMessage* message);
  void SetChannelFailed(ISolvanMessage* message);
  void GraphRestarted(ISolvanMessage* message);
  void DigitTimerFired();
  void WatchTimerFired();

  // Playback commands and pop-ups.
  void PauseCommand();
  void PlayCommand();
  void StopCommand();
  void SkipCommand(ISolvanMessage* message);
  void UpDownKey(ISolvanMessage* message);
  void TogglePopup(ISolvanMessage* message);
  void ToggleMiniguide();
  void SliderSeek(ISolvanMessage* message);
  void PlayPictureInPicture(ISolvanMessage* message);
  void ProgrammeChanged(ISolvanMessage* message);
  void MixedOsdTimerFired();

  // Recording.
  void RecordingAnswer(ISolvanMessage* message, bool yes);

  // Recorded files and the TV screen.
  void AddToQueue(ISolvanMessage* message);
  void FromTVScreen(ISolvanMessage* message);

  // The display adjustment (tv_player_adjust.cpp).
  void OpenAdjustPopup();
  void FromAdjustPopup(ISolvanMessage* message);

  int32_t last_row_ = 0;
};

// The number in a setting's text: an optional sign and decimal digits that
// fit 32 bits, blanks around allowed. Anything else raises a text that names
// the setting.
int32_t StrictWholeNumber(const std::string& text, const std::string& setting);

// A pair setting ("30,60"): split at the commas, the first two numbers;
// without a comma the one number stands for both. Raises as
// StrictWholeNumber.
std::pair<int32_t, int32_t> NumberPair(const std::string& text, const std::string& setting);

}  // namespace solvan::tv::player
