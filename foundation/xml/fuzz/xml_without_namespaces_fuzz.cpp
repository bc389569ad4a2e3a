// Any bytes as a web reply: loading without namespaces either fails with an
// error or gives a document free of namespaces, which a second copy leaves
// as it is.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/xml/xml_without_namespaces.h"

using solvan::com::ComPtr;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

xmlNodePtr XmlOf(IXMLNode* node) {
  return static_cast<xmlNodePtr>(dynamic_cast<xml_binding::NodeObject*>(node)->xml());
}

// The element tree as text, checking each element on the way.
void Walk(xmlNodePtr node, std::string& out, int depth) {
  Check(depth < 10000);
  Check(node->ns == nullptr && node->nsDef == nullptr);
  out += '<';
  out += reinterpret_cast<const char*>(node->name);
  for (xmlAttrPtr a = node->properties; a; a = a->next) {
    Check(a->ns == nullptr);
    const std::string name = reinterpret_cast<const char*>(a->name);
    Check(name != "xmlns");
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    out += ' ' + name + "=" + (value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  out += '>';
  int texts = 0;
  for (xmlNodePtr c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      Walk(c, out, depth + 1);
    } else {
      Check(c->type == XML_TEXT_NODE && ++texts == 1);
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  out += "</>";
}

std::string Dump(IXMLDocument* doc) {
  std::string out;
  ComPtr<IXMLNode> root = doc->GetDocumentElement();
  Walk(XmlOf(root.get()), out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ComPtr<IXMLDocument> copy;
  try {
    copy = LoadXMLWithoutNamespaces(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::string once = Dump(copy.get());
  ComPtr<IXMLDocument> twice = CopyXMLDocumentWithoutNamespaces(copy.get());
  Check(Dump(twice.get()) == once);
  // The plain-name lookups the loaders make.
  ComPtr<IXMLNode> root = copy->GetDocumentElement();
  if (ComPtr<IXMLNode> track = root->FindChildElement("track")) {
    if (ComPtr<IXMLNode> annotation = track->FindChildElement("annotation")) annotation->GetText();
  }
  return 0;
}
