// The reload: each tuner's schedules, their soft padding, the missed ones,
// the published tuner states and the four timers of each tuner's next
// schedule.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/recording/com_read.h"
#include "tv/engine/recording/lineup_schedules.h"
#include "tv/engine/recording/recording_item.h"
#include "tv/engine/schedule/tv_schedule.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using solvan::tv::ClockNowUnix;
using solvan::tv::LocalReadingToUnix;
using solvan::tv::NowStep;
using solvan::tv::ReadingStep;
using solvan::tv::ShiftReading;
using solvan::tv::TReadingEdge;
using solvan::tv::rec::Obj;
using solvan::tv::rec::Prop;

namespace {

// When a schedule's recording starts: its start, or now when that has come.
struct TStartAt {
  DATE Reading = 0;
  int64_t Instant = 0;  // seconds since the epoch
};

// Both fields describe the same moment. A start still ahead keeps its own reading; once it has
// come, one clock reading fills both fields, so a late start counts from now and not from a time
// already past.
TStartAt StartAtOf(ITVSchedule* schedule) {
  const DATE start = Prop(schedule, &ITVSchedule::get_StartTime);
  if (ReadingStep(start, TReadingEdge::Opening) > NowStep())
    return TStartAt{start, LocalReadingToUnix(start, TReadingEdge::Opening)};
  const int64_t now = ClockNowUnix();
  return TStartAt{DateFromUnix(now), now};
}

int64_t EndInstantOf(ITVSchedule* schedule) {
  return LocalReadingToUnix(Prop(schedule, &ITVSchedule::get_EndTime), TReadingEdge::Closing);
}

// "hh:nn:ss" of a span; the hours wrap past 23 and a negative span reads 0.
std::string SpanText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // 90061 seconds leave 3661 here, which prints as 01:01:01: a whole day is dropped from the text,
  // while the duration value keeps it.
  seconds %= 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

// Returns a snapshot that holds its own references, so the caller may remove entries from the list
// while walking it. An index in the snapshot matches the list only as long as nothing before it
// has been removed.
std::vector<ComPtr<ITVSchedule>> ScheduleItems(ITVScheduleList* list) {
  std::vector<ComPtr<ITVSchedule>> items;
  const int32_t count = Prop(list, &ITVScheduleList::get_Count);
  for (int32_t i = 0; i < count; ++i) {
    ITVSchedule* raw = nullptr;
    OleCheck(list->get_Items(i, &raw));
    items.push_back(ComPtr<ITVSchedule>::Attach(raw));
  }
  return items;
}

// Timers are armed in milliseconds, the rest of this file counts in seconds. The product needs 64
// bits: seconds since the epoch times 1000 do not fit in 32.
int64_t MillisOf(int64_t unix_seconds) { return unix_seconds * 1000; }

// The values every request of a schedule starts with.
void PutScheduleKeys(TDictionary* item, ITVSchedule* schedule, int32_t lineup_id) {
  item->SetValue("schedule-id", Variant(Prop(schedule, &ITVSchedule::get_ID)));
  item->SetValue("tuner-id", Variant(Prop(schedule, &ITVSchedule::get_TunerID)));
  item->SetValue("lineup-id", Variant(lineup_id));
  item->SetValue("channel-id", Variant(Prop(schedule, &ITVSchedule::get_ChannelID)));
  item->SetValue("program-id", Variant(Prop(schedule, &ITVSchedule::get_ProgramID)));
  item->SetValue("caption", Variant(Prop(schedule, &ITVSchedule::get_Title)));
}

// The request item of a tuner's next schedule.
ComPtr<TDictionary> RequestItem(ITVSchedule* schedule, const TStartAt& start_at, int32_t lineup_id) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  PutScheduleKeys(item.get(), schedule, lineup_id);
  const DATE end = Prop(schedule, &ITVSchedule::get_EndTime);
  // Counts from the effective start, so a request made late covers what is left: 20:00 to 21:00
  // loaded at 20:15 gives 2700 seconds, a duration-text of 00:45:00 and 45 duration-minutes.
  const int64_t span = EndInstantOf(schedule) - start_at.Instant;
  item->SetValue("duration", Variant(std::fabs(static_cast<double>(span))));
  item->SetValue("duration-text", Variant(SpanText(span)));
  item->SetValue("start-time", Variant::FromDate(start_at.Reading));
  item->SetValue("end-time", Variant::FromDate(end));
  item->SetValue("program-filename", Variant(TLineupSchedules::GetRecordingFileName(schedule)));
  // Ties to even, as the default rounding mode does.
  item->SetValue("duration-minutes", Variant(static_cast<int64_t>(std::nearbyint(std::fabs(span / 60.0)))));
  item->SetValue("quality", Variant(Prop(schedule, &ITVSchedule::get_Quality)));
  if (ComPtr<ITVChannel> channel = Obj(schedule, &ITVSchedule::GetChannel)) {
    const int32_t number = Prop(channel.get(), &ITVChannel::get_Number);
    item->SetValue("tuner-channel", Variant(number));
    item->SetValue("channel-number", Variant(number));
    item->SetValue("channel-frequency", Variant(Prop(channel.get(), &ITVChannel::get_Frequency)));
  }
  ComPtr<ISolvanItem> tags = BuildRecordingItem(schedule, item.get(), "tag:");
  OleCheck(item->CopyFrom(tags.get()));
  return item;
}

// The shorter item of a stop that a reload sends for a recording whose
// schedule went away.
ComPtr<TDictionary> StopItem(ITVSchedule* schedule, int32_t lineup_id) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  PutScheduleKeys(item.get(), schedule, lineup_id);
  const DATE start = Prop(schedule, &ITVSchedule::get_StartTime);
  const DATE end = Prop(schedule, &ITVSchedule::get_EndTime);
  // Measured from the schedule's own start even when that is past, unlike RequestItem, which then
  // counts from now.
  const int64_t span = EndInstantOf(schedule) - LocalReadingToUnix(start, TReadingEdge::Opening);
  item->SetValue("duration", Variant(std::fabs(static_cast<double>(span))));
  item->SetValue("duration-text", Variant(SpanText(span)));
  item->SetValue("start-time", Variant::FromDate(start));
  item->SetValue("end-time", Variant::FromDate(end));
  return item;
}

// Folds the soft padding of neighbouring schedules into their times, within
// the gaps between them (the earlier one's padding after first), and never
// before now for the first.
void FoldPadding(const std::vector<ComPtr<ITVSchedule>>& schedules) {
  // The list must be in start order. Walking from last to first keeps each gap true: the earlier
  // neighbour's end is still unpadded when the gap is measured, and its padding after has been
  // capped by the time its own turn comes. Walking forward would measure from ends that already
  // include padding.
  for (size_t k = schedules.size(); k-- > 0;) {
    ITVSchedule* s = schedules[k].get();
    ITVSchedule* p = k > 0 ? schedules[k - 1].get() : nullptr;
    const DATE start = Prop(s, &ITVSchedule::get_StartTime);
    const int64_t start_instant = LocalReadingToUnix(start, TReadingEdge::Opening);
    int64_t ref_step, ref_instant;
    if (p) {
      const DATE ref = Prop(p, &ITVSchedule::get_EndTime);
      ref_step = ReadingStep(ref, TReadingEdge::Closing);
      ref_instant = LocalReadingToUnix(ref, TReadingEdge::Closing);
    } else {
      // The first schedule has no neighbour, so its gap runs from now; a start that has come has a
      // gap of 0 and loses its padding before.
      ref_step = NowStep();
      ref_instant = ClockNowUnix();
    }
    // The gap is in seconds, like the paddings, and is 0 for schedules that touch or overlap.
    // Example: the earlier one ends 19:58 with 90 seconds after, this one starts 20:00 with 300
    // before. The gap of 120 cuts 300 to 120 and leaves 90; the soft times then overlap by 90, so
    // 120 becomes 30 and both meet at 19:59:30.
    int64_t gap = ref_step >= ReadingStep(start, TReadingEdge::Opening) ? 0 : start_instant - ref_instant;
    if (gap < 0) gap = 0;
    if (gap < Prop(s, &ITVSchedule::get_SoftPaddingBefore)) OleCheck(s->put_SoftPaddingBefore(static_cast<int32_t>(gap)));
    if (p) {
      if (gap < Prop(p, &ITVSchedule::get_SoftPaddingAfter)) OleCheck(p->put_SoftPaddingAfter(static_cast<int32_t>(gap)));
      const DATE p_soft_end = Prop(p, &ITVSchedule::get_SoftEndTime);
      const DATE s_soft_start = Prop(s, &ITVSchedule::get_SoftStartTime);
      if (ReadingStep(p_soft_end, TReadingEdge::Closing) > ReadingStep(s_soft_start, TReadingEdge::Opening)) {
        int64_t overlap = LocalReadingToUnix(p_soft_end, TReadingEdge::Closing) -
                          LocalReadingToUnix(s_soft_start, TReadingEdge::Opening);
        const int32_t before = Prop(s, &ITVSchedule::get_SoftPaddingBefore);
        overlap = std::min<int64_t>(overlap, before);
        OleCheck(s->put_SoftPaddingBefore(static_cast<int32_t>(before - overlap)));
      }
    }
    const int32_t before = Prop(s, &ITVSchedule::get_SoftPaddingBefore);
    // For every schedule but the last, this was capped in the previous round by the gap to the
    // next one.
    const int32_t after = Prop(s, &ITVSchedule::get_SoftPaddingAfter);
    OleCheck(s->put_StartTime(ShiftReading(start, -int64_t{before}, TReadingEdge::Opening)));
    OleCheck(s->put_EndTime(ShiftReading(Prop(s, &ITVSchedule::get_EndTime), after, TReadingEdge::Closing)));
    // The padding is now part of the times; left in place, it would count again for whoever reads
    // the soft times.
    OleCheck(s->put_SoftPaddingBefore(0));
    OleCheck(s->put_SoftPaddingAfter(0));
  }
}

}  // namespace

// Works in two passes. The first loads, pads and prunes each tuner's list; the second publishes
// each tuner's state, arms the timers of the first schedule in its list and settles Current.
// Failures throw out of either pass and leave the tuners partly reloaded until a later poll loads
// them again.
void TLineupSchedules::LoadSchedules() {
  Log("LOAD : Loading schedules for lineup");
  Timers.KillAllTimers();
  // KillAllTimers has cancelled the poll as well. It is armed again before the calls that can
  // fail, or a failed reload would leave no timer to retry it.
  ArmPoll();

  for (TTunerSchedules& tuner : Tuners) {
    ComPtr<ITVScheduleList> list;
    {
      ITVScheduleList* raw = nullptr;
      OleCheck(Scheduler->GetSchedulesForTuner(tuner.TunerID, &raw));
      list = ComPtr<ITVScheduleList>::Attach(raw);
    }
    if (!list) {
      LogFmt("BAD : Failed to get schedules for tuner %d", {tuner.TunerID});
      // An empty list lets the second pass treat this tuner as idle without a null check.
      list = ComPtr<ITVScheduleList>(MakeCom<TTVScheduleList>().get());
    }
    tuner.Schedules = list;
    FoldPadding(ScheduleItems(list.get()));

    // A schedule that ended unrecorded is missed at once; the one the tuner
    // records keeps a minute's grace for the tuner service's answer.
    const int32_t current_id = tuner.Current ? Prop(tuner.Current.get(), &ITVSchedule::get_ID) : -1;
    const std::vector<ComPtr<ITVSchedule>> items = ScheduleItems(list.get());
    // Backwards, so that removing entry k leaves the indexes still to be visited in step with the
    // snapshot.
    for (size_t k = items.size(); k-- > 0;) {
      ITVSchedule* s = items[k].get();
      if (!Prop(s, &ITVSchedule::get_HasElapsed)) continue;
      const bool recording = Prop(s, &ITVSchedule::get_ID) == current_id;
      // At 60 seconds past the end the recording's schedule still stays, at 61 it goes. The second
      // pass then no longer finds it in the list and, seeing it deleted, sends the tuner a stop.
      if (recording && ClockNowUnix() - EndInstantOf(s) <= 60) continue;
      LogFmt("ELAPSED : Deleting elapsed schedule with status \"%s\" : %s",
             {Prop(s, &ITVSchedule::get_Status), DescribeSchedule(s)});
      VARIANT_BOOL deleted = VARIANT_FALSE;
      OleCheck(Scheduler->DeleteSchedule(Prop(s, &ITVSchedule::get_ID), std::string(solvan::tv::kDeletedBySystem),
                                         std::string(solvan::tv::kReasonMissed), &deleted));
      OleCheck(list->Remove(static_cast<int32_t>(k)));
    }
  }

  NextRecordingTime = 0;
  for (size_t i = 0; i < Tuners.size(); ++i) {
    TTunerSchedules& tuner = Tuners[i];
    const std::string subject = Format("tv.recording-status.tuner-%d", {static_cast<int32_t>(i + 1)});
    ComPtr<TDictionary> status = TDictionary::CreateCounted();
    bool is_current = false;
    const int32_t count = Prop(tuner.Schedules.get(), &ITVScheduleList::get_Count);
    if (count == 0) {
      LogFmt("IDLE : Nothing to record on tuner %d", {tuner.TunerID});
      std::string caption;
      OleCheck(System->Translate("Nothing to record", &caption));
      status->SetValue("caption", Variant(caption));
      status->SetValue("status", Variant("NOTHING"));
      OleCheck(System->PublishData(subject, status.get()));
    } else {
      ITVSchedule* raw = nullptr;
      // Only the first schedule gets timers; the later ones wait for a reload that finds them
      // first.
      OleCheck(tuner.Schedules->get_Items(0, &raw));
      ComPtr<ITVSchedule> first = ComPtr<ITVSchedule>::Attach(raw);
      ITVSchedule* f = first.get();
      const TStartAt start_at = StartAtOf(f);
      is_current = tuner.Current && Prop(tuner.Current.get(), &ITVSchedule::get_ID) == Prop(f, &ITVSchedule::get_ID);
      ComPtr<TDictionary> request = RequestItem(f, start_at, GetLineupID());
      const bool wake = Prop(f, &ITVSchedule::get_WakeUp);
      if (!is_current) {
        Timers.AddTimerAt(0, "start-recording", MillisOf(start_at.Instant), request.get(), wake);
        Log("WAIT : Waiting to start recording : " + DescribeSchedule(f));
        OleCheck(status->CopyFrom(request.get()));
        status->SetValue("status", Variant("WAITING"));
        OleCheck(System->PublishData(subject, status.get()));
        const int64_t now = ClockNowUnix();
        if (wake && now < start_at.Instant - 30)
          Timers.AddTimerAt(0, "wakeup-call", MillisOf(start_at.Instant - 30), request.get(), true);
        // The warning comes five minutes ahead, or now when less is left: a start 120 seconds away
        // is warned of at once, one 19 seconds away not at all.
        if (now + 20 <= start_at.Instant)
          Timers.AddTimerAt(0, "warn-recording", MillisOf(std::max(now, start_at.Instant - 300)), request.get(), false);
        const int32_t packed = DateTimeToPacked(start_at.Reading);
        // A -1 set by a recording tuner stays, whichever tuners wait after it; 0 means no tuner
        // has set a time yet.
        if (NextRecordingTime == 0)
          NextRecordingTime = packed;
        else if (NextRecordingTime != -1)
          NextRecordingTime = std::min(NextRecordingTime, packed);
      } else {
        // Takes the reloaded object, so that FindSchedule gives the new times.
        tuner.Current = first;
        Log("STATUS : Should be recording : " + DescribeSchedule(f));
        NextRecordingTime = -1;
        OleCheck(status->CopyFrom(request.get()));
        status->SetValue("status", Variant("RECORDING"));
        OleCheck(System->PublishData(subject, status.get()));
      }
      // Armed for a running recording too, because the reload has just cancelled the stop timer it
      // had.
      Timers.AddTimerAt(0, "stop-recording", MillisOf(EndInstantOf(f)), request.get(), wake);
    }

    if (tuner.Current && !is_current) {
      ComPtr<ITVSchedule> current = tuner.Current;
      ITVSchedule* raw = nullptr;
      // Asks the scheduler directly: the engine's own FindSchedule would return the copy in
      // Current and hide a deletion or a move.
      OleCheck(Scheduler->FindSchedule(Prop(current.get(), &ITVSchedule::get_ID), &raw));
      ComPtr<ITVSchedule> stored = ComPtr<ITVSchedule>::Attach(raw);
      bool stop = true;
      if (!stored) {
        Log("DELETED : Current schedule has been PERMANENTLY deleted : " + DescribeSchedule(current.get()));
      } else if (Prop(stored.get(), &ITVSchedule::get_IsDeleted)) {
        Log("DELETED : Current schedule has been deleted : " + DescribeSchedule(current.get()));
      } else if (Prop(stored.get(), &ITVSchedule::get_TunerID) != tuner.TunerID) {
        // Another tuner records it now: this one must not record on unattended.
        LogFmt("MOVED : Current schedule has moved to tuner %d : %s",
               {Prop(stored.get(), &ITVSchedule::get_TunerID), DescribeSchedule(current.get())});
      } else {
        stop = false;
      }
      if (stop) {
        // Built from the copy in Current, whose tuner-id still names this tuner; the stored
        // schedule may be null or name the new one.
        ComPtr<TDictionary> item = StopItem(current.get(), GetLineupID());
        StopRecording(item.get());
      }
      // Cleared after StopRecording, which can still find a deleted schedule through Current.
      tuner.Current = nullptr;
    }
  }

  SendNextRecordingTime();
}
