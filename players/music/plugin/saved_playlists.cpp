/*
 * Turns a play list's name into a checked path, its entries into an XML document, and the
 * play-list files of the given folders into a sorted menu. The checks on the name are all in
 * SavedPlayListPath; WritePlayListFile takes its path as it comes. Failures leave as exceptions,
 * whether from the item interfaces, the XML writer or a refused name.
 */
#include "players/music/plugin/saved_playlists.h"

#include <libxml/xmlwriter.h>

#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/directory_scan.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "platform/kernel/whole_files.h"
#include "players/music/playlists/playlist_loader.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::FoldCase;
using solvan::text::Trim;

namespace fs = std::filesystem;

namespace {

// A value that is missing or has no text form becomes "", so one odd value does not stop the whole
// list from being saved. A failing GetValueDef still raises.
std::string TextOf(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(""), &value));
  if (value.IsNull() || value.IsEmpty()) return {};
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return {};
  }
}

// The folder's real path; empty when it does not exist.
std::string RealFolder(const std::string& folder) {
  std::error_code error;
  // Links are resolved, so two spellings of one folder compare equal. With the error_code
  // overloads a missing folder gives "" instead of an exception.
  const fs::path real = fs::canonical(folder, error);
  return error || !fs::is_directory(real, error) ? std::string() : real.string();
}

struct WriterDeleter {
  void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
struct BufferDeleter {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// The libxml2 writer calls return a byte count, which may be 0, or -1 on failure.
void Check(int result) {
  if (result < 0) throw std::runtime_error("The play-list document could not be written");
}

// Works only while the element's start tag is open, so before any child or end. The writer escapes
// the value itself; pass it unescaped.
void WriteAttribute(xmlTextWriter* writer, const char* name, const std::string& value) {
  Check(xmlTextWriterWriteAttribute(writer, BAD_CAST name, BAD_CAST value.c_str()));
}

}  // namespace

namespace solvan::music {

std::string SavedPlayListPath(const std::string& name, const std::vector<std::string>& folders) {
  if (Trim(name).empty()) throw std::runtime_error("The play list has no name");
  // Checks the parts between slashes one by one: "a/b" gives "a" (0 to 1), then "b" (2 to 3), and
  // start 4 ends the loop. Only a whole part is refused, so "a..b" passes.
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part == "." || part == "..") throw std::runtime_error("\"" + name + "\" names a folder by \".\" or \"..\"");
    start = end + 1;
  }
  std::string path;
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    if (folders.empty()) throw std::runtime_error("There is no play-list folder");
    // Joined without a separator, so the folder must end in one: "/lists/" and "Jazz" give
    // "/lists/Jazz".
    path = folders.front() + name;
  } else {
    if (slash + 1 == name.size()) throw std::runtime_error("\"" + name + "\" names no file");
    const std::string folder = RealFolder(name.substr(0, slash + 1));
    bool inside = false;
    // The parent must itself be one of the folders; with just "/lists/" given, "/lists/old/Jazz"
    // is refused. The test for empty keeps two missing folders, both "", from matching.
    for (const std::string& f : folders) inside = inside || (!folder.empty() && RealFolder(f) == folder);
    if (!inside) throw std::runtime_error("\"" + name.substr(0, slash + 1) + "\" is no play-list folder");
    path = name;
  }
  // A name whose ending is no play-list kind ("Mr. Smith", "notes.doc") gets
  // the list's own: saved without it, the list would never be listed again,
  // and a file of that name would be overwritten.
  if (!IsPlayListFile(ExtractWideFileName(path))) path += ".playlist";
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A new name and an existing regular file both pass; a directory of that name does not.
  if (fs::exists(status) && !fs::is_regular_file(status)) throw std::runtime_error("\"" + path + "\" is no file");
  return path;
}

std::string PlayListDocument(ISolvanItemList* entries) {
  // Declared before the writer, so that it is destroyed after it: the writer puts its output into
  // this buffer.
  std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xmlNewTextWriterMemory(buffer.get(), 0));
  if (!writer) throw std::bad_alloc();
  xmlTextWriter* w = writer.get();
  Check(xmlTextWriterSetIndent(w, 1));
  Check(xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr));
  Check(xmlTextWriterStartElement(w, BAD_CAST "playlist"));
  int32_t count = 0;
  // Null entries leave the count at 0 and give a document with an empty list.
  if (entries) OleCheck(entries->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(entries->get_Items(i, entry.put()));
    if (!entry) continue;
    Check(xmlTextWriterStartElement(w, BAD_CAST "item"));
    // As it is: file names are case-sensitive here.
    WriteAttribute(w, "file", TextOf(entry.get(), "file"));
    const std::string section = TextOf(entry.get(), "section"), id = TextOf(entry.get(), "id");
    // A library reference needs both values. If either is missing, the entry describes itself by
    // title and artist instead, the title coming from "caption".
    if (!section.empty() && !id.empty()) {
      WriteAttribute(w, "id", id);
      WriteAttribute(w, "section", section);
    } else {
      WriteAttribute(w, "title", TextOf(entry.get(), "caption"));
      WriteAttribute(w, "artist", TextOf(entry.get(), "artist"));
    }
    Check(xmlTextWriterEndElement(w));
  }
  Check(xmlTextWriterEndElement(w));
  Check(xmlTextWriterEndDocument(w));
  Check(xmlTextWriterFlush(w));
  // The writer is flushed and freed before the buffer is read, so no output is still held back.
  writer.reset();
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

void WritePlayListFile(const std::string& path, ISolvanItemList* entries) {
  // The document is complete before the file is touched; an exception while building it leaves an
  // existing list as it was.
  solvan::kernel::ReplaceWholeFile(path, PlayListDocument(entries));
}

std::string PlayListTitle(const std::string& file) {
  const std::string name = ExtractWideFileName(file);
  const std::string ext = ExtractWideFileExt(name);
  return name.substr(0, name.size() - ext.size());
}

void FillPlayListsMenu(ISolvanMenu* menu, const std::vector<std::string>& folders) {
  TDirectoryScan scan;
  scan.Folders = folders;
  GetPlayListMasks(scan.IncludeMasks);
  scan.Recursive = false;
  scan.FollowFileShortcuts = false;
  scan.SkipHidden = true;
  scan.ReadDetails = false;
  // Without a registered format no file is a play list.
  if (!scan.IncludeMasks.empty()) scan.Scan();
  // Cleared only after the scan, so an exception from scanning leaves the old menu in place.
  OleCheck(menu->Clear());
  for (int i = 0; i < (scan.IncludeMasks.empty() ? 0 : scan.Count()); ++i) {
    const TFileInfo& file = scan.GetFile(i);
    if (file.Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    const std::string caption = PlayListTitle(file.FullPath);
    ComPtr<ISolvanItem> item;
    OleCheck(menu->Add(item.put()));
    OleCheck(item->put_Values(Variant("caption"), Variant(caption)));
    OleCheck(item->put_Values(Variant("file"), Variant(file.FullPath)));
    // The folded caption is only for sorting, so that case does not affect the order; the caption
    // shown keeps its case.
    OleCheck(item->put_Values(Variant("key"), Variant(FoldCase(caption))));
  }
  OleCheck(menu->put_SortKey("key"));
  OleCheck(menu->Sort());
}

}  // namespace solvan::music
