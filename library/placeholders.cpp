/*
 * Expands a text from left to right, recursively: the part between matching delimiters is expanded
 * first, so an inner placeholder can supply part of an outer name. The value looked up is appended
 * as it is and not expanded again.
 */
#include "library/placeholders.h"

namespace slib {

std::string ExpandPlaceholders(std::string_view text, const PlaceholderLookup& lookup, char open, char close) {
  if (text.find(open) == std::string_view::npos) return std::string(text);
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    if (text[p] != open) {
      out += text[p++];
      continue;
    }
    // Find the matching closing delimiter, counting nesting.
    size_t depth = 1, q = p + 1;
    // Leaves q one past the matching delimiter, hence the length q - p - 2 below: "{ab}" at p = 0
    // ends with q = 4 and gives "ab".
    for (; q < text.size() && depth; ++q) {
      if (text[q] == open) ++depth;
      if (text[q] == close) --depth;
    }
    if (depth) {  // unclosed: the rest stays as it is
      out.append(text.substr(p));
      break;
    }
    std::string inner = ExpandPlaceholders(text.substr(p + 1, q - p - 2), lookup, open, close);
    std::string suffix;
    if (size_t mark = inner.find('?'); mark != std::string::npos) {
      suffix = inner.substr(mark + 1);
      inner.resize(mark);
    }
    std::string value = lookup(inner);
    if (!value.empty()) value += suffix;
    out += value;
    p = q;
  }
  return out;
}

}  // namespace slib
