// Web-service replies as flat item lists: one item per occurrence of a named
// element, holding the element's attributes and the texts and attributes of
// the elements nested in it. Read through the streaming reader, so memory
// grows with the items, not with the document.
//
// Used by one thread at a time.
#pragma once

#include <istream>
#include <string>

#include "foundation/objects/item_list.h"
#include "foundation/xml/sax_parser.h"

class TXMLToFlatListParser : public TSaxParser {
 public:
  TXMLToFlatListParser(std::string element_name, ISolvanItemList* items);

  // Compared exactly with each element's local name.
  std::string ElementName;
  solvan::com::ComPtr<ISolvanItemList> Items;
  // The item being filled; empty outside an occurrence.
  solvan::com::ComPtr<TDictionary> Current;

 protected:
  void StartElement(TSaxElement& element, bool& Continue) override;
  void EndElement(TSaxElement& element, bool& Continue) override;

 private:
  std::string name_;  // "element.attribute", built in place
};

// Fills a new list with the items of the element read from the stream. The
// list is handed out before the parse, so when the document turns out to be
// broken the items read before the error stay in it and the error is raised.
void ParseFlatList(std::istream& stream, const std::string& element_name,
                   solvan::com::ComPtr<ISolvanItemList>& list);
