// TTVScheduler: the one door through which every client reads and changes
// the one-off recordings of a lineup's listings database. It keeps no
// schedules in memory: schedulers in several objects and processes see one
// another's work through the file, and every add or delete raises the
// "schedule-data-version" parameter in the same transaction, which is how
// the recording engines learn that they must reload.
//
// Writers begin with the non-raising begin: while another connection
// writes, an add answers TV_ADD_SCHEDULE_BUSY and a delete false at once.
// Inside a caller's transaction every operation is a savepoint of its own,
// so an inner failure undoes exactly its own writes.
//
// Texts reach SQL as bound values only.
//
// Threading: used on the thread of its apartment; nothing is locked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/schedule/tv_schedule.h"

class TTVRepeatingSchedule;
class TTVRepeatingScheduleList;

// A refusal with its result code; it never leaves the scheduler, whose
// operations turn it into their result object.
class EAddSchedule : public std::runtime_error {
 public:
  EAddSchedule(TV_ADD_SCHEDULE_RESULT code, const std::string& message) : std::runtime_error(message), Code(code) {}
  TV_ADD_SCHEDULE_RESULT Code;
};

class TTVScheduler final : public TSolvanTVImpl<ITVScheduler> {
 public:
  // Over an open listings connection; listings may be null. The tuner count
  // of the lineup is read once, from the tuner configuration file.
  TTVScheduler(ITVListings* listings, solvan::com::ComPtr<IDB> db, int32_t lineup_id);
  // The same with a given tuner count.
  TTVScheduler(ITVListings* listings, solvan::com::ComPtr<IDB> db, int32_t lineup_id, int32_t tuner_count);

  HRESULT SetTunerCount(int32_t TunerCount, VARIANT_BOOL* Result) override;
  HRESULT CreateSchedule(ITVSchedule** Result) override;
  HRESULT GetSchedules(ITVScheduleList** Result) override;
  HRESULT AddSchedule(ITVSchedule* Schedule, ITVScheduleResult** Result) override;
  HRESULT DeleteSchedule(int32_t ScheduleID, const std::string& DeletedBy, const std::string& Reason,
                         VARIANT_BOOL* Result) override;
  HRESULT FindSchedule(int32_t ScheduleID, ITVSchedule** Result) override;
  HRESULT GetDeletedSchedules(ITVScheduleList** Result) override;
  HRESULT SetScheduleStatus(int32_t ScheduleID, const std::string& Status, VARIANT_BOOL* Result) override;
  HRESULT get_ScheduleVersion(int32_t* Value) override;
  HRESULT GetSchedulesForTuner(int32_t TunerID, ITVScheduleList** Result) override;
  HRESULT Reschedule(int32_t ScheduleID, int32_t NewProgramID, DATE NewProgramStartTime, DATE NewProgramEndTime,
                     ITVSchedule** NewSchedule, ITVScheduleResult** Result) override;
  HRESULT CreateScheduleFromScheduleAndProgram(ITVSchedule* ExistingSchedule, ITVProgram* Prog,
                                               ITVSchedule** Result) override;
  HRESULT get_TunerCount(int32_t* Value) override;
  HRESULT GetLostSchedules(ITVScheduleList** Result) override;
  HRESULT GetSchedulesForTimeSlice(DATE StartTime, DATE EndTime, ITVScheduleList** Result) override;
  HRESULT ClearLostSchedules() override;
  HRESULT GetConflictsForSchedule(ITVSchedule* Schedule, ITVScheduleResult** Result) override;
  // Repeating schedules. Deleting one or prioritising keeps its schedules
  // that record now: they stay (a deleted rule's as one-off schedules).
  HRESULT CreateRepeatingSchedule(ITVRepeatingSchedule** Result) override;
  HRESULT FindRepeatingSchedule(int32_t RepeatingScheduleID, ITVRepeatingSchedule** Result) override;
  HRESULT GetRepeatingSchedules(ITVRepeatingScheduleList** Result) override;
  HRESULT DeleteRepeatingSchedule(int32_t RepeatingScheduleID, const std::string& DeletedBy,
                                  const std::string& Reason, VARIANT_BOOL* Result) override;
  HRESULT PrioritizeRepeatingSchedules(const solvan::oleauto::Variant& RepeatingScheduleIDs, std::string* Error,
                                       ITVRSPrioritizeResult** Results, VARIANT_BOOL* Result) override;
  HRESULT LogRecordedProgram(ITVProgram* Prog) override;
  HRESULT HasBeenRecorded(ITVProgram* Prog, VARIANT_BOOL* Result) override;
  HRESULT GetConflictsForScheduleFromList(ITVSchedule* Schedule, ITVScheduleList* List,
                                          ITVScheduleResult** Result) override;

  // Raises the schedule version by one (2147483647 is followed by 1) inside
  // the caller's transaction; false when the row is missing or unreadable.
  bool BumpScheduleVersion();
  // The tuners of the lineup in the tuner configuration file; 0 when it is
  // missing or unreadable.
  static int32_t CountConfiguredTuners(int32_t lineup_id);

  // The tuner assignment as a dry run: the same answer as GetConflictsForSchedule,
  // with the tuner it would take in the schedule, but nothing is deleted to free
  // it. Planning asks here, so that showings it later drops cost nobody a tuner.
  solvan::com::ComPtr<TTVScheduleResult> TryAssign(ITVSchedule* schedule) { return Assign(schedule, true); }

  const solvan::com::ComPtr<IDB>& Database() const { return db_; }
  ITVListings* Listings() const { return listings_.get(); }
  // The stored rule made over this scheduler; null when there is none or it
  // cannot be read.
  solvan::com::ComPtr<TTVRepeatingSchedule> FindRule(int32_t rs_id);
  // Every stored rule, highest priority first; empty on any error.
  solvan::com::ComPtr<TTVRepeatingScheduleList> Rules();

 private:
  solvan::com::ComPtr<TTVScheduleResult> Add(ITVSchedule* schedule);
  solvan::com::ComPtr<TTVScheduleResult> Assign(ITVSchedule* schedule, bool dry_run);
  bool Delete(int32_t schedule_id, const std::string& deleted_by, const std::string& reason);
  solvan::com::ComPtr<TTVScheduleResult> Move(int32_t schedule_id, int32_t program_id, DATE start, DATE end,
                                 solvan::com::ComPtr<ITVSchedule>& new_schedule);
  // Null when there is no such row or it cannot be read.
  solvan::com::ComPtr<TTVSchedule> Find(int32_t schedule_id);
  solvan::com::ComPtr<TTVScheduleList> TimeSlice(DATE start, DATE end);
  solvan::com::ComPtr<TTVScheduleList> TimeSliceByInstants(DATE start, DATE end);
  // Bounds on the length of every active schedule (in packed steps and in
  // seconds), read again whenever anything may have written the table since.
  void RefreshLengthBounds();
  void WidenLengthBounds(int64_t start, int64_t end);
  void MarkOwnWrite(int64_t start, int64_t end);
  // What the connection has seen written, by itself or by others.
  std::pair<int64_t, int64_t> WriteMark();

  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<IDB> db_;
  int32_t lineup_id_;
  int32_t tuner_count_;
  bool bounds_known_ = false;
  std::pair<int64_t, int64_t> bounds_mark_{-1, -1};
  int64_t longest_ = 0;
  int64_t shortest_ = 0;
  int64_t longest_seconds_ = 0;
  bool readings_ok_ = true;  // every active time is a packed time of 1980 to 2043
};
