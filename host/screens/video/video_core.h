#pragma once
// The video playback core: plays one file or stream inside a window of its
// owner through a media layer pipeline, keeps the picture fitted into the
// window and reports state, buffering, errors and playing time.
//
// Threading: the core runs a thread of its own. The owner (the user-interface
// thread) posts commands ("load", "play", "stop", "pause", "size") and never
// waits for them; the core thread runs them one at a time and watches the
// pipeline. Events come back in the order posted through a message window on
// the owner's thread, outside the core's lock. One re-entrant lock guards
// every field and both queues; a load releases it during the header check
// and the opening, so the owner can poll, paint and abort meanwhile. Every
// public method is for the owner's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/objects/item.h"
#include "platform/ui/geometry.h"

typedef struct _cairo cairo_t;

class TCancelHandle;

namespace solvan::media {
class Player;
}
namespace solvan::ui {
class Control;
class MessageWindow;
}  // namespace solvan::ui

enum TVideoState : uint8_t { vsStop = 0, vsRendering = 1, vsRendered = 2, vsPlay = 3, vsPause = 4 };

namespace solvan::screens {

// "stop", "rendering", "rendered", "play", "pause".
std::string VideoStateName(TVideoState state);
// "h:nn:ss" from one hour on, "n:ss" below (hours do not wrap at a day).
std::string VideoTimeText(int64_t seconds);
// Where a downloaded play list sends the player: its first line that is an
// "mms:" address, else its first entry's "href" when that is a network
// address (http, https, mms, mmsh, rtsp); empty when it names none. *trace
// gets the debug trace line of the outcome.
std::string PlayListAddress(const std::string& text, std::string* trace = nullptr);

}  // namespace solvan::screens

// The window message that carries events to the owner's thread.
inline constexpr uint32_t WM_VIDEO_EVENT = 0x0400 + 341;

class TVideoCore {
 public:
  // (subject, values): each event with its values, "subject" included.
  using TEventCallback = std::function<void(const std::string& subject, TDictionary* values)>;

  // Starts the thread; window is where the video shows (its client area).
  explicit TVideoCore(solvan::ui::Control* window);
  // Stops the thread and tears the pipeline down.
  ~TVideoCore();
  TVideoCore(const TVideoCore&) = delete;
  TVideoCore& operator=(const TVideoCore&) = delete;

  // Queues the command with a copy of values (may be null).
  void PostCommand(const std::string& subject, ISolvanItem* values = nullptr);
  TVideoState GetState();
  // Left, top, width, height in the window's client area; empty when nothing
  // is positioned.
  solvan::ui::Rect GetVideoRect();
  // Paints the latest picture into the video rectangle.
  void RepaintVideo(cairo_t* cr);
  void DisplayModeChanged();
  // Fits the video into the window anew (after a resize).
  void UpdatePosition();
  // Reports buffering or playing time; the owner calls it while not stopped.
  void Poll();
  // Ends a load in progress (also a header download) and tears down.
  void Abort();
  void SetEventCallback(TEventCallback callback);

  bool Stretch();
  // The media layer's video sink of the current pipeline ("" without one).
  std::string VideoSinkName();

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  void Execute();
  void ProcessOneCommand(Lock& lk);
  void HandleGraphEvents();
  void PostEvent(const std::string& subject, TDictionary* values = nullptr);
  void PostSelfCommand(const std::string& subject);
  void DeliverEvents();
  void SetState(TVideoState state);
  void BuildGraph();
  void Load(Lock& lk, TDictionary* values);
  void Run();
  void Pause();
  void Size(TDictionary* values);
  void Teardown();
  void PositionVideo();
  bool HeaderCheck(std::string& file);

  std::recursive_mutex lock_;
  solvan::ui::Control* window_;
  solvan::ui::Size client_;  // the window's client size as last read on the owner's thread
  std::shared_ptr<solvan::media::Player> graph_;
  bool network_status_ = false;
  std::deque<solvan::com::ComPtr<TDictionary>> commands_;
  std::deque<solvan::com::ComPtr<TDictionary>> events_;
  int32_t event_counter_ = 1;
  TEventCallback callback_;
  std::unique_ptr<solvan::ui::MessageWindow> notify_;
  bool loaded_ = false;
  TVideoState state_ = vsStop;
  solvan::ui::Rect video_rect_;
  std::shared_ptr<TCancelHandle> cancel_;
  bool stretch_ = true;
  bool starving_ = false;

  // The wait handles: set by posters and by the pipeline, cleared by the thread.
  std::mutex wake_m_;
  std::condition_variable wake_cv_;
  bool command_event_ = false;
  bool media_event_ = false;
  bool terminated_ = false;
  std::atomic<bool> frame_posted_{false};
  std::thread thread_;
};
