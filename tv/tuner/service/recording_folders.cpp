/*
 * Keeps two parallel lists, folder paths and their free gigabytes, where one index means the same
 * folder in both. Build fills the paths and sets the sizes to 0, UpdateFreeSpace measures them,
 * and ChooseFolder picks from them. ChooseFolder throws on an empty list, so Build must have
 * succeeded first.
 */
#include "tv/tuner/service/recording_folders.h"

#include <stdexcept>
#include <utility>

#include "foundation/text_utils.h"

using solvan::text::Trim;

namespace solvan::tv::service {

TRecordingFolders::TRecordingFolders(ILogger* logger, TFreeSpaceQuery free_space)
    : logger_(logger), free_space_(std::move(free_space)) {}

bool TRecordingFolders::CheckFolder(const std::string& folder) {
  logger_->LogFmt("FOLDERS : CHECKING \"%s\"", {folder});
  if (Trim(folder).empty()) return false;
  const bool usable = EnsureFolder(folder);
  logger_->LogFmt(usable ? "FOLDERS : EXISTS \"%s\"" : "FOLDERS : DOES NOT EXIST AND COULD NOT BE CREATED \"%s\"",
                  {folder});
  return usable;
}

void TRecordingFolders::Build(const std::string& primary, const std::string& more) {
  std::vector<std::string> folders =
      BuildRecordingFolderList(primary, more, [this](const std::string& folder) { return CheckFolder(folder); });
  if (folders.empty()) throw std::runtime_error("Unable to find a folder to store recordings");
  // Replaced only after the empty check, so a Build that throws leaves the earlier folders in
  // place.
  folders_ = std::move(folders);
  free_.assign(folders_.size(), 0);
}

void TRecordingFolders::UpdateFreeSpace() {
  for (size_t i = 0; i < folders_.size(); ++i) {
    int64_t bytes = 0;
    // The shift divides by 2^30 and drops the rest: 5,905,580,032 bytes (5.5 GB) gives 5, and less
    // than 1 GB gives 0.
    free_[i] = free_space_(folders_[i], bytes) && bytes > 0 ? static_cast<int32_t>(bytes >> 30) : 0;
  }
}

std::string TRecordingFolders::ChooseFolder(bool round_robin) {
  if (folders_.empty()) throw std::runtime_error("No folders available for recording");
  if (folders_.size() == 1) return folders_.front();
  if (round_robin) {
    std::string first = folders_.front();
    const int32_t space = free_.front();
    // Both lists must rotate together, or the sizes would belong to the wrong folders.
    folders_.erase(folders_.begin());
    free_.erase(free_.begin());
    folders_.push_back(first);
    free_.push_back(space);
    return first;
  }
  UpdateFreeSpace();
  size_t best = 0;
  for (size_t i = 1; i < folders_.size(); ++i)
    if (free_[i] > free_[best]) best = i;
  return folders_[best];
}

}  // namespace solvan::tv::service
