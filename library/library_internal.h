// Small helpers the library's objects share: reading fields of query
// results, whole numbers from stored texts, and the list index error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/db/db.h"

namespace slib {

// The text of a field; empty for SQL NULL or a missing column.
inline std::string Text(const char* field) { return field ? std::string(field) : std::string(); }
inline std::string FieldText(IDBTable* table, std::string_view column) { return Text(table->FieldByName(column)); }

// A stored text read as a whole number (blanks around it allowed); none when
// it is not one or does not fit 32 bits.
std::optional<int32_t> ParseInt(const char* text);
inline int32_t IntDef(const char* text, int32_t def) { return ParseInt(text).value_or(def); }
// The same, raising "'%s' is not a valid integer value" when it is not one.
int32_t IntOrThrow(const char* text);

// "List index out of bounds (%d)", the error of indexed lists.
[[noreturn]] void ThrowListIndexError(int index);

// The text with "\", "%" and "_" escaped by "\" for LIKE ... ESCAPE '\'.
std::string EscapeLike(std::string_view text);

}  // namespace slib
