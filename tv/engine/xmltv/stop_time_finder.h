// Stop times for XMLTV programmes written without one: the start of the next
// programme on the same channel, in the order of the start texts.
//
// Threading: used by the thread of the import that made it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/xml/sax_parser.h"

class TXMLTVStopTimeFinder : public TSaxParser {
 public:
  // Reads the whole file once; raises the parse's failure (a missing file,
  // malformed XML).
  explicit TXMLTVStopTimeFinder(const std::string& file_name);

  // The start text of the programme after `programme` (an element of another
  // parse of the same file) on its channel; empty when none is known.
  std::string FindStopTime(const TSaxElement& programme) const;

  size_t Count() const { return keys_.size(); }

 protected:
  void EndElement(TSaxElement& element, bool& Continue) override;

 private:
  // Each programme's "channel" TAB "start", with its case-folded form to
  // order by; sorted and unique by the folded form once the file is read.
  std::vector<std::pair<std::string, std::string>> keys_;
};
