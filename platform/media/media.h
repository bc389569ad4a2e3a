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
// Threading: a Player may be driven from any one thread at a time; Abort,
// PaintFrame, NativeVideoSize and the queries may be called from any thread.
// The wake and frame callbacks run on GStreamer's threads: they must only
// signal (set a flag, post a message), never call back into the player.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _cairo cairo_t;

namespace solvan::media {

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
};

struct Event {
  EventKind kind = EventKind::EndOfStream;
  int value = 0;
  std::string text;
};

enum class OpenResult { Opened, Failed, Aborted };

struct PlayerOptions {
  // Tried first; empty or not installed: the frame sink. An element that
  // takes a window handle gets window_handle.
  std::string preferred_video_sink;
  uintptr_t window_handle = 0;
  // Empty: the pipeline's own choice of audio output.
  std::string audio_sink;
};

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
  // Where a window-handle sink shows the picture (the frame sink ignores it).
  void SetRenderRectangle(const VideoRect& rect);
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

  // The pipeline behind the player, in the layer's GStreamer library.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace solvan::media
