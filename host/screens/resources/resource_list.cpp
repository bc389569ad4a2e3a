/*
 * Turns one resource file into look-up tables and answers queries from them. The constructor
 * parses the file, lets ProcessXML work on the document, then sorts the entries by section: menu
 * modes and selections are kept as pointers into the document, variables go to one dictionary, and
 * other entries get a dictionary each, started from the defaults of their kind. Lookup splits a
 * requested name into base name and parameters, has Find copy the matching dictionary, and writes
 * the parameters over that copy, so the stored entries stay as loaded.
 */
#include "host/screens/resources/resource_list.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "host/screens/xml/conditional_xml.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::screens::ParseResourceParameters;
using solvan::screens::kResourceKinds;

namespace {

// A row applies to the kind it names. Kinds without rows, such as text_format and frame, start
// with nothing but their "type".
struct Default {
  const char* kind;
  const char* name;
  const char* value;
};

// Built-in values each resource of a kind starts from ("type" comes on top).
constexpr Default kDefaults[] = {
    {"color", "a", "255"},          {"color", "r", "255"},           {"color", "g", "255"},
    {"color", "b", "255"},          {"gradient", "direction", "horizontal"},
    {"pen", "width", "1"},          {"pen", "style", "solid"},       {"border", "style", "normal"},
    {"border", "roundness", "20"},  {"font", "typeface", "Arial"},   {"font", "style", ""},
    {"font", "size", "18"},         {"font", "valign", "center"},    {"font", "halign", "near"},
    {"font", "wrap", "false"},      {"font", "clip", "none"},        {"font", "shadow", "true"},
    {"font", "shrink", "true"},     {"image", "source", ""},         {"image", "old_color", ""},
    {"image", "new_color", ""},     {"image", "transparent_color", ""},
    {"sound", "source", ""},        {"image_format", "mode", "fit"}, {"image_format", "enlarge", "false"},
    {"image_format", "halign", "center"}, {"image_format", "valign", "center"},
};

// Section element -> kind name of its entries.
struct Section {
  const char* element;
  const char* kind;
};
// Element names must match exactly, case included; sections not listed are skipped. The kinds
// variable, menu_mode and selection are no resource kinds and steer the constructor to its other
// tables.
constexpr Section kSections[] = {
    {"colors", "color"},     {"gradients", "gradient"},       {"borders", "border"},
    {"fonts", "font"},       {"text_formats", "text_format"}, {"images", "image"},
    {"sounds", "sound"},     {"pens", "pen"},                 {"image_formats", "image_format"},
    {"frames", "frame"},     {"variables", "variable"},       {"menu_modes", "menu_mode"},
    {"selections", "selection"},
};

std::string NodeName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// The attribute's value; false when it has none.
bool AttributeValue(xmlDoc* doc, xmlAttr* attr, std::string& value) {
  // libxml2 returns a newly allocated string with entity references replaced; it is copied and
  // then released with xmlFree.
  xmlChar* text = xmlNodeListGetString(doc, attr->children, 1);
  if (!text) {
    value.clear();
    return false;
  }
  value = reinterpret_cast<const char*>(text);
  xmlFree(text);
  return true;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open need not set errno; ENOENT then stands in, so the message still names an error.
  if (!in) throw std::runtime_error(std::strerror(errno ? errno : ENOENT));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("The file could not be read");
  return bytes.str();
}

// Parses the bytes into a document owned by the returned pointer. Failures throw plain
// runtime_error, which the constructor wraps with the file name.
std::shared_ptr<_xmlDoc> ParseFile(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::runtime_error("Out of memory");
  // NONET forbids network access while parsing; the other two options stop libxml2 from printing,
  // since the error is read from the context below. The path serves as the document's name, the
  // content comes from memory.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), int(bytes.size()), path.c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string message;
  if (!doc || !ctxt->wellFormed) {
    // The error belongs to the context, so its text is copied into message before the context is
    // freed.
    const xmlError* error = xmlCtxtGetLastError(ctxt);
    message = error && error->message ? Trim(error->message) : std::string("The document is not well-formed");
    if (error && error->line > 0) message += Format(" (line %d)", {error->line});
  }
  xmlFreeParserCtxt(ctxt);
  if (!message.empty()) {
    // Nothing owns the document until the shared_ptr below takes it, so the throwing paths free it
    // themselves.
    if (doc) xmlFreeDoc(doc);
    throw std::runtime_error(message);
  }
  if (!xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    throw std::runtime_error("The document has no root element");
  }
  return std::shared_ptr<_xmlDoc>(doc, xmlFreeDoc);
}

}  // namespace

// Works in two passes, first dropping spaces, including those in quotes, then splitting at commas
// outside quotes. "size=30, name='a,b'" gives size with 30 and name with a,b.
std::vector<std::pair<std::string, std::string>> solvan::screens::ParseResourceParameters(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ') compact += c;
  std::vector<std::pair<std::string, std::string>> result;
  std::string entry;
  bool quoted = false;
  auto finish = [&] {
    // Splits at the first "=", so a value may contain more of them: "a=b=c" gives a the value b=c.
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) result.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    entry.clear();
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '\'') {
      // Inside quotes a doubled quote yields one quote character and the quoting goes on; a single
      // one ends it. A quote left open makes later commas part of the value.
      if (quoted && i + 1 < compact.size() && compact[i + 1] == '\'') {
        entry += '\'';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      finish();
    } else {
      entry += c;
    }
  }
  // The last entry has no comma after it to trigger this.
  finish();
  return result;
}

TResourceList::TResourceList(const std::string& file_name, ISolvanItem* condition_item)
    : variables_(TDictionary::CreateUncounted()), file_name_(file_name) {
  // Covers reading and conditional processing only; the duplicate errors raised further down carry
  // their own text and must not be wrapped.
  try {
    document_ = ParseFile(file_name);
    // Has to come before the walk below, which stores pointers to the elements and copies their
    // attributes.
    ProcessXML(document_.get(), condition_item);
  } catch (const std::exception& error) {
    throw EResourceError(Format("Failed to load resource file \"%s\" : %s", {file_name, error.what()}));
  }
  xmlDoc* doc = document_.get();
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* section = root ? root->children : nullptr; section; section = section->next) {
    if (section->type != XML_ELEMENT_NODE) continue;
    const char* kind = nullptr;
    const std::string element = NodeName(section);
    for (const Section& s : kSections)
      if (element == s.element) kind = s.kind;
    if (!kind) continue;
    const std::string_view kind_name = kind;
    for (xmlNode* entry = section->children; entry; entry = entry->next) {
      if (entry->type != XML_ELEMENT_NODE) continue;
      const std::string name = NodeName(entry);
      if (kind_name == "menu_mode" || kind_name == "selection") {
        // Both kinds share this table, so a menu mode and a selection with the same name also
        // collide. The raw pointers stay valid because document_ is held alongside them.
        if (!nodes_.emplace(FoldCase(name), entry).second)
          throw EResourceError(Format("Resource file \"%s\" contains more than one menu mode or selection with the name \"%s\"",
                                      {file_name, name}));
      } else if (kind_name == "variable") {
        // Stays Null when there is no readable "value" attribute. Unlike the other tables, a
        // repeated variable name raises no error here.
        Variant value = Variant::Null();
        std::string text;
        for (xmlAttr* attr = entry->properties; attr; attr = attr->next)
          if (std::strcmp(reinterpret_cast<const char*>(attr->name), "value") == 0 &&
              AttributeValue(doc, attr, text))
            value = Variant(text);
        variables_->SetValue(name, value);
      } else {
        auto item = TDictionary::CreateUncounted();
        // Defaults go in first so that attributes can overwrite them: a colour with just r="40"
        // ends up with r 40 and 255 for a, g and b.
        for (const Default& d : kDefaults)
          if (kind_name == d.kind) item->SetValue(d.name, Variant(d.value));
        item->SetValue("type", Variant(kind));
        std::string value;
        // Empty attributes are passed over, so size="" on a font keeps the default 18.
        for (xmlAttr* attr = entry->properties; attr; attr = attr->next)
          if (AttributeValue(doc, attr, value) && !value.empty())
            item->SetValue(reinterpret_cast<const char*>(attr->name), Variant(value));
        if (!resources_.emplace(FoldCase(name), std::move(item)).second)
          throw EResourceError(Format("Resource file \"%s\" contains more than one resource with the name \"%s\"",
                                      {file_name, name}));
      }
    }
  }
  // One ready dictionary per resource kind, holding nothing but its defaults and "type"; Find
  // copies it when a name is not found.
  for (const char* kind : kResourceKinds) {
    auto item = TDictionary::CreateUncounted();
    for (const Default& d : kDefaults)
      if (std::string_view(kind) == d.kind) item->SetValue(d.name, Variant(d.value));
    item->SetValue("type", Variant(kind));
    defaults_.emplace(kind, std::move(item));
  }
}

TResourceList::~TResourceList() = default;

ComPtr<TDictionary> TResourceList::Find(std::string_view name, std::string_view kind, bool use_defaults) const {
  const TDictionary* found = nullptr;
  if (auto it = resources_.find(FoldCase(name)); it != resources_.end()) {
    // Resource kinds share one table, so the type decides whether the entry counts: asking for a
    // colour by the name of a font is a miss.
    const Variant type = it->second->GetValue("type");
    if (type.vt() == VT_BSTR && SameText(type.str(), kind)) found = it->second.get();
  }
  if (!found && use_defaults)
    if (auto it = defaults_.find(FoldCase(kind)); it != defaults_.end()) found = it->second.get();
  if (!found) return nullptr;
  // Stored dictionaries are uncounted and owned by their unique_ptr, so callers get a counted copy
  // they may keep and change.
  ComPtr<TDictionary> copy = TDictionary::CreateCounted();
  copy->CopyFrom(const_cast<TDictionary*>(found));
  return copy;
}

ComPtr<TDictionary> TResourceList::Lookup(std::string_view name, std::string_view kind, std::string_view fallback,
                                          bool use_defaults) const {
  std::string n = Trim(name);
  const std::string fallback_name = Trim(fallback);
  // The fallback replaces an empty name only; a name that is given but unknown does not reach it.
  if (n.empty()) n = fallback_name;
  std::vector<std::pair<std::string, std::string>> parameters;
  const size_t open = n.find('(');
  // Parameters need a closing parenthesis at the very end; otherwise the whole text is looked up
  // as a name. With one there, the search for close cannot fail.
  if (open != std::string::npos && !n.empty() && n.back() == ')') {
    const size_t close = n.find(')', open + 1);
    parameters = ParseResourceParameters(std::string_view(n).substr(open + 1, close - open - 1));
    n = Trim(std::string_view(n).substr(0, open));
    // Parameters without a name, as in "(r=255)", modify the fallback resource. The inner call
    // passes an empty fallback, so it goes no deeper, and takes no defaults, so a miss is noticed.
    // Then the code below applies the parameters to the kind's defaults, if use_defaults allows
    // them.
    if (n.empty() && !fallback_name.empty()) {
      if (ComPtr<TDictionary> base = Lookup(fallback_name, kind, "", false)) {
        for (const auto& [key, value] : parameters) base->SetValue(key, Variant(value));
        return base;
      }
    }
  }
  // For "title(size=30)" this finds title, and the loop sets size to 30 on the copy. A miss stays
  // null and the parameters are dropped.
  ComPtr<TDictionary> result = Find(n, kind, use_defaults);
  if (result)
    for (const auto& [key, value] : parameters) result->SetValue(key, Variant(value));
  return result;
}

TXMLNodeWrapper TResourceList::FindNode(std::string_view name) const {
  auto it = nodes_.find(FoldCase(name));
  if (it == nodes_.end()) return {};
  // Sharing document_ is what keeps the element valid after this list is gone.
  return {document_, it->second};
}

bool TResourceList::HasVariable(std::string_view name) const { return variables_->HasName(name); }

Variant TResourceList::GetVariable(std::string_view name, const Variant& def) const {
  // def is used only when FindValue finds no entry; a value that is found is returned as it is,
  // even a Null.
  const Variant* value = variables_->FindValue(name);
  return value ? *value : def;
}

std::string TResourceList::Folder() const {
  // The slash is kept so that a file name can be appended directly: "/themes/a/default.resources"
  // gives "/themes/a/". A name without a slash gives an empty string.
  const size_t slash = file_name_.find_last_of('/');
  return slash == std::string::npos ? std::string() : file_name_.substr(0, slash + 1);
}
