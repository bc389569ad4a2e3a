// Any typed text through the search module's queries, read back by the
// engine's query reader: whatever was typed, the query holds exactly the
// clauses the module adds (the text's own, the start from now, the limit of
// 200 and the category's), never one of the text's making.
//
// The first byte picks the search (its low bit a keyword search, the next
// two bits the title match or keyword kind, the next two the category); the
// rest is the typed text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tv/engine/search/program_query.h"
#include "tv/modules/search/search_query.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTitleTypes[] = {"contains", "begins", "ends", "exact"};
  static const char* const kKeywordTypes[] = {"any", "all", "exact", "all"};
  static const char* const kCategories[] = {"", "all", "movies", "drama"};
  const bool keyword = (data[0] & 1) != 0;
  const int type = (data[0] >> 1) & 3;
  const int category = (data[0] >> 3) & 3;
  const std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string query = keyword ? solvan::tv::modules::KeywordQuery(kKeywordTypes[type], typed, kCategories[category])
                                    : solvan::tv::modules::TitleQuery(kTitleTypes[type], typed, kCategories[category]);
  // A fixed moment: 14 December 2026 20:15.
  constexpr double kNow = 46370.84375;
  const solvan::tv::TCustomSearch search = solvan::tv::ParseCustomSearch(query, kNow);
  Check(search.from_time == kNow);
  Check(search.limit == 200);
  // The start clause and the category's always; the text's own at most once.
  const size_t fixed = 1 + (category >= 2 ? 1 : 0);
  Check(search.conditions.size() == fixed || search.conditions.size() == fixed + 1);
  return 0;
}
