// The radio station loader: one request to the radio service per load.
#include <sys/stat.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/xml/xml_without_namespaces.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "players/video/playlists/playlist_files.h"
#include "players/video/playlists/playlist_loaders.h"
#include "players/video/playlists/radio_replies.h"

using solvan::com::ComPtr;
using solvan::ini::LoadIniFile;
using solvan::ini::SaveIniFile;
using solvan::ini::TIniDocument;
using solvan::oleauto::Variant;
using solvan::playlists::AddEntry;
using solvan::playlists::SetValue;
using solvan::playlists::TextValue;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

constexpr const char* kStationId = "720384965";
constexpr const char* kAudioInterface = "480";
constexpr int kRequestTimeoutMs = 10000;
constexpr const char* kConnectingImagePath = "/images/radio/connecting.png";

// The search resumes behind the inserted text, so one call undoes one level only: "&amp;amp;"
// becomes "&amp;", not "&". The searched text must not be empty, since an empty one is found at
// every position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

void SetText(ISolvanItem* entry, const std::string& name, const std::string& value) {
  SetValue(entry, name, Variant(value));
}

// The flag is the text "true", not a Boolean Variant, and the message travels beside it. The entry
// stays in its list, so a failed load still has something to show.
void SetError(ISolvanItem* entry, const std::string& message) {
  SetText(entry, "error", "true");
  SetText(entry, "error.message", message);
}

// A location that would load a station file again is no play list here.
bool IsStationFile(const std::string& location) {
  // The fixed name is tested first and holds even when no loader is registered. The loader lookup
  // then catches any further extension that leads to this same loader; a null result makes the
  // cast null, which counts as no station file.
  const std::string ext = GetFileExtNoDot(location);
  if (ext.empty()) return false;
  if (SameText(ext, "wavelander")) return true;
  return dynamic_cast<TWavelanderPlayListLoader*>(FindPlayListLoader(ext).get()) != nullptr;
}

// The first file the track's location names; empty when it names none.
std::string PlayableFile(const std::string& location) {
  const std::string url = ReplaceAll(location, "&amp;", "&");
  // This must come before LoadPlayList: a reply naming a station file would otherwise start this
  // loader again inside its own load, and each reply could do the same.
  if (IsStationFile(url)) return "";
  ComPtr<ISolvanItemList> list;
  LoadPlayList(nullptr, url, "", list);
  int32_t count = 0;
  solvan::objects::OleCheck(list->get_Count(&count));
  if (count == 0) return "";
  ComPtr<ISolvanItem> first;
  solvan::objects::OleCheck(list->get_Items(0, first.put()));
  return TextValue(first.get(), "file");
}

// The first picture whose size beats every size before it, from 0.
std::string LargestImage(solvan::radio::media::IXMLMediaInfoType* info) {
  ComPtr<solvan::radio::media::IXMLAlbumImageListType> images = info->Get_AlbumImageList();
  std::string chosen;
  int32_t largest = 0;
  for (int32_t i = 0; i < images->GetCount(); ++i) {
    ComPtr<solvan::radio::media::IXMLImageType> image = images->Get_Image(i);
    const int32_t size = image->Get_ImageSize();
    // The comparison is strict and starts from 0. Sizes 100, 300, 300, 200 give the second
    // picture, as an equal size does not replace it; pictures of size 0 or below are never chosen,
    // and the result is then empty.
    if (size > largest) {
      largest = size;
      chosen = image->GetText();
    }
  }
  return chosen;
}

// The track's entry with its "file"; nil when its location plays nothing,
// and the entry is then the error.
ComPtr<ISolvanItem> AddTrackEntry(ISolvanItemList* list, const std::string& location) {
  // The entry is added before the location is resolved. On failure it therefore remains in the
  // list as the carrier of the message, while the caller gets null and adds nothing more.
  ComPtr<ISolvanItem> entry = AddEntry(list, nullptr);
  const std::string file = PlayableFile(location);
  if (file.empty()) {
    SetError(entry.get(), "Playlist is empty");
    return nullptr;
  }
  DebugTrace("Wavelander file: " + file);
  SetText(entry.get(), "file", file);
  return entry;
}

// The station file itself follows the track as an invisible entry. Loading that entry runs Load on
// the same path and so asks the service for its next reply, which is how one-track lists continue.
void AddStationEntry(ISolvanItemList* list, const std::string& path) {
  ComPtr<ISolvanItem> again = AddEntry(list, nullptr);
  SetText(again.get(), "file", path);
  SetText(again.get(), "invisible", "true");
}

void AddSong(ISolvanItemList* list, IXMLDocument* reply, const TIniDocument& station, const std::string& path) {
  ComPtr<solvan::radio::media::IXMLMediaInfoType> info;
  try {
    // A root element of another name ends here quietly with the list still empty; only the binding
    // is guarded, not the reads below.
    info = solvan::radio::media::GetMediaInfo(reply);
  } catch (const std::exception&) {
    return;
  }
  ComPtr<solvan::radio::media::IXMLTrackType> track = info->Get_Track();
  ComPtr<ISolvanItem> entry = AddTrackEntry(list, track->Get_Location());
  // Leaving here also skips the station entry, so an unplayable reply does not lead straight to
  // another request.
  if (!entry) return;
  SetText(entry.get(), "artist", track->Get_Creator());
  SetText(entry.get(), "caption", track->Get_Title());
  SetText(entry.get(), "album", track->Get_Album());
  // "image" is set only when a picture was chosen; without one the entry has no such value instead
  // of an empty one.
  if (const std::string image = LargestImage(info.get()); !image.empty()) SetText(entry.get(), "image", image);
  SetText(entry.get(), "reason", track->Get_ReasonText());
  SetText(entry.get(), "genre", track->Get_Genre());
  SetValue(entry.get(), "is-foreign", Variant(false));
  SetText(entry.get(), "ocallback", info->Get_MediaLogURL());
  SetText(entry.get(), "otitle", "logo-wavelander");
  SetText(entry.get(), "hide-playcontrols", "previous,fwd,rew");
  SetText(entry.get(), "hide-seek", "true");
  SetText(entry.get(), "oratings", "false");
  // These two come from the station file, not from the reply, and read as empty text when the file
  // lacks them.
  SetText(entry.get(), "playlist-image", station.ReadString("station", "image", ""));
  SetText(entry.get(), "playlist-caption", "Wavelander station: " + station.ReadString("station", "title", ""));
  SetText(entry.get(), "connecting-image", solvan::playlists::RadioConnectingImageUrl());
  SetText(entry.get(), "clear-playlist", "true");
  SetValue(entry.get(), "playcontrols-pauselimit", Variant(int32_t{30}));
  SetText(entry.get(), "playcontrols-pause", "true");
  SetText(entry.get(), "playcontrols-seek", "false");
  AddStationEntry(list, path);
}

// Works like AddSong but through the other namespace's binding, because the two replies differ in
// their track fields. The callback address is the track's own here, whereas a song takes it from
// the reply's root.
void AddAdvertisement(ISolvanItemList* list, IXMLDocument* reply, const std::string& path) {
  ComPtr<solvan::radio::commercial::IXMLMediaInfoType> info;
  try {
    info = solvan::radio::commercial::GetMediaInfo(reply);
  } catch (const std::exception&) {
    return;
  }
  ComPtr<solvan::radio::commercial::IXMLTrackType> track = info->Get_Track();
  ComPtr<ISolvanItem> entry = AddTrackEntry(list, track->Get_Location());
  if (!entry) return;
  SetText(entry.get(), "ocallback", track->Get_AdPingURL());
  SetText(entry.get(), "otitle", "logo-wavelander");
  SetText(entry.get(), "hide-playcontrols", "previous,next,stop,fwd,rew");
  SetText(entry.get(), "hide-seek", "true");
  SetText(entry.get(), "nowplaying-text", "Advertisement");
  AddStationEntry(list, path);
}

}  // namespace

std::string solvan::playlists::RadioConnectingImageUrl() {
  std::string value = Trim(ReadRegistryText(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath,
                                            "portal-host", ""));
  std::string scheme = "https";
  if (value.size() >= 7 && SameText(value.substr(0, 7), "http://")) {
    scheme = "http";
    value.erase(0, 7);
  } else if (value.size() >= 8 && SameText(value.substr(0, 8), "https://")) {
    value.erase(0, 8);
  }
  const std::string authority = value.substr(0, value.find('/'));
  // With no value, or a scheme and nothing behind it, the result is empty and not an address
  // without a host.
  if (authority.empty()) return "";
  return scheme + "://" + authority + kConnectingImagePath;
}

// A missing file raises, a failed download becomes a single error entry, and a reply without a
// known form leaves an empty list. The template argument is not used.
void TWavelanderPlayListLoader::Load(ISolvanItem*, const std::string& path, ComPtr<ISolvanItemList>& list) {
  // A missing station file is no station: never create one where a queue points.
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("The file does not exist");
  TIniDocument station = LoadIniFile(path);
  std::string request = station.ReadString("media", "url", "") + "&ai=" + kAudioInterface;
  // Only a blank "agsid" is filled in, saved and added to the request. Saving comes before the
  // download, so the value stays in the file even if the request then fails.
  if (Trim(station.ReadString("station", "agsid", "")).empty()) {
    DebugTrace("L: AGSID is empty, writing new value");
    station.WriteString("station", "agsid", kStationId);
    SaveIniFile(path, station);
    DebugTrace("L: Sending AGSID");
    request += std::string("&agsid=") + kStationId;
  }
  DebugTrace("L: URL: " + request);
  // Created only after the file was read and perhaps saved, so an exception up to here leaves the
  // caller's list as it was.
  list = TSolvanItemList::Create();
  std::ostringstream reply;
  try {
    DownloadUrl(request, reply, kRequestTimeoutMs);
  } catch (const std::exception& e) {
    DebugTrace(std::string("WAVELANDER: ") + e.what());
    SetError(AddEntry(list.get(), nullptr).get(), e.what());
    return;
  }
  DebugTrace(reply.str());
  ComPtr<IXMLDocument> document = LoadXMLWithoutNamespaces(reply.str());
  const std::optional<std::string> form = solvan::radio::ReplyForm(document.get());
  if (!form) return;
  DebugTrace("L: XML type: " + *form);
  // ReplyForm has already lower-cased the text, so exact comparison is enough and "Song" arrives
  // here as "song".
  if (*form == "song") {
    AddSong(list.get(), document.get(), station, path);
  } else if (*form == "ad") {
    AddAdvertisement(list.get(), document.get(), path);
  } else {
    DebugTrace("L: Unknown annotation type");
  }
}
