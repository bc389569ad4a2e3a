// The repeating-recording screen: makes, changes and cancels a repeating
// recording (by channel and time of day, or a season recording by search) on
// the theme screen "TV-Repeating", saves it through its own Save with the
// mode the user's choice calls for, lists the showings that will and will
// not record, and hands one showing over to a record screen.
//
// Edit, Cancel and ShowOptions build and fill the screen but never show it:
// the opener puts its own "title" into the screen data and shows it, keeps
// the object and forwards every host message to OnMessage.
//
// Threading: the opener's user-interface thread only; no locks.
#pragma once

#include <string>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "tv/engine/screens/screen_plugin.h"

class TTVRepeatingScheduleScreen final : public TTVScreenPlugin<ITVRepeatingScheduleScreen> {
 public:
  TTVRepeatingScheduleScreen(ISolvanSystem* system, ITVListings* listings);

  // ISolvanPlugin.
  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* result) override;

  // ITVRepeatingScheduleScreen.
  HRESULT Edit(ITVRepeatingSchedule* RS, ISolvanScreen** Result) override;
  HRESULT Cancel(ITVRepeatingSchedule* RS, ISolvanScreen** Result) override;
  HRESULT ShowOptions(const std::string& Title, ITVRepeatingSchedule* RS, ITVProgram* Prog, ITVSchedule* Schedule,
                      ISolvanScreen** Result) override;

 private:
  using ScreenPtr = solvan::com::ComPtr<ISolvanScreen>;

  // False when there is nothing to show (no system, listings, screen or
  // "pages"); raises when another control is missing.
  bool Build();
  void SelectFromSchedule();
  void SelectFromDefaults();
  void FillChannels();
  bool IsNew() const;
  bool IsTimeBased() const;

  void RecordChoices();
  void WriteDefaults(bool search_based);
  void SaveWithMode(TV_RS_SAVE_MODE mode);
  void ShowConflicts(ITVRepeatingScheduleResult* result);
  void FillFromSchedule(ISolvanItem* item, ITVSchedule* schedule);
  void Delete();
  void HandOver(bool cancel);
  void HandleAction(const std::string& action);
  void Announce();
  void CloseScreen(bool show_previous);
  std::string Translate(const std::string& text) const;

  solvan::com::ComPtr<ISolvanSystem> system_;
  solvan::com::ComPtr<ITVListings> listings_;
  ScreenPtr screen_;
  solvan::com::ComPtr<ISolvanPages> pages_;
  solvan::com::ComPtr<ISolvanMenu> conflict_list_;
  solvan::com::ComPtr<ISolvanUpDown> kam_, channel_menu_, repeat_, keep_, start_, stop_, folder_, quality_, padding_,
      after_padding_, duplicates_, frequency_, channel_, start_time_, stop_time_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  solvan::com::ComPtr<ITVRepeatingSchedule> rs_;
  solvan::com::ComPtr<ITVProgram> program_;
  solvan::com::ComPtr<ITVSchedule> schedule_;
  solvan::com::ComPtr<ITVRecordScreen> record_screen_;
};
