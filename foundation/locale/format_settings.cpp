/*
 * Builds format settings from the C library's locale data and holds the ones the process uses.
 * FormatSettingsForLocale copies the locale's names and strftime patterns into a LocaleTexts, and
 * FormatSettingsFromTexts lays them over the English settings. On the way each pattern is split
 * into pieces by Tokenize, searched for its separator, and rewritten by ToFormat in the format
 * letters of date_format.h. ProcessFormatSettings returns a result computed once, unless a
 * ScopedProcessFormatSettings has put another in its place.
 */
#include "foundation/locale/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace solvan::locale {

namespace {

FormatSettings MakeEnglish() {
  FormatSettings s;
  s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  s.ShortDateFormat = "m/d/yyyy";
  s.LongDateFormat = "dddd, mmmm d, yyyy";
  s.ShortTimeFormat = "h:nn AMPM";
  s.LongTimeFormat = "h:nn:ss AMPM";
  s.DateSeparator = "/";
  s.TimeSeparator = ":";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.DecimalSeparator = ".";
  s.ThousandSeparator = ",";
  return s;
}

// One piece of a strftime pattern: a conversion letter or literal text.
struct Piece {
  char conv = 0;  // 0: literal
  std::string text;
  bool unpadded = false;  // "%-d": no leading zero
};

// Splits a pattern into conversions and literals, expanding the composite
// conversions; flags, widths and the E/O modifiers are dropped.
void Tokenize(std::string_view p, const LocaleTexts& t, std::vector<Piece>& out, int depth = 0) {
  // Neighbouring literals are merged, so the text between two conversions is one piece.
  // FirstSeparator and ToFormat compare it whole, and multi-byte characters added byte by byte
  // come together again.
  auto literal = [&](std::string_view s) {
    if (s.empty()) return;
    if (!out.empty() && out.back().conv == 0)
      out.back().text.append(s);
    else
      out.push_back({0, std::string(s)});
  };
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      literal(p.substr(i, 1));
      continue;
    }
    ++i;
    bool unpadded = false;
    while (i < p.size() && std::strchr("-_0^#", p[i])) {
      // "_" asks strftime for blank padding; here it counts as no padding, like "-".
      if (p[i] == '-' || p[i] == '_') unpadded = true;
      ++i;
    }
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
    if (i < p.size() && (p[i] == 'E' || p[i] == 'O')) ++i;
    if (i >= p.size()) break;
    char c = p[i];
    // The limit stops a pattern that names itself, such as a date format holding "%x". At the
    // limit the composite is kept as an ordinary piece, for which Letters has no text.
    if (depth < 3) {
      switch (c) {
        case 'D': Tokenize("%m/%d/%y", t, out, depth + 1); continue;
        case 'F': Tokenize("%Y-%m-%d", t, out, depth + 1); continue;
        case 'T': Tokenize("%H:%M:%S", t, out, depth + 1); continue;
        case 'R': Tokenize("%H:%M", t, out, depth + 1); continue;
        case 'r':
          Tokenize(t.TimeFormatAmPm.empty() ? "%I:%M:%S %p" : t.TimeFormatAmPm, t, out, depth + 1);
          continue;
        case 'x': Tokenize(t.DateFormat, t, out, depth + 1); continue;
        case 'X': Tokenize(t.TimeFormat, t, out, depth + 1); continue;
        case 'c': Tokenize(t.DateTimeFormat, t, out, depth + 1); continue;
        default: break;
      }
    }
    switch (c) {
      case 'n':
      case 't': literal(" "); break;
      case '%': literal("%"); break;
      default: out.push_back({c, std::string(), unpadded}); break;
    }
  }
}

// The test of c keeps literals out: strchr would find their 0 at the end of the list.
bool IsDateConv(char c) { return c && std::strchr("aAbBhdemyYCgG", c); }
bool IsTimeConv(char c) { return c && std::strchr("HIklMSpPZz", c); }

// The format letters of one conversion; empty for those without any.
std::string Letters(char c, bool long_names) {
  // 12-hour and 24-hour conversions share the same letters, because the date writer chooses the
  // 12-hour clock when it sees a later mark such as "ampm".
  switch (c) {
    case 'a': return long_names ? "dddd" : "ddd";
    case 'A': return "dddd";
    case 'b':
    case 'h': return long_names ? "mmmm" : "mmm";
    case 'B': return "mmmm";
    case 'd': return "dd";
    case 'e': return "d";
    case 'm': return "mm";
    case 'y':
    case 'g': return "yy";
    case 'Y':
    case 'G': return "yyyy";
    case 'H':
    case 'I': return "hh";
    case 'k':
    case 'l': return "h";
    case 'M': return "nn";
    case 'S': return "ss";
    case 'p':
    case 'P': return "ampm";
    default: return std::string();
  }
}

// Only characters the date writer would interpret need quotes; digits, blanks and non-ASCII bytes
// are copied by it anyway.
bool NeedsQuotes(std::string_view s) {
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == ':' || c == '"' || c == '\'')
      return true;
  }
  return false;
}

void AppendLiteral(std::string& out, std::string_view s) {
  if (!NeedsQuotes(s)) {
    out.append(s);
    return;
  }
  // Quote runs in whichever quote the run does not hold.
  for (char c : s) {
    // Each character gets its own pair of quotes, so "de" is written as "d""e". The date writer
    // reads every pair separately and joins the contents, which also restores multi-byte
    // characters.
    if (c == '"') {
      out += "'\"'";
    } else {
      out += '"';
      out += c;
      out += '"';
    }
  }
}

// The first literal between two conversions of the kind, trimmed of blanks
// only when it holds more than blanks.
std::string FirstSeparator(const std::vector<Piece>& pieces, bool (*is_kind)(char)) {
  bool seen = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].conv && is_kind(pieces[i].conv)) {
      // Takes the literal directly before a second or later conversion of the kind: "%d.%m.%Y"
      // gives ".". If two conversions touch, the search goes on to the next one.
      if (seen && i >= 1 && pieces[i - 1].conv == 0) return pieces[i - 1].text;
      seen = true;
    }
  }
  return std::string();
}

// The pieces as format letters: the separator literals become "/" and ":".
std::string ToFormat(const std::vector<Piece>& pieces, const std::string& date_sep, const std::string& time_sep,
                     bool long_names) {
  // With date separator ".", "%d.%m.%Y" becomes "dd/mm/yyyy", and the writer puts the dots back
  // from DateSeparator. Other literals are copied or quoted. An empty separator argument switches
  // its mapping off.
  std::string out;
  for (const Piece& p : pieces) {
    if (p.conv) {
      std::string letters = Letters(p.conv, long_names);
      bool number = letters == "dd" || letters == "mm" || letters == "hh" || letters == "nn" || letters == "ss";
      if (p.unpadded && number) letters.resize(1);
      out += letters;
    } else if (!date_sep.empty() && p.text == date_sep) {
      out += '/';
    } else if (!time_sep.empty() && p.text == time_sep) {
      out += ':';
    } else {
      AppendLiteral(out, p.text);
    }
  }
  return out;
}

// The pieces from the first to the last date conversion, time conversions
// and the literal after each left out.
std::vector<Piece> DatePart(const std::vector<Piece>& pieces) {
  size_t first = pieces.size(), last = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (IsDateConv(pieces[i].conv)) {
      if (first == pieces.size()) first = i;
      last = i;
    }
  }
  std::vector<Piece> out;
  if (first == pieces.size()) return out;
  // "%a %b %e %H:%M:%S %Y" becomes "%a %b %e %Y": each time conversion goes together with the
  // literal after it, so one blank remains before the year.
  for (size_t i = first; i <= last; ++i) {
    if (IsTimeConv(pieces[i].conv)) {
      if (i + 1 <= last && pieces[i + 1].conv == 0) ++i;
      continue;
    }
    out.push_back(pieces[i]);
  }
  return out;
}

// The time pattern without its seconds and the literal before them.
std::vector<Piece> WithoutSeconds(const std::vector<Piece>& pieces) {
  std::vector<Piece> out;
  for (const Piece& p : pieces) {
    if (p.conv == 'S') {
      // The literal after the seconds stays: "%I:%M:%S %p" becomes "%I:%M %p".
      if (!out.empty() && out.back().conv == 0) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// A name the locale leaves empty keeps its English text.
void CopyNames(std::array<std::string, 7>& to, const std::array<std::string, 7>& from) {
  for (size_t i = 0; i < to.size(); ++i)
    if (!from[i].empty()) to[i] = from[i];
}
void CopyNames(std::array<std::string, 12>& to, const std::array<std::string, 12>& from) {
  for (size_t i = 0; i < to.size(); ++i)
    if (!from[i].empty()) to[i] = from[i];
}

// A missing name counts as plain too; the prefix test covers names like "C.UTF-8".
bool IsPlainLocaleName(const char* name) {
  return !name || !*name || !std::strcmp(name, "C") || !std::strcmp(name, "POSIX") || !std::strncmp(name, "C.", 2);
}

}  // namespace

const FormatSettings& EnglishFormatSettings() {
  static const FormatSettings english = MakeEnglish();
  return english;
}

FormatSettings FormatSettingsFromTexts(const LocaleTexts& t) {
  // Starting from a copy of English means that an empty pattern or separator leaves a usable value
  // in place.
  FormatSettings s = EnglishFormatSettings();
  CopyNames(s.ShortDayNames, t.AbDay);
  CopyNames(s.LongDayNames, t.Day);
  CopyNames(s.ShortMonthNames, t.AbMon);
  CopyNames(s.LongMonthNames, t.Mon);

  std::vector<Piece> date, time, date_time;
  Tokenize(t.DateFormat, t, date);
  Tokenize(t.TimeFormat, t, time);
  Tokenize(t.DateTimeFormat, t, date_time);
  std::string date_sep = FirstSeparator(date, IsDateConv);
  std::string time_sep = FirstSeparator(time, IsTimeConv);
  if (!date_sep.empty()) s.DateSeparator = date_sep;
  if (!time_sep.empty()) s.TimeSeparator = time_sep;
  if (!date.empty()) s.ShortDateFormat = ToFormat(date, date_sep, std::string(), false);
  std::vector<Piece> long_date = DatePart(date_time);
  if (!long_date.empty()) s.LongDateFormat = ToFormat(long_date, date_sep, std::string(), true);
  if (!time.empty()) {
    s.LongTimeFormat = ToFormat(time, std::string(), time_sep, false);
    s.ShortTimeFormat = ToFormat(WithoutSeconds(time), std::string(), time_sep, false);
  }
  // A 24-hour locale has no marks; keep them empty rather than English.
  s.TimeAMString = t.AmString;
  s.TimePMString = t.PmString;
  if (!t.Radix.empty()) s.DecimalSeparator = t.Radix;
  // Taken over even when empty: such a locale does not group digits, and FormatNumber then writes
  // none of the commas.
  s.ThousandSeparator = t.Thousands;
  return s;
}

FormatSettings FormatSettingsForLocale(const char* name) {
  // An empty name selects the locale from the environment. newlocale leaves the process's own
  // locale untouched, and a name it cannot load falls back to English.
  locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, name ? name : "", static_cast<locale_t>(0));
  if (!loc) return EnglishFormatSettings();
  // Frees the locale on every return below. The texts must be copied before that, as get does,
  // because nl_langinfo_l may point into the locale's data.
  struct Free {
    locale_t l;
    ~Free() { freelocale(l); }
  } guard{loc};
#ifdef _NL_LOCALE_NAME
  if (IsPlainLocaleName(nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc))) return EnglishFormatSettings();
#else
  if (IsPlainLocaleName(name && *name ? name : std::getenv("LC_ALL"))) return EnglishFormatSettings();
#endif
  auto get = [&](nl_item item) {
    const char* v = nl_langinfo_l(item, loc);
    return std::string(v ? v : "");
  };
  LocaleTexts t;
  // DAY_1 and ABDAY_1 are Sunday, matching the Sunday-first name tables.
  static constexpr nl_item kAbDay[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  static constexpr nl_item kDay[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static constexpr nl_item kAbMon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                         ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static constexpr nl_item kMon[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                       MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  for (int i = 0; i < 7; ++i) {
    t.AbDay[i] = get(kAbDay[i]);
    t.Day[i] = get(kDay[i]);
  }
  for (int i = 0; i < 12; ++i) {
    t.AbMon[i] = get(kAbMon[i]);
    t.Mon[i] = get(kMon[i]);
  }
  t.DateFormat = get(D_FMT);
  t.DateTimeFormat = get(D_T_FMT);
  t.TimeFormat = get(T_FMT);
  t.TimeFormatAmPm = get(T_FMT_AMPM);
  t.AmString = get(AM_STR);
  t.PmString = get(PM_STR);
  t.Radix = get(RADIXCHAR);
  t.Thousands = get(THOUSEP);
  return FormatSettingsFromTexts(t);
}

namespace {

// Null means no override. The pointer does not own the settings.
std::atomic<const FormatSettings*> settings_override{nullptr};

}  // namespace

const FormatSettings& ProcessFormatSettings() {
  if (const FormatSettings* fixed = settings_override.load(std::memory_order_acquire)) return *fixed;
  // Read on the first call without an override and kept from then on, so later changes to the
  // environment have no effect.
  static const FormatSettings settings = FormatSettingsForLocale("");
  return settings;
}

// Only the address is kept, so settings must outlive this object. Nested scopes must end in
// reverse order, since each one puts back the pointer it found.
ScopedProcessFormatSettings::ScopedProcessFormatSettings(const FormatSettings& settings)
    : previous_(settings_override.exchange(&settings)) {}

ScopedProcessFormatSettings::~ScopedProcessFormatSettings() { settings_override.store(previous_); }

}  // namespace solvan::locale
