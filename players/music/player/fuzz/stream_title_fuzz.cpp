// Radio metadata from the input: the bytes become a series of texts (their
// NULs separate the texts) that both title readers go over. A title is
// always a piece of the input, and a caption at most 999 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "players/music/player/stream_title.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string series(reinterpret_cast<const char*>(data), size);
  series.append(2, '\0');  // the empty text that ends the series
  const std::string tags = solvan::music::TagsTitle(series.c_str());
  const std::string caption = solvan::music::CaptionTitle(series.c_str());
  if (!tags.empty() && series.find(tags) == std::string::npos) std::abort();
  if (caption.size() > 999 || (!caption.empty() && series.find(caption) == std::string::npos)) std::abort();
  return 0;
}
