/*
 * Decides which tuner records what, and keeps the database and the schedule objects in step.
 * Adding validates the times, has a tuner assigned from the overlapping active schedules, and
 * writes the row, its properties and the programme's link in one transaction; rescheduling wraps a
 * copy, a delete and an add in another. These operations call one another on the same connection,
 * so their transactions nest and an inner failure has to be rolled back at the outer levels too.
 * Adding and deleting also raise a stored version number. A cached bound on schedule lengths
 * narrows the overlap query and is trusted only while a write mark shows that the database has not
 * changed.
 */
#include "tv/engine/schedule/tv_scheduler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/tuners/tuner_count.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::SafeArray;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;
using solvan::files::DateConversionError;

namespace {

using solvan::tv::CellText;
using solvan::tv::PackReading;
using solvan::tv::UnpackReading;
using solvan::tv::TReadingEdge;

// Reported with TV_ADD_SCHEDULE_BUSY when a transaction cannot be started; nothing has been
// written at that point.
constexpr const char* kBusy = "Unable to begin database transaction, DB is probably locked";
// Shared by the code that raises the version and the one that reports it, so both look at the same
// parameter row.
constexpr const char* kVersionQuery = "select param_value from parameters where param_name = 'schedule-data-version'";

// Every value a write takes from the schedule object, read through its interface.
struct TScheduleValues {
  // The ids and times have defaults because ReadValues passes their addresses to getters one by
  // one.
  int32_t id = 0, tuner_id = 0, program_id = 0, channel_id = 0, rs_id = 0;
  DATE start = 0, end = 0;
  int32_t hard_before = 0, hard_after = 0, soft_before = 0, soft_after = 0;
  bool delete_on_conflict = false, wake_up = false;
  int32_t keep_until = 0;
  std::string title, folder, quality, created_by;
};

// Takes all values in one go, so a write works from one snapshot. The first getter that fails
// raises, and no partly filled set reaches a caller.
TScheduleValues ReadValues(ITVSchedule* s) {
  if (!s) throw ComError(E_POINTER, "No schedule");
  TScheduleValues v;
  VARIANT_BOOL doc = VARIANT_FALSE, wake = VARIANT_FALSE;
  TV_KEEP_UNTIL keep = TV_KEEP_UNTIL_SPACE_NEEDED;
  OleCheck(s->get_ID(&v.id));
  OleCheck(s->get_TunerID(&v.tuner_id));
  OleCheck(s->get_ProgramID(&v.program_id));
  OleCheck(s->get_ChannelID(&v.channel_id));
  OleCheck(s->get_RepeatingScheduleID(&v.rs_id));
  OleCheck(s->get_StartTime(&v.start));
  OleCheck(s->get_EndTime(&v.end));
  OleCheck(s->get_HardPaddingBefore(&v.hard_before));
  OleCheck(s->get_HardPaddingAfter(&v.hard_after));
  OleCheck(s->get_SoftPaddingBefore(&v.soft_before));
  OleCheck(s->get_SoftPaddingAfter(&v.soft_after));
  OleCheck(s->get_DeleteOnConflict(&doc));
  OleCheck(s->get_WakeUp(&wake));
  OleCheck(s->get_KeepUntil(&keep));
  OleCheck(s->get_Title(&v.title));
  OleCheck(s->get_Folder(&v.folder));
  OleCheck(s->get_Quality(&v.quality));
  OleCheck(s->get_CreatedBy(&v.created_by));
  // The flags arrive as VARIANT_BOOL, where true is -1, so they are turned into bool by comparing
  // with VARIANT_FALSE.
  v.delete_on_conflict = doc != VARIANT_FALSE;
  v.wake_up = wake != VARIANT_FALSE;
  v.keep_until = static_cast<int32_t>(keep);
  return v;
}

// get_Data hands over a reference that the caller owns; Attach takes it without adding another, so
// it is released once.
ComPtr<ISolvanItem> DataOf(ITVSchedule* s) {
  ISolvanItem* data = nullptr;
  OleCheck(s->get_Data(&data));
  return ComPtr<ISolvanItem>::Attach(data);
}

// Overlap of two ranges (packed readings or steps): touching ends do not
// overlap.
bool Overlaps(int64_t s, int64_t e, int64_t S, int64_t E) {
  // The three parts are: the second range starts inside the first, ends inside it, or covers it.
  // Against 10 to 20, the range 15 to 30 meets the first part and 5 to 25 the third, while 20 to
  // 30 meets none. The SQL in TimeSlice spells out the same test, so the two have to change
  // together.
  return (S >= s && S < e) || (E > s && E <= e) || (S <= s && E >= e);
}

// The whole cell has to be a number. BumpScheduleVersion turns the exception into false, and
// get_ScheduleVersion into -1.
int32_t ParseVersion(const char* cell) {
  const std::string_view text = CellText(cell);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error(Format("\"%s\" is not a valid integer value", {text}));
  return value;
}

// Used where a failure is already being handled: an exception escaping from Rollback would replace
// the one that tells the caller what went wrong.
void RollbackQuietly(IDB& db) {
  try {
    db.Rollback();
  } catch (const std::exception&) {
    // The level is gone either way.
  }
}

// The result convention: a fresh result, every failure turned into its code
// and text. The body may answer another result object to hand out instead.
template <class Body>
ComPtr<TTVScheduleResult> WithResult(Body&& body) {
  // Conflicts that the body adds before it throws survive, because Set changes the code and the
  // text but leaves the list alone.
  auto result = MakeCom<TTVScheduleResult>();
  try {
    // A null answer from the body means that the fresh result stands, still at its initial
    // TV_ADD_SCHEDULE_OK.
    if (ComPtr<TTVScheduleResult> other = body(*result)) return other;
  } catch (const EAddSchedule& e) {
    // Caught ahead of the general handler so that the specific code is kept instead of being
    // reported as corruption.
    result->Set(e.Code, e.what());
  } catch (const std::exception& e) {
    result->Set(TV_ADD_SCHEDULE_CORRUPTION, std::string("There was an unexpected error : ") + e.what());
  }
  return result;
}


// A copy of an existing schedule for another showing: what both the copy for
// a programme and a reschedule fill in.
ComPtr<TTVSchedule> CopyForShowing(const ComPtr<IDB>& db, ITVSchedule* existing, DATE showing_start,
                                   DATE showing_end, int32_t program_id, int32_t channel_id, const std::string& title) {
  const TScheduleValues old = ReadValues(existing);
  // The copy starts with ID -1, so Add will insert it as a new row and not update the existing
  // one.
  auto s = MakeCom<TTVSchedule>(db);
  // A schedule's stored range already contains its hard paddings, so the showing's start moves
  // earlier and its end later by them. The soft paddings are carried over as numbers and leave the
  // range alone.
  OleCheck(s->put_StartTime(solvan::tv::ShiftReading(showing_start, -int64_t{old.hard_before}, TReadingEdge::Opening)));
  OleCheck(s->put_EndTime(solvan::tv::ShiftReading(showing_end, old.hard_after, TReadingEdge::Closing)));
  OleCheck(s->put_SoftPaddingBefore(old.soft_before));
  OleCheck(s->put_SoftPaddingAfter(old.soft_after));
  OleCheck(s->put_ChannelID(channel_id));
  OleCheck(s->put_DeleteOnConflict(ToVariantBool(old.delete_on_conflict)));
  OleCheck(s->put_WakeUp(ToVariantBool(old.wake_up)));
  // This is the copy's own dictionary, so CopyFrom below fills the new schedule directly; there is
  // no setter for Data.
  ISolvanItem* data = nullptr;
  OleCheck(s->get_Data(&data));
  ComPtr<ISolvanItem> target = ComPtr<ISolvanItem>::Attach(data);
  OleCheck(target->CopyFrom(DataOf(existing).get()));
  OleCheck(s->put_CreatedBy(old.created_by));
  OleCheck(s->put_Title(title));
  // The paddings are kept as well as applied, so that a later copy of this schedule can widen
  // another showing by the same amounts.
  OleCheck(s->put_HardPaddingBefore(old.hard_before));
  OleCheck(s->put_HardPaddingAfter(old.hard_after));
  OleCheck(s->put_ProgramID(program_id));
  OleCheck(s->put_RepeatingScheduleID(old.rs_id));
  OleCheck(s->put_Quality(old.quality));
  OleCheck(s->put_Folder(old.folder));
  return s;
}

}  // namespace

// Counts the tuners once, at construction; the assignment later works with that number.
TTVScheduler::TTVScheduler(ITVListings* listings, ComPtr<IDB> db, int32_t lineup_id)
    : TTVScheduler(listings, std::move(db), lineup_id, CountConfiguredTuners(lineup_id)) {}

// Takes the tuner count from the caller and does not look at the configured tuners.
TTVScheduler::TTVScheduler(ITVListings* listings, ComPtr<IDB> db, int32_t lineup_id, int32_t tuner_count)
    : TSolvanTVImpl<ITVScheduler>(IID_ITVScheduler),
      listings_(listings),
      db_(std::move(db)),
      lineup_id_(lineup_id),
      tuner_count_(tuner_count) {}

// A failed count becomes 0, so the scheduler can still be built and read from. Assign then refuses
// to place schedules, since it needs at least one tuner.
int32_t TTVScheduler::CountConfiguredTuners(int32_t lineup_id) {
  try {
    return solvan::tv::CountLineupTuners(lineup_id);
  } catch (const std::exception&) {
    return 0;
  }
}

// Called inside the writer's transaction, so the number and the change it announces are committed
// together. Callers treat false as a failed write and roll back.
bool TTVScheduler::BumpScheduleVersion() {
  try {
    ComPtr<IDBTable> row = db_->GetTable(kVersionQuery);
    // A missing parameter row is a failure; it is not created here.
    if (row->Eof()) return false;
    const int32_t version = ParseVersion(row->Field(0));
    // Adding 1 to the largest 32-bit integer would overflow, so 2147483647 is followed by 1.
    // Otherwise 41 becomes 42.
    const int32_t next = version == std::numeric_limits<int32_t>::max() ? 1 : version + 1;
    db_->ExecArgs("update parameters set param_value = ? where param_name = 'schedule-data-version'",
                  {std::to_string(next)});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Reading ------------------------------------------------------------------

ComPtr<TTVSchedule> TTVScheduler::Find(int32_t schedule_id) {
  // Finds deleted schedules as well, as the query does not filter on the flag. A missing row and a
  // row that fails to load both come back as null.
  try {
    ComPtr<IDBTable> row = db_->GetTableArgs("select * from schedules where schedule_id = ?", {schedule_id});
    if (row->Eof()) return nullptr;
    return MakeCom<TTVSchedule>(row);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The pair is meant for equality tests: an unchanged pair means that neither this connection nor
// another one has written in between.
std::pair<int64_t, int64_t> TTVScheduler::WriteMark() {
  // data_version moves when another connection commits, total_changes with
  // every row this connection writes (kept through a roll-back).
  ComPtr<IDBTable> other = db_->GetTable("pragma data_version");
  ComPtr<IDBTable> own = db_->GetTable("select total_changes()");
  int64_t a = 0, b = 0;
  const std::string_view x = CellText(other->Field(0)), y = CellText(own->Field(0));
  std::from_chars(x.data(), x.data() + x.size(), a);
  std::from_chars(y.data(), y.data() + y.size(), b);
  return {a, b};
}

void TTVScheduler::RefreshLengthBounds() {
  // Taken before the rows are read. If another connection commits during the scan, the stored mark
  // is then already out of date and the next call scans again; a mark taken afterwards would hide
  // that change.
  const std::pair<int64_t, int64_t> mark = WriteMark();
  if (bounds_known_ && mark == bounds_mark_) return;
  // Starting from 0 means the longest length does not drop below 0 and the shortest does not rise
  // above it, even with no rows.
  longest_ = shortest_ = longest_seconds_ = 0;
  readings_ok_ = true;
  // Deleted schedules are left out because TimeSlice searches active ones.
  ComPtr<IDBTable> rows = db_->GetTable("select start_time , end_time from schedules where deleted = 0");
  for (; !rows->Eof(); rows->Next()) {
    const std::string_view a = CellText(rows->Field(0)), b = CellText(rows->Field(1));
    int64_t start = 0, end = 0;
    // Both cells must be read to their last character; a number followed by other text does not
    // count.
    const bool numbers = std::from_chars(a.data(), a.data() + a.size(), start).ptr == a.data() + a.size() &&
                         std::from_chars(b.data(), b.data() + b.size(), end).ptr == b.data() + b.size() &&
                         !a.empty() && !b.empty();
    if (!numbers) {
      // One unreadable time is enough to give up counting in seconds, so TimeSlice falls back to
      // packed steps. The row itself adds nothing to the bounds.
      readings_ok_ = false;
      continue;
    }
    WidenLengthBounds(start, end);
  }
  // Set once the scan is complete. If it throws midway, the earlier mark stays, no longer matches,
  // and leads to a new scan.
  bounds_mark_ = mark;
  bounds_known_ = true;
}

// Moves the bounds outwards and not back, so it can be applied to one new row without looking at
// the others. A row whose end lies before its start gives a negative length, which the shortest
// bound picks up.
void TTVScheduler::WidenLengthBounds(int64_t start, int64_t end) {
  longest_ = std::max(longest_, end - start);
  shortest_ = std::min(shortest_, end - start);
  // Once a time has failed to unpack, the length in seconds is of no further use until
  // RefreshLengthBounds starts over.
  if (!readings_ok_) return;
  try {
    // Thrown so that zero and negative values take the same path as times that UnpackReading
    // refuses.
    if (start <= 0 || end <= 0) throw DateConversionError("not a packed time");
    const DATE a = UnpackReading(start), b = UnpackReading(end);
    // Unpacked values count days, so a 90-minute row gives 0.0625 times 86400, which is 5400
    // seconds.
    longest_seconds_ = std::max<int64_t>(longest_seconds_, std::llround((b - a) * 86400.0));
  } catch (const DateConversionError&) {
    readings_ok_ = false;
  }
}

void TTVScheduler::MarkOwnWrite(int64_t start, int64_t end) {
  // Only this scheduler wrote since the bounds were read (its transaction
  // holds the write lock): the new row is the one thing to take in.
  if (!bounds_known_) return;
  // When an existing row was updated, its former length stays in the bounds. That makes them wider
  // than needed, which costs some extra candidate rows but loses none.
  WidenLengthBounds(start, end);
  // Called after the commit, so the new mark covers this scheduler's own writes and the next
  // TimeSlice need not scan again.
  bounds_mark_ = WriteMark();
}

ComPtr<TTVScheduleList> TTVScheduler::TimeSlice(DATE start, DATE end) {
  // A reversed range holds nothing and is answered without a query. Equal times go on.
  if (end < start) return MakeCom<TTVScheduleList>();
  // The query below compares packed readings, which is sound just where the clock runs evenly.
  if (solvan::tv::ClockMayChangeAround(start, end)) return TimeSliceByInstants(start, end);
  const int64_t s = PackReading(start), e = PackReading(end);
  // Has to come before the limits are computed, since they use the lengths and the flag it sets.
  RefreshLengthBounds();
  // Every overlapping row starts within these bounds, so the start index
  // finds them without reading every active schedule (hence +deleted, which
  // keeps the planner off the index on deleted). A row ends at or after the
  // earlier of s and e, so it starts at most the longest length before it:
  // counted in seconds while every active time is a packed time, else in
  // packed steps (which jump at each midnight and month end).
  int64_t low = std::min(s, e) - std::max<int64_t>(longest_, 0);
  // Both ends must be positive, because the earlier one is unpacked to count back in real time.
  if (readings_ok_ && s > 0 && e > 0) {
    const DATE earliest = UnpackReading(std::min(s, e));
    // With a longest row of 5400 seconds and a slice from 20:00, the lower limit is 18:29:58. The
    // two extra seconds can only let in more candidates, which the overlap conditions then drop.
    low = PackReading(earliest - static_cast<double>(longest_seconds_ + 2) / 86400.0);
  }
  // Where no row ends before it starts, the shortest length is 0 and the limit is simply the later
  // end of the slice. A negative length raises it, since such a row may start after the slice and
  // still end inside it.
  const int64_t high = std::max(s, e) - std::min<int64_t>(shortest_, 0);
  // The first two arguments are the index limits; s and e then fill the three overlap cases in the
  // order of the question marks.
  return MakeCom<TTVScheduleList>(db_->GetTableArgs(
      "select * from schedules where +deleted = 0 and start_time >= ? and start_time <= ? and "
      "( ( start_time >= ? and start_time < ? ) or ( end_time > ? and end_time <= ? ) or "
      "( start_time <= ? and end_time >= ? ) )",
      {low, high, s, e, s, e, s, e}));
}

// Around a clock change a reading's distance to another is not the distance
// of their instants: the rows that end after a day and a half before the
// start and start before a day and a half after the end hold every row whose
// instants overlap, and the instants decide.
ComPtr<TTVScheduleList> TTVScheduler::TimeSliceByInstants(DATE start, DATE end) {
  constexpr double kMargin = 1.5;  // days, more than any change of a zone's offset
  // A wide first selection by packed times. It may hold rows that do not overlap, but must not
  // miss one, because the step below can just remove.
  ComPtr<TTVScheduleList> list = MakeCom<TTVScheduleList>(
      db_->GetTableArgs("select * from schedules where deleted = 0 and end_time >= ? and start_time <= ?",
                        {PackReading(start - kMargin), PackReading(end + kMargin)}));
  const solvan::tv::TOccupiedSteps slice = solvan::tv::OccupiedSteps(start, end);
  auto& items = list->Items();
  // Compares occupied steps instead of readings. A getter that fails raises out of the filter, so
  // a list that was not fully checked is not returned.
  std::erase_if(items, [&](const ComPtr<ITVSchedule>& entry) {
    DATE a = 0, b = 0;
    OleCheck(entry->get_StartTime(&a));
    OleCheck(entry->get_EndTime(&b));
    const solvan::tv::TOccupiedSteps row = solvan::tv::OccupiedSteps(a, b);
    return !Overlaps(slice.start, slice.end, row.start, row.end);
  });
  return list;
}

// ---- Deleting -----------------------------------------------------------------

bool TTVScheduler::Delete(int32_t schedule_id, const std::string& deleted_by, const std::string& reason) {
  // Assign and Move call this inside transactions of their own, so this one may be an inner level
  // whose changes an outer roll-back still undoes.
  if (!db_->TryBeginTransaction()) return false;
  // Removing a row never widens the length bounds: when they were current
  // before, they stay valid after this scheduler's own delete.
  bool bounds_current = false;
  try {
    // Has to be asked before the first write: afterwards the count of changed rows has moved on
    // and the marks could not match.
    bounds_current = bounds_known_ && WriteMark() == bounds_mark_;
  } catch (const std::exception&) {
    bounds_current = false;
  }
  try {
    ComPtr<IDBTable> row = db_->GetTableArgs("select program_id from schedules where schedule_id = ?", {schedule_id});
    if (row->Eof()) {
      // An id without a row counts as deleted, so the answer is true and the version stays as it
      // is.
      db_->Commit();
      return true;
    }
    // Only a link to this schedule goes: another schedule of the programme
    // may hold it.
    db_->ExecArgs("update programs set schedule_id = 0 where id = ? and schedule_id = ?",
                  {solvan::tv::CellToInt(row->Field(0), 0), schedule_id});
    // A purge takes the properties and the row, and deleted_by is not kept anywhere. With another
    // reason the row stays, flagged, with its properties, and still shows up in
    // GetDeletedSchedules.
    if (reason == solvan::tv::kPurgeReason) {
      db_->ExecArgs("delete from schedule_data where schedule_id = ?", {schedule_id});
      db_->ExecArgs("delete from schedules where schedule_id = ?", {schedule_id});
    } else {
      db_->ExecArgs("update schedules set deleted = 1 , deleted_by = ? , reason = ? where schedule_id = ?",
                    {deleted_by, reason, schedule_id});
    }
    // Throwing here undoes the delete too, so a change is not kept without a new version number.
    if (!BumpScheduleVersion()) throw std::runtime_error("Failed to update the schedule version");
    db_->Commit();
    // If the bounds were current before, the new mark keeps them in use and saves the next
    // TimeSlice a full scan.
    if (bounds_current) bounds_mark_ = WriteMark();
    return true;
  } catch (const std::exception&) {
    RollbackQuietly(*db_);
    return false;
  }
}

// ---- Tuner assignment -----------------------------------------------------------

ComPtr<TTVScheduleResult> TTVScheduler::Assign(ITVSchedule* schedule, bool dry_run) {
  // Chooses a tuner and writes it to the object, not to the row. With dry_run off, schedules that
  // give way are deleted on the way; with it on they stay, but the same tuner is chosen.
  return WithResult([&](TTVScheduleResult& result) -> ComPtr<TTVScheduleResult> {
    // This is also where a tuner count that failed, and was taken as 0, comes to light.
    if (tuner_count_ < 1)
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_GROUP, Format("Invalid tuner count = %d", {tuner_count_}));
    enum class State { Free, Yielding, Taken };
    std::vector<State> states(static_cast<size_t>(tuner_count_), State::Free);
    const TScheduleValues v = ReadValues(schedule);
    // Held from reading the overlapping schedules to deleting those that yield, so the choice is
    // not based on rows that were replaced in between.
    if (!db_->TryBeginTransaction()) throw EAddSchedule(TV_ADD_SCHEDULE_BUSY, kBusy);
    try {
      ComPtr<TTVScheduleList> list;
      try {
        list = TimeSlice(v.start, v.end);
      } catch (const std::exception& e) {
        throw EAddSchedule(TV_ADD_SCHEDULE_LOAD_FAILED, std::string("Failed to load conflicting schedules : ") + e.what());
      }
      auto& items = list->Items();
      // A stored schedule that is being changed would otherwise conflict with its own row.
      if (v.id > 0) {
        // Goes backwards so that erasing an entry does not move the ones still to be looked at.
        for (size_t i = items.size(); i-- > 0;) {
          int32_t id = 0;
          OleCheck(items[i]->get_ID(&id));
          if (id == v.id) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (const ComPtr<ITVSchedule>& entry : items) {
        int32_t t = 0;
        VARIANT_BOOL yields = VARIANT_FALSE;
        OleCheck(entry->get_TunerID(&t));
        OleCheck(entry->get_DeleteOnConflict(&yields));
        // The id becomes an index below, so a value outside 1 to the tuner count must stop the
        // assignment here.
        if (t < 1 || t > tuner_count_)
          throw EAddSchedule(TV_ADD_SCHEDULE_CORRUPTION, Format("A conflicting schedule has an invalid tuner id = %d", {t}));
        // Tuner ids start at 1 and the vector at 0.
        State& state = states[static_cast<size_t>(t - 1)];
        // One schedule that does not yield is enough to take the tuner, whatever order the entries
        // come in. Yielding is set just on a tuner that was free, so it does not overwrite Taken.
        if (yields == VARIANT_FALSE)
          state = State::Taken;
        else if (state == State::Free)
          state = State::Yielding;
      }
      int32_t free_tuner = 0, yielding_tuner = 0;
      // Counts down and keeps the first hit, so the highest number wins: with three tuners where 3
      // is taken and 1 and 2 are free, the choice is 2.
      for (int32_t t = tuner_count_; t >= 1; --t) {
        const State state = states[static_cast<size_t>(t - 1)];
        if (state == State::Free && free_tuner == 0) free_tuner = t;
        if (state == State::Yielding && yielding_tuner == 0) yielding_tuner = t;
      }
      // A schedule that is recording stays on its tuner while that tuner is
      // free for the new range: moving it would start the recording again on
      // another tuner while the old one records on.
      if (free_tuner != 0 && v.id > 0) {
        // Reads the stored row, since the object passed in may already carry new times while the
        // recording runs by the old ones.
        if (ComPtr<TTVSchedule> stored = Find(v.id)) {
          const TScheduleValues was = ReadValues(stored.get());
          std::string status;
          OleCheck(stored->get_Status(&status));
          VARIANT_BOOL deleted = VARIANT_FALSE;
          OleCheck(stored->get_IsDeleted(&deleted));
          // The range test on the tuner id has to come before the lookup in states, which it keeps
          // within bounds.
          if (deleted == VARIANT_FALSE && was.tuner_id >= 1 && was.tuner_id <= tuner_count_ &&
              states[static_cast<size_t>(was.tuner_id - 1)] == State::Free &&
              solvan::tv::IsScheduleRecording(was.start, was.end, status))
            free_tuner = was.tuner_id;
        }
      }
      int32_t chosen = free_tuner;
      // Reached when no tuner is free: a schedule gives way just when there is no other place.
      if (chosen == 0 && yielding_tuner != 0) {
        // Everything on the chosen tuner has to go, not just the first entry. None of these can be
        // one that does not yield, or the tuner would count as taken.
        for (const ComPtr<ITVSchedule>& entry : items) {
          // A dry run deletes nothing but still goes on to name the yielding tuner.
          if (dry_run) break;
          int32_t t = 0, id = 0;
          OleCheck(entry->get_TunerID(&t));
          if (t != yielding_tuner) continue;
          OleCheck(entry->get_ID(&id));
          // The schedule is marked deleted and not purged, so it remains visible with the conflict
          // as its reason.
          if (!Delete(id, std::string(solvan::tv::kDeletedByConflict), std::string(solvan::tv::kReasonConflict)))
            throw EAddSchedule(TV_ADD_SCHEDULE_SAVE_FAILED, "Failed to delete conflicting non-essential schedule");
        }
        chosen = yielding_tuner;
      }
      if (chosen == 0) {
        // Lists all overlapping schedules on the tuners, including those that would have yielded
        // but share a tuner with one that does not.
        for (const ComPtr<ITVSchedule>& entry : items) result.Conflicts().Add(entry);
        throw EAddSchedule(TV_ADD_SCHEDULE_CONFLICT,
                           Format("There are %d conflicting schedules", {static_cast<int32_t>(items.size())}));
      }
      // When Add is the caller, this ends the inner level; Add decides whether the deletions last.
      db_->Commit();
      OleCheck(schedule->put_TunerID(chosen));
    } catch (...) {
      // Brings back schedules deleted earlier in this attempt. WithResult then turns the exception
      // into a code and text.
      RollbackQuietly(*db_);
      throw;
    }
    return nullptr;
  });
}

// ---- Adding -------------------------------------------------------------------

ComPtr<TTVScheduleResult> TTVScheduler::Add(ITVSchedule* schedule) {
  return WithResult([&](TTVScheduleResult&) -> ComPtr<TTVScheduleResult> {
    // Kept for the whole call: the ids in it are put back if the write fails after a tuner or row
    // id was set.
    const TScheduleValues before = ReadValues(schedule);
    int64_t s = 0, e = 0;
    try {
      // Packing comes first because it can fail by itself, and gets an error code of its own
      // instead of the general one.
      s = PackReading(before.start);
      e = PackReading(before.end);
    } catch (const std::exception&) {
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_TIMES, "Failed to convert start and end times");
    }
    // Compares the packed values that will be stored, so a range too short to differ in packed
    // form is refused as well as an empty one.
    if (e <= s) throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_TIMES, "End time is less than or equal to start time");
    if (s <= 0 || e <= 0) throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_TIMES, "Start and/or end times are invalid");
    if (before.soft_before < 0 || before.soft_after < 0)
      throw EAddSchedule(TV_ADD_SCHEDULE_INVALID_PADDING, "Soft padding values are less than zero");
    // Opened before Assign, so the deletions it makes and the row written below succeed or fail
    // together.
    if (!db_->TryBeginTransaction()) throw EAddSchedule(TV_ADD_SCHEDULE_BUSY, kBusy);
    ComPtr<TTVScheduleResult> assigned = Assign(schedule, false);
    if (assigned->Code() != TV_ADD_SCHEDULE_OK) {
      RollbackQuietly(*db_);
      // Hands out Assign's result instead of a new one, because it carries the list of conflicting
      // schedules.
      return assigned;
    }
    try {
      // Read again because Assign has just set the tuner id; the values in `before` still hold the
      // old one.
      const TScheduleValues v = ReadValues(schedule);
      // The order is that of the question marks in both statements. The schedule id comes last so
      // that the update can use it in its where clause and the insert can leave it off.
      const SQLArg columns[] = {s,
                                e,
                                v.tuner_id,
                                v.soft_before,
                                v.soft_after,
                                v.channel_id,
                                v.delete_on_conflict ? 1 : 0,
                                v.wake_up ? 1 : 0,
                                v.hard_before,
                                v.hard_after,
                                v.title,
                                v.program_id,
                                v.rs_id,
                                v.folder,
                                v.quality,
                                v.keep_until,
                                v.created_by,
                                v.id};
      constexpr const char* kColumns =
          "start_time = ? , end_time = ? , tuner_id = ? , soft_padding_before = ? , soft_padding_after = ? , "
          "channel_id = ? , delete_on_conflict = ? , wake_up = ? , hard_padding_before = ? , "
          "hard_padding_after = ? , title = ? , program_id = ? , rs_id = ? , folder = ? , quality = ? , "
          "keep_until = ? , created_by = ?";
      int32_t id = v.id;
      // An id above 0 names a stored row to update; 0 and the -1 of a new object lead to an
      // insert.
      if (id > 0) {
        // The programme the schedule recorded before no longer points at it.
        db_->ExecArgs("update programs set schedule_id = 0 where schedule_id = ? and id <> ?", {id, v.program_id});
        // Status and the deleted mark are not among the columns, so saving a schedule does not
        // reset them.
        db_->ExecArgs(std::string("update schedules set ") + kColumns + " where schedule_id = ?", SQLArgs(columns));
        // The properties are written anew below, so ones that were removed from the object
        // disappear from the table too.
        db_->ExecArgs("delete from schedule_data where schedule_id = ?", {id});
      } else {
        // Earlier deleted schedules of the same programme are removed for good before the new one
        // goes in. Without a programme there is nothing to match them by.
        if (v.program_id > 0) {
          // Has its own handler so that a failure in this tidying does not cost the user the new
          // recording.
          try {
            ComPtr<IDBTable> old =
                db_->GetTableArgs("select schedule_id from schedules where deleted = 1 and program_id = ?", {v.program_id});
            for (; !old->Eof(); old->Next()) {
              const std::string old_id(CellText(old->Field(0)));
              db_->ExecArgs("delete from schedules where schedule_id = ?", {old_id});
              db_->ExecArgs("delete from schedule_data where schedule_id = ?", {old_id});
            }
          } catch (const std::exception&) {
            // A failed clean-up leaves old rows behind and nothing else.
          }
        }
        // The null lets SQLite assign the row id. Of the 18 arguments the last, the old id, is
        // left off, so 17 fill the question marks; status and deleted are fixed in the text.
        db_->ExecArgs(
            "insert into schedules ( schedule_id , start_time , end_time , tuner_id , soft_padding_before , "
            "soft_padding_after , channel_id , delete_on_conflict , wake_up , hard_padding_before , "
            "hard_padding_after , title , program_id , rs_id , folder , quality , keep_until , created_by , status , "
            "deleted ) values ( null , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , 'NEW' , 0 )",
            SQLArgs(columns, std::size(columns) - 1));
        // Must be read before the property rows are inserted, because those inserts change the
        // last row id.
        id = db_->LastInsertRowId();
        OleCheck(schedule->put_ID(id));
      }
      // Taken from the object for inserts and updates alike. The values are stored as text, which
      // is also how the loading constructor reads them back.
      ComPtr<ISolvanItem> data = DataOf(schedule);
      int32_t count = 0;
      OleCheck(data->get_Count(&count));
      for (int32_t i = 0; i < count; ++i) {
        std::string name;
        Variant value;
        OleCheck(data->get_Names(i, &name));
        OleCheck(data->get_Values(Variant(i), &value));
        db_->ExecArgs("insert into schedule_data ( schedule_id , prop_name , prop_value ) values ( ? , ? , ? )",
                      {id, name, VariantToString(value)});
      }
      // Points the programme at this schedule; Delete clears the link again if it still names the
      // same one.
      if (v.program_id > 0)
        db_->ExecArgs("update programs set schedule_id = ? where id = ?", {id, v.program_id});
      if (!BumpScheduleVersion()) throw std::runtime_error("Failed to update the schedule version");
      db_->Commit();
      // Comes after the commit, so the length bounds take in a row that was really written.
      MarkOwnWrite(s, e);
    } catch (const std::exception& ex) {
      RollbackQuietly(*db_);
      // A failed write leaves the object as it came.
      schedule->put_ID(before.id);
      schedule->put_TunerID(before.tuner_id);
      throw EAddSchedule(TV_ADD_SCHEDULE_SAVE_FAILED,
                         std::string("There was an error inserting the schedule : ") + ex.what());
    }
    return nullptr;
  });
}

// ---- Rescheduling -------------------------------------------------------------

ComPtr<TTVScheduleResult> TTVScheduler::Move(int32_t schedule_id, int32_t program_id, DATE start, DATE end,
                                             ComPtr<ITVSchedule>& new_schedule) {
  // Runs in a transaction around both the delete and the add, so the old schedule comes back if
  // the new one cannot be placed.
  return WithResult([&](TTVScheduleResult&) -> ComPtr<TTVScheduleResult> {
    if (!db_->TryBeginTransaction()) throw EAddSchedule(TV_ADD_SCHEDULE_BUSY, kBusy);
    try {
      ComPtr<TTVSchedule> old = Find(schedule_id);
      if (!old)
        throw EAddSchedule(TV_ADD_SCHEDULE_LOAD_FAILED, Format("Unable to find existing schedule id %d", {schedule_id}));
      // Channel and title are carried over from the old schedule; the new programme contributes
      // its id and the times given by the caller.
      int32_t channel_id = 0;
      std::string title;
      OleCheck(old->get_ChannelID(&channel_id));
      OleCheck(old->get_Title(&title));
      // Assigned before anything is written, so the caller has the copy to look at even when
      // adding it fails.
      new_schedule = CopyForShowing(db_, old.get(), start, end, program_id, channel_id, title);
      // The old schedule goes first. If both showings overlap, it would otherwise hold a tuner
      // against its own replacement.
      if (!Delete(schedule_id, std::string(solvan::tv::kDeletedBySystem), std::string(solvan::tv::kReasonRescheduling)))
        throw EAddSchedule(TV_ADD_SCHEDULE_SAVE_FAILED, "Unable to delete old schedule in attempt to re-schedule");
      ComPtr<TTVScheduleResult> added = Add(new_schedule.get());
      // A refused add does not throw, so the roll-back that restores the old schedule is done
      // here, and the result with its conflicts is passed on.
      if (added->Code() != TV_ADD_SCHEDULE_OK) {
        RollbackQuietly(*db_);
        return added;
      }
      db_->Commit();
      return added;
    } catch (...) {
      RollbackQuietly(*db_);
      throw;
    }
  });
}

// ---- Interface ------------------------------------------------------------------

HRESULT TTVScheduler::SetTunerCount(int32_t, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        throw ComError(E_FAIL, "Tuner count changes not implemented yet");
      },
      Result);
}

// Makes an object over the connection without writing; it reaches the database when it is passed
// to AddSchedule.
HRESULT TTVScheduler::CreateSchedule(ITVSchedule** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVSchedule>(db_), Result); }, Result);
}

// Lists active schedules. A row that cannot be loaded raises, so the caller gets a failure and not
// a shortened list.
HRESULT TTVScheduler::GetSchedules(ITVScheduleList** Result) {
  return Safe(
      [&] {
        CopyToOut(
            MakeCom<TTVScheduleList>(db_->GetTable("select * from schedules where deleted = 0 order by start_time")),
            Result);
      },
      Result);
}

// A refused schedule is reported through the code in Result; it does not turn the call itself into
// a failure.
HRESULT TTVScheduler::AddSchedule(ITVSchedule* Schedule, ITVScheduleResult** Result) {
  return Safe([&] { CopyToOut(Add(Schedule), Result); }, Result);
}

// False covers a locked database as well as a failed write. An unknown id answers true.
HRESULT TTVScheduler::DeleteSchedule(int32_t ScheduleID, const std::string& DeletedBy, const std::string& Reason,
                                     VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(Delete(ScheduleID, DeletedBy, Reason)); }, Result);
}

// A missing schedule and one that cannot be read look alike to the caller: neither gives an
// object.
HRESULT TTVScheduler::FindSchedule(int32_t ScheduleID, ITVSchedule** Result) {
  return Safe([&] { CopyToOut(Find(ScheduleID), Result); }, Result);
}

// Tests for nonzero, as the loading constructor does, so query and object agree on what is
// deleted. Purged schedules have no row and do not appear.
HRESULT TTVScheduler::GetDeletedSchedules(ITVScheduleList** Result) {
  return Safe(
      [&] {
        CopyToOut(
            MakeCom<TTVScheduleList>(db_->GetTable("select * from schedules where deleted <> 0 order by start_time")),
            Result);
      },
      Result);
}

HRESULT TTVScheduler::SetScheduleStatus(int32_t ScheduleID, const std::string& Status, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        // An update that matches no row is not an error in SQL, so an unknown id also answers
        // true. The text is stored as given and the schedule version is left alone.
        try {
          db_->ExecArgs("update schedules set status = ? where schedule_id = ?", {Status, ScheduleID});
          *Result = VARIANT_TRUE;
        } catch (const std::exception&) {
          *Result = VARIANT_FALSE;
        }
      },
      Result);
}

HRESULT TTVScheduler::get_ScheduleVersion(int32_t* Value) {
  return Safe(
      [&] {
        *Value = -1;
        try {
          ComPtr<IDBTable> row = db_->GetTable(kVersionQuery);
          // Without a parameter row the value stays at the -1 set above, the same answer as for a
          // number that cannot be parsed.
          if (!row->Eof()) *Value = ParseVersion(row->Field(0));
        } catch (const std::exception&) {
          // -1 tells the reader that the version cannot be read.
        }
      },
      Value);
}

HRESULT TTVScheduler::GetSchedulesForTuner(int32_t TunerID, ITVScheduleList** Result) {
  return Safe(
      [&] {
        // The tuner id is not checked; one that is not in use simply gives an empty list.
        CopyToOut(MakeCom<TTVScheduleList>(db_->GetTableArgs(
                      "select * from schedules where deleted = 0 and tuner_id = ? order by start_time", {TunerID})),
                  Result);
      },
      Result);
}

HRESULT TTVScheduler::Reschedule(int32_t ScheduleID, int32_t NewProgramID, DATE NewProgramStartTime,
                                 DATE NewProgramEndTime, ITVSchedule** NewSchedule, ITVScheduleResult** Result) {
  return Safe(
      [&] {
        ComPtr<ITVSchedule> made;
        ComPtr<TTVScheduleResult> result = Move(ScheduleID, NewProgramID, NewProgramStartTime, NewProgramEndTime, made);
        // Set even when the reschedule was refused, provided the copy had been made; it stays
        // empty if the old schedule was not found.
        CopyToOut(std::move(made), NewSchedule);
        CopyToOut(result, Result);
      },
      NewSchedule, Result);
}

HRESULT TTVScheduler::CreateScheduleFromScheduleAndProgram(ITVSchedule* ExistingSchedule, ITVProgram* Prog,
                                                           ITVSchedule** Result) {
  return Safe(
      [&] {
        // Checked together up front, since both are needed and the programme is read directly
        // below.
        if (!ExistingSchedule || !Prog) throw ComError(E_POINTER, "No schedule or programme");
        DATE start = 0, end = 0;
        int32_t id = 0, channel_id = 0;
        std::string title;
        OleCheck(Prog->get_StartTime(&start));
        OleCheck(Prog->get_EndTime(&end));
        OleCheck(Prog->get_ID(&id));
        OleCheck(Prog->get_ChannelID(&channel_id));
        OleCheck(Prog->get_Title(&title));
        // Settings such as paddings and quality come from the existing schedule, while channel,
        // title, id and times come from the programme; Reschedule, by contrast, keeps the old
        // channel and title. The copy is not saved.
        CopyToOut(CopyForShowing(db_, ExistingSchedule, start, end, id, channel_id, title), Result);
      },
      Result);
}

HRESULT TTVScheduler::get_TunerCount(int32_t* Value) {
  return Safe([&] { *Value = tuner_count_; }, Value);
}

HRESULT TTVScheduler::GetLostSchedules(ITVScheduleList** Result) {
  // The join drops entries of lost_schedules whose schedule row no longer exists. Deleted
  // schedules are not filtered out.
  return Safe(
      [&] {
        // The loader finds columns by their bare names.
        CopyToOut(MakeCom<TTVScheduleList>(db_->GetTable(
                      "select s.* from schedules s , lost_schedules l where l.schedule_id = s.schedule_id "
                      "order by s.start_time")),
                  Result);
      },
      Result);
}

HRESULT TTVScheduler::GetSchedulesForTimeSlice(DATE StartTime, DATE EndTime, ITVScheduleList** Result) {
  // A range whose end lies before its start gives an empty list and no error.
  return Safe([&] { CopyToOut(TimeSlice(StartTime, EndTime), Result); }, Result);
}

HRESULT TTVScheduler::ClearLostSchedules() {
  return Safe([&] {
    try {
      db_->Exec("delete from lost_schedules");
    } catch (const std::exception&) {
      // Nothing is reported.
    }
  });
}

HRESULT TTVScheduler::GetConflictsForSchedule(ITVSchedule* Schedule, ITVScheduleResult** Result) {
  // Goes through Assign with dry_run off, as Add does, so a yielding schedule can be deleted and
  // Schedule receives its TunerID.
  return Safe([&] { CopyToOut(Assign(Schedule, false), Result); }, Result);
}

HRESULT TTVScheduler::CreateRepeatingSchedule(ITVRepeatingSchedule** Result) {
  return Safe(
      [&] {
        // The rule is new and unsaved; it is given this scheduler, as are the rules loaded by
        // FindRule and Rules.
        auto rule = MakeCom<TTVRepeatingSchedule>(listings_.get(), db_);
        rule->SetScheduler(this);
        CopyToOut(rule, Result);
      },
      Result);
}

// Loads the rule afresh for each call, so a changed priority is seen. No row and a row that fails
// to load both give null.
ComPtr<TTVRepeatingSchedule> TTVScheduler::FindRule(int32_t rs_id) {
  try {
    ComPtr<IDBTable> row = db_->GetTableArgs("select * from repeating_schedules where rs_id = ?", {rs_id});
    if (row->Eof()) return nullptr;
    auto rule = MakeCom<TTVRepeatingSchedule>(listings_.get(), row);
    rule->SetScheduler(this);
    return rule;
  } catch (const std::exception&) {
    return nullptr;
  }
}

HRESULT TTVScheduler::FindRepeatingSchedule(int32_t RepeatingScheduleID, ITVRepeatingSchedule** Result) {
  return Safe([&] { CopyToOut(FindRule(RepeatingScheduleID), Result); }, Result);
}

ComPtr<TTVRepeatingScheduleList> TTVScheduler::Rules() {
  auto list = MakeCom<TTVRepeatingScheduleList>();
  try {
    // Highest priority first. PrioritizeRepeatingSchedules writes the numbers that this order
    // depends on.
    ComPtr<IDBTable> rows = db_->GetTable("select * from repeating_schedules order by priority desc");
    for (; !rows->Eof(); rows->Next()) {
      auto rule = MakeCom<TTVRepeatingSchedule>(listings_.get(), rows);
      rule->SetScheduler(this);
      list->Add(rule);
    }
  } catch (const std::exception&) {
    // A rule that fails to load discards the ones already read, so callers get the complete list
    // or an empty one. PrioritizeRepeatingSchedules relies on this when it compares counts.
    list = MakeCom<TTVRepeatingScheduleList>();
  }
  return list;
}

HRESULT TTVScheduler::GetRepeatingSchedules(ITVRepeatingScheduleList** Result) {
  return Safe([&] { CopyToOut(Rules(), Result); }, Result);
}

HRESULT TTVScheduler::DeleteRepeatingSchedule(int32_t RepeatingScheduleID, const std::string& DeletedBy,
                                             const std::string& Reason, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        // A locked database leaves the answer at false with nothing changed.
        if (!db_->TryBeginTransaction()) return;
        try {
          ComPtr<TTVRepeatingSchedule> rule = FindRule(RepeatingScheduleID);
          if (!rule) {
            // Nothing has been written yet; this just closes the level that was opened above.
            RollbackQuietly(*db_);
            return;
          }
          ITVScheduleList* raw = nullptr;
          OleCheck(rule->GetSchedules(&raw));
          ComPtr<ITVScheduleList> schedules = ComPtr<ITVScheduleList>::Attach(raw);
          int32_t n = 0;
          OleCheck(schedules->get_Count(&n));
          // The list was read before the loop, so deleting rows while going through it does not
          // disturb the index.
          for (int32_t i = 0; i < n; ++i) {
            ComPtr<ITVSchedule> s;
            OleCheck(schedules->get_Items(i, s.put()));
            int32_t id = 0;
            OleCheck(s->get_ID(&id));
            // A recording goes on as a one-off schedule.
            if (solvan::tv::IsScheduleRecording(s.get()))
              db_->ExecArgs("update schedules set rs_id = 0 where schedule_id = ?", {id});
            else
              Delete(id, DeletedBy, Reason);
          }
          // The rule's own row goes last, after its schedules have been detached or deleted.
          db_->ExecArgs("delete from repeating_schedules where rs_id = ?", {RepeatingScheduleID});
          db_->Commit();
          *Result = VARIANT_TRUE;
        } catch (const std::exception&) {
          RollbackQuietly(*db_);
        }
      },
      Result);
}

HRESULT TTVScheduler::PrioritizeRepeatingSchedules(const Variant& RepeatingScheduleIDs, std::string* Error,
                                                   ITVRSPrioritizeResult** Results, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        Error->clear();
        auto results = MakeCom<TTVRSPrioritizeResult>();
        // Handed out before the work starts, so the caller has a results object even on failure.
        // It is the same object that the saves below are added to.
        CopyToOut(results, Results);
        // Remembers whether there is a level to roll back: the argument checks can throw before
        // one exists, and a roll-back then could hit a transaction of the caller.
        bool begun = false;
        try {
          const Variant& ids = RepeatingScheduleIDs;
          if (ids.IsEmpty() || ids.IsNull()) throw std::runtime_error("Repeating schedule IDs is empty or null");
          if (!ids.IsArray()) throw std::runtime_error("Repeating schedule IDs is not an array");
          // Arrays here have one dimension only.
          const SafeArray& array = ids.array();
          const int32_t low = array.LowerBound(), high = array.UpperBound();
          if (high <= low)
            throw std::runtime_error(
                Format("Repeating schedule IDs has bad upper and lower bounds : %d to %d", {low, high}));
          if (!db_->TryBeginTransaction()) throw std::runtime_error("Failed to begin transaction, DB is probably busy");
          begun = true;
          ComPtr<TTVRepeatingScheduleList> stored = Rules();
          int32_t count = 0;
          OleCheck(stored->get_Count(&count));
          if (count == 0) throw std::runtime_error("No repeating schedules found");
          // Count, membership and absence of duplicates together prove that the array names each
          // stored rule once. With rules 5, 7 and 9, the array 5, 7 fails the count, 5, 7, 8 the
          // membership test and 5, 7, 7 the search for duplicates.
          const int32_t n = high - low + 1;
          if (n != count)
            throw std::runtime_error(Format(
                "Array of repeating schedule IDs has %d elements and there are %d existing repeating schedules",
                {n, count}));
          std::vector<int32_t> known;
          for (int32_t i = 0; i < count; ++i) {
            ComPtr<ITVRepeatingSchedule> rule;
            OleCheck(stored->get_Items(i, rule.put()));
            int32_t id = 0;
            OleCheck(rule->get_ID(&id));
            known.push_back(id);
          }
          std::vector<int32_t> order;
          for (int32_t i = low; i <= high; ++i) {
            const int32_t id = VariantToInt32(array.Get(i));
            if (std::find(known.begin(), known.end(), id) == known.end())
              throw std::runtime_error(Format("Failed to find existing repeating schedule with ID %d", {id}));
            order.push_back(id);
          }
          for (size_t i = 0; i < order.size(); ++i)
            for (size_t j = i + 1; j < order.size(); ++j)
              if (order[i] == order[j])
                throw std::runtime_error(Format("Repeating schedule IDs has duplicate ID %d", {order[i]}));
          // The first id gets 100000, the second 99900, the third 99800, so a descending sort
          // returns them in the order given.
          for (size_t k = 0; k < order.size(); ++k)
            db_->ExecArgs("update repeating_schedules set priority = ? where rs_id = ?",
                          {100000 - 100 * static_cast<int32_t>(k), order[k]});
          // Schedules that record now are kept (and not planned again), as a
          // save keeps them: purging one would stop the recording and start
          // the same showing into a second file.
          for (size_t k = order.size(); k-- > 0;) {
            // Loaded after the priorities were written, so the object carries its new one.
            ComPtr<TTVRepeatingSchedule> rule = FindRule(order[k]);
            if (!rule) throw std::runtime_error(Format("Failed to load repeating schedule with ID %d", {order[k]}));
            ITVScheduleList* raw = nullptr;
            // Checked by hand and not through OleCheck, so that the message can name the rule. A
            // null list is treated as a failure too.
            if (FAILED(rule->GetSchedules(&raw)) || !raw)
              throw std::runtime_error(Format("Failed to load existing schedules for RS %d", {order[k]}));
            ComPtr<ITVScheduleList> schedules = ComPtr<ITVScheduleList>::Attach(raw);
            int32_t m = 0;
            OleCheck(schedules->get_Count(&m));
            for (int32_t i = 0; i < m; ++i) {
              ComPtr<ITVSchedule> s;
              OleCheck(schedules->get_Items(i, s.put()));
              if (solvan::tv::IsScheduleRecording(s.get())) continue;
              int32_t id = 0;
              OleCheck(s->get_ID(&id));
              // Purged rather than marked, so the replanning leaves no trail of deleted rows; that
              // is why deleted_by can be empty.
              Delete(id, "", std::string(solvan::tv::kPurgeReason));
            }
          }
          // Starts when the purge has gone through all rules, and runs from the first id to the
          // last. A rule with a high priority therefore does not meet pending schedules of a lower
          // one that are about to be replaced.
          for (int32_t id : order) {
            ComPtr<TTVRepeatingSchedule> rule = FindRule(id);
            if (!rule) throw std::runtime_error(Format("Failed to load repeating schedule with ID %d", {id}));
            ComPtr<ITVRepeatingScheduleResult> saved;
            OleCheck(rule->Save(TV_RS_SAVE_MODE_RECALCULATE, nullptr, saved.put()));
            TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
            std::string description;
            OleCheck(saved->get_Code(&code));
            OleCheck(saved->get_Description(&description));
            // A conflict is an expected outcome for a rule that finds its tuners taken, and is
            // kept in the results. Another failure code abandons the whole reordering, priorities
            // included.
            if (code != TV_ADD_SCHEDULE_OK && code != TV_ADD_SCHEDULE_CONFLICT)
              throw std::runtime_error(
                  Format("There was a problem saving repeating schedule %d : %s", {id, description}));
            results->Add(saved);
          }
          db_->Commit();
          *Result = VARIANT_TRUE;
        } catch (const std::exception& e) {
          // Undoes the purges, priorities and saves together. Results collected up to then stay in
          // the list that the caller holds.
          if (begun) RollbackQuietly(*db_);
          *Error = e.what();
        }
      },
      Error, Results, Result);
}

HRESULT TTVScheduler::LogRecordedProgram(ITVProgram* Prog) {
  return Safe([&] {
    if (!Prog) return;
    std::string key, title, subtitle;
    DATE start = 0, end = 0;
    OleCheck(Prog->get_EqualityKey(&key));
    // A key of nothing but spaces and control characters identifies no programme: if it were
    // logged, programmes with the same blank key would look recorded.
    bool blank = true;
    // The cast matters for bytes from 128 up. Where char is signed they are negative, and a key
    // written wholly in such bytes would pass for blank; as unsigned, 195 is above the 32 of a
    // space.
    for (char c : key)
      if (static_cast<unsigned char>(c) > ' ') blank = false;
    if (blank) return;
    OleCheck(Prog->get_StartTime(&start));
    OleCheck(Prog->get_EndTime(&end));
    OleCheck(Prog->get_Title(&title));
    OleCheck(Prog->get_Subtitle(&subtitle));
    try {
      // A key already logged keeps its first row.
      db_->ExecArgs("insert into recorded_programs ( equality_key , start_time , end_time , title , subtitle ) "
                    "values ( ? , ? , ? , ? , ? )",
                    {key, PackReading(start), PackReading(end), title, subtitle});
    } catch (const std::exception&) {
      // Nothing is reported.
    }
  });
}

HRESULT TTVScheduler::HasBeenRecorded(ITVProgram* Prog, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        if (!Prog) return;
        try {
          std::string key;
          OleCheck(Prog->get_EqualityKey(&key));
          // Looks for the key that LogRecordedProgram stores, so two showings with the same
          // equality key count as one recording.
          ComPtr<IDBTable> row =
              db_->GetTableArgs("select count(*) from recorded_programs where equality_key = ?", {key});
          *Result = ToVariantBool(!row->Eof() && solvan::tv::CellToInt(row->Field(0), 0) > 0);
        } catch (const std::exception&) {
          // Unknown reads as not recorded.
        }
      },
      Result);
}

HRESULT TTVScheduler::GetConflictsForScheduleFromList(ITVSchedule* Schedule, ITVScheduleList* List,
                                                      ITVScheduleResult** Result) {
  return Safe(
      [&] {
        // Without both arguments there is nothing to compare, so the call fails and does not
        // report an empty conflict list.
        if (!Schedule || !List) throw ComError(E_POINTER, "No schedule or list");
        auto result = MakeCom<TTVScheduleResult>();
        const TScheduleValues v = ReadValues(Schedule);
        // Works on occupied steps like TimeSliceByInstants, so ranges around a clock change are
        // compared correctly. The database is not consulted.
        const solvan::tv::TOccupiedSteps own = solvan::tv::OccupiedSteps(v.start, v.end);
        int32_t count = 0;
        OleCheck(List->get_Count(&count));
        for (int32_t i = 0; i < count; ++i) {
          ITVSchedule* raw = nullptr;
          OleCheck(List->get_Items(i, &raw));
          ComPtr<ITVSchedule> entry = ComPtr<ITVSchedule>::Attach(raw);
          // An index can yield no object, as the list class here does outside its range; such an
          // entry is skipped.
          if (!entry) continue;
          int32_t id = 0;
          DATE start = 0, end = 0;
          OleCheck(entry->get_ID(&id));
          // Leaves out the schedule itself, which would overlap its own entry in the list.
          if (id == v.id) continue;
          OleCheck(entry->get_StartTime(&start));
          OleCheck(entry->get_EndTime(&end));
          const solvan::tv::TOccupiedSteps other = solvan::tv::OccupiedSteps(start, end);
          // Tuners are not considered: one overlap is enough for a conflict, even if another tuner
          // would be free. Ranges that merely touch do not count.
          if (Overlaps(own.start, own.end, other.start, other.end)) {
            // Repeated for further overlaps without harm, since Set leaves the list alone; with no
            // overlap the result keeps its initial OK.
            result->Set(TV_ADD_SCHEDULE_CONFLICT, "");
            result->Conflicts().Add(entry);
          }
        }
        CopyToOut(result, Result);
      },
      Result);
}
