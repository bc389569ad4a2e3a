/*
 * Puts tag fields and a cover reference into an item, working from the path in its "file" value.
 * FillItemFromFile runs a TTagLoader over the file, copies the fields it found into the item and
 * only then turns to the folder's images, because that search uses the artist and album just
 * stored. FindCoverImage lists the folder once into a TFolderNames, tries a ranked list of names
 * against it and falls back to a directory scan. No state is kept between calls: the name lists
 * and the loader are locals, built anew.
 */
#include "players/music/tags/music_file_info.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/oleauto/oleauto.h"
#include "players/music/tags/tag_loader.h"

using solvan::oleauto::Variant;

namespace {

constexpr const char* kImageExtensions[] = {".jpg", ".png", ".gif", ".jpeg", ".bmp"};

// The regular files of one folder, found by name as a case-insensitive file
// system finds them: the exact name first, else the first of the names that
// differ in case alone, in byte order.
class TFolderNames {
 public:
  explicit TFolderNames(const std::string& folder) : folder_(folder) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      // Links and entries of unknown type stay in the list; IsFile settles them with stat, and
      // just for a name that matched.
      if (e->d_type == DT_DIR) continue;
      names.emplace_back(e->d_name);
    }
    closedir(dir);
    // Sorted first because emplace keeps the entry already there: of "Cover.jpg" and "cover.jpg"
    // the folded map holds the former.
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
      folded_.emplace(solvan::text::FoldCase(n), n);
      exact_.insert(std::move(n));
    }
  }

  // The path of the file of that name; empty when none.
  std::string Find(const std::string& name) const {
    if (exact_.count(name) && IsFile(folder_ + name)) return folder_ + name;
    auto it = folded_.find(solvan::text::FoldCase(name));
    if (it != folded_.end() && IsFile(folder_ + it->second)) return folder_ + it->second;
    return std::string();
  }

 private:
  static bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  std::string folder_;
  std::set<std::string> exact_;
  std::map<std::string, std::string> folded_;
};

// A tag text as a name inside the folder: no separators, no "..".
std::string FolderLocalName(std::string name) {
  // Separators go before the dots, since taking them out can join dots: "./." becomes "..", which
  // the loop below then removes. "../../x" ends as "x".
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }),
             name.end());
  for (size_t at; (at = name.find("..")) != std::string::npos;) name.erase(at, 2);
  return solvan::text::Trim(name) == "." ? std::string() : name;
}

std::string TextOf(ISolvanItem* item, const char* name) {
  Variant value;
  if (FAILED(item->get_Values(Variant(name), &value)) || value.IsEmpty() || value.IsNull()) return std::string();
  return solvan::oleauto::VariantToString(value);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindCoverImage(const std::string& file, const std::string& artist, const std::string& album) {
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  std::string own = file.substr(folder.size());
  if (const size_t dot = own.rfind('.'); dot != std::string::npos) own.resize(dot);

  TFolderNames names(folder);
  // The order is the ranking, and a name outranks an extension: "album.bmp" is taken before
  // "folder.jpg". The file's own name comes first, the tag texts last.
  std::vector<std::string> candidates = {own, "album", "folder", "cover", "artist"};
  for (const std::string* tag : {&album, &artist}) {
    std::string local = FolderLocalName(*tag);
    if (!local.empty()) candidates.push_back(std::move(local));
  }
  for (const auto& candidate : candidates) {
    for (const char* ext : kImageExtensions) {
      std::string found = names.Find(candidate + ext);
      if (!found.empty()) return found;
    }
  }

  TDirectoryScan scan;
  scan.Folders = {folder.empty() ? std::string("./") : folder};
  for (const char* ext : kImageExtensions) scan.IncludeMasks.push_back(std::string("*") + ext);
  scan.MaxResults = 1;
  scan.ReadDetails = false;
  try {
    scan.Scan();
  } catch (...) {
    return std::string();
  }
  return scan.Count() > 0 ? scan.GetFile(0).FullPath : std::string();
}

void FillItemFromFile(ISolvanItem* item, bool full) {
  if (!item) return;
  try {
    const std::string file = TextOf(item, "file");
    // Leaves before the loader runs, so an item without a readable path keeps its values as they
    // were.
    if (file.empty() || !FileExists(file)) return;
    TTagLoader loader;
    loader.ExtraID3Frames = full;
    loader.ReadLyrics3 = full;
    loader.LoadFile(file);
    for (const auto& field : loader.Fields) item->put_Values(Variant(field.Name), Variant(field.Text));
    // Stores a reference, not the picture itself: a prefix for the kind of tag, then the path.
    // This replaces an "image" the item already had; the folder search below runs just when it is
    // empty.
    if (loader.HasPicture) item->put_Values(Variant("image"), Variant((loader.PictureIsWMA ? "wmpic:" : "apic:") + file));
    if (TextOf(item, "image").empty())
      item->put_Values(Variant("image"), Variant(FindCoverImage(file, TextOf(item, "artist"), TextOf(item, "album"))));
  } catch (...) {
    // Tag reading leaves what it could derive.
  }
}
