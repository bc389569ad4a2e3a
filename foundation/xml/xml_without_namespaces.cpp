/*
 * Copies an element tree into another element or a new document without its namespaces: names lose
 * their prefix, prefixed declarations turn into plain attributes, and a default declaration is
 * dropped. The recursion works on raw libxml2 nodes, while the binding objects supply those nodes,
 * join a detached target to its document and mark that document changed. Loading from text and
 * copying a document both end in the same element copy.
 */
#include "foundation/xml/xml_without_namespaces.h"

#include <libxml/tree.h>

#include <cstring>
#include <stdexcept>

#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::text::SameAsciiText;
using xml_binding::NodeObject;

namespace {

const char* S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

NodeObject* ObjectOf(IXMLNode* node) {
  auto* object = dynamic_cast<NodeObject*>(node);
  if (!object) throw std::invalid_argument("The node is not a node of an XML document");
  return object;
}

bool IsWhitespace(const xmlChar* text) {
  for (const xmlChar* p = text; p && *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

// The part after the last ":" of a name that still carries a prefix (one
// the parser could not resolve, which it leaves in the name).
const xmlChar* LocalName(const xmlChar* name) {
  // A colon with nothing after it does not count as a prefix: "a:b" gives "b", but "a:" stays
  // whole.
  const char* colon = std::strrchr(S(name), ':');
  return colon && colon[1] ? reinterpret_cast<const xmlChar*>(colon + 1) : name;
}

// An attribute already present under the shortened name is overwritten, so a:id with "1" followed
// by b:id with "2" leaves a single id of "2".
void SetAttribute(xmlNodePtr target, const xmlChar* name, const xmlChar* value) {
  name = LocalName(name);
  if (SameAsciiText(S(name), "xmlns")) return;
  // No namespace, and the name is never read as a prefixed one.
  xmlSetNsProp(target, nullptr, name, value);
}

void CopyNode(xmlNodePtr source, xmlNodePtr target) {
  // Declarations first: libxml2 keeps them apart from the attributes.
  for (xmlNsPtr ns = source->nsDef; ns; ns = ns->next)
    if (ns->prefix) SetAttribute(target, ns->prefix, ns->href);
  for (xmlAttrPtr attr = source->properties; attr; attr = attr->next) {
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
    SetAttribute(target, attr->name, value ? value : reinterpret_cast<const xmlChar*>(""));
    xmlFree(value);
  }
  for (xmlNodePtr child = source->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      xmlNodePtr element = xmlNewDocNode(target->doc, nullptr, LocalName(child->name), nullptr);
      xmlAddChild(target, element);
      CopyNode(child, element);
    } else if (child->type == XML_TEXT_NODE && !IsWhitespace(child->content)) {
      // Earlier text goes first, including what the target held before the copy, so the last
      // non-blank text wins: "one", an element, then "two" leaves the element and "two". The next
      // pointer is read before the node is freed.
      for (xmlNodePtr old = target->children; old;) {
        xmlNodePtr next = old->next;
        if (old->type == XML_TEXT_NODE) {
          xmlUnlinkNode(old);
          xmlFreeNode(old);
        }
        old = next;
      }
      xmlAddChild(target, xmlNewDocText(target->doc, child->content));
    }
  }
}

}  // namespace

// Adds to the target instead of replacing it: its elements stay and copied ones follow them. Both
// type checks run before anything is changed.
void CopyXMLNodeWithoutNamespaces(IXMLNode* source, IXMLNode* target) {
  NodeObject* from = ObjectOf(source);
  NodeObject* to = ObjectOf(target);
  auto* from_node = static_cast<xmlNodePtr>(from->xml());
  auto* to_node = static_cast<xmlNodePtr>(to->xml());
  if (from_node->type != XML_ELEMENT_NODE || to_node->type != XML_ELEMENT_NODE)
    throw std::invalid_argument("Only elements are copied without namespaces");
  // A target that is not in its document yet (a binding's absent child) joins it.
  to->Materialize();
  CopyNode(from_node, to_node);
  xml_binding::TouchDocument(to->doc());
}

ComPtr<IXMLDocument> CopyXMLDocumentWithoutNamespaces(IXMLDocument* source) {
  ComPtr<IXMLNode> root = source->GetDocumentElement();
  if (!root) throw std::runtime_error("The document has no element");
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  auto* from = static_cast<xmlNodePtr>(ObjectOf(root.get())->xml());
  // The root goes in with only its name, because the element copy below needs an existing target
  // to fill with attributes and children.
  xmlDocSetRootElement(doc, xmlNewDocNode(doc, nullptr, LocalName(from->name), nullptr));
  ComPtr<IXMLDocument> copy = xml_binding::AdoptDocument(doc);
  CopyXMLNodeWithoutNamespaces(root.get(), copy->GetDocumentElement().get());
  return copy;
}

ComPtr<IXMLDocument> LoadXMLWithoutNamespaces(const std::string& text) {
  ComPtr<IXMLDocument> source = solvan::xml::LoadXMLDocumentFromText(text);
  return CopyXMLDocumentWithoutNamespaces(source.get());
}
