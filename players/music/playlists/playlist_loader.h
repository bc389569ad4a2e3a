// The play-list loader registry of one deliverable, keyed by file extension,
// and LoadPlayList, the one road by which a player reads a play list, local
// or downloaded.
//
// Threading: user-interface thread only. The registry has no lock: it is
// filled by one explicit call when the deliverable loads and emptied when it
// unloads, while nothing else uses it. A download blocks the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/com/com_base.h"

// A reader of one play-list format. Reference-counted; handed over directly,
// so it has no identifier of its own.
struct IPlayListLoader : IUnknown {
  static constexpr GUID kIID = GUID_NULL;
  // Reads the file at path into list (a new list of entries, each with
  // "file"); source is the queued entry whose "file" is the list, or nil.
  // Errors are raised to the caller.
  virtual void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) = 0;
};

struct TLoaderInfo {
  std::string Key;  // the extension without its dot
  solvan::com::ComPtr<IPlayListLoader> Loader;
};

// Appends (key, loader); a key already registered is not refused, the first
// registration is the one found.
void RegisterPlayListLoader(const std::string& key, solvan::com::ComPtr<IPlayListLoader> loader);
// True when the path's extension equals a registered key (case ignored).
bool IsPlayListFile(const std::string& path);
// The loader of the first registration of key (case ignored); nil when none.
solvan::com::ComPtr<IPlayListLoader> FindPlayListLoader(const std::string& key);
// IsPlayListFile of the item's "file"; nil or no "file" is no play list.
bool IsPlayListItem(ISolvanItem* item);
// Adds "*." + key of every registration, in registration order.
void GetPlayListMasks(std::vector<std::string>& masks);
// Reads the play list at path into a new list (never nil). An "http:" path
// with a registered extension is downloaded into the data folder first, and
// only network addresses of what it names are kept. Raises "Error downloading
// playlist from " + path when the download fails; a loader's error passes
// unchanged.
void LoadPlayList(ISolvanItem* source, const std::string& path, const std::string& hint,
                  solvan::com::ComPtr<ISolvanItemList>& list);

namespace solvan::playlists {

// Empties the registry, releasing every loader (the deliverable's unload).
void ClearPlayListLoaders();
// The registrations, in order.
const std::vector<TLoaderInfo>& PlayListLoaders();

// What one play-list download may take in all; the inactivity time-out of
// 5000 ms holds besides.
struct TDownloadLimits {
  int64_t MaxBytes = 8 * 1024 * 1024;
  int TotalMs = 30000;
};
// For tests: smaller limits for this process; a default-made value restores them.
void SetDownloadLimitsForTesting(const TDownloadLimits& limits);

// True for the addresses a downloaded play list may name: http, https,
// mms, mmsh and rtsp, each followed by "://".
bool IsNetworkAddress(const std::string& file);

}  // namespace solvan::playlists
