/*
 * Opens a listings file with an import transaction begun on its database, and ends that
 * transaction once. Open wires up the session; the channel and programme records handed out later
 * are each given a counted reference back to it. Commit and Rollback share open_: the first call
 * ends the transaction and later ones return at once. The statistics are text built from counters_
 * at the time of the call.
 */
#include "tv/engine/update/update_session.h"

#include "foundation/text_format.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/update/new_channel.h"
#include "tv/engine/update/new_program.h"

namespace {

// Lines as they are logged, without the date and thread prefix.
class TPlainLinesLogger final : public TStringsLogger {
 public:
  using TStringsLogger::TStringsLogger;

 protected:
  std::string GetLinePrefix() override { return std::string(); }
};

}  // namespace

ComPtr<TTVUpdateSession> TTVUpdateSession::Open(const std::string& file_name, int32_t lineup_id) {
  ComPtr<TTVUpdateSession> session = MakeCom<TTVUpdateSession>();
  ComPtr<TTVListings> listings(new TTVListings(file_name, lineup_id));
  session->listings_ = listings;
  session->db_ = listings->Database();
  ComPtr<ITVScheduler> scheduler;
  // A failed GetScheduler does not fail Open; the session goes on without a scheduler.
  if (SUCCEEDED(listings->GetScheduler(scheduler.put()))) session->scheduler_ = scheduler;
  // The logger is given a pointer to lines_, so it must not be used after the session is gone.
  session->log_ = ComPtr<ILogger>(new TPlainLinesLogger(&session->lines_));
  session->displaced_ = ComPtr<ITVProgramList>(new TTVProgramList());
  session->db_->BeginTransaction();
  // Set last: until the transaction has begun there is nothing for Commit or Rollback to end.
  session->open_ = true;
  return session;
}

ComPtr<ITVNewChannel> TTVUpdateSession::NewChannel() {
  return ComPtr<ITVNewChannel>(new TTVNewChannel(ComPtr<ITVListingsUpdateSession>(this)));
}

ComPtr<ITVNewProgram> TTVUpdateSession::NewProgram() {
  return ComPtr<ITVNewProgram>(new TTVNewProgram(ComPtr<ITVListingsUpdateSession>(this), recordings_));
}

void TTVUpdateSession::Commit() {
  if (!open_) return;
  open_ = false;
  db_->Commit();
}

void TTVUpdateSession::Rollback() {
  if (!open_) return;
  open_ = false;
  db_->Rollback();
}

std::string TTVUpdateSession::ChannelStats() const {
  const auto& c = counters_;
  return Format("Channel stats : %d added : %d rejected : %d updated : %d failed",
                {c.channels_added, c.channels_rejected, c.channels_updated, c.channels_failed});
}

std::string TTVUpdateSession::ProgramStats() const {
  const auto& c = counters_;
  return Format("Program stats : %d added : %d skipped  : %d deleted : %d updated : %d failed",
                {c.programs_added, c.programs_skipped, c.programs_deleted, c.programs_updated, c.programs_failed});
}
