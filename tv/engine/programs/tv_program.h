// Programmes and programme lists. A programme is a read-only snapshot of one
// `programs` row, read by column position from the thirteen columns every
// programme query selects in table order:
//   id, channel_id, external_id, start_time, end_time, title, subtitle,
//   tv_rating, movie_rating, program_type, sort_title, search_title,
//   schedule_id
// Its texts point into the query result, which every programme of one search
// shares and holds, so a list of many programmes costs one object per row
// and no copied text; the result goes with the last programme holding it.
// The row's cells are taken at load, never through the result's cursor.
//
// Threading: used on the caller's thread; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_list.h"
#include "tv/engine/object/tv_object.h"

class TTableTVProgram final : public TSolvanTVImpl<ITVProgram> {
 public:
  // From the row the result stands on. Raises DateConversionError for a
  // start or end that is no packed time.
  explicit TTableTVProgram(const solvan::com::ComPtr<IDBTable>& result);

  HRESULT get_ID(int32_t* Value) override;
  HRESULT get_ChannelID(int32_t* Value) override;
  HRESULT get_StartTime(DATE* Value) override;
  HRESULT get_EndTime(DATE* Value) override;
  HRESULT get_Title(std::string* Value) override;
  HRESULT get_Subtitle(std::string* Value) override;
  HRESULT get_TVRating(std::string* Value) override;
  HRESULT get_MovieRating(std::string* Value) override;
  HRESULT get_ProgramType(std::string* Value) override;
  HRESULT get_SortTitle(std::string* Value) override;
  HRESULT get_SearchTitle(std::string* Value) override;
  HRESULT get_EqualityKey(std::string* Value) override;
  HRESULT get_Channel(ITVChannel** Value) override;
  HRESULT get_Details(ITVProgramDetails** Value) override;
  HRESULT GetAsSolvanItem(ISolvanItem** Result) override;
  HRESULT get_IsOver(VARIANT_BOOL* Value) override;
  HRESULT get_IsOnNow(VARIANT_BOOL* Value) override;
  HRESULT get_DurationMinutes(int32_t* Value) override;
  HRESULT Reload(VARIANT_BOOL* Result) override;
  HRESULT get_ScheduleID(int32_t* Value) override;
  HRESULT get_IsToBeRecorded(VARIANT_BOOL* Value) override;
  HRESULT GetAsProgramList(ITVProgramList** Result) override;
  HRESULT SetScheduleID(int32_t ScheduleID, VARIANT_BOOL* Result) override;
  HRESULT get_LogText(std::string* Value) override;
  // The schedule the loaded link names (deleted or not), cached while the
  // link stays; none for 0 or a link to no row.
  HRESULT GetSchedule(ITVSchedule** Result) override;
  HRESULT GetRepeatingSchedule(ITVListings* Listings, ITVRepeatingSchedule** Result) override;

  int32_t ID() const { return id_; }
  DATE StartTime() const { return start_time_; }
  DATE EndTime() const { return end_time_; }
  std::string_view Title() const { return title_; }
  std::string_view Subtitle() const { return subtitle_; }
  int32_t ChannelID() const { return channel_id_; }
  std::string LogText() const;

 private:
  void Load(const solvan::com::ComPtr<IDBTable>& result);
  solvan::com::ComPtr<ITVSchedule> Schedule();

  solvan::com::ComPtr<IDBTable> result_;
  int32_t id_ = 0;
  int32_t channel_id_ = 0;
  std::string_view equality_key_;
  DATE start_time_ = 0;
  DATE end_time_ = 0;
  std::string_view title_, subtitle_, tv_rating_, movie_rating_, program_type_, sort_title_, search_title_;
  solvan::com::ComPtr<ITVChannel> channel_;
  solvan::com::ComPtr<ITVProgramDetails> details_;
  solvan::com::ComPtr<ITVSchedule> schedule_;
  int32_t schedule_id_ = 0;
};

class TTVProgramList final : public TTVList<ITVProgramList, ITVProgram> {
 public:
  TTVProgramList();
  // One programme for every row from the one the result stands on to its
  // end, in row order; a row that fails to load fails the whole list. A null
  // result gives an empty list.
  explicit TTVProgramList(const solvan::com::ComPtr<IDBTable>& result);

  HRESULT Add(ITVProgram* Prog) override;
  HRESULT Clear() override;
  HRESULT ContainsProgram(ITVProgram* Prog, VARIANT_BOOL* Result) override;
  HRESULT CopyFrom(ITVProgramList* Source) override;
  HRESULT IndexOfProgram(int32_t ProgramID, int32_t* Result) override;
  // An index outside the list is ignored.
  HRESULT Remove(int32_t Index) override;
};

namespace solvan::tv {

// Makes the schedule of a `schedules` row. Schedules build on programmes, so
// the schedule library installs its maker when it is loaded, and a programme
// reaches its schedule through it.
using TScheduleMaker = solvan::com::ComPtr<ITVSchedule> (*)(const solvan::com::ComPtr<IDBTable>& row);
void InstallScheduleMaker(TScheduleMaker maker);

}  // namespace solvan::tv
