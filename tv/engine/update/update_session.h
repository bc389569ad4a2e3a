// The listings update as its channel and programme records see it: the
// connection with the import transaction open, the listings and scheduler on
// that connection, the update log, the statistics counters and the list of
// displaced recordings. ITVListingsUpdateSession is internal to the engine
// (not in the type library).
//
// TTVUpdateSession is the small session that tests and the engine's test
// program drive the records through: it opens a listings file, begins the
// transaction and keeps the log lines without prefix in memory. The listings
// update itself implements the same interface.
//
// Threading: a session and its records are used on the update's thread
// only; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/db/db.h"
#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "interfaces/tv.h"

struct ITVListingsUpdateSession : IUnknown {
  static constexpr GUID kIID = MakeGuid("{2552BE73-B869-47B9-885D-67F1C22793D3}");

  virtual ComPtr<IDB> GetDatabase() = 0;
  virtual ComPtr<ITVListings> GetListings() = 0;
  // Null while the listings have no scheduler.
  virtual ComPtr<ITVScheduler> GetScheduler() = 0;
  virtual ComPtr<ILogger> GetLog() = 0;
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
  virtual ComPtr<ITVProgramList> GetDisplacedRecordings() = 0;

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
std::shared_ptr<TRecordingSchedules> SchedulerRecordings(ComPtr<ITVScheduler> scheduler);

struct TUpdateCounters {
  int32_t channels_added = 0, channels_updated = 0, channels_failed = 0, channels_rejected = 0;
  int32_t programs_added = 0, programs_skipped = 0, programs_updated = 0, programs_deleted = 0,
          programs_failed = 0;
};

}  // namespace solvan::tv

class TTVUpdateSession final : public TComObject<ITVListingsUpdateSession> {
 public:
  // Opens the listings of the file (creating it) and begins the transaction;
  // raises when either fails.
  static ComPtr<TTVUpdateSession> Open(const std::string& file_name, int32_t lineup_id);

  ComPtr<IDB> GetDatabase() override { return db_; }
  ComPtr<ITVListings> GetListings() override { return listings_; }
  ComPtr<ITVScheduler> GetScheduler() override { return scheduler_; }
  ComPtr<ILogger> GetLog() override { return log_; }
  void ChannelAdded() override { ++counters_.channels_added; }
  void ChannelUpdated() override { ++counters_.channels_updated; }
  void ChannelFailed() override { ++counters_.channels_failed; }
  void ChannelRejected() override { ++counters_.channels_rejected; }
  void ProgramAdded() override { ++counters_.programs_added; }
  void ProgramSkipped() override { ++counters_.programs_skipped; }
  void ProgramUpdated() override { ++counters_.programs_updated; }
  void ProgramDeleted() override { ++counters_.programs_deleted; }
  void ProgramFailed() override { ++counters_.programs_failed; }
  ComPtr<ITVProgramList> GetDisplacedRecordings() override { return displaced_; }

  // New records bound to this session; programme records reach the
  // recordings through `recordings` when one is set, else through the
  // scheduler.
  ComPtr<ITVNewChannel> NewChannel();
  ComPtr<ITVNewProgram> NewProgram();
  void SetRecordings(std::shared_ptr<solvan::tv::TRecordingSchedules> recordings) {
    recordings_ = std::move(recordings);
  }

  void Commit();
  void Rollback();

  const solvan::tv::TUpdateCounters& Counters() const { return counters_; }
  // The log lines so far, without prefix.
  const TStringList& LogLines() const { return lines_; }
  void ClearLog() { lines_.Clear(); }
  // "Channel stats : ..." and "Program stats : ..." as the update logs them.
  std::string ChannelStats() const;
  std::string ProgramStats() const;

 private:
  template <class T, class... Args>
  friend ComPtr<T> MakeCom(Args&&... args);
  TTVUpdateSession() = default;

  ComPtr<ITVListings> listings_;
  ComPtr<IDB> db_;
  ComPtr<ITVScheduler> scheduler_;
  TStringList lines_;
  ComPtr<ILogger> log_;
  ComPtr<ITVProgramList> displaced_;
  std::shared_ptr<solvan::tv::TRecordingSchedules> recordings_;
  solvan::tv::TUpdateCounters counters_;
  bool open_ = false;
};
