/*
 * Turns rows of the programmes table into objects that answer from the values they read at load
 * time. A list walks one query result and builds a programme from each remaining row; every
 * programme keeps that result so that it can reach the database later. Channel, details and
 * schedule are fetched on first request and then kept, and Reload replaces the row values and
 * drops what was derived from them. Errors are thrown inside the methods and leave through the
 * Safe wrapper. Schedule objects come from a maker function that has to be installed before the
 * first one is needed.
 */
#include "tv/engine/programs/tv_program.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "foundation/locale/date_format.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/channels/tv_channel.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/programs/tv_program_details.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

using solvan::tv::CellText;
using solvan::tv::CellToInt;

// Column positions of a programme row.
enum Column {
  // The order is a contract with every query that feeds Load. That includes the "select *" in
  // Reload, so the table's own column order has to match this too.
  kId, kChannelId, kExternalId, kStartTime, kEndTime, kTitle, kSubtitle, kTvRating, kMovieRating,
  kProgramType, kSortTitle, kSearchTitle, kScheduleId
};

std::string ToText(std::string_view v) { return std::string(v); }

// Null until a maker is installed. It is atomic because one thread may install it while another
// reads it.
std::atomic<solvan::tv::TScheduleMaker> schedule_maker{nullptr};

}  // namespace

// Replaces any earlier maker. Schedules that programmes already hold stay as they are; the new
// maker is used for the next one built.
void solvan::tv::InstallScheduleMaker(TScheduleMaker maker) { schedule_maker.store(maker); }

// ---- TTableTVProgram ---------------------------------------------------------

TTableTVProgram::TTableTVProgram(const ComPtr<IDBTable>& result) : TSolvanTVImpl<ITVProgram>(IID_ITVProgram) {
  // A time that cannot be decoded throws from here, so no half-filled programme comes into being.
  Load(result);
}

// Reads the row on which the result currently stands. The result is shared and its cursor moves
// on, so every value needed later has to be taken here; afterwards result_ serves just to reach
// the database.
void TTableTVProgram::Load(const ComPtr<IDBTable>& result) {
  IDBTable& row = *result;
  // Times first: a row that fails changes nothing.
  const DATE start = solvan::tv::UnpackReading(solvan::tv::CellToPacked(row.Field(kStartTime), 0));
  const DATE end = solvan::tv::UnpackReading(solvan::tv::CellToPacked(row.Field(kEndTime), 0));
  result_ = result;
  id_ = CellToInt(row.Field(kId), 0);
  channel_id_ = CellToInt(row.Field(kChannelId), 0);
  equality_key_ = CellText(row.Field(kExternalId));
  start_time_ = start;
  end_time_ = end;
  title_ = CellText(row.Field(kTitle));
  subtitle_ = CellText(row.Field(kSubtitle));
  tv_rating_ = CellText(row.Field(kTvRating));
  movie_rating_ = CellText(row.Field(kMovieRating));
  program_type_ = CellText(row.Field(kProgramType));
  sort_title_ = CellText(row.Field(kSortTitle));
  search_title_ = CellText(row.Field(kSearchTitle));
  schedule_id_ = CellToInt(row.Field(kScheduleId), 0);
  // The new row may name another channel, and details keep what they once read, so both are
  // dropped and fetched again on request. schedule_ can stay, because Schedule() compares its id
  // before using it.
  channel_ = nullptr;
  details_ = nullptr;
}

HRESULT TTableTVProgram::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
HRESULT TTableTVProgram::get_ChannelID(int32_t* Value) {
  return Safe([&] { *Value = channel_id_; }, Value);
}
HRESULT TTableTVProgram::get_StartTime(DATE* Value) {
  return Safe([&] { *Value = start_time_; }, Value);
}
HRESULT TTableTVProgram::get_EndTime(DATE* Value) {
  return Safe([&] { *Value = end_time_; }, Value);
}
HRESULT TTableTVProgram::get_Title(std::string* Value) {
  return Safe([&] { *Value = ToText(title_); }, Value);
}
HRESULT TTableTVProgram::get_Subtitle(std::string* Value) {
  return Safe([&] { *Value = ToText(subtitle_); }, Value);
}
HRESULT TTableTVProgram::get_TVRating(std::string* Value) {
  return Safe([&] { *Value = ToText(tv_rating_); }, Value);
}
HRESULT TTableTVProgram::get_MovieRating(std::string* Value) {
  return Safe([&] { *Value = ToText(movie_rating_); }, Value);
}
HRESULT TTableTVProgram::get_ProgramType(std::string* Value) {
  return Safe([&] { *Value = ToText(program_type_); }, Value);
}
HRESULT TTableTVProgram::get_SortTitle(std::string* Value) {
  return Safe([&] { *Value = ToText(sort_title_); }, Value);
}
HRESULT TTableTVProgram::get_SearchTitle(std::string* Value) {
  return Safe([&] { *Value = ToText(search_title_); }, Value);
}
HRESULT TTableTVProgram::get_EqualityKey(std::string* Value) {
  return Safe([&] { *Value = ToText(equality_key_); }, Value);
}

HRESULT TTableTVProgram::get_Channel(ITVChannel** Value) {
  return Safe(
      [&] {
        // Made on the first call and returned from then on, until Load clears it. The id is not
        // checked here, so a channel without a row gives an object as well.
        if (!channel_) channel_ = MakeCom<TTVChannel>(result_->GetDatabase(), channel_id_);
        CopyToOut(channel_, Value);
      },
      Value);
}

HRESULT TTableTVProgram::get_Details(ITVProgramDetails** Value) {
  return Safe(
      [&] {
        // Kept in the same way as the channel, but looked up by the programme's own id.
        if (!details_) details_ = MakeCom<TTVProgramDetails>(result_->GetDatabase(), id_);
        CopyToOut(details_, Value);
      },
      Value);
}

// Builds a new item on every call, so what a caller adds to one does not show up in the next. The
// order of the SetValue calls is the order in which readers see the entries.
HRESULT TTableTVProgram::GetAsSolvanItem(ISolvanItem** Result) {
  return Safe(
      [&] {
        const auto& settings = solvan::locale::ProcessFormatSettings();
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        item->SetValue("program-id", Variant(id_));
        item->SetValue("channel-id", Variant(channel_id_));
        item->SetValue("program-equality-key", Variant(equality_key_));
        item->SetValue("program-start-time", Variant::FromDate(start_time_));
        item->SetValue("program-end-time", Variant::FromDate(end_time_));
        item->SetValue("program-title", Variant(title_));
        item->SetValue("program-subtitle", Variant(subtitle_));
        item->SetValue("program-tv-rating", Variant(tv_rating_));
        item->SetValue("program-movie-rating", Variant(movie_rating_));
        item->SetValue("program-program-type", Variant(program_type_));
        item->SetValue("program-sort-title", Variant(sort_title_));
        item->SetValue("program-search-title", Variant(search_title_));
        item->SetValue("program-schedule-id", Variant(schedule_id_));
        // The difference is a fraction of a day shown as a clock time, so whole days do not
        // appear: 30 minutes give "0:30" and 25 hours give "1:00".
        item->SetValue("program-duration",
                       Variant(solvan::locale::FormatDateTime("h:nn", end_time_ - start_time_, settings)));
        item->SetValue("program-rating", Variant(movie_rating_.empty() ? tv_rating_ : movie_rating_));
        item->SetValue("program-record", Variant(schedule_id_ > 0 ? "Y" : "N"));
        CopyToOut(item, Result);
      },
      Result);
}

// The end step itself already counts as over. The closing edge takes the last occurrence of an end
// time that the clock passes twice, so the programme is not reported as over during the first one.
HRESULT TTableTVProgram::get_IsOver(VARIANT_BOOL* Value) {
  return Safe(
      [&] {
        *Value = ToVariantBool(solvan::tv::NowStep() >=
                               solvan::tv::ReadingStep(end_time_, solvan::tv::TReadingEdge::Closing));
      },
      Value);
}

HRESULT TTableTVProgram::get_IsOnNow(VARIANT_BOOL* Value) {
  return Safe(
      [&] {
        // Read once, so both comparisons use the same moment. The start is included and the end
        // excluded, which keeps this from being true together with get_IsOver.
        const int64_t now = solvan::tv::NowStep();
        *Value = ToVariantBool(solvan::tv::ReadingStep(start_time_, solvan::tv::TReadingEdge::Opening) <= now &&
                               now < solvan::tv::ReadingStep(end_time_, solvan::tv::TReadingEdge::Closing));
      },
      Value);
}

// Half an hour is 1/48 of a day, and the subtraction may give slightly less than 1800 seconds;
// cutting that off directly would give 29. Seconds beyond a full minute are dropped, so 90 seconds
// count as 1. The sign is ignored.
HRESULT TTableTVProgram::get_DurationMinutes(int32_t* Value) {
  return Safe(
      [&] {
        // Whole seconds first, so that 30 minutes never come out as 29.
        const long long seconds = std::llround(std::fabs(end_time_ - start_time_) * 86400.0);
        *Value = static_cast<int32_t>(seconds / 60);
      },
      Value);
}

HRESULT TTableTVProgram::Reload(VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        // A failing query or an unreadable time is reported like a missing row: the call succeeds
        // with false. This works because Load decodes both times before it assigns anything.
        try {
          ComPtr<IDBTable> fresh = result_->GetDatabase()->GetTableArgs("select * from programs where id = ?", {id_});
          // Leaves before Load, so a deleted programme keeps its last known values.
          if (fresh->Eof()) return;
          Load(fresh);
          *Result = VARIANT_TRUE;
        } catch (const std::exception&) {
          // The previous values stay.
        }
      },
      Result);
}

HRESULT TTableTVProgram::get_ScheduleID(int32_t* Value) {
  return Safe([&] { *Value = schedule_id_; }, Value);
}

HRESULT TTableTVProgram::get_IsToBeRecorded(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(schedule_id_ != 0); }, Value);
}

HRESULT TTableTVProgram::GetAsProgramList(ITVProgramList** Result) {
  return Safe(
      [&] {
        // The new list takes its own reference to this programme, so the list can outlive the
        // caller's pointer.
        auto list = MakeCom<TTVProgramList>();
        OleCheck(list->Add(this));
        CopyToOut(list, Result);
      },
      Result);
}

// The id is ignored and the answer is true in every case. schedule_id_ is assigned just in Load,
// so a new link in the database shows after Reload.
HRESULT TTableTVProgram::SetScheduleID(int32_t, VARIANT_BOOL* Result) {
  return Safe([&] { *Result = VARIANT_TRUE; }, Result);
}

std::string TTableTVProgram::LogText() const {
  const auto& settings = solvan::locale::ProcessFormatSettings();
  // "nn" stands for minutes, because "mm" is the month in these patterns. The slash is replaced by
  // the date separator of the current settings.
  return Format("(%d) : \"%s : %s\" on %d : %s - %s",
                {id_, title_, subtitle_, channel_id_,
                 solvan::locale::FormatDateTime("ddd mm/dd hh:nn", start_time_, settings),
                 solvan::locale::FormatDateTime("ddd mm/dd hh:nn", end_time_, settings)});
}

HRESULT TTableTVProgram::get_LogText(std::string* Value) {
  return Safe([&] { *Value = LogText(); }, Value);
}

// Returns the schedule that schedule_id_ names, or null when there is no link or no such row. A
// missing row is not remembered, so the next call queries again.
ComPtr<ITVSchedule> TTableTVProgram::Schedule() {
  if (schedule_) {
    // Reload can change the link while schedule_ is still held. With schedule 8 held and 9 linked,
    // the old object is dropped and 9 is read; with 0 linked it is dropped and null is returned.
    int32_t cached = 0;
    OleCheck(schedule_->get_ID(&cached));
    if (cached != schedule_id_) schedule_ = nullptr;
  }
  if (!schedule_ && schedule_id_ > 0) {
    // Deleted schedules too: the programme shows what its link names.
    ComPtr<IDBTable> row =
        result_->GetDatabase()->GetTableArgs("select * from schedules where schedule_id = ?", {schedule_id_});
    if (!row->Eof()) {
      // Checked after the row is found, so a programme without a schedule works even when no maker
      // is installed.
      const solvan::tv::TScheduleMaker maker = schedule_maker.load();
      if (!maker) throw ComError(E_FAIL, "Schedules are not available");
      schedule_ = maker(row);
    }
  }
  return schedule_;
}

HRESULT TTableTVProgram::GetSchedule(ITVSchedule** Result) {
  return Safe([&] { CopyToOut(Schedule(), Result); }, Result);
}

HRESULT TTableTVProgram::GetRepeatingSchedule(ITVListings* Listings, ITVRepeatingSchedule** Result) {
  return Safe(
      [&]() -> HRESULT {
        ComPtr<ITVSchedule> schedule = Schedule();
        // The schedule does the work and its result code is passed on. Having no schedule is not
        // an error.
        return schedule ? schedule->GetRepeatingSchedule(Listings, Result) : S_OK;
      },
      Result);
}

// ---- TTVProgramList ----------------------------------------------------------

TTVProgramList::TTVProgramList() : TTVList(IID_ITVProgramList) {}

// A null result gives an empty list. Reading starts at the current row, so rows already passed are
// not included.
TTVProgramList::TTVProgramList(const ComPtr<IDBTable>& result) : TTVProgramList() {
  if (!result) return;
  // Reserves room for the rows that are left. The lower bound of 0 matters because a negative
  // difference would turn into a huge size_t.
  items_.reserve(static_cast<size_t>(std::max(0, result->RowCount() - result->RowIndex())));
  // Each programme reads its values during construction, before Next moves the shared cursor. If
  // one row throws, the whole list fails.
  for (; !result->Eof(); result->Next()) items_.emplace_back(MakeCom<TTableTVProgram>(result));
}

HRESULT TTVProgramList::Add(ITVProgram* Prog) {
  return Safe([&] {
    // A hole in the list would fail every later walk over it.
    if (!Prog) throw ComError(E_POINTER, "No programme to add");
    items_.emplace_back(Prog);
  });
}

HRESULT TTVProgramList::Clear() {
  return Safe([&] { items_.clear(); });
}

// Compares identifiers, not pointers, so a second object for the same row is found. A null
// programme is not contained in any list and gives false.
HRESULT TTVProgramList::ContainsProgram(ITVProgram* Prog, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        if (!Prog) return;
        for (const ComPtr<ITVProgram>& p : items_) {
          int32_t id = 0, wanted = 0;
          OleCheck(p->get_ID(&id));
          OleCheck(Prog->get_ID(&wanted));
          if (id == wanted) {
            *Result = VARIANT_TRUE;
            return;
          }
        }
      },
      Result);
}

// Appends to what is already there. The count is taken once before the loop, so a list of 3 copied
// into itself ends at 6. If an entry fails midway, those copied before it stay.
HRESULT TTVProgramList::CopyFrom(ITVProgramList* Source) {
  return Safe([&] {
    if (!Source) throw ComError(E_POINTER, "No programme list to copy from");
    int32_t count = 0;
    OleCheck(Source->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVProgram> p;
      OleCheck(Source->get_Items(i, p.put()));
      items_.push_back(std::move(p));
    }
  });
}

// Gives the first match when a programme is in the list more than once, and -1 when it is not
// there.
HRESULT TTVProgramList::IndexOfProgram(int32_t ProgramID, int32_t* Result) {
  return Safe(
      [&] {
        *Result = -1;
        for (size_t i = 0; i < items_.size(); ++i) {
          int32_t id = 0;
          OleCheck(items_[i]->get_ID(&id));
          if (id == ProgramID) {
            *Result = static_cast<int32_t>(i);
            return;
          }
        }
      },
      Result);
}

HRESULT TTVProgramList::Remove(int32_t Index) {
  return Safe([&] {
    // Erasing outside the vector is undefined behaviour, so such an index is ignored and the call
    // still succeeds.
    if (InRange(Index)) items_.erase(items_.begin() + Index);
  });
}
