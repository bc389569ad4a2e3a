// The countries of an analogue tuner's "Country" choice, with their
// international dialling codes: the tuner property "country-code" holds the
// code of the chosen row. Several countries share a code.
#pragma once

#include <cstdint>
#include <string>

struct ISolvanItem;

namespace solvan::wizards::tvsetup {

inline constexpr int32_t kDiallingCodeRows = 218;

// The rows in display order ("United States", "Canada", "Spain", then the
// others by name): key row number "-" code ("1-1" first), value the name.
void FillDiallingCodes(ISolvanItem* item);
// The number after the first "-" of a key; raises
// "'<text>' is not a valid integer value" when there is none.
int32_t DiallingCodeOf(const std::string& key);

}  // namespace solvan::wizards::tvsetup
