// Series recordings: the repeating schedule (a time rule or a search rule,
// one row of `repeating_schedules`), the result of saving one and lists of
// them. A repeating schedule holds its settings in memory until it is saved;
// its one-off schedules belong to it through their `rs_id`.
//
// Threading: objects are used on the thread of their apartment; nothing is
// locked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/schedule/tv_schedule.h"

struct ILogger;
class TTVScheduler;
class TTVRepeatingScheduleResult;

namespace solvan::tv {

// The lines of one save: to the caller's log, else to a debug-output logger
// with the prefix "SOLVAN:RS", made on the first line.
class TRSSaveLog {
 public:
  explicit TRSSaveLog(ISolvanLog* log);
  ~TRSSaveLog();
  TRSSaveLog(const TRSSaveLog&) = delete;
  TRSSaveLog& operator=(const TRSSaveLog&) = delete;

  void Line(const std::string& text);
  void Line(std::string_view format, std::initializer_list<solvan::text::FormatArg> args);

 private:
  solvan::com::ComPtr<ISolvanLog> log_;
  solvan::com::ComPtr<ILogger> debug_;
};

// The planning's conflict counters, shown in the save's summary lines.
struct TRSConflictCounts {
  int32_t None = 0, Self = 0, Soft = 0, Hard = 0, Problem = 0;
};

// A set of conflict kinds: bit (1 << TV_CONFLICT_TYPE).
using TConflictKinds = unsigned;
constexpr bool HasKind(TConflictKinds kinds, TV_CONFLICT_TYPE type) { return (kinds >> type) & 1u; }

// Equality keys of earlier recordings, folded to lower case.
using TRecordedKeys = std::set<std::string>;

// Names for log lines; "UNKNOWN" outside each list.
std::string SaveModeName(int32_t mode);
std::string ConflictTypeName(int32_t type);
std::string RSTypeName(int32_t type);
std::string AddScheduleResultName(int32_t code);

// Whether a time rule's Frequency takes the weekday (1 Monday .. 7 Sunday):
// its lower-cased whole words "mon" .. "sun", "week-day", "week-end" and
// "every-day"; other words take no day.
bool FrequencyIncludesDay(std::string_view frequency, int weekday);

}  // namespace solvan::tv

class TTVRepeatingSchedule final : public TSolvanTVImpl<ITVRepeatingSchedule> {
 public:
  // A new rule: ID 0, a search rule, everything else 0 or empty.
  TTVRepeatingSchedule(ITVListings* listings, solvan::com::ComPtr<IDB> db);
  // The current row of a result (columns by name) when it is not at its end;
  // numbers that are empty or no integer read 0 (rs_type 1). Never raises
  // for bad values; the cursor stays.
  TTVRepeatingSchedule(ITVListings* listings, const solvan::com::ComPtr<IDBTable>& row);

  HRESULT get_ID(int32_t* Value) override;
  HRESULT put_ID(int32_t Value) override;
  HRESULT get_RSType(TV_RS_TYPE* Value) override;
  HRESULT put_RSType(TV_RS_TYPE Value) override;
  HRESULT get_Priority(int32_t* Value) override;
  HRESULT get_Title(std::string* Value) override;
  HRESULT put_Title(const std::string& Value) override;
  HRESULT get_HardPaddingBefore(int32_t* Value) override;
  HRESULT put_HardPaddingBefore(int32_t Value) override;
  HRESULT get_HardPaddingAfter(int32_t* Value) override;
  HRESULT put_HardPaddingAfter(int32_t Value) override;
  HRESULT get_SoftPaddingBefore(int32_t* Value) override;
  HRESULT put_SoftPaddingBefore(int32_t Value) override;
  HRESULT get_SoftPaddingAfter(int32_t* Value) override;
  HRESULT put_SoftPaddingAfter(int32_t Value) override;
  HRESULT get_ChannelID(int32_t* Value) override;
  HRESULT put_ChannelID(int32_t Value) override;
  // Time of day only, both ways.
  HRESULT get_StartTime(DATE* Value) override;
  HRESULT put_StartTime(DATE Value) override;
  HRESULT get_EndTime(DATE* Value) override;
  HRESULT put_EndTime(DATE Value) override;
  HRESULT get_Frequency(std::string* Value) override;
  HRESULT put_Frequency(const std::string& Value) override;
  HRESULT get_SearchCriteria(std::string* Value) override;
  HRESULT put_SearchCriteria(const std::string& Value) override;
  HRESULT get_KeepUntil(TV_KEEP_UNTIL* Value) override;
  HRESULT put_KeepUntil(TV_KEEP_UNTIL Value) override;
  HRESULT get_Folder(std::string* Value) override;
  HRESULT put_Folder(const std::string& Value) override;
  HRESULT get_Quality(std::string* Value) override;
  HRESULT put_Quality(const std::string& Value) override;
  HRESULT get_KeepAtMost(int32_t* Value) override;
  HRESULT put_KeepAtMost(int32_t Value) override;
  HRESULT get_Repeats(TV_REPEATS* Value) override;
  HRESULT put_Repeats(TV_REPEATS Value) override;
  HRESULT get_CreatedBy(std::string* Value) override;
  HRESULT put_CreatedBy(const std::string& Value) override;
  // Plans and writes the rule's schedules in one transaction (a savepoint
  // inside the caller's); the outcome is the result's code and description.
  HRESULT Save(TV_RS_SAVE_MODE SaveMode, ISolvanLog* Log, ITVRepeatingScheduleResult** Result) override;
  // The rule's active schedules, earliest first; an empty list for a new
  // rule and on any error.
  HRESULT GetSchedules(ITVScheduleList** Result) override;
  HRESULT get_LogText(std::string* Value) override;
  HRESULT IsNew(VARIANT_BOOL* Result) override;
  HRESULT get_Duplicates(TV_DUPLICATES* Value) override;
  HRESULT put_Duplicates(TV_DUPLICATES Value) override;

  // ---- Planning: the steps of Save, in its order (tests call them directly).
  // The scheduler is the save's; its connection is the rule's.

  // A new schedule carrying the rule's paddings, owner, keep-until, quality,
  // folder and ID; it never yields its tuner.
  solvan::com::ComPtr<ITVSchedule> NewSchedule(TTVScheduler& scheduler) const;
  // Candidates of a time rule: the matching days from today on, 15 days; a
  // showing is its day's local reading of the rule's times (so a clock change
  // moves no showing), its hard padding counted in elapsed seconds.
  solvan::com::ComPtr<TTVScheduleList> PlanTimeRule(TTVScheduler& scheduler, solvan::tv::TRSSaveLog& log) const;
  // Candidates of a search rule, one per programme found that is not over
  // (and on the rule's channel when it names one). A search that finds
  // nothing with an error text raises EAddSchedule (code 5).
  solvan::com::ComPtr<TTVScheduleList> PlanSearchRule(TTVScheduler& scheduler, solvan::tv::TRSSaveLog& log) const;
  // Of candidates that overlap one another, keeps the one whose programme has
  // the fewest other showings among them (the earlier planned on a tie). One
  // sweep over the candidates sorted by start, so the cost grows with the
  // overlaps, not with the square of the candidates.
  solvan::com::ComPtr<TTVScheduleList> RemoveSelfConflicts(TTVScheduleList& candidates, solvan::tv::TRSSaveLog& log) const;
  // Checks every candidate against the stored schedules as a dry run (nothing
  // is deleted here) and fills the result.
  void AnalyseConflicts(TTVScheduler& scheduler, TTVScheduleList& candidates, TTVRepeatingScheduleResult& result,
                        solvan::tv::TRSConflictCounts& counts, solvan::tv::TRSSaveLog& log) const;
  // Whom the schedule's conflicts would hurt.
  solvan::tv::TConflictKinds ClassifyConflicts(TTVScheduler& scheduler, ITVSchedule* schedule, ITVScheduleList* conflicts,
                                   solvan::tv::TRSSaveLog& log) const;
  // The equality key of the schedule's programme; empty without one.
  static std::string ScheduleEqualityKey(ITVSchedule* schedule);
  // Entries of the list other than the schedule (by ID) with its key (exact
  // case); 0 for an empty key.
  static int32_t CountSameEqualityKey(ITVSchedule* schedule, ITVScheduleList* list);
  // No programme, no details, no original air date or an unreadable one: true.
  static bool IsFirstRun(ITVProgram* program);
  // One showing per programme for a search rule; keys null: earlier
  // recordings are not consulted.
  void ReduceByEqualityKey(TTVRepeatingScheduleResult& result, const solvan::tv::TRecordedKeys* keys, solvan::tv::TRSSaveLog& log) const;
  // Keys of the recordings in the library and, for TV_DUPLICATES_NONE, of the
  // recorded-programmes log. Never raises.
  solvan::tv::TRecordedKeys LoadRecordedKeys(TTVScheduler& scheduler) const;
  // The rule's recordings in the library that are kept until deleted. Never raises.
  int32_t CountKeptRecordings() const;
  // Drops the latest showings while they and the kept recordings exceed KeepAtMost.
  void TrimToKeepAtMost(TTVRepeatingScheduleResult& result, solvan::tv::TRSSaveLog& log) const;

  // Raises with the first rule the settings break.
  void Validate() const;
  std::string LogText() const;
  const solvan::com::ComPtr<IDB>& Database() const { return db_; }
  const solvan::com::ComPtr<ITVListings>& Listings() const { return listings_; }
  // The scheduler that made the rule; its save goes through it (same
  // connection, same tuners) instead of one from the listings.
  void SetScheduler(ITVScheduler* scheduler) { scheduler_ = scheduler; }
  // The priority the save ranks the rule with.
  void SetPriority(int32_t priority) { priority_ = priority; }

 private:
  // The save's steps; fills the result, never raises.
  void RunSave(int32_t mode, ISolvanLog* log, TTVRepeatingScheduleResult& result);
  // The scheduler that made the rule, else the listings'; raises EAddSchedule.
  solvan::com::ComPtr<TTVScheduler> SaveScheduler();

  solvan::com::ComPtr<IDB> db_;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  int32_t id_ = 0;
  int32_t channel_id_ = 0;
  std::string title_;
  DATE start_time_ = 0;
  DATE end_time_ = 0;
  int32_t hard_padding_before_ = 0;
  int32_t hard_padding_after_ = 0;
  int32_t soft_padding_before_ = 0;
  int32_t soft_padding_after_ = 0;
  std::string created_by_;
  int32_t keep_until_ = 0;
  std::string folder_;
  std::string quality_;
  std::string frequency_;
  std::string search_criteria_;
  int32_t keep_at_most_ = 0;
  int32_t repeats_ = 0;
  int32_t rs_type_ = TV_RS_TYPE_SEARCH;
  int32_t priority_ = 0;
  int32_t duplicates_ = 0;
};

class TTVRepeatingScheduleResult final : public TSolvanTVImpl<ITVRepeatingScheduleResult> {
 public:
  TTVRepeatingScheduleResult();

  HRESULT get_Code(TV_ADD_SCHEDULE_RESULT* Value) override;
  HRESULT get_Description(std::string* Value) override;
  // The result's own list, the same object every time.
  HRESULT get_Schedules(ITVScheduleList** Value) override;
  // An index outside the schedules fails the call.
  HRESULT get_Conflicts(int32_t Index, ITVScheduleList** Value) override;
  HRESULT get_ConflictTypes(int32_t Index, TV_CONFLICT_TYPE* Value) override;

  // Appends a schedule with its conflicts (a new empty list for none) and type.
  void AddSchedule(solvan::com::ComPtr<ITVSchedule> schedule, solvan::com::ComPtr<ITVScheduleList> conflicts, TV_CONFLICT_TYPE type);
  // Ignored outside the list.
  void RemoveSchedule(int32_t index);
  // 8 when any schedule has a soft, hard or problem conflict, else 0.
  void UpdateCode();
  void Set(TV_ADD_SCHEDULE_RESULT code, std::string description) {
    code_ = code;
    description_ = std::move(description);
  }
  void SetCode(TV_ADD_SCHEDULE_RESULT code) { code_ = code; }
  TV_ADD_SCHEDULE_RESULT Code() const { return code_; }
  int32_t Count() const { return static_cast<int32_t>(types_.size()); }
  TV_CONFLICT_TYPE Type(int32_t index) const { return types_.at(static_cast<size_t>(index)); }

 private:
  void CheckIndex(int32_t index) const;

  TV_ADD_SCHEDULE_RESULT code_ = TV_ADD_SCHEDULE_OK;
  std::string description_;
  solvan::com::ComPtr<TTVScheduleList> schedules_;
  std::vector<solvan::com::ComPtr<ITVScheduleList>> conflicts_;
  std::vector<TV_CONFLICT_TYPE> types_;
};

class TTVRepeatingScheduleList final : public TTVList<ITVRepeatingScheduleList, ITVRepeatingSchedule> {
 public:
  TTVRepeatingScheduleList();
  // One rule for every row from the one the result stands on to its end.
  TTVRepeatingScheduleList(ITVListings* listings, const solvan::com::ComPtr<IDBTable>& rows);

  void Add(solvan::com::ComPtr<ITVRepeatingSchedule> rule) { items_.push_back(std::move(rule)); }
};

// The results of a prioritisation, one per rule saved, in saving order.
class TTVRSPrioritizeResult final : public TTVList<ITVRSPrioritizeResult, ITVRepeatingScheduleResult> {
 public:
  TTVRSPrioritizeResult();

  void Add(solvan::com::ComPtr<ITVRepeatingScheduleResult> result) { items_.push_back(std::move(result)); }
};
