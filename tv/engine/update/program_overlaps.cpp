/*
 * Settles what a new programme's save does to the programmes already listed on its channel at its
 * time, and computes the key by which a programme is known again. ResolveOverlaps runs one
 * TResolution: it reads the overlapping rows, removes those that are another programme, and
 * answers Insert, Update, Unchanged or Failed. Writing the new programme is left to the caller.
 * Schedules are looked up, moved and deleted through TRecordingSchedules, which
 * TSchedulerRecordings implements on the scheduler. The session is shared state: it holds the memo
 * of the longest programme, the counters, the log and the displaced recordings.
 */
#include "tv/engine/update/program_overlaps.h"

#include <openssl/evp.h>

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/schedule/tv_schedule.h"
#include "tv/engine/search/program_query.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::text::SameAsciiText;

namespace solvan::tv {

namespace {

constexpr const char* kOverlapReason = "Overlaps with program from listings update";

// The listed programmes of the channel that overlap [start, end), by start:
// the time-slice search of the listings, with its values bound so that one
// prepared statement serves every save. A programme that overlaps starts
// before `end`, so it ends at most the longest listed length after it: that
// bound keeps the index search from running over all the channel's later
// programmes (every one of them, when a guide is imported again).
const std::string& OverlapQuery() {
  // Run binds start, channel, end, and end plus the longest length, in this order. The strict
  // comparisons leave out neighbours that only touch: for a new programme from 20:00 to 21:00, one
  // that ends at 20:00 or starts at 21:00 is not found.
  static const std::string sql = std::string(kProgramSelect) +
                                 " where ( end_time > ? ) and ( channel_id = ? ) and ( start_time < ? )"
                                 " and ( end_time <= ? ) order by start_time";
  return sql;
}

// The longest length of a listed programme, end minus start as stored.
int64_t LongestListedProgramme(IDB& db) {
  // On an empty table max gives null, which coalesce turns into 0. The difference is taken between
  // the values as stored, the same values the query's bound is compared with.
  ComPtr<IDBTable> row = db.GetTable("select coalesce ( max ( end_time - start_time ) , 0 ) from programs");
  const std::string_view text = row->Eof() ? "" : CellText(row->Field(0));
  int64_t longest = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), longest);
  // The whole cell must parse as an integer. A half-read number would make the bound too small and
  // hide overlapping programmes, so the save fails instead.
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("The longest listed programme cannot be read");
  return longest;
}

// Reads one text property through a pointer to its getter, so that the HRESULT of every read
// passes through OleCheck. Int and Date do the same for their types.
std::string Text(ITVProgram& p, HRESULT (ITVProgram::*get)(std::string*)) {
  std::string value;
  OleCheck((p.*get)(&value));
  return value;
}

int32_t Int(ITVProgram& p, HRESULT (ITVProgram::*get)(int32_t*)) {
  int32_t value = 0;
  OleCheck((p.*get)(&value));
  return value;
}

DATE Date(ITVProgram& p, HRESULT (ITVProgram::*get)(DATE*)) {
  DATE value = 0;
  OleCheck((p.*get)(&value));
  return value;
}

// A listed programme with the values the resolution compares read out once. A schedule_id of 0
// means that no recording is planned for it.
struct TListed {
  ComPtr<ITVProgram> program;
  int32_t id = 0, schedule_id = 0;
  int64_t start = 0, end = 0;
  std::string key, title, subtitle;

  bool ToBeRecorded() const { return schedule_id != 0; }
  std::string LogText() const { return Text(*program, &ITVProgram::get_LogText); }
};

TListed Read(ComPtr<ITVProgram> p) {
  TListed l;
  l.id = Int(*p, &ITVProgram::get_ID);
  l.schedule_id = Int(*p, &ITVProgram::get_ScheduleID);
  // Times are packed the same way as those of the new programme in Run, so that equal times
  // compare as equal integers and not as floating-point dates.
  l.start = solvan::tv::PackReading(Date(*p, &ITVProgram::get_StartTime));
  l.end = solvan::tv::PackReading(Date(*p, &ITVProgram::get_EndTime));
  l.key = Text(*p, &ITVProgram::get_EqualityKey);
  l.title = Text(*p, &ITVProgram::get_Title);
  l.subtitle = Text(*p, &ITVProgram::get_Subtitle);
  // Moved last, because the getters above still read through p.
  l.program = std::move(p);
  return l;
}

// Kept means that the programme is being recorded and stays listed, which does not stop the save.
// Failed means that its schedule could not be deleted, which ends the resolution.
enum class TRemoval { Removed, Kept, Failed };

class TResolution {
 public:
  TResolution(ITVListingsUpdateSession& session, TRecordingSchedules& recordings, const TNewProgramView& program)
      : session_(session),
        recordings_(recordings),
        program_(program),
        db_(session.GetDatabase()),
        log_(session.GetLog()) {}

  TOverlapOutcome Run();

 private:
  TRemoval Remove(const TListed& p);
  void DeleteRow(const TListed& p) { db_->ExecArgs("delete from programs where id = ?", {p.id}); }
  // The same programme has the same non-empty key, or the same title and subtitle with ASCII case
  // ignored, so "News" matches "NEWS" even when the keys differ. Two empty keys prove nothing and
  // leave the decision to the titles.
  bool Matches(const TListed& p) const {
    if (!p.key.empty() && p.key == program_.key) return true;
    return SameAsciiText(p.title, program_.title) && SameAsciiText(p.subtitle, program_.subtitle);
  }
  bool SameContent(const TListed& m) const;
  static TOverlapOutcome Outcome(TOverlapOutcome::Kind kind, int32_t row = 0, int32_t schedule = 0) {
    return TOverlapOutcome{kind, row, schedule};
  }

  ITVListingsUpdateSession& session_;
  TRecordingSchedules& recordings_;
  const TNewProgramView& program_;
  ComPtr<IDB> db_;
  ComPtr<ILogger> log_;
};

TOverlapOutcome TResolution::Run() {
  using Kind = TOverlapOutcome::Kind;
  const int64_t start = solvan::tv::PackReading(program_.start), end = solvan::tv::PackReading(program_.end);
  // Computed once and then kept in the session's memo, which spares each save a scan of the table.
  // The memo must not fall below the length of a listed programme, or the query would miss it; a
  // value that is too high only widens the search.
  std::optional<int64_t>& longest = session_.Memo().longest_programme;
  if (!longest) longest = LongestListedProgramme(*db_);
  TTVProgramList found(
      db_->GetTableArgs(OverlapQuery(), {start, program_.channel_id, end, end + *longest}));
  std::vector<TListed> listed;
  listed.reserve(found.Items().size());
  for (const ComPtr<ITVProgram>& p : found.Items()) listed.push_back(Read(p));

  // First pass, last to first: whatever is not the same programme goes.
  std::vector<TListed> matching;
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    if (Matches(*it)) {
      // The walk runs backwards, so inserting at the front keeps the matches ordered by start.
      matching.insert(matching.begin(), std::move(*it));
    } else if (Remove(*it) == TRemoval::Failed) {
      // Programmes removed earlier in this walk stay removed; nothing here brings them back.
      return Outcome(Kind::Failed);
    }
  }
  if (matching.empty()) return Outcome(Kind::Insert);
  // With several matches no single row can stand for the new programme. If a new programme from
  // 20:00 to 21:00 covers two half-hour rows of the same title, both go and one row is inserted. A
  // match that is being recorded is kept beside it.
  if (matching.size() > 1) {
    for (auto it = matching.rbegin(); it != matching.rend(); ++it)
      if (Remove(*it) == TRemoval::Failed) return Outcome(Kind::Failed);
    return Outcome(Kind::Insert);
  }

  const TListed& m = matching.front();
  // At unchanged times the row keeps its ID and its schedule is not touched. The content alone
  // decides whether it must be written again.
  if (m.start == start && m.end == end) return Outcome(SameContent(m) ? Kind::Unchanged : Kind::Update, m.id);
  // From here on the programme has moved. Without a schedule there is nothing to carry over, so
  // the old row is simply replaced.
  if (!m.ToBeRecorded()) return Outcome(Remove(m) == TRemoval::Failed ? Kind::Failed : Kind::Insert);

  const TScheduleState state = recordings_.Find(m.schedule_id);
  if (state.found && state.recording) {
    Remove(m);  // kept with its schedule, logged
    return Outcome(Kind::Insert);
  }
  // Taken before the schedule is moved, so that the lines about the outcome name the same old text
  // as the attempt.
  const std::string old_text = m.LogText();
  log_->LogFmt("Attempting to reschedule old TBR program [%s] to new program[%s]", {old_text, program_.log_text()});
  // A result other than 0 is the ID of the moved schedule. The row is then updated in place,
  // because the schedule was moved for this programme ID, and the outcome hands the new schedule
  // ID to the caller.
  const int32_t schedule = recordings_.Reschedule(m.schedule_id, m.id, program_.start, program_.end);
  if (schedule != 0) {
    log_->LogFmt("Successfully rescheduled old TBR program [%s] to new program[%s]", {old_text, program_.log_text()});
    return Outcome(Kind::Update, m.id, schedule);
  }
  log_->LogFmt("Failed to reschedule old TBR program [%s] to new program[%s]", {old_text, program_.log_text()});
  // The recording could not follow the programme, so Remove gives up the schedule with the row and
  // the new programme goes in without one.
  return Outcome(Remove(m) == TRemoval::Failed ? Kind::Failed : Kind::Insert);
}

// Compares exactly, unlike Matches: a title changed from "News" to "NEWS" is the same programme
// but still needs an Update. The details are queried only once the values already at hand agree.
bool TResolution::SameContent(const TListed& m) const {
  ITVProgram& p = *m.program;
  if (m.key != program_.key || m.title != program_.title || m.subtitle != program_.subtitle ||
      Text(p, &ITVProgram::get_TVRating) != program_.tv_rating ||
      Text(p, &ITVProgram::get_MovieRating) != program_.movie_rating ||
      Text(p, &ITVProgram::get_ProgramType) != program_.program_type)
    return false;
  ComPtr<IDBTable> details = db_->GetTableArgs("select long_desc, short_desc from program_details where id = ?", {m.id});
  // A missing details row counts as two empty descriptions, so a programme without descriptions
  // can still be Unchanged.
  const std::string_view long_desc = details->Eof() ? "" : CellText(details->Field(0));
  const std::string_view short_desc = details->Eof() ? "" : CellText(details->Field(1));
  return long_desc == program_.long_description && short_desc == program_.short_description;
}

// Deletes a listed programme and, if it has one, its schedule. A schedule that is recording leaves
// everything in place. Failed has already been counted through ProgramFailed here, and each
// deletion through ProgramDeleted.
TRemoval TResolution::Remove(const TListed& p) {
  const std::string new_text = program_.log_text();
  if (!p.ToBeRecorded()) {
    DeleteRow(p);
    log_->LogFmt("Deleted old program [%s] because it overlaps with [%s]", {p.LogText(), new_text});
    session_.ProgramDeleted();
  } else {
    const TScheduleState state = recordings_.Find(p.schedule_id);
    if (!state.found) {
      DeleteRow(p);
      log_->LogFmt("Deleted old TBR program [%s] because it overlaps with [%s] and its schedule was not found",
                   {p.LogText(), new_text});
      session_.ProgramDeleted();
    } else if (state.recording) {
      log_->LogFmt("Kept old TBR program [%s] that is being recorded, although it overlaps with [%s]",
                   {p.LogText(), new_text});
      return TRemoval::Kept;
    } else if (!recordings_.Delete(p.schedule_id, std::string(kDeletedBySystem), kOverlapReason)) {
      log_->LogFmt("Failed to delete schedule for old TBR program [%s]. It overlaps with new program [%s]",
                   {p.LogText(), new_text});
      session_.ProgramFailed();
      return TRemoval::Failed;
    } else {
      DeleteRow(p);
      log_->LogFmt("Deleted old TBR program and schedule [%s] because it overlaps with [%s]", {p.LogText(), new_text});
      session_.ProgramDeleted();
      // Only a programme that really lost a schedule joins the displaced recordings; one whose
      // schedule was not found had none to lose.
      OleCheck(session_.GetDisplacedRecordings()->Add(p.program.get()));
    }
  }
  // Reached by the branches that deleted the row. Kept and Failed have returned by now, so a
  // programme that stays listed keeps its details.
  DeleteProgramDetails(*db_, p.id);
  return TRemoval::Removed;
}

// ---- The scheduler's recordings ----------------------------------------------

class TSchedulerRecordings final : public TRecordingSchedules {
 public:
  explicit TSchedulerRecordings(ComPtr<ITVScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

  TScheduleState Find(int32_t schedule_id) override {
    ComPtr<ITVSchedule> schedule;
    OleCheck(Scheduler().FindSchedule(schedule_id, schedule.put()));
    TScheduleState state;
    // No schedule object means not found, which Remove treats as a stale schedule ID and deletes
    // the row alone.
    if (!schedule) return state;
    state.found = true;
    state.recording = IsScheduleRecording(schedule.get());
    return state;
  }
  bool Delete(int32_t schedule_id, const std::string& deleted_by, const std::string& reason) override {
    // Starts as false, so a call that leaves it unset counts as not deleted.
    VARIANT_BOOL done = VARIANT_FALSE;
    OleCheck(Scheduler().DeleteSchedule(schedule_id, deleted_by, reason, &done));
    return done != VARIANT_FALSE;
  }
  int32_t Reschedule(int32_t schedule_id, int32_t program_id, DATE start, DATE end) override {
    ComPtr<ITVSchedule> schedule;
    ComPtr<ITVScheduleResult> result;
    OleCheck(Scheduler().Reschedule(schedule_id, program_id, start, end, schedule.put(), result.put()));
    // Starts as a failure, so a missing result object counts as one. The move succeeded only with
    // an OK code and a schedule; otherwise the answer is 0, which Run reads as not moved.
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_SAVE_FAILED;
    if (result) OleCheck(result->get_Code(&code));
    if (code != TV_ADD_SCHEDULE_OK || !schedule) return 0;
    int32_t id = 0;
    OleCheck(schedule->get_ID(&id));
    return id;
  }

 private:
  // The scheduler is checked at its first use and not on construction, so saves that meet no
  // planned recording work without one.
  ITVScheduler& Scheduler() {
    if (!scheduler_) throw std::runtime_error("The scheduler is not available");
    return *scheduler_;
  }
  ComPtr<ITVScheduler> scheduler_;
};

}  // namespace

std::string ProgramEqualityKey(std::string_view title, std::string_view subtitle, std::string_view tv_rating,
                               std::string_view movie_rating, std::string_view long_description,
                               const std::vector<std::string>& genres) {
  std::string content;
  auto add = [&](std::string_view text) {
    for (char c : text) {
      // Where char is signed, UTF-8 bytes above 127 would be negative and fall under the test for
      // 32. The cast keeps them in the key.
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 32) continue;
      // Only ASCII letters are folded, without regard to the locale: "The News" and "thenews" add
      // the same bytes.
      content.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  };
  for (std::string_view text : {title, subtitle, tv_rating, movie_rating, long_description}) add(text);
  for (const std::string& genre : genres) add(genre);  // the CR LF after each goes with the control bytes
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first, so 0xA7 becomes "a7" and the 20 bytes of SHA-1 become
    // 40 digits.
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 15]);
  }
  return key;
}

TOverlapOutcome ResolveOverlaps(ITVListingsUpdateSession& session, TRecordingSchedules& recordings,
                                const TNewProgramView& program) {
  return TResolution(session, recordings, program).Run();
}

// The row in programs is the caller's to delete. Note that program_details holds the programme's
// ID in id, the other tables in program_id.
void DeleteProgramDetails(IDB& db, int32_t program_id) {
  db.ExecArgs("delete from program_details where id = ?", {program_id});
  db.ExecArgs("delete from program_genres where program_id = ?", {program_id});
  db.ExecArgs("delete from program_words where program_id = ?", {program_id});
  db.ExecArgs("delete from program_people where program_id = ?", {program_id});
}

std::shared_ptr<TRecordingSchedules> SchedulerRecordings(ComPtr<ITVScheduler> scheduler) {
  return std::make_shared<TSchedulerRecordings>(std::move(scheduler));
}

}  // namespace solvan::tv
