// The recording engine of one lineup: it keeps each tuner's schedules as the
// scheduler holds them, arms timers for each tuner's next schedule, asks the
// tuner service by messages to start and stop recordings, follows each
// recording through its statuses as the tuner service answers, and
// publishes each tuner's recording status.
//
// It polls the lineup's schedule data version every 3 seconds; every change
// reloads all schedules and re-arms all timers. Lines go to the schedule
// manager's TV log.
//
// Threading: everything runs on the host's message thread (the schedule
// manager's OnMessage and the timer expiries both arrive there); nothing is
// locked. Times are local readings; where one meets the clock, a start (and
// every warning or wake-up taken from it) means its first occurrence, an end
// its last, and a skipped reading the moment of the jump.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "foundation/plugin_kit/timer_manager.h"
#include "interfaces/tv.h"
#include "tv/engine/filing/recording_space.h"

struct TTunerSchedules {
  int32_t TunerID = 0;  // 1-based
  // As the last reload loaded and padded them; null before the first reload.
  solvan::com::ComPtr<ITVScheduleList> Schedules;
  // What the tuner records as far as the engine knows (set by the tuner
  // service's start notification).
  solvan::com::ComPtr<ITVSchedule> Current;
};

class TLineupSchedules {
 public:
  using PrepareTimers = std::function<void(TTimerManager& timers)>;

  // Starts the engine: reads the lineup's listings and scheduler (their
  // errors pass to the caller), logs the tuner count and loads the
  // schedules. A lineup without tuners gets an engine without timers.
  // prepare_timers (tests) runs on the timer manager before its first timer.
  TLineupSchedules(ISolvanSystem* system, ILogger* logger, ITVLineup* lineup, bool make_space,
                   int32_t min_free_space_gb, PrepareTimers prepare_timers = {});
  // Cancels every timer first.
  virtual ~TLineupSchedules();
  TLineupSchedules(const TLineupSchedules&) = delete;
  TLineupSchedules& operator=(const TLineupSchedules&) = delete;

  // The listings' ID, read at creation.
  int32_t GetLineupID() const { return lineup_id_; }
  // "\"title\" : start to end : id %d : pgm id %d : tuner %d : chnl %d".
  std::string DescribeSchedule(ITVSchedule* schedule);
  // The engine's own copy when a tuner holds it (Current first), else the
  // scheduler's; null when neither knows the id.
  solvan::com::ComPtr<ITVSchedule> FindSchedule(int32_t schedule_id);
  // The version poll: reloads when the version changed; any failure is
  // logged and the listings database re-opened, so the next poll reloads.
  void CheckVersion();
  void OnTimer(int32_t timer_id, int32_t tag, const std::string& name, ISolvanItem* data, int32_t count);
  // The reload (called by CheckVersion, which handles its errors).
  void LoadSchedules();

  // Requests to the tuner service, sent from the timers with their item.
  void StartRecording(ISolvanItem* data);
  void WarnRecording(ISolvanItem* data);
  void StopRecording(ISolvanItem* data);
  void WakeUpTuners(ISolvanItem* data);
  // The tuner service's notifications, routed here by "lineup-id". A
  // message that did not come from the tuner service's plug-in is logged as
  // "BAD" and dropped.
  void RecordingStarted(ISolvanMessage* message);
  void RecordingStartFailed(ISolvanMessage* message);
  void RecordingFinished(ISolvanMessage* message);
  // "tv-scheduler.event.time-of-next-recording-updated" to the engine's own plug-in.
  void SendNextRecordingTime();

  // The base name (no folder, no extension) of the schedule's recording file.
  static std::string GetRecordingFileName(ITVSchedule* schedule);

  // ---- Disk space and the media library (lineup_schedules_space.cpp,
  // ---- lineup_schedules_library.cpp) --------------------------------------
  void ApplyKeepAtMost(ITVSchedule* schedule);
  void MakeRoom(const std::string& folder, int32_t minutes, int32_t bitrate, const std::string& file_name,
                int32_t schedule_id);
  void AddReservation(const std::string& file_name, int32_t schedule_id, int64_t size, DATE start, DATE end);
  int64_t GetReservedSpace(const std::string& folder);
  void ReleaseReservation(int32_t schedule_id);
  std::vector<TDeleteCandidate> GetDeleteCandidates(ISLItemList* entries, const std::string& drive);
  void DeleteRecording(const std::string& file_name, ISLSection* section, ISLItem* entry);
  void DeleteRelatedFiles(const std::string& file_name);
  bool GetFreeSpace(const std::string& folder, int64_t& bytes);
  void AddRecordingToLibrary(ITVSchedule* schedule, ISolvanItem* message);
  // The file of each started schedule, and that of the recording starting
  // now: a recording being written is never deleted.
  std::map<int32_t, std::string> RecordingFiles;
  std::string StartingFile;
  // ---- end of the disk space and library block -----------------------------

  solvan::com::ComPtr<ISolvanSystem> System;
  solvan::com::ComPtr<ILogger> Logger;
  std::string LineupName;
  solvan::com::ComPtr<ITVLineup> Lineup;
  solvan::com::ComPtr<ITVListings> Listings;
  solvan::com::ComPtr<ITVScheduler> Scheduler;
  int32_t LastDataVersion = -1;  // -1: reload at the next poll
  TTimerManager Timers;
  std::vector<TTunerSchedules> Tuners;
  // 0: nothing to record; -1: a tuner records; else the packed local
  // date-time of the earliest start of the tuners' next schedules.
  int32_t NextRecordingTime = 0;
  bool MakeSpace = true;
  int64_t MinFreeSpace = 0;  // bytes
  std::vector<SpaceReservation> Reservations;

 private:
  void Log(const std::string& text);
  void LogFmt(std::string_view format, std::initializer_list<solvan::text::FormatArg> args);
  // The check-version poll: every 3 seconds, no wake, no limit.
  void ArmPoll();
  // Re-opens the listings database after a failed poll.
  void ReopenListings();
  // Whether a notification came from the tuner service; logs the refusal.
  bool FromTunerService(ISolvanMessage* message, const char* handler);
  solvan::com::ComPtr<ISolvanMessage> NewMessage(const std::string& subject);
  // The message's lists get one item: a copy of the schedule's Data.
  void AttachScheduleData(ISolvanMessage* message, ITVSchedule* schedule);

  int32_t lineup_id_ = 0;
};

