// The folders the tuner service records into, read from its settings in the
// host's configuration file. The TV engine files and deletes recordings only
// inside them: a recording's path comes in a message, and deleting it takes
// every file of its base name along.
#pragma once

#include <string>
#include <vector>

#include "tv/runtime/recording_folder_rules.h"

namespace solvan::tv {

class TRecordingFolders {
 public:
  TRecordingFolders() = default;
  // Absolute folders; each ends in "/".
  explicit TRecordingFolders(std::vector<std::string> folders);

  // The tuner service's "scheduled-folder" and "scheduled-folders" in the
  // configuration file, by the rule the service builds its list with
  // (BuildRecordingFolderList), so both sides see the same folders. A
  // configuration that cannot be read gives no folder at all, so nothing is
  // filed or deleted.
  static TRecordingFolders FromConfiguration(const std::string& configuration_file);

  // True when the path is absolute, names no "." or ".." step and lies in one
  // of the folders or below it (names compared exactly).
  bool Contains(const std::string& path) const;
  const std::vector<std::string>& Folders() const { return folders_; }

 private:
  std::vector<std::string> folders_;
};

}  // namespace solvan::tv
