/*
 * Builds the ordered list of usable recording folders from a primary folder and a comma text of
 * further ones. BuildRecordingFolderList drives the work: it splits the text with SplitQuotedList,
 * puts each entry to the caller's check, drops repeats and, when nothing remains, tries the
 * folders from FallbackRecordingFolders. EnsureFolder and QueryFreeSpace stand apart from that
 * path as helpers for callers.
 */
#include "tv/runtime/recording_folder_rules.h"

#include <glib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"

using solvan::text::Trim;

namespace solvan::tv {

std::vector<std::string> SplitQuotedList(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [](unsigned char c) { return c <= ' '; };
  while (i < n) {
    while (i < n && blank(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= n) break;
    std::string entry;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !blank(static_cast<unsigned char>(text[i]))) entry += text[i++];
    }
    out.push_back(entry);
    while (i < n && blank(static_cast<unsigned char>(text[i]))) ++i;
    // The comma is optional here: after a blank the loop simply starts the next entry, so "a b"
    // gives two entries just as "a,b" does.
    if (i < n && text[i] == ',') {
      ++i;
      // No further pass would produce the entry after a final comma, so it is added here: "a,"
      // gives "a" and "", but "a, " gives "a" alone.
      if (i == n) out.emplace_back();
    }
  }
  return out;
}

std::string GetSpecialFolder(int folder) {
  GUserDirectory dir;
  if (folder == kSpecialFolderVideos || folder == kSpecialFolderMyVideo)
    dir = G_USER_DIRECTORY_VIDEOS;
  else if (folder == kSpecialFolderDocuments)
    dir = G_USER_DIRECTORY_DOCUMENTS;
  else if (folder == kSpecialFolderMyPictures)
    dir = G_USER_DIRECTORY_PICTURES;
  else if (folder == kSpecialFolderMyMusic)
    dir = G_USER_DIRECTORY_MUSIC;
  else
    return "";
  const char* path = g_get_user_special_dir(dir);
  if (!path || !*path) return "";
  std::error_code ec;
  // The error code keeps this call from throwing. It is not looked at, so the path is returned
  // even when the folder could not be made.
  std::filesystem::create_directories(path, ec);
  return WithFolderDelimiter(path);
}

std::vector<std::string> FallbackRecordingFolders() {
  std::vector<std::string> out;
  for (int special : {kSpecialFolderVideos, kSpecialFolderDocuments}) {
    const std::string base = GetSpecialFolder(special);
    if (!base.empty()) out.push_back(base + kFallbackRecordingFolderName);
  }
  const std::string data = GetDataFolder();
  if (!data.empty()) out.push_back(WithFolderDelimiter(data) + kFallbackRecordingFolderName);
  return out;
}

std::string WithFolderDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool EnsureFolder(const std::string& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  // create_directories resets ec, so an error from the first look does not spoil a successful
  // creation.
  return !ec && std::filesystem::is_directory(folder, ec);
}

std::vector<std::string> BuildRecordingFolderList(const std::string& primary, const std::string& more,
                                                  const TFolderCheck& usable) {
  std::vector<std::string> entries = SplitQuotedList(more);
  // The primary folder is one entry as it stands and is not split, so commas and blanks inside its
  // name survive.
  entries.insert(entries.begin(), primary);
  // Examined last first, as their log lines read.
  std::vector<std::string> kept;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string entry = Trim(*it);
    if (entry.empty() || !usable(entry)) continue;
    // Inserting at the front undoes the backward walk: A, B, C are checked as C, B, A but kept as
    // A, B, C.
    kept.insert(kept.begin(), std::move(entry));
  }
  // Exact comparison: on Linux "/srv/Rec" and "/srv/rec" are two folders.
  std::vector<std::string> unique;
  for (std::string& entry : kept)
    if (std::find(unique.begin(), unique.end(), entry) == unique.end()) unique.push_back(std::move(entry));
  if (unique.empty()) {
    for (const std::string& fallback : FallbackRecordingFolders())
      if (usable(fallback)) {
        unique.push_back(fallback);
        break;
      }
  }
  for (std::string& entry : unique) entry = WithFolderDelimiter(entry);
  return unique;
}

bool QueryFreeSpace(const std::string& folder, int64_t& bytes) {
  bytes = 0;
  struct statvfs st{};
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return false;
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
  // 4096 bytes are 4096000 bytes. Both are widened first so that the product is formed in 64 bits.
  bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  return true;
}

}  // namespace solvan::tv
