// The file formats: PLS, M3U, ASX, WPL, TXT and MPL.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/player_utils.h"
#include "foundation/text_utils.h"
#include "foundation/xml/xml_binding.h"
#include "foundation/xml/xml_to_item.h"
#include "platform/inifile/ini_file.h"
#include "players/video/playlists/playlist_files.h"
#include "players/video/playlists/playlist_loaders.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::ini::LoadIniFile;
using solvan::ini::TIniDocument;
using solvan::oleauto::Variant;
using solvan::playlists::AddEntry;
using solvan::playlists::AttributeIgnoringCase;
using solvan::playlists::ReadListLines;
using solvan::playlists::SetValue;
using solvan::playlists::TextValue;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// Compares only as many bytes as the prefix has, ignoring case; a text shorter than the prefix
// never matches.
bool StartsWithText(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

bool IsBlank(const std::string& text) { return Trim(text).empty(); }

// The highest n of a "File<n>" key of the section: the list holds no more entries.
int32_t HighestFileKey(const TIniDocument& ini) {
  int32_t highest = 0;
  for (const std::string& key : ini.KeyNames("playlist")) {
    // Lets through "file" plus one to ten characters, which the next check limits to digits. Keys
    // File1, File3 and File12 give 12, so gaps in the numbering do not lower the result.
    if (key.size() < 5 || key.size() > 14 || !StartsWithText(key, "file")) continue;
    const std::string digits = key.substr(4);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // Ten digits always fit a long long but not always an int32_t, so the value is clamped before
    // it is narrowed: File9999999999 counts as INT32_MAX.
    highest = std::max<int32_t>(highest, static_cast<int32_t>(std::min(std::strtoll(digits.c_str(), nullptr, 10),
                                                                          static_cast<long long>(INT32_MAX))));
  }
  return highest;
}

// "#EXTINF:<length>,<artist> - <title>", each part optional.
struct TExtInf {
  std::string length, artist, title;
};

// Cuts the line from left to right, each split leaving the remainder in rest. "#EXTINF:" is 8
// characters long, so "#EXTINF:215,Band - Song" leaves "215,Band - Song", which becomes length
// "215", artist "Band" and title "Song". A line with nothing after the colon gives three empty
// parts.
TExtInf ReadExtInf(const std::string& line) {
  TExtInf info;
  std::string rest = line.size() > 8 ? line.substr(8) : std::string();
  SplitOffField(rest, ",", info.length, true);
  SplitOffField(rest, " - ", info.artist, true);
  info.title = Trim(rest);
  return info;
}

ComPtr<ISolvanItemList> NewList() { return TSolvanItemList::Create(); }

// A new entry with an empty "image" that the template may replace.
ComPtr<ISolvanItem> AddImageEntry(ISolvanItemList* list, ISolvanItem* source) {
  // The template is held back from AddEntry and copied only after the empty image is set. In the
  // other order the empty value would wipe out the template's image.
  ComPtr<ISolvanItem> entry = AddEntry(list, nullptr);
  SetValue(entry.get(), "image", Variant(""));
  if (source != nullptr) OleCheck(entry->CopyFrom(source));
  return entry;
}

}  // namespace

void TPLSPlayListLoader::Load(ISolvanItem* source, const std::string& path, ComPtr<ISolvanItemList>& list) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("The file does not exist");
  const TIniDocument ini = LoadIniFile(path);
  // Made only after the file has been checked and parsed, so a failure up to here leaves the
  // caller's list as it was.
  list = NewList();
  // The declared count may be anything: no more than the keys that are there.
  const int32_t count = std::min(ini.ReadInteger("playlist", "NumberOfEntries", 0), HighestFileKey(ini));
  // With NumberOfEntries=1000 and File3 as the highest key, the loop runs three times. A missing
  // or negative NumberOfEntries gives no entries at all.
  for (int32_t i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    const std::string file = ini.ReadString("playlist", "File" + n, "");
    // A gap in the numbering is skipped and does not end the list: File1 and File3 with no File2
    // give two entries.
    if (file.empty()) continue;
    std::string title = Trim(ini.ReadString("playlist", "Title" + n, ""));
    const std::string length = Trim(ini.ReadString("playlist", "Length" + n, ""));
    ComPtr<ISolvanItem> entry = AddImageEntry(list.get(), source);
    const std::string resolved = ResolvePlayListEntryPath(path, file);
    SetValue(entry.get(), "file", Variant(resolved));
    // Written only when the file gives a length, so one from the template survives otherwise.
    if (!length.empty()) SetValue(entry.get(), "length", Variant(length));
    std::string artist;
    if (!title.empty()) {
      // Drops a leading part in brackets before looking for the artist: "(3) Band - Song" becomes
      // " Band - Song", which then splits into artist and title "Song". Without a closing bracket
      // the title stays whole.
      if (title[0] == '(') {
        const size_t close = title.find(')');
        if (close != std::string::npos) title.erase(0, close + 1);
      }
      std::string head;
      if (SplitOffField(title, " - ", head, true)) artist = head;
      title = Trim(title);
    } else {
      // With no title in the list the name comes from the resolved path, and the artist stays
      // empty.
      title = ExtractWideFileTitle(resolved);
    }
    SetValue(entry.get(), "caption", Variant(title));
    SetValue(entry.get(), "title", Variant(title));
    // Set even when empty, so an artist from the template does not stay on a track it does not
    // belong to.
    SetValue(entry.get(), "artist", Variant(artist));
    SetValue(entry.get(), "is-foreign", Variant(true));
  }
}

void TM3UPlayListLoader::Load(ISolvanItem* source, const std::string& path, ComPtr<ISolvanItemList>& list) {
  std::string bytes;
  const std::vector<std::string> lines = ReadListLines(path, &bytes);
  // Tests the raw bytes and not the lines: a file holding just a byte-order mark has no lines but
  // is not empty, and loads as an empty list.
  if (bytes.empty()) throw std::runtime_error("The play list \"" + path + "\" is empty");
  list = NewList();
  // Both forms of the format make their entries here, so paths are resolved against the list's own
  // path and the template is applied the same way in each.
  auto add = [&](const std::string& line) {
    ComPtr<ISolvanItem> entry = AddImageEntry(list.get(), source);
    SetValue(entry.get(), "file", Variant(ResolvePlayListEntryPath(path, line)));
    return entry;
  };
  // The header must match in exact case once blanks around it are trimmed. Without it the lines
  // are taken as plain paths, and titles come from the file names.
  if (lines.empty() || Trim(lines[0]) != "#EXTM3U") {
    for (const std::string& line : lines) {
      if (IsBlank(line)) continue;
      ComPtr<ISolvanItem> entry = add(line);
      SetValue(entry.get(), "title", Variant(ExtractWideFileTitle(line)));
      SetValue(entry.get(), "is-foreign", Variant(true));
    }
    return;
  }
  // The header and one line are no list.
  if (lines.size() <= 2) return;
  // Carries what an #EXTINF line said forward to the next path line. Blank lines in between do not
  // lose it, and a second #EXTINF replaces the first.
  TExtInf info;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (StartsWithText(line, "#EXTINF")) {
      info = ReadExtInf(line);
      continue;
    }
    if (IsBlank(line)) continue;
    ComPtr<ISolvanItem> entry = add(line);
    // A missing length leaves the template's value alone, whereas title, caption and artist are
    // overwritten for every entry.
    if (!info.length.empty()) SetValue(entry.get(), "length", Variant(info.length));
    const std::string title = info.title.empty() ? ExtractWideFileTitle(line) : info.title;
    SetValue(entry.get(), "title", Variant(title));
    SetValue(entry.get(), "caption", Variant(title));
    SetValue(entry.get(), "artist", Variant(info.artist));
    SetValue(entry.get(), "is-foreign", Variant(true));
    // Cleared once used; otherwise a path with no #EXTINF of its own would take the title, artist
    // and length of the one before.
    info = {};
  }
}

void TASXPlayListLoader::Load(ISolvanItem* source, const std::string& path, ComPtr<ISolvanItemList>& list) {
  std::string bytes;  // the flattening reads the encoding the document declares
  const std::vector<std::string> lines = ReadListLines(path, &bytes);
  list = NewList();
  // The single entry is added before anything is parsed, so the list holds one entry carrying the
  // template's values even when no address is found below.
  ComPtr<ISolvanItem> entry = AddEntry(list.get(), source);
  for (const std::string& line : lines) {
    // The first line that starts with "mms:" settles the matter: it becomes the file as it stands,
    // the XML is never parsed, and no title or caption is set.
    if (StartsWithText(line, "mms:")) {
      SetValue(entry.get(), "file", Variant(line));
      return;
    }
  }
  ComPtr<TDictionary> flat = XMLToItem(bytes);
  if (!flat) return;
  // Nested elements and attributes are reached by dotted names. The entry's own address comes
  // first; one on the asx element itself is used only when that is empty, and is marked with
  // "ref-is-asx".
  std::string file = TextValue(flat.get(), "asx.entry.href");
  if (!file.empty()) {
    SetValue(entry.get(), "file", Variant(file));
  } else if (file = TextValue(flat.get(), "asx.href"); !file.empty()) {
    SetValue(entry.get(), "file", Variant(file));
    SetValue(entry.get(), "ref-is-asx", Variant("Yes"));
  }
  std::string title = TextValue(flat.get(), "asx.entry.title");
  // Here file holds whichever address was found, or is empty when neither was there.
  if (title.empty()) title = ExtractWideFileTitle(file);
  SetValue(entry.get(), "title", Variant(title));
  // A file of text alone (a bare address) names what to play.
  if (flat->Count() == 1 && flat->GetName(0).empty()) {
    // An exception while taking the value is dropped, so the entry stays in the list and still
    // gets its caption.
    try {
      SetValue(entry.get(), "file", flat->GetValueAt(0));
    } catch (const std::exception&) {
    }
  }
  SetValue(entry.get(), "caption", Variant(title));
}

void TWPLPlayListLoader::Load(ISolvanItem* source, const std::string& path, ComPtr<ISolvanItemList>& list) {
  ComPtr<IXMLDocument> document = LoadXMLDocument(path);
  ComPtr<IXMLNode> root = document->GetDocumentElement();
  if (!root || !root->GetHasChildNodes()) throw std::runtime_error("WPL Playlist: No root element");
  ComPtr<IXMLNode> body = root->FindChildElement("body");
  if (!body) throw std::runtime_error("BODY node not found");
  ComPtr<IXMLNode> seq = body->FindChildElement("seq");
  if (!seq) throw std::runtime_error("SEQ node not found");
  if (!seq->GetHasChildNodes()) throw std::runtime_error("Playlist empty");
  // The structure checks all come before this, so a malformed document raises an error without
  // replacing the caller's list.
  list = NewList();
  // Each child element of seq gives one entry, whatever its name. One without a src attribute
  // gives an entry with an empty file.
  for (const ComPtr<IXMLNode>& media : seq->GetChildElements()) {
    ComPtr<ISolvanItem> entry = AddEntry(list.get(), source);
    const std::string file = AttributeIgnoringCase(media.get(), "src");
    SetValue(entry.get(), "file", Variant(file));
    SetValue(entry.get(), "caption", Variant(ExtractWideFileTitle(file)));
    SetValue(entry.get(), "title", Variant(ExtractWideFileTitle(file)));
    SetValue(entry.get(), "is-foreign", Variant(true));
  }
}

namespace {

// A line with n tabs gives n + 1 fields, empty ones included: "a\t\tb" gives "a", "" and "b". The
// result always has at least one field, which is why the caller may read columns[0] unchecked.
std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

void TTXTPlayListLoader::Load(ISolvanItem* source, const std::string& path, ComPtr<ISolvanItemList>& list) {
  const std::vector<std::string> lines = ReadListLines(path);
  list = NewList();
  // A header needs at least one row after it. This and the check on the first column leave an
  // empty list and raise no error.
  if (lines.size() < 2) return;
  const std::vector<std::string> columns = SplitAtTabs(lines[0]);
  if (!SameText(columns[0], "Name")) return;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = SplitAtTabs(lines[i]);
    if (fields.size() > columns.size()) {
      // A broken export ends the list quietly with what was read.
      DebugTrace("TXT play list \"" + path + "\" line " + std::to_string(i + 1) + " has " +
                 std::to_string(fields.size()) + " fields for " + std::to_string(columns.size()) + " columns");
      return;
    }
    ComPtr<TDictionary> values = TDictionary::CreateCounted();
    // The field count was checked above, so columns[n] stays in range. A row shorter than the
    // header just fills its first columns.
    for (size_t n = 0; n < fields.size(); ++n) values->SetValue(columns[n], Variant(fields[n]));
    ComPtr<ISolvanItem> entry = AddEntry(list.get(), source);
    // Copied after the template, so a column of the row wins over a template value of the same
    // name. The calls below then repeat some columns under the names file, caption and rating.
    OleCheck(entry->CopyFrom(values.get()));
    SetValue(entry.get(), "file", Variant(TextValue(values.get(), "location")));
    SetValue(entry.get(), "caption", Variant(TextValue(values.get(), "name")));
    SetValue(entry.get(), "rating", Variant(TextValue(values.get(), "my rating")));
    SetValue(entry.get(), "is-foreign", Variant(true));
  }
}

// The template is not used: entries hold just what the document gives. The list is replaced once
// the document has loaded, and stays empty when there is no root element.
void TMPLPlayListLoader::Load(ISolvanItem*, const std::string& path, ComPtr<ISolvanItemList>& list) {
  ComPtr<IXMLDocument> document = LoadXMLDocument(path);
  list = NewList();
  ComPtr<IXMLNode> root = document->GetDocumentElement();
  if (!root) return;
  for (const ComPtr<IXMLNode>& item : root->GetChildElements()) {
    if (!SameText(item->GetNodeName(), "item")) continue;
    ComPtr<ISolvanItem> entry = AddEntry(list.get(), nullptr);
    for (const ComPtr<IXMLNode>& field : item->GetChildElements()) {
      if (!SameText(field->GetNodeName(), "field")) continue;
      const std::string name = AttributeIgnoringCase(field.get(), "Name");
      // The attribute gives the value's name and the element's text its content, so a field named
      // "Artist" with the text "Band" is stored as "Artist" = "Band". A blank name is skipped.
      if (!IsBlank(name)) SetValue(entry.get(), name, Variant(field->GetText()));
    }
    const std::string file = TextValue(entry.get(), "filename");
    std::string image = TextValue(entry.get(), "image file");
    // An image without a folder is looked for beside the media file: "C:\Music\a.mp3" with
    // "cover.jpg" gives "C:\Music\cover.jpg". It stays as written when it already has a slash of
    // either kind, or when the file name has none.
    if (!image.empty() && image.find_first_of("/\\") == std::string::npos) {
      const size_t slash = file.find_last_of("/\\");
      if (slash != std::string::npos) image = file.substr(0, slash + 1) + image;
    }
    SetValue(entry.get(), "file", Variant(file));
    // Set for every item, so an entry without an "image file" field ends up with an empty image.
    SetValue(entry.get(), "image", Variant(image));
    SetValue(entry.get(), "caption", Variant(TextValue(entry.get(), "name")));
    SetValue(entry.get(), "is-foreign", Variant(true));
  }
}
