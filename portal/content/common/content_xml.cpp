/*
 * Loads portal replies with libxml2, evaluates XPath on them and turns the matches into display
 * texts. The inner functions answer an HRESULT and leave a description in the thread's error
 * information; the public functions pass that result through the check macros, which turn it into
 * an exception. A loaded document lives in one shared owner together with its XPath context, and
 * nodes and lists hold that owner beside their raw pointers. Prefixes must be declared with
 * setProperty before an expression uses them, and they then apply to every node of the document.
 */
#include "portal/content/common/content_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <climits>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "foundation/net/download.h"
#include "platform/oleauto/oleauto.h"
#include "portal/content/common/content_error.h"
#include "portal/content/common/content_text.h"

namespace solvan::portal::content::xml {

using solvan::oleauto::ClearErrorInfo;

// One parsed reply with the XPath context its prefixes are registered on.
struct dom {
  xmlDocPtr doc = nullptr;
  xmlXPathContextPtr xpath = nullptr;
  std::string xpath_error;  // the last XPath message

  dom() = default;
  dom(const dom&) = delete;
  dom& operator=(const dom&) = delete;
  // The context refers to the document, so it is freed first. Both may be null when loading
  // stopped halfway.
  ~dom() {
    if (xpath) xmlXPathFreeContext(xpath);
    if (doc) xmlFreeDoc(doc);
  }
};

namespace {

const GUID kNoGuid{};

void set_error(const std::string& description) { solvan::oleauto::SetErrorInfo(kNoGuid, description, 0); }

std::string trimmed(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The XPath layer leaves its message out of the error and gives the code alone.
const char* xpath_message(int code) {
  // Indexed by the distance from XML_XPATH_EXPRESSION_OK, so the order must follow libxml2's XPath
  // error codes. A code beyond the table gives null, and the caller falls back to its general
  // text.
  static const char* const kMessages[] = {
      "Ok", "Number encoding", "Unfinished literal", "Start of literal", "Expected $ for variable reference",
      "Undefined variable", "Invalid predicate", "Invalid expression", "Missing closing curly brace",
      "Unregistered function", "Invalid operand", "Invalid type", "Invalid number of arguments",
      "Invalid context size", "Invalid context position", "Memory allocation error", "Syntax error",
      "Resource error", "Sub resource error", "Undefined namespace prefix", "Encoding error",
      "Char out of XML range", "Invalid or incomplete context", "Stack usage error", "Forbidden variable"};
  int i = code - XML_XPATH_EXPRESSION_OK;
  if (i < 0 || i >= static_cast<int>(std::size(kMessages))) return nullptr;
  return kMessages[i];
}

std::string error_message(const xmlError* e, const char* fallback) {
  if (e && !e->message && e->domain == XML_FROM_XPATH)
    if (const char* m = xpath_message(e->code)) return m;
  if (!e || !e->message) return fallback;
  std::string m = trimmed(e->message);
  if (e->line > 0) m += " (line " + std::to_string(e->line) + ")";
  return m;
}

bool only_blanks(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// Entity references go (nothing is expanded), and so does text of white space only.
void clean(xmlNodePtr parent) {
  for (xmlNodePtr c = parent->children; c;) {
    // Read before the node may be freed, since its own link is gone afterwards.
    xmlNodePtr next = c->next;
    if (c->type == XML_ENTITY_REF_NODE || (c->type == XML_TEXT_NODE && only_blanks(c->content))) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      // An attribute's value is a list of child nodes too, so it gets the same treatment: entity
      // references vanish from it, and a value of blanks only becomes empty. The cast works
      // because libxml2's attribute and node structs begin with the same fields.
      for (xmlAttrPtr a = c->properties; a; a = a->next) clean(reinterpret_cast<xmlNodePtr>(a));
      clean(c);
    }
    c = next;
  }
}

// Called by libxml2 during evaluation. It only stores the message; select_nodes reports it once
// the evaluation has failed.
void xpath_error_sink(void* user, xmlErrorPtr error) {
  static_cast<dom*>(user)->xpath_error = error_message(error, "Invalid XPath expression");
}

// The document layer's loadXML: S_FALSE with error information for text that
// is not well-formed.
HRESULT load_text(dom& d, const std::string& text, bool* loaded) {
  *loaded = false;
  // The parser takes the length as an int, so a longer text must be refused before the cast.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    set_error("The document is too large");
    return S_FALSE;
  }
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) return E_OUTOFMEMORY;
  // Entity substitution is not requested, so references to declared entities stay in the tree as
  // nodes of their own, which clean then removes.
  d.doc = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d.doc) {
    // The last error belongs to the parser context, so its text is copied before the context is
    // freed.
    set_error(error_message(xmlCtxtGetLastError(parser), "The document is not well-formed XML"));
    xmlFreeParserCtxt(parser);
    return S_FALSE;
  }
  xmlFreeParserCtxt(parser);
  clean(reinterpret_cast<xmlNodePtr>(d.doc));
  // This has to follow clean: a reference node points at its entity's declaration, which is freed
  // with the DTD.
  if (xmlDtdPtr dtd = xmlGetIntSubset(d.doc)) {
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
    xmlFreeDtd(dtd);
  }
  d.xpath = xmlXPathNewContext(d.doc);
  if (!d.xpath) return E_OUTOFMEMORY;
  d.xpath->error = &xpath_error_sink;
  // The context keeps this address for its whole life, so the dom must not move; it cannot be
  // copied, and xml_http_request creates it in its final shared place.
  d.xpath->userData = &d;
  *loaded = xmlDocGetRootElement(d.doc) != nullptr;
  return S_OK;
}

bool starts_with_scheme(const std::string& url, const char* scheme) {
  size_t n = std::char_traits<char>::length(scheme);
  if (url.size() < n) return false;
  // Only the URL is lower-cased, so the scheme must be passed in lower case.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// The document layer's load: http and https only.
HRESULT load_url(dom& d, const std::string& url, bool* loaded) {
  *loaded = false;
  if (!starts_with_scheme(url, "http://") && !starts_with_scheme(url, "https://")) {
    set_error("Only http and https addresses are loaded");
    return S_FALSE;
  }
  std::ostringstream body;
  try {
    int status = DownloadUrl(url, body, 10000);
    // Any other status is a failure even if a body came with it; an error page is never parsed as
    // a reply.
    if (status != 200) {
      set_error("The server answered " + std::to_string(status));
      return S_FALSE;
    }
  } catch (const std::exception& e) {
    // A download exception becomes error information, so the caller raises it in the same form as
    // a parse error, with the location added.
    set_error(e.what());
    return S_FALSE;
  }
  return load_text(d, body.str(), loaded);
}

// The document layer's selectNodes: S_OK with the matches, or a failure with
// error information for an expression it cannot evaluate.
HRESULT select_nodes(const node& context, const std::string& xpath, node_list* out) {
  *out = node_list();
  if (!context || !context.owner() || !context.owner()->xpath) {
    set_error("No document to evaluate on");
    return E_INVALIDARG;
  }
  dom& d = *context.owner();
  // Otherwise a failure without a message of its own would report the one from an earlier
  // expression.
  d.xpath_error.clear();
  // The context is shared by the whole document, so the start node is set anew for each
  // evaluation; relative expressions begin there.
  d.xpath->node = context.raw();
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), d.xpath);
  if (!result) {
    xmlResetError(&d.xpath->lastError);
    set_error(d.xpath_error.empty() ? "Invalid XPath expression" : d.xpath_error);
    return E_FAIL;
  }
  // A valid expression such as "count(//a)" yields a number and is refused here.
  if (result->type != XPATH_NODESET) {
    xmlXPathFreeObject(result);
    set_error("The expression does not select nodes");
    return E_FAIL;
  }
  std::vector<xmlNodePtr> nodes;
  // The set may be null when nothing matched; the list is then empty and the result still S_OK.
  if (xmlNodeSetPtr set = result->nodesetval) {
    nodes.reserve(static_cast<size_t>(set->nodeNr));
    // Namespace nodes are copies that go with the result: they are not kept.
    for (int i = 0; i < set->nodeNr; ++i)
      if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) nodes.push_back(set->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  *out = node_list(context.owner(), std::move(nodes));
  return S_OK;
}

// selectSingleNode: S_FALSE without error information when nothing matches.
HRESULT select_single_node(const node& context, const std::string& xpath, node* out) {
  *out = node();
  node_list all;
  HRESULT hr = select_nodes(context, xpath, &all);
  if (hr != S_OK) return hr;
  if (all.getLength() == 0) {
    // S_FALSE makes xpath_eval_single raise. Clearing first keeps an unrelated older description
    // out of that text, which then reads "ERROR at" and the location.
    ClearErrorInfo();
    return S_FALSE;
  }
  return all.item(0, out);
}

// One declaration "xmlns:p='uri'" after another, blanks between.
bool parse_namespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
  // For "xmlns:o='urn:a'" the prefix runs from behind the colon to the "=", the URI from one quote
  // to the next, giving the pair o and urn:a. Blanks are allowed around the "=". An empty text is
  // valid and declares nothing.
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  for (skip(); i < text.size(); skip()) {
    if (text.compare(i, 5, "xmlns") != 0) return false;
    i += 5;
    std::string prefix;
    if (i < text.size() && text[i] == ':') {
      size_t start = ++i;
      while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      prefix = text.substr(start, i - start);
      if (prefix.empty()) return false;
    }
    skip();
    if (i >= text.size() || text[i] != '=') return false;
    ++i;
    skip();
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return false;
    char quote = text[i++];
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    size_t end = text.find(quote, i);
    if (end == std::string::npos) return false;
    // A default namespace has no prefix XPath could name.
    if (!prefix.empty()) out.emplace_back(prefix, text.substr(i, end - i));
    i = end + 1;
  }
  return true;
}

}  // namespace

// The owner is copied, not moved, because the second argument still reads it. It must not be null.
document::document(std::shared_ptr<dom> owner) : node(owner, reinterpret_cast<xmlNodePtr>(owner->doc)) {}

HRESULT document::setProperty(const std::string& name, const std::string& value) {
  if (!owner() || !owner()->xpath) {
    set_error("The document holds nothing");
    return E_INVALIDARG;
  }
  if (name == "SelectionNamespaces") {
    std::vector<std::pair<std::string, std::string>> declared;
    // The whole value is parsed before anything is registered, so a malformed one leaves the
    // earlier prefixes in force.
    if (!parse_namespaces(value, declared)) {
      set_error("SelectionNamespaces property value is invalid");
      return E_INVALIDARG;
    }
    xmlXPathContextPtr ctx = owner()->xpath;
    xmlXPathRegisteredNsCleanup(ctx);
    for (const auto& [prefix, uri] : declared)
      if (xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>(prefix.c_str()),
                             reinterpret_cast<const xmlChar*>(uri.c_str())) != 0) {
        set_error("SelectionNamespaces property value is invalid");
        return E_INVALIDARG;
      }
    return S_OK;
  }
  if (name == "SelectionLanguage") {
    if (value == "XPath") return S_OK;
    set_error("SelectionLanguage property value is invalid");
    return E_INVALIDARG;
  }
  if (name == "ServerHTTPRequest") return S_OK;
  set_error("Property name is invalid");
  return E_INVALIDARG;
}

// Copies of a list share one unchanging vector, so copying is cheap. The owner is held beside it
// because the raw pointers are valid only while the document lives.
node_list::node_list(std::shared_ptr<dom> owner, std::vector<_xmlNode*> nodes)
    : owner_(std::move(owner)), nodes_(std::make_shared<const std::vector<_xmlNode*>>(std::move(nodes))) {}

int32_t node_list::getLength() const { return nodes_ ? static_cast<int32_t>(nodes_->size()) : 0; }

HRESULT node_list::item(int32_t position, node* out) const {
  *out = node();
  if (!nodes_ || position < 0 || static_cast<size_t>(position) >= nodes_->size()) return S_FALSE;
  *out = node(owner_, (*nodes_)[static_cast<size_t>(position)]);
  return S_OK;
}

node node_list::getNode(int32_t position) const {
  if (position == -1) throw std::out_of_range("Invalid position");
  if (!nodes_) throw std::runtime_error("node list not initialized");
  node out;
  // A position past the end, or below -1, makes item answer S_FALSE, which the check counts as a
  // failure and raises with code 0x1.
  CONTENT_CHECK(item(position, &out));
  return out;
}

document xml_http_request(const std::string& source, bool from_text) {
  // If loading raises, this last reference goes and the destructor frees whatever was already
  // built.
  auto d = std::make_shared<dom>();
  bool loaded = false;
  if (from_text) {
    CONTENT_CHECK_INFO(load_text(*d, source, &loaded));
  } else {
    CONTENT_CHECK_INFO(load_url(*d, source, &loaded));
  }
  if (!loaded) throw std::runtime_error("xml_http_request failed to load");
  return document(std::move(d));
}

node_list xpath_eval(const node& context, const std::string& xpath) {
  node_list out;
  CONTENT_CHECK_INFO(select_nodes(context, xpath, &out));
  return out;
}

node xpath_eval_single(const node& context, const std::string& xpath) {
  node out;
  CONTENT_CHECK_INFO(select_single_node(context, xpath, &out));
  return out;
}

node first(const node_list& list) {
  if (list.getLength() > 0) return list.getNode(0);
  throw std::out_of_range("xml::first");
}

void for_each(const node_list& list, const std::function<void(const node&)>& fn) {
  const int32_t length = list.getLength();
  for (int32_t i = 0; i < length; ++i) fn(list.getNode(i));
}

std::string text(const node& n) {
  if (!n) throw std::runtime_error("xml::text of no node");
  xmlChar* content = xmlNodeGetContent(n.raw());
  if (!content) return {};
  std::string s(reinterpret_cast<const char*>(content));
  // The buffer was allocated by libxml2 and has to go back through xmlFree, after the copy is
  // made.
  xmlFree(content);
  return trimmed(std::move(s));
}

std::string node_name(const node& n) {
  if (!n || !n.raw()->name) return {};
  std::string name = reinterpret_cast<const char*>(n.raw()->name);
  // The type is tested first because ns is read only for elements and attributes; a document node,
  // for one, has a different struct behind the same pointer.
  if ((n.raw()->type == XML_ELEMENT_NODE || n.raw()->type == XML_ATTRIBUTE_NODE) && n.raw()->ns && n.raw()->ns->prefix)
    name = reinterpret_cast<const char*>(n.raw()->ns->prefix) + (":" + name);
  return name;
}

std::string first_text(const node_list& list) { return text(first(list)); }

std::string first_text_or_empty(const node_list& list) {
  // An empty list makes first throw, and that too ends as "", so a binding without a match shows
  // nothing.
  try {
    return first_text(list);
  } catch (...) {
    return {};
  }
}

int32_t leading_number(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // Stopping here keeps a long run of digits from overflowing the 64-bit value. The extra 1 lets
    // "-2147483648" through exactly, while "4294967296" stops and is then cut to INT32_MAX.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string first_size_text(const node_list& list) {
  try {
    // A text of "1536" gives "1.5 KB". A text without a number counts as 0 and gives "0 B"; only a
    // failure, such as an empty list, gives "".
    return util::byte_size_text(leading_number(first_text(list)));
  } catch (...) {
    return {};
  }
}

std::string first_duration_text(const node_list& list) {
  try {
    // The text is read as seconds: "90" gives "1 min 30 sec".
    return util::duration_text(leading_number(first_text(list)));
  } catch (...) {
    return {};
  }
}

}  // namespace solvan::portal::content::xml
