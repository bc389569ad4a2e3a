/*
 * Checks how a C library locale's strftime patterns and texts become a settings record. One test
 * turns patterns into format letters, formats a date with them and compares the result with
 * strftime itself; the next pins the exact letters and separators; the last asks for locales by
 * name. The first two start from the same English names and add the texts they need.
 */
#include "foundation/locale/format_settings.h"

#include <gtest/gtest.h>

#include <ctime>

#include "foundation/locale/date_format.h"

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToTm;

namespace {

using solvan::locale::EnglishFormatSettings;
using solvan::locale::FormatDateTime;
using solvan::locale::FormatSettings;
using solvan::locale::FormatSettingsForLocale;
using solvan::locale::FormatSettingsFromTexts;
using solvan::locale::LocaleTexts;

// Names as the C locale gives them, so strftime can be the reference.
LocaleTexts EnglishNames() {
  const FormatSettings& en = EnglishFormatSettings();
  LocaleTexts t;
  t.AbDay = en.ShortDayNames;
  t.Day = en.LongDayNames;
  t.AbMon = en.ShortMonthNames;
  t.Mon = en.LongMonthNames;
  t.Radix = ".";
  return t;
}

std::string Strftime(const char* pattern, const std::tm& tm) {
  char buf[128];
  // strftime returns 0 when the text does not fit and leaves the buffer's content unspecified, so
  // the returned length decides what is copied.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// The patterns turned into format letters give what strftime gives (C
// locale names, so the English names above match).
TEST(FormatSettingsTest, PatternsFormatLikeStrftime) {
  const DATE date = DateFromParts(2024, 3, 5, 14, 7, 9);
  const std::tm tm = DateToTm(date);
  // Literal words must survive the turn into letters: the "de" in "%A %d de %B de %Y" holds a d
  // that would otherwise print the day.
  struct Case {
    const char* date_format;
    const char* time_format;
  } cases[] = {
      {"%d.%m.%Y", "%T"},       {"%m/%d/%y", "%H:%M:%S"}, {"%Y-%m-%d", "%H.%M.%S"}, {"%-d/%m/%Y", "%I:%M:%S %p"},
      {"%d %b %Y", "%R"},       {"%A %d de %B de %Y", "%k:%M"}, {"%D", "%r"},       {"%F", "%T"},
  };
  for (const auto& c : cases) {
    LocaleTexts t = EnglishNames();
    t.DateFormat = c.date_format;
    t.TimeFormat = c.time_format;
    // Needed for "%r", which stands for the locale's own 12-hour pattern.
    t.TimeFormatAmPm = "%I:%M:%S %p";
    t.AmString = "AM";
    t.PmString = "PM";
    FormatSettings s = FormatSettingsFromTexts(t);
    EXPECT_EQ(FormatDateTime("ddddd", date, s), Strftime(c.date_format, tm)) << c.date_format << " " << s.ShortDateFormat;
    EXPECT_EQ(FormatDateTime("tt", date, s), Strftime(c.time_format, tm)) << c.time_format << " " << s.LongTimeFormat;
  }
}

TEST(FormatSettingsTest, SeparatorsLongDateAndShortTime) {
  LocaleTexts t = EnglishNames();
  t.DateFormat = "%d.%m.%Y";
  t.TimeFormat = "%H:%M:%S";
  t.DateTimeFormat = "%a %d %b %Y %T %Z";
  t.Radix = ",";
  t.Thousands = ".";
  FormatSettings s = FormatSettingsFromTexts(t);
  EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(s.DateSeparator, ".");
  // The short names of "%a" and "%b" become full ones, and "%T" and "%Z" go together with the
  // blanks before them.
  EXPECT_EQ(s.LongDateFormat, "dddd dd mmmm yyyy");
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.ShortTimeFormat, "hh:nn");
  // Not set above, so it stays empty instead of falling back to the English mark.
  EXPECT_EQ(s.TimeAMString, "");
  EXPECT_EQ(s.DecimalSeparator, ",");
  EXPECT_EQ(FormatDateTime("dddddd", DateFromParts(2024, 3, 5), s), "Tuesday 05 March 2024");
}

TEST(FormatSettingsTest, PlainAndMissingLocalesAreEnglish) {
  for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
    FormatSettings s = FormatSettingsForLocale(name);
    EXPECT_EQ(s.ShortDateFormat, EnglishFormatSettings().ShortDateFormat) << name;
    EXPECT_EQ(s.LongTimeFormat, EnglishFormatSettings().LongTimeFormat) << name;
    EXPECT_EQ(s.LongDayNames[2], "Tuesday") << name;
  }
}

}  // namespace
