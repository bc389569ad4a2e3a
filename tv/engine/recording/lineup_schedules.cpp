/*
 * Keeps the recording schedules of one lineup in step with the database and runs its timed work.
 * The constructor walks from lineup to listings to scheduler, sizes the tuner table, arms a
 * repeating poll and makes the first check. Each poll compares the scheduler's version number with
 * the last one seen and reloads on a difference; a failure drops and reopens the listings. Every
 * timer arrives in OnTimer, which picks the operation by the timer's name.
 */
#include "tv/engine/recording/lineup_schedules.h"

#include <stdexcept>

#include "foundation/locale/date_format.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "tv/engine/recording/com_read.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FormatArg;

using solvan::tv::rec::Obj;
using solvan::tv::rec::Prop;

namespace {

// Used both to arm the poll and to recognise it in OnTimer, so the two cannot drift apart.
constexpr const char* kCheckVersionTimer = "check-version";

// In this pattern "nn" stands for minutes, since "mm" is the month. The fixed English settings
// keep log lines alike whatever the user's locale.
std::string LogDateTime(DATE value) {
  return solvan::locale::FormatDateTime("yyyy-mm-dd hh:nn:ss", value, solvan::locale::EnglishFormatSettings());
}

}  // namespace

TLineupSchedules::TLineupSchedules(ISolvanSystem* system, ILogger* logger, ITVLineup* lineup, bool make_space,
                                   int32_t min_free_space_gb, PrepareTimers prepare_timers)
    : System(system), Logger(logger), Lineup(lineup) {
  // Checked first because the calls below go through Lineup; each later link is likewise tested
  // before it is used.
  if (!Lineup) throw std::invalid_argument("Lineup is nil");
  LineupName = Prop(Lineup.get(), &ITVLineup::get_Name);
  Listings = Obj(Lineup.get(), &ITVLineup::GetListings);
  if (!Listings) throw std::runtime_error("The lineup has no listings");
  Scheduler = Obj(Listings.get(), &ITVListings::GetScheduler);
  if (!Scheduler) throw std::runtime_error("The listings have no scheduler");
  lineup_id_ = Prop(Listings.get(), &ITVListings::get_ID);

  // CheckVersion rejects -1 as a version, so this value matches no accepted one and the first
  // successful read always leads to a load.
  LastDataVersion = -1;
  // Set before prepare_timers receives the manager. The member function takes its arguments in
  // another order than the callback, so they are rearranged here.
  Timers.OnTimer = [this](int32_t timer_id, int32_t tag, int32_t count, ISolvanItem* data, const std::string& name) {
    OnTimer(timer_id, tag, name, data, count);
  };
  if (prepare_timers) prepare_timers(Timers);
  NextRecordingTime = 0;
  MakeSpace = make_space;
  // Gigabytes of 1024 * 1024 * 1024 bytes: 10 becomes 10737418240, which needs the 64-bit type.
  MinFreeSpace = static_cast<int64_t>(min_free_space_gb) * 1073741824LL;

  const int32_t tuner_count = Prop(Scheduler.get(), &ITVScheduler::get_TunerCount);
  // Without a tuner the object still comes into being, but the return skips the poll and the first
  // check, and Tuners stays empty.
  if (tuner_count < 1) {
    LogFmt("BAD : Lineup \"%s\" does not have a tuner", {LineupName});
    return;
  }
  LogFmt("STARTUP : Starting scheduler for lineup \"%s\" with %d tuner(s)", {LineupName, tuner_count});
  Tuners.resize(static_cast<size_t>(tuner_count));
  // Tuner ids count from 1 while the vector counts from 0: Tuners[0] holds tuner 1.
  for (size_t i = 0; i < Tuners.size(); ++i) Tuners[i].TunerID = static_cast<int32_t>(i + 1);
  // Armed before the first check, so a first check that fails is retried.
  ArmPoll();
  CheckVersion();
}

// The timer callback captures this, so the timers are stopped before the members it uses are
// destroyed.
TLineupSchedules::~TLineupSchedules() { Timers.KillAllTimers(); }

void TLineupSchedules::Log(const std::string& text) {
  if (Logger) Logger->Log(text);
}

void TLineupSchedules::LogFmt(std::string_view format, std::initializer_list<FormatArg> args) {
  if (Logger) Logger->LogFmt(format, args);
}

void TLineupSchedules::ArmPoll() {
  Timers.AddIntervalTimer(TTimerManager::Seconds, 3, false, nullptr, kCheckVersionTimer, 0, 0);
}

// The schedule must not be null. Each property is read through Prop, so a failing getter raises
// and no partial text is returned.
std::string TLineupSchedules::DescribeSchedule(ITVSchedule* schedule) {
  return Format("\"%s\" : %s to %s : id %d : pgm id %d : tuner %d : chnl %d",
                {Prop(schedule, &ITVSchedule::get_Title), LogDateTime(Prop(schedule, &ITVSchedule::get_StartTime)),
                 LogDateTime(Prop(schedule, &ITVSchedule::get_EndTime)), Prop(schedule, &ITVSchedule::get_ID),
                 Prop(schedule, &ITVSchedule::get_ProgramID), Prop(schedule, &ITVSchedule::get_TunerID),
                 Prop(schedule, &ITVSchedule::get_ChannelID)});
}

// Searches the tuners first, so a schedule already loaded is returned as the very object the tuner
// holds; only then is the scheduler asked.
ComPtr<ITVSchedule> TLineupSchedules::FindSchedule(int32_t schedule_id) {
  for (const TTunerSchedules& tuner : Tuners) {
    if (tuner.Current && Prop(tuner.Current.get(), &ITVSchedule::get_ID) == schedule_id) return tuner.Current;
    if (!tuner.Schedules) continue;
    const int32_t count = Prop(tuner.Schedules.get(), &ITVScheduleList::get_Count);
    for (int32_t i = 0; i < count; ++i) {
      ITVSchedule* raw = nullptr;
      OleCheck(tuner.Schedules->get_Items(i, &raw));
      // The getter hands over a reference, and Attach takes it without adding another, so each
      // pass of the loop releases what it fetched.
      ComPtr<ITVSchedule> schedule = ComPtr<ITVSchedule>::Attach(raw);
      if (schedule && Prop(schedule.get(), &ITVSchedule::get_ID) == schedule_id) return schedule;
    }
  }
  // Scheduler is null after a failed reopening; the search then ends with no result instead of an
  // error.
  if (!Scheduler) return nullptr;
  ITVSchedule* raw = nullptr;
  OleCheck(Scheduler->FindSchedule(schedule_id, &raw));
  return ComPtr<ITVSchedule>::Attach(raw);
}

void TLineupSchedules::CheckVersion() {
  try {
    if (!Scheduler) throw std::runtime_error("Scheduler is nil");
    const int32_t version = Prop(Scheduler.get(), &ITVScheduler::get_ScheduleVersion);
    // -1 is also the mark for "nothing loaded"; let through, it could equal LastDataVersion and
    // pass as unchanged.
    if (version == -1) throw std::runtime_error("New data version is -1");
    // Any difference counts, a lower number too, as can happen when the database is replaced.
    if (version != LastDataVersion) {
      try {
        LoadSchedules();
      } catch (...) {
        LastDataVersion = version;
        throw;
      }
      LastDataVersion = version;
    }
  } catch (const std::exception& e) {
    LogFmt("BAD : Failed to check schedule version for lineup \"%s\" : %s", {LineupName, std::string(e.what())});
    ReopenListings();
  }
}

void TLineupSchedules::ReopenListings() {
  Log("WARN : Re-opening listings DB");
  Scheduler = nullptr;
  Listings = nullptr;
  // Forces a reload after reopening, even if the version is the same as before: 7 then differs
  // from -1.
  LastDataVersion = -1;
  try {
    Listings = Obj(Lineup.get(), &ITVLineup::GetListings);
    if (Listings) Scheduler = Obj(Listings.get(), &ITVListings::GetScheduler);
  } catch (const std::exception& e) {
    // The poll stays armed: the next one tries again ("Scheduler is nil").
    Scheduler = nullptr;
    Listings = nullptr;
    LogFmt("BAD : Failed to re-open listings DB for lineup \"%s\" : %s", {LineupName, std::string(e.what())});
    return;
  }
  Log("WARN : Listings DB re-opened");
}

// Only the name decides; the ids and the count are ignored, and an unknown name does nothing.
void TLineupSchedules::OnTimer(int32_t, int32_t, const std::string& name, ISolvanItem* data, int32_t) {
  try {
    if (name == kCheckVersionTimer)
      CheckVersion();
    else if (name == "start-recording")
      StartRecording(data);
    else if (name == "warn-recording")
      WarnRecording(data);
    else if (name == "stop-recording")
      StopRecording(data);
    else if (name == "wakeup-call")
      WakeUpTuners(data);
  } catch (const std::exception& e) {
    // An error ends the timer's operation; the engine goes on.
    if (Logger) Logger->LogException("BAD : Timer \"" + name + "\"", e);
  }
}

// Treats a successful call that yields no message as an error, so callers can use the result
// without a null check.
ComPtr<ISolvanMessage> TLineupSchedules::NewMessage(const std::string& subject) {
  ComPtr<ISolvanMessage> message;
  OleCheck(System->NewMessage(subject, message.put()));
  if (!message) throw std::runtime_error("The host made no message \"" + subject + "\"");
  return message;
}

// Sends the current NextRecordingTime, which is 0 from construction until a time is set, to the
// handle of the host system itself.
void TLineupSchedules::SendNextRecordingTime() {
  ComPtr<ISolvanMessage> message = NewMessage("tv-scheduler.event.time-of-next-recording-updated");
  OleCheck(message->put_Values(Variant("time-of-next-recording"), Variant(NextRecordingTime)));
  OleCheck(message->SendTo(Prop(System.get(), &ISolvanSystem::get_Handle)));
}
