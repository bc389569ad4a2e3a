#pragma once
// The GStreamer side of the media layer: a library of its own, which the
// layer loads the first time it is used, so that a program that plays
// nothing does not load GStreamer's libraries at its start. Only the layer
// and that library include this header.

#include <string>
#include <vector>

#include "platform/media/audio.h"
#include "platform/media/buffer_source.h"
#include "platform/media/dvd.h"
#include "platform/media/media.h"

namespace solvan::media {

// A player's pipeline; Player forwards every call to it.
struct Player::Impl {
  virtual ~Impl() = default;
  virtual const std::string& VideoSinkName() const = 0;
  virtual void SetWakeCallback(std::function<void()> wake) = 0;
  virtual void SetFrameCallback(std::function<void()> frame) = 0;
  virtual OpenResult Open(const std::string& uri, std::string* error) = 0;
  // directory: a VIDEO_TS folder as ResolveDvdFolder found it.
  virtual OpenResult OpenDvd(const std::string& directory, std::string* error) = 0;
  virtual DvdControl* Dvd() const = 0;
  virtual OpenResult OpenBuffer(std::shared_ptr<BufferProvider> provider, int64_t start_ns, std::string* error) = 0;
  virtual bool BufferRange(int64_t& earliest_ns, int64_t& latest_ns) const = 0;
  virtual std::string OutputError(const std::string& output) const = 0;
  virtual bool SetPictureControl(PictureControl kind, float value) = 0;
  virtual bool GetPictureControl(PictureControl kind, PictureControlRange& range) const = 0;
  virtual bool SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width,
                          int canvas_height, double alpha) = 0;
  virtual void ClearOverlay() = 0;
  virtual OpenResult OpenPictureInPicture(std::shared_ptr<BufferProvider> second, int64_t start_ns,
                                          std::string* error) = 0;
  virtual bool SetPictureInPicture(int input, double alpha, const PictureRect& rect) = 0;
  virtual void Abort() = 0;
  virtual bool Aborted() const = 0;
  virtual bool Run(std::string* error) = 0;
  virtual bool Pause(std::string* error) = 0;
  virtual void Stop() = 0;
  virtual bool PopEvent(Event& event) = 0;
  virtual bool NativeVideoSize(int& width, int& height) const = 0;
  virtual void SetRenderRectangle(const VideoRect& rect) = 0;
  virtual void SetKeepAspect(bool keep) = 0;
  virtual void Repaint() = 0;
  virtual void SetVideoArea(const VideoRect& rect) = 0;
  virtual bool PaintFrame(cairo_t* cr, const VideoRect& rect) const = 0;
  virtual uint64_t FrameCount() const = 0;
  virtual std::optional<int64_t> Duration() const = 0;
  virtual std::optional<int64_t> Position() const = 0;
  virtual std::optional<int64_t> StopPosition() const = 0;
  virtual std::optional<int> BufferingPercent() const = 0;
  virtual bool IsNetworkSource() const = 0;
  virtual bool Seek(int64_t position, std::string* error) = 0;
  virtual bool SetRate(double rate) = 0;
  virtual double Rate() const = 0;
  virtual void SetVolume(int volume) = 0;
  virtual int Volume() const = 0;
  virtual void SetMute(bool mute) = 0;
  virtual bool Muted() const = 0;
  virtual bool Step() = 0;
  virtual int StreamCount(StreamKind kind) const = 0;
  virtual std::string StreamName(StreamKind kind, int index) const = 0;
  virtual int CurrentStream(StreamKind kind) const = 0;
  virtual bool SelectStream(StreamKind kind, int index) = 0;
  virtual void ShowSubtitles(bool show) = 0;
  virtual bool SubtitlesShown() const = 0;
  virtual std::vector<ElementInfo> Elements() const = 0;
  virtual void NewGraph(const std::string& current_file) = 0;
  virtual bool AddElement(const std::string& kind, const std::string& name, std::string* error) = 0;
  virtual std::string Link(const std::string& from, const std::string& from_pad, const std::string& to,
                           const std::string& to_pad) = 0;
  virtual std::string Render(const std::string& from, const std::string& from_pad) = 0;
  virtual OpenResult OpenGraph(std::string* error) = 0;
};

// An audio stream's pipeline; AudioStream forwards every call to it.
struct AudioStream::Impl {
  virtual ~Impl() = default;
  virtual void SetEventCallback(std::function<void(const AudioEvent&)> callback) = 0;
  virtual bool OpenFile(const std::string& path, AudioFailure* failure, std::string* error) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void OpenReader(PcmReader reader, PcmFormat format, int64_t frames) = 0;
  virtual bool Play(std::string* error) = 0;
  virtual bool Pause() = 0;
  virtual bool Seek(int64_t position) = 0;
  virtual std::optional<int64_t> Position() const = 0;
  virtual int64_t Duration() const = 0;
  virtual void SetVolume(double volume) = 0;
  virtual double SetBand(int band, double centre_hz, double bandwidth_hz, double gain_db) = 0;
};

// The text of MissingElementText, for both sides.
inline std::string MissingElementMessage(const std::string& factory) {
  return "Element \"" + factory + "\" is not installed";
}

// The video sink of a renderer choice, for both sides.
inline std::string RendererSinkName(int choice) {
  switch (choice) {
    case 0:
      return "xvimagesink";
    case 1:
      return "ximagesink";
    case 2:
      return "glimagesink";
    default:
      return "autovideosink";
  }
}

// What the library offers; the layer's functions of the same names call these.
struct Backend {
  bool (*initialize)(std::string* error);
  bool (*has_element)(const std::string& factory);
  std::string (*location_to_uri)(const std::string& location);
  std::vector<std::string> (*audio_outputs)();
  // Throws as the Player constructor does.
  Player::Impl* (*new_player)(PlayerOptions options);
  AudioStream::Impl* (*new_audio_stream)(AudioOptions options);
  bool (*decode_file)(const std::string& path, double max_seconds, std::vector<float>* samples,
                      AudioFailure* failure, std::string* error);
  // The decoders whose input takes caps, by long name in rank order.
  std::vector<std::string> (*decoders_for)(const std::string& caps);
};

}  // namespace solvan::media

// The library's one entry point.
extern "C" const solvan::media::Backend* solvan_media_backend();
inline constexpr const char* kMediaBackendLibrary = "libsolvan_media_gst.so";
inline constexpr const char* kMediaBackendEntry = "solvan_media_backend";
