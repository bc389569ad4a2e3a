// A reproducible XMLTV guide for tests and benchmarks, written as grabbers
// write them: the same options give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oleauto/oleauto.h"

namespace solvan::tv {

struct TXMLTVRecipe {
  int32_t channels = 10;
  int32_t days = 1;
  uint32_t seed = 1;
  DATE first_day = 0;       // local midnight of the first day; 0: today
  int32_t programmes = 0;   // in the whole file; 0: each channel's days filled with 15 to 120 minute programmes
  int32_t no_stop = 0;      // every Kth programme has no stop time (0: none)
  int32_t overlap = 0;      // every Kth programme runs 10 minutes into the next (0: none)
  std::vector<std::string> languages{"en"};
};

// Writes the guide: an external DTD named in the DOCTYPE; channels with
// numbered and plain display names and icons; then each channel's
// programmes in time order, titles, sub-titles, descriptions and categories
// in every language, credits, "dd_progid", "xmltv_ns" and "onscreen" episode
// numbers, video, audio, subtitles, ratings, star ratings, length, date,
// country and a zone offset per channel. Answers the number of programmes;
// raises std::runtime_error when the file cannot be written.
int64_t MakeXMLTVFile(const std::string& file_name, const TXMLTVRecipe& recipe);

}  // namespace solvan::tv
