/*
 * Checks the engine's date, scanning and text helpers against values worked out in advance. Tests
 * of local time set up a ZoneScope before converting, because the answer depends on the zone in
 * force; ZoneTest repeats its checks for each zone of kZones, while the clock-change table names a
 * zone per row. Several table tests preset their outputs to "stale", so a helper that leaves an
 * output untouched is caught.
 */
#include "tv/engine/common/tv_utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "tv/engine/testing/zone_scope.h"
#include "testing/temp_folder.h"

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnixUtc;
using solvan::oleauto::DateToText;
using solvan::oleauto::DateToUnix;
using solvan::oleauto::DateToUnixUtc;
using solvan::files::DateConversionError;

namespace {

using solvan::tv::LocalReadingToUnix;
using solvan::tv::TReadingEdge;

using solvan::tv::testing::ZoneScope;

// Reads the parts as UTC, so the expected instants do not depend on the zone under test.
int64_t Utc(int year, int month, int day, int hour, int minute) {
  return DateToUnixUtc(DateFromParts(year, month, day, hour, minute));
}

// Covers both hemispheres, offsets with a half hour (Adelaide, St. John's) and a clock change of
// only 30 minutes (Lord Howe).
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Australia/Adelaide", "America/St_Johns",
                              "Australia/Lord_Howe"};

class ZoneTest : public testing::TestWithParam<const char*> {};

TEST_P(ZoneTest, PackingIsTheSameReadingInEveryZone) {
  ZoneScope zone(GetParam());
  const DATE base = DateFromParts(2026, 10, 25, 0, 0);
  // The last millisecond of the day is cut down to 23:59:58 and not rounded up into the next day.
  EXPECT_EQ(DateTimeToPacked(base + (86399999.0 / 86400000.0)), DateTimeToPacked(DateFromParts(2026, 10, 25, 23, 59, 58)));
  // Seconds are stored halved, so 1 packs like 0, and 2 adds one to the packed value.
  EXPECT_EQ(DateTimeToPacked(DateFromParts(2026, 10, 25, 10, 0, 1)), DateTimeToPacked(DateFromParts(2026, 10, 25, 10, 0, 0)));
  EXPECT_EQ(DateTimeToPacked(DateFromParts(2026, 10, 25, 10, 0, 2)),
            DateTimeToPacked(DateFromParts(2026, 10, 25, 10, 0, 0)) + 1);
  // The year takes seven bits counted from 1980, which reaches 2107; a date on either side packs
  // to 0.
  EXPECT_EQ(DateTimeToPacked(DateFromParts(1979, 12, 31, 23, 0)), 0);
  EXPECT_EQ(DateTimeToPacked(DateFromParts(2108, 1, 1)), 0);
  EXPECT_EQ(PackedToDateTime(0), 0.0);
  // Zero stands for no date, but 1 has month 0 and day 0 with two seconds set, which is no
  // calendar date.
  EXPECT_THROW(PackedToDateTime(1), DateConversionError);
  // The difference is in packed units, not seconds: one hour is 1 << 11, or 2048.
  EXPECT_EQ(PackedTimeDiff(DateFromParts(2026, 3, 29, 3, 30), DateFromParts(2026, 3, 29, 2, 30)), 2048);
  // A reading in the skipped hour packs and unpacks as it reads: the zone plays no part.
  const DATE skipped = DateFromParts(2026, 3, 29, 2, 30);
  const int32_t packed = DateTimeToPacked(skipped);
  // The year field is 2026 - 1980 = 46. The seconds are 0 and add no term.
  EXPECT_EQ(packed, (46 << 25) | (3 << 21) | (29 << 16) | (2 << 11) | (30 << 5));
  EXPECT_EQ(PackedToDateTime(packed), skipped);
}

// With no clock change near, both edges must give the same instant. In Berlin noon on 1 July is
// 10:00 UTC, and converting that back must read 12:00 again.
TEST_P(ZoneTest, ReadingsAwayFromClockChangesConvertByTheZoneOffset) {
  ZoneScope zone(GetParam());
  const DATE noon = DateFromParts(2026, 7, 1, 12, 0);
  const int64_t expected = DateToUnix(noon);
  EXPECT_EQ(LocalReadingToUnix(noon, TReadingEdge::Opening), expected);
  EXPECT_EQ(LocalReadingToUnix(noon, TReadingEdge::Closing), expected);
  EXPECT_EQ(UtcToLocalTime(DateFromUnixUtc(expected)), noon);
}

// A zone added to kZones runs through both ZoneTest cases with no further code.
INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest, testing::ValuesIn(kZones));

// The two instants are Unix seconds. They are equal for a skipped reading; for a repeated one they
// differ by the length of the change, 3600 in Berlin and 1800 on Lord Howe.
struct ClockChangeCase {
  const char* zone;
  DATE reading;
  int64_t opening;  // the instant a start means
  int64_t closing;  // the instant an end means
};

TEST(LocalReadingToUnix, ClockChangesOf2026) {
  // Berlin jumps from 02:00 to 03:00 at 01:00 UTC, so the skipped 02:30 means 01:00 UTC. In
  // October 02:30 occurs at UTC+2 (00:30 UTC) and again at UTC+1 (01:30 UTC). Lord Howe skips only
  // 02:00 to 02:30, hence the reading of 02:15.
  const ClockChangeCase cases[] = {
      // Skipped hours: both edges are the jump.
      {"Europe/Berlin", DateFromParts(2026, 3, 29, 2, 30), Utc(2026, 3, 29, 1, 0), Utc(2026, 3, 29, 1, 0)},
      {"America/New_York", DateFromParts(2026, 3, 8, 2, 30), Utc(2026, 3, 8, 7, 0), Utc(2026, 3, 8, 7, 0)},
      {"America/St_Johns", DateFromParts(2026, 3, 8, 2, 30), Utc(2026, 3, 8, 5, 30), Utc(2026, 3, 8, 5, 30)},
      {"Australia/Adelaide", DateFromParts(2026, 10, 4, 2, 30), Utc(2026, 10, 3, 16, 30), Utc(2026, 10, 3, 16, 30)},
      {"Australia/Lord_Howe", DateFromParts(2026, 10, 4, 2, 15), Utc(2026, 10, 3, 15, 30), Utc(2026, 10, 3, 15, 30)},
      // Repeated hours: a start is the first occurrence, an end the last.
      {"Europe/Berlin", DateFromParts(2026, 10, 25, 2, 30), Utc(2026, 10, 25, 0, 30), Utc(2026, 10, 25, 1, 30)},
      {"America/New_York", DateFromParts(2026, 11, 1, 1, 30), Utc(2026, 11, 1, 5, 30), Utc(2026, 11, 1, 6, 30)},
      {"America/St_Johns", DateFromParts(2026, 11, 1, 1, 30), Utc(2026, 11, 1, 4, 0), Utc(2026, 11, 1, 5, 0)},
      {"Australia/Adelaide", DateFromParts(2026, 4, 5, 2, 30), Utc(2026, 4, 4, 16, 0), Utc(2026, 4, 4, 17, 0)},
      {"Australia/Lord_Howe", DateFromParts(2026, 4, 5, 1, 45), Utc(2026, 4, 4, 14, 45), Utc(2026, 4, 4, 15, 15)},
  };
  for (const ClockChangeCase& c : cases) {
    // Made inside the loop, so one row's scope ends before the next row's zone is set.
    ZoneScope zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + DateToText(c.reading));
    EXPECT_EQ(LocalReadingToUnix(c.reading, TReadingEdge::Opening), c.opening);
    EXPECT_EQ(LocalReadingToUnix(c.reading, TReadingEdge::Closing), c.closing);
    // The readings have zero seconds, so packing loses nothing and the packed route must reach the
    // same instant.
    EXPECT_EQ(solvan::tv::PackedReadingToUnix(DateTimeToPacked(c.reading), TReadingEdge::Closing), c.closing);
  }
}

TEST(LocalReadingToUnix, ARangeAcrossTheRepeatedHourKeepsItsLength) {
  ZoneScope zone("Europe/Berlin");
  // 01:30 to 03:30 local on the night the clocks go back lasts three hours.
  const int64_t start = LocalReadingToUnix(DateFromParts(2026, 10, 25, 1, 30), TReadingEdge::Opening);
  const int64_t end = LocalReadingToUnix(DateFromParts(2026, 10, 25, 3, 30), TReadingEdge::Closing);
  // 01:30 is still UTC+2, or 23:30 UTC the day before, and 03:30 is already UTC+1, or 02:30 UTC.
  // The readings lie two hours apart, the instants three.
  EXPECT_EQ(end - start, 3 * 3600);
}

// 00:30 UTC plus two hours and 01:30 UTC plus one hour both read 02:30, which is why the way back
// needs an edge. The tolerance of 1e-9 day is about 0.09 ms, so a lost half second would show.
TEST(UtcToLocalTime, BothUtcHoursOfTheRepeatedHourReadTheSame) {
  ZoneScope zone("Europe/Berlin");
  const DATE first = UtcToLocalTime(DateFromParts(2026, 10, 25, 0, 30));
  const DATE second = UtcToLocalTime(DateFromParts(2026, 10, 25, 1, 30));
  EXPECT_EQ(DateTimeToPacked(first), DateTimeToPacked(DateFromParts(2026, 10, 25, 2, 30)));
  EXPECT_EQ(DateTimeToPacked(second), DateTimeToPacked(DateFromParts(2026, 10, 25, 2, 30)));
  // Milliseconds survive the conversion.
  EXPECT_NEAR(UtcToLocalTime(DateFromParts(2026, 7, 1, 10, 0, 0, 500)), DateFromParts(2026, 7, 1, 12, 0, 0, 500),
              1e-9);
}

TEST(FileAgeToDateTime, ExistingAndMissingFiles) {
  const solvan::testing::TempFolder dir("tv_utility");
  const std::string file = dir.File("a.txt");
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // age is read.
  std::ofstream(file) << "x";
  const DATE age = FileAgeToDateTime(file);
  EXPECT_EQ(DateTimeToPacked(age), GetFileAge(file));
  // 0.0 is the answer for a missing file, so an existing one must give something else.
  EXPECT_NE(age, 0.0);
  EXPECT_EQ(FileAgeToDateTime(dir.File("missing")), 0.0);
}

struct ScanStep {
  unsigned flags;
  bool result;
  const char* token;
  int position;  // after the call
};

// Positions count from 1, and each step goes on from where the one before it stopped.
struct ScanCase {
  const char* text;
  const char* separators;
  int start;
  std::vector<ScanStep> steps;
};

// In "a,b" the first call stops on the comma at 2, the next skips it and ends at 4, one past the
// text, and the third finds nothing. The result tells whether text was left, not whether the token
// holds anything: ",,," gives true with an empty token. With stRequireSeparator "abc" fails and
// the position stays at 1. With stNoLeadingSkip a separator at the position is not passed, so the
// position does not move.
TEST(ScanToken, Cases) {
  const ScanCase cases[] = {
      {"a,b", ",", 1, {{0, true, "a", 2}, {0, true, "b", 4}, {0, false, "", 4}}},
      {"abc", ",", 1, {{stRequireSeparator, false, "", 1}}},
      {"abc,", ",", 1, {{stRequireSeparator, true, "abc", 4}}},
      {",,x", ",", 1, {{stSkipOneSeparator, true, "", 2}, {stSkipOneSeparator, true, "x", 4}}},
      {",x", ",", 1, {{stNoLeadingSkip, true, "", 1}}},
      {"  a b ;c", ";", 1, {{stTrimToken, true, "a b", 7}, {0, true, "c", 9}}},
      {"", ",", 1, {{0, false, "", 1}}},
      {",,,", ",", 1, {{0, true, "", 4}}},
  };
  for (const ScanCase& c : cases) {
    int position = c.start;
    std::string token = "stale";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const ScanStep& s = c.steps[i];
      SCOPED_TRACE(std::string(c.text) + " step " + std::to_string(i));
      EXPECT_EQ(ScanToken(c.text, position, c.separators, s.flags, token), s.result);
      EXPECT_EQ(token, s.token);
      EXPECT_EQ(position, s.position);
    }
  }
}

// A value of 0 can also mean that no digit was found; only an unmoved position tells the two
// apart, as in "2005abc" from 5.
TEST(ParseDecimalDigits, StopsAtTheLimitOrTheFirstNonDigit) {
  struct {
    const char* text;
    int start, max;
    int64_t value;
    int position;
  } cases[] = {
      {"2005abc", 1, 4, 2005, 5}, {"2005abc", 1, 2, 20, 3}, {"2005abc", 5, 4, 0, 5},
      {"x12", 2, 10, 12, 4},      {"", 1, 3, 0, 1},          {"99", 3, 3, 0, 3},
  };
  for (const auto& c : cases) {
    int position = c.start;
    EXPECT_EQ(ParseDecimalDigits(c.text, position, c.max), c.value) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
}

// An article moves only when a blank follows it, so "Anatomy" and "Theatre" stay whole. Just one
// blank goes with it: "A  Day" sorts as " Day, A". The search text drops punctuation and joins
// runs of blanks, while the sort text keeps both.
TEST(MakeSearchTitle, Cases) {
  struct {
    const char* title;
    bool move;
    const char* search;
    const char* sort;
  } cases[] = {
      {"The News", true, "news", "News, The"},
      {"The News", false, "the news", "The News"},
      {"THE Late  Show!", true, "late show", "Late  Show!, THE"},
      {"An Evening", true, "evening", "Evening, An"},
      {"A  Day", true, "day", " Day, A"},
      {"Anatomy", true, "anatomy", "Anatomy"},
      {"Theatre", true, "theatre", "Theatre"},
      {"  Hello,   World...  ", false, "hello world", "  Hello,   World...  "},
      {"The Éclair", true, "éclair", "Éclair, The"},
      {"ÆON Flux 2", false, "æon flux 2", "ÆON Flux 2"},
      {"", true, "", ""},
      {"The ", true, "", ", The"},
  };
  for (const auto& c : cases) {
    std::string search = "stale", sort = "stale";
    MakeSearchTitle(c.title, c.move, search, sort);
    EXPECT_EQ(search, c.search) << c.title;
    EXPECT_EQ(sort, c.sort) << c.title;
  }
}

TEST(LowerSearchText, UnicodeLettersAndBadBytes) {
  // The last capital sigma becomes σ and not the word-final ς: letters are mapped without regard
  // to their place in the word.
  EXPECT_EQ(solvan::tv::LowerSearchText("ÉCLAIR Ünd ΣΑΣ"), "éclair ünd σασ");
  // A byte that starts no UTF-8 sequence reads as its Latin-1 character.
  EXPECT_EQ(solvan::tv::LowerSearchText("caf\xC9"), "café");
}

TEST(TextRoutines, CapitalizeJoinStripRaise) {
  EXPECT_EQ(CapitalizeFirst(""), "");
  EXPECT_EQ(CapitalizeFirst("news"), "News");
  // A first letter outside ASCII is left as it is.
  EXPECT_EQ(CapitalizeFirst("éclair"), "éclair");
  EXPECT_EQ(CapitalizeFirst("1st"), "1st");

  // No items means no quotes either, not an empty quoted pair.
  EXPECT_EQ(JoinStrings({}, ", ", "\""), "");
  EXPECT_EQ(JoinStrings({"a"}, ", ", ""), "a");
  EXPECT_EQ(JoinStrings({"a"}, ", ", "'"), "'a'");
  EXPECT_EQ(JoinStrings({"a", "b", "c"}, ", ", "\""), "\"a\", \"b\", \"c\"");
  EXPECT_EQ(JoinStrings({"a", "b"}, "", ""), "ab");

  // Characters are removed and not replaced, so "24/7" closes up to "247".
  EXPECT_EQ(StripFileNameChars("Why? Because: 24/7"), "Why Because 247");
  EXPECT_EQ(StripFileNameChars("a\"b*c<d>e\\f|g"), "abcdefg");
  EXPECT_EQ(StripFileNameChars("plain name.ts"), "plain name.ts");

  EXPECT_NO_THROW(RaiseErrorIf(false, "never %d", {1}));
  try {
    RaiseErrorIf(true, "Slot %d is out of range (%s)", {7, "max 4"});
    // Reached only if nothing was thrown.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Slot 7 is out of range (max 4)");
  }
}

}  // namespace

namespace {

TEST(KeywordText, LettersAndDigitsOfAnyScriptMakeTheWords) {
  EXPECT_EQ(solvan::tv::KeywordText("  Bob's Burgers! "), "bob s burgers");
  // The literals are split before E and e because a hex escape takes in all hex digits that follow
  // it.
  EXPECT_EQ(solvan::tv::KeywordText("Cr\xC3\xA8me BR\xC3\x9BL\xC3\x89" "E -- 2nd"), "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e 2nd");
  EXPECT_EQ(solvan::tv::KeywordText("%_*"), "");
}

// The fallback of -1 marks a rejected cell. Blanks, trailing letters and fractions are refused,
// and 2147483648 is one above the 32-bit maximum, while -2147483648 still fits.
TEST(CellToInt, OnlyWholeDecimalNumbersWithinThirtyTwoBits) {
  struct Case {
    const char* cell;
    int32_t value;
  };
  const Case cases[] = {{"12", 12},   {"-7", -7},     {"+5", 5},           {"", -1},         {nullptr, -1},
                        {"12abc", -1}, {" 5", -1},    {"5 ", -1},          {"+-5", -1},      {"1.5", -1},
                        {"2147483647", 2147483647},   {"2147483648", -1},  {"-2147483648", INT32_MIN}};
  // The null cell needs its own label, since streaming a null char pointer is undefined.
  for (const Case& c : cases) EXPECT_EQ(solvan::tv::CellToInt(c.cell, -1), c.value) << (c.cell ? c.cell : "NULL");
}

}  // namespace
