// The music engine's audio back end over the audio-library facade: local
// files, "http:" and "mms:" streams and audio-CD tracks ("track:E:3:"), a
// ten-band equaliser on every stream, the playing time twice a second, radio
// titles as the current entry's "artist", the audio CDs of the drive map and
// the interface's short sounds.
//
// A stream's end and its new titles arrive as messages 1912 and 1913 of a
// hidden window; an entry that does not open is passed over at the next
// 500 ms tick. Addresses that answer late never block: a failed connection
// comes back as the stream's end.
//
// Threading: user-interface thread only (the loop thread), like the engine;
// the facade's HTTP status callback runs elsewhere and only traces.
#pragma once

#include <strings.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/loop/message_loop.h"
#include "players/music/bass/bass.h"
#include "players/music/engine/music_player.h"

namespace solvan::ui {
class MessageWindow;
}

class TBASSPlayer : public TMusicPlayer {
 public:
  static constexpr uint32_t kEndMessage = 1912;
  static constexpr uint32_t kMetaMessage = 1913;
  static constexpr int32_t kBandCount = 10;

  struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
  };
  using TSampleCache = std::map<std::string, HSAMPLE, TCaseLess>;

  // sounds_volume 0..100; buffer_length in ms. Throws "BASS engine 2.2 not
  // loaded" when the library is older.
  TBASSPlayer(solvan::com::ComPtr<ISolvanLog> log, int32_t sounds_volume, int32_t buffer_length);
  ~TBASSPlayer() override;

  // ---- The engine's operations ----
  // The timer runs exactly while playing.
  void StateChanged() override;
  void StopOutput() override;
  void PauseOutput() override;
  void RefreshTime() override;
  bool PlayFile(const std::string& file) override;
  // Whole seconds; nothing on a stream shorter than a second (live radio).
  void SeekTo(int32_t ms) override;
  void SeekBy(int32_t seconds) override;
  void SetOutputVolume(int32_t volume) override;
  int32_t GetOutputVolume() override { return volume_; }
  bool GetOutputMute() override { return muted_; }
  void SetOutputMute(bool mute) override;
  void PlaySoundFile(const std::string& file_name) override;
  void FreeEngine() override;
  // Throws "Error %s initializing BASS" when the device cannot be opened.
  void InitEngine() override;
  void SetEqualizer(const std::array<int32_t, 10>& gains) override;
  // band 1..10; only with a stream (otherwise nothing changes).
  void SetEqualizerBand(int32_t band, int32_t gain, bool zero) override;
  void EnableEqualizer(bool on) override;
  // An empty drive answers every drive's entry.
  void GetCDTracks(const std::string& drive, solvan::com::ComPtr<ISolvanItemList>& tracks) override;
  void DiskInserted(const std::string& drive) override;
  void DiskRemoved(const std::string& drive) override;
  void PlayCD(const std::string& drive) override;

  // ---- Helpers ----
  void ConnectStream();
  void StartStream();
  // data: the message's caption series, or null.
  void ReadStreamTitle(const char* data);
  void StreamEnded(bool timer_off);
  void ScanCDDrives();
  void LoadCDTracks(const std::string& drive);
  void ClearDrive(const std::string& drive);
  // The facade's index of the drive with drive's first letter; 32 when none.
  uint32_t DriveIndex(const std::string& drive);

  // The output device (plug-in setting); 0 means 1.
  int32_t Device = 0;

  // ---- Reading the fields ----
  HSTREAM Stream() const { return stream_; }
  bool IsURLStream() const { return is_url_stream_; }
  const std::string& CDDrive() const { return cd_drive_; }
  const std::string& StreamTitle() const { return stream_title_; }
  const std::array<HFX, 10>& Bands() const { return bands_; }
  const std::array<int32_t, 10>& Gains() const { return gains_; }
  bool EqualizerOn() const { return equalizer_on_; }
  uint32_t StreamFlags() const { return stream_flags_; }
  int32_t SoundsVolume() const { return sounds_volume_; }
  const TSampleCache& SampleCache() const { return sample_cache_; }
  TSolvanItemList* CDDrives() const { return cd_drives_.get(); }
  bool TimerRunning() const { return timer_ != 0; }

 private:
  void Tick();
  void SetTimer(bool on);
  void OnWindowMessage(uint32_t message, uintptr_t w, intptr_t l);
  HSTREAM OpenFile(const std::string& address);
  // The first CDDrives entry of the upper-case letter, or nil.
  solvan::com::ComPtr<ISolvanItem> DriveEntry(const std::string& upper);

  HSTREAM stream_ = 0;
  HSTREAM last_started_ = 0;
  HSTREAM second_stream_ = 0;
  bool is_url_stream_ = false;
  HSYNC end_sync_ = 0;
  HSYNC meta_sync_ = 0;
  std::string stream_title_;
  std::string url_;
  bool url_is_http_ = false;
  std::string cd_drive_;
  int32_t buffer_length_ = 0;
  std::array<HFX, 10> bands_{};
  std::array<int32_t, 10> gains_{};
  bool equalizer_on_ = true;
  uint32_t stream_flags_ = 0;
  int32_t volume_ = 100;
  bool muted_ = false;
  int32_t sounds_volume_ = 0;
  std::unique_ptr<solvan::ui::MessageWindow> window_;
  solvan::loop::MessageLoop::TimerId timer_ = 0;
  TSampleCache sample_cache_;
  solvan::com::ComPtr<TSolvanItemList> cd_drives_;
  // An address stream that has not played yet: its caption stays "Connecting".
  bool connecting_ = false;
  // Entries in a row that did not open: a whole queue of them stops the
  // engine rather than trying again for ever.
  int32_t failed_opens_ = 0;
};
