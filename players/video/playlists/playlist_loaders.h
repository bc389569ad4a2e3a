// The play-list formats both players read, one loader class per format,
// registered with the deliverable's play-list registry by one call when the
// deliverable loads. Each loader reads only what it must: a list from outside
// never opens a database by path, and never makes the player loop on a count
// it declares.
//
// Threading: user-interface thread, as the registry.
#pragma once

#include <string>

#include "platform/com/ref_counted.h"
#include "players/music/playlists/playlist_loader.h"

// Registers "playlist", "smart-playlist", "pls", "m3u", "asx", "wpl", "txt",
// "mpl" and "wavelander", in that order.
void RegisterPlayListLoaders();

using TPlayListLoaderBase = solvan::com::TRefCounted<IPlayListLoader>;

// The suite's own XML play lists: library entries read again from their section.
class TSolvanPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

// Queries over the media library, one per "item".
class TSolvanSmartPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

class TPLSPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

class TM3UPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

class TASXPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

class TWPLPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

class TTXTPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

class TMPLPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

// A radio station file: asks the portal's radio service for the next song or
// advertisement and answers it followed by an invisible entry naming the
// station file again, so the player's queue fetches the track after it. A
// track location is loaded as a play list, but never one of this loader's
// own: a reply cannot start a chain of downloads inside one load.
class TWavelanderPlayListLoader : public TPlayListLoaderBase {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override;
};

namespace solvan::playlists {

// A section name a play list may open: a bare name, never a path.
bool IsBareSectionName(const std::string& section);

// The "connecting-image" of a radio song: a fixed path on the portal that
// "portal-host" names; empty when no portal is set.
std::string RadioConnectingImageUrl();

}  // namespace solvan::playlists
