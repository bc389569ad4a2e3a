/*
 * Checks how dates, times and numbers become text and how typed text is read back as a DATE. The
 * settings record is passed in, so the machine's locale plays no part. Tables pair an input with
 * its expected result and run through one loop, which streams the input so that a failure names
 * its row. One test depends on the process's time zone: it sets TZ for its own run and puts the
 * old state back at its end.
 */
#include "foundation/locale/date_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using solvan::oleauto::DateFromParts;
using solvan::oleauto::kMaxDate;

namespace {

using solvan::locale::EnglishFormatSettings;
using solvan::locale::FormatDateTime;
using solvan::locale::FormatDayName;
using solvan::locale::FormatSettings;
using solvan::locale::TryReadUserDate;
using solvan::locale::TryTextToDateLocal;
using solvan::locale::TryTextToDateTimeLocal;
using solvan::locale::TryTextToTimeLocal;

// A 12-hour mark governs the hour even when it comes later in the pattern: 14 shows as 02 in
// "hh:nn am/pm". A mark spelled with a slash keeps the pattern's own case, so "AM/pm" gives "pm",
// while "ampm" takes the settings' text. "c" leaves the time out at midnight, and an unclosed
// quote runs to the end.
TEST(FormatDateTimeTest, FormatLettersUnderEnglish) {
  const DATE afternoon = DateFromParts(2024, 3, 5, 14, 7, 9, 45);
  const DATE midnight = DateFromParts(2024, 3, 5);
  const DATE morning = DateFromParts(2026, 12, 14, 0, 5, 0);
  struct Case {
    const char* format;
    DATE date;
    const char* expected;
  } cases[] = {
      {"dddd d mmmm yyyy hh:nn", afternoon, "Tuesday 5 March 2024 14:07"},
      {"h:mm", afternoon, "14:07"},    // minutes after an hour
      {"hh:ss:mm", afternoon, "14:09:03"},  // not after the second
      {"yyyy-mm-dd hh:nn:ss", afternoon, "2024-03-05 14:07:09"},
      {"ddd mm/dd hh:nn", afternoon, "Tue 03/05 14:07"},
      {"mm-dd-yyyy hh:nn", afternoon, "03-05-2024 14:07"},
      {"hh:nn:ss", morning, "00:05:00"},
      {"h:nn", 1 + 1.0 / 24, "1:00"},  // a duration over a day: its time of day
      {"dd-mmm-yyyy hh:nn:ss:zzz", afternoon, "05-Mar-2024 14:07:09:045"},
      {"z yy YYYY", afternoon, "45 24 2024"},
      {"hh:nn am/pm", afternoon, "02:07 pm"},
      {"h:nn A/P", afternoon, "2:07 P"},
      {"h AM/pm", afternoon, "2 pm"},
      {"h ampm", afternoon, "2 PM"},
      {"h:nn ampm", morning, "12:05 AM"},
      {"h:nn", morning, "0:05"},
      {"c", afternoon, "3/5/2024 2:07:09 PM"},
      {"c", midnight, "3/5/2024"},
      {"t|tt", afternoon, "2:07 PM|2:07:09 PM"},
      {"ddddd|dddddd", afternoon, "3/5/2024|Tuesday, March 5, 2024"},
      {"'at' h \"o'clock\"", afternoon, "at 14 o'clock"},
      {"'unclosed h", afternoon, "unclosed h"},
      {"x# b", afternoon, "x# b"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.date, EnglishFormatSettings()), c.expected) << c.format;
  // A value past the last date gives empty text and does not raise.
  EXPECT_EQ(FormatDateTime("yyyy", kMaxDate + 10, EnglishFormatSettings()), "");
}

TEST(FormatDateTimeTest, SeparatorsAndNamesComeFromTheSettings) {
  FormatSettings s = EnglishFormatSettings();
  s.DateSeparator = ".";
  s.TimeSeparator = "h";
  s.LongMonthNames[2] = "M\xC3\xA4rz";
  s.ShortDateFormat = "dd/mm/yyyy";
  s.LongDateFormat = "dddddd";  // names itself: stops
  EXPECT_EQ(FormatDateTime("dd/mm hh:nn mmmm", DateFromParts(2024, 3, 5, 14, 7), s), "05.03 14h07 M\xC3\xA4rz");
  // The self-reference yields nothing and formatting goes on after it, so both bars remain.
  EXPECT_EQ(FormatDateTime("ddddd|dddddd|", DateFromParts(2024, 3, 5), s), "05.03.2024||");
}

TEST(FormatDayNameTest, TodayTomorrowThenTheWeekday) {
  // One minute before midnight, so counting elapsed hours would fail: 18 December 0:01 is two
  // minutes away and already Tomorrow. The day before shows its weekday, not a word of its own.
  const DATE today = DateFromParts(2026, 12, 17, 23, 59);
  struct Case {
    DATE date;
    const char* expected;
  } cases[] = {
      {DateFromParts(2026, 12, 17), "Today"},
      {DateFromParts(2026, 12, 18, 0, 1), "Tomorrow"},
      {DateFromParts(2026, 12, 19, 12), "Saturday"},
      {DateFromParts(2026, 12, 16, 23, 59), "Wednesday"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDayName(c.date, today, EnglishFormatSettings()), c.expected) << c.expected;
}

// Days are the local calendar's: a fixed "today" and values an exact time
// away, read in the zone, across a month end and both clock changes.
TEST(FormatDayNameTest, LocalCalendarDaysAcrossAMonthEndAndClockChanges) {
  // The pointer from getenv may not survive the setenv below, so the text is copied; later it only
  // tells whether TZ was set.
  const char* old = std::getenv("TZ");
  const std::string kept = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  using solvan::oleauto::DateFromUnix;
  constexpr int64_t kHour = 3600;
  // Offsets are elapsed seconds, so days of 23 and 25 hours matter. From 28 March 23:30, 23.5
  // hours lead to Monday 0:00, not Sunday 23:00; from 24 October 23:30, 25 hours still end on
  // Sunday, at 23:30.
  struct Case {
    int64_t today;  // UTC seconds
    int64_t later;  // seconds after today
    const char* expected;
  } cases[] = {
      // Saturday 31 January, 22:00.
      {1769893200, 1 * kHour + 59 * 60, "Today"},
      {1769893200, 3 * kHour, "Tomorrow"},
      {1769893200, 27 * kHour, "Monday"},
      {1769893200, -23 * kHour, "Friday"},
      // Saturday 28 March, 23:30; the clocks go forward at 2:00.
      {1774737000, 45 * 60, "Tomorrow"},
      {1774737000, 23 * kHour + 30 * 60, "Monday"},
      // Saturday 24 October, 23:30; the clocks go back at 3:00.
      {1792877400, 25 * kHour, "Tomorrow"},
      {1792877400, 26 * kHour, "Monday"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDayName(DateFromUnix(c.today + c.later), DateFromUnix(c.today), EnglishFormatSettings()),
              c.expected)
        << c.today << " + " << c.later;
  // An unset TZ and an empty one can mean different zones, so a variable that was not there is
  // removed again. A failed EXPECT does not leave the test, so this step is still reached.
  if (old)
    ::setenv("TZ", kept.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(FormatNumberTest, ThousandsAndDecimalsFromTheSettings) {
  FormatSettings s = EnglishFormatSettings();
  EXPECT_EQ(solvan::locale::FormatNumber(1234567.891, 2, s), "1,234,567.89");
  EXPECT_EQ(solvan::locale::FormatNumber(0.5, 2, s), "0.50");
  s.ThousandSeparator = ".";
  s.DecimalSeparator = ",";
  EXPECT_EQ(solvan::locale::FormatNumber(-1234.5, 2, s), "-1.234,50");
}

TEST(ReadDateTest, LocaleForms) {
  const FormatSettings& en = EnglishFormatSettings();
  FormatSettings de = en;
  de.ShortDateFormat = "dd/mm/yyyy";
  de.DateSeparator = ".";
  // A time without a date lands on 30 December 1899, day zero of a DATE. A lone "10" is taken as
  // the hour, and the two-digit year 24 becomes 2024.
  struct Case {
    const char* text;
    const FormatSettings* settings;
    bool ok;
    DATE expected;
  } cases[] = {
      {"3/5/2024 2:07 PM", &en, true, DateFromParts(2024, 3, 5, 14, 7)},
      {" 3/5/2024 ", &en, true, DateFromParts(2024, 3, 5)},
      {"3/5/24", &en, true, DateFromParts(2024, 3, 5)},
      {"14:07:09", &en, true, DateFromParts(1899, 12, 30, 14, 7, 9)},
      {"12:30 am", &en, true, DateFromParts(1899, 12, 30, 0, 30)},
      {"10", &en, true, DateFromParts(1899, 12, 30, 10)},
      {"05.03.2024 14:07", &de, true, DateFromParts(2024, 3, 5, 14, 7)},
      {"2024-03-05 14:07:00", &en, true, DateFromParts(2024, 3, 5, 14, 7)},  // the values' interchange form
      {"13/45/2024", &en, false, 0},
      {"2/30/2024", &en, false, 0},
      {"25:00", &en, false, 0},
      {"13:00 PM", &en, false, 0},
      {"3/5/2024x", &en, false, 0},
      {"abc", &en, false, 0},
      {"", &en, false, 0},
  };
  for (const auto& c : cases) {
    DATE d = -1;
    EXPECT_EQ(TryReadUserDate(c.text, *c.settings, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(d, c.expected) << c.text;
    }
  }
  DATE d = 0;
  // The narrower readers want exactly their own parts: the date reader refuses a time, the time
  // reader a date, and the combined one a date without a time.
  EXPECT_FALSE(TryTextToDateLocal("3/5/2024 2:07", en, d));
  EXPECT_FALSE(TryTextToTimeLocal("3/5/2024", en, d));
  EXPECT_FALSE(TryTextToDateTimeLocal("3/5/2024", en, d));
}

}  // namespace
