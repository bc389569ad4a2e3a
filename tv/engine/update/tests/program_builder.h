// Filling a programme record for the records' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "interfaces/tv.h"

namespace solvan::tv::testing {

// The times default to 0, which the engine refuses as invalid, so a test has to set them; the
// other defaults are enough for a save on channel C1.
struct TProgramSpec {
  std::string channel = "C1";
  int32_t channel_id = 0;
  DATE start = 0, end = 0;
  std::string title = "News", subtitle, key, sort_title, program_type;
  std::string tv_rating, movie_rating, long_desc, short_desc;
  std::vector<std::string> genres;
  std::vector<std::pair<std::string, std::string>> people;
};

// Empty texts are set too and so replace earlier values. Genres and people are only added, so a
// record that is filled again needs Clear first.
inline void Fill(ITVNewProgram& p, const TProgramSpec& s) {
  EXPECT_EQ(p.put_ChannelExternalID(s.channel), S_OK);
  EXPECT_EQ(p.put_ChannelID(s.channel_id), S_OK);
  EXPECT_EQ(p.put_StartTime(s.start), S_OK);
  EXPECT_EQ(p.put_EndTime(s.end), S_OK);
  EXPECT_EQ(p.put_Title(s.title), S_OK);
  EXPECT_EQ(p.put_Subtitle(s.subtitle), S_OK);
  EXPECT_EQ(p.put_EqualityKey(s.key), S_OK);
  EXPECT_EQ(p.put_SortTitle(s.sort_title), S_OK);
  EXPECT_EQ(p.put_ProgramType(s.program_type), S_OK);
  EXPECT_EQ(p.put_TVRating(s.tv_rating), S_OK);
  EXPECT_EQ(p.put_MovieRating(s.movie_rating), S_OK);
  EXPECT_EQ(p.put_LongDescription(s.long_desc), S_OK);
  EXPECT_EQ(p.put_ShortDescription(s.short_desc), S_OK);
  for (const std::string& g : s.genres) EXPECT_EQ(p.AddGenre(g), S_OK);
  for (const auto& [name, role] : s.people) EXPECT_EQ(p.AddPerson(name, role), S_OK);
}

// Starts from the failure code, so that a Save that left the result unset is not taken for a
// success.
inline TV_PROGRAM_SAVE_RESULT SaveProgram(ITVNewProgram& p) {
  TV_PROGRAM_SAVE_RESULT r = TV_PROGRAM_SAVE_FAILED;
  EXPECT_EQ(p.Save(&r), S_OK);
  return r;
}

inline std::string TextOf(ITVNewProgram& p, HRESULT (ITVNewProgram::*get)(std::string*)) {
  std::string v;
  EXPECT_EQ((p.*get)(&v), S_OK);
  return v;
}

// After a save this is the id of the row the programme ended up in, be it new or already listed.
inline int32_t IdOf(ITVNewProgram& p) {
  int32_t id = -1;
  EXPECT_EQ(p.get_ID(&id), S_OK);
  return id;
}

}  // namespace solvan::tv::testing
