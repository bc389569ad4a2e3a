// The file names of the library module's details screens, from its settings
// and from an item's tag.
#pragma once

#include <string>

namespace solvan::mediamodules {

// Empty stays empty and a name with a folder part stays as it is; otherwise
// the extension becomes ".screen" and "Media." goes in front unless the name
// begins with it (in any letter case).
std::string NormaliseScreenName(const std::string& name);

// A tag value comes from imported files, not from the user: only a bare name
// is taken (looked up in the theme); one with a folder part or ".." gives
// empty text, so that the default screen is used.
std::string TagScreenName(const std::string& tag_value);

}  // namespace solvan::mediamodules
