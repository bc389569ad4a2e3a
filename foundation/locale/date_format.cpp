/*
 * Writes DATE values as text by interpreting a format string, and reads such text back. For
 * writing, AppendDateTime splits the value into parts and a Writer walks the format, calling
 * itself for letters that stand for one of the settings' own formats. For reading, ScanDate and
 * ScanTime take numbers and separators off a Scanner, whose position carries over from step to
 * step. Finish then insists that nothing is left, and Make builds the DATE, so the steps must run
 * in that order.
 */
#include "foundation/locale/date_format.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/text_format.h"

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::IsValidDate;
using solvan::oleauto::Now;
using solvan::oleauto::TryTextToDate;

namespace solvan::locale {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// pos must not exceed text.size(): the subtraction is unsigned and would wrap round to a huge
// length.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Upper(text[pos + i]) != Upper(word[i])) return false;
  return true;
}

void AppendNumber(std::string& out, int value, int digits) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

// True when an am/pm mark stands at or after pos outside quoted text, which
// makes the hours before it 12-hour.
bool MarkFollows(std::string_view f, size_t pos) {
  for (size_t i = pos; i < f.size(); ++i) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (Upper(c) == 'A' &&
               (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") || StartsWithNoCase(f, i, "ampm"))) {
      return true;
    }
  }
  return false;
}

struct Writer {
  const DateParts& p;
  bool has_time;
  const FormatSettings& s;

  void Run(std::string& out, std::string_view f, int depth) {
    // The caller's format runs at depth 0, nested ones at 1 and 2. A short date format of "ddddd"
    // therefore ends with nothing written.
    if (depth > 2) return;  // a locale format that names itself
    char last = 0;
    size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      if (c == '"' || c == '\'') {
        size_t end = f.find(c, i + 1);
        if (end == std::string_view::npos) end = f.size();
        out.append(f.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      char token = Upper(c);
      if (token >= 'A' && token <= 'Z') {
        // Only letters change last, so separators and quoted text between hour and minutes do not
        // matter: "hh:mm" gives "14:05". A letter in between, as in "h d m", makes m the month
        // again.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
      }
      // Counted on c, not token: an m read as minutes has token N, but its neighbours are still m.
      size_t count = 1;
      while (i + count < f.size() && Upper(f[i + count]) == Upper(c)) ++count;
      switch (token) {
        case 'C':
          Run(out, s.ShortDateFormat, depth + 1);
          if (has_time) {
            out += ' ';
            Run(out, s.LongTimeFormat, depth + 1);
          }
          i += 1;
          continue;
        case 'D':
          if (count == 1) AppendNumber(out, p.day, 1);
          else if (count == 2) AppendNumber(out, p.day, 2);
          else if (count == 3) out += s.ShortDayNames[p.day_of_week];
          else if (count == 4) out += s.LongDayNames[p.day_of_week];
          else if (count == 5) Run(out, s.ShortDateFormat, depth + 1);
          else Run(out, s.LongDateFormat, depth + 1);
          break;
        case 'Y':
          if (count <= 2) AppendNumber(out, p.year % 100, 2);
          else AppendNumber(out, p.year, 4);
          break;
        case 'M':
          if (count == 1) AppendNumber(out, p.month, 1);
          else if (count == 2) AppendNumber(out, p.month, 2);
          else if (count == 3) out += s.ShortMonthNames[p.month - 1];
          else out += s.LongMonthNames[p.month - 1];
          break;
        case 'N': AppendNumber(out, p.minute, count == 1 ? 1 : 2); break;
        case 'S': AppendNumber(out, p.second, count == 1 ? 1 : 2); break;
        case 'Z': AppendNumber(out, p.millisecond, count < 3 ? 1 : 3); break;
        case 'H': {
          int h = p.hour;
          // On the 12-hour clock 0 becomes 12, 13 becomes 1 and 12 stays 12.
          if (MarkFollows(f, i + count)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendNumber(out, h, count == 1 ? 1 : 2);
          break;
        }
        case 'T': Run(out, count == 1 ? s.ShortTimeFormat : s.LongTimeFormat, depth + 1); break;
        case 'A': {
          bool pm = p.hour >= 12;
          // The slashed marks are cut from the format and keep its letter case: at 15:00 "am/PM"
          // gives "PM". Each branch advances i itself, because count covers only the run of a's.
          if (StartsWithNoCase(f, i, "am/pm")) {
            out.append(f.substr(pm ? i + 3 : i, 2));
            i += 5;
          } else if (StartsWithNoCase(f, i, "a/p")) {
            out += f[pm ? i + 2 : i];
            i += 3;
          } else if (StartsWithNoCase(f, i, "ampm")) {
            out += pm ? s.TimePMString : s.TimeAMString;
            i += 4;
          } else {
            out += c;
            i += 1;
          }
          continue;
        }
        case '/': out += s.DateSeparator; i += 1; continue;
        case ':': out += s.TimeSeparator; i += 1; continue;
        default: out += c; i += 1; continue;
      }
      i += count;
    }
  }
};

// ---- Reading ----

struct Scanner {
  std::string_view t;
  size_t pos = 0;

  void Blanks() {
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
  }
  bool AtEnd() const { return pos >= t.size(); }
  // Up to max_digits digits; -1 when none.
  int Number(int max_digits, int* digits = nullptr) {
    int v = 0, n = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && n < max_digits) {
      v = v * 10 + (t[pos] - '0');
      ++pos;
      ++n;
    }
    if (digits) *digits = n;
    // A longer number is refused, not split, so "20245" is no year. The callers' limits also keep
    // v from overflowing.
    if (n && pos < t.size() && t[pos] >= '0' && t[pos] <= '9') return -1;  // too many digits
    return n ? v : -1;
  }
  bool Accept(std::string_view word) {
    // An empty word would match without moving on; a locale may have empty separators or marks.
    if (word.empty() || t.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }
  bool AcceptNoCase(std::string_view word) {
    if (word.empty() || !StartsWithNoCase(t, pos, word)) return false;
    pos += word.size();
    return true;
  }
};

// The order of day, month and year in the short date format: "DMY", "MDY", ...
std::string DateOrder(std::string_view f) {
  // Each letter counts once, where it first appears: "dd/mm/yyyy" gives "DMY". Missing letters are
  // added in the order M, D, Y, so ScanDate can rely on three different letters when it indexes
  // the result or erases the Y.
  std::string order;
  for (size_t i = 0; i < f.size() && order.size() < 3; ++i) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    char u = Upper(c);
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  for (char u : std::string_view("MDY"))
    if (order.find(u) == std::string::npos) order += u;
  return order;
}

int CurrentYear() {
  try {
    return DateToParts(Now()).year;
  } catch (const std::exception&) {
    return 2000;
  }
}

// Numbers are assigned by position: with order "DMY" and separator "/", "5/3" drops the Y and
// gives d = 5, m = 3. A separator without a number after it fails, and so does a single number.
bool ScanDate(Scanner& sc, const FormatSettings& s, int& y, int& m, int& d) {
  sc.Blanks();
  int values[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  int count = 0;
  for (; count < 3; ++count) {
    if (count > 0 && !sc.Accept(s.DateSeparator)) break;
    values[count] = sc.Number(4, &digits[count]);
    if (values[count] < 0) return false;
  }
  if (count < 2) return false;
  std::string order = DateOrder(s.ShortDateFormat);
  if (count == 2) order.erase(order.find('Y'), 1);
  y = -1;
  int year_digits = 4;
  for (int i = 0; i < count; ++i) {
    if (order[i] == 'D') d = values[i];
    else if (order[i] == 'M') m = values[i];
    else {
      y = values[i];
      year_digits = digits[i];
    }
  }
  int now_year = CurrentYear();
  if (y < 0) {
    y = now_year;
  } else if (year_digits <= 2) {
    // Two digits fall in the hundred years that begin 50 years back. If the current year is 2030,
    // base is 1980: 85 becomes 1985, while 12 first becomes 1912, lies below base and moves to
    // 2012.
    int base = now_year - 50;
    y += base / 100 * 100;
    if (y < base) y += 100;
  }
  return true;
}

bool ScanTime(Scanner& sc, const FormatSettings& s, int& h, int& n, int& sec, int& ms) {
  sc.Blanks();
  h = sc.Number(4);
  if (h < 0) return false;
  n = sec = ms = 0;
  if (sc.Accept(s.TimeSeparator)) {
    if ((n = sc.Number(4)) < 0) return false;
    if (sc.Accept(s.TimeSeparator)) {
      if ((sec = sc.Number(4)) < 0) return false;
      if (sc.Accept(s.DecimalSeparator) && (ms = sc.Number(3)) < 0) return false;
    }
  }
  sc.Blanks();
  int mark = 0;  // 1 am, 2 pm
  // The longer English mark is tried before its single letter: taking "A" from "AM" would leave an
  // M behind for Finish to refuse.
  if (sc.AcceptNoCase(s.TimeAMString) || sc.AcceptNoCase("AM") || sc.AcceptNoCase("A")) mark = 1;
  else if (sc.AcceptNoCase(s.TimePMString) || sc.AcceptNoCase("PM") || sc.AcceptNoCase("P")) mark = 2;
  if (mark) {
    // With a mark the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15.
    if (h > 12 || h == 0) return false;
    if (mark == 1 && h == 12) h = 0;
    if (mark == 2 && h < 12) h += 12;
  }
  return h < 24 && n < 60 && sec < 60 && ms < 1000;
}

// Turns an exception from DateFromParts into false; value then keeps what it held.
bool Make(int y, int m, int d, int h, int n, int s, int ms, DATE& value) {
  try {
    value = DateFromParts(y, m, d, h, n, s, ms);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool Finish(Scanner& sc) {
  sc.Blanks();
  return sc.AtEnd();
}

}  // namespace

void AppendDateTime(std::string& out, std::string_view format, DATE value, const FormatSettings& settings) {
  if (!IsValidDate(value) || std::isnan(value)) return;
  DateParts parts;
  try {
    parts = DateToParts(value);
  } catch (const std::exception&) {
    return;
  }
  bool has_time = parts.hour || parts.minute || parts.second || parts.millisecond;
  Writer{parts, has_time, settings}.Run(out, format, 0);
}

std::string FormatDateTime(std::string_view format, DATE value, const FormatSettings& settings) {
  std::string out;
  AppendDateTime(out, format, value, settings);
  return out;
}

std::string DateTimeToText(DATE value, const FormatSettings& settings) { return FormatDateTime("c", value, settings); }

std::string FormatDayName(DATE value, DATE today, const FormatSettings& settings) {
  // Whole days are compared, so 45001.1 against 45000.9 differs by 1 and gives "Tomorrow". Past
  // days get their weekday name.
  const double days = std::floor(value) - std::floor(today);
  if (days == 0) return "Today";
  if (days == 1) return "Tomorrow";
  return FormatDateTime("dddd", value, settings);
}

bool TryTextToDateLocal(std::string_view text, const FormatSettings& settings, DATE& value) {
  Scanner sc{text};
  int y = 0, m = 0, d = 0;
  // Make comes last, so value is written only once the whole text has been accepted.
  return ScanDate(sc, settings, y, m, d) && Finish(sc) && Make(y, m, d, 0, 0, 0, 0, value);
}

bool TryTextToTimeLocal(std::string_view text, const FormatSettings& settings, DATE& value) {
  Scanner sc{text};
  int h = 0, n = 0, s = 0, ms = 0;
  // 1899-12-30 is day zero of a DATE, which leaves just the fraction of a day: 6:00 gives 0.25.
  return ScanTime(sc, settings, h, n, s, ms) && Finish(sc) && Make(1899, 12, 30, h, n, s, ms, value);
}

bool TryTextToDateTimeLocal(std::string_view text, const FormatSettings& settings, DATE& value) {
  Scanner sc{text};
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  if (!ScanDate(sc, settings, y, m, d)) return false;
  size_t before = sc.pos;
  sc.Blanks();
  if (sc.pos == before) return false;  // a blank parts date and time
  return ScanTime(sc, settings, h, n, s, ms) && Finish(sc) && Make(y, m, d, h, n, s, ms, value);
}

bool TryReadUserDate(std::string_view text, const FormatSettings& settings, DATE& value) {
  // Each attempt starts again at the beginning and must use the whole text. A date needs two
  // numbers, so a lone "7" is read as a time.
  return TryTextToDateTimeLocal(text, settings, value) || TryTextToDateLocal(text, settings, value) ||
         TryTextToTimeLocal(text, settings, value) || TryTextToDate(text, &value);
}

std::string FormatNumber(double value, int decimals, const FormatSettings& settings) {
  const std::string plain = Format("%.*n", {decimals, value});
  std::string out;
  out.reserve(plain.size());
  // One pass keeps swapped signs apart: "1,234.50" becomes "1.234,50", where two successive
  // replacements would change the new signs again. An empty thousand separator drops the grouping.
  for (char c : plain) {
    if (c == ',')
      out += settings.ThousandSeparator;
    else if (c == '.')
      out += settings.DecimalSeparator;
    else
      out += c;
  }
  return out;
}

}  // namespace solvan::locale
