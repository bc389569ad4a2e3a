// Copies of XML documents without namespaces, so that web replies whatever
// namespaces they declare are read by plain names (bindings of
// foundation/xml/xml_binding.h bind the copies). Each element and attribute
// keeps its local name only: a default namespace declaration is dropped, a
// prefixed one ("xmlns:p") stays as a plain attribute "p". Text that is not
// only whitespace becomes the element's text; CDATA, comments, processing
// instructions and entity references are dropped.
#pragma once

#include <string>

#include "foundation/xml/xml_binding.h"

// Parses the whole text (encoding from the document itself; no network, no
// external entities, no DTD loading) and answers the copy of it. Raises
// std::runtime_error with the XML layer's message when the text is not a
// well-formed document.
solvan::com::ComPtr<IXMLDocument> LoadXMLWithoutNamespaces(const std::string& text);
// A new document whose element has the local name of the source's and is
// filled by CopyXMLNodeWithoutNamespaces.
solvan::com::ComPtr<IXMLDocument> CopyXMLDocumentWithoutNamespaces(IXMLDocument* source);
// Copies the attributes and children of `source` into the element `target`
// (both nodes of this layer), recursively. A text child replaces the
// target's text; the target's element children stay.
void CopyXMLNodeWithoutNamespaces(IXMLNode* source, IXMLNode* target);
