// The picture look-up behind the "findimage" text function, for callers
// that hold the name as data rather than as placeholder text.
#pragma once

#include <string>

namespace solvan::text {

// The picture file of that name below folder (ending in "/", or empty for
// the name as it stands): "\" read as "/", the name's own extension dropped,
// then ".jpg", ".jpeg", ".png" and ".gif" tried in turn. Empty when none of
// them is a regular file.
std::string FindImageFile(const std::string& folder, std::string name);

}  // namespace solvan::text
