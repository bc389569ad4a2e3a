/*
 * Turns the text of a custom search into conditions and builds the SQL statement that selects the
 * programmes. ParseCustomSearch cuts the text into clauses, ApplyClause translates each into a
 * condition or a setting, and BuildProgramQuery joins the conditions behind the select. A
 * condition carries its SQL and the values for its "?" marks in the same order, and the two must
 * be extended together. Search words travel as bound values, while numbers and comparison signs
 * enter the SQL after being read and checked. A clause that cannot be read adds nothing and does
 * not stop the others.
 */
#include "tv/engine/search/program_query.h"

#include <charconv>
#include <cmath>

#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"

using solvan::oleauto::DateFromUnix;
using solvan::oleauto::IsValidDate;
using solvan::text::SameAsciiText;
using solvan::text::Trim;
using solvan::db::SQLArg;

namespace solvan::tv {

namespace {

// An empty part adds neither joint nor arguments, so no dangling "and" arises. No parentheses are
// added: a part that contains "or" must bring its own before it is joined with "and".
void Append(TQueryCondition& into, const TQueryCondition& part, std::string_view joint) {
  if (part.empty()) return;
  if (!into.empty()) into.sql += joint;
  into.sql += part.sql;
  into.args.insert(into.args.end(), part.args.begin(), part.args.end());
}

// Works byte by byte and changes A to Z only, so the bytes of other UTF-8 characters pass
// unchanged.
std::string AsciiLower(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string AsciiUpper(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// A whole decimal number, after trimming; false for anything else.
bool ReadInteger(std::string_view text, int32_t& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  // std::from_chars accepts "-" but not "+", so a leading plus is skipped: "+5" reads as 5. The
  // plus of "+-5" is kept, which makes the reading fail.
  const char* begin = t.data() + (t[0] == '+' && t.size() > 1 && t[1] != '-' ? 1 : 0);
  const char* end = t.data() + t.size();
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  // Refuses overflow as well as trailing text such as "12x"; value then keeps what the caller had
  // in it.
  if (ec != std::errc() || ptr != end) return false;
  value = v;
  return true;
}

// The comma-separated values of an argument, trimmed, empty ones skipped.
std::vector<std::string> ValueList(std::string_view argument) {
  std::vector<std::string> values;
  size_t start = 0;
  // The last value ends at the size of the argument and sets start one past it, which ends the
  // loop. "a, ,b" gives "a" and "b".
  while (start <= argument.size()) {
    size_t comma = argument.find(',', start);
    if (comma == std::string_view::npos) comma = argument.size();
    std::string value = Trim(argument.substr(start, comma - start));
    if (!value.empty()) values.push_back(std::move(value));
    start = comma + 1;
  }
  return values;
}

// One condition per value, joined with " OR ".
template <class Make>
TQueryCondition EachValue(std::string_view argument, Make make) {
  TQueryCondition joined;
  // make returns an empty condition for a value it cannot use, and Append drops it while the
  // others remain. If none is left, the whole clause adds no restriction.
  for (const std::string& value : ValueList(argument)) Append(joined, make(value), " OR ");
  return joined;
}

// Keeps a list of alternatives together when it is joined with others. Without the parentheses, "x
// OR y and z" would be read as x OR (y and z).
TQueryCondition Wrapped(TQueryCondition c) {
  if (!c.empty()) c.sql = "(" + c.sql + ")";
  return c;
}

TQueryCondition Literal(std::string sql) { return TQueryCondition{std::move(sql), {}}; }

// "=", "<", ">", "<=" or ">=" and the operand after the first space.
bool ReadComparison(std::string_view argument, std::string& comparison, std::string& operand) {
  // The space is required: ">= now" is read, ">=now" is not.
  const size_t space = argument.find(' ');
  if (space == std::string_view::npos) return false;
  comparison = Trim(argument.substr(0, space));
  operand = std::string(argument.substr(space + 1));
  // The sign is written into the SQL as it stands, so this list decides what can get there. The
  // outputs are filled even when the result is false.
  return comparison == "=" || comparison == "<" || comparison == ">" || comparison == "<=" || comparison == ">=";
}

// "now" or "today", then an optional signed run of digits-and-unit pairs
// (d, h, m, each once). Days move the calendar date; hours and minutes move
// the instant, so that an offset means that much real time across a clock
// change.
bool ReadTimeExpression(std::string_view text, DATE now, DATE& result) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  // Leading signs have been passed over, so the next sign ends the base word: "now+1d2h" splits
  // into "now" and "+1d2h".
  size_t base_end = text.find_first_of("+-", pos);
  if (base_end == std::string_view::npos) base_end = text.size();
  const std::string base_word = Trim(text.substr(pos, base_end - pos));
  DATE base;
  if (SameAsciiText(base_word, "now"))
    base = now;
  else if (SameAsciiText(base_word, "today"))
    base = std::floor(now);
  else
    return false;
  const std::string rest = Trim(text.substr(base_end));
  if (rest.empty()) {
    result = base;
    return true;
  }
  // The rest begins with the sign found above, and that one sign holds for the whole run:
  // "now-1d2h" goes back one day and two hours.
  const bool negative = rest[0] == '-';
  const std::string offsets = AsciiLower(Trim(std::string_view(rest).substr(1)));
  int64_t days = 0, hours = 0, minutes = 0;
  size_t i = 0;
  while (i < offsets.size()) {
    int64_t value = 0;
    while (i < offsets.size() && offsets[i] >= '0' && offsets[i] <= '9') {
      value = value * 10 + (offsets[i] - '0');
      // Tested after each digit, so value stays at or below 1000000009 and the multiplications
      // here and below fit in 64 bits.
      if (value > 100000000) return false;  // beyond any date
      ++i;
    }
    // The unfinished pair is dropped and the rest kept: "now+2d5" means "now+2d".
    if (i >= offsets.size()) break;  // digits without a unit
    // A character that is no unit, including a space between pairs, refuses the whole expression,
    // as does a second "d" after "1d".
    int64_t* unit = offsets[i] == 'd' ? &days : offsets[i] == 'h' ? &hours : offsets[i] == 'm' ? &minutes : nullptr;
    if (!unit || *unit != 0) return false;
    *unit = value;
    ++i;
  }
  if (negative) days = -days, hours = -hours, minutes = -minutes;
  try {
    const DATE moved = base + static_cast<double>(days);
    // Days alone need no detour over Unix time, so the clock reading is kept. "today+1d6h" first
    // moves midnight by one day, then adds 21600 seconds to that instant.
    if (hours == 0 && minutes == 0) {
      result = moved;
    } else {
      const int64_t instant = LocalReadingToUnix(moved, TReadingEdge::Opening) + hours * 3600 + minutes * 60;
      result = DateFromUnix(instant);
    }
  } catch (const std::exception&) {
    return false;  // outside the calendar
  }
  return IsValidDate(result);
}

// "hh:mm", "hhmm" or fewer digits, as hours times 100 plus minutes.
bool ReadTimeOfDay(std::string_view operand, int32_t& value) {
  // Dropping the colon and padding with zeros brings the forms together: "9:30" and "930" both
  // become "0930", hence 930, and "7" becomes 7, seven minutes past midnight. A second colon fails
  // the digit test.
  std::string t = Trim(operand);
  const size_t colon = t.find(':');
  if (colon != std::string::npos) t.erase(colon, 1);
  if (t.size() < 4) t = std::string(4 - t.size(), '0') + t;
  if (t.size() != 4) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  value = std::stoi(t);
  return value <= 2359;
}

// Expects lower case, which the caller provides. Monday is 1 and Sunday 7; 0 means no day name.
int32_t DayNumber(const std::string& name) {
  static const char* const kLong[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  static const char* const kShort[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (int i = 0; i < 7; ++i)
    if (name == kLong[i] || name == kShort[i]) return i + 1;
  return 0;
}

// Expects a lower-case keyword and a trimmed argument, as ParseCustomSearch passes them. The
// values within one clause are alternatives, but each clause becomes a condition of its own, and
// all conditions must hold together.
void ApplyClause(TCustomSearch& search, const std::string& keyword, const std::string& argument, DATE now) {
  auto add = [&](TQueryCondition c) {
    if (!c.empty()) search.conditions.push_back(Wrapped(std::move(c)));
  };
  // The column is a fixed name from the calls below. The moment is written as the packed integer
  // that BuildProgramQuery also uses for end_time.
  auto time_clause = [&](const char* column) {
    std::string comparison, operand;
    DATE when = 0;
    if (!ReadComparison(argument, comparison, operand) || !ReadTimeExpression(operand, now, when)) return;
    add(Literal(Format("%s %s %d", {column, comparison, solvan::tv::PackReading(when)})));
  };
  auto time_of_day_clause = [&](const char* column) {
    std::string comparison, operand;
    int32_t hhmm = 0;
    if (!ReadComparison(argument, comparison, operand) || !ReadTimeOfDay(operand, hhmm)) return;
    add(Literal(Format("idt_timeof( %s ) %s %d", {column, comparison, hhmm})));
  };

  if (keyword == "title") {
    add(EachValue(argument, [](const std::string& v) { return TextCondition("search_title", v); }));
  } else if (keyword == "include-past") {
    // With 0, BuildProgramQuery leaves out the condition on end_time.
    search.from_time = 0;
  } else if (keyword == "start") {
    time_clause("start_time");
  } else if (keyword == "end") {
    time_clause("end_time");
  } else if (keyword == "will-record") {
    add(Literal("schedule_id > 0"));
  } else if (keyword == "day") {
    add(EachValue(argument, [](const std::string& v) {
      const int32_t day = DayNumber(AsciiLower(v));
      return day ? Literal(Format("idt_dayof( start_time ) = %d", {day})) : TQueryCondition{};
    }));
  } else if (keyword == "next") {
    DATE until = 0;
    // The prefix supplies the base word and sign, so "2h" becomes "now+2h". An argument with its
    // own sign is refused, as "now+-2h" leaves "-" where a digit or unit must stand.
    if (!ReadTimeExpression("now+" + argument, now, until)) return;
    add(Literal(Format("start_time >= %d and start_time <= %d", {solvan::tv::PackReading(now), solvan::tv::PackReading(until)})));
  } else if (keyword == "start-time") {
    time_of_day_clause("start_time");
  } else if (keyword == "end-time") {
    time_of_day_clause("end_time");
  } else if (keyword == "genre") {
    // lower() of the engine folds A to Z only; the value is folded alike.
    add(EachValue(argument, [](const std::string& v) {
      return TQueryCondition{"id in ( select pg.program_id from program_genres pg , genres g where "
                             "pg.genre_id = g.genre_id and lower( g.genre ) = ? )",
                             {SQLArg(AsciiLower(v))}};
    }));
  } else if (keyword == "people") {
    add(EachValue(argument, [](const std::string& v) {
      // The condition on the name is nested whole, so its one "?" still matches its one argument.
      // Without a usable name there is no subselect either.
      TQueryCondition c = TextCondition("b.search_name", v);
      if (!c.empty())
        c.sql = "id in ( select a.program_id from program_people a , people b where a.person_id = b.person_id and " +
                c.sql + ")";
      return c;
    }));
  } else if (keyword == "channel" || keyword == "channel-id") {
    const bool by_number = keyword == "channel";
    add(EachValue(argument, [&](const std::string& v) {
      int32_t n = 0;
      // A value that is not a positive integer is skipped: "5,x,7" keeps 5 and 7.
      if (!ReadInteger(v, n) || n <= 0) return TQueryCondition{};
      return Literal(by_number ? Format("channel_id = (select channel_id from channels where number = %d)", {n})
                               : Format("channel_id = %d", {n}));
    }));
  } else if (keyword == "keywords") {
    const size_t space = argument.find(' ');
    const std::string mode = AsciiLower(argument.substr(0, space));
    const int32_t type = mode == "any" ? 1 : mode == "all" ? 2 : mode == "exact" ? 3 : 0;
    // The test for the space is needed although the mode was recognised: for "any" alone, space +
    // 1 would wrap to 0 and the mode word itself would be searched for.
    if (type == 0 || space == std::string::npos) return;
    add(KeywordCondition(Trim(std::string_view(argument).substr(space + 1)), type));
  } else if (keyword == "movies-only") {
    add(Literal("program_type = 'MV'"));
  } else if (keyword == "program-type") {
    add(EachValue(argument, [](const std::string& v) {
      const std::string type = AsciiUpper(v);
      // Only these four codes pass, in either case; others in the list are dropped.
      if (type != "MV" && type != "SP" && type != "EP" && type != "SH") return TQueryCondition{};
      return TQueryCondition{"program_type = ?", {SQLArg(type)}};
    }));
  } else if (keyword == "limit") {
    int32_t limit = 0;
    // Zero and negative limits are stored too, and BuildProgramQuery then writes no limit. A later
    // clause replaces an earlier one.
    if (ReadInteger(argument, limit)) search.limit = limit;
  }
  // "end-date", "channel-list", "holiday", "country" and unknown keywords
  // add nothing.
}

}  // namespace

// The order text goes into the statement unchanged, so it must come from code and not from the
// search text. An empty one leaves the order open.
TProgramQuery BuildProgramQuery(DATE from_time, int32_t limit, int32_t channel_or_list,
                                const std::vector<TQueryCondition>& conditions, std::string_view order) {
  TQueryCondition where;
  // Compares the end, not the start, so programmes still running at from_time are included.
  if (from_time > 0) Append(where, Literal(Format("( end_time > %d )", {solvan::tv::PackReading(from_time)})), " and ");
  // A positive value is a list, a negative one a single channel with its sign turned, and 0 sets
  // no bound: -12 gives channel_id = 12. The widening before the negation matters for the smallest
  // int32_t, whose positive counterpart does not fit in 32 bits.
  if (channel_or_list > 0)
    Append(where,
           Literal(Format("(channel_id in (select channel_id from channel_list_channels where list_id = %d))",
                          {channel_or_list})),
           " and ");
  else if (channel_or_list < 0)
    Append(where, Literal(Format("(channel_id = %d)", {-static_cast<int64_t>(channel_or_list)})), " and ");
  for (const TQueryCondition& c : conditions) Append(where, c, " and ");
  // Moves only the arguments out; where.sql is a separate member and still intact for the next
  // line.
  TProgramQuery query{kProgramSelect, std::move(where.args)};
  if (!where.sql.empty()) query.sql += " where " + where.sql;
  if (!order.empty()) query.sql += std::string(" order by ") + std::string(order);
  if (limit > 0) query.sql += Format(" limit %d ", {limit});
  return query;
}

std::string SearchPattern(std::string_view text) {
  std::string pattern = LowerSearchText(Trim(text));
  for (char& c : pattern)
    if (c == '*') c = '%';
  std::string collapsed;
  collapsed.reserve(pattern.size());
  // Joins runs of wildcards into one, so "star**trek" becomes "star%trek". It also lets
  // TextCondition recognise a text of nothing but stars by comparing with a single "%".
  for (char c : pattern)
    if (!(c == '%' && !collapsed.empty() && collapsed.back() == '%')) collapsed.push_back(c);
  return collapsed;
}

// Without a wildcard the whole column must equal the text; with one it becomes a "like". Empty
// text or a lone "%" would not narrow the search and gives no condition. The column is written
// into the SQL as it stands.
TQueryCondition TextCondition(std::string_view column, std::string_view text) {
  const std::string pattern = SearchPattern(text);
  if (pattern.empty() || pattern == "%") return {};
  if (pattern.find('%') == std::string::npos)
    return TQueryCondition{Format("( %s = ? )", {column}), {SQLArg(pattern)}};
  // Only "%" is a wildcard: "_" and the escape itself stand for themselves.
  std::string escaped;
  // "a_b*" arrives as "a_b%" and leaves as "a\_b%". The equality above needs no escaping, as it
  // knows no wildcards.
  for (char c : pattern) {
    if (c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return TQueryCondition{Format("( %s like ? escape '\\' )", {column}), {SQLArg(escaped)}};
}

// Type 1 wants any of the words, 2 all of them, 3 the words side by side in the given order. The
// pattern demands a space on both sides, so "war" does not match inside "warden", and the first
// and last stored words match only where the stored text has spaces at its ends.
TQueryCondition KeywordCondition(std::string_view text, int32_t type) {
  const std::string words = KeywordText(text);
  if (words.empty() || type < 1 || type > 3) return {};
  if (type == 3)
    return TQueryCondition{"(id in (select program_id from program_words where words like ?))",
                           {SQLArg("% " + words + " %")}};
  TQueryCondition parts;
  size_t start = 0;
  while (start < words.size()) {
    size_t space = words.find(' ', start);
    if (space == std::string::npos) space = words.size();
    // "star trek" with type 1 gives "(words like ?) or (words like ?)" with the arguments "% star
    // %" and "% trek %".
    Append(parts,
           TQueryCondition{"(words like ?)", {SQLArg("% " + words.substr(start, space - start) + " %")}},
           type == 1 ? " or " : " and ");
    start = space + 1;
  }
  parts.sql = "(id in ( select program_id from program_words where " + parts.sql + "))";
  return parts;
}

// A backslash ends a clause just as a line break does, so "title star*\limit 10" holds two clauses
// and no argument can contain a backslash.
TCustomSearch ParseCustomSearch(std::string_view query, DATE now) {
  TCustomSearch search;
  // By default only programmes not yet over at this moment are wanted; "include-past" lifts that.
  search.from_time = now;
  size_t start = 0;
  while (start < query.size()) {
    const size_t end = query.find_first_of("\\\r\n", start);
    const std::string_view raw = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? query.size() : end + 1;
    const std::string line = Trim(raw);
    // Also skips the empty piece between the two characters of a "\r\n" line end.
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    // Without a space the whole line is the keyword and the argument is empty, as for
    // "movies-only".
    const std::string keyword = AsciiLower(Trim(std::string_view(line).substr(0, space)));
    const std::string argument = space == std::string::npos ? std::string() : Trim(std::string_view(line).substr(space + 1));
    ApplyClause(search, keyword, argument, now);
  }
  return search;
}

}  // namespace solvan::tv
