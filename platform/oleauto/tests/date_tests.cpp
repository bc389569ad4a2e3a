/*
 * Pins how DATE values, counted in days from 1899-12-30 with the time as a fraction, turn into
 * calendar fields, std::tm, text and Unix seconds and back. Tables drive the calendar and text
 * cases, and many rows are checked in both directions so that the two halves of a conversion
 * cannot drift apart. The last test changes the process-wide TZ variable and puts it back, so it
 * must not run beside code that reads local time on another thread.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/oleauto/oleauto.h"

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromTm;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::DateFromUnixUtc;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::DateToText;
using solvan::oleauto::DateToTm;
using solvan::oleauto::DateToUnix;
using solvan::oleauto::DateToUnixUtc;
using solvan::oleauto::Now;
using solvan::oleauto::TextToDate;
using solvan::oleauto::TryTextToDate;
using solvan::oleauto::VariantConversionError;

namespace {

// day_of_week counts from Sunday as 0, so the epoch, a Saturday, has 6.
struct PartsCase {
  DATE date;
  int year, month, day, hour, minute, second, day_of_week;
};

TEST(Date, MapsToCalendarFields) {
  const PartsCase cases[] = {
      {0, 1899, 12, 30, 0, 0, 0, 6},
      {-1.25, 1899, 12, 29, 6, 0, 0, 5},  // before the epoch the time still counts forward
      {2, 1900, 1, 1, 0, 0, 0, 1},
      {60, 1900, 2, 28, 0, 0, 0, 3},
      {61, 1900, 3, 1, 0, 0, 0, 4},  // 1900 is no leap year
      {45000.5, 2023, 3, 15, 12, 0, 0, 3},
      {-657434, 100, 1, 1, 0, 0, 0, 5},
      {2958465.75, 9999, 12, 31, 18, 0, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    DateParts p = DateToParts(c.date);
    EXPECT_EQ(p.year, c.year);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.day, c.day);
    EXPECT_EQ(p.hour, c.hour);
    EXPECT_EQ(p.minute, c.minute);
    EXPECT_EQ(p.second, c.second);
    EXPECT_EQ(p.day_of_week, c.day_of_week);
    // Going back must give the same number: 1899-12-29 06:00 is day -1 with a fraction of .25,
    // written -1.25 and not -0.75.
    EXPECT_DOUBLE_EQ(DateFromParts(c.year, c.month, c.day, c.hour, c.minute, c.second), c.date);
  }
  // Bad fields are refused here, whereas DateFromTm carries them over.
  EXPECT_THROW(DateFromParts(2023, 2, 29), std::out_of_range);
  EXPECT_THROW(DateFromParts(2023, 1, 1, 24), std::out_of_range);
  EXPECT_THROW(DateToParts(3e6), std::out_of_range);
}

TEST(Date, TmRoundsToTheSecondAndNormalisesFields) {
  // 0.99999999 of a day is 86399.9991 seconds, which rounds to 86400 and carries into 16 March;
  // its zero-based day of the year is 31 + 28 + 15 = 74.
  std::tm t = DateToTm(45000 + 0.99999999);  // a fraction of a second before midnight
  EXPECT_EQ(t.tm_mday, 16);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(t.tm_yday, 74);
  std::tm over{};
  over.tm_year = 122;  // 2022, month 12 (0-based) is January 2023
  over.tm_mon = 12;
  over.tm_mday = 1;
  over.tm_sec = 90;
  DateParts p = DateToParts(DateFromTm(over));
  EXPECT_EQ(p.year, 2023);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.minute, 1);
  EXPECT_EQ(p.second, 30);
}

TEST(Date, Text) {
  const struct {
    DATE date;
    const char* text;
  } formats[] = {
      {45000.5, "2023-03-15 12:00:00"},
      {45000, "2023-03-15"},
      {0.75, "18:00:00"},
      {0, "00:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(DateToText(f.date), f.text);
    EXPECT_DOUBLE_EQ(TextToDate(f.text), f.date) << f.text;
  }
  const struct {
    const char* text;
    DATE date;
  } reads[] = {
      {"2023-03-15T12:00", 45000.5},
      {" 2023/03/15 ", 45000},
      {"2023-3-5", 44990},
      {"12:30 PM", 0.5 + 30.0 / 1440},
      {"12:00 am", 0},
      {"2023-03-15 06:00:00.500", 45000.25 + 0.5 / 86400},
  };
  for (const auto& r : reads) EXPECT_DOUBLE_EQ(TextToDate(r.text), r.date) << r.text;
  for (const char* bad : {"", "abc", "2023-02-29", "2023-13-01", "24:00", "2023-03-15 12", "2023-03-15T",
                          "2023-03/15", "13:00 PM", "2023-03-15 12:00 +01"}) {
    EXPECT_THROW(TextToDate(bad), VariantConversionError) << bad;
    EXPECT_FALSE(TryTextToDate(bad, nullptr)) << bad;
  }
}

TEST(Date, UnixTimeInUtcAndLocalTime) {
  EXPECT_DOUBLE_EQ(DateFromUnixUtc(0), 25569);
  EXPECT_EQ(DateToUnixUtc(25569.5), 43200);
  // 36500 days before 1970 is day -10931, so this round trip covers a negative date with a time of
  // seven seconds.
  EXPECT_EQ(DateToUnixUtc(DateFromUnixUtc(-86400LL * 365 * 100 + 7)), -86400LL * 365 * 100 + 7);

  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // POSIX offsets have the opposite sign: CET-1 is one hour ahead of UTC, and summer time adds
  // another from the last Sunday of March to the last of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_DOUBLE_EQ(DateFromUnix(0), 25569 + 1.0 / 24);
  DATE summer = DateFromParts(2023, 7, 1, 12, 0, 0);
  EXPECT_EQ(DateToUnix(summer), 1688205600);  // 10:00 UTC
  EXPECT_DOUBLE_EQ(DateFromUnix(1688205600), summer);
  EXPECT_NEAR(Now(), DateFromUnix(std::time(nullptr)), 2.0 / 86400);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
