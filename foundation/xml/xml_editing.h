// Writing bound documents for their editors: the indented save of a whole
// document, and moving bound elements in and out of the tree.
#pragma once

#include <string>

#include "foundation/xml/xml_binding.h"

namespace solvan::xml {

// The document re-read without blank text and written indented, in UTF-8,
// without XML declaration and byte-order mark; written beside the file and
// renamed over it, so a failed save leaves the old file whole and raises.
void SaveXMLIndented(IXMLDocument* doc, const std::string& file_name);

// Moves a bound element (one taken out by a collection's Delete included) to
// the end of the parent's children.
void AppendNode(IXMLNode* parent, IXMLNode* node);
// Takes a bound element out of its document's tree; its object stays valid
// (and can be appended again) for the document's life.
void DetachNode(IXMLNode* node);

}  // namespace solvan::xml
