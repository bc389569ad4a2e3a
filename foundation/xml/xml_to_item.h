// Small XML documents (play lists from the web) flattened into one item:
// every attribute and every text becomes a value named by the path of open
// element names, lower-cased and joined by dots ("asx.entry.ref.href").
// An empty-element tag is not on the path, so its attributes are named after
// its parent ("asx.entry.href"; ".a" at the outermost level). A later value
// of a name replaces an earlier one, so repeated elements leave the last
// one's values. The text is read in the encoding its byte-order mark or XML
// declaration names; without either (or for an encoding the system does not
// know) it is UTF-8, or Windows-1252 when it is not valid UTF-8. The values
// are UTF-8.
// Malformed input never fails: the scan is tolerant and stops
// at the end of the text, or once elements nest deeper than
// kXmlToItemMaxDepth, with what was read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/objects/item.h"

namespace solvan::xml {

inline constexpr size_t kXmlToItemMaxDepth = 256;

}  // namespace solvan::xml

solvan::com::ComPtr<TDictionary> XMLToItem(std::string_view text);

// The names joined by "." ("" for none).
std::string JoinElementPath(const std::vector<std::string>& names);
