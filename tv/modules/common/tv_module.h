// The frame of the TV modules: a plug-in on the kit's base with the
// "lineup" setting, the walk from an engine object of the module's own
// (created by class, never linked) down to the listings of its lineup, and
// the passing on of messages to the TV screens the engine made for it.
//
//   class TMyModule final : public solvan::tv::modules::TTVModule, public solvan::com::ComModuleObject {
//     bool HandleMessage(ISolvanMessage* m) override {
//       if (FoldedSubject(m) == "plugin.loaded") {
//         if (OpenLineup(TWalkFailure::kCloseSilently)) ShowMyScreen();
//         return false;
//       }
//       return !Forward(m, {program_screen_.get()});
//     }
//   };
//
// Every reference is held until the module object goes or a new walk
// replaces it. Threading: the host's user-interface thread only; the engine
// objects live in its apartment.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/plugin_kit/plugin_base.h"
#include "interfaces/menu.h"
#include "interfaces/tv.h"

namespace solvan::tv::modules {

// What a module's start does when a step of the walk fails.
enum class TWalkFailure {
  kNoListingsDialog,  // the dialog box "No TV Listings configured", then CloseMe
  kCloseSilently,     // CloseMe without a message
  kError,             // the handler ends with an error result
};

// What the walk keeps besides the engine and the listings.
struct TWalkKeeps {
  bool Lineups = false;    // the lineups collection
  bool Scheduler = false;  // the listings' scheduler (a step of the walk)
};

// The "lineup" row of a module's settings: type "tv-lineup", default 1.
solvan::kit::PropertyRow LineupRow(std::string_view caption, std::string_view help);

// The text as a whole number (an optional sign and decimal digits, inside
// 32 bits); fallback for anything else, the empty text included.
int32_t WholeNumber(const std::string& text, int32_t fallback);

// The caption and description of the dialog box that tells of no listings.
inline constexpr char kNoListingsCaption[] = "No TV Listings configured";
inline constexpr char kNoListingsDescription[] =
    "There are no TV Listings configured yet.  Please run the TV Setup Wizard and add a TV Listing.";

// A channel list as the modules offer it for choice.
struct TChannelListName {
  std::string Name;
  int32_t ID = 0;
};

// The truth of a COM boolean.
inline bool Yes(VARIANT_BOOL value) { return value != VARIANT_FALSE; }

// Sets the item's value of that name, or adds it.
void PutValue(ISolvanItem* item, const char* name, const solvan::oleauto::Variant& value);

// The number of items of the menu.
int32_t MenuCount(ISolvanMenu* menu);

// Keeps a menu's place across a refill: the selection is pushed when made
// and popped when gone, however the refill ends.
class TSelectionKept {
 public:
  explicit TSelectionKept(ISolvanMenu* menu) : menu_(menu) { solvan::objects::OleCheck(menu_->PushSelection()); }
  ~TSelectionKept() { menu_->PopSelection(); }
  TSelectionKept(const TSelectionKept&) = delete;
  TSelectionKept& operator=(const TSelectionKept&) = delete;

 private:
  ISolvanMenu* menu_;
};

// Holds back an item's change notices while it is filled, however the
// filling ends; the item announces the change once at the end.
class TUpdateKept {
 public:
  explicit TUpdateKept(ISolvanItem* item) : item_(item) { solvan::objects::OleCheck(item_->BeginUpdate()); }
  ~TUpdateKept() { item_->EndUpdate(); }
  TUpdateKept(const TUpdateKept&) = delete;
  TUpdateKept& operator=(const TUpdateKept&) = delete;

 private:
  ISolvanItem* item_;
};

// The screen's control of that name as the interface asked for; none when
// the screen has no such control or it answers another interface.
template <class I>
solvan::com::ComPtr<I> ControlOf(ISolvanScreen* screen, const std::string& name) {
  solvan::com::ComPtr<ISolvanControl> control;
  solvan::objects::OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.template As<I>() : nullptr;
}

// True when the message came from that screen; no screen: false.
bool IsFromScreen(ISolvanMessage* message, ISolvanScreen* screen);
// Shows or hides the screen's control of that name; none: nothing.
void ShowControl(ISolvanScreen* screen, const std::string& name, bool visible);
// Sets the value of the screen's data item (its "subtitle", say).
void SetScreenData(ISolvanScreen* screen, const std::string& name, const std::string& text);

class TTVModule : public solvan::kit::PluginBase<> {
 public:
  TTVModule() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  // Reads "lineup"; a module with settings of its own calls this first.
  std::string SettingsChanged() override;
  int32_t LineupID() const { return lineup_id_; }

  // Creates the engine object and walks to the lineup's listings. False
  // when a step failed and the policy closed the module (with the dialog
  // box first for kNoListingsDialog); with kError the failure raises.
  bool OpenLineup(TWalkFailure on_failure, TWalkKeeps keeps = {});

  ISolvanTVSystem* Engine() const { return engine_.get(); }
  ITVListings* Listings() const { return listings_.get(); }
  ITVLineups* Lineups() const { return lineups_.get(); }
  ITVScheduler* Scheduler() const { return scheduler_.get(); }

  // New TV screens of the engine over the module's system object and
  // listings; none when the engine gives none. Only after OpenLineup.
  solvan::com::ComPtr<ITVProgramScreen> NewProgramScreen() const;
  solvan::com::ComPtr<ITVRecordScreen> NewRecordScreen() const;
  solvan::com::ComPtr<ITVRepeatingScheduleScreen> NewRepeatingScheduleScreen() const;
  solvan::com::ComPtr<ITVScheduleScreen> NewScheduleScreen() const;

  // The lineup's channel lists for every user, in the engine's order. Only
  // after OpenLineup.
  std::vector<TChannelListName> SharedChannelLists() const;

  // Offers the message to each screen held (null ones are skipped), in the
  // order given; the pass-on answer of the last one called, true when none
  // was.
  bool Forward(ISolvanMessage* message, std::initializer_list<ISolvanPlugin*> screens) const;

 private:
  void Walk(TWalkKeeps keeps);
  void Drop();

  int32_t lineup_id_ = 1;
  solvan::com::ComPtr<ISolvanTVSystem> engine_;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ITVLineups> lineups_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
};

}  // namespace solvan::tv::modules
