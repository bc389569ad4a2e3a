/*
 * Keeps a recording as an in-memory object and turns its stored row into typed fields and back out
 * through interface getters. Loading runs in two steps: the `schedules` row fills the fields, with
 * strict columns raising and lenient ones falling back to 0, and then the row's id fetches the
 * property values. Time questions compare the stored readings with the current step, while
 * programme and channel objects are fetched on first request and kept until their ids change.
 * Lists build their schedules row by row from a query result, and a result object pairs an outcome
 * code with the list of schedules that stood in the way.
 */
#include "tv/engine/schedule/tv_schedule.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/channels/tv_channel.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

using solvan::tv::TReadingEdge;

// Programmes sit below schedules and reach theirs through this maker.
[[maybe_unused]] const bool schedule_maker_installed = [] {
  // The call has to happen while the constant is being initialised; the constant itself is not
  // read, it just gives the lambda an initialiser to run in.
  solvan::tv::InstallScheduleMaker(
      [](const ComPtr<IDBTable>& row) -> ComPtr<ITVSchedule> { return MakeCom<TTVSchedule>(row); });
  return true;
}();

// A column that must hold a decimal integer (of 32 bits, or of the 64 that a
// packed time's unsigned 32 bits need).
template <class Integer = int32_t>
Integer Strict(IDBTable& row, const char* column) {
  // A null cell becomes empty text here, so it ends in the same exception as an empty one.
  const char* cell = row.FieldByName(column);
  const std::string_view text = cell ? std::string_view(cell) : std::string_view();
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is dropped first:
  // "+15" reads as 15. The message below still quotes the text as it was stored.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Integer value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end test refuses trailing characters, which from_chars would otherwise leave unread: "12a"
  // parses as 12 but stops before the "a". A number too large for Integer is refused through ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    throw std::runtime_error(Format("\"%s\" is not a valid integer value (column %s)", {text, column}));
  return value;
}

// A column read as 0 when it is empty or no integer.
int32_t Lenient(IDBTable& row, const char* column) { return solvan::tv::CellToInt(row.FieldByName(column), 0); }

// Copies the cell into a string of its own, so the field stays valid after the result moves to its
// next row.
std::string Text(IDBTable& row, const char* column) {
  return std::string(solvan::tv::CellText(row.FieldByName(column)));
}

// Text that is no integer raises in Strict before the unpacking starts, so a schedule is not built
// with a half-read time.
DATE PackedColumn(IDBTable& row, const char* column) {
  return solvan::tv::UnpackReading(Strict<int64_t>(row, column));
}

// Whole seconds first, so that a 90-minute range never comes out as 89.
int64_t DurationSeconds(DATE start, DATE end) { return std::llround((end - start) * 86400.0); }

}  // namespace

namespace solvan::tv {

// The status decides first, so a recording that was started early counts before its start time is
// reached. With another status the clock decides, over a half-open range: for 20:00 to 21:00,
// 20:00 is inside and 21:00 is already outside.
bool IsScheduleRecording(DATE start, DATE end, std::string_view status) {
  if (status == kStatusStartRequested || status == kStatusStarted) return true;
  const int64_t now = NowStep();
  return ReadingStep(start, TReadingEdge::Opening) <= now && now < ReadingStep(end, TReadingEdge::Closing);
}

// Goes through the interface rather than the class, so it serves whatever implementation the
// caller holds. A getter that fails raises through OleCheck instead of answering false.
bool IsScheduleRecording(ITVSchedule* schedule) {
  DATE start = 0, end = 0;
  std::string status;
  OleCheck(schedule->get_StartTime(&start));
  OleCheck(schedule->get_EndTime(&end));
  OleCheck(schedule->get_Status(&status));
  return IsScheduleRecording(start, end, status);
}

}  // namespace solvan::tv

// ---- TTVSchedule -------------------------------------------------------------

TTVSchedule::TTVSchedule(ComPtr<IDB> db)
    : TSolvanTVImpl<ITVSchedule>(IID_ITVSchedule), db_(std::move(db)), data_(TDictionary::CreateCounted()) {}

// The result must stand on a row. An exception from a strict column or from the second query
// leaves no object behind, so callers see either a fully loaded schedule or a failure.
TTVSchedule::TTVSchedule(const ComPtr<IDBTable>& result)
    : TSolvanTVImpl<ITVSchedule>(IID_ITVSchedule), data_(TDictionary::CreateCounted()) {
  IDBTable& row = *result;
  // The connection comes from the result, and must be set before the property query further down
  // uses it.
  db_ = row.GetDatabase();
  id_ = Strict(row, "schedule_id");
  // A nonzero number counts as deleted, and an empty or unreadable cell counts as active. The two
  // strict flags below work differently: they are true for exactly 1, and an unreadable cell
  // raises.
  deleted_ = Lenient(row, "deleted") != 0;
  tuner_id_ = Strict(row, "tuner_id");
  program_id_ = Lenient(row, "program_id");
  channel_id_ = Lenient(row, "channel_id");
  rs_id_ = Lenient(row, "rs_id");
  title_ = Text(row, "title");
  start_time_ = PackedColumn(row, "start_time");
  end_time_ = PackedColumn(row, "end_time");
  hard_padding_before_ = Lenient(row, "hard_padding_before");
  hard_padding_after_ = Lenient(row, "hard_padding_after");
  soft_padding_before_ = Strict(row, "soft_padding_before");
  soft_padding_after_ = Strict(row, "soft_padding_after");
  delete_on_conflict_ = Strict(row, "delete_on_conflict") == 1;
  wake_up_ = Strict(row, "wake_up") == 1;
  created_by_ = Text(row, "created_by");
  deleted_by_ = Text(row, "deleted_by");
  reason_ = Text(row, "reason");
  status_ = Text(row, "status");
  keep_until_ = Lenient(row, "keep_until");
  folder_ = Text(row, "folder");
  quality_ = Text(row, "quality");
  // Needs id_ from the row above. This is one further query for a loaded schedule, so a list of 50
  // rows costs 51 queries.
  ComPtr<IDBTable> values =
      db_->GetTableArgs("select prop_name , prop_value from schedule_data where schedule_id = ?", {id_});
  for (; !values->Eof(); values->Next())
    data_->SetValue(solvan::tv::CellText(values->Field(0)), Variant(solvan::tv::CellText(values->Field(1))));
}

// Defined here because the header merely forward-declares TDictionary, and releasing data_ needs
// the complete type.
TTVSchedule::~TTVSchedule() = default;

// Like the accessors below, this runs its body inside Safe, which supplies the HRESULT; the out
// pointer is passed along with the body.
HRESULT TTVSchedule::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
// TTVScheduler::Add uses this to hand a newly inserted schedule its row id, and to put the former
// id back when the write fails.
HRESULT TTVSchedule::put_ID(int32_t Value) {
  return Safe([&] { id_ = Value; });
}
HRESULT TTVSchedule::get_TunerID(int32_t* Value) {
  return Safe([&] { *Value = tuner_id_; }, Value);
}
// TTVScheduler::Assign stores the tuner it chose here. The value is not checked against the number
// of tuners.
HRESULT TTVSchedule::put_TunerID(int32_t Value) {
  return Safe([&] { tuner_id_ = Value; });
}
HRESULT TTVSchedule::get_StartTime(DATE* Value) {
  return Safe([&] { *Value = start_time_; }, Value);
}
// Start and end are set independently, so their order is not checked here; TTVScheduler::Add
// refuses a range whose end is not after its start.
HRESULT TTVSchedule::put_StartTime(DATE Value) {
  return Safe([&] { start_time_ = Value; });
}
HRESULT TTVSchedule::get_EndTime(DATE* Value) {
  return Safe([&] { *Value = end_time_; }, Value);
}
HRESULT TTVSchedule::put_EndTime(DATE Value) {
  return Safe([&] { end_time_ = Value; });
}
HRESULT TTVSchedule::get_SoftPaddingBefore(int32_t* Value) {
  return Safe([&] { *Value = soft_padding_before_; }, Value);
}
// A negative padding is accepted here and refused later by TTVScheduler::Add.
HRESULT TTVSchedule::put_SoftPaddingBefore(int32_t Value) {
  return Safe([&] { soft_padding_before_ = Value; });
}
HRESULT TTVSchedule::get_SoftPaddingAfter(int32_t* Value) {
  return Safe([&] { *Value = soft_padding_after_; }, Value);
}
HRESULT TTVSchedule::put_SoftPaddingAfter(int32_t Value) {
  return Safe([&] { soft_padding_after_ = Value; });
}
HRESULT TTVSchedule::get_DeleteOnConflict(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(delete_on_conflict_); }, Value);
}
// VARIANT_TRUE is -1, so the test is against VARIANT_FALSE: a caller that passes 1 is understood
// as true too.
HRESULT TTVSchedule::put_DeleteOnConflict(VARIANT_BOOL Value) {
  return Safe([&] { delete_on_conflict_ = Value != VARIANT_FALSE; });
}
HRESULT TTVSchedule::get_WakeUp(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(wake_up_); }, Value);
}
HRESULT TTVSchedule::put_WakeUp(VARIANT_BOOL Value) {
  return Safe([&] { wake_up_ = Value != VARIANT_FALSE; });
}
// Hands out the schedule's own dictionary, not a copy. CopyForShowing in the scheduler relies on
// this: it fills a new schedule by writing into the object it gets here.
HRESULT TTVSchedule::get_Data(ISolvanItem** Value) {
  return Safe([&] { CopyToOut(data_, Value); }, Value);
}
HRESULT TTVSchedule::get_CreatedBy(std::string* Value) {
  return Safe([&] { *Value = created_by_; }, Value);
}
HRESULT TTVSchedule::put_CreatedBy(const std::string& Value) {
  return Safe([&] { created_by_ = Value; });
}
// DeletedBy, Reason and Status have getters but no setters. They come from the loaded row, while
// the scheduler changes them by SQL, so an object held across such a change keeps reporting the
// old values.
HRESULT TTVSchedule::get_DeletedBy(std::string* Value) {
  return Safe([&] { *Value = deleted_by_; }, Value);
}
HRESULT TTVSchedule::get_Reason(std::string* Value) {
  return Safe([&] { *Value = reason_; }, Value);
}
HRESULT TTVSchedule::get_Status(std::string* Value) {
  return Safe([&] { *Value = status_; }, Value);
}

HRESULT TTVSchedule::get_IsInProgress(VARIANT_BOOL* Value) {
  return Safe(
      [&] {
        // The clock is read once, so both comparisons judge the same moment. Status plays no part
        // here, unlike in IsScheduleRecording.
        const int64_t now = solvan::tv::NowStep();
        *Value = ToVariantBool(solvan::tv::ReadingStep(start_time_, TReadingEdge::Opening) <= now &&
                               now < solvan::tv::ReadingStep(end_time_, TReadingEdge::Closing));
      },
      Value);
}

// The padding is widened to 64 bits before it is negated, because the negative of the smallest
// 32-bit integer does not fit in 32 bits.
HRESULT TTVSchedule::get_SoftStartTime(DATE* Value) {
  return Safe([&] { *Value = solvan::tv::ShiftReading(start_time_, -int64_t{soft_padding_before_}, TReadingEdge::Opening); },
              Value);
}

// Mirrors get_SoftStartTime: the padding moves the end later, and the shift is made for a closing
// edge.
HRESULT TTVSchedule::get_SoftEndTime(DATE* Value) {
  return Safe([&] { *Value = solvan::tv::ShiftReading(end_time_, soft_padding_after_, TReadingEdge::Closing); }, Value);
}

// Uses the same closing step as get_IsInProgress, so at the end step the schedule stops being in
// progress and has elapsed at once. Before the start neither is true. The soft padding after the
// end is not counted.
HRESULT TTVSchedule::get_HasElapsed(VARIANT_BOOL* Value) {
  return Safe(
      [&] {
        *Value = ToVariantBool(solvan::tv::NowStep() >= solvan::tv::ReadingStep(end_time_, TReadingEdge::Closing));
      },
      Value);
}

HRESULT TTVSchedule::get_Title(std::string* Value) {
  return Safe([&] { *Value = title_; }, Value);
}
HRESULT TTVSchedule::put_Title(const std::string& Value) {
  return Safe([&] { title_ = Value; });
}
HRESULT TTVSchedule::get_HardPaddingBefore(int32_t* Value) {
  return Safe([&] { *Value = hard_padding_before_; }, Value);
}
HRESULT TTVSchedule::put_HardPaddingBefore(int32_t Value) {
  return Safe([&] { hard_padding_before_ = Value; });
}
HRESULT TTVSchedule::get_HardPaddingAfter(int32_t* Value) {
  return Safe([&] { *Value = hard_padding_after_; }, Value);
}
HRESULT TTVSchedule::put_HardPaddingAfter(int32_t Value) {
  return Safe([&] { hard_padding_after_ = Value; });
}
HRESULT TTVSchedule::get_ProgramID(int32_t* Value) {
  return Safe([&] { *Value = program_id_; }, Value);
}
// Leaves a programme fetched earlier in place; GetProgram notices the changed id and drops it.
HRESULT TTVSchedule::put_ProgramID(int32_t Value) {
  return Safe([&] { program_id_ = Value; });
}

HRESULT TTVSchedule::StartsBefore(ITVSchedule* OtherSchedule, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        // ComError carries E_POINTER, so a missing argument is told apart from a comparison that
        // answered false.
        if (!OtherSchedule) throw ComError(E_POINTER, "No schedule to compare with");
        DATE other = 0;
        // The test below is strict, so two schedules that start together are not before one
        // another.
        OleCheck(OtherSchedule->get_StartTime(&other));
        *Result = ToVariantBool(PackedTimeDiff(start_time_, other) < 0);
      },
      Result);
}

HRESULT TTVSchedule::get_ChannelID(int32_t* Value) {
  return Safe([&] { *Value = channel_id_; }, Value);
}
HRESULT TTVSchedule::put_ChannelID(int32_t Value) {
  return Safe([&] { channel_id_ = Value; });
}
HRESULT TTVSchedule::get_RepeatingScheduleID(int32_t* Value) {
  return Safe([&] { *Value = rs_id_; }, Value);
}
// GetRepeatingSchedule takes 0 or a negative id to mean that the schedule belongs to no rule.
HRESULT TTVSchedule::put_RepeatingScheduleID(int32_t Value) {
  return Safe([&] { rs_id_ = Value; });
}
HRESULT TTVSchedule::get_IsDeleted(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(deleted_); }, Value);
}

HRESULT TTVSchedule::GetProgram(ITVProgram** Result) {
  return Safe(
      [&] {
        // put_ProgramID may have run since the programme was fetched, so the cached object is kept
        // just while its own id still matches.
        if (program_) {
          int32_t cached = 0;
          OleCheck(program_->get_ID(&cached));
          if (cached != program_id_) program_ = nullptr;
        }
        if (!program_) {
          ComPtr<IDBTable> row = db_->GetTableArgs("select * from programs where id = ?", {program_id_});
          // With no such row, Result is left without a programme and nothing is cached, so the
          // next call queries again.
          if (row->Eof()) return;
          program_ = MakeCom<TTableTVProgram>(row);
        }
        CopyToOut(program_, Result);
      },
      Result);
}

HRESULT TTVSchedule::GetChannel(ITVChannel** Result) {
  return Safe(
      [&] {
        // The same check as in GetProgram, against an id changed through put_ChannelID.
        if (channel_) {
          int32_t cached = 0;
          OleCheck(channel_->get_ID(&cached));
          if (cached != channel_id_) channel_ = nullptr;
        }
        // The channel is built from the connection and the id directly; unlike GetProgram, there
        // is no test here for a missing row.
        if (!channel_) channel_ = MakeCom<TTVChannel>(db_, channel_id_);
        CopyToOut(channel_, Result);
      },
      Result);
}

// The value is stored as a plain integer and cast on the way out, so a number from the database
// that names no enumerator passes through unchanged.
HRESULT TTVSchedule::get_KeepUntil(TV_KEEP_UNTIL* Value) {
  return Safe([&] { *Value = static_cast<TV_KEEP_UNTIL>(keep_until_); }, Value);
}
HRESULT TTVSchedule::put_KeepUntil(TV_KEEP_UNTIL Value) {
  return Safe([&] { keep_until_ = static_cast<int32_t>(Value); });
}
HRESULT TTVSchedule::get_Folder(std::string* Value) {
  return Safe([&] { *Value = folder_; }, Value);
}
HRESULT TTVSchedule::put_Folder(const std::string& Value) {
  return Safe([&] { folder_ = Value; });
}
HRESULT TTVSchedule::get_Quality(std::string* Value) {
  return Safe([&] { *Value = quality_; }, Value);
}
HRESULT TTVSchedule::put_Quality(const std::string& Value) {
  return Safe([&] { quality_ = Value; });
}

// In the format text "nn" stands for minutes, since "mm" is taken by the month. The times printed
// are the stored start and end, with the soft paddings shown as numbers and not applied.
std::string TTVSchedule::LogText() const {
  const auto& settings = solvan::locale::ProcessFormatSettings();
  return Format("\"%s\" : (%d) : tuner %d : pgm %d : chnl %d : rsid %d : %s to %s : hp %d , %d : sp %d , %d",
                {title_, id_, tuner_id_, program_id_, channel_id_, rs_id_,
                 solvan::locale::FormatDateTime("ddd mm/dd hh:nn", start_time_, settings),
                 solvan::locale::FormatDateTime("ddd mm/dd hh:nn", end_time_, settings), hard_padding_before_,
                 hard_padding_after_, soft_padding_before_, soft_padding_after_});
}

HRESULT TTVSchedule::get_LogText(std::string* Value) {
  return Safe([&] { *Value = LogText(); }, Value);
}

HRESULT TTVSchedule::GetRepeatingSchedule(ITVListings* Listings, ITVRepeatingSchedule** Result) {
  return Safe(
      [&] {
        if (rs_id_ <= 0) return;
        ComPtr<IDBTable> row = db_->GetTableArgs("select * from repeating_schedules where rs_id = ?", {rs_id_});
        // The rule gets the listings but no scheduler here, whereas TTVScheduler::FindRule also
        // calls SetScheduler on the rule it loads.
        if (!row->Eof()) CopyToOut(MakeCom<TTVRepeatingSchedule>(Listings, row), Result);
      },
      Result);
}

// A fresh object starts at -1 and stays new until TTVScheduler::Add has inserted it and set the
// row id.
HRESULT TTVSchedule::get_IsNew(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(id_ < 0); }, Value);
}

HRESULT TTVSchedule::GetAsSolvanItem(ISolvanItem** Result) {
  return Safe(
      [&] {
        const auto& settings = solvan::locale::ProcessFormatSettings();
        // DATE values count days, so the difference is a fraction of a day that can be formatted
        // like a time of day: 90 minutes is 0.0625 and reads "1:30" in the short form, "01:30" in
        // the long one.
        const DATE length = end_time_ - start_time_;
        const std::string duration = solvan::locale::FormatDateTime("h:nn", length, settings);
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        item->SetValue("schedule-id", Variant(id_));
        item->SetValue("tuner-id", Variant(tuner_id_));
        item->SetValue("program-start-time", Variant::FromDate(start_time_));
        item->SetValue("program-end-time", Variant::FromDate(end_time_));
        item->SetValue("created-by", Variant(created_by_));
        item->SetValue("deleted-by", Variant(deleted_by_));
        item->SetValue("delete-on-conflict", Variant(delete_on_conflict_));
        item->SetValue("caption", Variant(title_));
        item->SetValue("program-duration", Variant(duration));
        item->SetValue("duration", Variant(duration));
        item->SetValue("duration-long", Variant(solvan::locale::FormatDateTime("hh:nn", length, settings)));
        // The 0.0625 days of a 90-minute range become 5400 seconds and then 90 minutes. Rounding
        // at both steps absorbs the small error that subtracting two doubles can leave.
        const int64_t seconds = DurationSeconds(start_time_, end_time_);
        item->SetValue("duration-minutes", Variant(static_cast<long long>(std::llround(seconds / 60.0))));
        // Cutting off the fraction leaves midnight of the start day: 45000.75 becomes 45000.
        item->SetValue("start-day", Variant::FromDate(std::trunc(start_time_)));
        item->SetValue("status", Variant(status_));
        item->SetValue("reason", Variant(reason_));
        CopyToOut(item, Result);
      },
      Result);
}

// ---- TTVScheduleList ---------------------------------------------------------

TTVScheduleList::TTVScheduleList() : TTVList(IID_ITVScheduleList) {}

TTVScheduleList::TTVScheduleList(const ComPtr<IDBTable>& rows) : TTVScheduleList() {
  // A null result gives an empty list. The constructor copies the current row before Next moves
  // on, so the schedules do not depend on the result afterwards.
  for (; rows && !rows->Eof(); rows->Next()) items_.push_back(MakeCom<TTVSchedule>(rows));
}

HRESULT TTVScheduleList::get_Items(int32_t Index, ITVSchedule** Value) {
  return Safe(
      [&] {
        if (InRange(Index)) CopyToOut(items_[static_cast<size_t>(Index)], Value);
      },
      Value);
}

// Later entries move down by one, so a caller that removes while looping should go from the end to
// the start.
HRESULT TTVScheduleList::Remove(int32_t Index) {
  return Safe([&] {
    if (InRange(Index)) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(Index));
  });
}

// Searches from the front and answers the position of the first match, or -1 if there is none. A
// getter that fails raises instead of being skipped.
int32_t TTVScheduleList::IndexOfID(int32_t schedule_id) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    int32_t id = 0;
    OleCheck(items_[i]->get_ID(&id));
    if (id == schedule_id) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---- TTVScheduleResult -------------------------------------------------------

TTVScheduleResult::TTVScheduleResult()
    : TSolvanTVImpl<ITVScheduleResult>(IID_ITVScheduleResult), conflicts_(MakeCom<TTVScheduleList>()) {}

HRESULT TTVScheduleResult::get_Code(TV_ADD_SCHEDULE_RESULT* Value) {
  return Safe([&] { *Value = code_; }, Value);
}

HRESULT TTVScheduleResult::get_Description(std::string* Value) {
  return Safe([&] { *Value = description_; }, Value);
}

// TTVScheduler::Assign fills this list through Conflicts() before it reports a conflict, so the
// entries are there next to the code.
HRESULT TTVScheduleResult::get_Conflicts(ITVScheduleList** Value) {
  return Safe([&] { CopyToOut(conflicts_, Value); }, Value);
}
