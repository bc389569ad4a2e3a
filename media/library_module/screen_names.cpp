/*
 * Turns a configured or tagged name into a theme screen file name; tags pass a stricter check
 * first.
 */
#include "media/library_module/screen_names.h"

#include "foundation/text_utils.h"

namespace solvan::mediamodules {

std::string NormaliseScreenName(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return name;
  const size_t dot = name.rfind('.');
  std::string file = (dot == std::string::npos ? name : name.substr(0, dot)) + ".screen";
  static const std::string kPrefix = "Media.";
  // Tests the name as given, so "Media" becomes "Media.Media.screen"; substr clamps for shorter
  // names.
  if (!solvan::text::SameText(std::string_view(name).substr(0, kPrefix.size()), kPrefix)) file = kPrefix + file;
  return file;
}

std::string TagScreenName(const std::string& tag_value) {
  // Must run first, since NormaliseScreenName returns names with a slash unchanged.
  if (tag_value.find_first_of("/\\") != std::string::npos || tag_value.find("..") != std::string::npos) return {};
  return NormaliseScreenName(tag_value);
}

}  // namespace solvan::mediamodules
