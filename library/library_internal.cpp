/*
 * Reads whole numbers strictly from stored texts and prepares literal text for LIKE patterns.
 * IntOrThrow is built on ParseInt, so both accept exactly the same texts.
 */
#include "library/library_internal.h"

#include <charconv>
#include <stdexcept>

#include "foundation/text_format.h"

namespace slib {

std::optional<int32_t> ParseInt(const char* text) {
  if (!text) return std::nullopt;
  std::string_view s(text);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  // from_chars does not accept a leading plus, so one is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used: "12a" stops at the a and gives none, as does 2147483648, which
  // overflows.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

int32_t IntOrThrow(const char* text) {
  if (auto v = ParseInt(text)) return *v;
  throw std::runtime_error(Format("'%s' is not a valid integer value", {text ? text : ""}));
}

void ThrowListIndexError(int index) { throw std::out_of_range(Format("List index out of bounds (%d)", {index})); }

std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace slib
