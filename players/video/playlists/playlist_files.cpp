/*
 * Supplies the steps the play-list loaders share: a file on disk becomes decoded lines, a list
 * gains entries, and values go into and out of those entries. Reading keeps the raw bytes apart
 * from the decoded text, so a caller can parse the same file both ways from one read. Results of
 * list and item calls go through OleCheck, while a file that cannot be opened raises a
 * runtime_error. Nothing here holds state between calls.
 */
#include "players/video/playlists/playlist_files.h"

#include <glib.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "foundation/xml/xml_binding.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace solvan::playlists {

std::vector<std::string> ReadListLines(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to open \"" + path + "\" : " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  // tellg answers -1 on failure, which is clamped to 0 so it cannot turn into a huge size. The
  // buffer is cut to what was really read afterwards.
  std::string text(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // Copied before the byte-order mark goes and before any decoding, so the caller sees the file
  // unchanged.
  if (bytes != nullptr) *bytes = text;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    text = solvan::text::Cp1252ToUtf8(text);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF is one break: "a\r\nb" gives "a" and "b". Two LFs in a row give an empty line between
    // them, so callers must expect empty lines.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Keeps a last line that has no break after it; a file ending in a break gains no extra empty
  // line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

ComPtr<ISolvanItem> AddEntry(ISolvanItemList* list, ISolvanItem* source) {
  ComPtr<ISolvanItem> entry;
  OleCheck(list->AddNew(entry.put()));
  if (source != nullptr) OleCheck(entry->CopyFrom(source));
  return entry;
}

void SetValue(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

std::string TextValue(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
}

std::string AttributeIgnoringCase(IXMLNode* node, const std::string& name) {
  auto* object = dynamic_cast<xml_binding::NodeObject*>(node);
  if (object == nullptr) return node->GetAttribute(name);
  for (xmlAttr* a = static_cast<xmlNode*>(object->xml())->properties; a != nullptr; a = a->next) {
    // The first attribute that matches in document order wins, even when its value is empty.
    if (!solvan::text::SameText(reinterpret_cast<const char*>(a->name), name)) continue;
    xmlChar* value = xmlNodeListGetString(a->doc, a->children, 1);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    // xmlNodeListGetString hands over an allocated string, so it is copied into text first and
    // then freed here.
    xmlFree(value);
    return text;
  }
  return {};
}

}  // namespace solvan::playlists
