// DATE: days since 1899-12-30, to and from calendar fields, time_t and text.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <time.h>

#include "platform/oleauto/oleauto.h"

namespace solvan::oleauto {

namespace {

// Scale between the two time units used here: whole milliseconds for the arithmetic, fractions of
// a day in a DATE.
constexpr int64_t kMsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12; the day may run over).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is taken to start in March, so January and February belong to the year before and a
  // leap day falls at the very end. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to land in the era
  // below and keep yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes DaysFromCivil with the same March-based year and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on an era's final
  // day: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, and the year below gets
  // back the one that the March start took away.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = int(yoe + era * 400 + (m <= 2));
  *month = int(m);
  *day = int(d);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table unchecked, so callers test for 1..12 before they call this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Rounds down instead of toward zero, so -1 ms belongs to day -1, not day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Milliseconds since 1899-12-30 00:00 to a DATE: for days before the epoch
// the time still counts forward from that day's midnight.
DATE DateFromMs(int64_t ms) {
  // 1899-12-29 06:00 is -64800000 ms: the floor gives day -1 with 0.25 left over, and subtracting
  // that time yields -1.25.
  int64_t day = FloorDiv(ms, kMsPerDay);
  double time = double(ms - day * kMsPerDay) / double(kMsPerDay);
  DATE d = day >= 0 ? double(day) + time : double(day) - time;
  if (!IsValidDate(d)) throw std::out_of_range("Date out of range");
  return d;
}

// The inverse, rounded to `unit` milliseconds.
int64_t DateToMs(DATE d, int64_t unit) {
  // NaN fails both comparisons in IsValidDate, so it is rejected before the casts to integer.
  if (!IsValidDate(d)) throw std::out_of_range("Date out of range");
  // Truncation and the absolute value split -1.25 into day -1 and 0.25, which is then added
  // forward. Between -1 and 0 the day is 0, so -0.25 and 0.25 both mean 06:00 on day 0.
  double day = std::trunc(d);
  double frac = std::fabs(d - day);
  // The time can round up to a full 86400000 ms; the sum below then carries it into the next day.
  int64_t ms = int64_t(std::llround(frac * double(kMsPerDay) / double(unit))) * unit;
  return int64_t(day) * kMsPerDay + ms;
}

DateParts PartsFromMs(int64_t ms) {
  DateParts p;
  int64_t day = FloorDiv(ms, kMsPerDay);
  int64_t rest = ms - day * kMsPerDay;
  CivilFromDays(day - kUnixEpochDays, &p.year, &p.month, &p.day);
  p.hour = int(rest / 3600000);
  p.minute = int(rest / 60000 % 60);
  p.second = int(rest / 1000 % 60);
  p.millisecond = int(rest % 1000);
  // C++ remainders can be negative, hence the extra 7. Day 0 gives 6 (Saturday), day -1 gives 12 %
  // 7 = 5 (Friday).
  p.day_of_week = int(((day % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
  return p;
}

std::tm TmFromMs(int64_t ms) {
  DateParts p = PartsFromMs(ms);
  std::tm t{};
  t.tm_year = p.year - 1900;
  t.tm_mon = p.month - 1;
  t.tm_mday = p.day;
  t.tm_hour = p.hour;
  t.tm_min = p.minute;
  t.tm_sec = p.second;
  t.tm_wday = p.day_of_week;
  t.tm_yday = int(DaysFromCivil(p.year, p.month, p.day) - DaysFromCivil(p.year, 1, 1));
  // Leaves it to mktime to work out whether daylight saving time applies.
  t.tm_isdst = -1;
  return t;
}

// Seconds since 1899-12-30 of the fields of a tm, which may run over their ranges.
int64_t SecondsFromTm(const std::tm& t) {
  int64_t month = int64_t(t.tm_mon);
  int64_t year = int64_t(t.tm_year) + 1900 + FloorDiv(month, 12);
  // Brings the month back to 0..11: tm_mon -1 becomes 11, December, of the year before.
  month -= FloorDiv(month, 12) * 12;
  // Counting from the first of the month lets tm_mday run over: 0 is the last day of the previous
  // month.
  int64_t days = DaysFromCivil(year, month + 1, 1) + (t.tm_mday - 1) + kUnixEpochDays;
  return days * 86400 + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

// ---- Text -------------------------------------------------------------------

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool AtEnd() const { return pos_ >= s_.size(); }
  // The '\0' at the end matches no digit, space or separator, so scanning loops stop without a
  // bounds check. A NUL byte in the text looks the same; only AtEnd tells them apart.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpaces() {
    while (Peek() == ' ' || Peek() == '\t') ++pos_;
  }
  // Between min and max decimal digits; -1 when fewer than min.
  int Digits(size_t min, size_t max, size_t* count = nullptr) {
    size_t n = 0;
    int value = 0;
    while (n < max && Peek() >= '0' && Peek() <= '9') value = value * 10 + (s_[pos_++] - '0'), ++n;
    if (count) *count = n;
    // The digits read stay consumed even on failure, so a caller that wants to try another form
    // must Seek back.
    return n < min ? -1 : value;
  }
  // Only the text is folded to upper case, so w must be given in upper case. The position moves
  // only when the whole word matches.
  bool AcceptWordNoCase(const char* w) {
    size_t n = 0;
    for (; w[n]; ++n) {
      if (pos_ + n >= s_.size()) return false;
      char c = s_[pos_ + n];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != w[n]) return false;
    }
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool ParseTime(Scanner& sc, int* h, int* n, int* s, int* ms) {
  *h = sc.Digits(1, 2);
  if (*h < 0 || !sc.Accept(':')) return false;
  *n = sc.Digits(2, 2);
  if (*n < 0) return false;
  *s = 0;
  *ms = 0;
  if (sc.Accept(':')) {
    *s = sc.Digits(2, 2);
    if (*s < 0) return false;
    if (sc.Accept('.')) {
      // The count tells how far to scale: ".5" is read as 5 with one digit and becomes 500. Digits
      // after the third are dropped, not rounded.
      size_t count = 0;
      int frac = sc.Digits(1, 3, &count);
      if (frac < 0) return false;
      while (count++ < 3) frac *= 10;
      *ms = frac;
      while (sc.Peek() >= '0' && sc.Peek() <= '9') sc.Accept(sc.Peek());  // beyond milliseconds
    }
  }
  sc.SkipSpaces();
  bool am = sc.AcceptWordNoCase("AM");
  bool pm = !am && sc.AcceptWordNoCase("PM");
  if (am || pm) {
    // With AM or PM the hour must be 1..12, and 12 wraps to 0 first: 12:05 AM is 00:05, 12:05 PM
    // stays 12:05. Without them the caller checks the hour.
    if (*h < 1 || *h > 12) return false;
    *h = *h % 12 + (pm ? 12 : 0);
  }
  return true;
}

bool ParseDateText(std::string_view text, DATE* out) {
  Scanner sc(text);
  sc.SkipSpaces();
  // These defaults are day 0, so a text with only a time gives a DATE that is just the fraction.
  int year = 1899, month = 12, day = 30, h = 0, n = 0, s = 0, ms = 0;
  size_t start = sc.pos();
  size_t lead = 0;
  // Only four digits followed by a separator make a date; anything else is reread from the start
  // as a time.
  int first = sc.Digits(4, 4, &lead);
  if (first >= 0 && (sc.Peek() == '-' || sc.Peek() == '/')) {
    char sep = sc.Peek();
    sc.Accept(sep);
    year = first;
    month = sc.Digits(1, 2);
    if (month < 0 || !sc.Accept(sep)) return false;
    day = sc.Digits(1, 2);
    if (day < 0) return false;
    // After a "T" a time must follow; without it, trailing spaces alone are accepted.
    bool t = sc.Accept('T');
    sc.SkipSpaces();
    if ((t || !sc.AtEnd()) && !ParseTime(sc, &h, &n, &s, &ms)) return false;
  } else {
    sc.Seek(start);
    if (!ParseTime(sc, &h, &n, &s, &ms)) return false;
  }
  sc.SkipSpaces();
  if (!sc.AtEnd()) return false;
  // Testing the ranges here turns bad fields into a false result, where DateFromParts would throw.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      h > 23 || n > 59 || s > 59)
    return false;
  *out = DateFromParts(year, month, day, h, n, s, ms);
  return true;
}

}  // namespace

DATE DateFromParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw std::out_of_range("Invalid date or time");
  // 1900-01-01 06:00 gives -25567 + 25569 = 2 days and 21600000 ms, which is 2.25.
  int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDays;
  int64_t ms = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return DateFromMs(days * kMsPerDay + ms);
}

DateParts DateToParts(DATE d) { return PartsFromMs(DateToMs(d, 1)); }

DATE DateFromTm(const std::tm& t) { return DateFromMs(SecondsFromTm(t) * 1000); }

std::tm DateToTm(DATE d) { return TmFromMs(DateToMs(d, 1000)); }

DATE DateFromUnix(int64_t seconds) {
  time_t tt = static_cast<time_t>(seconds);
  std::tm t{};
  if (!localtime_r(&tt, &t)) throw std::out_of_range("Date out of range");
  return DateFromTm(t);
}

int64_t DateToUnix(DATE d) {
  // This fills tm_wday with a real weekday, so the marker below must be set after it.
  std::tm t = DateToTm(d);
  // mktime sets tm_wday on success; -1 is also a valid result (one second before the epoch).
  t.tm_wday = -1;
  time_t tt = mktime(&t);
  if (t.tm_wday < 0) throw std::out_of_range("Date out of range");
  return int64_t(tt);
}

DATE DateFromUnixUtc(int64_t seconds) {
  // A coarse bound that keeps the multiplication by 1000 within 64 bits; DateFromMs checks the
  // exact span.
  if (seconds > int64_t(1e15) || seconds < -int64_t(1e15)) throw std::out_of_range("Date out of range");
  return DateFromMs((seconds + kUnixEpochDays * 86400) * 1000);
}

int64_t DateToUnixUtc(DATE d) { return DateToMs(d, 1000) / 1000 - kUnixEpochDays * 86400; }

DATE Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  localtime_r(&ts.tv_sec, &t);
  // The seconds and the milliseconds come from the same clock reading, so they belong together.
  return DateFromMs(SecondsFromTm(t) * 1000 + ts.tv_nsec / 1000000);
}

std::string DateToText(DATE d) {
  // Rounding comes before the choice of format: 1.999999 rounds to day 2 at midnight and prints as
  // "1900-01-01".
  int64_t ms = DateToMs(d, 1000);
  DateParts p = PartsFromMs(ms);
  int64_t day = FloorDiv(ms, kMsPerDay);
  bool has_time = ms != day * kMsPerDay;
  char buf[32];
  if (day == 0) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  } else if (!has_time) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
  }
  return buf;
}

// On failure *out is left untouched; a null out only tests the text.
bool TryTextToDate(std::string_view text, DATE* out) {
  DATE d = 0;
  if (!ParseDateText(text, &d)) return false;
  if (out) *out = d;
  return true;
}

DATE TextToDate(std::string_view text) {
  DATE d = 0;
  if (!ParseDateText(text, &d)) throw VariantConversionError(DISP_E_TYPEMISMATCH, VT_BSTR, VT_DATE);
  return d;
}

}  // namespace solvan::oleauto
