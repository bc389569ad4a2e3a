// Dates and times as the user reads them: formatting with the format letters
// and reading the locale's date and time texts. Every routine takes the
// format settings it works with, so none reads process-wide state.
//
// Format letters (letter case does not matter, except that "am/pm" and "a/p"
// are written as they stand):
//   c        short date, a blank and long time (the time left out at midnight)
//   d dd     day of month without / with leading zero
//   ddd dddd short / long weekday name
//   ddddd    the short date; dddddd the long date
//   m mm     month without / with leading zero; minutes right after an hour
//   mmm mmmm short / long month name
//   yy yyyy  two- / four-digit year
//   h hh     hour (12-hour when an am/pm mark follows anywhere later)
//   n nn     minute; s ss second; z zzz millisecond
//   t tt     short / long time
//   am/pm a/p ampm   the 12-hour marks ("ampm": the locale's own texts)
//   /  :     the date and time separators
// Text between double or single quotes is copied without its quotes; every
// other character is copied.
#pragma once

#include <string>
#include <string_view>

#include "foundation/locale/format_settings.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::locale {

// The date-time formatted; a DATE outside the valid span gives "".
std::string FormatDateTime(std::string_view format, DATE value, const FormatSettings& settings);
// Appends the same to out.
void AppendDateTime(std::string& out, std::string_view format, DATE value, const FormatSettings& settings);

// A number as the "n" directive of Format writes it ("%1.2n": thousands
// separated, that many decimals), with the settings' separators.
std::string FormatNumber(double value, int decimals, const FormatSettings& settings);

// "c": the short date, then a blank and the long time unless the time is
// exactly midnight.
std::string DateTimeToText(DATE value, const FormatSettings& settings);

// The day of value as people name it against today: "Today", "Tomorrow",
// otherwise the long weekday name ("dddd"). The words are English; callers
// translate them.
std::string FormatDayName(DATE value, DATE today, const FormatSettings& settings);

// Reading in the locale's form: a date of numbers in the short date's order
// (day, month, year) joined by the date separator, the year optional (the
// current one) and two-digit years taken within 50 years of today; a time of
// hour [":" minute [":" second ["." millisecond]]] with an optional 12-hour
// mark. False when the text is not one.
bool TryTextToDateTimeLocal(std::string_view text, const FormatSettings& settings, DATE& value);
bool TryTextToDateLocal(std::string_view text, const FormatSettings& settings, DATE& value);
bool TryTextToTimeLocal(std::string_view text, const FormatSettings& settings, DATE& value);

// A user's date text: a date and time, else a date, else a time, in the
// locale's form; failing those the interchange form of dates held in
// values ("yyyy-mm-dd hh:nn:ss").
bool TryReadUserDate(std::string_view text, const FormatSettings& settings, DATE& value);

}  // namespace solvan::locale
