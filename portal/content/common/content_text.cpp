/*
 * Decodes UTF-8 one code point at a time and formats numbers for display. The wide-text conversion
 * drives the decoder until it reports an end or a malformed sequence; the size, duration and clock
 * functions stand alone and share no state.
 */
#include "portal/content/common/content_text.h"

#include <charconv>
#include <chrono>

#include "foundation/text_utils.h"

namespace solvan::portal::content::util {

int32_t utf8_next(const char*& position) {
  const auto lead = static_cast<unsigned char>(*position);
  if (lead == 0) return -1;
  ++position;
  if (lead < 0x80) return lead;
  if ((lead & 0xC0) == 0x80) return 128;
  // Each set bit after the top two adds a following byte; the bits below the first clear one start
  // the value. E2 82 AC: two following bytes, 2, then 2*64+2 = 130, then 130*64+44 = 8364, which
  // is U+20AC.
  unsigned mask = 0x20;
  int following = 1;
  while (lead & mask) {
    mask >>= 1;
    ++following;
  }
  if (following > 5) return 128;
  int32_t value = static_cast<int32_t>(lead & (mask - 1));
  for (int i = 0; i < following; ++i) {
    const auto c = static_cast<unsigned char>(*position);
    // Tested before the position moves, so a cut sequence never carries it past the terminator.
    if (c == 0) return -1;
    if ((c & 0xC0) != 0x80) return 128;
    value = value * 64 + (c & 0x3F);
    ++position;
  }
  return value;
}

std::string utf8_to_wide(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.c_str();
  for (;;) {
    int32_t cp = utf8_next(p);
    if (cp == -1 || cp == 128) break;
    solvan::text::AppendUtf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::string byte_size_text(int32_t count) {
  if (count < 1024) return std::to_string(count) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB"};
  double value = count;
  // The count is at least 1024 here, so the loop runs at least once and the index is valid: 1536
  // becomes 1.5 with unit 0, "1.5 KB".
  int unit = -1;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  // 1048575 is 1023.999 KB: one decimal rounds it to 1024.0 in the same unit.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  (void)ec;
  return std::string(buf, end) + " " + kUnits[unit];
}

std::string duration_text(int32_t s) {
  std::string out;
  auto part = [&out](int32_t n, const char* word) {
    out += std::to_string(n);
    out += ' ';
    out += word;
    out += ' ';
  };
  // The conditions test the whole duration, not the remainder, so smaller parts appear even when
  // zero: 604800 gives "1 weeks 0 days 0 hours 0 min 0 sec".
  if (s / 604800 != 0) part(s / 604800, "weeks");
  if (s / 86400 != 0) part((s % 604800) / 86400, "days");
  if (s / 3600 != 0) part((s % 86400) / 3600, "hours");
  if (s / 60 != 0) part((s % 3600) / 60, "min");
  out += std::to_string(s % 60) + " sec";
  return out;
}

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace solvan::portal::content::util
