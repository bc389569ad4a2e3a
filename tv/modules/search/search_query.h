// The queries the search module hands to the engine's query language: the
// typed text goes in as a value only, never as clauses of its own, while
// the theme's mode and category codes are the theme's own query text.
#pragma once

#include <string>
#include <string_view>

namespace solvan::tv::modules {

// The typed text without "\" (which starts a clause) and control
// characters; for a title also without "," (which separates titles).
std::string TypedValue(std::string_view text, bool title);

// The title pattern of the "search-type" state: "contains" *text*, "begins"
// text*, "ends" *text, any other state the text alone.
std::string TitlePattern(std::string_view search_type, std::string_view text);

// "title <pattern>\limit 200\start >= now" and the category's clause.
std::string TitleQuery(std::string_view search_type, std::string_view text, std::string_view category);
// "keywords <keyword-type> <text>\limit 200\start >= now" and the category's clause.
std::string KeywordQuery(std::string_view keyword_type, std::string_view text, std::string_view category);

}  // namespace solvan::tv::modules
