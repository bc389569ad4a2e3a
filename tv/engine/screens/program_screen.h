// The programme screen: one or more showings on the theme screen
// "tv-program" (or the one the opener names): a list of the showings, the
// details and cast of the selected one, and what can be done with it. It
// hands recording over to a record screen and season recording to a
// repeating-recording screen, and opens upcoming showings and a person's
// programmes in a nested programme screen; each is made on first use after
// a Show.
//
// The screen belongs to the opener's plug-in: the object lives on the
// messages the opener forwards to OnMessage, never consumes one, and passes
// what does not come from its own screen on to the screens it opened.
//
// Threading: the opener's user-interface thread only; no locks.
#pragma once

#include <string>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "tv/engine/screens/screen_plugin.h"

class TTVProgramScreen final : public TTVScreenPlugin<ITVProgramScreen> {
 public:
  TTVProgramScreen(ISolvanSystem* system, ITVListings* listings);

  // ISolvanPlugin.
  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* result) override;

  // ITVProgramScreen.
  HRESULT Show(ITVProgramList* Programs, VARIANT_BOOL AllowViewUpcoming, VARIANT_BOOL StartWithList,
               const std::string& ScreenName, ISolvanScreen** Result) override;

 private:
  using ScreenPtr = solvan::com::ComPtr<ISolvanScreen>;

  ScreenPtr Open(ITVProgramList* programs, bool allow_upcoming, bool start_with_list, const std::string& name);
  void FillList();
  void Refresh();
  void RefreshData(ITVProgram* program, int32_t index, int32_t count);
  std::string Page() const;
  void ShowPage(const char* page);
  solvan::com::ComPtr<ITVProgram> Current() const;
  int32_t ListCount() const;

  bool HandleMessage(ISolvanMessage* message);
  void HandleAction(const std::string& action, ISolvanMessage* message);
  void UpdatePrograms(int32_t program_id);

  void Watch();
  void Record();
  void Cancel();
  void RecordingOptions();
  void RecordSeason();
  void Upcoming();
  void PersonPrograms();
  void ShowNested(ITVProgramList* programs, bool allow_upcoming);
  void ShowSeasonScreen(ISolvanScreen* screen);
  bool RecordScreen();
  bool RepeatingScreen();

  solvan::com::ComPtr<ISolvanSystem> system_;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ITVProgramList> programs_;
  ScreenPtr screen_;
  bool allow_upcoming_ = false;
  solvan::com::ComPtr<ISolvanPages> pages_;
  solvan::com::ComPtr<ISolvanMenu> list_;
  bool details_from_list_ = false;
  solvan::com::ComPtr<ITVProgramScreen> nested_;
  std::string screen_name_ = "tv-program";
  solvan::com::ComPtr<ITVRecordScreen> record_;
  solvan::com::ComPtr<ISolvanMenu> cast_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  solvan::com::ComPtr<ITVRepeatingScheduleScreen> repeating_;
};
