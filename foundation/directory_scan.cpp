#include "foundation/directory_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <ctime>
#include <deque>
#include <set>
#include <stdexcept>


namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Glob(const char* n, const char* m) {
  // Iterative wildcard match with one backtrack point per "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*m == '*') {
      star = m++;
      resume = n;
    } else if (*m == '?' || (*m && FoldAscii(*m) == FoldAscii(*n))) {
      ++m;
      ++n;
    } else if (star) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == 0;
}

uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= FILE_ATTRIBUTE_DIRECTORY;
  else
    a |= FILE_ATTRIBUTE_ARCHIVE;
  if (!name.empty() && name[0] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
  if ((st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

TFindRecord RecordOf(const std::string& name, const struct stat& st) {
  TFindRecord r;
  r.Name = name;
  r.Attributes = AttributesOf(name, st);
  r.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  r.LastWriteTime = st.st_mtim.tv_sec;
  // Linux keeps no portable creation time; the change time is the nearest.
  r.CreationTime = st.st_ctim.tv_sec;
  return r;
}

// Local time at two-second resolution, as the packed file times keep it.
double UnixTimeToDateTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm lt;
  if (!localtime_r(&t, &lt) || lt.tm_year + 1900 < 1980 || lt.tm_year + 1900 > 2107) return 0;
  lt.tm_sec -= lt.tm_sec % 2;
  // Days since 1899-12-30 of the civil date, then the time of day.
  int y = lt.tm_year + 1900, m = lt.tm_mon + 1, d = lt.tm_mday;
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days_since_unix = static_cast<long>(era) * 146097 + doe - 719468;
  return static_cast<double>(days_since_unix + 25569) + (lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) / 86400.0;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

bool MatchesFileMask(const std::string& name, const std::string& mask) {
  if (Glob(name.c_str(), mask.c_str())) return true;
  // "x.*" also matches "x": a name without an extension has an empty one.
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    return Glob(name.c_str(), mask.substr(0, mask.size() - 2).c_str());
  return false;
}

TFileInfo::TFileInfo(const std::string& folder, const TFindRecord& record) {
  FullPath = record.Name == folder ? folder : folder + record.Name;
  Attributes = record.Attributes;
  SizeKB = static_cast<double>(record.Size) / 1024.0;
  LastWriteTime = record.LastWriteTime > 0 ? UnixTimeToDateTime(record.LastWriteTime) : 0;
  CreationTime = record.CreationTime > 0 ? UnixTimeToDateTime(record.CreationTime) : 0;
}

const TFileInfo& TDirectoryScan::GetFile(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return *results_[static_cast<size_t>(index)];
}

void TDirectoryScan::Scan() {
  results_.clear();
  std::deque<std::string> pending(Folders.begin(), Folders.end());
  // Folders are recognised by device and inode, so another spelling of a
  // path or a link loop reaches each folder once.
  std::set<std::pair<dev_t, ino_t>> visited;
  bool stop = false;

  auto add_result = [&](const std::string& folder, const TFindRecord& record) {
    results_.push_back(std::make_unique<TFileInfo>(folder, record));
    if (OnFile) {
      bool go_on = true;
      OnFile(*this, *results_.back(), go_on);
      if (!go_on) stop = true;
    }
  };

  while (!pending.empty() && !stop) {
    std::string folder = WithSlash(pending.front());
    pending.pop_front();

    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    struct stat self;
    if (fstat(dirfd(dir), &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
      closedir(dir);
      continue;
    }
    const int fd = dirfd(dir);
    while (!stop) {
      if (MaxResults > 0 && Count() >= MaxResults) break;
      struct dirent* e = readdir(dir);
      if (!e) break;
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;

      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string entry_folder = folder;
      TFindRecord record = RecordOf(name, st);
      if (SkipHidden && (record.Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) continue;

      if (S_ISLNK(st.st_mode)) {
        // A symbolic link is the shortcut of this system.
        if (!FollowShortcuts) continue;
        struct stat target;
        if (fstatat(fd, name.c_str(), &target, 0) != 0) continue;  // dangling
        if (S_ISDIR(target.st_mode) || FollowFileShortcuts) {
          char buf[PATH_MAX];
          std::string link_path = folder + name;
          if (!realpath(link_path.c_str(), buf)) continue;
          std::string resolved = buf;
          size_t slash = resolved.find_last_of('/');
          entry_folder = resolved.substr(0, slash + 1);
          std::string target_name = resolved.substr(slash + 1);
          if (target_name.empty()) target_name = resolved;
          record = RecordOf(target_name, target);
        } else {
          record = RecordOf(name, target);
        }
        st = target;
      }

      if (S_ISDIR(st.st_mode)) {
        if (Recursive) pending.push_back(entry_folder + record.Name);
        if (ListFolders) add_result(entry_folder, record);
        continue;
      }
      if (!ListFiles) continue;
      if (MinSizeKB > 0 && static_cast<double>(record.Size) / 1024.0 < MinSizeKB) continue;
      if (!IncludeMasks.empty()) {
        bool any = false;
        for (const auto& m : IncludeMasks)
          if (MatchesFileMask(record.Name, m)) {
            any = true;
            break;
          }
        if (!any) continue;
      }
      bool excluded = false;
      for (const auto& m : ExcludeMasks)
        if (MatchesFileMask(record.Name, m)) {
          excluded = true;
          break;
        }
      if (excluded) continue;
      add_result(entry_folder, record);
    }
    closedir(dir);
  }
}
