// The suite's own play lists and smart play lists, read against the media library.
#include <map>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "foundation/player_utils.h"
#include "foundation/text_utils.h"
#include "foundation/xml/xml_binding.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "players/video/playlists/playlist_files.h"
#include "players/video/playlists/playlist_loaders.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::playlists::AddEntry;
using solvan::playlists::IsBareSectionName;
using solvan::playlists::SetValue;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// The library of one load, with each section it opened once.
class TLibrarySections {
 public:
  // A library that cannot be created is not an error here: the pointer stays null, Available
  // returns false and Open finds nothing, so each loader decides for itself what to do without it.
  TLibrarySections() {
    try {
      library_ = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    } catch (const std::exception&) {
      library_ = nullptr;
    }
  }
  bool Available() const { return library_ != nullptr; }

  // The section of that bare name in the library folder; nil when it is a
  // path, missing, or cannot be opened.
  ComPtr<ISLSection> Open(const std::string& name) {
    // The name comes from the play list's text. One with a path in it is turned away before the
    // library sees it.
    if (!library_ || !IsBareSectionName(name)) return nullptr;
    // "Music" and "MUSIC" fold to the same key and share one opened section.
    const std::string key = FoldCase(name);
    auto it = sections_.find(key);
    if (it != sections_.end()) return it->second;
    ComPtr<ISLSection> section;
    if (FAILED(library_->OpenSection(name, VARIANT_FALSE, section.put()))) section = nullptr;
    // Failures are stored as null too, so a list with 5,000 entries from a missing section tries
    // to open it once, not 5,000 times.
    sections_[key] = section;
    return section;
  }

 private:
  ComPtr<ISolvanLibrary> library_;
  std::map<std::string, ComPtr<ISLSection>> sections_;
};

// The root of an XML play list when it is named so and has children.
ComPtr<IXMLNode> ListRoot(const std::string& path, const char* name) {
  ComPtr<IXMLDocument> document = LoadXMLDocument(path);
  ComPtr<IXMLNode> root = document->GetDocumentElement();
  // The root's name must match exactly, including case. A null result makes the loaders return an
  // empty list, not an error.
  if (!root || root->GetNodeName() != name || !root->GetHasChildNodes()) return nullptr;
  return root;
}

// Reads one text property through a pointer to its getter, so a failing getter goes through
// OleCheck like any other call.
std::string ItemText(ISLItem* item, HRESULT (ISLItem::*get)(std::string*)) {
  std::string text;
  OleCheck((item->*get)(&text));
  return text;
}

// An entry made of a library item: its tags, then what the library knows.
void AddLibraryEntry(ISolvanItemList* list, ISLItem* item, const std::string& section) {
  ComPtr<ISolvanItem> entry = AddEntry(list, nullptr);
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  // The tags go in first and the library's own values are set after them, so a tag is never
  // written over a value set below.
  if (tags) OleCheck(entry->CopyFrom(tags.get()));
  int32_t id = 0;
  OleCheck(item->get_ID(&id));
  SetValue(entry.get(), "caption", Variant(ItemText(item, &ISLItem::get_Name)));
  SetValue(entry.get(), "file", Variant(ItemText(item, &ISLItem::get_Location)));
  SetValue(entry.get(), "image", Variant(ItemText(item, &ISLItem::get_Image)));
  SetValue(entry.get(), "id", Variant(id));
  SetValue(entry.get(), "external-id", Variant(ItemText(item, &ISLItem::get_ExternalID)));
  SetValue(entry.get(), "section", Variant(section));
  // Marks the entry as known to the library; the fallback in TSolvanPlayListLoader::Load sets true
  // instead.
  SetValue(entry.get(), "is-foreign", Variant(false));
}

// Turns an id attribute into a number and gives 0 for anything unusable. " 42 " gives 42; "" and
// "4x" give 0 at the test below. "4294967295" has ten characters and passes that test, but
// overflows in stoi and gives 0 through the catch.
int32_t IdOf(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789-") != std::string::npos) return 0;
  try {
    return std::stoi(t);
  } catch (const std::exception&) {
    return 0;
  }
}

// Looks up by id first and by location second. The id alone decides when no file is named;
// otherwise the item must also have that location.
ComPtr<ISLItem> FindInSection(ISLSection* section, int32_t id, const std::string& file) {
  ComPtr<ISLItem> item;
  OleCheck(section->FindItemByID(id, item.put()));
  // An id can belong to another item by now. If id 7 is found but its location differs from the
  // file in the list, the item is dropped and the search by location takes over.
  if (item && !file.empty() && !SameText(ItemText(item.get(), &ISLItem::get_Location), file)) item = nullptr;
  if (!item && !file.empty()) {
    ComPtr<ISLItemList> hits;
    // The location is folded before the search, in line with the comparison above, which ignores
    // case.
    OleCheck(section->SearchLocation(FoldCase(file), hits.put()));
    int32_t count = 0;
    if (hits) OleCheck(hits->get_Count(&count));
    // Several items may share a location; the first hit is taken.
    if (count > 0) OleCheck(hits->get_Items(0, item.put()));
  }
  return item;
}

}  // namespace

namespace solvan::playlists {

// "Music" passes. An empty name, "sub/Music", "sub\Music" and any name containing ".." do not, so
// "Rock..Pop" is refused as well.
bool IsBareSectionName(const std::string& section) {
  return !section.empty() && section.find_first_of("/\\") == std::string::npos &&
         section.find("..") == std::string::npos;
}

}  // namespace solvan::playlists

// Makes one entry for each "item" element, in the order of the file. An entry found in the library
// takes its values from there; any other is built from the attributes in the list.
void TSolvanPlayListLoader::Load(ISolvanItem*, const std::string& path, ComPtr<ISolvanItemList>& list) {
  // Created before anything can return, so a list with the wrong root still gives the caller an
  // empty list instead of null.
  list = TSolvanItemList::Create();
  ComPtr<IXMLNode> root = ListRoot(path, "playlist");
  if (!root) return;
  // Without the library its entries still play as the files they name: a
  // saved queue of plain files must not load empty.
  TLibrarySections library;
  for (const ComPtr<IXMLNode>& node : root->GetChildElements()) {
    if (node->GetNodeName() != "item") continue;
    const std::string id = node->HasAttribute("id") ? node->GetAttribute("id") : "0";
    const std::string section = node->GetAttribute("section");
    const std::string file = node->GetAttribute("file");
    ComPtr<ISLItem> item;
    // An entry without a section never touches the library and goes straight to the fallback. So
    // does one whose section does not open or does not hold the item.
    if (!section.empty()) {
      if (ComPtr<ISLSection> opened = library.Open(section)) item = FindInSection(opened.get(), IdOf(id), file);
    }
    if (item) {
      AddLibraryEntry(list.get(), item.get(), section);
      continue;
    }
    std::string title = node->GetAttribute("title");
    // Without a title the file's name serves as both caption and title.
    if (title.empty()) title = ExtractWideFileTitle(file);
    ComPtr<ISolvanItem> entry = AddEntry(list.get(), nullptr);
    SetValue(entry.get(), "caption", Variant(title));
    SetValue(entry.get(), "title", Variant(title));
    SetValue(entry.get(), "file", Variant(file));
    SetValue(entry.get(), "artist", Variant(node->GetAttribute("artist")));
    SetValue(entry.get(), "is-foreign", Variant(true));
  }
}

// Each "item" element is a query, not an entry: its filter runs against its section and every hit
// becomes an entry.
void TSolvanSmartPlayListLoader::Load(ISolvanItem*, const std::string& path, ComPtr<ISolvanItemList>& list) {
  list = TSolvanItemList::Create();
  ComPtr<IXMLNode> root = ListRoot(path, "smartplaylist");
  if (!root) return;
  TLibrarySections library;
  // Unlike the own play lists, a smart list names no files to fall back on, so without the library
  // it stays empty.
  if (!library.Available()) return;
  for (const ComPtr<IXMLNode>& node : root->GetChildElements()) {
    if (node->GetNodeName() != "item") continue;
    const std::string section = node->GetAttribute("section");
    const std::string filter = node->GetAttribute("filter");
    // Trim is used only for the test; section and filter are passed on as written.
    if (Trim(section).empty() || Trim(filter).empty()) continue;
    ComPtr<ISLSection> opened = library.Open(section);
    // A section that does not open drops only this query; the others still run.
    if (!opened) continue;
    // The library runs the filter as one read-only statement.
    ComPtr<ISLItemList> hits;
    OleCheck(opened->CustomSearch(filter, 0, 0, 0, 0, node->GetAttribute("order"), nullptr, hits.put()));
    if (!hits) continue;
    int32_t count = 0;
    OleCheck(hits->get_Count(&count));
    // Hits are added in the order the library returns them. Nothing removes duplicates, so an item
    // that matches two queries appears twice.
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISLItem> item;
      OleCheck(hits->get_Items(i, item.put()));
      if (item) AddLibraryEntry(list.get(), item.get(), section);
    }
  }
}

// Registers one loader object for each key. The two loaders defined here can serve any number of
// loads, since their library and sections live inside a single Load call.
void RegisterPlayListLoaders() {
  RegisterPlayListLoader("playlist", solvan::com::MakeCom<TSolvanPlayListLoader>());
  RegisterPlayListLoader("smart-playlist", solvan::com::MakeCom<TSolvanSmartPlayListLoader>());
  RegisterPlayListLoader("pls", solvan::com::MakeCom<TPLSPlayListLoader>());
  RegisterPlayListLoader("m3u", solvan::com::MakeCom<TM3UPlayListLoader>());
  RegisterPlayListLoader("asx", solvan::com::MakeCom<TASXPlayListLoader>());
  RegisterPlayListLoader("wpl", solvan::com::MakeCom<TWPLPlayListLoader>());
  RegisterPlayListLoader("txt", solvan::com::MakeCom<TTXTPlayListLoader>());
  RegisterPlayListLoader("mpl", solvan::com::MakeCom<TMPLPlayListLoader>());
  RegisterPlayListLoader("wavelander", solvan::com::MakeCom<TWavelanderPlayListLoader>());
}
