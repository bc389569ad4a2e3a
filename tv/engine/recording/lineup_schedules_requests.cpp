// The requests to the tuner service and the handlers of its notifications.
#include <cmath>
#include <stdexcept>

#include "foundation/objects/item.h"
#include "foundation/variant_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/recording/com_read.h"
#include "tv/runtime/usage_event.h"
#include "tv/engine/recording/lineup_schedules.h"
#include "tv/engine/schedule/tv_schedule.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;

using solvan::tv::LocalReadingToUnix;
using solvan::tv::TReadingEdge;
using solvan::tv::rec::Obj;
using solvan::tv::rec::Prop;

namespace {

Variant ValueOf(ISolvanItem* item, const char* name) {
  Variant value;
  if (item) OleCheck(item->GetValueDef(name, Variant(), &value));
  return value;
}

int32_t ScheduleIdOf(ISolvanItem* item) { return VarToIntDef(ValueOf(item, "schedule-id"), -1); }

// A message's values as an item (the bus's messages are items too).
ComPtr<ISolvanItem> MessageValues(ISolvanMessage* message) {
  ComPtr<ISolvanItem> values;
  if (message) message->QueryInterface(ISolvanItem::kIID, values.put_void());
  if (!values) throw std::runtime_error("The notification carries no values");
  return values;
}

std::string TextOf(ISolvanItem* item, const char* name) {
  const Variant value = ValueOf(item, name);
  if (value.IsEmpty() || value.IsNull()) return std::string();
  // A value that cannot be turned into text reads as missing, so it does not stop the handling of
  // a notification.
  try {
    return VariantToString(value);
  } catch (const std::exception&) {
    return std::string();
  }
}

// There are two kinds of failure: a failed call throws, while a refusal by the scheduler returns
// false, which the callers log before they go on.
bool SetStatus(ITVScheduler* scheduler, int32_t schedule_id, std::string_view status) {
  VARIANT_BOOL done = VARIANT_FALSE;
  OleCheck(scheduler->SetScheduleStatus(schedule_id, std::string(status), &done));
  return done != VARIANT_FALSE;
}

}  // namespace

void TLineupSchedules::AttachScheduleData(ISolvanMessage* message, ITVSchedule* schedule) {
  ComPtr<ISolvanItem> copy;
  OleCheck(System->NewItem(copy.put()));
  // A schedule without Data still adds an empty item.
  if (ComPtr<ISolvanItem> data = Obj(schedule, &ITVSchedule::get_Data)) OleCheck(copy->CopyFrom(data.get()));
  ComPtr<ISolvanItemList> lists;
  OleCheck(message->get_Lists(lists.put()));
  OleCheck(lists->Add(copy.get()));
}

// Refuses by default: without System, without the origin interface or when the question itself
// fails, accepted stays false. The answer comes from the host; the source name in the message only
// goes to the log.
bool TLineupSchedules::FromTunerService(ISolvanMessage* message, const char* handler) {
  bool accepted = false;
  if (System) {
    ComPtr<ISolvanMessageOrigin> origin;
    if (SUCCEEDED(System->QueryInterface(ISolvanMessageOrigin::kIID, origin.put_void())) && origin) {
      VARIANT_BOOL from = VARIANT_FALSE;
      origin->IsFromPlugin(message, kCLSIDText_TVService, &from);
      accepted = from != VARIANT_FALSE;
    }
  }
  if (!accepted) {
    std::string source;
    int32_t handle = 0;
    OleCheck(message->get_SourceName(&source));
    OleCheck(message->get_SourceHandle(&handle));
    LogFmt("BAD : %s : notification for schedule %d from \"%s\" (%d) is not from the tuner service; ignored",
           {std::string(handler), ScheduleIdOf(MessageValues(message).get()), source, handle});
  }
  return accepted;
}

// Sets START-REQUESTED before the message goes out, so the status that the answer brings, STARTED
// or START-FAILED, comes later and is not overwritten. A refused status is only logged; the
// request is still sent.
void TLineupSchedules::StartRecording(ISolvanItem* data) {
  const int32_t id = ScheduleIdOf(data);
  ComPtr<ITVSchedule> schedule = FindSchedule(id);
  if (!schedule) {
    LogFmt("BAD : Start recording : schedule %d was not found", {id});
    return;
  }
  Log("START : Start recording : " + DescribeSchedule(schedule.get()));
  if (!SetStatus(Scheduler.get(), id, solvan::tv::kStatusStartRequested))
    Log("BAD : Start recording : Failed to set START-REQUESTED status");
  ComPtr<ISolvanMessage> message = NewMessage("tv-tuner.start-recording");
  if (data) OleCheck(message->CopyFrom(data));
  AttachScheduleData(message.get(), schedule.get());
  OleCheck(message->Send());
}

// Like StartRecording, but leaves the schedule's status alone.
void TLineupSchedules::WarnRecording(ISolvanItem* data) {
  const int32_t id = ScheduleIdOf(data);
  ComPtr<ITVSchedule> schedule = FindSchedule(id);
  if (!schedule) {
    LogFmt("BAD : Warn recording : schedule %d was not found", {id});
    return;
  }
  Log("WARN : Warn recording : " + DescribeSchedule(schedule.get()));
  ComPtr<ISolvanMessage> message = NewMessage("tv-tuner.warn-recording");
  if (data) OleCheck(message->CopyFrom(data));
  AttachScheduleData(message.get(), schedule.get());
  OleCheck(message->Send());
}

void TLineupSchedules::StopRecording(ISolvanItem* data) {
  const int32_t id = ScheduleIdOf(data);
  ComPtr<ITVSchedule> schedule = FindSchedule(id);
  if (!schedule) {
    // No return here, unlike the start: the tuner has to be told to stop even when the schedule is
    // gone. The message then carries the caller's values without the schedule's Data.
    LogFmt("BAD : Stop recording : schedule %d was not found", {id});
  } else {
    Log("STOP : Stop recording : " + DescribeSchedule(schedule.get()));
    if (!SetStatus(Scheduler.get(), id, solvan::tv::kStatusStopRequested))
      Log("BAD : Stop recording : Failed to set STOP-REQUESTED status");
  }
  ComPtr<ISolvanMessage> message = NewMessage("tv-tuner.stop-recording");
  if (data) OleCheck(message->CopyFrom(data));
  if (schedule) AttachScheduleData(message.get(), schedule.get());
  OleCheck(message->Send());
  // Goes by the id, so it is done for a schedule that was not found too.
  ReleaseReservation(id);
}

void TLineupSchedules::WakeUpTuners(ISolvanItem* data) {
  Log("WAKEUP : Waking up tuners");
  ComPtr<ISolvanMessage> message = NewMessage("tv-tuner.wake-up");
  if (data) OleCheck(message->CopyFrom(data));
  OleCheck(message->Send());
}

// Makes room first, then marks the schedule STARTED and sets Current, then files the recording and
// publishes the next time. The deletions run under StartingFile and their errors are only logged,
// since the recording is already running.
void TLineupSchedules::RecordingStarted(ISolvanMessage* message) {
  if (!FromTunerService(message, "Recording started")) return;
  const ComPtr<ISolvanItem> item = MessageValues(message);
  ISolvanItem* values = item.get();
  const int32_t id = ScheduleIdOf(values);
  ComPtr<ITVSchedule> schedule = FindSchedule(id);
  if (!schedule) {
    LogFmt("BAD : Recording started : schedule %d was not found", {id});
    return;
  }
  ITVSchedule* s = schedule.get();
  Log("STARTED : Recording started : " + DescribeSchedule(s));
  const std::string file_name = TextOf(values, "program-filename");
  // The file being started is never one to delete.
  StartingFile = file_name;
  try {
    ApplyKeepAtMost(s);
  } catch (const std::exception& e) {
    LogFmt("BAD : Problem with KAM : %s", {std::string(e.what())});
  }
  // The folder keeps its last slash: "/tv/show.ts" gives "/tv/"; a name without a slash gives an
  // empty folder.
  const size_t slash = file_name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : file_name.substr(0, slash + 1);
  int32_t minutes = VarToIntDef(ValueOf(values, "duration-minutes"), -1);
  // A missing, zero or negative length is worked out from the schedule's padded times. Ties round
  // to even: 19:59:30 to 21:00:00 is 60.5 minutes and gives 60.
  if (minutes <= 0) {
    const int64_t span = LocalReadingToUnix(Prop(s, &ITVSchedule::get_EndTime), TReadingEdge::Closing) -
                         LocalReadingToUnix(Prop(s, &ITVSchedule::get_StartTime), TReadingEdge::Opening);
    minutes = static_cast<int32_t>(std::nearbyint(span / 60.0));
  }
  // The unsigned cast sends negative values to the upper limit: -1 turns into 4294967295 and is
  // cut to 18000. Missing and 0 both give 5000.
  uint32_t bitrate = static_cast<uint32_t>(VarToIntDef(ValueOf(values, "bitrate"), 5000));
  if (bitrate == 0) bitrate = 5000;
  if (bitrate > 18000) bitrate = 18000;
  try {
    MakeRoom(folder, minutes, static_cast<int32_t>(bitrate), file_name, id);
  } catch (const std::exception& e) {
    LogFmt("BAD : Problem making room : %s", {std::string(e.what())});
  }
  // Cleared after both deleting steps; the catches above see to it that a std::exception in them
  // does not skip this line.
  StartingFile.clear();
  if (!SetStatus(Scheduler.get(), id, solvan::tv::kStatusStarted))
    Log("BAD : Recording started : Failed to set STARTED status");
  const int32_t tuner_id = Prop(s, &ITVSchedule::get_TunerID);
  for (TTunerSchedules& tuner : Tuners) {
    if (tuner.TunerID != tuner_id) continue;
    LogFmt("SET : Set current schedule for tuner %d", {tuner.TunerID});
    // From here on a reload takes this schedule for the running one; without it, the reload would
    // arm another start for now.
    tuner.Current = schedule;
    break;
  }
  // Follows the setting of Current, so an error thrown here leaves the tuner known as recording.
  AddRecordingToLibrary(s, values);
  // One recording tuner is enough for -1, so no other tuner needs a look; the next reload works
  // the value out anew.
  NextRecordingTime = -1;
  SendNextRecordingTime();
  Log(" ");
  try {
    if (ComPtr<ITVProgram> program = Obj(s, &ITVSchedule::GetProgram)) {
      if (ComPtr<ITVChannel> channel = Obj(program.get(), &ITVProgram::get_Channel)) {
        RecordUsageEvent(System.get(), "rtv",
                         {"cid", Prop(channel.get(), &ITVChannel::get_ExternalID), "pid",
                          Prop(program.get(), &ITVProgram::get_EqualityKey)});
      }
    }
  } catch (...) {
    // Usage reporting never disturbs a recording.
  }
}

void TLineupSchedules::RecordingStartFailed(ISolvanMessage* message) {
  if (!FromTunerService(message, "Recording start failed")) return;
  const ComPtr<ISolvanItem> item = MessageValues(message);
  ISolvanItem* values = item.get();
  const int32_t id = ScheduleIdOf(values);
  ComPtr<ITVSchedule> schedule = FindSchedule(id);
  if (!schedule) {
    LogFmt("BAD : Recording start failed : schedule %d was not found", {id});
    return;
  }
  std::string reason = TextOf(values, "reason");
  if (reason.empty()) reason = "The tuner did not specify a reason";
  LogFmt("START FAILED : Recording start failed : %s : %s", {reason, DescribeSchedule(schedule.get())});
  if (!SetStatus(Scheduler.get(), id, solvan::tv::kStatusStartFailed))
    Log("BAD : Recording start failed : Failed to set START-FAILED status");
  VARIANT_BOOL deleted = VARIANT_FALSE;
  // The schedule has to go: once its start has come, a reload would arm it for now and ask the
  // tuner again. The tuner's reason goes along with the deletion.
  OleCheck(Scheduler->DeleteSchedule(id, std::string(solvan::tv::kDeletedBySystem),
                                     std::string(solvan::tv::kStartProblemReason) + reason, &deleted));
  if (deleted)
    Log("START FAILED : Recording start failed : schedule was deleted");
  else
    Log("BAD : Recording start failed : unable to delete schedule");
  // Reloads now if the version changed, rather than at the next poll, so the tuner's next schedule
  // gets its timers.
  CheckVersion();
}

void TLineupSchedules::RecordingFinished(ISolvanMessage* message) {
  if (!FromTunerService(message, "Recording finished")) return;
  const ComPtr<ISolvanItem> item = MessageValues(message);
  ISolvanItem* values = item.get();
  const int32_t id = ScheduleIdOf(values);
  ComPtr<ITVSchedule> schedule = FindSchedule(id);
  if (!schedule) {
    LogFmt("BAD : Recording finished : schedule %d was not found", {id});
    return;
  }
  ITVSchedule* s = schedule.get();
  const int32_t tuner_id = Prop(s, &ITVSchedule::get_TunerID);
  // Without a tuner-id the notification counts for the schedule's own tuner. After a move from
  // tuner 1 to tuner 2, the stop sent by LoadSchedules makes tuner 1 report 1 while the schedule
  // says 2; going on would finish and delete a schedule that tuner 2 still has to record.
  const int32_t reported_tuner = VarToIntDef(ValueOf(values, "tuner-id"), tuner_id);
  if (reported_tuner != tuner_id) {
    // The tuner it left when it moved stopped: the schedule goes on on its new tuner.
    LogFmt("FINISHED : Recording finished on tuner %d, which no longer records it : %s",
           {reported_tuner, DescribeSchedule(s)});
    return;
  }
  LogFmt("FINISHED : Recording finished : %s", {DescribeSchedule(s)});
  if (!SetStatus(Scheduler.get(), id, solvan::tv::kStatusFinished))
    Log("BAD : Recording finished : Failed to set FINISHED status");
  Log("");
  for (TTunerSchedules& tuner : Tuners) {
    if (tuner.TunerID != tuner_id) continue;
    // The tuner may already record another schedule, which must stay.
    if (tuner.Current && Prop(tuner.Current.get(), &ITVSchedule::get_ID) == id) {
      LogFmt("CLEAR : Cleared current schedule for tuner %d", {tuner.TunerID});
      // Must come before CheckVersion: a reload that still found the deleted schedule in Current
      // would send a stop for a recording that is over.
      tuner.Current = nullptr;
    }
    break;
  }
  ComPtr<ITVProgram> program = Obj(s, &ITVSchedule::GetProgram);
  OleCheck(Scheduler->LogRecordedProgram(program.get()));
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(Scheduler->DeleteSchedule(id, std::string(solvan::tv::kDeletedBySystem),
                                     std::string(solvan::tv::kReasonFinished), &deleted));
  ComPtr<ISolvanMessage> event = NewMessage("tv-scheduler.event.recording-finished");
  OleCheck(event->CopyFrom(values));
  OleCheck(event->Send());
  // Comes last, since a reload replaces the lists and timers; it arms the tuner's next schedule.
  CheckVersion();
}
