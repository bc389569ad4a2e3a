// The rule that turns the recording settings into the list of recording
// folders. The tuner service records into the folders of this list and the TV
// engine files and deletes recordings only inside them, so both compute it
// here, from the same settings, in the same way.
//
// Threading: free functions without shared state; call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace solvan::tv {

// Appended to each fall-back folder.
inline constexpr const char* kFallbackRecordingFolderName = "Orvel! Hearth for TV Recordings";

// Shell folder numbers the fall-backs use.
inline constexpr int kSpecialFolderVideos = 55;
inline constexpr int kSpecialFolderDocuments = 46;
// The user's own pictures, music and videos, as the first-run wizard asks.
inline constexpr int kSpecialFolderMyPictures = 39;
inline constexpr int kSpecialFolderMyMusic = 13;
inline constexpr int kSpecialFolderMyVideo = 14;

// The entries of a comma text as the tuner service reads its additional
// folders: blanks and control characters before an entry are skipped; an
// entry in double quotes runs to the closing quote (a doubled quote is one
// quote); any other entry ends at a comma, blank or control character; a
// comma at the very end adds one empty entry.
std::vector<std::string> SplitQuotedList(const std::string& text);

// The user's folder for a shell folder number (55 and 14: videos, 46:
// documents, 39: pictures, 13: music), created when missing, with a trailing "/"; empty when the user has no such
// folder or the number is not one of those.
std::string GetSpecialFolder(int folder);

// The fall-backs in the order they are tried: videos, documents, the data
// folder, each with kFallbackRecordingFolderName; those without a base folder
// are left out.
std::vector<std::string> FallbackRecordingFolders();

// The folder with a trailing "/" (an empty text stays empty).
std::string WithFolderDelimiter(std::string folder);

// True when the folder exists or could be created with its missing parents.
bool EnsureFolder(const std::string& folder);

// Whether a configured or fall-back folder is usable (it may log and create).
using TFolderCheck = std::function<bool(const std::string& folder)>;

// The recording folders for the primary folder and the comma text of the
// additional ones: the entries examined last first (trimmed, empty ones and
// those the check refuses dropped), equal texts kept once (the first; names
// compare exactly), then the first usable fall-back when nothing is left;
// each with a trailing "/". Empty when no folder at all is usable.
std::vector<std::string> BuildRecordingFolderList(const std::string& primary, const std::string& more,
                                                  const TFolderCheck& usable);

// Bytes free to the caller on the folder's file system; false when it cannot
// be asked.
using TFreeSpaceQuery = std::function<bool(const std::string& folder, int64_t& bytes)>;
bool QueryFreeSpace(const std::string& folder, int64_t& bytes);

}  // namespace solvan::tv
