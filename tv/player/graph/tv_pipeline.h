// The pipeline under the TV playback graph: one media-layer player, made
// afresh for every file with the renderer and filters the graph chose, over
// a plain file or a stub's time-shift buffer. TSBETVPlayer drives it through
// this interface alone, so its rules can also run on a scripted pipeline.
//
// Threading: the owner's thread (the user-interface thread), except the
// wake callback, which runs on a streaming thread and must only signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/media.h"

namespace solvan::tv::player {

class TvPipeline {
 public:
  virtual ~TvPipeline() = default;
  virtual void SetWakeCallback(std::function<void()> wake) = 0;
  // A stub's buffer, read before it is played; false, with the reason,
  // when the stub is missing or damaged.
  virtual bool LoadStub(const std::string& stub_file, std::string* error) = 0;
  // The loaded buffer from the key frame at or before start_ns, towards pause.
  virtual solvan::media::OpenResult PlayStub(int64_t start_ns, std::string* error) = 0;
  // Why a stub's output does not play; empty while it plays.
  virtual std::string OutputError(const std::string& output) = 0;
  virtual solvan::media::OpenResult OpenFile(const std::string& file, std::string* error) = 0;

  // The buffer's range (ns); false without a buffer.
  virtual bool Range(int64_t& earliest_ns, int64_t& latest_ns) = 0;
  virtual std::optional<int64_t> Position() = 0;
  virtual std::optional<int64_t> StopPosition() = 0;
  virtual std::optional<int64_t> Duration() = 0;
  virtual bool Seek(int64_t position_ns, std::string* error) = 0;
  // False: the rate is not implemented here.
  virtual bool SetRate(double rate) = 0;
  virtual bool Run(std::string* error) = 0;
  virtual bool Pause(std::string* error) = 0;
  virtual void Stop() = 0;
  virtual bool PopEvent(solvan::media::Event& event) = 0;
  virtual std::vector<solvan::media::ElementInfo> Elements() = 0;

  virtual bool NativeVideoSize(int& width, int& height) = 0;
  virtual void SetVideoArea(const solvan::media::VideoRect& rect) = 0;
  virtual void SetRenderRectangle(const solvan::media::VideoRect& rect) = 0;
  virtual void SetKeepAspect(bool keep) = 0;
  virtual void Repaint() = 0;
  virtual bool SetPictureControl(solvan::media::PictureControl kind, float value) = 0;
  virtual bool GetPictureControl(solvan::media::PictureControl kind, solvan::media::PictureControlRange& range) = 0;
  virtual bool SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width,
                          int canvas_height, double alpha) = 0;
  virtual void ClearOverlay() = 0;
  // Picture-in-picture over the buffer playing: the stub's buffer from its
  // earliest data mixed into the picture; false, with the reason, when the
  // stub cannot be read or no buffer plays.
  virtual bool OpenPictureInPicture(const std::string& stub_file, std::string* error) = 0;
  // The mix of input 0 (the buffer playing) or 1 (the picture-in-picture).
  virtual bool SetMix(int input, double alpha, const solvan::media::PictureRect& rect) = 0;
};

// Makes the pipelines: Initialize once when the graph is made, then one
// pipeline per file; Make throws std::runtime_error when it cannot.
class TvPipelineMaker {
 public:
  virtual ~TvPipelineMaker() = default;
  virtual bool Initialize(std::string* error) = 0;
  virtual std::unique_ptr<TvPipeline> Make(const solvan::media::PlayerOptions& options) = 0;
};

// The media layer's players, with stubs read through the time-shift files.
std::unique_ptr<TvPipelineMaker> MediaPipelineMaker();

}  // namespace solvan::tv::player
