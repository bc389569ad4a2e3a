// The locale's texts for showing dates, times and numbers to the user: day
// and month names, the date and time patterns (in the format letters of
// FormatDateTime), the separators and the 12-hour marks.
//
// A record is plain data, filled once and then only read, so any thread may
// use it. The process locale's record is built on first use and never
// changes; tests pass a fixed record (EnglishFormatSettings) where a
// routine takes one, so nothing depends on the machine's locale.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace solvan::locale {

struct FormatSettings {
  // Sunday first, as the calendar fields count them.
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;
  // January first.
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string DateSeparator;
  std::string TimeSeparator;
  std::string TimeAMString;
  std::string TimePMString;
  std::string DecimalSeparator;
  std::string ThousandSeparator;
};

// United States English: "m/d/yyyy", "dddd, mmmm d, yyyy", "h:nn AMPM",
// "h:nn:ss AMPM", "/" and ":", "AM"/"PM", "." and ",". Also what the C and
// POSIX locales give.
const FormatSettings& EnglishFormatSettings();

// The record of the process locale (LC_TIME and LC_NUMERIC as the
// environment sets them), built on the first call.
const FormatSettings& ProcessFormatSettings();

// While it lives, ProcessFormatSettings answers the given record (which must
// outlive it): tests fix what objects show the user without passing a record
// through every call. The previous record comes back at its end.
class ScopedProcessFormatSettings {
 public:
  explicit ScopedProcessFormatSettings(const FormatSettings& settings);
  ~ScopedProcessFormatSettings();
  ScopedProcessFormatSettings(const ScopedProcessFormatSettings&) = delete;
  ScopedProcessFormatSettings& operator=(const ScopedProcessFormatSettings&) = delete;

 private:
  const FormatSettings* previous_;
};

// The record of a named locale ("" for the environment's); the English one
// when the locale is C, POSIX or not installed.
FormatSettings FormatSettingsForLocale(const char* name);

// What the C library tells about a locale, in strftime patterns.
struct LocaleTexts {
  std::array<std::string, 7> AbDay, Day;
  std::array<std::string, 12> AbMon, Mon;
  std::string DateFormat;      // D_FMT, e.g. "%d.%m.%Y"
  std::string DateTimeFormat;  // D_T_FMT, e.g. "%a %d %b %Y %T %Z"
  std::string TimeFormat;      // T_FMT
  std::string TimeFormatAmPm;  // T_FMT_AMPM
  std::string AmString, PmString;
  std::string Radix, Thousands;
};

// A record from the C library's texts: the strftime patterns become format
// letters ("%d.%m.%Y" -> "dd/mm/yyyy" with "." as the date separator); the
// long date is the date-and-time pattern without its time and zone, with
// names written in full.
FormatSettings FormatSettingsFromTexts(const LocaleTexts& texts);

}  // namespace solvan::locale
