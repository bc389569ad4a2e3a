// Conditional XML over any document bytes, with and without an item: no
// crash, no leak, bounded time.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>

#include "foundation/objects/item.h"
#include "host/screens/xml/conditional_xml.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the later ones, so that each run spends its time on the
  // document.
  static ComPtr<TDictionary> item = [] {
    ComPtr<TDictionary> d = TDictionary::CreateCounted();
    d->SetValue("k", Variant("1"));
    d->SetValue("view", Variant("list"));
    return d;
  }();
  // The bytes are parsed anew for each item because processing changes the tree.
  for (ISolvanItem* it : {static_cast<ISolvanItem*>(item.get()), static_cast<ISolvanItem*>(nullptr)}) {
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr,
                                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Bytes that do not parse would fail the same way in the second round, so the run ends here.
    if (!doc) return 0;
    ProcessXML(doc, it);
    xmlFreeDoc(doc);
  }
  return 0;
}
