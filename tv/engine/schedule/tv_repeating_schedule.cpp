/*
 * Keeps one repeating recording rule in memory: fills it from a database row, gives access to its
 * settings, checks them and describes it for the log, and provides the result and list objects
 * that go with it. A rule starts with defaults or from the row a query stands on. Setters store
 * what they are given, and Validate later raises on the first setting that does not fit. An ID
 * above 0 marks a stored rule, which is what IsNew and GetSchedules go by. A result keeps
 * schedules, conflicts and conflict types in three parallel lists, so entries must be added and
 * removed through AddSchedule and RemoveSchedule.
 */
#include "tv/engine/schedule/tv_repeating_schedule.h"

#include <cmath>
#include <stdexcept>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::files::DateConversionError;

namespace {

using solvan::tv::CellText;

// The time of day to the millisecond, so that it reads as the same value
// however the date was formed.
DATE TimeOfDay(DATE value) {
  // The absolute fraction is taken because a DATE before day 0 still counts its time of day
  // forwards: 1.75 and -1.75 are both 18:00. Rounding can reach a full day, 86400000, just before
  // midnight; the fmod below turns that into 0, so the result stays below 1.
  const double milliseconds = std::round(std::fabs(value - std::trunc(value)) * 86400000.0);
  return std::fmod(milliseconds, 86400000.0) / 86400000.0;
}

// def is what a cell without a usable integer reads as, so a column's default is chosen at the
// call.
int32_t Number(IDBTable& row, const char* column, int32_t def = 0) {
  return solvan::tv::CellToInt(row.FieldByName(column), def);
}

// Makes a string of its own, so the rule does not depend on the row once the cursor moves on.
std::string RowText(IDBTable& row, const char* column) { return std::string(CellText(row.FieldByName(column))); }

// A packed time's time of day; 0 for a value that is no packed time.
DATE PackedTimeOfDay(IDBTable& row, const char* column) {
  // A time that cannot be converted becomes midnight instead of costing the whole row. Exceptions
  // of other kinds pass on to the caller.
  try {
    return TimeOfDay(solvan::tv::UnpackReading(solvan::tv::CellToPacked(row.FieldByName(column), 0)));
  } catch (const DateConversionError&) {
    return 0;
  }
}

// The value is the index, so names must list the enum from 0 without gaps. The negative test comes
// before the cast, which would turn -1 into a huge number.
std::string Named(int32_t value, std::initializer_list<const char*> names) {
  if (value < 0 || static_cast<size_t>(value) >= names.size()) return "UNKNOWN";
  return names.begin()[value];
}

}  // namespace

namespace solvan::tv {

std::string SaveModeName(int32_t mode) {
  return Named(mode, {"LOW_PRIORITY_TRY", "LOW_PRIORITY_SAVE", "HIGH_PRIORITY_SAVE", "RECALCULATE",
                      "SAME_PRIORITY_TRY"});
}

std::string ConflictTypeName(int32_t type) { return Named(type, {"NONE", "SOFT", "HARD", "PROBLEM", "SELF"}); }

std::string RSTypeName(int32_t type) { return Named(type, {"TIME", "SEARCH"}); }

std::string AddScheduleResultName(int32_t code) {
  // The position is the code: LOAD_FAILED is 5 and CONFLICT is 8. A name put in the wrong place
  // would shift the names after it.
  return Named(code, {"OK", "INVALID_TIMES", "INVALID_PADDING", "INVALID_GROUP", "BUSY", "LOAD_FAILED",
                      "CORRUPTION", "SAVE_FAILED", "CONFLICT", "INVALID_PARAMETERS"});
}

// Takes the text word by word and stops at the first word that covers the day. A hyphen is part of
// a word, which keeps "week-day" whole but also makes "mon-fri" one unknown word that takes no
// day. For "Mon, Wed" and weekday 3, "mon" does not match, the comma and blank are skipped, and
// "wed" equals kDays[2].
bool FrequencyIncludesDay(std::string_view frequency, int weekday) {
  static const char* const kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  size_t i = 0;
  while (i < frequency.size()) {
    auto is_word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    while (i < frequency.size() && !is_word(frequency[i])) ++i;
    const size_t start = i;
    while (i < frequency.size() && is_word(frequency[i])) ++i;
    std::string word(frequency.substr(start, i - start));
    // Folded over A to Z by hand, so the outcome does not depend on the process locale.
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Separators at the end of the text leave an empty word; i is at the end by then, so the loop
    // stops.
    if (word.empty()) continue;
    if (word == "every-day") return true;
    if (word == "week-day" && weekday >= 1 && weekday <= 5) return true;
    if (word == "week-end" && (weekday == 6 || weekday == 7)) return true;
    // The range test must stay in front of the lookup, since weekday - 1 indexes an array of
    // seven.
    if (weekday >= 1 && weekday <= 7 && word == kDays[weekday - 1]) return true;
  }
  return false;
}

}  // namespace solvan::tv

// ---- TTVRepeatingSchedule -----------------------------------------------------

TTVRepeatingSchedule::TTVRepeatingSchedule(ITVListings* listings, ComPtr<IDB> db)
    : TSolvanTVImpl<ITVRepeatingSchedule>(IID_ITVRepeatingSchedule), db_(std::move(db)), listings_(listings) {}

// Reads the row the cursor stands on and leaves moving on to the caller, as
// TTVRepeatingScheduleList does between rules. result is dereferenced at once, so it must not be
// null.
TTVRepeatingSchedule::TTVRepeatingSchedule(ITVListings* listings, const ComPtr<IDBTable>& result)
    : TSolvanTVImpl<ITVRepeatingSchedule>(IID_ITVRepeatingSchedule), listings_(listings) {
  IDBTable& row = *result;
  db_ = row.GetDatabase();
  // The connection is taken before this test, so a rule made from an exhausted result still has
  // its database and otherwise keeps the defaults.
  if (row.Eof()) return;
  id_ = Number(row, "rs_id");
  // Without a readable type the row counts as a search rule, as a new rule does; the other numbers
  // fall back to 0.
  rs_type_ = Number(row, "rs_type", TV_RS_TYPE_SEARCH);
  priority_ = Number(row, "priority");
  title_ = RowText(row, "title");
  hard_padding_before_ = Number(row, "hard_padding_before");
  hard_padding_after_ = Number(row, "hard_padding_after");
  soft_padding_before_ = Number(row, "soft_padding_before");
  soft_padding_after_ = Number(row, "soft_padding_after");
  channel_id_ = Number(row, "channel_id");
  start_time_ = PackedTimeOfDay(row, "start_time");
  end_time_ = PackedTimeOfDay(row, "end_time");
  frequency_ = RowText(row, "frequency");
  search_criteria_ = RowText(row, "search_criteria");
  keep_until_ = Number(row, "keep_until");
  folder_ = RowText(row, "folder");
  quality_ = RowText(row, "quality");
  keep_at_most_ = Number(row, "keep_at_most");
  repeats_ = Number(row, "repeats");
  created_by_ = RowText(row, "created_by");
  duplicates_ = Number(row, "duplicates");
}

HRESULT TTVRepeatingSchedule::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
// Changing the ID changes how the rule is treated: above 0 its schedules are looked up by that ID,
// at 0 or below it counts as new again.
HRESULT TTVRepeatingSchedule::put_ID(int32_t Value) {
  return Safe([&] { id_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_RSType(TV_RS_TYPE* Value) {
  return Safe([&] { *Value = static_cast<TV_RS_TYPE>(rs_type_); }, Value);
}
// Kept as a plain integer, so a value outside the enum is stored here and refused later by
// Validate.
HRESULT TTVRepeatingSchedule::put_RSType(TV_RS_TYPE Value) {
  return Safe([&] { rs_type_ = static_cast<int32_t>(Value); });
}
// No setter stands beside this getter; the priority is changed through SetPriority.
// ClassifyConflicts compares it with the priority of the other rule.
HRESULT TTVRepeatingSchedule::get_Priority(int32_t* Value) {
  return Safe([&] { *Value = priority_; }, Value);
}
HRESULT TTVRepeatingSchedule::get_Title(std::string* Value) {
  return Safe([&] { *Value = title_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_Title(const std::string& Value) {
  return Safe([&] { title_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_HardPaddingBefore(int32_t* Value) {
  return Safe([&] { *Value = hard_padding_before_; }, Value);
}
// Paddings are stored as given, negative ones included; Validate is where those are refused.
HRESULT TTVRepeatingSchedule::put_HardPaddingBefore(int32_t Value) {
  return Safe([&] { hard_padding_before_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_HardPaddingAfter(int32_t* Value) {
  return Safe([&] { *Value = hard_padding_after_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_HardPaddingAfter(int32_t Value) {
  return Safe([&] { hard_padding_after_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_SoftPaddingBefore(int32_t* Value) {
  return Safe([&] { *Value = soft_padding_before_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_SoftPaddingBefore(int32_t Value) {
  return Safe([&] { soft_padding_before_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_SoftPaddingAfter(int32_t* Value) {
  return Safe([&] { *Value = soft_padding_after_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_SoftPaddingAfter(int32_t Value) {
  return Safe([&] { soft_padding_after_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_ChannelID(int32_t* Value) {
  return Safe([&] { *Value = channel_id_; }, Value);
}
// With 0 a search rule takes programmes on whatever channel they are, while Validate demands a
// positive ID of a time rule.
HRESULT TTVRepeatingSchedule::put_ChannelID(int32_t Value) {
  return Safe([&] { channel_id_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_StartTime(DATE* Value) {
  return Safe([&] { *Value = start_time_; }, Value);
}
// The day is dropped: 45000.5 is stored as 0.5, noon. The days themselves come from the frequency
// when the rule is planned.
HRESULT TTVRepeatingSchedule::put_StartTime(DATE Value) {
  return Safe([&] { start_time_ = TimeOfDay(Value); });
}
HRESULT TTVRepeatingSchedule::get_EndTime(DATE* Value) {
  return Safe([&] { *Value = end_time_; }, Value);
}
// An end at or before the start is accepted; PlanTimeRule then places it on the following day.
HRESULT TTVRepeatingSchedule::put_EndTime(DATE Value) {
  return Safe([&] { end_time_ = TimeOfDay(Value); });
}
HRESULT TTVRepeatingSchedule::get_Frequency(std::string* Value) {
  return Safe([&] { *Value = frequency_; }, Value);
}
// Stored unparsed. FrequencyIncludesDay reads it during planning, so a misspelt word shows up as
// days without a showing, not as an error here.
HRESULT TTVRepeatingSchedule::put_Frequency(const std::string& Value) {
  return Safe([&] { frequency_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_SearchCriteria(std::string* Value) {
  return Safe([&] { *Value = search_criteria_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_SearchCriteria(const std::string& Value) {
  return Safe([&] { search_criteria_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_KeepUntil(TV_KEEP_UNTIL* Value) {
  return Safe([&] { *Value = static_cast<TV_KEEP_UNTIL>(keep_until_); }, Value);
}
HRESULT TTVRepeatingSchedule::put_KeepUntil(TV_KEEP_UNTIL Value) {
  return Safe([&] { keep_until_ = static_cast<int32_t>(Value); });
}
HRESULT TTVRepeatingSchedule::get_Folder(std::string* Value) {
  return Safe([&] { *Value = folder_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_Folder(const std::string& Value) {
  return Safe([&] { folder_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_Quality(std::string* Value) {
  return Safe([&] { *Value = quality_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_Quality(const std::string& Value) {
  return Safe([&] { quality_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_KeepAtMost(int32_t* Value) {
  return Safe([&] { *Value = keep_at_most_; }, Value);
}
// 0 stands for no limit, see TrimToKeepAtMost.
HRESULT TTVRepeatingSchedule::put_KeepAtMost(int32_t Value) {
  return Safe([&] { keep_at_most_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_Repeats(TV_REPEATS* Value) {
  return Safe([&] { *Value = static_cast<TV_REPEATS>(repeats_); }, Value);
}
HRESULT TTVRepeatingSchedule::put_Repeats(TV_REPEATS Value) {
  return Safe([&] { repeats_ = static_cast<int32_t>(Value); });
}
HRESULT TTVRepeatingSchedule::get_CreatedBy(std::string* Value) {
  return Safe([&] { *Value = created_by_; }, Value);
}
HRESULT TTVRepeatingSchedule::put_CreatedBy(const std::string& Value) {
  return Safe([&] { created_by_ = Value; });
}
HRESULT TTVRepeatingSchedule::get_Duplicates(TV_DUPLICATES* Value) {
  return Safe([&] { *Value = static_cast<TV_DUPLICATES>(duplicates_); }, Value);
}
HRESULT TTVRepeatingSchedule::put_Duplicates(TV_DUPLICATES Value) {
  return Safe([&] { duplicates_ = static_cast<int32_t>(Value); });
}

HRESULT TTVRepeatingSchedule::GetSchedules(ITVScheduleList** Result) {
  return Safe(
      [&] {
        ComPtr<TTVScheduleList> list;
        // Schedules that belong to no rule carry rs_id 0, so querying for an unsaved rule's ID 0
        // would pick up those.
        if (id_ > 0) {
          // A failed query is caught here and not left to Safe, so the caller gets an empty list
          // instead of a failed call.
          try {
            list = MakeCom<TTVScheduleList>(db_->GetTableArgs(
                "select * from schedules where deleted = 0 and rs_id = ? order by start_time", {id_}));
          } catch (const std::exception&) {
            list = nullptr;
          }
        }
        if (!list) list = MakeCom<TTVScheduleList>();
        CopyToOut(list, Result);
      },
      Result);
}

// A type that is neither time nor search gets the short form at the end, so even a rule that
// Validate would refuse can be logged.
std::string TTVRepeatingSchedule::LogText() const {
  const std::string type = solvan::tv::RSTypeName(rs_type_);
  if (rs_type_ == TV_RS_TYPE_TIME) {
    const auto& settings = solvan::locale::ProcessFormatSettings();
    // In the time pattern nn stands for minutes; a start_time_ of 0.8125 is 19 hours 30 minutes.
    return Format("(%d) : %s : \"%s\" : pr %d : kam %d : channel %d : %s : %s - %s",
                  {id_, type, title_, priority_, keep_at_most_, channel_id_, frequency_,
                   solvan::locale::FormatDateTime("hh:nn", start_time_, settings),
                   solvan::locale::FormatDateTime("hh:nn", end_time_, settings)});
  }
  if (rs_type_ == TV_RS_TYPE_SEARCH) {
    std::string criteria;
    // Puts a backslash in place of a CR LF pair, which keeps criteria of several lines on one log
    // line. A CR or LF standing alone is copied unchanged.
    for (size_t i = 0; i < search_criteria_.size(); ++i) {
      if (search_criteria_[i] == '\r' && i + 1 < search_criteria_.size() && search_criteria_[i + 1] == '\n') {
        criteria += '\\';
        ++i;
      } else {
        criteria += search_criteria_[i];
      }
    }
    return Format("(%d) : %s : \"%s\" : pr %d : kam %d : search \"%s\"",
                  {id_, type, title_, priority_, keep_at_most_, criteria});
  }
  return Format("(%d) : %s : \"%s\": pr %d", {id_, type, title_, priority_});
}

HRESULT TTVRepeatingSchedule::get_LogText(std::string* Value) {
  return Safe([&] { *Value = LogText(); }, Value);
}

HRESULT TTVRepeatingSchedule::IsNew(VARIANT_BOOL* Result) {
  return Safe([&] { *Result = ToVariantBool(id_ <= 0); }, Result);
}

// The order of the tests decides which message the caller sees, as the first failure raises. An
// empty title, equal start and end times, and a search rule without a channel all pass.
void TTVRepeatingSchedule::Validate() const {
  auto fail = [](const char* text) { throw std::runtime_error(text); };
  if (hard_padding_before_ < 0) fail("Hard padding before < 0");
  if (hard_padding_after_ < 0) fail("Hard padding after < 0");
  if (soft_padding_before_ < 0) fail("Soft padding before < 0");
  if (soft_padding_after_ < 0) fail("Soft padding after < 0");
  if (keep_at_most_ < 0) fail("Keep at most < 0");
  if (rs_type_ == TV_RS_TYPE_TIME) {
    if (channel_id_ <= 0) fail("Invalid channel id");
    if (frequency_.empty()) fail("Missing frequency");
  } else if (rs_type_ == TV_RS_TYPE_SEARCH) {
    if (search_criteria_.empty()) fail("Missing search criteria");
  } else {
    fail("Invalid repeating schedule type");
  }
}

// ---- TTVRepeatingScheduleResult -------------------------------------------------

TTVRepeatingScheduleResult::TTVRepeatingScheduleResult()
    : TSolvanTVImpl<ITVRepeatingScheduleResult>(IID_ITVRepeatingScheduleResult), schedules_(MakeCom<TTVScheduleList>()) {}

// The length of types_ stands for all three parallel lists.
void TTVRepeatingScheduleResult::CheckIndex(int32_t index) const {
  solvan::tv::CheckListIndex(index, types_.size());
}

HRESULT TTVRepeatingScheduleResult::get_Code(TV_ADD_SCHEDULE_RESULT* Value) {
  return Safe([&] { *Value = code_; }, Value);
}

HRESULT TTVRepeatingScheduleResult::get_Description(std::string* Value) {
  return Safe([&] { *Value = description_; }, Value);
}

// The caller shares this list with the result. ReduceByEqualityKey and TrimToKeepAtMost count on
// that: the list they fetched once shrinks with each RemoveSchedule.
HRESULT TTVRepeatingScheduleResult::get_Schedules(ITVScheduleList** Value) {
  return Safe([&] { CopyToOut(schedules_, Value); }, Value);
}

HRESULT TTVRepeatingScheduleResult::get_Conflicts(int32_t Index, ITVScheduleList** Value) {
  return Safe(
      [&] {
        // Raises for a bad index inside Safe, so the caller sees a failed HRESULT.
        CheckIndex(Index);
        // The entry is not null, because AddSchedule stores an empty list when there are no
        // conflicts.
        CopyToOut(conflicts_[static_cast<size_t>(Index)], Value);
      },
      Value);
}

HRESULT TTVRepeatingScheduleResult::get_ConflictTypes(int32_t Index, TV_CONFLICT_TYPE* Value) {
  return Safe(
      [&] {
        CheckIndex(Index);
        *Value = types_[static_cast<size_t>(Index)];
      },
      Value);
}

// Appends to the three lists together; the same index must keep meaning the same showing in each.
void TTVRepeatingScheduleResult::AddSchedule(ComPtr<ITVSchedule> schedule, ComPtr<ITVScheduleList> conflicts,
                                             TV_CONFLICT_TYPE type) {
  schedules_->Add(std::move(schedule));
  conflicts_.push_back(conflicts ? std::move(conflicts) : MakeCom<TTVScheduleList>());
  types_.push_back(type);
}

// Entries behind the removed one move down by one, so a caller that removes several must go from
// the end to the start.
void TTVRepeatingScheduleResult::RemoveSchedule(int32_t index) {
  if (index < 0 || index >= Count()) return;
  const auto at = static_cast<std::ptrdiff_t>(index);
  schedules_->Items().erase(schedules_->Items().begin() + at);
  conflicts_.erase(conflicts_.begin() + at);
  types_.erase(types_.begin() + at);
}

// Works the code out afresh from the entries left and overwrites the previous one; the description
// stays. Once the last conflicting entry is removed, a CONFLICT result turns into OK.
void TTVRepeatingScheduleResult::UpdateCode() {
  code_ = TV_ADD_SCHEDULE_OK;
  for (TV_CONFLICT_TYPE t : types_)
    if (t == TV_CONFLICT_SOFT || t == TV_CONFLICT_HARD || t == TV_CONFLICT_PROBLEM) code_ = TV_ADD_SCHEDULE_CONFLICT;
}

// ---- TTVRepeatingScheduleList ---------------------------------------------------

TTVRepeatingScheduleList::TTVRepeatingScheduleList() : TTVList(IID_ITVRepeatingScheduleList) {}

TTVRepeatingScheduleList::TTVRepeatingScheduleList(ITVListings* listings, const ComPtr<IDBTable>& rows)
    : TTVRepeatingScheduleList() {
  // The rule's constructor leaves the cursor alone, so this loop's Next is what moves it. A null
  // result gives an empty list.
  for (; rows && !rows->Eof(); rows->Next())
    items_.push_back(MakeCom<TTVRepeatingSchedule>(listings, rows));
}

// ---- TTVRSPrioritizeResult ---------------------------------------------------------

TTVRSPrioritizeResult::TTVRSPrioritizeResult() : TTVList(IID_ITVRSPrioritizeResult) {}
