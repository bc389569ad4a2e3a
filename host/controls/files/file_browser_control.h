// The file browser ("file_browser"): a grid of the folders and files of one
// folder, folders first. Choosing a folder goes down into it, the "Back"
// entry or the command "back" goes up, and choosing a file passes the SELECT
// on to the owner, who reads the selected entry's "file-name". Above the
// root folders lies the roots level: "/", the mounted volumes and three
// user folders.
//
// The path of levels: the first entry is the root folders text (empty for
// the roots level), every later one a folder entered; the last is shown.
//
// Threading: user-interface thread only; every listing runs there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/controls/grid/grid_control.h"

class TDirectoryScan;
class TFileInfo;

class TFileBrowserControl : public TGridControl {
 public:
  TFileBrowserControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack);
  ~TFileBrowserControl() override;

  solvan::com::ComPtr<ISolvanControl> CreateInterface() override;
  bool HandleMessage(ISolvanSystem* system, ISolvanMessage* message) override;
  bool ForwardsSelect() override;

  // Back to the root level, listed, the first entry selected.
  void Reset();
  // Lists the current level again.
  void BuildList();
  // Up one level; false at the root level or before the first Reset.
  bool Back();
  // The folder shown: the last level, empty when none.
  std::string GetFolder() const;
  // Replaces the path of levels by the one leading to the folder (or to the
  // folder of a file); a path in no existing folder changes nothing. The
  // list stays until the next BuildList.
  void SetFolder(const std::string& path);

  const std::vector<std::string>& FolderPath() const { return folder_path_; }
  int Depth() const { return int(folder_path_.size()); }

  std::string RootFolders;
  std::string IncludeMasks = "*.*";
  std::string ExcludeMasks;
  bool Icons = true;
  bool BackButton = true;
  bool ShowExtensions = true;
  bool FollowFileShortcuts = true;
  bool ExcludeSystem = false;
  int32_t ExcludeSizeKB = 0;

 private:
  void BuildRootsLevel();
  void AddFileEntry(const TFileInfo& file);
  void AddMarker(const char* caption, const char* marker);
  void AddFolderLike(const std::string& path, const std::string& caption);

  std::unique_ptr<TDirectoryScan> scan_;
  std::vector<std::string> folder_path_;
};
