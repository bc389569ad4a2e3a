// What the expander and the text functions share inside the component.
#pragma once

#include <string>

#include "foundation/locale/format_settings.h"
#include "foundation/placeholders/placeholders.h"

namespace solvan::text {

// The text through the installed program translator (the text itself
// without one).
std::string ProgramTranslate(const std::string& text);

inline const locale::FormatSettings& ProcessFormat() { return locale::ProcessFormatSettings(); }

}  // namespace solvan::text
