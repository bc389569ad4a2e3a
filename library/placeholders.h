// Placeholder expansion for view filters and custom searches: "{name}" is
// the value for that name, "{name?suffix}" adds the suffix only when the
// value is not empty; placeholders may nest; an unknown name gives "".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace slib {

using PlaceholderLookup = std::function<std::string(const std::string& name)>;

std::string ExpandPlaceholders(std::string_view text, const PlaceholderLookup& lookup, char open = '{',
                               char close = '}');

}  // namespace slib
