// One-off recordings: the schedule record (a detached copy of one
// `schedules` row with its `schedule_data` values), lists of schedules and
// the outcome of adding one.
//
// A schedule's setters change only the object; the scheduler writes it back.
// Its status vocabulary, written and compared exactly by the recording
// engine, the tuner service and the screens:
//   "NEW", "START-REQUESTED", "STARTED", "START-FAILED", "STOP-REQUESTED",
//   "FINISHED", "CANCELED"
// and the DeletedBy / Reason pairs the system marks deleted schedules with:
//   "SYSTEM" / "CONFLICT"        gave way to another schedule
//   "System" / "Re-scheduling"   replaced by a reschedule
//   "System" / "Missed"          its time passed unrecorded
//   "System" / "Finished"        its recording finished
//   "System" / kStartProblemReason + the tuner's reason
//
// Threading: objects are used on the thread of their apartment; nothing is
// locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_list.h"
#include "tv/engine/object/tv_object.h"

class TDictionary;

namespace solvan::tv {

inline constexpr std::string_view kStatusNew = "NEW";
inline constexpr std::string_view kStatusStartRequested = "START-REQUESTED";
inline constexpr std::string_view kStatusStarted = "STARTED";
inline constexpr std::string_view kStatusStartFailed = "START-FAILED";
inline constexpr std::string_view kStatusStopRequested = "STOP-REQUESTED";
inline constexpr std::string_view kStatusFinished = "FINISHED";
inline constexpr std::string_view kStatusCanceled = "CANCELED";

inline constexpr std::string_view kDeletedByConflict = "SYSTEM";
inline constexpr std::string_view kReasonConflict = "CONFLICT";
inline constexpr std::string_view kDeletedBySystem = "System";
inline constexpr std::string_view kReasonRescheduling = "Re-scheduling";
inline constexpr std::string_view kReasonMissed = "Missed";
inline constexpr std::string_view kReasonFinished = "Finished";
inline constexpr std::string_view kStartProblemReason = "There was a problem starting the recording : ";

// The reason that makes DeleteSchedule remove a schedule instead of marking
// it deleted; compared exactly.
inline constexpr std::string_view kPurgeReason = "{E4066511-B3BB-4908-A2A4-126BED83DB4F}";

// A schedule is recording when it is in progress by its times (the engine
// starts recordings early by their soft padding, so the times alone miss the
// first minutes) or its status is "START-REQUESTED" or "STARTED".
bool IsScheduleRecording(ITVSchedule* schedule);
bool IsScheduleRecording(DATE start, DATE end, std::string_view status);

}  // namespace solvan::tv

class TTVSchedule final : public TSolvanTVImpl<ITVSchedule> {
 public:
  // A new schedule over the connection: ID -1, TunerID -1, WakeUp true, an
  // empty Data item, everything else 0 or empty.
  explicit TTVSchedule(solvan::com::ComPtr<IDB> db);
  // The current row of a result (columns by name) and its `schedule_data`
  // values, read on the result's connection. Raises for a strict column
  // (schedule_id, tuner_id, start_time, end_time, soft paddings,
  // delete_on_conflict, wake_up) that is empty or no integer, and for a time
  // that is no packed date-time.
  explicit TTVSchedule(const solvan::com::ComPtr<IDBTable>& row);
  ~TTVSchedule() override;

  HRESULT get_ID(int32_t* Value) override;
  HRESULT put_ID(int32_t Value) override;
  HRESULT get_TunerID(int32_t* Value) override;
  HRESULT put_TunerID(int32_t Value) override;
  HRESULT get_StartTime(DATE* Value) override;
  HRESULT put_StartTime(DATE Value) override;
  HRESULT get_EndTime(DATE* Value) override;
  HRESULT put_EndTime(DATE Value) override;
  HRESULT get_SoftPaddingBefore(int32_t* Value) override;
  HRESULT put_SoftPaddingBefore(int32_t Value) override;
  HRESULT get_SoftPaddingAfter(int32_t* Value) override;
  HRESULT put_SoftPaddingAfter(int32_t Value) override;
  HRESULT get_DeleteOnConflict(VARIANT_BOOL* Value) override;
  HRESULT put_DeleteOnConflict(VARIANT_BOOL Value) override;
  HRESULT get_WakeUp(VARIANT_BOOL* Value) override;
  HRESULT put_WakeUp(VARIANT_BOOL Value) override;
  HRESULT get_Data(ISolvanItem** Value) override;
  HRESULT get_CreatedBy(std::string* Value) override;
  HRESULT put_CreatedBy(const std::string& Value) override;
  HRESULT get_DeletedBy(std::string* Value) override;
  HRESULT get_Reason(std::string* Value) override;
  HRESULT get_Status(std::string* Value) override;
  HRESULT get_IsInProgress(VARIANT_BOOL* Value) override;
  HRESULT get_SoftStartTime(DATE* Value) override;
  HRESULT get_SoftEndTime(DATE* Value) override;
  HRESULT get_HasElapsed(VARIANT_BOOL* Value) override;
  HRESULT get_Title(std::string* Value) override;
  HRESULT put_Title(const std::string& Value) override;
  HRESULT get_HardPaddingBefore(int32_t* Value) override;
  HRESULT put_HardPaddingBefore(int32_t Value) override;
  HRESULT get_HardPaddingAfter(int32_t* Value) override;
  HRESULT put_HardPaddingAfter(int32_t Value) override;
  HRESULT get_ProgramID(int32_t* Value) override;
  HRESULT put_ProgramID(int32_t Value) override;
  HRESULT StartsBefore(ITVSchedule* OtherSchedule, VARIANT_BOOL* Result) override;
  HRESULT get_ChannelID(int32_t* Value) override;
  HRESULT put_ChannelID(int32_t Value) override;
  HRESULT get_RepeatingScheduleID(int32_t* Value) override;
  HRESULT put_RepeatingScheduleID(int32_t Value) override;
  HRESULT get_IsDeleted(VARIANT_BOOL* Value) override;
  HRESULT GetProgram(ITVProgram** Result) override;
  HRESULT GetChannel(ITVChannel** Result) override;
  HRESULT get_KeepUntil(TV_KEEP_UNTIL* Value) override;
  HRESULT put_KeepUntil(TV_KEEP_UNTIL Value) override;
  HRESULT get_Folder(std::string* Value) override;
  HRESULT put_Folder(const std::string& Value) override;
  HRESULT get_Quality(std::string* Value) override;
  HRESULT put_Quality(const std::string& Value) override;
  HRESULT get_LogText(std::string* Value) override;
  // The rule its RepeatingScheduleID names, made with the listings; none for
  // 0 or an id without a row. Not cached.
  HRESULT GetRepeatingSchedule(ITVListings* Listings, ITVRepeatingSchedule** Result) override;
  HRESULT get_IsNew(VARIANT_BOOL* Value) override;
  HRESULT GetAsSolvanItem(ISolvanItem** Result) override;

  std::string LogText() const;

 private:
  solvan::com::ComPtr<IDB> db_;
  int32_t id_ = -1;
  bool deleted_ = false;
  int32_t tuner_id_ = -1;
  int32_t program_id_ = 0;
  int32_t channel_id_ = 0;
  int32_t rs_id_ = 0;
  std::string title_;
  DATE start_time_ = 0;
  DATE end_time_ = 0;
  int32_t hard_padding_before_ = 0;
  int32_t hard_padding_after_ = 0;
  int32_t soft_padding_before_ = 0;
  int32_t soft_padding_after_ = 0;
  bool delete_on_conflict_ = false;
  bool wake_up_ = true;
  std::string created_by_;
  std::string deleted_by_;
  std::string reason_;
  std::string status_;
  solvan::com::ComPtr<TDictionary> data_;
  solvan::com::ComPtr<ITVProgram> program_;
  solvan::com::ComPtr<ITVChannel> channel_;
  int32_t keep_until_ = 0;
  std::string folder_;
  std::string quality_;
};

class TTVScheduleList final : public TTVList<ITVScheduleList, ITVSchedule> {
 public:
  TTVScheduleList();
  // One schedule for every row from the one the result stands on to its end,
  // in row order; a row that fails to load fails the whole list.
  explicit TTVScheduleList(const solvan::com::ComPtr<IDBTable>& rows);

  // Nil outside 0..Count-1.
  HRESULT get_Items(int32_t Index, ITVSchedule** Value) override;
  // An index outside the list is ignored.
  HRESULT Remove(int32_t Index) override;

  void Add(solvan::com::ComPtr<ITVSchedule> schedule) { items_.push_back(std::move(schedule)); }
  int32_t IndexOfID(int32_t schedule_id) const;
};

class TTVScheduleResult final : public TSolvanTVImpl<ITVScheduleResult> {
 public:
  // Code TV_ADD_SCHEDULE_OK, no description, an empty conflicts list.
  TTVScheduleResult();

  HRESULT get_Code(TV_ADD_SCHEDULE_RESULT* Value) override;
  HRESULT get_Description(std::string* Value) override;
  // The result's own list, the same object every time.
  HRESULT get_Conflicts(ITVScheduleList** Value) override;

  TV_ADD_SCHEDULE_RESULT Code() const { return code_; }
  const std::string& Description() const { return description_; }
  void Set(TV_ADD_SCHEDULE_RESULT code, std::string description) {
    code_ = code;
    description_ = std::move(description);
  }
  TTVScheduleList& Conflicts() { return *conflicts_; }

 private:
  TV_ADD_SCHEDULE_RESULT code_ = TV_ADD_SCHEDULE_OK;
  std::string description_;
  solvan::com::ComPtr<TTVScheduleList> conflicts_;
};
