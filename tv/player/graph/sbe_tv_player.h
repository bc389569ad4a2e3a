// TSBETVPlayer: the graph in which the TV player shows live television (a
// tuner's time-shift stub) and recordings. It chooses the renderer, the
// decoders and the sound output, fits the picture into the TV window, does
// the seek and trick-play arithmetic inside the buffer, reports the
// position once a second and offers picture controls and an overlay.
//
// The owner sets the public settings and events right after Create, then
// SetVideoWindow and OpenFile; every OpenFile builds a new pipeline. Times
// the object shows are in seconds.
//
// Threading: user-interface thread only. Both timers are window timers
// (solvan::ui::Clock), and the pipeline's events are posted to that thread's
// loop, so the events are raised there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/loggers.h"
#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/ui/timer.h"
#include "tv/player/graph/tv_pipeline.h"

namespace solvan::tv::player {

// The filter categories FindFilterByName looks in.
inline constexpr const char* kLegacyFilterCategory = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";
inline constexpr const char* kAudioRendererCategory = "{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}";

// A picture for the overlay: cairo's ARGB32 pixels, rows stride bytes apart.
struct OverlayBitmap {
  const uint8_t* argb = nullptr;
  int width = 0, height = 0, stride = 0;
};

class TSBETVPlayer {
 public:
  enum State : uint8_t { Playing = 0, PausedState = 1, Stopped = 2 };

  // Null, after "Error initializing TV:" and the reason in the log, when the
  // media layer cannot start. Without a maker: the media layer's players.
  static std::unique_ptr<TSBETVPlayer> Create(ILogger* log, std::unique_ptr<TvPipelineMaker> maker = nullptr);
  ~TSBETVPlayer();
  TSBETVPlayer(const TSBETVPlayer&) = delete;
  TSBETVPlayer& operator=(const TSBETVPlayer&) = delete;

  // Set by the owner before OpenFile.
  uint8_t RendererKind = 3;
  std::string VideoDecoder, AudioDecoder, AudioRenderer;
  uint8_t AspectMode = 0;
  int32_t HorizontalOffset = 0, VerticalOffset = 0;
  int32_t SkipBackSeconds = 30, SkipForwardSeconds = 60;
  int32_t FastForwardStep = 30, RewindStep = 10;
  uint8_t TrickPlayMode = 0;
  std::function<void(TSBETVPlayer*, int64_t current, int64_t latest, int64_t earliest, int64_t reserved)> OnPosition;
  std::function<void(TSBETVPlayer*, const std::string& state)> OnStateChange;
  std::function<void(TSBETVPlayer*)> OnComplete;

  // The window is a native window handle; rect is where it lies.
  void SetVideoWindow(uintptr_t window, const solvan::media::VideoRect& rect);
  // Throws std::runtime_error: "ERROR: FilterGraph not set" when no
  // pipeline can be made, else the layer's text when the file cannot be
  // opened.
  void OpenFile(const std::string& file_name, bool start_paused, int64_t start_position);
  void Play();
  void TogglePause();
  void Stop();
  bool FastForward(double rate);
  bool Rewind(double rate);
  void Skip(bool forward);
  void Seek(int64_t relative_seconds, int64_t absolute_position);
  void SetVideoRect(const solvan::media::VideoRect& rect);
  void ApplyAspectMode(uint8_t mode);
  void RepaintVideo();
  void SetPictureControl(int kind, float value);
  void GetPictureControl(int kind, float& maximum, float& minimum, float& default_value, float& step,
                         float& value);
  void DrawOverlayBitmap(const OverlayBitmap& source, const solvan::media::VideoRect& rect, int area_height);
  void ClearOverlay();
  // A second stub in the bottom right corner, with renderer kind 2 only.
  void OpenPictureInPicture(const std::string& file_name);
  // out_filter: the name as its category lists it. Throws Unable to find
  // filter "name" when nothing matches and must_exist is set.
  bool FindFilterByName(const std::string& category, const std::string& name, std::string& out_filter,
                        bool must_exist);
  void ReleaseGraph();
  void Log(const std::string& text);

  // What the next OpenFile of file_name asks of the layer (renderer and
  // filters, steps of the build).
  solvan::media::PlayerOptions GraphOptions(const std::string& file_name);

  // Read-only state.
  bool Paused() const { return paused_; }
  const std::string& FileName() const { return file_name_; }
  bool IsStubFile() const { return is_stub_file_; }
  const solvan::media::VideoRect& VideoRect() const { return video_rect_; }
  uint8_t PlayState() const { return play_state_; }
  int64_t EarliestSeconds() const { return earliest_seconds_; }
  int64_t LatestSeconds() const { return latest_seconds_; }
  int64_t CurrentSeconds() const { return current_seconds_; }
  double Rate() const { return rate_; }
  int32_t TrickPlayStep() const { return trick_play_step_; }
  bool PositionTimerOn() const { return position_timer_.Enabled(); }
  bool StepTimerOn() const { return step_timer_.Enabled(); }
  bool OverlayReady() const { return overlay_ready_; }
  TvPipeline* Pipeline() const { return pipeline_.get(); }

  // The timers' work, also run by the timers themselves.
  void OnPositionTimer();
  void OnStepTimer();

 private:
  TSBETVPlayer(ILogger* log, std::unique_ptr<TvPipelineMaker> maker);
  bool HasMixer() const { return RendererKind == 2 || RendererKind == 4 || RendererKind == 5; }
  void AddDecoders(const std::string& file_name, solvan::media::PlayerOptions& options);
  void LogGraphFilters();
  void HandleGraphEvents();
  void GraphCompleted();
  void GraphEvent(const solvan::media::Event& event);
  // Starts or ends the pause-and-step emulation at rate.
  void Emulate(double rate, bool forward);
  void GraphRun();
  void GraphPause();
  void SeekBuffer(int64_t relative_seconds, int64_t absolute_position);
  void SeekPlain(int64_t relative_seconds, int64_t absolute_position);

  solvan::com::ComPtr<ILogger> log_;
  std::unique_ptr<TvPipelineMaker> maker_;
  std::unique_ptr<TvPipeline> pipeline_;
  solvan::loop::MessageLoop::TargetHandle target_ = 0;
  uintptr_t video_window_ = 0;
  solvan::media::VideoRect video_rect_;
  bool paused_ = false;
  std::string file_name_;
  bool is_stub_file_ = false;
  uint8_t play_state_ = Stopped;
  int64_t earliest_seconds_ = 0, latest_seconds_ = 0, current_seconds_ = 0;
  double rate_ = 1.0;
  int32_t trick_play_step_ = 0;
  bool overlay_ready_ = false;
  bool completed_ = false;
  solvan::ui::Timer position_timer_{1000, false};
  solvan::ui::Timer step_timer_{500, false};
};

}  // namespace solvan::tv::player
