// Parsed screen and template documents, kept so that reopening a screen does
// not parse its XML again.
//
// A hit swaps the entry with the first one (an exchange, not a move to the
// front); a miss parses the file, resolves its conditional XML once and
// inserts it first; beyond the capacity the list drops entries from the end
// down to half of it. Documents are shared: holders keep them alive through
// the shared pointer and never edit them (edit a copy, CopyDocument).
//
// Files and the network: parsed without network access, external entities
// or DTD loading.
//
// Threading: user-interface thread only.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ISolvanItem;

using TXMLDocument = std::shared_ptr<xmlDoc>;

namespace solvan::screens {

// Parses the file; raises std::runtime_error with the reason (the file
// cannot be read, or the parser's first error with its line).
TXMLDocument ParseXMLFile(const std::string& file_name);
// A private deep copy of a document.
TXMLDocument CopyDocument(const TXMLDocument& document);

}  // namespace solvan::screens

class TXMLDocCache {
 public:
  // The capacity is at least 2.
  explicit TXMLDocCache(int capacity);

  // The parsed document of the file, its conditional XML resolved against
  // condition (on a miss only). Raises what ParseXMLFile raises.
  TXMLDocument GetDocument(const std::string& file_name, ISolvanItem* condition);
  void Clear();

  int Capacity() const { return capacity_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  // The file names, first (most recent) first.
  std::vector<std::string> FileNames() const;

 private:
  int capacity_;
  std::vector<std::pair<std::string, TXMLDocument>> entries_;
};

namespace solvan::screens {

// The program's cache: made with the capacity (20 when the program's modules
// start), freed with a capacity of 0 or less; null while there is none.
void SetXMLDocCache(int capacity);
TXMLDocCache* XMLDocCache();

}  // namespace solvan::screens

// Empties the program's cache when there is one (an in-process reboot reads
// changed theme files again).
void ClearXMLDocCache();
