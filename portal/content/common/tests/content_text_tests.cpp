// The UTF-8 decoder and the size, duration and clock texts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "portal/content/common/content_text.h"

namespace util = solvan::portal::content::util;

namespace {

// Decoding ends at the first broken sequence and keeps what came before it; it does not raise.
TEST(ContentText, Utf8ToWideKeepsWholeCodePointsAndEndsWhereTheTextBreaks) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // C1 81 gives 1 * 64 + 1 = 65, which is "A". U+0080 has the value 128, the same that utf8_next
  // answers for a broken sequence, so it ends the text. Surrogates and values beyond Unicode
  // become U+FFFD and decoding goes on.
  const Case cases[] = {
      {"two-byte letter", "\x48\xC3\xA9\x6C\x6C\x6F", "H\xC3\xA9llo"},
      {"stray continuation byte", "\x41\x80\x42", "A"},
      {"cut inside a sequence", "ab\xE2\x99", "ab"},
      {"lead byte then a plain one", "a\xC3" "b", "a"},
      {"beyond U+FFFF", "\x41\xF0\x9F\x8E\xB5", "A\xF0\x9F\x8E\xB5"},
      {"U+0080 ends it, as it always did", "x\xC2\x80y", "x"},
      {"overlong form written in its short form", "\xC1\x81", "A"},
      {"a surrogate value is no character", "\xED\xA0\x80z", "\xEF\xBF\xBDz"},
      {"six-byte value beyond Unicode", "\xFC\x84\x80\x80\x80\x80!", "\xEF\xBF\xBD!"},
      {"lead byte of no sequence", "\xFE\x80", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::utf8_to_wide(c.bytes), c.expected) << c.what;
}

TEST(ContentText, Utf8NextLeavesThePositionWhereTheRulesSay) {
  // The literal is split because "a" and "b" are hex digits and would otherwise be read as part of
  // the escapes before them.
  const char text[] = "\xC3\xA9" "a\xC3" "b\xE2\x99";
  const char* p = text;
  // C3 A9 gives 3 * 64 + 41 = 233, which is 0xE9.
  EXPECT_EQ(util::utf8_next(p), 0xE9);
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(util::utf8_next(p), 'a');
  EXPECT_EQ(util::utf8_next(p), 128);  // the lead byte is passed, the breaking byte is not
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(util::utf8_next(p), 'b');
  EXPECT_EQ(util::utf8_next(p), -1);  // cut by the end: the position stays on the zero
  EXPECT_EQ(*p, '\0');
  EXPECT_EQ(util::utf8_next(p), -1);
}

TEST(ContentText, ByteSizesAndDurations) {
  // The unit is chosen before rounding: 1048575 is still below 1 MB and so reads "1024.0 KB".
  // Negative sizes stay in bytes.
  const std::pair<int32_t, const char*> sizes[] = {
      {512, "512 B"},         {0, "0 B"},        {1023, "1023 B"},      {1024, "1.0 KB"},
      {1536, "1.5 KB"},       {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"},
      {INT32_MAX, "2.0 GB"},  {-5, "-5 B"},
  };
  for (const auto& [n, text] : sizes) EXPECT_EQ(util::byte_size_text(n), text) << n;
  // The text starts at the largest unit that is not zero and then shows every smaller one, zeros
  // included. 90061 is 86400 + 3600 + 60 + 1.
  const std::pair<int32_t, const char*> durations[] = {
      {0, "0 sec"},
      {59, "59 sec"},
      {75, "1 min 15 sec"},
      {3600, "1 hours 0 min 0 sec"},
      {86399, "23 hours 59 min 59 sec"},
      {90061, "1 days 1 hours 1 min 1 sec"},
      {604800, "1 weeks 0 days 0 hours 0 min 0 sec"},
  };
  for (const auto& [s, text] : durations) EXPECT_EQ(util::duration_text(s), text) << s;
}

TEST(ContentText, NowIsTheSystemClockInWholeSeconds) {
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Takes the time before and after the call, so a second that turns in between does no harm.
  int64_t before = seconds();
  int64_t now = util::now();
  int64_t after = seconds();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
