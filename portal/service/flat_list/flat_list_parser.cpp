/*
 * Turns parser events into list items: the start of a matching element opens an item, the ends of
 * the elements inside it add their texts and attributes, and its own end closes it.
 */
#include "portal/service/flat_list/flat_list_parser.h"

#include <utility>

#include "foundation/objects/intf_object.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

TXMLToFlatListParser::TXMLToFlatListParser(std::string element_name, ISolvanItemList* items)
    : ElementName(std::move(element_name)), Items(items) {}

void TXMLToFlatListParser::StartElement(TSaxElement& element, bool& Continue) {
  TSaxParser::StartElement(element, Continue);
  if (element.Name != ElementName) return;
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  // The item joins the list before it is filled, so an error in the middle of the element leaves a
  // partial item there.
  OleCheck(Items->Add(item.get()));
  Current = item;
  const TDictionary& attributes = *element.Attributes;
  for (int32_t i = 0; i < attributes.Count(); ++i) Current->SetValue(attributes.GetName(i), attributes.GetValueAt(i));
}

void TXMLToFlatListParser::EndElement(TSaxElement& element, bool& Continue) {
  TSaxParser::EndElement(element, Continue);
  if (element.Name == ElementName) {
    Current = nullptr;
    return;
  }
  if (!Current) return;
  // An empty text is skipped, so it cannot overwrite an earlier value of the same name.
  if (!element.Text.empty()) Current->SetValue(element.Name, Variant(element.Text));
  const TDictionary& attributes = *element.Attributes;
  if (attributes.Count() == 0) return;
  name_ = element.Name;
  name_ += '.';
  // For owner the prefix is "owner.", 6 characters; cutting back to it lets each attribute reuse
  // the buffer.
  const size_t prefix = name_.size();
  for (int32_t i = 0; i < attributes.Count(); ++i) {
    name_.resize(prefix);
    name_ += attributes.GetName(i);
    Current->SetValue(name_, attributes.GetValueAt(i));
  }
}

void ParseFlatList(std::istream& stream, const std::string& element_name, ComPtr<ISolvanItemList>& list) {
  list = TSolvanItemList::Create();
  TXMLToFlatListParser parser(element_name, list.get());
  parser.ParseStream(stream);
}
