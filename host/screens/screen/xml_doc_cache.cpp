/*
 * Loads XML files into shared documents and keeps recent ones in memory. A request goes through
 * the entry list first; on a miss the bytes are read, parsed, resolved against the condition and
 * put in front. Failures leave as exceptions before the list is touched, so a bad file is never
 * cached.
 */
#include "host/screens/screen/xml_doc_cache.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "host/screens/xml/conditional_xml.h"

using solvan::text::SameText;
using solvan::text::Trim;
using solvan::screens::ParseXMLFile;
using solvan::screens::XMLDocCache;

namespace {

TXMLDocument Own(xmlDocPtr doc) { return TXMLDocument(doc, [](xmlDocPtr d) { xmlFreeDoc(d); }); }

std::unique_ptr<TXMLDocCache>& Instance() {
  static std::unique_ptr<TXMLDocCache> cache;
  return cache;
}

}  // namespace

TXMLDocument solvan::screens::ParseXMLFile(const std::string& file_name) {
  // Read the bytes first: a missing file gets the system's reason, not the
  // parser's guess at an external entity.
  std::ifstream in(file_name, std::ios::binary);
  // errno may still be 0 after a failed open, which would give a message about success, so ENOENT
  // stands in.
  if (!in) throw std::runtime_error(std::strerror(errno != 0 ? errno : ENOENT));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Clears what an earlier parse left behind, so the reason given below belongs to this file.
  xmlResetLastError();
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), file_name.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    std::string reason = "Not a valid XML document";
    if (const xmlError* e = xmlGetLastError(); e != nullptr && e->message != nullptr)
      reason = Trim(e->message) + " (line " + std::to_string(e->line) + ")";
    if (doc != nullptr) xmlFreeDoc(doc);
    throw std::runtime_error(reason);
  }
  return Own(doc);
}

TXMLDocument solvan::screens::CopyDocument(const TXMLDocument& document) {
  xmlDocPtr copy = document ? xmlCopyDoc(document.get(), 1) : nullptr;
  if (copy == nullptr) throw std::runtime_error("Out of memory copying an XML document");
  return Own(copy);
}

// With at least 2, halving in GetDocument keeps at least one entry, the document just inserted.
TXMLDocCache::TXMLDocCache(int capacity) : capacity_(capacity < 2 ? 2 : capacity) {}

TXMLDocument TXMLDocCache::GetDocument(const std::string& file_name, ISolvanItem* condition) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!SameText(entries_[i].first, file_name)) continue;
    if (i != 0) std::swap(entries_[i], entries_[0]);
    if (DebugLogger) DebugLogger->LogFmt("Got XML from cache : \"%s\"", {file_name});
    return entries_[0].second;
  }
  TXMLDocument doc = ParseXMLFile(file_name);
  ProcessXML(doc.get(), condition);
  entries_.insert(entries_.begin(), {file_name, doc});
  // Example: with a capacity of 20 the 21st document cuts the list to 10, so trimming does not
  // recur on each miss.
  if (Count() > capacity_) entries_.resize(static_cast<size_t>(capacity_ / 2));
  return doc;
}

void TXMLDocCache::Clear() { entries_.clear(); }

std::vector<std::string> TXMLDocCache::FileNames() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

void solvan::screens::SetXMLDocCache(int capacity) {
  // A new cache replaces the old one and starts empty; documents still held elsewhere live on.
  if (capacity > 0)
    Instance() = std::make_unique<TXMLDocCache>(capacity);
  else
    Instance().reset();
}

TXMLDocCache* solvan::screens::XMLDocCache() { return Instance().get(); }

void ClearXMLDocCache() {
  if (TXMLDocCache* cache = XMLDocCache()) cache->Clear();
}
