// A reproducible listings file for tests and benchmarks: the same options
// give the same rows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oleauto/oleauto.h"

namespace solvan::tv {

struct TListingsRecipe {
  int32_t channels = 20;
  int32_t days = 2;
  uint32_t seed = 1;
  DATE first_day = 0;  // 0: 14 December 2026
  // Programme lengths, in steps of 5 minutes.
  int32_t min_minutes = 30;
  int32_t max_minutes = 120;
};

// Fills a new listings file (creating it) with the channels' programmes
// back to back from midnight of the first day (30 to 120 minutes each unless
// the recipe says otherwise); one
// transaction. Titles come with and without articles, search titles and
// words are made as the import makes them, and every programme has a type,
// a details row, one to three genres and two to four people in roles. Two
// channel lists hold every other channel and the first five. Answers the
// number of programmes.
int64_t MakeListings(const std::string& file_name, const TListingsRecipe& recipe);

}  // namespace solvan::tv
