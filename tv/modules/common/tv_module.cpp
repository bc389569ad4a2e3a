/*
 * Walks from a newly created TV engine through its lineups to the listings of one configured
 * lineup, and serves modules from what it found: engine screens, channel list names and message
 * forwarding. SettingsChanged only stores the lineup id; OpenLineup has Walk use it and turns a
 * failure into the chosen policy. The references the walk fills are shared by the later methods,
 * so screens and channel lists can be asked for only after OpenLineup has worked, and throw a
 * logic_error before that. Failed COM results are raised through OleCheck, while a successful call
 * that returns no object is tested separately.
 */
#include "tv/modules/common/tv_module.h"

#include <charconv>
#include <stdexcept>

#include "platform/com/com_runtime.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::tv::modules {

solvan::kit::PropertyRow LineupRow(std::string_view caption, std::string_view help) {
  return {"lineup", caption, "tv-lineup", Variant(1), help};
}

int32_t WholeNumber(const std::string& text, int32_t fallback) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars reads a leading minus but not a plus, so the plus is stepped over here; a lone
  // "+" then leaves nothing to read and gives the fallback.
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole text has to be used up: "2.5" stops at the point and "2x" at the x, so end is not
  // last and the fallback is returned. 2147483648 is reported as out of range through error.
  return first == last || error != std::errc() || end != last ? fallback : value;
}

void PutValue(ISolvanItem* item, const char* name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

int32_t MenuCount(ISolvanMenu* menu) {
  int32_t count = 0;
  OleCheck(menu->get_Count(&count));
  return count;
}

bool IsFromScreen(ISolvanMessage* message, ISolvanScreen* screen) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  // A module may ask before its screen exists; the answer then stays false without a call on the
  // message.
  if (screen) OleCheck(message->IsFromScreen(screen, &yes));
  return Yes(yes);
}

void ShowControl(ISolvanScreen* screen, const std::string& name, bool visible) {
  if (ComPtr<ISolvanControl> control = ControlOf<ISolvanControl>(screen, name))
    OleCheck(control->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE));
}

void SetScreenData(ISolvanScreen* screen, const std::string& name, const std::string& text) {
  ComPtr<ISolvanItem> data;
  OleCheck(screen->get_Data(data.put()));
  if (data) OleCheck(data->put_Values(Variant(name), Variant(text)));
}

// Unreadable text quietly becomes lineup 1 and no error text is returned. Listings already open
// stay as they are until the next OpenLineup walks with the new id.
std::string TTVModule::SettingsChanged() {
  lineup_id_ = WholeNumber(Settings().Text("lineup"), 1);
  return {};
}

bool TTVModule::OpenLineup(TWalkFailure on_failure, TWalkKeeps keeps) {
  try {
    Walk(keeps);
    return true;
  } catch (...) {
    // A walk can fail halfway with the engine or listings already set; dropping them makes the
    // accessors return null instead of showing a partly opened lineup. It comes before the rethrow
    // so that it holds for kError too.
    Drop();
    if (on_failure == TWalkFailure::kError) throw;
  }
  if (on_failure == TWalkFailure::kNoListingsDialog) {
    std::string caption;
    OleCheck(System()->Translate(kNoListingsCaption, &caption));
    Send("dialogbox.show", {{"caption", Variant(caption)},
                            {"description", Variant(kNoListingsDescription)},
                            {"dialog-type", Variant("okonly")}});
  }
  // Reached by both closing policies, after the dialog box has been sent if there is one.
  OleCheck(System()->CloseMe());
  return false;
}

void TTVModule::Walk(TWalkKeeps keeps) {
  // Starts from empty references, so a repeated walk lets go of the previous engine and nothing of
  // the old lineup survives a failure.
  Drop();
  engine_ = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
  ComPtr<ITVLineups> lineups;
  OleCheck(engine_->GetLineups(lineups.put()));
  if (!lineups) throw std::runtime_error("The TV engine gave no lineups");
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->GetLineup(lineup_id_, lineup.put()));
  if (!lineup) throw std::runtime_error("There is no TV lineup " + std::to_string(lineup_id_));
  OleCheck(lineup->GetListings(listings_.put()));
  if (!listings_) throw std::runtime_error("The TV lineup " + std::to_string(lineup_id_) + " gave no listings");
  if (keeps.Lineups) lineups_ = lineups;
  // A missing scheduler fails the whole walk, even though the listings were found, but only for a
  // module that asked for it.
  if (keeps.Scheduler) {
    OleCheck(listings_->GetScheduler(scheduler_.put()));
    if (!scheduler_) throw std::runtime_error("The TV listings gave no scheduler");
  }
}

void TTVModule::Drop() {
  // Released in the reverse direction of the walk, the engine last.
  scheduler_ = nullptr;
  lineups_ = nullptr;
  listings_ = nullptr;
  engine_ = nullptr;
}

namespace {

// A new screen of the engine's, or none when it gives none.
template <class Screen, class Create>
ComPtr<Screen> MadeScreen(ISolvanTVSystem* engine, Create create, const char* what) {
  // Tested before create runs, because the callers' lambdas call straight through engine_.
  if (!engine) throw std::logic_error(std::string("A ") + what + " screen was asked for before the lineup was open");
  ComPtr<Screen> screen;
  OleCheck(create(screen.put()));
  return screen;
}

}  // namespace

ComPtr<ITVProgramScreen> TTVModule::NewProgramScreen() const {
  return MadeScreen<ITVProgramScreen>(
      engine_.get(), [&](ITVProgramScreen** out) { return engine_->CreateProgramScreen(System(), listings_.get(), out); },
      "programme");
}

ComPtr<ITVRecordScreen> TTVModule::NewRecordScreen() const {
  return MadeScreen<ITVRecordScreen>(
      engine_.get(), [&](ITVRecordScreen** out) { return engine_->CreateRecordScreen(System(), listings_.get(), out); },
      "record");
}

ComPtr<ITVRepeatingScheduleScreen> TTVModule::NewRepeatingScheduleScreen() const {
  return MadeScreen<ITVRepeatingScheduleScreen>(
      engine_.get(),
      [&](ITVRepeatingScheduleScreen** out) {
        return engine_->CreateRepeatingScheduleScreen(System(), listings_.get(), out);
      },
      "repeating-recording");
}

ComPtr<ITVScheduleScreen> TTVModule::NewScheduleScreen() const {
  return MadeScreen<ITVScheduleScreen>(
      engine_.get(), [&](ITVScheduleScreen** out) { return engine_->CreateScheduleScreen(System(), listings_.get(), out); },
      "schedule");
}

std::vector<TChannelListName> TTVModule::SharedChannelLists() const {
  if (!listings_) throw std::logic_error("The channel lists were asked for before the lineup was open");
  ComPtr<ITVChannelLists> lists;
  OleCheck(listings_->GetChannelLists("", lists.put()));
  int32_t count = 0;
  // Without a collection the count stays 0, the loop is skipped and the result is empty.
  if (lists) OleCheck(lists->get_Count(&count));
  std::vector<TChannelListName> out;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVChannelList> list;
    OleCheck(lists->get_Items(i, list.put()));
    // An empty place is left out, so the result can be shorter than the count.
    if (!list) continue;
    TChannelListName entry;
    OleCheck(list->get_Name(&entry.Name));
    OleCheck(list->get_ID(&entry.ID));
    out.push_back(std::move(entry));
  }
  return out;
}

bool TTVModule::Forward(ISolvanMessage* message, std::initializer_list<ISolvanPlugin*> screens) const {
  VARIANT_BOOL pass_on = VARIANT_TRUE;
  for (ISolvanPlugin* screen : screens) {
    if (!screen) continue;
    // Set anew for each screen, so a screen that leaves the answer untouched counts as passing on
    // and an earlier false can't linger. A failing screen raises, and those after it are not
    // offered the message.
    pass_on = VARIANT_TRUE;
    OleCheck(screen->OnMessage(System(), message, &pass_on));
  }
  return pass_on != VARIANT_FALSE;
}

}  // namespace solvan::tv::modules
