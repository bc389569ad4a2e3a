/*
 * Finds pictures in folders with POSIX calls and treats paths as plain text. FirstExisting joins
 * and tests one candidate at a time, so the order of names is their priority. FindFolderPicture
 * lists the directory instead and checks the name before the type, which spares other entries a
 * stat.
 */
#include "media/file_browser/folder_pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <string_view>

namespace solvan::filebrowser {

namespace {

// Only name is lowered, so ending must already be lower case: "A.JPG" matches ".jpg", never
// ".JPG".
bool EndsWithText(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) return false;
  return true;
}

bool IsPictureName(std::string_view name) {
  for (std::string_view ending : {".jpeg", ".jpg", ".png", ".bmp"})
    if (EndsWithText(name, ending)) return true;
  return false;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/b.mp3" gives "/", as cutting at position 0 would leave an empty string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string FirstExisting(const std::string& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string path = JoinPath(folder, name);
    if (FileExists(path)) return path;
  }
  return {};
}

std::string FindFolderPicture(const std::string& folder) {
  const std::string opened = folder.empty() ? std::string("/") : folder;
  DIR* dir = ::opendir(opened.c_str());
  if (!dir) return "-";
  std::string found = "-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!IsPictureName(name)) continue;
    // Files only: the entry type when the file system gives it, else a stat.
    bool is_file = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st;
      // Flag 0 follows links, so a link to a folder is passed over and a broken one fails here.
      is_file = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && !S_ISDIR(st.st_mode);
    }
    if (!is_file) continue;
    // Copied because name points into the entry, which is gone after closedir.
    found = std::string(name);
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace solvan::filebrowser
