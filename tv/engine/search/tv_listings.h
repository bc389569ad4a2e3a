// TTVListings: one lineup's listings over a connection of its own to the
// lineup's file. Every search is one read-only statement with its texts
// bound, made by the programme query builder; every method that hands out
// an object makes a new one. Channels and lists it makes share its
// connection.
//
// Threading: used on the thread of its apartment; nothing is locked.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/search/program_query.h"

class TTVListings final : public TSolvanTVImpl<ITVListings> {
 public:
  // Opens (creating or upgrading) the file; raises with the listings
  // database's texts when that fails.
  TTVListings(const std::string& file_name, int32_t lineup_id);

  HRESULT SearchByTitle(const std::string& SearchString, int32_t ChannelOrListID, DATE FromTime, int32_t Limit,
                        ITVProgramList** Result) override;
  HRESULT SearchByTimeSlice(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit,
                            ITVProgramList** Result) override;
  HRESULT SearchByStartTime(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit,
                            ITVProgramList** Result) override;
  HRESULT NewProgramGroups(ITVProgramGroups** Result) override;
  HRESULT FindProgramByID(int32_t ProgramID, ITVProgram** Result) override;
  HRESULT GetChannelLists(const std::string& ForUser, ITVChannelLists** Result) override;
  HRESULT NewChannelList(ITVChannelList** Result) override;
  HRESULT GetAllChannels(ITVChannelList** Result) override;
  HRESULT FindChannelListByID(int32_t ChannelListID, ITVChannelList** Result) override;
  HRESULT FindChannelByID(int32_t ChannelID, ITVChannel** Result) override;
  HRESULT DeleteChannelList(int32_t ChannelListID, VARIANT_BOOL* Result) override;
  HRESULT SearchByKeywords(const std::string& Ketwords, TV_KWD_SEARCH_TYPE SearchType, int32_t ChannelOrListID,
                           DATE FromTime, int32_t Limit, ITVProgramList** Result) override;
  HRESULT SearchByProgramType(const std::string& ProgramType, DATE FromTime, DATE ToTime, int32_t ChannelOrListID,
                              int32_t Limit, ITVProgramList** Result) override;
  HRESULT SearchByEqualityKey(const std::string& EqualityKey, int32_t ChannelOrListID, DATE FromTime, int32_t Limit,
                              ITVProgramList** Result) override;
  HRESULT get_ID(int32_t* Value) override;
  HRESULT GetProgramsToBeRecorded(int32_t ChannelOrListID, ITVProgramList** Result) override;
  HRESULT GetPeople(const std::string& SearchString, ISolvanItem** Result) override;
  HRESULT GetAllPeopleRoles(ISolvanItem** Result) override;
  HRESULT SearchByPerson(int32_t PersonID, int32_t ChannelOrListID, DATE FromTime, int32_t Limit,
                         ITVProgramList** Result) override;
  HRESULT GetMasterChannels(ITVChannelList** Result) override;
  HRESULT FindChannelByExternalID(const std::string& ChannelExternalID, ITVChannel** Result) override;
  HRESULT ChannelExistsByExternalID(const std::string& ChannelExternalID, VARIANT_BOOL* Result) override;
  // A new scheduler over this listings object's connection.
  HRESULT GetScheduler(ITVScheduler** Result) override;
  HRESULT CustomSearch(const std::string& SearchQuery, std::string* ErrorText, ITVProgramList** Result) override;
  HRESULT get_HasAnyPrograms(VARIANT_BOOL* Value) override;

  const solvan::com::ComPtr<IDB>& Database() const { return db_; }
  const std::string& FileName() const { return file_name_; }

 private:
  // Runs the built query; the list of its programmes.
  ITVProgramList* Programs(const solvan::tv::TProgramQuery& query);
  ITVProgramList* Search(DATE from_time, int32_t limit, int32_t channel_or_list,
                         const std::vector<solvan::tv::TQueryCondition>& conditions, std::string_view order);

  std::string file_name_;
  solvan::com::ComPtr<IDB> db_;
  int32_t lineup_id_;
};

namespace solvan::tv {

// The current moment as the engine's clock gives it, as a local reading.
DATE TVNow();

}  // namespace solvan::tv
