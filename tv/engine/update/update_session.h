// The listings update as its channel and programme records see it: the
// connection with the import transaction open, the listings and scheduler on
// that connection, the update log, the statistics counters and the list of
// displaced recordings. ITVListingsUpdateSession is internal to the engine
// (not in the type library).
//
// The listings update (listings_update.h) implements it.
//
// Threading: a session and its records are used on the update's thread
// only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/db/db.h"
#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "interfaces/tv.h"

namespace solvan::tv {

// What the import transaction has learnt of the file, so that a save asks
// it no more than it must: the row ids of names in the lookup tables
// (roles, people, genres) it has read or inserted, and an upper bound of
// the listed programmes' lengths (end minus start as stored), which lets the
// overlap search of a save stop where no listed programme can reach (unknown
// until the first search reads it). It is forgotten when the session
// commits or rolls back; who ends the transaction on the connection itself
// calls Clear.
struct TImportMemo {
  std::unordered_map<std::string, int32_t> roles, people, genres;
  std::optional<int64_t> longest_programme;
  void Clear() { roles.clear(), people.clear(), genres.clear(), longest_programme.reset(); }
};

}  // namespace solvan::tv

struct ITVListingsUpdateSession : IUnknown {
  static constexpr GUID kIID = IID_ITVListingsUpdateSession;
  using BaseInterface = IUnknown;

  virtual solvan::com::ComPtr<IDB> GetDatabase() = 0;
  virtual solvan::com::ComPtr<ITVListings> GetListings() = 0;
  // Null while the listings have no scheduler.
  virtual solvan::com::ComPtr<ITVScheduler> GetScheduler() = 0;
  virtual solvan::com::ComPtr<ILogger> GetLog() = 0;
  virtual void ChannelAdded() = 0;
  virtual void ChannelUpdated() = 0;
  virtual void ChannelFailed() = 0;
  virtual void ChannelRejected() = 0;
  virtual void ProgramAdded() = 0;
  virtual void ProgramSkipped() = 0;
  virtual void ProgramUpdated() = 0;
  virtual void ProgramDeleted() = 0;
  virtual void ProgramFailed() = 0;
  // The list itself: what is added stays in the update.
  virtual solvan::com::ComPtr<ITVProgramList> GetDisplacedRecordings() = 0;
  // Runs `action` once the import has been committed (never after a
  // rollback): for work on files the import read, which a failed update
  // must find again.
  virtual void AfterCommit(std::function<void()> action) = 0;
  virtual solvan::tv::TImportMemo& Memo() = 0;

 protected:
  ~ITVListingsUpdateSession() = default;
};

namespace solvan::tv {

// What the overlap resolution asks of the recordings. The scheduler's form
// (SchedulerRecordings) is the one updates use; tests may give another.
struct TScheduleState {
  bool found = false;
  // Running now, or asked to start: such a schedule is never touched.
  bool recording = false;
};

class TRecordingSchedules {
 public:
  virtual ~TRecordingSchedules() = default;
  virtual TScheduleState Find(int32_t schedule_id) = 0;
  // False when the schedule could not be deleted (nothing changed).
  virtual bool Delete(int32_t schedule_id, const std::string& deleted_by, const std::string& reason) = 0;
  // The new schedule's id, or 0 when the scheduler refused (the old one stays).
  virtual int32_t Reschedule(int32_t schedule_id, int32_t program_id, DATE start, DATE end) = 0;
};

// Over the scheduler; raises "The scheduler is not available" on use when it
// is null.
std::shared_ptr<TRecordingSchedules> SchedulerRecordings(solvan::com::ComPtr<ITVScheduler> scheduler);

struct TUpdateCounters {
  int32_t channels_added = 0, channels_updated = 0, channels_failed = 0, channels_rejected = 0;
  int32_t programs_added = 0, programs_skipped = 0, programs_updated = 0, programs_deleted = 0,
          programs_failed = 0;
};

}  // namespace solvan::tv
