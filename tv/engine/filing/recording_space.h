// Disk space for recordings: the space running recordings still need
// (reservations), making room on a recording's drive by deleting the oldest
// recordings the user let go ("keep_until" 0), a repeating schedule's limit
// on kept recordings, and deleting one recording with its related files.
//
// A recording is never deleted while it is written: Linux lets a file being
// written be deleted, so the files of active reservations and of every
// recording in progress are left out. Nothing outside the tuner service's
// recording folders is deleted.
//
// Threading: everything runs on the host's message thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "interfaces/library.h"
#include "interfaces/tv.h"
#include "tv/engine/filing/recording_folders.h"

// One started recording's space: what it may still write.
struct SpaceReservation {
  int64_t Size = 0;  // estimated bytes; 0 once expired or released
  DATE StartTime = 0;
  DATE EndTime = 0;
  std::string FileName;
  int32_t ScheduleID = 0;
};

// A recording that may be deleted automatically.
struct TDeleteCandidate {
  int32_t RecordTime = 0;  // packed local date-time of its start, above 0
  std::string Location;
  solvan::com::ComPtr<ISLItem> Item;
};

namespace solvan::tv {

inline constexpr const char* kRecordingsSection = "SolvanTVRecordings";
inline constexpr int64_t kGigabyte = 1073741824;

// What one recording engine's housekeeping works with.
struct TSpaceContext {
  ILogger* Logger = nullptr;
  // The host's media library (the system object's); nullptr or a raise when
  // there is none.
  std::function<solvan::com::ComPtr<ISolvanLibrary>()> Library;
  bool MakeSpace = true;
  int64_t MinFreeSpace = 2 * kGigabyte;
  std::vector<SpaceReservation>* Reservations = nullptr;
  TRecordingFolders Folders;
  // Files being written now besides those of active reservations (every
  // tuner's current recording, the one starting).
  std::vector<std::string> FilesInUse;
  TFreeSpaceQuery FreeSpace = QueryFreeSpace;
  // The current local date-time.
  std::function<DATE()> Now;
};

// Trunc(minutes x (bitrate / 1000) / 120 x 1 GB): 60 minutes at 5000 kbit/s are 2.5 GB.
int64_t EstimatedRecordingSize(int32_t minutes, int32_t bitrate);

void MakeRoom(TSpaceContext& c, const std::string& folder, int32_t minutes, int32_t bitrate,
              const std::string& file_name, int32_t schedule_id);
void AddReservation(TSpaceContext& c, const std::string& file_name, int32_t schedule_id, int64_t size, DATE start,
                    DATE end);
// What the running recordings on the folder's drive still need; expires
// reservations whose end has passed and empties the list once all expired.
int64_t GetReservedSpace(TSpaceContext& c, const std::string& folder);
void ReleaseReservation(TSpaceContext& c, int32_t schedule_id);
// Newest first; drive is a path on the drive to keep to ("" for every
// drive). Recordings being written are not candidates.
std::vector<TDeleteCandidate> GetDeleteCandidates(TSpaceContext& c, ISLItemList* entries, const std::string& drive);
// The repeating schedule's limit, applied as one of its recordings starts
// (rule may be nullptr: nothing to do).
void ApplyKeepAtMost(TSpaceContext& c, ITVRepeatingSchedule* rule);
void DeleteRecording(TSpaceContext& c, const std::string& file_name, ISLSection* section, ISLItem* entry);
void DeleteRelatedFiles(TSpaceContext& c, const std::string& file_name);

// True when both paths lie on one file system (that of each one's nearest
// existing folder); two empty paths are on the same "drive", an empty and a
// non-empty one are not.
bool SameDrive(const std::string& a, const std::string& b);

}  // namespace solvan::tv
