// The long form of one programme (its `program_details` row), its genres and
// its cast and crew. Read once: the fields at creation, genres and people on
// first use (each one query, in relevance order), then kept.
//
// Threading: used on the caller's thread; nothing is locked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "tv/engine/object/tv_object.h"

class TDictionary;

class TTVPerson final : public TSolvanTVImpl<ITVPerson> {
 public:
  TTVPerson(int32_t id, std::string name, int32_t role_id, std::string role);

  HRESULT get_ID(int32_t* Value) override;
  HRESULT get_Name(std::string* Value) override;
  HRESULT get_Role(std::string* Value) override;
  HRESULT get_RoleID(int32_t* Value) override;

 private:
  int32_t id_, role_id_;
  std::string name_, role_;
};

class TTVProgramDetails final : public TSolvanTVImpl<ITVProgramDetails> {
 public:
  // The flags in column order.
  enum Flag {
    kCC, kStereo, kRepeat, kSubtitled, kJoinedInProgress, kSAP, kBlackout, kSexRating, kViolenceRating,
    kLanguageRating, kDialogRating, kFantasyViolenceRating, kEnhanced, k3D, kLetterbox, kHDTV, kDVS,
    kMadeForTV, kFlagCount
  };

  // Reads the row of the programme; without one every text is empty, every
  // number 0 and every flag unknown. Genres and people are the programme's
  // whether or not the row exists.
  TTVProgramDetails(const solvan::com::ComPtr<IDB>& db, int32_t program_id);
  ~TTVProgramDetails() override;

  HRESULT get_LongDescription(std::string* Value) override;
  HRESULT get_ShortDescription(std::string* Value) override;
  HRESULT get_PartNumber(int32_t* Value) override;
  HRESULT get_NumberOfParts(int32_t* Value) override;
  HRESULT get_IsCC(TV_3_WAY* Value) override;
  HRESULT get_IsStereo(TV_3_WAY* Value) override;
  HRESULT get_IsRepeat(TV_3_WAY* Value) override;
  HRESULT get_IsSubtitled(TV_3_WAY* Value) override;
  HRESULT get_IsJoinedInProgress(TV_3_WAY* Value) override;
  HRESULT get_IsSAP(TV_3_WAY* Value) override;
  HRESULT get_IsSubjectToBlackout(TV_3_WAY* Value) override;
  HRESULT get_HasSexRating(TV_3_WAY* Value) override;
  HRESULT get_HasViolenceRating(TV_3_WAY* Value) override;
  HRESULT get_HasLanguageRating(TV_3_WAY* Value) override;
  HRESULT get_HasDialogRating(TV_3_WAY* Value) override;
  HRESULT get_HasFantasyViolenceRating(TV_3_WAY* Value) override;
  HRESULT get_IsEnhanced(TV_3_WAY* Value) override;
  HRESULT get_Is3D(TV_3_WAY* Value) override;
  HRESULT get_IsLetterbox(TV_3_WAY* Value) override;
  HRESULT get_IsHDTV(TV_3_WAY* Value) override;
  HRESULT get_IsDVS(TV_3_WAY* Value) override;
  HRESULT get_IsMadeForTV(TV_3_WAY* Value) override;
  HRESULT get_Dolby(std::string* Value) override;
  HRESULT get_PremiereFinale(std::string* Value) override;
  HRESULT get_Advisories(std::string* Value) override;
  HRESULT get_YearProduced(int32_t* Value) override;
  HRESULT get_RunTime(int32_t* Value) override;
  HRESULT get_Color(std::string* Value) override;
  HRESULT get_Language(std::string* Value) override;
  HRESULT get_CountryOfOrigin(std::string* Value) override;
  HRESULT get_SourceType(std::string* Value) override;
  HRESULT get_ShowType(std::string* Value) override;
  HRESULT get_Holiday(std::string* Value) override;
  HRESULT get_EpisodeNumber(std::string* Value) override;
  HRESULT get_Network(std::string* Value) override;
  HRESULT get_Studio(std::string* Value) override;
  HRESULT get_OriginalAirDate(DATE* Value) override;
  HRESULT get_SeasonNumber(int32_t* Value) override;
  HRESULT get_SeasonEpisodeNumber(int32_t* Value) override;
  HRESULT get_Genres(ISolvanItem** Value) override;
  HRESULT get_PeopleCount(int32_t* Value) override;
  HRESULT get_People(int32_t Index, ITVPerson** Value) override;
  HRESULT GetAsSolvanItem(ISolvanItem** Result) override;
  HRESULT GetDisplayFlags(ISolvanItem** Result) override;

 private:
  HRESULT GetFlag(Flag flag, TV_3_WAY* value);
  const std::vector<solvan::com::ComPtr<ITVPerson>>& People();

  std::string long_desc_, short_desc_;
  int32_t part_num_ = 0, num_of_parts_ = 0;
  std::array<TV_3_WAY, kFlagCount> flags_;
  std::string dolby_, premiere_finale_, advisories_;
  int32_t year_ = 0, run_time_ = 0;
  std::string color_, language_, origin_country_, source_type_, show_type_, holiday_, episode_num_,
      origin_network_, origin_studio_;
  DATE original_air_date_ = 0;
  int32_t season_num_ = 0, season_episode_num_ = 0;

  solvan::com::ComPtr<TDictionary> item_;
  solvan::com::ComPtr<TDictionary> genres_;
  solvan::com::ComPtr<IDB> db_;
  int32_t program_id_;
  std::unique_ptr<std::vector<solvan::com::ComPtr<ITVPerson>>> people_;
};

namespace solvan::tv {

// The three-valued reading of a flag cell: "0" no, "1" yes, anything else
// (NULL included) unknown.
TV_3_WAY ReadTVFlag(const char* cell);
// The date of an 8-character "yyyymmdd" cell at midnight; 0 for any other
// text, a date that does not exist and NULL.
DATE ReadAirDate(const char* cell);

}  // namespace solvan::tv
