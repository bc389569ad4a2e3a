// TTVNewProgram: how an import hands one programme of its listings to the
// engine. Save checks the programme, maps it onto a listed channel, derives
// its titles, type and equality key, lets the overlap resolution decide what
// becomes of the programmes listed at its time, and writes the programme with
// its details, people, genres and search words, every value bound. Each save
// counts its outcome once in the session's programme counters.
//
// Save leaves the object as it stands (channel, titles, type, key and ID as
// normalised or written), so a second save of it is a new save of those
// values.
//
// Threading: used on the update's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/update_session.h"

// An accessor pair of ITVNewProgram: the setter, then the getter.
#define SOLVAN_NEW_PROGRAM_ACCESSORS(InType, OutType, Name) \
  HRESULT put_##Name(InType Value) override;                \
  HRESULT get_##Name(OutType* Value) override;

class TTVNewProgram final : public TSolvanTVImpl<ITVNewProgram> {
 public:
  // The programme reaches the recordings through `recordings`, or through
  // the session's scheduler when none is given.
  explicit TTVNewProgram(solvan::com::ComPtr<ITVListingsUpdateSession> session,
                         std::shared_ptr<solvan::tv::TRecordingSchedules> recordings = nullptr);

  HRESULT get_ID(int32_t* Value) override;
  HRESULT put_ID(int32_t Value) override;
  HRESULT get_ChannelID(int32_t* Value) override;
  HRESULT put_ChannelID(int32_t Value) override;
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, ChannelExternalID)
  SOLVAN_NEW_PROGRAM_ACCESSORS(DATE, DATE, StartTime)
  SOLVAN_NEW_PROGRAM_ACCESSORS(DATE, DATE, EndTime)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Title)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Subtitle)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, TVRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, MovieRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, ProgramType)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, SortTitle)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, EqualityKey)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, LongDescription)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, ShortDescription)
  SOLVAN_NEW_PROGRAM_ACCESSORS(int32_t, int32_t, PartNumber)
  SOLVAN_NEW_PROGRAM_ACCESSORS(int32_t, int32_t, NumberOfParts)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsCC)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsStereo)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsRepeat)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsSubtitled)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsJoinedInProgress)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsSAP)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsSubjectToBlackout)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, HasSexRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, HasViolenceRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, HasLanguagRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, HasDialogRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, HasFantasyViolenceRating)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsEnhanced)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, Is3D)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsLetterbox)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsHDTV)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsDVS)
  SOLVAN_NEW_PROGRAM_ACCESSORS(TV_3_WAY, TV_3_WAY, IsMadeForTV)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Dolby)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, PremiereFinale)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Advisories)
  SOLVAN_NEW_PROGRAM_ACCESSORS(int32_t, int32_t, YearProduced)
  SOLVAN_NEW_PROGRAM_ACCESSORS(int32_t, int32_t, RunTime)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Color)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Language)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, CountryOfOrigin)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, SourceType)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, ShowType)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Holiday)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, EpisodeNumber)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Network)
  SOLVAN_NEW_PROGRAM_ACCESSORS(const std::string&, std::string, Studio)
  SOLVAN_NEW_PROGRAM_ACCESSORS(DATE, DATE, OriginalAirDate)
  SOLVAN_NEW_PROGRAM_ACCESSORS(int32_t, int32_t, SeasonNumber)
  SOLVAN_NEW_PROGRAM_ACCESSORS(int32_t, int32_t, SeasonEpisodeNumber)
  HRESULT AddGenre(const std::string& Genre) override;
  HRESULT AddPerson(const std::string& Name, const std::string& Role) override;
  HRESULT Clear() override;
  HRESULT Save(TV_PROGRAM_SAVE_RESULT* Result) override;

  // "(id) : "title : subtitle" on channel : yyyy-mm-dd hh:nn - yyyy-mm-dd hh:nn"
  std::string LogText() const;

 private:
  // The flags in the order of their columns.
  enum Flag {
    kIsCC, kIsStereo, kIsRepeat, kIsSubtitled, kIsJoinedInProgress, kIsSAP, kIsSubjectToBlackout, kHasSexRating,
    kHasViolenceRating, kHasLanguageRating, kHasDialogRating, kHasFantasyViolenceRating, kIsEnhanced, kIs3D,
    kIsLetterbox, kIsHDTV, kIsDVS, kIsMadeForTV, kFlagCount
  };
  struct TFields {
    int32_t id = 0, channel_id = 0;
    std::string channel_external_id;
    DATE start = 0, end = 0;
    std::string title, subtitle, tv_rating, movie_rating, program_type, sort_title, equality_key;
    std::string long_description, short_description;
    int32_t part_number = 0, number_of_parts = 0;
    TV_3_WAY flags[kFlagCount];
    std::string dolby, premiere_finale, advisories;
    int32_t year = 0, run_time = 0;
    std::string color, language, country, source_type, show_type, holiday, episode_number, network, studio;
    DATE original_air_date = 0;
    int32_t season = 0, season_episode = 0;
    TFields();
  };

  TV_PROGRAM_SAVE_RESULT DoSave();
  TV_PROGRAM_SAVE_RESULT Store();
  void WriteDetails(IDB& db);
  void WritePeople(IDB& db);
  void WriteGenres(IDB& db);
  void WriteWords(IDB& db, const std::string& search_title);
  solvan::tv::TRecordingSchedules& Recordings();

  solvan::com::ComPtr<ITVListingsUpdateSession> session_;
  std::shared_ptr<solvan::tv::TRecordingSchedules> recordings_;
  TFields f_;
  std::vector<std::string> genres_;
  std::vector<std::pair<std::string, std::string>> people_;
};

#undef SOLVAN_NEW_PROGRAM_ACCESSORS
