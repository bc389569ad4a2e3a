// The record screen: the dialog that schedules, changes and cancels one
// recording on the theme screen "tv-record". It fills the options from the
// programme, the schedule or the recording defaults file (tv/defaults.ini of
// the data folder), saves through the listings' scheduler, lists the
// recordings in the way when the tuners are taken and cancels one of them
// through a nested record screen.
//
// The screen belongs to the opener's plug-in: the object lives on the
// messages the opener forwards to OnMessage, never consumes one, and passes
// what does not come from its own screen on to its nested record screen.
//
// Threading: the opener's user-interface thread only; no locks.
#pragma once

#include <string>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "tv/engine/screens/screen_plugin.h"

class TTVRecordScreen final : public TTVScreenPlugin<ITVRecordScreen> {
 public:
  TTVRecordScreen(ISolvanSystem* system, ITVListings* listings);

  // ISolvanPlugin.
  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* result) override;

  // ITVRecordScreen.
  HRESULT RecordProgram(ITVProgram* Prog, VARIANT_BOOL ShowOptions, VARIANT_BOOL ShowConfirmation,
                        const std::string& ScreenName, ISolvanScreen** Result) override;
  HRESULT CancelRecording(ITVProgram* Prog, const std::string& ScreenName, ISolvanScreen** Result) override;
  HRESULT RecordSchedule(ITVSchedule* Schedule, ISolvanScreen** Result) override;
  HRESULT CancelSchedule(ITVSchedule* Schedule, ISolvanScreen** Result) override;

 private:
  using ScreenPtr = solvan::com::ComPtr<ISolvanScreen>;

  ScreenPtr OpenProgram(ITVProgram* program, bool show_options, bool show_confirmation);
  ScreenPtr OpenCancelProgram(ITVProgram* program);
  ScreenPtr OpenCancelled(const std::string& title);
  bool BuildRecordScreen();
  void FillData();
  void SelectFromSchedule();
  void SelectFromDefaults();
  void UpdateManualSummary();
  void ApplyRecordingOptions();
  void SaveRecording();
  void AnnounceProgramChange();
  void ShowRecordingConflicts(ITVScheduleList* conflicts);
  void OpenConflictingRecording();
  void RetryAfterConflictChange(ISolvanMessage* message);
  void CancelRecordingNow();
  void HandleMessage(ISolvanMessage* message);
  void HandleAction(const std::string& action);
  void CloseScreen();

  std::string Translate(const std::string& text) const;
  void SetTitle(const std::string& text);
  void SetCellVisible(const char* name, bool visible) const;
  bool Scheduler();
  // The day and the times of the manual up-downs as start and stop readings
  // (the stop one day later when it is earlier in the day).
  void ManualTimes(DATE& start, DATE& stop) const;

  solvan::com::ComPtr<ISolvanSystem> system_;
  solvan::com::ComPtr<ITVListings> listings_;
  std::string screen_name_ = "tv-record";
  ScreenPtr screen_;
  solvan::com::ComPtr<ISolvanPages> pages_;
  solvan::com::ComPtr<ISolvanMenu> conflict_list_;
  solvan::com::ComPtr<ISolvanUpDown> keep_, start_, stop_, folder_, quality_, padding_, after_padding_;
  solvan::com::ComPtr<ISolvanUpDown> start_time_, stop_time_, date_, channel_;
  solvan::com::ComPtr<ITVProgram> program_;
  solvan::com::ComPtr<ITVSchedule> schedule_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  solvan::com::ComPtr<ITVRecordScreen> nested_;
  VARIANT_BOOL show_options_ = VARIANT_FALSE;
  VARIANT_BOOL show_confirmation_ = VARIANT_FALSE;
};
