/*
 * Plays a time-shift buffer or a plain file through one pipeline, which OpenFile builds anew and
 * ReleaseGraph drops. User commands, the step timer and time holes all move the position through
 * Seek, which branches on is_stub_file_ to the buffer rules or the plain ones. Fast speeds are
 * either a real pipeline rate or an emulation that pauses the graph and jumps on each step timer
 * tick. The position timer reports progress and brings playback back to normal at the edges of the
 * buffer. rate_, play_state_ and the step timer tie these paths together, so a change to one of
 * them affects the others.
 */
#include "tv/player/graph/sbe_tv_player.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "platform/com/com_runtime.h"
#include "platform/media/buffer_source.h"
#include "platform/registry/registry.h"
#include "tv/player/graph/graph_rules.h"

namespace solvan::tv::player {

using namespace solvan::media;

namespace {

constexpr const char* kNvidiaKey = "Software\\NVIDIA Corporation\\Filters\\Video";
constexpr const char* kInterVideoClass = "{42DD3925-0409-4B69-B9E8-2791BC5E0C71}";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A rate as the traces show it: "4", "0.5", "-8".
std::string RateText(double rate) {
  std::ostringstream out;
  out << rate;
  return out.str();
}

// Positions in the traces are in 100-ns units.
std::string Units(int64_t ns) { return std::to_string(ns / 100); }

std::string NowText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

}  // namespace

// A null maker selects the default media pipelines. When Initialize fails the result is null
// rather than an exception, and the reason goes to the trace and, if there is one, to the log.
std::unique_ptr<TSBETVPlayer> TSBETVPlayer::Create(ILogger* log, std::unique_ptr<TvPipelineMaker> maker) {
  if (!maker) maker = MediaPipelineMaker();
  std::string error;
  if (!maker->Initialize(&error)) {
    const std::string line = "Error initializing TV:" + error;
    DebugTrace(line);
    if (log) log->Log(line);
    return nullptr;
  }
  std::unique_ptr<TSBETVPlayer> player(new TSBETVPlayer(log, std::move(maker)));
  player->Log(" ");
  player->Log("TVPlayer initialized");
  return player;
}

// Both timer callbacks and the later wake callback capture this, so the object must stay at one
// address for as long as they can fire.
TSBETVPlayer::TSBETVPlayer(ILogger* log, std::unique_ptr<TvPipelineMaker> maker)
    : log_(log), maker_(std::move(maker)), target_(solvan::loop::MessageLoop::Instance().RegisterTarget()) {
  position_timer_.OnTimer = [this] { OnPositionTimer(); };
  step_timer_.OnTimer = [this] { OnStepTimer(); };
}

// The pipeline goes first because its wake callback posts to target_, and the target is destroyed
// only after that source and both timers are off. Log comes last and still needs log_ to be alive,
// so the logger must outlive the player.
TSBETVPlayer::~TSBETVPlayer() {
  ReleaseGraph();
  position_timer_.SetEnabled(false);
  step_timer_.SetEnabled(false);
  solvan::loop::MessageLoop::Instance().DestroyTarget(target_);
  Log("Destroyed TV Player object");
}

void TSBETVPlayer::Log(const std::string& text) {
  DebugTrace(text);
  if (log_) log_->Log(text);
}

// Only stores the values. The window reaches the pipeline through GraphOptions at the next
// OpenFile, which also applies the rectangle.
void TSBETVPlayer::SetVideoWindow(uintptr_t window, const solvan::media::VideoRect& rect) {
  video_window_ = window;
  video_rect_ = rect;
}

PlayerOptions TSBETVPlayer::GraphOptions(const std::string& file_name) {
  PlayerOptions options;
  options.window_handle = video_window_;
  // Kinds 2 and 4 share one sink, and kind 5 names no preferred sink. Kind 3 and unknown kinds
  // both end at the sink of kind 3.
  switch (RendererKind) {
    case 0:
    case 1:
      options.preferred_video_sink = RendererSink(RendererKind);
      options.video_sink_name = "Video Renderer";
      break;
    case 2:
    case 4:
      options.preferred_video_sink = RendererSink(2);
      options.video_sink_name = "Video Mixing Renderer 9";
      break;
    case 5:
      // Renderless: the frame sink, painted by the owner.
      options.video_sink_name = "Video Mixing Renderer 9";
      break;
    default:
      options.preferred_video_sink = RendererSink(3);
      break;
  }
  // The overlay needs the layer's picture chain; the mixer's controls are
  // offered only on the kinds that have one.
  options.picture_controls = RendererKind != 1 && RendererKind != 3;
  AddDecoders(file_name, options);
  return options;
}

// A decoder or output that is not found leaves its option unset, and exceptions end here, so a bad
// setting does not stop the file from opening.
void TSBETVPlayer::AddDecoders(const std::string& file_name, PlayerOptions& options) {
  std::string found;
  try {
    if (TakesDecoders(file_name)) {
      if (!VideoDecoder.empty()) {
        if (VideoDecoder.find("intervideo video") != std::string::npos) {
          solvan::com::ComPtr<IUnknown> direct;
          const HRESULT hr = ::CoCreateInstance(solvan::com::GuidFromString(kInterVideoClass), nullptr,
                                                           CLSCTX_INPROC_SERVER, IUnknown::kIID,
                                                           direct.put_void());
          if (FAILED(hr) && FindFilterByName(kLegacyFilterCategory, VideoDecoder, found, false))
            options.video_decoder = found;
        } else {
          if (Lower(VideoDecoder).find("nvidia") != std::string::npos && (AspectMode == 0 || AspectMode == 1)) {
            // This write has its own catch because the machine-wide key may not be writable for
            // the user. Without it a refusal would reach the outer catch and skip the decoder
            // lookup below, along with the audio choices.
            try {
              solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, kNvidiaKey)
                  .SetDword("DisplayType", AspectMode == 1 ? 3 : 0);
            } catch (const std::exception& e) {
              DebugTrace(std::string("DisplayType not written: ") + e.what());
            }
          }
          if (FindFilterByName(kLegacyFilterCategory, VideoDecoder, found, false)) options.video_decoder = found;
        }
      }
      if (!AudioDecoder.empty() && FindFilterByName(kLegacyFilterCategory, AudioDecoder, found, false))
        options.audio_decoder = found;
    }
    // Stands outside the TakesDecoders test, so the chosen audio output applies to every kind of
    // file.
    if (!AudioRenderer.empty() && FindFilterByName(kAudioRendererCategory, AudioRenderer, found, false))
      options.audio_output = found;
  } catch (const std::exception& e) {
    DebugTrace(std::string("Adding the decoders failed: ") + e.what());
  }
}

// Compares names without regard to case, takes the first match and returns the spelling of the
// list, not that of the caller. Without a match out_filter is left untouched, and an unknown
// category gives an empty list and so no match.
bool TSBETVPlayer::FindFilterByName(const std::string& category, const std::string& name, std::string& out_filter,
                                    bool must_exist) {
  std::vector<std::string> names;
  if (Lower(category) == Lower(kLegacyFilterCategory)) {
    names = Mpeg2VideoDecoders();
    for (std::string& audio : MpegAudioDecoders()) names.push_back(std::move(audio));
  } else if (Lower(category) == Lower(kAudioRendererCategory)) {
    // The silent output first: asking the sound server for its devices takes a while.
    names.push_back(kNullAudioOutput);
    if (Lower(name) != kNullAudioOutput)
      for (std::string& output : AudioOutputs()) names.push_back(std::move(output));
  }
  const std::string wanted = Lower(name);
  for (const std::string& candidate : names)
    if (Lower(candidate) == wanted) {
      out_filter = candidate;
      return true;
    }
  if (must_exist) throw std::runtime_error("Unable to find filter \"" + name + "\"");
  return false;
}

// Builds a new graph, places it at start_position and then plays or pauses it. It throws when no
// pipeline can be made or when the stub or plain file cannot be loaded, but a failing PlayStub is
// only logged and the setup goes on. The event callbacks, state and timers are ready only once it
// returns.
void TSBETVPlayer::OpenFile(const std::string& file_name, bool start_paused, int64_t start_position) {
  file_name_ = file_name;
  ReleaseGraph();
  is_stub_file_ = IsStubFileName(file_name);
  // A new graph starts unpaused, so "start paused" pauses it.
  paused_ = false;
  completed_ = false;
  const PlayerOptions options = GraphOptions(file_name);
  try {
    pipeline_ = maker_->Make(options);
  } catch (const std::exception& e) {
    DebugTrace(std::string("Making the pipeline failed: ") + e.what());
    pipeline_.reset();
  }
  if (!pipeline_) throw std::runtime_error("ERROR: FilterGraph not set");
  const auto target = target_;
  // The callback does no work itself: it posts to the target, so events are popped from the
  // message loop and not in the middle of a pipeline call.
  pipeline_->SetWakeCallback([this, target] {
    solvan::loop::MessageLoop::Instance().PostTo(target, [this] { HandleGraphEvents(); });
  });

  std::string error;
  if (is_stub_file_) {
    if (!pipeline_->LoadStub(file_name, &error)) {
      ReleaseGraph();
      throw std::runtime_error(error);
    }
    int64_t earliest = 0, latest = 0;
    pipeline_->Range(earliest, latest);
    // A relative value of 0 makes start_position follow the absolute rules: 0 is the start of the
    // buffer, -1 is one second before its end and 10 is ten seconds. An empty buffer gives no
    // target for -1, hence the fallback to earliest.
    const int64_t start =
        BufferSeekTarget(0, start_position, earliest, latest, earliest).position.value_or(earliest);
    const bool opened = pipeline_->PlayStub(start, &error) == OpenResult::Opened;
    for (const auto& [output, number] : {std::pair{kBufferVideoOutput, "1"}, std::pair{kBufferAudioOutput, "2"}}) {
      // Once opened, each output reports its own error. If opening failed, the same text is logged
      // for both.
      const std::string why = opened ? pipeline_->OutputError(output) : error;
      if (!why.empty()) Log(std::string("Problem connecting DVR Out - ") + number + " pin: " + why);
    }
  } else {
    if (pipeline_->OpenFile(file_name, &error) != OpenResult::Opened) {
      ReleaseGraph();
      throw std::runtime_error(error);
    }
    SeekPlain(0, start_position);
  }
  // A rectangle set while there was no pipeline was only remembered, so it is applied here.
  SetVideoRect(video_rect_);
  LogGraphFilters();
  ApplyAspectMode(AspectMode);
  if (start_paused) TogglePause();
  else Play();
  // Set only after the graph is complete, so overlay drawing does nothing until then, and never
  // does anything on kinds 1 and 3.
  overlay_ready_ = RendererKind != 1 && RendererKind != 3;
  position_timer_.SetEnabled(true);
}

void TSBETVPlayer::LogGraphFilters() {
  const std::vector<ElementInfo> elements = pipeline_->Elements();
  Log("# of Filters in graph = " + std::to_string(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i)
    Log("Filter in graph: " + std::to_string(i + 1) + ": " + elements[i].name);
}

// The timers may still be running at this point, which is harmless to the graph because
// OnPositionTimer and Seek return at once without a pipeline.
void TSBETVPlayer::ReleaseGraph() {
  pipeline_.reset();
  overlay_ready_ = false;
}

// A failure is only traced. Callers set their state regardless, so play_state_ tells what was
// asked for and not what the pipeline reached.
void TSBETVPlayer::GraphRun() {
  std::string error;
  if (pipeline_ && !pipeline_->Run(&error)) DebugTrace("Play failed: " + error);
}

void TSBETVPlayer::GraphPause() {
  std::string error;
  if (pipeline_ && !pipeline_->Pause(&error)) DebugTrace("Pause failed: " + error);
}

void TSBETVPlayer::Play() {
  paused_ = false;
  play_state_ = Playing;
  GraphRun();
  if (OnStateChange) OnStateChange(this, "play");
  step_timer_.SetEnabled(false);
  // A rate of 1 neither jumps nor starts stepping in any mode. For a buffer in mode 0 it asks the
  // pipeline for normal speed, which ends a real fast forward or rewind.
  FastForward(1);
}

// Resuming goes through Play, so it also ends stepping. Pausing stops the step timer too, as its
// jumps would otherwise go on moving the paused picture.
void TSBETVPlayer::TogglePause() {
  if (paused_) {
    Play();
    return;
  }
  paused_ = true;
  GraphPause();
  play_state_ = PausedState;
  if (OnStateChange) OnStateChange(this, "pause");
  step_timer_.SetEnabled(false);
}

// The pipeline is stopped but kept. The Stopped state also makes OnPositionTimer ignore a tick.
void TSBETVPlayer::Stop() {
  position_timer_.SetEnabled(false);
  step_timer_.SetEnabled(false);
  play_state_ = Stopped;
  if (pipeline_) pipeline_->Stop();
  if (OnStateChange) OnStateChange(this, "stop");
}

// Pauses the graph and lets the step timer jump by half the rate in seconds. With 500 ms between
// ticks, 8x gives steps of 4 s and so 8 s of stream per second, and -8 gives steps of -4 s.
// Fractions are cut, so 5x also steps by 2 s. A forward rate below 2 runs the graph instead, while
// a rewind slower than -2 only records the rate.
void TSBETVPlayer::Emulate(double rate, bool forward) {
  if (forward ? rate >= 2 : rate <= -2) {
    GraphPause();
    trick_play_step_ = static_cast<int32_t>(std::trunc(rate / 2));
    step_timer_.SetEnabled(true);
  } else if (forward) {
    step_timer_.SetEnabled(false);
    GraphRun();
  }
  rate_ = rate;
}

// The result is false when there is no pipeline, when the mode is unknown and when a fixed jump
// takes the place of a speed. TrickPlayMode 0 tries a real rate on a buffer, 1 emulates and 2
// jumps.
bool TSBETVPlayer::FastForward(double rate) {
  if (!pipeline_) return false;
  bool result = true;
  if (is_stub_file_) {
    switch (TrickPlayMode) {
      case 0:
        if (pipeline_->SetRate(rate)) {
          rate_ = rate;
        } else {
          // The pipeline refused the rate, so the user gets one jump and rate_ keeps its old
          // value.
          if (rate != 1) Seek(FastForwardStep, 0);
          result = false;
        }
        break;
      case 1:
        if (rate != 1) Emulate(rate, true);
        break;
      case 2:
        if (rate != 1) Seek(FastForwardStep, 0);
        else rate_ = 1;
        result = false;
        break;
      default:
        result = false;
    }
    return result;
  }
  // Plain files are never given a real rate here, so mode 0 emulates just as mode 1 does.
  switch (TrickPlayMode) {
    case 0:
    case 1:
      if (rate != 1) Emulate(rate, true);
      break;
    case 2:
      if (rate != 1) Seek(FastForwardStep, 0);
      result = false;
      break;
    default:
      result = false;
  }
  return result;
}

// The rate must be negative: Emulate starts stepping backwards only at -2 or below, and the tick
// and completion code know a rewind by rate_ < 0.
bool TSBETVPlayer::Rewind(double rate) {
  if (!pipeline_) return false;
  bool result = true;
  const int mode = TrickPlayMode;
  if (is_stub_file_ && mode == 0) {
    if (pipeline_->SetRate(rate)) {
      rate_ = rate;
    } else {
      Seek(-RewindStep, 0);
      result = false;
    }
  } else if (mode == 0 || mode == 1) {
    Emulate(rate, false);
  } else if (mode == 2) {
    Seek(-RewindStep, 0);
    result = false;
  } else {
    result = false;
  }
  return result;
}

void TSBETVPlayer::Skip(bool forward) { Seek(forward ? SkipForwardSeconds : -SkipBackSeconds, 0); }

// A relative value other than 0 wins, and absolute_position counts only when it is 0. Both are in
// seconds.
void TSBETVPlayer::Seek(int64_t relative_seconds, int64_t absolute_position) {
  if (!pipeline_) return;
  if (is_stub_file_) SeekBuffer(relative_seconds, absolute_position);
  else SeekPlain(relative_seconds, absolute_position);
}

// A buffer grows and may lose its start, so the range is read afresh for every jump. If the range
// or position is unknown, nothing moves.
void TSBETVPlayer::SeekBuffer(int64_t relative_seconds, int64_t absolute_position) {
  int64_t earliest = 0, latest = 0;
  if (!pipeline_->Range(earliest, latest)) return;
  const auto current = pipeline_->Position();
  if (!current) return;
  const BufferSeek seek = BufferSeekTarget(relative_seconds, absolute_position, earliest, latest, *current);
  std::string error;
  if (seek.position && !pipeline_->Seek(*seek.position, &error)) DebugTrace("Seek failed: " + error);
  // Stepping ends at either edge. Rewinding by 4 s from 3 s in a buffer that starts at 0 lands on
  // 0 and turns the timer off.
  if (seek.stop_stepping) step_timer_.SetEnabled(false);
}

void TSBETVPlayer::SeekPlain(int64_t relative_seconds, int64_t absolute_position) {
  // An unknown position counts as 0, so a relative jump is then measured from the start of the
  // file.
  const double current = static_cast<double>(pipeline_->Position().value_or(0)) / kNsPerSecond;
  const double target = PlainSeekTarget(relative_seconds, absolute_position, current);
  std::string error;
  if (!pipeline_->Seek(static_cast<int64_t>(std::llround(target * kNsPerSecond)), &error))
    DebugTrace("Seek failed: " + error);
}

// The step carries its own sign, so the same tick serves fast forward and rewind.
void TSBETVPlayer::OnStepTimer() { Seek(trick_play_step_, 0); }

void TSBETVPlayer::OnPositionTimer() {
  if (!pipeline_ || play_state_ == Stopped) return;
  // Rate 1 is what the buffer plays at after these jumps; keeping the old
  // rate would take every later tick at the live edge for its end again.
  const auto normal_rate = [this] {
    if (pipeline_->SetRate(1.0)) rate_ = 1;
  };
  if (is_stub_file_) {
    int64_t earliest = 0, latest = 0;
    if (!pipeline_->Range(earliest, latest)) return;
    const auto position = pipeline_->Position();
    if (!position) return;
    int64_t current = *position;
    current_seconds_ = current / kNsPerSecond;
    earliest_seconds_ = earliest / kNsPerSecond;
    latest_seconds_ = latest / kNsPerSecond;
    // At normal speed only reaching latest counts as the end, but above 1x the last second already
    // does. With latest at 600 s, a position of 599.2 s triggers this at 2x and not at 1x.
    if (current >= latest || (current >= latest - kNsPerSecond && rate_ > 1)) {
      if (rate_ != 1)
        DebugTrace("Reached the end of the timeshift buffer: Rate = " + RateText(rate_) + ", Stop = " +
                   Units(latest) + ", CurrentPos = " + Units(current));
      else
        DebugTrace("Rate is 1 but still went past the end: " + NowText() + ", CurrPos = " + Units(current) +
                   ", StopPos = " + Units(latest));
      // Stepping stops first so that no later tick jumps again. The rate is then put back, the
      // position set one second before the end, and Play restarts a graph that the emulation had
      // paused.
      step_timer_.SetEnabled(false);
      normal_rate();
      Seek(0, -1);
      Play();
      // Reports the place just asked for instead of reading the position again.
      current = latest - kNsPerSecond;
    } else if (current <= earliest) {
      if (rate_ < 0) {
        step_timer_.SetEnabled(false);
        normal_rate();
        Seek(0, 0);
        Play();
        current = earliest;
      } else if (play_state_ == PausedState) {
        DebugTrace("Position is less than start point, and tv is paused");
        Play();
      }
    }
    // Uses current and not current_seconds_, because the branches above may have moved it since
    // that field was set.
    if (OnPosition) OnPosition(this, current / kNsPerSecond, latest / kNsPerSecond, earliest / kNsPerSecond, 0);
    return;
  }
  const int64_t current = pipeline_->Position().value_or(0);
  current_seconds_ = current / kNsPerSecond;
  earliest_seconds_ = 0;
  const int64_t duration = pipeline_->Duration().value_or(0);
  latest_seconds_ = duration / 1000000 / 1000;
  if (duration < current) {
    // Past the end: the end of stream that this stop cuts off would have
    // been the completion.
    Stop();
    GraphCompleted();
    return;
  }
  if (OnPosition) OnPosition(this, current_seconds_, latest_seconds_, 0, 0);
}

void TSBETVPlayer::HandleGraphEvents() {
  Event event;
  // The pipeline is tested again before each event because a handler such as OnComplete may lead
  // the owner to close or reopen the file.
  while (pipeline_ && pipeline_->PopEvent(event)) {
    switch (event.kind) {
      case EventKind::EndOfStream:
        GraphCompleted();
        break;
      case EventKind::TimeHole:
      case EventKind::StaleFileDeleted:
        GraphEvent(event);
        break;
      case EventKind::Error:
        DebugTrace("Graph error: " + event.text);
        break;
      default:
        break;
    }
  }
}

void TSBETVPlayer::GraphCompleted() {
  if (!is_stub_file_) {
    if (!completed_ && OnComplete) {
      // Set before the callback, so a further end of stream, or the position timer passing the
      // end, cannot report the same file twice. OpenFile clears it.
      completed_ = true;
      OnComplete(this);
    }
    return;
  }
  // For a buffer the end depends on direction: a rewind plays on from where it stopped, and a fast
  // forward returns to one second before the end at normal speed. At rates from 0 to 1 nothing is
  // done here.
  if (rate_ < 0) {
    step_timer_.SetEnabled(false);
    Play();
  } else if (rate_ > 1) {
    DebugTrace("File completed: SBE playing: speed = " + RateText(rate_));
    if (pipeline_->SetRate(1.0)) rate_ = 1;
    Seek(0, -1);
    Play();
  }
}

void TSBETVPlayer::GraphEvent(const Event& event) {
  if (event.kind == EventKind::StaleFileDeleted) {
    DebugTrace("Stale file is marked to be deleted");
    return;
  }
  // The value is in milliseconds and whole seconds are kept, so 2500 becomes a jump of 2 s.
  const int seconds = event.value / 1000;
  DebugTrace("Time hole occured: Jump = " + std::to_string(seconds) + " seconds");
  // A paused or stopped player is started before the jump over the hole.
  if (play_state_ != Playing) Play();
  Seek(seconds, 0);
}

void TSBETVPlayer::SetVideoRect(const solvan::media::VideoRect& rect) {
  video_rect_ = rect;
  if (!pipeline_) return;
  if (RendererKind != 2) pipeline_->SetVideoArea({0, 0, rect.width, rect.height});
  ApplyAspectMode(AspectMode);
}

// Uses the given mode without storing it, so the next SetVideoRect goes back to AspectMode.
void TSBETVPlayer::ApplyAspectMode(uint8_t mode) {
  if (!pipeline_) return;
  // The layer's rectangles are the window's own, from its corner.
  const solvan::media::VideoRect area{0, 0, video_rect_.width, video_rect_.height};
  int width = 0, height = 0;
  // Height over width, so 1920 x 1080 gives 0.5625. An unknown size gives 0, for which mode 0 has
  // no destination and the previous rectangle stays.
  const double ratio = pipeline_->NativeVideoSize(width, height) && width > 0 ? double(height) / width : 0;
  // The rectangle below already has the wanted shape, so the sink must not fit the picture a
  // second time.
  if (RendererKind != 3) pipeline_->SetKeepAspect(false);
  const auto destination = PictureDestination(mode, RendererKind, area, ratio, HorizontalOffset, VerticalOffset);
  if (destination) pipeline_->SetRenderRectangle(*destination);
}

void TSBETVPlayer::RepaintVideo() {
  if (pipeline_ && RendererKind == 2) pipeline_->Repaint();
}

void TSBETVPlayer::SetPictureControl(int kind, float value) {
  // The range test guards the cast to PictureControl, which would accept any number.
  if (!pipeline_ || !HasMixer() || kind < 0 || kind > 3) return;
  pipeline_->SetPictureControl(static_cast<PictureControl>(kind), value);
}

// The outputs are written only on success, so callers should set them to usable values first.
void TSBETVPlayer::GetPictureControl(int kind, float& maximum, float& minimum, float& default_value, float& step,
                                     float& value) {
  if (!pipeline_ || !HasMixer() || kind < 0 || kind > 3) return;
  PictureControlRange range;
  if (!pipeline_->GetPictureControl(static_cast<PictureControl>(kind), range)) return;
  maximum = range.maximum;
  minimum = range.minimum;
  default_value = range.default_value;
  step = range.step;
  value = range.current;
}

void TSBETVPlayer::DrawOverlayBitmap(const OverlayBitmap& source, const solvan::media::VideoRect& rect,
                                     int area_height) {
  if (!pipeline_ || !overlay_ready_ || !source.argb) return;
  // The bitmap is cropped here to the smaller size: 800 x 100 in a rectangle of 720 x 120 passes
  // 720 x 100. The stride stays that of the source, so rows still start at the right place.
  const int width = std::min(rect.width, source.width), height = std::min(rect.height, source.height);
  pipeline_->SetOverlay(source.argb, width, height, source.stride, rect.width, area_height, 0.85);
}

void TSBETVPlayer::ClearOverlay() {
  if (pipeline_ && overlay_ready_) pipeline_->ClearOverlay();
}

// The second source takes the decoders the pipeline was made with. The mix
// is set first, so the new picture comes mixed; its answers are ignored.
void TSBETVPlayer::OpenPictureInPicture(const std::string& file_name) {
  if (RendererKind != 2 || !pipeline_) return;
  DebugTrace("Going to render new file");
  pipeline_->SetMix(0, 0.5, {0, 0, 1, 1});
  pipeline_->SetMix(1, 0.9, {0.66, 0.66, 1.0, 1.0});
  std::string error;
  // A failure is only traced, and the main picture's pipeline is kept.
  if (!pipeline_->OpenPictureInPicture(file_name, &error)) DebugTrace("Picture-in-picture failed: " + error);
}

}  // namespace solvan::tv::player
