// The listings update of one lineup: the update object that the import
// plug-in and the channel and programme records work through, the purge of
// old programmes before the import, the finalizing step after it (commit,
// relocation of displaced recordings, refresh of repeating recordings,
// integrity checks, vacuum) and the run that ties them together.
//
// Everything an import writes is one transaction of the lineup's listings
// connection, from the end of the purge to the finalizing commit or the
// rollback of a failed import.
//
// Threading: an update runs entirely on its caller's thread; the update
// object and its records are used there only and lock nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/import_plugin_factory.h"
#include "tv/engine/update/update_session.h"

// A progress sink that accepts every report.
class TNoProgress final : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  TNoProgress();
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) override;
};

namespace solvan::tv {

// The end of a finalizing step that committed the listings but could not
// move or refresh every recording.
inline constexpr std::string_view kFinalizeProblemsText =
    "The listings import was completed, but there were problems finalizing it, guide data should be ok, but some "
    "scheduled recordings could have been lost.";

}  // namespace solvan::tv

class TTVListingsImportSystem : public TSolvanTVImpl<ITVListingsImportSystem, ITVListingsUpdateSession> {
 public:
  // Opens the lineup's listings over the file (raising the listings
  // database's texts) and takes its connection and scheduler; the temporary
  // folder is the library folder's "tv/temp/".
  TTVListingsImportSystem(const std::string& listings_file, int32_t lineup_id, const std::string& library_folder,
                          solvan::com::ComPtr<ILogger> logger, solvan::com::ComPtr<ISLImportProgress> progress);
  ~TTVListingsImportSystem() override;

  // ITVListingsImportSystem
  HRESULT NewChannel(ITVNewChannel** Result) override;
  HRESULT NewProgram(ITVNewProgram** Result) override;
  HRESULT get_Log(ISolvanLog** Value) override;
  HRESULT get_Listings(ITVListings** Value) override;
  HRESULT get_Progress(ISLImportProgress** Value) override;
  HRESULT get_TemporaryDirectory(std::string* Value) override;

  // ITVListingsUpdateSession
  solvan::com::ComPtr<IDB> GetDatabase() override { return database_; }
  solvan::com::ComPtr<ITVListings> GetListings() override { return listings_; }
  solvan::com::ComPtr<ITVScheduler> GetScheduler() override { return scheduler_; }
  solvan::com::ComPtr<ILogger> GetLog() override { return logger_; }
  void ChannelAdded() override { ++counters_.channels_added; }
  void ChannelUpdated() override { ++counters_.channels_updated; }
  void ChannelFailed() override { ++counters_.channels_failed; }
  void ChannelRejected() override { ++counters_.channels_rejected; }
  void ProgramAdded() override { ++counters_.programs_added; }
  void ProgramSkipped() override { ++counters_.programs_skipped; }
  void ProgramUpdated() override { ++counters_.programs_updated; }
  void ProgramDeleted() override { ++counters_.programs_deleted; }
  void ProgramFailed() override { ++counters_.programs_failed; }
  solvan::com::ComPtr<ITVProgramList> GetDisplacedRecordings() override { return displaced_; }
  void AfterCommit(std::function<void()> action) override { after_commit_.push_back(std::move(action)); }
  solvan::tv::TImportMemo& Memo() override { return memo_; }

  // Programme records reach the recordings through `recordings` when one is
  // set (tests), else through the scheduler.
  void SetRecordings(std::shared_ptr<solvan::tv::TRecordingSchedules> recordings) {
    recordings_ = std::move(recordings);
  }

  // Deletes the programmes that ended more than 2 hours ago in a transaction
  // of its own, then begins the import transaction; false (nothing changed)
  // when either cannot be had.
  bool PurgeOldPrograms();
  // Commits the import and repairs what it did to the recordings. False when
  // some displaced recording or repeating recording could not be handled
  // (the listings stay committed; every recording not moved is listed as
  // lost).
  bool FinalizeUpdate();
  // Rolls the import transaction back when it is still open; its own errors
  // are ignored.
  void RollbackImport();
  // "Channel stats : ..." and "Program stats : ..." into the log.
  void LogStatistics();
  std::string ChannelStats() const;
  std::string ProgramStats() const;
  // The integrity checks with their repairs and verdict, logged; the numbers
  // of problems found and fixed.
  std::pair<int32_t, int32_t> CheckIntegrity();

  const solvan::tv::TUpdateCounters& Counters() const { return counters_; }

 private:
  void Report(int32_t percent, const std::string& text);
  bool RelocateDisplacedRecordings();
  bool RefreshRepeatingSchedules();
  void Vacuum();

 protected:
  // The actions waiting for the commit, run and dropped in order.
  void RunAfterCommit();

  solvan::com::ComPtr<ISLImportProgress> progress_;

 private:
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<IDB> database_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  solvan::com::ComPtr<ILogger> logger_;
  solvan::com::ComPtr<ISolvanLog> log_;
  solvan::com::ComPtr<ITVProgramList> displaced_;
  std::string temporary_folder_;
  std::shared_ptr<solvan::tv::TRecordingSchedules> recordings_;
  std::vector<std::function<void()>> after_commit_;
  solvan::tv::TImportMemo memo_;
  solvan::tv::TUpdateCounters counters_;
};

// An update over a listings file with its transaction begun and its log
// lines kept in memory without prefix: what the records' tests and the
// engine's test program save channels and programmes through.
class TTVUpdateSession final : public TTVListingsImportSystem {
 public:
  // Opens the listings of the file (creating it) and begins the
  // transaction; raises when either fails.
  static solvan::com::ComPtr<TTVUpdateSession> Open(const std::string& file_name, int32_t lineup_id);
  TTVUpdateSession(const std::string& file_name, int32_t lineup_id, std::shared_ptr<TStringList> lines,
                   solvan::com::ComPtr<ILogger> log);

  using TTVListingsImportSystem::NewChannel;
  using TTVListingsImportSystem::NewProgram;
  solvan::com::ComPtr<ITVNewChannel> NewChannel();
  solvan::com::ComPtr<ITVNewProgram> NewProgram();
  // Ends the transaction; nothing once it has ended.
  void Commit();
  void Rollback() { RollbackImport(); }

  // Reports go to `progress` from now on.
  void SetProgress(solvan::com::ComPtr<ISLImportProgress> progress) { progress_ = std::move(progress); }

  // The log lines so far, without prefix.
  const TStringList& LogLines() const { return *lines_; }
  void ClearLog() { lines_->Clear(); }

 private:
  std::shared_ptr<TStringList> lines_;
};

namespace solvan::tv {

// What one update needs to know of its lineup.
struct TListingsUpdateTarget {
  int32_t lineup_id = 0;
  std::string plugin_id;
  solvan::com::ComPtr<ISolvanItem> properties;  // the lineup's own item: what the plug-in writes into it is saved
  std::string library_folder;      // ends in "/": the update logs and temporary files live in its "tv/"
  std::string listings_file;
};

// The update log of a lineup started at `start`:
// "<library>tv/logs/listings.<id>.yyyy-mm-dd-hh-nn-ss.log".
std::string UpdateLogFileName(const std::string& library_folder, int32_t lineup_id, DATE start);

// One listings update from the log to its last line: true on success; on
// failure false with the reason in error_message. Raises only when the log
// folder cannot be prepared (nothing else has happened then). The lineup's
// row is the caller's to write.
bool RunListingsUpdate(const TListingsUpdateTarget& target, DATE start, ISLImportProgress* progress,
                       const TImportPluginSource& plugins, std::string& error_message);

}  // namespace solvan::tv
