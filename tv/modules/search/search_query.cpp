/*
 * Builds the search queries by joining text. The typed text is filtered first and, for a title,
 * given its wildcards; the fixed limit and start clauses follow, and the category's clause comes
 * last.
 */
#include "tv/modules/search/search_query.h"

namespace solvan::tv::modules {

namespace {

constexpr char kFromNow[] = "\\limit 200\\start >= now";

// Empty and "all" add nothing and "movies" has a clause of its own; any other code is taken as a
// genre, so "drama" gives "\genre drama".
std::string CategoryClause(std::string_view category) {
  if (category.empty() || category == "all") return {};
  if (category == "movies") return "\\movies-only";
  return "\\genre " + std::string(category);
}

}  // namespace

std::string TypedValue(std::string_view text, bool title) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up, as in UTF-8 letters, would compare below 0x20 and
    // be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7f || (title && c == ',')) continue;
    out.push_back(c);
  }
  return out;
}

std::string TitlePattern(std::string_view search_type, std::string_view text) {
  const std::string value(text);
  if (search_type == "contains") return "*" + value + "*";
  if (search_type == "begins") return value + "*";
  if (search_type == "ends") return "*" + value;
  return value;
}

std::string TitleQuery(std::string_view search_type, std::string_view text, std::string_view category) {
  return "title " + TitlePattern(search_type, TypedValue(text, true)) + kFromNow + CategoryClause(category);
}

std::string KeywordQuery(std::string_view keyword_type, std::string_view text, std::string_view category) {
  return "keywords " + TypedValue(keyword_type, false) + " " + TypedValue(text, false) + kFromNow +
         CategoryClause(category);
}

}  // namespace solvan::tv::modules
