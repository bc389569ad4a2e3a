// Filing a recording in the media library as it starts: the entry in the
// recordings section, whose first filing also makes the section's views.
#pragma once

#include <functional>
#include <string>

#include "foundation/loggers.h"
#include "interfaces/host.h"
#include "interfaces/library.h"
#include "tv/engine/filing/recording_folders.h"

namespace solvan::tv {

struct TFilingContext {
  ILogger* Logger = nullptr;
  // The host's media library; nullptr or a raise when there is none.
  std::function<solvan::com::ComPtr<ISolvanLibrary>()> Library;
  // A view name through the host's translation.
  std::function<std::string(const std::string&)> Translate;
  TRecordingFolders Folders;
};

// Files the recording reported by the message (its "program-filename"): the
// section's six views when it has none, then one entry whose tags are the
// recording item. description is the schedule's log text; build_item makes
// the recording item. A path outside the recording folders is not filed (a
// "BAD" line). Failures to reach the section are logged; later ones raise.
void FileRecording(TFilingContext& c, const std::string& description, ISolvanItem* message,
                   const std::function<solvan::com::ComPtr<ISolvanItem>()>& build_item);

// The external identifier of a location: A to Z in lower case, every other
// character unchanged.
std::string RecordingExternalID(const std::string& location);

}  // namespace solvan::tv
