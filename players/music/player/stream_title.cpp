/*
 * Walks a series of NUL-terminated metadata texts and lets each match overwrite the title found
 * before it, so the last match wins.
 */
#include "players/music/player/stream_title.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace solvan::music {

namespace {

void EachText(const char* series, const std::function<void(std::string_view)>& visit) {
  if (series == nullptr) return;
  for (const char* p = series; *p != '\0'; p += std::strlen(p) + 1) visit(p);
}

}  // namespace

std::string CaptionTitle(const char* series) {
  std::string title;
  EachText(series, [&](std::string_view text) {
    const size_t at = text.find("Caption : ");
    if (at == std::string_view::npos) return;
    // The marker itself contains " : ", so this search always succeeds: in "Caption : Morning :
    // Show" colon is 7 and the title starts at 10.
    const size_t colon = text.find(" : ", at);
    title = std::string(text.substr(colon + 3, 999));
  });
  return title;
}

std::string TagsTitle(const char* series) {
  std::string title;
  EachText(series, [&](std::string_view text) {
    const size_t at = text.find("StreamTitle");
    if (at == std::string_view::npos) return;
    std::string_view piece = text.substr(at);
    piece = piece.substr(0, piece.find(';'));
    const size_t equals = piece.find('=');
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    // The size check has to come first, since size() - 2 would wrap around on a shorter value.
    title = value.size() < 2 ? std::string() : std::string(value.substr(1, value.size() - 2));
  });
  return title;
}

}  // namespace solvan::music
