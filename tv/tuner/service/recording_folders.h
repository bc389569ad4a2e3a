// The folders the tuner service records into: built once per tuner manager
// from its settings, measured at every tuner start, and one chosen for each
// new recording, by most free space or in turn.
//
// Threading: one tuner manager's thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "tv/runtime/recording_folder_rules.h"

namespace solvan::tv::service {

class TRecordingFolders {
 public:
  explicit TRecordingFolders(ILogger* logger, TFreeSpaceQuery free_space = QueryFreeSpace);

  // Fills the list from the primary folder and the comma text of the others
  // (BuildRecordingFolderList), logging each folder checked; raises
  // "Unable to find a folder to store recordings" when none is usable.
  void Build(const std::string& primary, const std::string& more);
  // Every folder's free space in whole gigabytes (0 when it cannot be asked).
  void UpdateFreeSpace();
  // The folder for a new recording: the only one; in turn with round_robin
  // (the chosen one moves to the end); else the most free space, the earliest
  // of equals. Raises "No folders available for recording" without folders.
  std::string ChooseFolder(bool round_robin);

  int Count() const { return static_cast<int>(folders_.size()); }
  const std::string& Folder(int index) const { return folders_[static_cast<size_t>(index)]; }
  int32_t FreeGigabytes(int index) const { return free_[static_cast<size_t>(index)]; }

 private:
  bool CheckFolder(const std::string& folder);

  ILogger* logger_;
  TFreeSpaceQuery free_space_;
  std::vector<std::string> folders_;
  std::vector<int32_t> free_;
};

}  // namespace solvan::tv::service
