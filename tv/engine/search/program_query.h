// The programme searches' SQL: one builder for every programme query, the
// title, keyword and people conditions, and the custom search language.
//
// Conditions carry their texts as bound values ("?" in the SQL): a search
// text never becomes SQL. Integers (packed times, identifiers, numbers)
// are written into the SQL as numbers. Every routine is reentrant and
// touches no database, so the parser can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/db/db.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::tv {

// One condition of a programme query; empty SQL is no condition.
struct TQueryCondition {
  std::string sql;
  std::vector<solvan::db::SQLArg> args;
  bool empty() const { return sql.empty(); }
};

// A whole statement with its bound values.
struct TProgramQuery {
  std::string sql;
  std::vector<solvan::db::SQLArg> args;
};

// The thirteen columns of `programs` in table order, as programmes read them.
inline constexpr const char* kProgramSelect =
    "select id , channel_id , external_id , start_time , end_time , title , subtitle , tv_rating , movie_rating , "
    "program_type , sort_title , search_title , schedule_id from programs";

// The query of a search: programmes ending after from_time (when above 0),
// of every channel (0), a channel list (above 0) or one channel (its id
// negated), meeting every non-empty condition, in that order, at most limit
// (when above 0). Without any condition there is no where part.
TProgramQuery BuildProgramQuery(DATE from_time, int32_t limit, int32_t channel_or_list,
                                const std::vector<TQueryCondition>& conditions, std::string_view order);

// A user's text as search titles and names compare with it: trimmed, lower
// case, "*" standing for "%", runs of "%" as one.
std::string SearchPattern(std::string_view text);
// The column equal to the pattern, or like it when it holds "%" (where "_"
// stands for itself); no condition for an empty pattern or a lone "%".
TQueryCondition TextCondition(std::string_view column, std::string_view text);
// The text's words (letters and digits; anything else separates): any of
// them (1), all of them (2), or all as one phrase (3), as whole words of
// `program_words`. No condition without words or for another type.
TQueryCondition KeywordCondition(std::string_view text, int32_t type);

// What a custom search text asks for.
struct TCustomSearch {
  DATE from_time = 0;
  int32_t limit = 0;
  std::vector<TQueryCondition> conditions;
};
// Reads a custom search text at the moment `now` (a local reading). Lines
// that cannot be read are skipped; nothing raises.
TCustomSearch ParseCustomSearch(std::string_view query, DATE now);

}  // namespace solvan::tv
