// The number of "programme" elements of an XMLTV file from a scan of its
// markup, without the XML reader: the counting pass of an import over an
// ordinary guide costs a fraction of a parse.
//
// The scan settles only documents whose count cannot differ from the
// reader's: markup in comments, CDATA sections and processing instructions
// is passed over, and a document type without an internal subset (whose
// entities could hold elements) is allowed. For anything else (an internal
// subset, prefixed element names, an encoding that may place markup bytes
// inside characters, tags that do not close, content outside one root) it
// answers nothing, and the reader counts the file and reports its faults in
// its own words. A document the scan counts may still be one the reader
// refuses (a bad character, a misplaced name): the import pass finds that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solvan::tv {

std::optional<int32_t> ScanProgrammeCount(const std::string& file_name);

}  // namespace solvan::tv
