// The XML half of the content library: portal replies parsed into documents
// (never with network access, outside entities or DTD loading; text that is
// only white space dropped), XPath 1.0 on documents and nodes with the
// prefixes a plug-in declares, node texts, and the extractors that binding
// tables use.
//
// Handles are shared: a node or list keeps its whole document alive. Nothing
// here holds global state. Threading: one document is used by one thread at
// a time (the plug-ins' user-interface thread); XPath evaluation is not
// reentrant on a document.
//
// Failures raise std::runtime_error in the texts of content_error.h, or
// std::out_of_range "xml::first" for an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_base.h"

struct _xmlNode;

namespace solvan::portal::content::xml {

struct dom;

class node {
 public:
  node() = default;
  node(std::shared_ptr<dom> owner, _xmlNode* raw) : owner_(std::move(owner)), raw_(raw) {}
  explicit operator bool() const { return raw_ != nullptr; }
  _xmlNode* raw() const { return raw_; }
  const std::shared_ptr<dom>& owner() const { return owner_; }

 private:
  std::shared_ptr<dom> owner_;
  _xmlNode* raw_ = nullptr;
};

class document : public node {
 public:
  document() = default;
  explicit document(std::shared_ptr<dom> owner);
  // "SelectionNamespaces": declarations as "xmlns:o='urn:a' xmlns:m=\"urn:b\"",
  // each prefix registered for this document's XPath (replacing earlier
  // ones); "SelectionLanguage": "XPath"; "ServerHTTPRequest": accepted. Any
  // other name or a malformed value answers E_INVALIDARG with error information.
  HRESULT setProperty(const std::string& name, const std::string& value);
};

// A guarded wrapper around one node list, which may be empty.
class node_list {
 public:
  node_list() = default;
  node_list(std::shared_ptr<dom> owner, std::vector<_xmlNode*> nodes);
  // 0 for an empty wrapper.
  int32_t getLength() const;
  // Position -1: "Invalid position"; an empty wrapper: "node list not
  // initialized"; past the end: the check form (the list answers 1).
  node getNode(int32_t position) const;
  // The document layer's call: S_OK, or S_FALSE past the end.
  HRESULT item(int32_t position, node* out) const;

 private:
  std::shared_ptr<dom> owner_;
  std::shared_ptr<const std::vector<_xmlNode*>> nodes_;
};

// from_text: source is the XML text itself; otherwise an http or https URL
// fetched through the foundation's download and parsed the same way.
document xml_http_request(const std::string& source, bool from_text);

// All matches in document order, possibly none.
node_list xpath_eval(const node& context, const std::string& xpath);
// The first match; no match raises the error-information form.
node xpath_eval_single(const node& context, const std::string& xpath);

node first(const node_list& list);
// Length read once; an exception of fn ends the walk.
void for_each(const node_list& list, const std::function<void(const node&)>& fn);
// The node's name as written, prefix included.
std::string node_name(const node& n);
// The concatenated text of the node and its descendants, white space around
// it trimmed; an attribute's value. UTF-8, as the reply's own text.
std::string text(const node& n);

using extractor_t = std::function<std::string(const node_list&)>;

std::string first_text(const node_list& list);
// The following three give "" on any failure.
std::string first_text_or_empty(const node_list& list);
std::string first_size_text(const node_list& list);
std::string first_duration_text(const node_list& list);

// The leading signed 32-bit decimal number of a text (white space before it
// skipped, 0 when there is none; beyond the range it stops at the limit).
int32_t leading_number(const std::string& text);

// A value function: the XPath relative to the node, handed to the extractor.
struct xpath_evaluator_t {
  std::string xpath;
  extractor_t extractor;
  std::string operator()(const node& n) const { return extractor(xpath_eval(n, xpath)); }
};

}  // namespace solvan::portal::content::xml
