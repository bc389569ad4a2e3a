// Breadth-first listing of files and folders below start folders, with
// include/exclude masks, size and count limits, hidden-entry skipping and
// symbolic links standing in for shortcuts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Attribute bits as the rest of the system tests them.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

namespace solvan::files {

// What the file system says of one entry.
struct TFindRecord {
  std::string Name;
  uint32_t Attributes = 0;
  uint64_t Size = 0;
  int64_t LastWriteTime = 0;  // seconds since the Unix epoch, 0 for none
  int64_t CreationTime = 0;
};


}  // namespace solvan::files

class TFileInfo {
 public:
  // folder ends in "/".
  TFileInfo(const std::string& folder, const solvan::files::TFindRecord& record);

  std::string FullPath;
  double LastWriteTime = 0;  // DATE, local time, two-second resolution; 0 for none
  double CreationTime = 0;
  uint32_t Attributes = 0;
  double SizeKB = 0;

  bool IsDirectory() const { return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

namespace solvan::files {

// True when name matches one file mask ("*" and "?", letter case ignored;
// a mask ending in ".*" also matches names without an extension).
bool MatchesFileMask(const std::string& name, const std::string& mask);

}  // namespace solvan::files


class TDirectoryScan {
 public:
  using TFileEvent = std::function<void(TDirectoryScan& scanner, const TFileInfo& file, bool& continue_scan)>;

  TDirectoryScan() = default;

  void Scan();
  int Count() const { return static_cast<int>(results_.size()); }
  // Throws std::out_of_range outside 0..Count()-1.
  const TFileInfo& GetFile(int index) const;

  TFileEvent OnFile;
  std::vector<std::string> Folders;
  std::vector<std::string> IncludeMasks;
  std::vector<std::string> ExcludeMasks;
  bool Recursive = true;
  bool FollowShortcuts = true;
  bool FollowFileShortcuts = true;
  bool ListFolders = false;
  bool ListFiles = true;
  bool SkipHidden = false;
  int32_t MinSizeKB = 0;
  int32_t MaxResults = 0;
  // Off: an entry is looked at no further than its folder entry unless the
  // scan needs more (a link to resolve, a size for MinSizeKB); a result made
  // from the folder entry alone carries its path and its folder, archive and
  // hidden bits, with no size, times or read-only bit. For callers that use
  // the paths alone.
  bool ReadDetails = true;

 private:
  std::deque<TFileInfo> results_;  // grows without moving earlier results
};
