/*
 * Plays the queue through the BASS audio library: local files, network streams and CD tracks.
 * PlayFile opens a stream and StartStream attaches its syncs and equalizer and starts it. Ends and
 * metadata come back as window messages, while a timer reports the time and moves past entries
 * that did not open. A stream_ of 0 means nothing is open, and most operations check it first.
 * InitEngine has to run before a stream can be opened, and FreeEngine undoes it. A second part
 * keeps a list of CD drives and their track lengths.
 */
#include "players/music/player/bass_player.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/drive_map.h"
#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/text_format.h"
#include "platform/ui/message_window.h"
#include "players/music/player/bass_error_codes.h"
#include "players/music/player/stream_title.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

constexpr uint32_t kMinimumVersion = 0x00020002;
constexpr uint32_t kTimerMs = 500;
constexpr uint32_t kConfigUnknown = 0x10101;
// 44100 samples a second, times 2 channels, times 2 bytes.
constexpr uint32_t kCdBytesPerSecond = 176400;
// Also DriveIndex's answer for a drive it does not find, one past the highest index it tries.
constexpr uint32_t kMaxDrives = 32;
constexpr float kCentres[TBASSPlayer::kBandCount] = {80, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
constexpr float kBandwidth = 18;
// All bits set, which BASS returns when a length or position is not available.
constexpr uint64_t kFailed = static_cast<uint64_t>(-1);

// BASS keeps just the latest error, so this has to be read before another BASS call replaces it.
std::string LastErrorName() { return BASSErrorName(BASS_ErrorGetCode()); }

bool HasPrefix(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Changes ASCII letters alone, whatever the locale. Drive entries are stored and looked up in this
// form.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The extension without its dot, lower case; empty without one.
std::string Extension(const std::string& address) {
  // A dot before the last separator belongs to a folder: "/a.b/song" has no extension,
  // "/a.b/song.MP3" has "mp3".
  const size_t slash = address.find_last_of("/\\:");
  const size_t dot = address.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = address.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Decodes UTF-8 into UTF-16 for the wide-name calls of BASS. A stray continuation byte passes
// through as a unit of the same value instead of failing.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      cp = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      cp = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      cp = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    // Code points above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// A whole decimal number, else -1.
int32_t NumberOr(const std::string& text, int32_t otherwise) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" stops before the end and a number too large sets ec; both give the fallback. A minus
  // sign is accepted, so callers check the range themselves.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? value : otherwise;
}

// Whole seconds of a byte count of the stream; 0 when the facade fails.
int64_t WholeSeconds(HSTREAM stream, uint64_t bytes) {
  if (bytes == kFailed) return 0;
  const double seconds = BASS_ChannelBytes2Seconds(stream, bytes);
  return seconds > 0 ? static_cast<int64_t>(std::trunc(seconds)) : 0;
}

// The product is formed in 64 bits and capped: from 2147484 seconds on it would no longer fit in
// 32.
int32_t Ms(int64_t seconds) { return static_cast<int32_t>(std::min<int64_t>(seconds * 1000, INT32_MAX)); }

void StatusProc(const void*, uint32_t, void*) { DebugTrace("StatusProc"); }

void SetValue(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

std::string TextValue(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
}

}  // namespace

// Opens no audio device; that is InitEngine's work. It throws when the library is older than the
// minimum, so no player exists without a usable one.
TBASSPlayer::TBASSPlayer(ComPtr<ISolvanLog> log, int32_t sounds_volume, int32_t buffer_length)
    : TMusicPlayer(std::move(log)) {
  WriteLog("Creating audio plugins");
  window_ = std::make_unique<solvan::ui::MessageWindow>(
      [this](uint32_t message, uintptr_t w, intptr_t l) { OnWindowMessage(message, w, l); });
  WriteLog("Loading BASS DLL");
  if (BASS_GetVersion() < kMinimumVersion) throw std::runtime_error("BASS engine 2.2 not loaded");
  WriteLog("BASS loaded and version is OK");
  volume_ = 100;
  sounds_volume_ = sounds_volume;
  buffer_length_ = buffer_length;
  cd_drives_ = TSolvanItemList::Create();
}

TBASSPlayer::~TBASSPlayer() {
  // The timer's callback uses this object, so the timer goes before anything the callback could
  // touch.
  SetTimer(false);
  sample_cache_.clear();
  BASS_PluginFree(0);
  window_.reset();
}

// ---- The engine's operations ----

void TBASSPlayer::StateChanged() {
  TMusicPlayer::StateChanged();
  SetTimer(State() == psPlaying);
  // A stop ends a run of entries that did not open: Play tries them afresh.
  if (State() == psStopped) failed_opens_ = 0;
}

void TBASSPlayer::StopOutput() {
  if (stream_ == 0) return;
  // The syncs go before the channel stops, so that stopping it posts nothing for a stream that is
  // being discarded.
  BASS_ChannelRemoveSync(stream_, end_sync_);
  BASS_ChannelRemoveSync(stream_, meta_sync_);
  end_sync_ = meta_sync_ = 0;
  if (!BASS_ChannelStop(stream_)) WriteLog(Format("Error %s stopping channel", {LastErrorName()}));
  BASS_StreamFree(stream_);
  if (second_stream_ != 0) BASS_StreamFree(second_stream_);
  second_stream_ = 0;
  // Cleared so that StartStream treats the next stream as new even if BASS hands out the same
  // handle again.
  last_started_ = 0;
  stream_ = 0;
  bands_ = {};
  connecting_ = false;
}

void TBASSPlayer::PauseOutput() {
  // The engine's pause sends no state change: the timer follows here.
  SetTimer(State() == psPlaying);
  if (stream_ == 0) return;
  // Resuming passes false for restart, so playback goes on from where it was paused.
  if (State() == psPaused)
    BASS_ChannelPause(stream_);
  else if (State() == psPlaying)
    BASS_ChannelPlay(stream_, false);
}

void TBASSPlayer::RefreshTime() { Tick(); }

bool TBASSPlayer::PlayFile(const std::string& file) {
  is_url_stream_ = false;
  cd_drive_.clear();
  StopOutput();
  if (HasPrefix(file, "mms:") || HasPrefix(file, "http:")) {
    ReportTime(0, 0, "Connecting");
    url_ = file;
    url_is_http_ = HasPrefix(file, "http:");
    ConnectStream();
  } else if (HasPrefix(file, "track:")) {
    // "track:D:3:" leaves "D:3:", which gives drive D and tail "3:", hence track 3. BASS counts
    // from 0 and is asked for track 2. PlayCD builds these addresses.
    const std::string rest = file.substr(6);
    const size_t colon = rest.find(':');
    cd_drive_ = rest.substr(0, colon);
    const std::string tail = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    const int32_t track = NumberOr(tail.substr(0, tail.find(':')), -1);
    // A track number that is not one names no track.
    if (track >= 1) stream_ = BASS_CD_StreamCreate(DriveIndex(cd_drive_), static_cast<uint32_t>(track - 1), stream_flags_);
  }
  // Reached by plain paths, and also when a connection or a CD track gave no stream.
  if (stream_ == 0) stream_ = OpenFile(file);
  // Does nothing for a network stream that ConnectStream has already started, since last_started_
  // equals its handle.
  StartStream();
  // A handle for a network stream does not prove that data arrives, so the count is left alone for
  // it and Tick resets it once the position moves.
  if (stream_ == 0)
    ++failed_opens_;
  else if (!is_url_stream_)
    failed_opens_ = 0;
  return stream_ != 0;
}

HSTREAM TBASSPlayer::OpenFile(const std::string& address) {
  // The name is UTF-16, and BASS_UNICODE in the flags below tells the library so; the two have to
  // change together.
  const std::u16string name = Utf16(address);
  const std::string ext = Extension(address);
  if (ext == "wma" || ext == "asx" || ext == "wmv" || ext == "asf") {
    const HSTREAM stream = BASS_WMA_StreamCreateFile(false, name.c_str(), 0, 0, stream_flags_ | BASS_UNICODE);
    if (stream == 0) DebugTraceFmt("Error %s playing WMA", {LastErrorName()});
    return stream;
  }
  return BASS_StreamCreateFile(false, name.c_str(), 0, 0, stream_flags_ | BASS_UNICODE);
}

void TBASSPlayer::SeekTo(int32_t ms) {
  if (stream_ == 0) return;
  const uint64_t length = BASS_ChannelGetLength(stream_);
  const int64_t length_s = WholeSeconds(stream_, length);
  // A live stream, or one under a second, has no whole second to go to.
  if (length_s < 1) return;
  // Targets are whole seconds: 1999 ms means second 1.
  const int64_t target_s = ms / 1000;
  // A target past the end leaves the position alone. Otherwise the share of the length is applied
  // to the byte count: 50 s of 200 s is a quarter of the bytes. A negative target becomes the
  // start.
  if (length_s >= target_s) {
    const double share = static_cast<double>(std::max<int64_t>(target_s, 0)) / static_cast<double>(length_s);
    BASS_ChannelSetPosition(stream_, static_cast<uint64_t>(std::trunc(share * static_cast<double>(length))));
  }
  RefreshTime();
}

void TBASSPlayer::SeekBy(int32_t seconds) {
  if (stream_ == 0) return;
  const int64_t length_s = WholeSeconds(stream_, BASS_ChannelGetLength(stream_));
  int64_t t = WholeSeconds(stream_, BASS_ChannelGetPosition(stream_)) * 1000 + static_cast<int64_t>(seconds) * 1000;
  if (t < 0) t = 0;
  // Past the end it falls just short of it: at 195 s of 200 s, a step of 10 gives 205000, cut to
  // 199999, which SeekTo takes as second 199.
  if (t > length_s * 1000) t = length_s * 1000 - 1;
  SeekTo(static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)));
}

void TBASSPlayer::SetOutputVolume(int32_t volume) {
  volume_ = volume;
  // In this call -1 and -101 leave the frequency and the pan unchanged. The volume is kept in
  // volume_ too, for streams started later.
  if (stream_ != 0) BASS_ChannelSetAttributes(stream_, -1, volume, -101);
}

// volume_ is not overwritten, so unmuting can bring the old level back.
void TBASSPlayer::SetOutputMute(bool mute) {
  muted_ = mute;
  if (stream_ != 0) BASS_ChannelSetAttributes(stream_, -1, mute ? 0 : volume_, -101);
}

void TBASSPlayer::PlaySoundFile(const std::string& file_name) {
  HSAMPLE sample = 0;
  auto it = sample_cache_.find(file_name);
  if (it != sample_cache_.end()) {
    sample = it->second;
  } else {
    sample = BASS_SampleLoad(false, file_name.c_str(), 0, 0, 1, 0);
    // A failed load is not cached, so the file is tried again the next time.
    if (sample != 0) sample_cache_[file_name] = sample;
  }
  if (sample == 0) return;
  const HCHANNEL channel = BASS_SampleGetChannel(sample, false);
  if (channel != 0) BASS_ChannelSetAttributes(channel, -1, sounds_volume_, -101);
  BASS_ChannelPlay(channel, false);
}

void TBASSPlayer::FreeEngine() {
  SetTimer(false);
  // BASS_Free releases the samples, so the cached handles would be dead; PlaySoundFile loads them
  // anew after the next InitEngine.
  sample_cache_.clear();
  BASS_Free();
}

void TBASSPlayer::InitEngine() {
  // Add-on libraries of the audio library: the facade has none to load.
  std::error_code ec;
  const std::filesystem::path addons = std::filesystem::path(GetPluginsFolder()) / "audio" / "bass";
  // Errors go into ec instead of being thrown: a missing folder simply means no add-ons, and an
  // error while walking ends the search.
  for (auto it = std::filesystem::recursive_directory_iterator(addons, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".so") BASS_PluginLoad(it->path().c_str(), 0);
  }
  // Device 0 is BASS's silent device and 1 the first real output.
  if (Device == 0) Device = 1;
  if (!BASS_Init(Device, 44100, 0, window_->Handle(), nullptr))
    throw std::runtime_error(Format("Error %s initializing BASS", {LastErrorName()}));
  BASS_SetConfig(BASS_CONFIG_BUFFER, static_cast<uint32_t>(std::max(buffer_length_, 0)));
  WriteLog("BASS: Checking if device supports floating point channels");
  // Creating a floating point stream is the test itself. The probe is freed at once, and the
  // outcome sets the flags for the streams opened afterwards.
  const HSTREAM probe = BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT, nullptr, nullptr);
  if (probe != 0) {
    BASS_StreamFree(probe);
    WriteLog("BASS: Floating point channels supported");
    stream_flags_ = BASS_SAMPLE_FLOAT;
  } else {
    WriteLog("BASS: Floating point channels NOT supported");
    stream_flags_ = 0;
  }
  BASS_SetConfig(kConfigUnknown, 0);
  ScanCDDrives();
}

// Stores the gains without touching a playing stream. They take effect with the next StartStream
// or EnableEqualizer(true).
void TBASSPlayer::SetEqualizer(const std::array<int32_t, 10>& gains) { gains_ = gains; }

// Bands count from 1 here and from 0 in the arrays. The current parameters are read first so that
// centre and bandwidth survive. With zero set, the filter goes flat but gains_ keeps its value,
// which lets EnableEqualizer switch back on.
void TBASSPlayer::SetEqualizerBand(int32_t band, int32_t gain, bool zero) {
  if (stream_ == 0 || band < 1 || band > kBandCount) return;
  BASS_FXPARAMEQ p{};
  BASS_FXGetParameters(bands_[band - 1], &p);
  if (zero) {
    p.fGain = 0;
  } else {
    p.fGain = static_cast<float>(gain);
    gains_[band - 1] = gain;
  }
  BASS_FXSetParameters(bands_[band - 1], &p);
}

void TBASSPlayer::EnableEqualizer(bool on) {
  equalizer_on_ = on;
  if (stream_ == 0) return;
  for (int32_t k = 1; k <= kBandCount; ++k) {
    if (on)
      SetEqualizerBand(k, gains_[k - 1], false);
    else
      SetEqualizerBand(k, 0, true);
  }
}

void TBASSPlayer::GetCDTracks(const std::string& drive, ComPtr<ISolvanItemList>& tracks) {
  if (drive.empty()) {
    // Without a drive the caller gets the player's own list, not a copy; with one, a new list of
    // at most one entry.
    tracks = cd_drives_;
    return;
  }
  ComPtr<TSolvanItemList> list = TSolvanItemList::Create();
  if (ComPtr<ISolvanItem> entry = DriveEntry(Upper(drive))) OleCheck(list->Add(entry.get()));
  tracks = list;
}

void TBASSPlayer::DiskInserted(const std::string& drive) {
  if (drive.empty()) return;
  LoadCDTracks(drive);
}

void TBASSPlayer::DiskRemoved(const std::string& drive) {
  if (drive.empty()) return;
  // cd_drive_ is empty unless a track address was the last one opened, so removing a disc does not
  // stop a file or network stream.
  if (stream_ != 0 && strcasecmp(cd_drive_.c_str(), drive.c_str()) == 0) Stop();
  BASS_CD_Release(DriveIndex(drive));
  ClearDrive(drive);
}

void TBASSPlayer::PlayCD(const std::string& drive) {
  if (drive.empty()) return;
  const int tracks = BASS_CD_GetTracks(DriveIndex(drive));
  if (tracks <= 0) return;
  // Begin and End have to balance, so the catch block closes the update before it passes the
  // exception on.
  BeginQueueUpdate();
  try {
    ClearQueue(true);
    for (int i = 1; i <= tracks; ++i) {
      ComPtr<TDictionary> item = TDictionary::CreateCounted();
      const std::string title = Format("Track %d", {i});
      item->SetValue("title", title);
      item->SetValue("caption", title);
      item->SetValue("track", static_cast<int32_t>(i));
      // The format PlayFile takes apart: track 3 of drive D becomes "track:D:3:".
      item->SetValue("file", Format("track:%s:%d:", {drive, i}));
      AddItem(item.get(), true);
    }
  } catch (...) {
    EndQueueUpdate();
    throw;
  }
  EndQueueUpdate();
  if (Count() > 0) Play();
}

// ---- Helpers ----

void TBASSPlayer::ConnectStream() {
  if (url_is_http_)
    stream_ = BASS_StreamCreateURL(url_.c_str(), 0, stream_flags_ | BASS_STREAM_META, &StatusProc, this);
  else
    stream_ = BASS_WMA_StreamCreateFile(false, url_.c_str(), 0, 0, stream_flags_);
  // A handle only means that the request was accepted. connecting_ stays set until Tick sees the
  // position move.
  if (stream_ != 0) {
    is_url_stream_ = true;
    connecting_ = true;
  } else {
    DebugTraceFmt("Error %s connecting to URL %s", {LastErrorName(), url_});
    ReportTime(0, 0, "Error connecting");
  }
  StartStream();
}

void TBASSPlayer::StartStream() {
  // PlayFile calls this again after ConnectStream; a second run would add the syncs and filters
  // twice.
  if (stream_ == 0 || stream_ == last_started_) return;
  // The handle travels with the message, which lets OnWindowMessage drop an end that belongs to an
  // earlier stream.
  end_sync_ = BASS_ChannelSetSync(stream_, BASS_SYNC_END, 0, kEndMessage, stream_);
  if (end_sync_ == 0) DebugTraceFmt("Error %s setting Sync", {LastErrorName()});
  if (is_url_stream_) meta_sync_ = BASS_ChannelSetSync(stream_, BASS_SYNC_META, 0, kMetaMessage, 0);
  last_started_ = stream_;
  // The filters are attached even with the equalizer off, at gain 0, so that it can be switched on
  // while the stream plays.
  for (HFX& band : bands_) band = BASS_ChannelSetFX(stream_, BASS_FX_PARAMEQ, 1);
  for (int32_t k = 0; k < kBandCount; ++k) {
    const BASS_FXPARAMEQ p{kCentres[k], kBandwidth, equalizer_on_ ? static_cast<float>(gains_[k]) : 0.0f};
    BASS_FXSetParameters(bands_[k], &p);
  }
  if (BASS_ChannelPlay(stream_, false)) {
    BASS_ChannelSetAttributes(stream_, -1, volume_, -101);
    SetTimer(true);
  }
}

void TBASSPlayer::ReadStreamTitle(const char* data) {
  try {
    stream_title_.clear();
    if (stream_ != 0 && meta_sync_ != 0) BASS_ChannelRemoveSync(stream_, meta_sync_);
    meta_sync_ = 0;
    // The text that came with the message is a fallback; the stream's own tags, where present,
    // replace it below.
    if (data != nullptr) stream_title_ = solvan::music::CaptionTitle(data);
    if (stream_ != 0) {
      if (const char* tags = BASS_StreamGetTags(stream_, BASS_TAG_META)) stream_title_ = solvan::music::TagsTitle(tags);
      meta_sync_ = BASS_ChannelSetSync(stream_, BASS_SYNC_META, 0, kMetaMessage, 0);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Error getting metadata: ") + e.what());
  }
  ComPtr<ISolvanItem> entry = Current();
  // An unchanged title is not written again, so listeners hear of a real change and not of each
  // metadata message.
  if (stream_title_.empty() || !entry || TextValue(entry.get(), "artist") == stream_title_) return;
  SetValue(entry.get(), "artist", Variant(stream_title_));
  ItemChanged();
}

// The end message passes true; the tick passes false, as it runs from the timer itself. Output
// stops before TrackEnded, which may already open the next stream.
void TBASSPlayer::StreamEnded(bool timer_off) {
  if (timer_off) SetTimer(false);
  StopOutput();
  TrackEnded();
  // The next entry may not open: its end is found by the tick.
  SetTimer(State() == psPlaying);
}

void TBASSPlayer::ScanCDDrives() {
  for (const solvan::files::OpticalDrive& drive : solvan::files::OpticalDrives()) LoadCDTracks(std::string(1, drive.letter));
}

void TBASSPlayer::LoadCDTracks(const std::string& drive) {
  // Emptied first, so a return further down leaves the drive listed with no tracks instead of
  // those of the previous disc.
  ClearDrive(drive);
  WriteLog("Loading CD tracks for " + drive);
  const uint32_t index = DriveIndex(drive);
  if (!BASS_CD_IsReady(index)) {
    BASS_CD_Release(index);
    return;
  }
  // Called for its error code alone: asking for the first track's length shows whether an audio
  // disc is in the drive.
  BASS_CD_GetTrackLength(index, 0);
  if (const int code = BASS_ErrorGetCode(); code != BASS_OK) {
    if (code == BASS_ERROR_NOTAUDIO) WriteLog("CD Drive does not have an Audio CD loaded.");
    BASS_CD_Release(index);
    return;
  }
  const int tracks = BASS_CD_GetTracks(index);
  WriteLog("# of CD tracks: " + std::to_string(tracks));
  if (tracks <= 0) {
    BASS_CD_Release(index);
    return;
  }
  const std::string upper = Upper(drive);
  ComPtr<ISolvanItem> entry = DriveEntry(upper);
  if (!entry) {
    entry = cd_drives_->AddNewItem();
    SetValue(entry.get(), "drive", Variant(upper));
  }
  SetValue(entry.get(), "count", Variant(static_cast<int32_t>(tracks)));
  if (const char* query = BASS_CD_GetID(index, BASS_CDID_CDDB)) SetValue(entry.get(), "cddb-query", Variant(query));
  for (int i = 0; i < tracks; ++i) {
    // Lengths are stored in milliseconds under the track number, from "1" on. The division drops
    // part seconds: 35280000 bytes are 200 s, stored as 200000.
    const uint32_t bytes = BASS_CD_GetTrackLength(index, static_cast<uint32_t>(i));
    // A track that is not audio has no length to list.
    const int32_t ms = bytes == static_cast<uint32_t>(-1) ? 0 : static_cast<int32_t>(bytes / kCdBytesPerSecond * 1000);
    SetValue(entry.get(), std::to_string(i + 1), Variant(ms));
  }
  BASS_CD_Release(index);
  // Announced last, when the entry is complete and the drive has been released.
  DiskChanged(upper);
}

void TBASSPlayer::ClearDrive(const std::string& drive) {
  const std::string upper = Upper(drive);
  for (int32_t i = 0; i < cd_drives_->Count(); ++i) {
    ComPtr<ISolvanItem> entry = cd_drives_->Item(i);
    if (!entry || TextValue(entry.get(), "drive") != upper) continue;
    // Clear removes the drive letter too, so it is written back; without it DriveEntry would not
    // find the entry again.
    OleCheck(entry->Clear());
    SetValue(entry.get(), "drive", Variant(upper));
    SetValue(entry.get(), "count", Variant(static_cast<int32_t>(0)));
    DiskChanged(upper);
  }
}

uint32_t TBASSPlayer::DriveIndex(const std::string& drive) {
  if (drive.empty()) return kMaxDrives;
  for (uint32_t i = 0; i < kMaxDrives; ++i) {
    const int letter = BASS_CD_GetDriveLetter(i);
    // The facade's drives are numbered without gaps: past the last, none follows.
    if (letter < 0) break;
    // Letter 3 is drive D. Just the first character counts, so "D:" matches as well, but it has to
    // be upper case.
    if (static_cast<char>('A' + letter) == drive[0]) return i;
  }
  return kMaxDrives;
}

// ---- Private ----

void TBASSPlayer::Tick() {
  // The timer runs while no stream is open, so the current entry did not open or its connection
  // broke. With three entries, the third failure in a row brings the count to 3 and playback
  // stops; before that the engine moves on to the next one.
  if (stream_ == 0) {
    // A whole queue that did not open: stop rather than try it again for ever.
    if (Count() > 0 && failed_opens_ >= Count() && State() == psPlaying) {
      Stop();
      return;
    }
    StreamEnded(false);
    return;
  }
  const int64_t position_s = WholeSeconds(stream_, BASS_ChannelGetPosition(stream_));
  if (connecting_) {
    // Bytes are checked and not seconds, since the position in whole seconds stays 0 throughout
    // the first second of sound.
    const uint64_t bytes = BASS_ChannelGetPosition(stream_);
    if (bytes == kFailed || bytes == 0) return;  // the caption stays "Connecting"
    connecting_ = false;
    failed_opens_ = 0;
  }
  ReportTime(Ms(position_s), Ms(WholeSeconds(stream_, BASS_ChannelGetLength(stream_))), "");
}

void TBASSPlayer::SetTimer(bool on) {
  // A timer_ of 0 means not running. Repeated calls change nothing, so callers need not know the
  // current state.
  if (on && timer_ == 0) {
    timer_ = MessageLoop::Instance().AddTimer(kTimerMs, true, [this] { RefreshTime(); });
  } else if (!on && timer_ != 0) {
    MessageLoop::Instance().KillTimer(timer_);
    timer_ = 0;
  }
}

void TBASSPlayer::OnWindowMessage(uint32_t message, uintptr_t w, intptr_t l) {
  // For metadata w carries a pointer to the text, which may be null; ReadStreamTitle handles that.
  if (message == kMetaMessage) {
    ReadStreamTitle(reinterpret_cast<const char*>(w));
    return;
  }
  // An end posted by a stream that has since been replaced is not this one's.
  if (message != kEndMessage || stream_ == 0 || static_cast<HSTREAM>(l) != stream_) return;
  if (is_url_stream_) {
    // The position is not used; the call refreshes the error code, which tells a broken connection
    // from a normal end.
    BASS_ChannelGetPosition(stream_);
    const int code = BASS_ErrorGetCode();
    if (code != BASS_OK) {
      // The address never answered, or stopped answering: the tick passes it over.
      DebugTraceFmt("Error %s connecting to URL %s", {BASSErrorName(code), url_});
      ReportTime(0, 0, "Error connecting");
      // This leaves stream_ at 0 with the timer untouched, so the caption shows until the next
      // tick. Counting the failure keeps a queue of dead addresses from going round without end.
      StopOutput();
      ++failed_opens_;
      return;
    }
  }
  StreamEnded(true);
}

// The caller passes the name in upper case, since it is compared exactly with the stored one. Null
// means the drive has no entry yet.
ComPtr<ISolvanItem> TBASSPlayer::DriveEntry(const std::string& upper) {
  for (int32_t i = 0; i < cd_drives_->Count(); ++i) {
    ComPtr<ISolvanItem> entry = cd_drives_->Item(i);
    if (entry && TextValue(entry.get(), "drive") == upper) return entry;
  }
  return nullptr;
}
