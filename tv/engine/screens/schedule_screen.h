// The schedule screen: one scheduled recording on the theme screen
// "tv-schedule", to watch while it records, change its options or cancel
// it. Changing and cancelling go through a record screen and a
// repeating-recording screen that a new engine object of the registered
// class makes when this object is made.
//
// The screen belongs to the opener's plug-in: the object lives on the
// messages the opener forwards to OnMessage, never consumes one, and passes
// what does not come from its own screen on to the screens it opened.
//
// Threading: the opener's user-interface thread only; no locks.
#pragma once

#include <string>

#include "interfaces/host.h"
#include "tv/engine/screens/screen_plugin.h"

class TTVScheduleScreen final : public TTVScreenPlugin<ITVScheduleScreen> {
 public:
  // Raises when the engine class cannot be made.
  TTVScheduleScreen(ISolvanSystem* system, ITVListings* listings);

  // ISolvanPlugin.
  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* result) override;

  // ITVScheduleScreen.
  HRESULT Show(ITVSchedule* Schedule, ISolvanScreen** Result) override;

 private:
  void FillScheduleScreen();
  void HandleMessage(ISolvanSystem* system, ISolvanMessage* message);
  void HandleAction(ISolvanSystem* system, const std::string& action);
  void ShowOptions();
  void ReloadShownSchedule(int32_t schedule_id);
  void CloseScreen();

  solvan::com::ComPtr<ISolvanSystem> system_;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  solvan::com::ComPtr<ITVRecordScreen> record_;
  solvan::com::ComPtr<ITVRepeatingScheduleScreen> repeating_;
  solvan::com::ComPtr<ITVSchedule> schedule_;
  solvan::com::ComPtr<ISolvanScreen> screen_;
};
