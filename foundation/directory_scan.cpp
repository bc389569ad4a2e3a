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

using solvan::files::MatchesFileMask;
using solvan::files::TFindRecord;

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

// What the folder entry alone tells of an entry of that type.
TFindRecord NameOnlyRecord(const std::string& name, bool folder) {
  TFindRecord r;
  r.Name = name;
  r.Attributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!name.empty() && name[0] == '.') r.Attributes |= FILE_ATTRIBUTE_HIDDEN;
  return r;
}

// Local time at two-second resolution, as the packed file times keep it.
// The zone offset is looked up once per quarter hour of file times: a scan
// converts many close times and localtime_r is the costly part.
double UnixTimeToDateTime(int64_t seconds) {
  thread_local int64_t cached_bucket = INT64_MIN;
  thread_local long cached_offset = 0;
  const int64_t bucket = seconds / 900;
  if (bucket != cached_bucket) {
    time_t t = static_cast<time_t>(seconds);
    struct tm lt;
    if (!localtime_r(&t, &lt)) return 0;
    cached_offset = lt.tm_gmtoff;
    cached_bucket = bucket;
  }
  int64_t local = seconds + cached_offset;
  local -= ((local % 2) + 2) % 2;
  const double date = 25569.0 + static_cast<double>(local) / 86400.0;
  // Outside 1980..2107 a packed time cannot hold it.
  if (date < 29221.0 || date >= 75981.0) return 0;
  return date;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// One folder's entries read with getdents64 into a buffer inside the object,
// which lives on the scanning thread's stack. opendir's buffer would be a
// scan's only large allocation, and a large allocation makes malloc first
// merge every small block freed before (the previous slide show's thousands
// of list entries), a cost a new scan would pay before its first file.
class FolderEntries {
 public:
  explicit FolderEntries(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderEntries() {
    if (fd_ >= 0) close(fd_);
  }
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  int Fd() const { return fd_; }
  // The next entry; null at the end or on a read error.
  const struct dirent64* Next() {
    if (next_ >= end_) {
      const ssize_t n = getdents64(fd_, buffer_, sizeof buffer_);
      if (n <= 0) return nullptr;
      next_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_ + next_);
    next_ += entry->d_reclen;
    return entry;
  }

 private:
  int fd_;
  size_t next_ = 0;
  size_t end_ = 0;
  alignas(struct dirent64) char buffer_[32 * 1024];
};

}  // namespace

bool solvan::files::MatchesFileMask(const std::string& name, const std::string& mask) {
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
  return results_[static_cast<size_t>(index)];
}

void TDirectoryScan::Scan() {
  results_.clear();
  std::deque<std::string> pending(Folders.begin(), Folders.end());
  // Folders are recognised by device and inode, so another spelling of a
  // path or a link loop reaches each folder once.
  std::set<std::pair<dev_t, ino_t>> visited;
  bool stop = false;

  auto add_result = [&](const std::string& folder, const TFindRecord& record) {
    results_.emplace_back(folder, record);
    if (OnFile) {
      bool go_on = true;
      OnFile(*this, results_.back(), go_on);
      if (!go_on) stop = true;
    }
  };

  while (!pending.empty() && !stop) {
    std::string folder = WithSlash(pending.front());
    pending.pop_front();

    FolderEntries entries(folder);
    const int fd = entries.Fd();
    if (fd < 0) continue;
    struct stat self;
    if (fstat(fd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) continue;
    while (!stop) {
      if (MaxResults > 0 && Count() >= MaxResults) break;
      const struct dirent64* e = entries.Next();
      if (!e) break;
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;

      if (SkipHidden && name[0] == '.') continue;

      unsigned char type = e->d_type;
      struct stat st;
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      std::string entry_folder = folder;
      TFindRecord record;

      if (type == DT_LNK) {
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
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }

      if (type == DT_DIR) {
        if (!have_stat) record.Name = name;
        if (Recursive) pending.push_back(entry_folder + record.Name);
        if (ListFolders) {
          if (!have_stat && !ReadDetails) {
            record = NameOnlyRecord(name, true);
          } else if (!have_stat) {
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            record = RecordOf(name, st);
          }
          add_result(entry_folder, record);
        }
        continue;
      }
      if (!ListFiles) continue;
      // Masks are tested on the name before the entry is looked at further.
      const std::string& file_name = have_stat ? record.Name : name;
      if (!IncludeMasks.empty()) {
        bool any = false;
        for (const auto& m : IncludeMasks)
          if (MatchesFileMask(file_name, m)) {
            any = true;
            break;
          }
        if (!any) continue;
      }
      bool excluded = false;
      for (const auto& m : ExcludeMasks)
        if (MatchesFileMask(file_name, m)) {
          excluded = true;
          break;
        }
      if (excluded) continue;
      if (!have_stat && !ReadDetails && MinSizeKB <= 0) {
        record = NameOnlyRecord(name, false);
      } else if (!have_stat) {
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        record = RecordOf(name, st);
      }
      if (MinSizeKB > 0 && static_cast<double>(record.Size) / 1024.0 < MinSizeKB) continue;
      add_result(entry_folder, record);
    }
  }
}
