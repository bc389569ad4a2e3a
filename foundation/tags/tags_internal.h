// Byte and text helpers shared by the tag readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tags_detail {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Every byte one character (ISO-8859-1).
std::string Latin1ToUtf8(const uint8_t* p, size_t n);
bool IsValidUtf8(const uint8_t* p, size_t n);

// UTF-16 pairs to UTF-8. A byte-order mark at the start of a string (the
// start, or right after a zero pair) sets the byte order and is dropped.
// With stop_at_zero the text ends at the first zero pair; otherwise each
// zero pair becomes a NUL character and the next string may carry its own
// mark. Lone surrogates become U+FFFD; an odd last byte is dropped.
std::string Utf16ToUtf8(const uint8_t* p, size_t n, bool big_endian, bool stop_at_zero);

// Removes characters with codes up to 32 (NUL included) at the ends.
std::string TrimTagText(std::string s);

}  // namespace tags_detail
