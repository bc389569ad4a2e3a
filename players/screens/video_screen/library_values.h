// A queue item's values from the media library: the tags and picture of the
// library item it came from, found in its "section" by "externalid" or "id".
#pragma once

#include <string>

#include "interfaces/host.h"
#include "interfaces/library.h"

namespace solvan::video_screen {

// A section name that stays inside the library folder: no folder part, no "..".
bool IsPlainSectionName(const std::string& section);

// Copies the library item's tags into `item` and sets its "image". An item
// without a section, with a section that is not a plain name, or whose
// library item is not found keeps its own values; errors are swallowed.
void AddLibraryValues(ISolvanLibrary* library, ISolvanItem* item);

}  // namespace solvan::video_screen
