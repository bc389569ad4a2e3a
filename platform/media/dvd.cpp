/*
 * Converts between milliseconds and disc time codes, names the navigation domains and finds a
 * disc's VIDEO_TS folder whatever the letter case of its path. ResolveDvdFolder sends the given
 * path through MatchPath, which asks FindEntry for one component after another, so a parent folder
 * in another case is found too. The result is spelled as the directory entries are, which a
 * case-sensitive file system needs for later file calls. Nothing is cached: a new call looks at
 * the file system again.
 */
#include "platform/media/dvd.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

namespace solvan::media {

DvdTimeCode DvdTimeCodeOf(int64_t ms) {
  if (ms < 0) ms = 0;
  DvdTimeCode code;
  // 3,725,500 ms gives 1 hour, 2 minutes and 5 seconds; the half second is dropped, so converting
  // back gives 3,725,000.
  code.hours = static_cast<int>(ms / 3600000);
  code.minutes = static_cast<int>((ms % 3600000) / 60000);
  code.seconds = static_cast<int>((ms / 1000) % 60);
  return code;
}

int64_t DvdTimeCodeMs(const DvdTimeCode& code) {
  return (static_cast<int64_t>(code.hours) * 3600 + code.minutes * 60 + code.seconds) * 1000;
}

const char* DvdDomainName(DvdDomain domain) {
  switch (domain) {
    case DvdDomain::FirstPlay:
      return "firstplay";
    case DvdDomain::VideoManagerMenu:
      return "videomanager";
    case DvdDomain::VideoTitleSetMenu:
      return "videotitle";
    case DvdDomain::Title:
      return "title";
    default:
      return "stop";
  }
}

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of folder named name in any case; the exact name first.
std::optional<std::string> FindEntry(const std::string& folder, const std::string& name) {
  const std::string exact = (folder == "/" ? "" : folder) + "/" + name;
  struct stat st {};
  // A name that exists as given costs no directory scan and wins over a sibling in another case.
  if (::stat(exact.c_str(), &st) == 0) return exact;
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(dir)) {
    // Of several spellings, the first in directory order is taken.
    if (SameNoCase(e->d_name, name)) {
      found = (folder == "/" ? "" : folder) + "/" + e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The path with each component matched in any case.
std::optional<std::string> MatchPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A relative path is walked from the working directory and comes back with "./" in front.
  std::string current = path[0] == '/' ? "/" : ".";
  for (const auto& part : parts) {
    // Appended without a lookup, so the system resolves it, symbolic links included.
    if (part == "..") {
      current += "/..";
      continue;
    }
    auto next = FindEntry(current, part);
    if (!next) return std::nullopt;
    current = *next;
  }
  return current;
}

}  // namespace

std::optional<std::string> ResolveDvdFolder(const std::string& directory) {
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto matched = MatchPath(path);
  if (!matched) return std::nullopt;
  std::string folder = *matched;
  if (IsFile(folder)) {
    const size_t slash = folder.rfind('/');
    // Only this one file stands for a disc; its folder then passes the same checks as a folder
    // given directly.
    if (!SameNoCase(folder.substr(slash + 1), "VIDEO_TS.IFO")) return std::nullopt;
    folder = folder.substr(0, slash);
  } else if (!IsDirectory(folder)) {
    return std::nullopt;
  }
  const size_t slash = folder.rfind('/');
  // A folder with another name is taken for the disc's root and must hold a VIDEO_TS folder.
  if (!SameNoCase(slash == std::string::npos ? folder : folder.substr(slash + 1), "VIDEO_TS")) {
    auto inner = FindEntry(folder, "VIDEO_TS");
    if (!inner || !IsDirectory(*inner)) return std::nullopt;
    folder = *inner;
  }
  auto ifo = FindEntry(folder, "VIDEO_TS.IFO");
  if (!ifo || !IsFile(*ifo)) return std::nullopt;
  return folder;
}

}  // namespace solvan::media
