#pragma once
// The pipeline behind a Player, inside the layer's GStreamer library; its
// parts live in player.cpp (playback), video_sinks.cpp (video sinks, the
// video window, sound outputs) and user_graph.cpp (user graphs, the element
// list). Only those files include this header.

#include <gst/gst.h>
#include <gst/video/video-overlay-composition.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/backend.h"

namespace solvan::media::gst {

std::string TakeGError(GError* error);
bool Initialize(std::string* error = nullptr);

// Owns one GStreamer reference.
struct Unref {
  void operator()(GstElement* e) const { gst_object_unref(e); }
  void operator()(GstBus* b) const { gst_object_unref(b); }
};

// The child window a window-handle sink draws into (video_sinks.cpp).
class VideoWindow;
struct VideoWindowDelete {
  void operator()(VideoWindow* window) const;
};

// The sound output for options (null: the pipeline's own choice); throws
// when the audio_sink factory is missing.
GstElement* MakeAudioSink(const PlayerOptions& options);
std::vector<std::string> ListAudioOutputs();

// audio_stream.cpp
AudioStream::Impl* NewAudioStream(AudioOptions options);
bool DecodeWholeFile(const std::string& path, double max_seconds, std::vector<float>* samples, AudioFailure* failure,
                     std::string* error);

// Adds the elements to bin, links them in a row and src to the first;
// false (nothing added) when one is missing. user_graph.cpp
bool AddChain(GstBin* bin, GstPad* src, std::initializer_list<GstElement*> chain);

// The DVD navigator feeding a player (dvd_navigator.cpp).
class DvdFeed;
struct DvdFeedDelete {
  void operator()(DvdFeed* feed) const;
};

// What feeds a buffer source from its provider (buffer_source.cpp).
class BufferFeed;
struct BufferFeedDelete {
  void operator()(BufferFeed* feed) const;
};

// Marks the decodebin whose picture is the mixer's second input (mixer.cpp).
void MarkSecondInput(GstElement* decodebin);

// The long names of the decoders whose input takes caps, in rank order.
std::vector<std::string> DecodersFor(const std::string& caps);

struct GstPlayer final : Player::Impl {
  explicit GstPlayer(PlayerOptions options);
  ~GstPlayer() override;

  const std::string& VideoSinkName() const override;
  void SetWakeCallback(std::function<void()> wake) override;
  void SetFrameCallback(std::function<void()> frame) override;
  OpenResult Open(const std::string& uri, std::string* error) override;
  OpenResult OpenDvd(const std::string& directory, std::string* error) override;
  DvdControl* Dvd() const override;
  OpenResult OpenBuffer(std::shared_ptr<BufferProvider> provider, int64_t start_ns, std::string* error) override;
  bool BufferRange(int64_t& earliest_ns, int64_t& latest_ns) const override;
  std::string OutputError(const std::string& output) const override;
  bool SetPictureControl(PictureControl kind, float value) override;
  bool GetPictureControl(PictureControl kind, PictureControlRange& range) const override;
  bool SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width, int canvas_height,
                  double alpha) override;
  void ClearOverlay() override;
  OpenResult OpenPictureInPicture(std::shared_ptr<BufferProvider> second, int64_t start_ns,
                                  std::string* error) override;
  bool SetPictureInPicture(int input, double alpha, const PictureRect& rect) override;
  void Abort() override;
  bool Aborted() const override;
  bool Run(std::string* error) override;
  bool Pause(std::string* error) override;
  void Stop() override;
  bool PopEvent(Event& event) override;
  bool NativeVideoSize(int& width, int& height) const override;
  void SetRenderRectangle(const VideoRect& rect) override;
  void SetKeepAspect(bool keep) override;
  void Repaint() override;
  void SetVideoArea(const VideoRect& rect) override;
  bool PaintFrame(cairo_t* cr, const VideoRect& rect) const override;
  uint64_t FrameCount() const override;
  std::optional<int64_t> Duration() const override;
  std::optional<int64_t> Position() const override;
  std::optional<int64_t> StopPosition() const override;
  std::optional<int> BufferingPercent() const override;
  bool IsNetworkSource() const override;
  bool Seek(int64_t position, std::string* error) override;
  bool SetRate(double rate) override;
  double Rate() const override;
  void SetVolume(int volume) override;
  int Volume() const override;
  void SetMute(bool mute) override;
  bool Muted() const override;
  bool Step() override;
  int StreamCount(StreamKind kind) const override;
  std::string StreamName(StreamKind kind, int index) const override;
  int CurrentStream(StreamKind kind) const override;
  bool SelectStream(StreamKind kind, int index) override;
  void ShowSubtitles(bool show) override;
  bool SubtitlesShown() const override;
  std::vector<ElementInfo> Elements() const override;
  void NewGraph(const std::string& current_file) override;
  bool AddElement(const std::string& kind, const std::string& name, std::string* error) override;
  std::string Link(const std::string& from, const std::string& from_pad, const std::string& to,
                   const std::string& to_pad) override;
  std::string Render(const std::string& from, const std::string& from_pad) override;
  OpenResult OpenGraph(std::string* error) override;

  // player.cpp
  void BuildPlaybin();
  void TearDown();
  void Attach(GstElement* new_pipeline);
  OpenResult Preroll(std::string* error);
  void Wake();
  void Queue(Event e);
  void Keep(GstSample* sample);
  void Take(GstMessage* msg);
  bool Translate(GstMessage* msg, Event& out);
  bool SetState(GstState state, std::string* error);
  void ClearFrame();
  bool WaitSettled();
  bool IsPaused() const;

  // video_sinks.cpp: a new video sink by the options, with its fallbacks;
  // sets sink_name and frame_sink.
  // The video sink, named as the options say.
  GstElement* NewVideoSink();
  GstElement* MakeVideoSink();
  GstElement* NewFrameSink();
  void WatchPointer(GstElement* sink);
  void ShowWindowIn(GstMessage* prepare_window_handle);

  // buffer_source.cpp: the feeding stops before its pipeline goes; decoders
  // of the options win where they take the stream.
  void StopFeed();
  bool SeekBuffer(int64_t position, std::string* error);
  void TakeBufferOffset(int64_t start_ns);
  OpenResult BuildBuffers(std::shared_ptr<BufferProvider> provider, int64_t start_ns,
                          std::shared_ptr<BufferProvider> second, int64_t second_start_ns, std::string* error);
  std::string AddBufferSource(int n, std::shared_ptr<BufferProvider> provider, std::unique_ptr<BufferReader> reader);

  // mixer.cpp: picture-in-picture; the size comes on a streaming thread.
  std::string AddMixer();
  GstPad* MixerInputFor(GstPad* decoded);
  void SetMixerSize(int width, int height);
  void ApplyMix();
  void OnBufferPad(int source, GstPad* pad);
  void OnBufferPadsDone();
  bool TakeOutputError(GstMessage* error);
  void PreferDecoders(GstElement* decodebin);
  int OnAutoplugSelect(GstCaps* caps, GstElementFactory* factory);

  // picture.cpp: the picture controls and the overlay in the video branch
  // (null without picture_controls); the draw callback runs on a streaming thread.
  GstElement* NewPictureChain();
  GstVideoOverlayComposition* Draw(GstSample* sample);

  // dvd_navigator.cpp: closed captions over the picture of a DVD.
  bool ShowClosedCaptions(bool on);
  void OnDvdPad(GstPad* pad);

  PlayerOptions options;
  std::unique_ptr<GstElement, Unref> pipeline;
  std::unique_ptr<GstBus, Unref> bus;
  bool playbin = false;                // else a user graph
  GstElement* video_sink = nullptr;    // owned by the pipeline
  bool video_sink_used = false;        // a user graph's first video branch took it
  bool frame_sink = false;
  bool keep_aspect = false;  // the sink's own aspect correction
  std::string sink_name;
  std::string uri;
  std::string graph_file;
  std::atomic<bool> aborted{false};
  std::unique_ptr<VideoWindow, VideoWindowDelete> window;
  // A DVD's navigator; it stops before its pipeline goes.
  std::unique_ptr<DvdFeed, DvdFeedDelete> dvd;
  // A buffer source: its provider, its feeding, and what the buffer's time
  // line adds to the pipeline's positions.
  std::shared_ptr<BufferProvider> buffer;
  std::unique_ptr<BufferFeed, BufferFeedDelete> feed;
  GstElement* buffer_src = nullptr;  // owned by the pipeline
  // Picture-in-picture: the second buffer, where it started, its feeding,
  // and the mixer with its two inputs (owned by the pipeline).
  std::shared_ptr<BufferProvider> pip_buffer;
  int64_t pip_start = 0;
  std::unique_ptr<BufferFeed, BufferFeedDelete> pip_feed;
  bool pip_taken[2] = {false, false};  // under outputs_m
  std::mutex mix_m;
  GstElement* mixer = nullptr;
  GstPad* mixer_pads[2] = {nullptr, nullptr};
  bool mixer_linked[2] = {false, false};
  int mix_width = 0, mix_height = 0;
  // Kept across opens, as the picture controls are.
  double mix_alpha[2] = {1, 1};
  PictureRect mix_rect[2] = {{0, 0, 1, 1}, {0, 0, 1, 1}};
  int64_t buffer_offset = 0;
  mutable std::mutex outputs_m;
  GstElement* outputs[2] = {nullptr, nullptr};  // their decoders, owned by the pipeline
  bool outputs_taken[2] = {false, false};
  std::string output_errors[2];
  // The picture controls' values on the layer's scale, kept across opens,
  // and the elements that apply them.
  float picture[4] = {0, 100, 0, 100};
  GstElement* balance = nullptr;  // owned by the pipeline
  mutable std::mutex overlay_m;
  std::vector<uint8_t> overlay_pixels;  // canvas_width x canvas_height, ARGB32
  int overlay_width = 0, overlay_height = 0;
  double overlay_alpha = 1;
  GstVideoOverlayComposition* overlay_made = nullptr;  // for overlay_frame's size
  int overlay_frame_w = 0, overlay_frame_h = 0;
  GstElement* captions = nullptr;  // owned by the pipeline
  GstElement* spu = nullptr;       // owned by the pipeline
  GstElement* caption_extractor = nullptr;
  double rate = 1.0;
  int volume = 10000;
  bool mute = false;

  std::mutex callbacks_m;
  std::function<void()> wake;
  std::function<void()> frame;

  mutable std::mutex frame_m;
  GstSample* latest = nullptr;  // the picture PaintFrame shows
  uint64_t frames = 0;

  // Every bus message is taken in the sync handler: queued as an event (or
  // noted for the opening) before the owner is woken, so a wake never comes
  // ahead of its event.
  std::mutex events_m;
  std::condition_variable open_cv;
  std::deque<Event> pending;
  bool closing = false;     // the destructor runs: everything is dropped
  bool opening = false;     // an Open waits: its state changes are no news
  bool async_done = false;  // the opening (or a seek or step) reached pause
  bool step_done = false;
  bool capturing = false;   // errors go to last_error, not to the queue
  std::string last_error;

  // User graphs: links waiting for a pad that appears while playing.
  struct PendingLink {
    std::string from, from_pad, to, to_pad;  // to empty: render
  };
  std::mutex graph_m;
  std::vector<PendingLink> pending_links;
  std::vector<std::string> watched;  // elements whose new pads are matched
  bool graph_streams = false;        // its sinks come with the streams
  void OnPadAdded(GstElement* element, GstPad* pad);
  std::string LinkPads(GstPad* src, const std::string& to, const std::string& to_pad);
  std::string RenderPad(GstPad* src, GstElement** decodebin = nullptr, bool second_input = false);
  void OnDecodedPad(GstPad* pad);
};

}  // namespace solvan::media::gst
