// The music engine: the play queue, the position, shuffle with its history,
// repeat, and what plays next at the end of a track. It does no audio work:
// opening, playing, pausing, seeking and the volume are the virtual
// operations an audio back end overrides. Queue entries are items compared
// by their "file" value; queued play lists are expanded through the play-list
// registry.
//
// Threading: user-interface thread only. The back end's stream ends and
// metadata, and the sleep watch's announcements, reach it on that thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "foundation/objects/item_list.h"
#include "interfaces/host.h"
#include "platform/com/com_base.h"

namespace solvan::session {
class ISleepSource;
class TSleepWatch;
}  // namespace solvan::session

namespace solvan::music {
struct TEngineLink;
}  // namespace solvan::music

namespace solvan::music {

// The engine's random numbers; tests give a fixed sequence.
class TRandomSource {
 public:
  virtual ~TRandomSource() = default;
  // Seeds from the clock.
  virtual void Randomize();
  // A number in 0 .. below - 1 (below > 0).
  virtual int32_t Below(int32_t below);

 private:
  std::mt19937 generator_{std::random_device{}()};
};

}  // namespace solvan::music

class TMusicPlayer {
 public:
  enum : uint8_t { psStopped = 0, psPlaying = 1, psPaused = 2 };

  using TNotifyEvent = std::function<void(TMusicPlayer* sender)>;
  using TTimeEvent =
      std::function<void(TMusicPlayer* sender, int32_t elapsed_ms, const std::string& caption, int32_t total_ms)>;
  using TDiskEvent = std::function<void(TMusicPlayer* sender, const std::string& drive)>;
  using TSleepSourceFactory = std::function<std::unique_ptr<solvan::session::ISleepSource>(std::string* error)>;

  // Starts shut down; only Start leaves that.
  explicit TMusicPlayer(solvan::com::ComPtr<ISolvanLog> log);
  virtual ~TMusicPlayer();
  TMusicPlayer(const TMusicPlayer&) = delete;
  TMusicPlayer& operator=(const TMusicPlayer&) = delete;

  // ---- The virtual operations, in their order ----
  // The notifications; queue and item changes wait for the end of a queue update.
  virtual void QueueChanged();
  virtual void StateChanged();
  virtual void ItemChanged();
  // The back end's.
  virtual void StopOutput() = 0;
  // Applies the new State (paused or playing again) to the output.
  virtual void PauseOutput() = 0;
  virtual void RefreshTime() = 0;
  // Stops the old output, opens and starts the new one; true when it plays.
  virtual bool PlayFile(const std::string& file) = 0;
  virtual void SeekTo(int32_t ms) = 0;
  virtual void SeekBy(int32_t seconds) = 0;
  virtual void SetOutputVolume(int32_t volume) = 0;
  virtual int32_t GetOutputVolume() = 0;
  virtual bool GetOutputMute() = 0;
  virtual void SetOutputMute(bool mute) = 0;
  virtual void PlaySoundFile(const std::string& file_name) = 0;
  virtual void FreeEngine() = 0;
  virtual void InitEngine() = 0;
  virtual void CDStopped(const std::string& drive);
  // Visualisation hooks: none in this system.
  virtual void VisResize(int32_t width, int32_t height);
  virtual void VisSelect(int32_t index);  // -1: the next
  virtual void VisPrevious();
  virtual void VisDetach();
  virtual void VisAttach();
  virtual void VisSetPanel(int32_t panel);
  virtual void VisReserved();
  virtual int32_t VisCount();
  virtual void SetEqualizer(const std::array<int32_t, 10>& gains);
  virtual void SetEqualizerBand(int32_t band, int32_t gain, bool zero);
  virtual void EnableEqualizer(bool on);
  // The base has none: tracks becomes nil.
  virtual void GetCDTracks(const std::string& drive, solvan::com::ComPtr<ISolvanItemList>& tracks);
  virtual void DiskInserted(const std::string& drive);
  virtual void DiskRemoved(const std::string& drive);
  virtual void PlayCD(const std::string& drive) = 0;

  // ---- Life ----
  void Start();
  void Shutdown();
  // Watches the system's sleep and resume while on: sleep shuts the engine
  // down, resume starts it again.
  void SetAPM(bool on);

  // ---- Queue ----
  int32_t Count() const;
  // The entry at Position; nil outside the queue.
  solvan::com::ComPtr<ISolvanItem> Current() const;
  void AddItem(ISolvanItem* item, bool notify);
  void AddList(ISolvanItemList* list);
  // A play list becomes its entries; anything else a one-entry list holding a copy.
  void ExpandPlayList(ISolvanItem* item, solvan::com::ComPtr<ISolvanItemList>& list);
  void ClearQueue(bool stop);
  void RemoveAt(int32_t index);
  void RemoveItem(ISolvanItem* item);
  void Exchange(int32_t a, int32_t b);
  void MoveItem(const std::string& file, int32_t delta);
  void BeginQueueUpdate();
  void EndQueueUpdate();
  void StopCD(const std::string& drive);
  // A new live item list over this queue; it answers errors once the engine is gone.
  solvan::com::ComPtr<ISolvanItemList> GetPlaylistInterface();

  // ---- Playing ----
  void Play();
  void Pause();
  void Stop();
  void SetState(uint8_t state);
  void SetPosition(int32_t index);
  void SetTime(int32_t ms);
  void Seek(int32_t seconds);
  void SetShuffle(bool on);
  void SetRepeat(bool on);
  void SetVolume(int32_t volume);
  void SetMute(bool mute);
  void PlaySound(const std::string& file_name);
  // user: a person asked; false at the end of a track.
  void Next(bool user);
  void Previous();
  // The back end's: the stream ended.
  void TrackEnded();
  bool PlayCurrent();

  // ---- From the back end ----
  void ReportTime(int32_t elapsed_ms, int32_t total_ms, const std::string& caption);
  void DiskChanged(const std::string& drive);
  void SendTime();

  // ---- Reading the fields ----
  uint8_t State() const { return state_; }
  int32_t Position() const { return position_; }
  bool Shuffle() const { return shuffle_; }
  bool Repeat() const { return repeat_; }
  bool IsShutDown() const { return shut_down_; }
  bool PowerAware() const { return power_aware_; }
  TSolvanItemList* Queue() const { return queue_.get(); }
  TSolvanItemList* History() const { return history_.get(); }

  // For tests: the random numbers and the sleep source SetAPM connects to.
  void SetRandomSource(std::unique_ptr<solvan::music::TRandomSource> random);
  void SetSleepSourceFactory(TSleepSourceFactory factory);

  bool DisableSounds = false;
  TNotifyEvent OnItemChanged;
  TNotifyEvent OnQueueChanged;
  TNotifyEvent OnStateChanged;
  TTimeEvent OnTime;
  TDiskEvent OnDiskChanged;

 protected:
  void WriteLog(const std::string& text);

 private:
  int32_t IndexOfFile(ISolvanItem* item) const;

  uint8_t state_ = psStopped;
  solvan::com::ComPtr<TSolvanItemList> queue_;
  solvan::com::ComPtr<TSolvanItemList> history_;
  int32_t position_ = 0;
  bool shuffle_ = false;
  bool repeat_ = true;
  bool updating_queue_ = false;
  solvan::com::ComPtr<ISolvanLog> log_;
  bool shut_down_ = true;
  std::unique_ptr<solvan::session::TSleepWatch> power_watch_;
  bool power_aware_ = false;
  std::unique_ptr<solvan::music::TRandomSource> random_;
  TSleepSourceFactory sleep_source_factory_;
  std::shared_ptr<solvan::music::TEngineLink> link_;
};
