// Reads arbitrary texts as custom searches: the parser must end, and the
// statement it leads to may hold only the language's own clause words, the
// five comparisons, integers and "?" for each bound value; no text of the
// query ever becomes SQL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "tv/engine/search/program_query.h"

using solvan::db::SQLArg;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The set is built on the first call and kept. Its views point at string literals, which live as
// long as the program, so no text has to be owned here.
const std::set<std::string_view>& Vocabulary() {
  static const std::set<std::string_view> words = {
      "select", "id", "channel_id", "external_id", "start_time", "end_time", "title", "subtitle", "tv_rating",
      "movie_rating", "program_type", "sort_title", "search_title", "schedule_id", "from", "programs", "where",
      "and", "or", "OR", "in", "like", "escape", "'\\'", "program_words", "words", "program_id", "program_people",
      "people", "a", "b", "a.program_id", "a.person_id", "b.person_id", "b.search_name", "program_genres", "pg", "genres",
      "g", "pg.program_id", "pg.genre_id", "g.genre_id", "lower", "g.genre", "idt_dayof", "idt_timeof",
      "channels", "number", "'MV'", "order", "by", "limit", "=", "<", ">", "<=", ">=", "?"};
  return words;
}

// Reads token[0] without a length test, so the token must not be empty; CheckStatement tests that
// first. A lone "-" is no integer.
bool IsInteger(std::string_view token) {
  size_t i = token[0] == '-' ? 1 : 0;
  if (i == token.size()) return false;
  for (; i < token.size(); ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  return true;
}

// Cuts the SQL at spaces, parentheses and commas and checks each piece between them. "idt_timeof(
// start_time ) <= 930" gives idt_timeof, start_time, <= and 930; empty pieces between neighbouring
// separators are skipped.
void CheckStatement(const solvan::tv::TProgramQuery& query) {
  size_t placeholders = 0;
  size_t start = 0;
  const std::string& sql = query.sql;
  while (start < sql.size()) {
    const size_t end = sql.find_first_of(" (),", start);
    const std::string_view token(sql.data() + start, (end == std::string::npos ? sql.size() : end) - start);
    if (!token.empty()) {
      Check(Vocabulary().count(token) > 0 || IsInteger(token));
      if (token == "?") ++placeholders;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A placeholder without its argument, or the reverse, would shift the later values onto the
  // wrong conditions.
  Check(placeholders == query.args.size());
  for (const SQLArg& arg : query.args) Check(arg.kind() == SQLArg::Kind::Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed moment: 14 December 2026 20:15.
  const solvan::tv::TCustomSearch search = solvan::tv::ParseCustomSearch(text, 46370.84375);
  // Only "include-past" changes the start moment, and it sets 0.
  Check(search.from_time == 0 || search.from_time == 46370.84375);
  // With 0 as the channel argument no channel condition is added; its table channel_list_channels
  // is not in the vocabulary.
  CheckStatement(solvan::tv::BuildProgramQuery(search.from_time, search.limit, 0, search.conditions, "start_time"));
  return 0;
}
