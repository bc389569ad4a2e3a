// The file-dialog filters that the media modules' settings offer as their
// choices: each a Variant array of two texts, "caption|masks", the file kind
// first and "any file" second.
#pragma once

#include "platform/oleauto/oleauto.h"

namespace solvan::mediamodules {

solvan::oleauto::Variant ScreenFileFilters();
solvan::oleauto::Variant ImageFileFilters();

}  // namespace solvan::mediamodules
