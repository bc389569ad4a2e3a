// Texts of the content library: the UTF-8 decoder, and byte sizes,
// durations and the clock as the plug-ins show them.
#pragma once

#include <cstdint>
#include <string>

namespace solvan::portal::content::util {

// The next code point of a zero-terminated text, the position moved past it:
// -1 at the end (or inside a sequence cut by the end), 128 for a malformed
// sequence (the position then on the byte that broke it). Overlong forms and
// surrogate values are not rejected.
int32_t utf8_next(const char*& position);

// One character per decoded code point, written back whole as UTF-8 (wide
// texts are UTF-8 here). The text ends at a malformed sequence and at
// U+0080; a value that is no Unicode character (a surrogate, beyond
// U+10FFFF) becomes U+FFFD, so the result is always valid UTF-8.
std::string utf8_to_wide(const std::string& text);

// "512 B", "1.5 KB", "1024.0 KB", "1.0 GB"; below 1024 (negatives too) in bytes.
std::string byte_size_text(int32_t count);
// "1 days 1 hours 1 min 1 sec": each part from the largest non-zero one on.
std::string duration_text(int32_t seconds);
// Whole seconds since 1970-01-01 00:00 UTC.
int64_t now();

}  // namespace solvan::portal::content::util
