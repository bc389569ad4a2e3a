/*
 * Scans, folds and joins text, and converts between local wall-clock readings and instants on the
 * epoch line. Titles and keywords share LowerSearchText and IsLetterOrDigit, so both fold
 * characters alike. A stored packed value goes through UnpackReading to LocalReadingToUnix, which
 * finds the instant by probing the zone's offsets; ReadingStep and OccupiedSteps then halve it to
 * two-second steps, comparable with NowStep. The current time comes from ClockNowUnix, which looks
 * first at fixed_clock, the one variable kept between calls, which ScopedFixedClock sets and
 * restores.
 */
#include "tv/engine/common/tv_utility.h"

#include <glib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"

using solvan::oleauto::DateFromUnix;
using solvan::oleauto::DateFromUnixUtc;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::DateToTm;
using solvan::oleauto::DateToUnixUtc;
using solvan::text::AppendUtf8;
using solvan::text::FormatArg;
using solvan::text::NextChar;
using solvan::text::Trim;

namespace {

// Only the text is lowered, so the prefix must be passed in lower case; a capital in it would
// match nothing.
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool ScanToken(std::string_view text, int& position, std::string_view separators, unsigned flags,
               std::string& token) {
  token.clear();
  const int length = static_cast<int>(text.size());
  if (position < 1) position = 1;
  if (position > length) return false;
  // Compares single bytes, so separators should be ASCII: a multi-byte character would split at
  // any of its bytes.
  auto is_separator = [&](int pos) { return separators.find(text[pos - 1]) != std::string_view::npos; };
  int start = position;
  if (!(flags & stNoLeadingSkip)) {
    while (start <= length && is_separator(start)) {
      ++start;
      // Stopping after one separator keeps empty fields. In "a,,b" from position 2, this flag
      // gives an empty token and position 3, then "b"; without it the first call already gives
      // "b".
      if (flags & stSkipOneSeparator) break;
    }
  }
  int end = start;
  while (end <= length && !is_separator(end)) ++end;
  if ((flags & stRequireSeparator) && end > length) return false;
  // When only separators were left, start is one past the text: substr then yields an empty token
  // and the call still returns true.
  token.assign(text.substr(start - 1, end - start));
  position = end;
  if (flags & stTrimToken) token = Trim(token);
  return true;
}

int64_t ParseDecimalDigits(std::string_view text, int& position, int max_digits) {
  // Wraps like the machine integer it stands for instead of overflowing.
  uint64_t value = 0;
  int count = 0;
  // The digit limit splits fields that adjoin: "20240131" read with limits 4, 2 and 2 gives 2024,
  // 1 and 31.
  while (position >= 1 && position <= static_cast<int>(text.size()) && count < max_digits &&
         text[position - 1] >= '0' && text[position - 1] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[position - 1] - '0');
    ++position;
    ++count;
  }
  return static_cast<int64_t>(value);
}

void MakeSearchTitle(std::string_view title, bool move_article, std::string& search_title,
                     std::string& sort_title) {
  sort_title.assign(title);
  std::string working = solvan::tv::LowerSearchText(title);
  if (move_article) {
    for (std::string_view article : {"the ", "an ", "a "}) {
      // The articles include their space, so "Theory" does not match "the ".
      if (!AsciiStartsWithNoCase(title, article)) continue;
      const std::string as_written(title.substr(0, article.size()));
      sort_title.erase(0, article.size());
      // Lowered again after the article is cut and before it is appended, so the search title
      // loses it altogether: "The News" gives "news" here and "News, The" for sorting.
      working = solvan::tv::LowerSearchText(sort_title);
      sort_title += ", " + Trim(as_written);
      break;
    }
  }
  std::string kept;
  kept.reserve(working.size());
  for (size_t pos = 0; pos < working.size();) {
    const size_t begin = pos;
    const char32_t c = NextChar(working, pos);
    // Punctuation vanishes without leaving a space, unlike in KeywordText: "Bob's" becomes "bobs"
    // here and "bob s" there.
    if (c == U' ' || solvan::tv::IsLetterOrDigit(c)) kept.append(working, begin, pos - begin);
  }
  // Only spaces are left besides letters and digits, so trimming and joining
  // runs is one pass.
  search_title.clear();
  for (char c : kept) {
    // Drops leading and repeated spaces, so "law  order", left from "Law & Order", gets a single
    // space and at most one can remain at the end.
    if (c == ' ' && (search_title.empty() || search_title.back() == ' ')) continue;
    search_title.push_back(c);
  }
  if (!search_title.empty() && search_title.back() == ' ') search_title.pop_back();
}

std::string CapitalizeFirst(std::string_view text) {
  std::string r(text);
  if (!r.empty() && r[0] >= 'a' && r[0] <= 'z') r[0] = static_cast<char>(r[0] - 'a' + 'A');
  return r;
}

std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator, std::string_view quote) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) r += separator;
    r += quote;
    r += items[i];
    r += quote;
  }
  return r;
}

std::string StripFileNameChars(std::string_view text) { return StripChars(text, "\"*/:<>?\\|"); }

// The caller builds the arguments before the condition is tested, so they must be valid even when
// nothing is raised.
void RaiseErrorIf(bool condition, std::string_view format, std::initializer_list<FormatArg> args) {
  if (condition) throw std::runtime_error(Format(format, args));
}

DATE UtcToLocalTime(DATE utc) {
  try {
    const int64_t seconds = DateToUnixUtc(utc);
    const DATE whole = DateFromUnixUtc(seconds);
    // The conversion works in whole seconds; adding the difference from the original puts the
    // fraction of a second back.
    return DateFromUnix(seconds) + (utc - whole);
  } catch (const std::exception&) {
    return utc;  // outside what the zone data covers: nothing to convert by
  }
}

DATE FileAgeToDateTime(const std::string& file_name) {
  try {
    return PackedToDateTime(GetFileAge(file_name));
  } catch (const std::exception&) {
    return 0;
  }
}

namespace solvan::tv {

bool IsLetterOrDigit(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return g_unichar_isalnum(static_cast<gunichar>(c));
}

std::string LowerSearchText(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t begin = pos;
    const char32_t c = NextChar(text, pos);
    if (c < 0x80) {
      r.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
    } else {
      const char32_t lower = static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c)));
      // A lone byte above 127 was decoded as a Latin-1 character, so it is not copied but encoded
      // anew, which keeps the result valid UTF-8.
      if (lower == c && pos - begin > 1)
        r.append(text, begin, pos - begin);  // keep valid sequences byte for byte
      else
        AppendUtf8(r, lower);
    }
  }
  return r;
}

std::string KeywordText(std::string_view text) {
  const std::string lower = LowerSearchText(text);
  std::string words;
  words.reserve(lower.size());
  bool gap = false;
  for (size_t pos = 0; pos < lower.size();) {
    const size_t begin = pos;
    if (!IsLetterOrDigit(NextChar(lower, pos))) {
      gap = true;
      continue;
    }
    // The space is written only once another word follows, so separators at either end leave
    // nothing behind.
    if (gap && !words.empty()) words.push_back(' ');
    gap = false;
    words.append(lower, begin, pos - begin);
  }
  return words;
}

namespace {

// The offset from UTC (seconds east) in force at an instant.
long OffsetAt(time_t instant) {
  std::tm t{};
  if (!localtime_r(&instant, &t)) throw std::out_of_range("Date out of range");
  return t.tm_gmtoff;
}

// Converts the instant back to local time to prove a guessed offset: it fails when that offset is
// not in force at the instant.
bool ReadsAs(time_t instant, const std::tm& wanted) {
  std::tm t{};
  if (!localtime_r(&instant, &t)) return false;
  return t.tm_year == wanted.tm_year && t.tm_mon == wanted.tm_mon && t.tm_mday == wanted.tm_mday &&
         t.tm_hour == wanted.tm_hour && t.tm_min == wanted.tm_min && t.tm_sec == wanted.tm_sec;
}

}  // namespace

namespace {
// Rounds down on both sides of the epoch: -1 and -2 give -1, and -3 gives -2. Plain division would
// put -1 and 1 into the same step 0.
int64_t StepOf(int64_t t) { return t >= 0 ? t / 2 : -((1 - t) / 2); }
}  // namespace

int64_t ReadingStep(DATE reading, TReadingEdge edge) { return StepOf(LocalReadingToUnix(reading, edge)); }

int64_t NowStep() { return StepOf(ClockNowUnix()); }

TOccupiedSteps OccupiedSteps(DATE start, DATE end) {
  return {ReadingStep(start, TReadingEdge::Opening), ReadingStep(end, TReadingEdge::Closing)};
}

bool ClockMayChangeAround(DATE first, DATE last) {
  constexpr double kMargin = 1.5, kLongest = 14;  // days
  // Only the offsets at the two ends are compared below, and over a long span one change could
  // undo another unseen.
  if (last - first > kLongest) return true;
  try {
    // The reading is taken as though it were UTC; the margin is wider than the zone's distance
    // from UTC.
    const time_t low = static_cast<time_t>(solvan::oleauto::DateToUnixUtc(first - kMargin));
    const time_t high = static_cast<time_t>(solvan::oleauto::DateToUnixUtc(last + kMargin));
    return OffsetAt(low) != OffsetAt(high);
  } catch (const std::exception&) {
    // Times that cannot be converted count as a possible change, the answer that promises the
    // caller nothing.
    return true;
  }
}

DATE ShiftReading(DATE reading, int64_t seconds, TReadingEdge edge) {
  if (seconds == 0) return reading;
  // Counts elapsed time, not clock-face time: where the clock jumps from 2:00 to 3:00, 3600
  // seconds after 1:30 is 3:30.
  return DateFromUnix(LocalReadingToUnix(reading, edge) + seconds);
}

int64_t LocalReadingToUnix(DATE reading, TReadingEdge edge) {
  std::tm wanted = DateToTm(reading);
  DateParts parts = DateToParts(reading);
  // DateToTm rounds to the second; milliseconds are dropped instead.
  wanted.tm_sec = parts.second;
  wanted.tm_min = parts.minute;
  wanted.tm_hour = parts.hour;
  wanted.tm_mday = parts.day;
  wanted.tm_mon = parts.month - 1;
  wanted.tm_year = parts.year - 1900;
  // timegm normalizes the structure it is given, so it works on a copy and ReadsAs still compares
  // with the reading itself.
  std::tm as_utc = wanted;
  const time_t face = timegm(&as_utc);  // the reading as though it were UTC
  // The offsets in force within a day either side hold every occurrence.
  const long offsets[] = {OffsetAt(face - 86400), OffsetAt(face), OffsetAt(face + 86400)};
  bool found = false;
  time_t best = 0;
  // Example: the offset falls from 7200 to 3600 at 3:00 and the reading is 2:30. Both face - 7200
  // and face - 3600 read as 2:30; Opening takes the first, Closing the second. Equal offsets
  // merely repeat a candidate.
  for (long offset : offsets) {
    const time_t candidate = face - offset;
    if (!ReadsAs(candidate, wanted)) continue;
    if (!found || (edge == TReadingEdge::Opening ? candidate < best : candidate > best)) best = candidate;
    found = true;
  }
  if (found) return best;
  // Skipped: the clock jumped over the reading. Before the jump the earlier
  // offset gives an instant past the jump, the later one an instant before
  // it; the jump is the first instant that carries the later offset.
  long before = offsets[0], after = offsets[2];
  if (after <= before) {
    // Two changes within the two days: take the pair around the reading.
    before = OffsetAt(face - 43200);
    after = OffsetAt(face + 43200);
  }
  // Example: the offset rises from 3600 to 7200 at 2:00 local, 1:00 UTC, and the reading is 2:30.
  // Then low is 0:30 UTC and high is 1:30 UTC, with the jump between them.
  time_t low = face - after, high = face - before;
  const long low_offset = OffsetAt(low);
  // With equal offsets at both ends there is no change to search for.
  if (low_offset == OffsetAt(high)) return high;
  // Halves the interval while low keeps the earlier offset and high a different one; once they are
  // adjacent, high is the first second after the jump. An hour takes about twelve rounds.
  while (high - low > 1) {
    const time_t middle = low + (high - low) / 2;
    if (OffsetAt(middle) == low_offset)
      low = middle;
    else
      high = middle;
  }
  return high;
}

int64_t PackedReadingToUnix(int64_t packed, TReadingEdge edge) {
  return LocalReadingToUnix(UnpackReading(packed), edge);
}

// The unsigned cast must come before widening, or a packed value with the top bit set would extend
// its sign: -1 becomes 4294967295.
int64_t PackReading(DATE reading) { return static_cast<uint32_t>(DateTimeToPacked(reading)); }

DATE UnpackReading(int64_t packed) {
  // Checked before the casts below, which would silently cut a larger value to 32 bits. Both -1
  // and 4294967295 pass and unpack alike.
  if (packed < INT32_MIN || packed > UINT32_MAX)
    throw solvan::files::DateConversionError(Format("Invalid packed date-time %d", {packed}));
  return PackedToDateTime(static_cast<int32_t>(static_cast<uint32_t>(packed)));
}

namespace {

// INT64_MIN: the system clock.
std::atomic<int64_t> fixed_clock{INT64_MIN};

}  // namespace

int64_t ClockNowUnix() {
  // Relaxed order is enough, since no other data is published through this value.
  const int64_t fixed = fixed_clock.load(std::memory_order_relaxed);
  if (fixed != INT64_MIN) return fixed;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Objects may nest but must end in reverse order, as each puts back the clock it found.
ScopedFixedClock::ScopedFixedClock(int64_t unix_seconds) {
  previous_ = fixed_clock.exchange(unix_seconds);
  had_previous_ = previous_ != INT64_MIN;
}

ScopedFixedClock::~ScopedFixedClock() { fixed_clock.store(had_previous_ ? previous_ : INT64_MIN); }

// Leaves previous_ alone, so the destructor still restores the clock from before the object.
void ScopedFixedClock::Set(int64_t unix_seconds) { fixed_clock.store(unix_seconds); }

namespace {

// The cell as a whole decimal number with an optional sign.
bool CellNumber(const char* cell, int64_t& value) {
  if (!cell || !*cell) return false;
  const char* begin = cell;
  const char* end = cell + std::char_traits<char>::length(cell);
  // from_chars takes a minus but no plus, so the plus is stepped over here. "+-5" keeps its plus
  // and is refused.
  if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Requires the whole cell to be used, so "12a" and " 12" are refused, as are numbers beyond 64
  // bits.
  return ec == std::errc() && ptr == end;
}

}  // namespace

int64_t CellToPacked(const char* cell, int64_t def) {
  int64_t value = 0;
  // A negative value is returned as stored, not turned unsigned; UnpackReading accepts either
  // form.
  return CellNumber(cell, value) && value >= INT32_MIN && value <= UINT32_MAX ? value : def;
}

int32_t CellToInt(const char* cell, int32_t def) {
  int64_t value = 0;
  // The range is tested before the cast, so 2147483648 gives def, though CellToPacked accepts it.
  return CellNumber(cell, value) && value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : def;
}

}  // namespace solvan::tv
