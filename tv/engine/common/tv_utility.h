// The TV engine's shared time and text routines: token scanning, digit
// parsing, search titles, joins, file-name cleaning, conditional errors, UTC
// to local readings, file ages, and the one conversion of a local reading to
// an instant.
//
// Texts are UTF-8; positions count bytes from 1. Every routine is reentrant.
//
// Times: the databases keep local wall-clock readings (packed date-times, see
// path_utils.h), packed alike in every zone. A reading only becomes an instant
// where it meets the clock (comparisons with now, timers), and then through
// LocalReadingToUnix.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_format.h"
#include "platform/oleauto/oleauto.h"

// Flags of ScanToken, combined as bits.
enum TScanTokenFlag : unsigned {
  stSkipOneSeparator = 1,  // skip at most one leading separator
  stRequireSeparator = 2,  // a token must end in a separator
  stNoLeadingSkip = 4,     // skip no leading separator at all
  stTrimToken = 8,         // trim blanks and control characters off the token
};

// Reads the token at `position` (1-based, moved to the separator that ends
// the token, which is left for the next call to skip). False past the end of
// the text, and with stRequireSeparator when no separator ends the token (the
// position then stays).
bool ScanToken(std::string_view text, int& position, std::string_view separators, unsigned flags,
               std::string& token);
// The value of at most max_digits decimal digits at `position`, which moves
// past them; 0 (position unchanged) when there is no digit there.
int64_t ParseDecimalDigits(std::string_view text, int& position, int max_digits);
// The search title (lower-case letters, digits and single spaces) and the sort
// title of a title; with move_article, a leading "the ", "an " or "a " moves
// to the end of the sort title ("The News" sorts as "News, The").
void MakeSearchTitle(std::string_view title, bool move_article, std::string& search_title,
                     std::string& sort_title);
// The first character upper-cased when it is a to z.
std::string CapitalizeFirst(std::string_view text);
// The items, each wrapped in `quote`, with `separator` between them.
std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator, std::string_view quote);
// The text without the characters that file names may not hold: " * / : < > ? \ |
std::string StripFileNameChars(std::string_view text);
// Raises std::runtime_error with Format(format, args) when the condition holds.
void RaiseErrorIf(bool condition, std::string_view format, std::initializer_list<solvan::text::FormatArg> args = {});
// The local reading of a UTC date-time, by the time zone of the process.
DATE UtcToLocalTime(DATE utc);
// The file's last-write time as a date-time (two-second steps); 0 when the
// file is missing or its time does not convert.
DATE FileAgeToDateTime(const std::string& file_name);

namespace solvan::tv {

// Letters and digits are Unicode's (a byte that starts no valid UTF-8
// sequence counts as the Latin-1 character of its code).
bool IsLetterOrDigit(char32_t c);
// The text in Unicode lower case, one character at a time. Search titles and
// the searches' own texts both go through it, so that they agree.
std::string LowerSearchText(std::string_view text);

// The searchable words of a text in lower case, one space between them and
// none at the ends: every character that is no letter or digit separates
// ("Bob's Burgers!" gives "bob s burgers"). The keyword searches read their
// texts with it, and the words of programmes are made with it.
std::string KeywordText(std::string_view text);

// What a local reading stands for where it becomes an instant.
enum class TReadingEdge {
  Opening,  // a start: a repeated reading means its first occurrence
  Closing,  // an end: a repeated reading means its last occurrence
};

// The instant (seconds since the epoch) of a local reading in the process's
// time zone. A reading that occurs twice (the clock went back) is its first
// or last occurrence as the edge says; a reading the clock skipped is the
// moment of the jump. Milliseconds are dropped.
int64_t LocalReadingToUnix(DATE reading, TReadingEdge edge);
// The same for a packed reading; raises DateConversionError as PackedToDateTime.
int64_t PackedReadingToUnix(int64_t packed, TReadingEdge edge);

// Packed readings as the TV files hold them and SQL compares them: the 32
// bits read unsigned, so that readings from 2044 on stay positive and in
// time order. 0 for no time and for readings that cannot be packed.
int64_t PackReading(DATE reading);
// The reading of a stored packed value; a value written as a signed 32-bit
// number reads by its bits alike. Raises DateConversionError for values
// outside 32 bits and as PackedToDateTime.
DATE UnpackReading(int64_t packed);
// A cell holding a packed value, as CellToInt but over the unsigned range.
int64_t CellToPacked(const char* cell, int64_t def);

// The packed two-second step of a reading on the instant line, and the
// step of now; comparisons of times with now go through these, so that a
// start or an end around a clock change means the right occurrence.
int64_t ReadingStep(DATE reading, TReadingEdge edge);
int64_t NowStep();
// The reading that lies the seconds after (before, when negative) the
// reading's instant; the reading itself for 0 seconds.
DATE ShiftReading(DATE reading, int64_t seconds, TReadingEdge edge);

// The two-second steps on the instant line that a recording from `start` to
// `end` occupies (the start's first occurrence, the end's last). Conflicts
// compare these, as the recordings do, so that two recordings around a
// clock change that share an instant are found to overlap.
struct TOccupiedSteps {
  int64_t start = 0, end = 0;
};
TOccupiedSteps OccupiedSteps(DATE start, DATE end);
// Whether the zone's offset from UTC may change from a day and a half before
// `first` to a day and a half after `last` (always so over more than two
// weeks): where it does not, readings and instants keep one order and
// distance, and packed readings compare as the instants do.
bool ClockMayChangeAround(DATE first, DATE last);

// The engine's clock: seconds since the epoch. Everything in the engine that
// compares with now asks here, so a test can fix the moment.
int64_t ClockNowUnix();
// Fixes the engine's clock at a moment for the object's life (tests only; the
// previous clock comes back at its end).
class ScopedFixedClock {
 public:
  explicit ScopedFixedClock(int64_t unix_seconds);
  ~ScopedFixedClock();
  ScopedFixedClock(const ScopedFixedClock&) = delete;
  ScopedFixedClock& operator=(const ScopedFixedClock&) = delete;
  void Set(int64_t unix_seconds);

 private:
  int64_t previous_;
  bool had_previous_;
};

// A cell of a query result as a decimal integer (an optional sign, digits
// only, within 32 bits); `def` for NULL, an empty text and anything else.
int32_t CellToInt(const char* cell, int32_t def);
// A cell's text; NULL reads as empty.
inline std::string_view CellText(const char* cell) { return cell ? std::string_view(cell) : std::string_view(); }

}  // namespace solvan::tv
