#pragma once
// The media layer: playback of one file or network address through a
// GStreamer pipeline, for every player of the system (video in screens, the
// video and DVD players, TV). Nothing outside this folder includes GStreamer,
// and GStreamer's libraries load only when the layer is first used.
//
// A Player opens its address towards the paused state (preroll) and answers
// once the first picture stands ready, on an error, or when aborted. Video
// goes to the preferred sink when that element exists, else to the frame
// sink: decoded pictures kept by the player and painted by the owner into a
// rectangle of its window (PaintFrame). What the pipeline reports (end of
// stream, buffering, state falls, errors) waits in the player's event queue;
// the wake callback tells the owner that something arrived.
//
// A window-handle sink does not draw into the owner's window itself: the
// player makes a child window there (the video area) and in it a window at
// the render rectangle (the video window) that it gives to the sink, so every
// sink shows the picture where the owner put it, scaled to it.
//
// Threading: a Player may be driven from any one thread at a time; Abort,
// PaintFrame, NativeVideoSize and the queries may be called from any thread.
// The wake and frame callbacks run on GStreamer's threads: they must only
// signal (set a flag, post a message), never call back into the player. Once
// the player's destructor has begun, neither runs again and queued bus
// messages are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace solvan::media {

class DvdControl;
class BufferProvider;

// Initialises GStreamer once per process; false, with the reason, when it
// cannot be initialised. Every other entry point initialises on first use.
bool Initialize(std::string* error = nullptr);

// True when the element factory is installed ("playbin", "x264enc").
bool HasElement(const std::string& factory);

// A location as a URI: texts with a scheme ("http://", "file://", "rtsp://")
// stay as they are; anything else is a file path, made absolute.
std::string LocationToUri(const std::string& location);

// "Element \"name\" is not installed" when the factory does not exist.
std::string MissingElementText(const std::string& factory);

// The display names of the sound outputs ("Audio/Sink" devices), in the
// order the system lists them; empty when there are none.
std::vector<std::string> AudioOutputs();
// The output that plays in real time into nothing (tests, machines without sound).
inline constexpr const char* kNullAudioOutput = "null";

// The video sink of a renderer choice: 0 overlay "xvimagesink", 1
// "ximagesink", 2 "glimagesink", anything else the default "autovideosink".
std::string RendererSink(int choice);

// A rectangle in fractions (0..1) of a picture.
struct PictureRect {
  double left = 0, top = 0, right = 1, bottom = 1;
};

struct VideoRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const VideoRect&, const VideoRect&) = default;
};

enum class EventKind {
  EndOfStream,
  Buffering,  // value: percent 0..100
  Playing,    // the pipeline reached playing
  Paused,     // the pipeline fell from playing to paused
  Stopped,    // the pipeline fell to ready or null by itself
  Error,      // text: the error's message
  Connecting,     // a network source starts to connect
  PointerMoved,   // x, y: where, in picture coordinates
  ButtonPressed,  // value: the button (1 left); x, y as for PointerMoved
  // A DVD's navigator (OpenDvd):
  DvdDomainChange,  // value: the DvdDomain
  DvdTitleChange,   // value: the title number
  DvdChapterStart,  // value: the chapter number
  DvdButtons,       // value: how many buttons the menu has
  DvdStillOn,       // value: 1 when buttons are available
  DvdStillOff,
  DvdTimeCode,      // value: the time in the title (ms); total: its length (ms)
  DvdEjected,       // the disc cannot be read any more
  // A buffer source (OpenBuffer):
  TimeHole,          // value: how far the read jumped over deleted data (ms)
  StaleFileDeleted,  // a piece of the buffer being read was deleted
};

struct Event {
  EventKind kind = EventKind::EndOfStream;
  int value = 0;
  std::string text;
  double x = 0, y = 0;
  int64_t total = 0;
};

enum class StreamKind { Audio, Subtitle };

// One element of a pipeline: its name, its factory and its pads' names.
struct ElementInfo {
  std::string name;
  std::string factory;
  std::vector<std::string> pads;
};

enum class OpenResult { Opened, Failed, Aborted };

struct PlayerOptions {
  // Tried first; empty or not installed: the frame sink. A sink that takes
  // a window handle gets the video window inside window_handle; one that
  // cannot open on the display falls back to "ximagesink", and without a
  // display (or a window) to the frame sink.
  std::string preferred_video_sink;
  uintptr_t window_handle = 0;
  // An element factory for the sound; empty: audio_output decides.
  std::string audio_sink;
  // A name of AudioOutputs() or kNullAudioOutput; empty or unknown: the
  // pipeline's own choice.
  std::string audio_output;
  // The element name of the video sink ("Video Renderer"), or, for a sink
  // that is a bin, of the first sink inside it; empty: GStreamer's own.
  std::string video_sink_name;
  // Decoders by an element factory's long name, case ignored: used wherever
  // they accept the stream, else autoplugging chooses. Empty: autoplugging.
  std::string video_decoder = {};
  std::string audio_decoder = {};
  // The picture passes through the picture controls and the overlay.
  bool picture_controls = false;
};

// The picture controls, on a scale of the layer's own: brightness -100..100
// (0), contrast 0..200 (100), hue -180..180 (0), saturation 0..200 (100),
// each in steps of 1.
enum class PictureControl { Brightness = 0, Contrast = 1, Hue = 2, Saturation = 3 };
struct PictureControlRange {
  float minimum = 0, maximum = 0, default_value = 0, step = 0, current = 0;
};

// The long names of the installed decoders whose input takes MPEG-2 video
// ("video/mpeg, mpegversion=2, systemstream=false") or MPEG audio
// ("audio/mpeg, mpegversion=1"), in rank order; empty when GStreamer cannot
// start.
std::vector<std::string> Mpeg2VideoDecoders();
std::vector<std::string> MpegAudioDecoders();

class Player {
 public:
  // Makes the pipeline; throws std::runtime_error with the GStreamer text
  // when the pipeline element cannot be made.
  explicit Player(PlayerOptions options = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // The video sink in use ("appsink" for the frame sink).
  const std::string& VideoSinkName() const;

  // Called on a GStreamer thread whenever an event is queued.
  void SetWakeCallback(std::function<void()> wake);
  // Called on a GStreamer thread whenever a new picture stands ready.
  void SetFrameCallback(std::function<void()> frame);

  // Opens uri towards pause and waits until the first picture is ready, the
  // pipeline fails (error: the GStreamer message) or Abort is called.
  OpenResult Open(const std::string& uri, std::string* error);
  // Opens the DVD in directory (see ResolveDvdFolder) with its navigator
  // and waits for the first picture as Open does. Fails with a text when
  // there is no disc there or it cannot be read.
  OpenResult OpenDvd(const std::string& directory, std::string* error);
  // The navigator of a DVD opened; null otherwise.
  DvdControl* Dvd() const;
  // Opens a growing buffer (buffer_source.h) at the key frame at or before
  // start_ns and waits for the first picture as Open does. Its two outputs
  // are linked each on its own: one missing or unlinkable is told by
  // OutputError while the other plays. Positions, the duration (the latest
  // data) and seeks are then on the buffer's time line; a seek starts at the
  // key frame at or before its time; a rate is refused. With the buffer's
  // live flag clear, the end of its data is the end of the stream.
  OpenResult OpenBuffer(std::shared_ptr<BufferProvider> provider, int64_t start_ns, std::string* error);
  // The buffer's earliest and latest times; false without a buffer.
  bool BufferRange(int64_t& earliest_ns, int64_t& latest_ns) const;
  // Why an output of the buffer (kBufferVideoOutput, kBufferAudioOutput)
  // does not play, in GStreamer's words; empty while it plays or is not yet known.
  std::string OutputError(const std::string& output) const;
  // The picture controls of a player made with picture_controls (false
  // otherwise); a value is held within its range and kept across opens.
  bool SetPictureControl(PictureControl kind, float value);
  bool GetPictureControl(PictureControl kind, PictureControlRange& range) const;
  // Lays a picture over the whole video (players made with
  // picture_controls): argb is width x height pixels of cairo's ARGB32
  // (premultiplied, native byte order, rows `stride` bytes apart), placed at
  // the top left of a canvas of canvas_width x canvas_height that is
  // stretched over the picture, at the global alpha 0..1. Replaces the one
  // before; false when the sizes make no sense.
  bool SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width, int canvas_height,
                  double alpha);
  void ClearOverlay();
  // Picture-in-picture: the buffer open (input 0) and a second one from the
  // key frame at or before start_ns (input 1) mixed into one picture; the
  // pipeline is made anew with both, input 0 at its position, and goes back
  // to the state it had. The second buffer's sound plays too. A seek then
  // moves input 0 and starts input 1 again where it was opened.
  OpenResult OpenPictureInPicture(std::shared_ptr<BufferProvider> second, int64_t start_ns, std::string* error);
  // An input's alpha (0..1) and its rectangle in fractions of the output,
  // whose size is input 0's picture; kept across opens. False for an input
  // other than 0 or 1, or values outside their ranges.
  bool SetPictureInPicture(int input, double alpha, const PictureRect& rect);
  // Ends an Open in progress (or the next one) with Aborted. Any thread.
  void Abort();
  bool Aborted() const;

  // Playing and pausing; false, with the GStreamer message, on failure.
  bool Run(std::string* error);
  bool Pause(std::string* error);
  // Stops the pipeline (to null); a later Open starts afresh.
  void Stop();

  // The next queued event without waiting; false when there is none.
  bool PopEvent(Event& event);

  // The picture size with its pixel aspect applied; false before a picture
  // size is known.
  bool NativeVideoSize(int& width, int& height) const;
  // The part of the owner's window the video owns (at first all of it):
  // black where the picture does not cover it, cutting off what of the
  // picture lies beyond it; empty hides the video. The frame sink ignores it.
  void SetVideoArea(const VideoRect& rect);
  // Where a window-handle sink shows the picture, from the video area's
  // corner; it may reach beyond the area (the frame sink ignores it).
  void SetRenderRectangle(const VideoRect& rect);
  // Off (the start): the sink stretches the picture over the render
  // rectangle; on: it keeps the picture's shape inside it, with bars.
  void SetKeepAspect(bool keep);
  // Draws the latest picture again in a window-handle sink (its window was
  // covered and uncovered); the frame sink ignores it.
  void Repaint();
  // Paints the latest picture scaled into rect; false when there is none.
  bool PaintFrame(cairo_t* cr, const VideoRect& rect) const;
  // How many pictures reached the frame sink.
  uint64_t FrameCount() const;

  // Times in nanoseconds; none when the pipeline cannot answer.
  std::optional<int64_t> Duration() const;
  std::optional<int64_t> Position() const;
  // The end of the playing segment, else the duration.
  std::optional<int64_t> StopPosition() const;
  // The buffering percent of a network source; none when not buffering.
  std::optional<int> BufferingPercent() const;
  // The address is read over the network (not a local file or device).
  bool IsNetworkSource() const;

  // Jumps to position (ns), flushing and accurate; in pause it returns once
  // the picture of the new position stands ready. False, with a text, when
  // the pipeline refuses.
  bool Seek(int64_t position, std::string* error);
  // Plays at rate (negative: backwards) from the current position. A rate
  // the pipeline refuses (or a source that cannot seek) answers false and
  // changes nothing.
  bool SetRate(double rate);
  // The rate of the playing segment (1 when it cannot tell).
  double Rate() const;
  // Linear volume 0..10000 (held within), and muting; both as the pipeline
  // holds them.
  void SetVolume(int volume);
  int Volume() const;
  void SetMute(bool mute);
  bool Muted() const;
  // One picture forward, in pause only; false while playing or when the
  // step does not complete.
  bool Step();

  // The audio and subtitle streams of the opened address: how many, their
  // names (language, then title in brackets; empty without tags), the
  // current one (-1: none) and the choice of one.
  int StreamCount(StreamKind kind) const;
  std::string StreamName(StreamKind kind, int index) const;
  int CurrentStream(StreamKind kind) const;
  bool SelectStream(StreamKind kind, int index);
  void ShowSubtitles(bool show);
  bool SubtitlesShown() const;

  // The elements of the pipeline, walked into its bins, source first.
  std::vector<ElementInfo> Elements() const;

  // User graphs. NewGraph replaces the player's pipeline by an empty one of
  // the user's elements; current_file is what a file reader reads. An
  // element comes from a factory name or a class id ("{...}") of the
  // layer's table:
  //   {E436EBB6-524F-11CE-9F53-0020AF0BA770} the file reader: "filesrc" on
  //     the current file;
  //   {70E102B0-5556-11CE-97C0-00AA0055595A} renderer choice 0;
  //   {6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50} renderer choice 1.
  // AddElement fails with the layer's text for an unknown id or factory.
  // Link joins two named pads (request pads included; a pad that appears
  // only while playing is joined when it appears) and answers GStreamer's
  // name of the result ("ok", "no format", ...) or the layer's text. Render
  // sends a pad through "decodebin" to the player's sinks. OpenGraph
  // prerolls the graph as Open does an address.
  void NewGraph(const std::string& current_file);
  bool AddElement(const std::string& kind, const std::string& name, std::string* error);
  std::string Link(const std::string& from, const std::string& from_pad, const std::string& to,
                   const std::string& to_pad);
  std::string Render(const std::string& from, const std::string& from_pad);
  OpenResult OpenGraph(std::string* error);

  // The pipeline behind the player, in the layer's GStreamer library.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace solvan::media
