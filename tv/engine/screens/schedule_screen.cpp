/*
 * Shows one recording on a theme screen, offers the actions its state allows, and keeps the view
 * current while it is open. Show stores the screen and the recording as shared state, and the
 * later steps work on that pair. Messages from the stored screen become actions. Other messages
 * may first trigger a reload of the recording and then go on to the two helper screens, which
 * carry out cancelling and option changes. A change made there comes back to this view only
 * through a program-changed message.
 */
#include "tv/engine/screens/schedule_screen.h"

#include <cstdint>
#include <string>

#include "foundation/locale/date_format.h"
#include "foundation/variant_utils.h"
#include "platform/com/com_runtime.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/screens/screen_support.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

using namespace solvan::tv::screens;

constexpr const char* kScheduleScreenName = "tv-schedule";

// The time between the two instants of a recording's readings, "h:nn": on
// the nights the clocks change it differs from the readings' difference.
std::string DurationText(DATE start, DATE end) {
  // Both readings become absolute seconds before subtracting, so a clock change between them is
  // counted. With 5400 seconds between them, 5400 / 86400 is 0.0625 of a day, which prints as
  // "1:30".
  int64_t seconds = solvan::tv::LocalReadingToUnix(end, solvan::tv::TReadingEdge::Closing) -
                    solvan::tv::LocalReadingToUnix(start, solvan::tv::TReadingEdge::Opening);
  // An end before the start gives a zero length instead of a negative day fraction.
  if (seconds < 0) seconds = 0;
  return solvan::locale::FormatDateTime("h:nn", static_cast<double>(seconds) / 86400.0,
                                        solvan::locale::ProcessFormatSettings());
}

}  // namespace

// Both helper screens are made here, and a failure raises, because the action handlers call them
// without a null check.
TTVScheduleScreen::TTVScheduleScreen(ISolvanSystem* system, ITVListings* listings)
    : TTVScreenPlugin<ITVScheduleScreen>(IID_ITVScheduleScreen), system_(system), listings_(listings) {
  if (listings_) OleCheck(listings_->GetScheduler(scheduler_.put()));
  ComPtr<ISolvanTVSystem> engine = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
  OleCheck(engine->CreateRecordScreen(system, listings, record_.put()));
  OleCheck(engine->CreateRepeatingScheduleScreen(system, listings, repeating_.put()));
}

// ---- ISolvanPlugin ----

HRESULT TTVScheduleScreen::OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = VARIANT_TRUE;
  return Safe([&] { HandleMessage(system ? system : system_.get(), message); });
}

// ---- Showing ----

HRESULT TTVScheduleScreen::Show(ITVSchedule* Schedule, ISolvanScreen** Result) {
  // The members are replaced only once a new screen exists, so a failed or empty NewScreen leaves
  // the earlier screen and recording in place. The data is filled in before the screen is shown.
  return Safe(
      [&] {
        if (!Schedule) throw solvan::com::ComError(E_INVALIDARG, "No recording to show");
        if (!system_) return;
        ComPtr<ISolvanScreen> screen;
        OleCheck(system_->NewScreen(kScheduleScreenName, nullptr, screen.put()));
        if (!screen) return;
        screen_ = screen;
        schedule_ = ComPtr<ITVSchedule>(Schedule);
        FillScheduleScreen();
        OleCheck(screen_->Show());
        CopyToOut(screen_, Result);
      },
      Result);
}

void TTVScheduleScreen::FillScheduleScreen() {
  if (!screen_ || !schedule_) return;
  std::string title;
  DATE start = 0, end = 0;
  VARIANT_BOOL deleted = VARIANT_FALSE, running = VARIANT_FALSE, elapsed = VARIANT_FALSE;
  OleCheck(schedule_->get_Title(&title));
  OleCheck(schedule_->get_StartTime(&start));
  OleCheck(schedule_->get_EndTime(&end));
  OleCheck(schedule_->get_IsDeleted(&deleted));
  OleCheck(schedule_->get_IsInProgress(&running));
  OleCheck(schedule_->get_HasElapsed(&elapsed));
  OleCheck(screen_->BeginUpdate());
  try {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    if (data) {
      OleCheck(data->put_Values(Variant("title"), Variant(title)));
      OleCheck(data->put_Values(Variant("program-record"), Variant(Yes(deleted) ? "N" : "Y")));
      OleCheck(data->put_Values(Variant("program-start-time"), Variant::FromDate(start)));
      OleCheck(data->put_Values(Variant("program-duration"), Variant(DurationText(start, end))));
      ComPtr<ITVChannel> channel;
      OleCheck(schedule_->GetChannel(channel.put()));
      if (channel) {
        ComPtr<ISolvanItem> values;
        OleCheck(channel->GetAsSolvanItem(values.put()));
        if (values) OleCheck(data->CopyFrom(values.get()));
      }
    }
  } catch (...) {
    // EndUpdate must match BeginUpdate on the failure path too, so the error is rethrown only
    // after the update is closed.
    OleCheck(screen_->EndUpdate());
    throw;
  }
  OleCheck(screen_->EndUpdate());
  // A recording in progress that is neither deleted nor elapsed gets all three actions; one that
  // is over loses "cancel" and "record-options".
  const bool changeable = !Yes(deleted) && !Yes(elapsed);
  OleCheck(screen_->put_ActionVisible("watch", Bool(!Yes(deleted) && Yes(running))));
  OleCheck(screen_->put_ActionVisible("cancel", Bool(changeable)));
  OleCheck(screen_->put_ActionVisible("record-options", Bool(changeable)));
}

// ---- Messages ----

void TTVScheduleScreen::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (!message) return;
  VARIANT_BOOL yes = VARIANT_FALSE;
  // With no screen yet, the flag stays false and the message takes the path for foreign messages.
  if (screen_) OleCheck(message->IsFromScreen(screen_.get(), &yes));
  if (Yes(yes)) {
    OleCheck(message->IsAction(&yes));
    if (!Yes(yes)) return;
    Variant action;
    OleCheck(message->get_Values(Variant("action"), &action));
    HandleAction(system, solvan::oleauto::VariantToString(action));
    return;
  }
  if (SubjectIs(message, kProgramChanged)) {
    OleCheck(message->Exists("schedule-id", &yes));
    if (Yes(yes)) {
      Variant id;
      OleCheck(message->get_Values(Variant("schedule-id"), &id));
      // An unreadable id becomes -1 rather than 0, since 0 would reload whatever is shown.
      ReloadShownSchedule(VarToIntDef(id, -1));
    }
  }
  // The helpers' answers are dropped, so they cannot alter the result OnMessage has already set.
  VARIANT_BOOL delivered = VARIANT_TRUE;
  if (record_) OleCheck(record_->OnMessage(system, message, &delivered));
  if (repeating_) OleCheck(repeating_->OnMessage(system, message, &delivered));
}

void TTVScheduleScreen::HandleAction(ISolvanSystem* system, const std::string& action) {
  if (!schedule_) return;
  if (action == "close") {
    CloseScreen();
  } else if (action == "watch") {
    int32_t channel = 0;
    OleCheck(schedule_->get_ChannelID(&channel));
    SendWatch(system, channel);
  } else if (action == "record-options") {
    ShowOptions();
  } else if (action == "cancel") {
    ComPtr<ISolvanScreen> shown;
    OleCheck(record_->CancelSchedule(schedule_.get(), shown.put()));
  }
}

void TTVScheduleScreen::ShowOptions() {
  ComPtr<ITVRepeatingSchedule> series;
  OleCheck(schedule_->GetRepeatingSchedule(listings_.get(), series.put()));
  ComPtr<ISolvanScreen> shown;
  // A recording without a series gets its options from the record screen instead.
  if (!series) {
    OleCheck(record_->RecordSchedule(schedule_.get(), shown.put()));
    return;
  }
  OleCheck(repeating_->ShowOptions("", series.get(), nullptr, schedule_.get(), shown.put()));
  if (!shown) return;
  // The title has to be set here before Show, as the call above was given an empty one.
  SetData(shown.get(), "title", Variant(Translate(system_.get(), "Repeating recording options")));
  OleCheck(shown->Show());
}

void TTVScheduleScreen::ReloadShownSchedule(int32_t schedule_id) {
  if (!schedule_ || !scheduler_) return;
  int32_t id = 0;
  OleCheck(schedule_->get_ID(&id));
  // An id of 0 matches every recording: while 12 is shown, 12 and 0 reload it and 15 is ignored.
  if (schedule_id != id && schedule_id != 0) return;
  ComPtr<ITVSchedule> fresh;
  OleCheck(scheduler_->FindSchedule(id, fresh.put()));
  VARIANT_BOOL deleted = VARIANT_FALSE;
  if (fresh) OleCheck(fresh->get_IsDeleted(&deleted));
  // A recording that can no longer be found is treated like a deleted one.
  if (!fresh || Yes(deleted)) {
    CloseScreen();
    return;
  }
  schedule_ = fresh;
  FillScheduleScreen();
}

void TTVScheduleScreen::CloseScreen() {
  if (!screen_) return;
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(screen_->Close(VARIANT_TRUE, &closed));
}
