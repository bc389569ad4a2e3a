#include "tv/tuner/library/frequencies/frequency_lists.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"

using solvan::com::ComPtr;
using solvan::files::MatchesFileMask;
using solvan::oleauto::Variant;

namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

std::string Text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

// The files of the folder (not its subfolders) that match the mask, by name:
// a Linux folder lists in no fixed order.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& mask) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (MatchesFileMask(name, mask)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (auto& name : names) name = folder + name;
  return names;
}

// A frequency list document, or null when the file does not read as XML.
// Nothing is fetched: no network, no external entity, no DTD.
Doc LoadList(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// The element children of a node, in document order. Comments and text have
// no attributes, so they stand for no entry.
std::vector<xmlNode*> Elements(xmlNode* node) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

std::vector<xmlNode*> Sources(xmlDoc* doc) {
  std::vector<xmlNode*> out;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root || Text(root->name) != "frequencies") return out;
  for (xmlNode* c : Elements(root))
    if (Text(c->name) == "source") out.push_back(c);
  return out;
}

std::string AttrValue(xmlDoc* doc, xmlAttr* a) {
  xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
  std::string s = Text(v);
  xmlFree(v);
  return s;
}

// XPath's normalize-space: blanks trimmed, each inner run made one blank.
std::string NormalizeSpace(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// An item of the element's attributes, name to text, in document order.
ComPtr<TDictionary> ItemOf(xmlDoc* doc, xmlNode* element) {
  auto item = TDictionary::CreateCounted();
  for (xmlAttr* a = element->properties; a; a = a->next) item->SetValue(Text(a->name), Variant(AttrValue(doc, a)));
  return item;
}

// A new item with the entry's values, then the variant's (replacing any of
// the same name).
ComPtr<ISolvanItem> Combined(TDictionary& entry, TDictionary& variant) {
  auto item = TDictionary::CreateCounted();
  for (int32_t i = 0; i < entry.Count(); ++i) item->SetValue(entry.GetName(i), entry.GetValueAt(i));
  for (int32_t i = 0; i < variant.Count(); ++i) item->SetValue(variant.GetName(i), variant.GetValueAt(i));
  return item;
}

xmlNode* FirstChild(xmlNode* node, const std::string& name) {
  for (xmlNode* c : Elements(node))
    if (Text(c->name) == name) return c;
  return nullptr;
}

}  // namespace

std::unique_ptr<TStringList> GetFrequencySourceNames(const std::string& folder, const std::string& mask) {
  auto names = std::make_unique<TStringList>();
  for (const std::string& file : MatchingFiles(folder, mask)) {
    Doc doc = LoadList(file);
    if (!doc) continue;
    for (xmlNode* source : Sources(doc.get())) {
      std::string name;
      for (xmlAttr* a = source->properties; a; a = a->next)
        if (solvan::text::SameText(Text(a->name), "name")) {
          name = AttrValue(doc.get(), a);
          break;
        }
      names->Add(name);
    }
  }
  return names;
}

ComPtr<ISolvanItemList> LoadFrequencies(const std::string& folder, const std::string& mask,
                                        const std::string& name, bool* found) {
  auto result = TSolvanItemList::Create();
  if (found) *found = false;
  // Variants found in one file stay for the files after it.
  std::vector<ComPtr<TDictionary>> variants;
  for (const std::string& file : MatchingFiles(folder, mask)) {
    Doc doc = LoadList(file);
    if (!doc) continue;
    xmlNode* source = nullptr;
    for (xmlNode* s : Sources(doc.get())) {
      xmlAttr* a = xmlHasProp(s, reinterpret_cast<const xmlChar*>("name"));
      if (a && a->type == XML_ATTRIBUTE_NODE && NormalizeSpace(AttrValue(doc.get(), a)) == name) {
        source = s;
        break;
      }
    }
    if (!source) {
      DebugTraceFmt("Cannot find %s", {name});
      continue;
    }
    if (found) *found = true;
    if (xmlNode* sr = FirstChild(source, "sr"))
      for (xmlNode* v : Elements(sr)) variants.push_back(ItemOf(doc.get(), v));
    const std::vector<xmlNode*> children = Elements(source);
    if (children.empty()) {
      DebugTraceFmt("Cannot find frequencies for %s", {name});
      continue;
    }
    for (xmlNode* child : children) {
      ComPtr<TDictionary> entry = ItemOf(doc.get(), child);
      if (variants.empty()) {
        result->Add(entry.get());
      } else if (entry->Count() > 0) {
        for (const auto& variant : variants) result->Add(Combined(*entry, *variant).get());
      }
    }
  }
  return result;
}

std::string solvan::tv::FrequencyListFolder() { return GetRootFolder() + "tv/tuning/"; }
