/*
 * Runs a media pipeline on a thread of its own, so that opening a slow address does not hold up
 * the user interface. Commands are queued by PostCommand and carried out one at a time by Execute;
 * events go the other way through PostEvent, a window message and DeliverEvents, which calls the
 * owner's callback. The state, the queues and the player are shared under lock_, which must be
 * recursive because methods holding it call others that take it. The wake flags have their own
 * mutex, wake_m_, which is taken inside lock_ and not the other way round. Load releases lock_
 * while it opens a file, and this is what lets Abort step in.
 */
#include "host/screens/video/video_core.h"

#include <strings.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "foundation/xml/xml_to_item.h"
#include "host/screens/resources/geometry.h"
#include "platform/media/media.h"
#include "platform/ui/control.h"
#include "platform/ui/message_window.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::Trim;
using solvan::screens::VideoStateName;
using solvan::screens::VideoTimeText;

namespace {

constexpr uint32_t WM_VIDEO_FRAME = 0x0400 + 342;
// A play list answer larger than this is a stream, not a list of addresses.
constexpr int kMaxPlayListKB = 256;

// The size test comes first, so the comparison never reads past the end of a view, which need not
// be null-terminated.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// What a downloaded play list may send the player to: network addresses only,
// never a local file or device.
bool IsNetworkAddress(std::string_view address) {
  for (const char* scheme : {"http://", "https://", "mms://", "mmsh://", "rtsp://"})
    if (StartsNoCase(address, scheme)) return true;
  return false;
}

// Headers are expected as "name=value". The "=" must follow the name directly, so
// "content-type-x=a" does not match "content-type". The first match wins, and a missing header
// gives an empty string.
std::string HeaderValue(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.size() > name.size() && h[name.size()] == '=' && StartsNoCase(h, name)) return Trim(h.substr(name.size() + 1));
  return {};
}

// Gives -1 for anything but 1 to 18 digits. Eighteen digits always fit in 64 bits, so the
// conversion cannot overflow.
int64_t ParseLength(const std::string& text) {
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) return -1;
  return std::stoll(text);
}

// The step's error as the system reports failed steps: cause, " : ", step.
[[noreturn]] void RaiseStep(const std::string& cause, const std::string& step) {
  throw std::runtime_error(cause + " : " + step);
}

}  // namespace

// Tries two forms of play list: first any line that starts with "mms:", then the XML form with its
// entry's href. Text that is not XML ends in the empty result, which tells HeaderCheck to keep the
// address it had. The trace may be filled even then, when an href was found but ignored for not
// being a network address.
std::string solvan::screens::PlayListAddress(const std::string& text, std::string* trace) {
  try {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      line = Trim(line);
      if (StartsNoCase(line, "mms:")) {
        if (trace) *trace = "VIDEO HEADERS:SIMPLE ASX:" + line;
        return line;
      }
    }
  } catch (const std::exception&) {
  }
  try {
    ComPtr<TDictionary> asx = XMLToItem(text);
    const std::string href = Trim(VariantToString(asx->GetValue("asx.entry.href")));
    if (!href.empty()) {
      if (IsNetworkAddress(href)) {
        if (trace) *trace = "VIDEO HEADERS:ASX:" + href;
        return href;
      }
      if (trace) *trace = "VIDEO HEADERS:ASX IGNORED:" + href;
    }
  } catch (const std::exception&) {
  }
  return std::string();
}

// These names are sent out as the "state" value of the "play-state" event, so changing one changes
// what receivers see.
std::string solvan::screens::VideoStateName(TVideoState state) {
  switch (state) {
    case vsStop:
      return "stop";
    case vsRendering:
      return "rendering";
    case vsRendered:
      return "rendered";
    case vsPlay:
      return "play";
    case vsPause:
      return "pause";
  }
  // Reached only by a value outside the enumeration.
  return "stop";
}

// Hours appear only when there are any: 3725 gives "1:02:05", 65 gives "1:05" and 5 gives "0:05".
// Negative input counts as zero.
std::string solvan::screens::VideoTimeText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t h = seconds / 3600, n = seconds / 60 % 60, s = seconds % 60;
  char buf[48];
  if (h != 0)
    snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(n),
             static_cast<long long>(s));
  else
    snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(n), static_cast<long long>(s));
  return buf;
}

// The message window must exist before the thread starts, since events are posted to its handle,
// and the thread comes last because it uses all the other members. The window's size is kept in
// client_, so the core thread can place the picture without asking the window.
TVideoCore::TVideoCore(solvan::ui::Control* window) : window_(window), cancel_(std::make_shared<TCancelHandle>()) {
  if (window_) client_ = {window_->Width(), window_->Height()};
  notify_ = std::make_unique<solvan::ui::MessageWindow>([this](uint32_t message, uintptr_t, intptr_t) {
    if (message == WM_VIDEO_EVENT) {
      DeliverEvents();
    } else if (message == WM_VIDEO_FRAME) {
      // Cleared before the repaint is requested, so a frame arriving from now on posts a new
      // message.
      frame_posted_ = false;
      const solvan::ui::Rect r = GetVideoRect();
      if (window_ && !r.Empty()) window_->InvalidateRect(r);
    }
  });
  Teardown();
  thread_ = std::thread([this] { Execute(); });
}

// The order matters: abort whatever may block the thread, tell it to end, join it, and only then
// tear down. The lock must be free during the join, because the thread may need it to finish its
// current command.
TVideoCore::~TVideoCore() {
  {
    Lock lk(lock_);
    // A load in progress ends at once instead of after its time-outs.
    if (graph_) graph_->Abort();
    cancel_->Set();
  }
  {
    std::lock_guard<std::mutex> lk(wake_m_);
    terminated_ = true;
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    Lock lk(lock_);
    Teardown();
  }
  // Last, because Teardown can post a "play-state" event, and that needs the window's handle.
  notify_.reset();
}

// May be called from any thread; the command runs later on the core thread. The values are copied
// into a new entry, and "subject" is set after the copy so that a value of that name cannot
// replace the command.
void TVideoCore::PostCommand(const std::string& subject, ISolvanItem* values) {
  Lock lk(lock_);
  ComPtr<TDictionary> entry = TDictionary::CreateCounted();
  if (values) entry->CopyFrom(values);
  entry->SetValue("subject", Variant(subject));
  commands_.push_back(entry);
  {
    std::lock_guard<std::mutex> wl(wake_m_);
    command_event_ = true;
  }
  wake_cv_.notify_all();
}

void TVideoCore::PostSelfCommand(const std::string& subject) { PostCommand(subject, nullptr); }

TVideoState TVideoCore::GetState() {
  Lock lk(lock_);
  return state_;
}

solvan::ui::Rect TVideoCore::GetVideoRect() {
  Lock lk(lock_);
  return video_rect_;
}

void TVideoCore::RepaintVideo(cairo_t* cr) {
  Lock lk(lock_);
  if (!graph_ || video_rect_.Empty()) return;
  graph_->PaintFrame(cr, {video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height});
}

void TVideoCore::DisplayModeChanged() {
  // The frame sink paints from the kept picture; only a repaint is needed.
  const solvan::ui::Rect r = GetVideoRect();
  if (window_ && !r.Empty()) window_->InvalidateRect(r);
}

void TVideoCore::UpdatePosition() {
  Lock lk(lock_);
  if (window_) client_ = {window_->Width(), window_->Height()};
  PositionVideo();
}

// Sends either a buffering or a time event, not both. A network source at 89 percent reports
// "buffering" and stops there; at 90 it goes on to the time, which is sent only while playing.
void TVideoCore::Poll() {
  Lock lk(lock_);
  if (!graph_) return;
  if (network_status_) {
    const std::optional<int> p = graph_->BufferingPercent();
    if (p && *p < 90) {
      ComPtr<TDictionary> v = TDictionary::CreateCounted();
      v->SetValue("percent", Variant(static_cast<int32_t>(*p)));
      PostEvent("buffering", v.get());
      return;
    }
  }
  if (state_ != vsPlay) return;
  // The player counts in nanoseconds: a position of 83400000000 becomes 83 whole seconds and the
  // text "1:23". Unknown values count as zero.
  constexpr int64_t kSecond = 1000000000;
  const int64_t duration = graph_->Duration().value_or(0) / kSecond;
  const int64_t current = graph_->Position().value_or(0) / kSecond;
  const int64_t stop = graph_->StopPosition().value_or(0) / kSecond;
  ComPtr<TDictionary> v = TDictionary::CreateCounted();
  v->SetValue("duration-sec", Variant(static_cast<long long>(duration)));
  v->SetValue("current-sec", Variant(static_cast<long long>(current)));
  v->SetValue("stop-sec", Variant(static_cast<long long>(stop)));
  v->SetValue("duration", Variant(VideoTimeText(duration)));
  v->SetValue("current", Variant(VideoTimeText(current)));
  v->SetValue("stop", Variant(VideoTimeText(stop)));
  PostEvent("time", v.get());
}

// Works on the caller's thread instead of through the queue, since the core thread may be busy in
// Load. The player's Abort ends an open in progress and the cancel handle ends a download; Load
// then finds graph_ changed and gives up.
void TVideoCore::Abort() {
  Lock lk(lock_);
  if (graph_) graph_->Abort();
  cancel_->Set();
  Teardown();
}

void TVideoCore::SetEventCallback(TEventCallback callback) {
  Lock lk(lock_);
  callback_ = std::move(callback);
}

bool TVideoCore::Stretch() {
  Lock lk(lock_);
  return stretch_;
}

std::string TVideoCore::VideoSinkName() {
  Lock lk(lock_);
  return graph_ ? graph_->VideoSinkName() : std::string();
}

// ---- The core thread ----

void TVideoCore::Execute() {
  for (;;) {
    bool command = false, media = false;
    {
      std::unique_lock<std::mutex> wl(wake_m_);
      // The flags are part of the wait condition, so a signal given while the thread was busy is
      // seen on the next turn and not lost.
      wake_cv_.wait_for(wl, std::chrono::milliseconds(100),
                        [&] { return terminated_ || command_event_ || media_event_; });
      if (terminated_) return;
      // Only copied here. The flags are cleared under lock_ by the code that empties the queues,
      // so work left over brings the next turn at once.
      command = command_event_;
      media = media_event_;
    }
    try {
      if (command) {
        Lock lk(lock_);
        ProcessOneCommand(lk);
      }
      if (media) {
        Lock lk(lock_);
        HandleGraphEvents();
      }
    } catch (const std::exception& e) {
      // A failed command ends here as an "error" event, and the thread lives on for the next
      // command.
      DebugTrace(std::string("VIDEO HEADERS: EXCEPTION IN MAIN LOOP : ") + e.what());
      ComPtr<TDictionary> v = TDictionary::CreateCounted();
      v->SetValue("error", Variant(std::string(e.what())));
      PostEvent("error", v.get());
    }
  }
}

// Takes one command per turn, so media events get their chance between commands. The caller must
// hold lk, which Load releases for a while. Subjects other than those listed are dropped silently.
void TVideoCore::ProcessOneCommand(Lock& lk) {
  if (commands_.empty()) {
    std::lock_guard<std::mutex> wl(wake_m_);
    command_event_ = false;
    return;
  }
  ComPtr<TDictionary> entry = commands_.front();
  commands_.pop_front();
  // PostCommand adds the entry and sets the flag under the same lock_, so clearing it here cannot
  // hide a command just added.
  if (commands_.empty()) {
    std::lock_guard<std::mutex> wl(wake_m_);
    command_event_ = false;
  }
  const std::string subject = Trim(VariantToString(entry->GetValue("subject")));
  if (subject == "load")
    Load(lk, entry.get());
  else if (subject == "play")
    Run();
  else if (subject == "stop")
    Teardown();
  else if (subject == "pause")
    Pause();
  else if (subject == "size")
    Size(entry.get());
}

// Handles one player event per call and sets the flag again after each, until PopEvent finds none.
// Commands thus come between the events of a long series.
void TVideoCore::HandleGraphEvents() {
  {
    // Cleared before looking, so a message arriving meanwhile sets it again.
    std::lock_guard<std::mutex> wl(wake_m_);
    media_event_ = false;
  }
  if (!graph_) return;
  solvan::media::Event e;
  if (!graph_->PopEvent(e)) return;
  {
    std::lock_guard<std::mutex> wl(wake_m_);
    media_event_ = true;  // there may be more
  }
  using solvan::media::EventKind;
  switch (e.kind) {
    case EventKind::EndOfStream:
    case EventKind::Stopped:
      // Queued rather than torn down here, so the stop takes its turn behind commands already
      // waiting.
      PostSelfCommand("stop");
      break;
    case EventKind::Buffering: {
      ComPtr<TDictionary> v = TDictionary::CreateCounted();
      v->SetValue("percent", Variant(static_cast<int32_t>(e.value)));
      PostEvent("buffering", v.get());
      // Buffering while playing is the stream running dry.
      if (e.value < 100 && state_ == vsPlay && !starving_) {
        // Reported once per shortage: while playing, the values 40, 60, 100, 30 give "starvation"
        // at 40 and again at 30.
        starving_ = true;
        PostEvent("starvation");
      } else if (e.value >= 100) {
        starving_ = false;
      }
      break;
    }
    case EventKind::Playing:
      // The player's state counts only once Load has finished. After Run it usually equals the
      // current state, and SetState then sends nothing.
      if (loaded_) SetState(vsPlay);
      break;
    case EventKind::Paused:
      if (loaded_) SetState(vsPause);
      break;
    case EventKind::Error: {
      // A stream that fails while playing stops instead of standing still.
      ComPtr<TDictionary> v = TDictionary::CreateCounted();
      v->SetValue("error", Variant(e.text));
      PostEvent("error", v.get());
      PostSelfCommand("stop");
      break;
    }
    // The control's own window takes the pointer, and it shows no
    // connecting notice.
    case EventKind::Connecting:
    case EventKind::PointerMoved:
    case EventKind::ButtonPressed:
      break;
    // The control plays no discs.
    default:
      break;
  }
}

// Callable from any thread. The event waits in events_, and the window message only wakes the
// receiving side. The values are copied, so the caller keeps its own dictionary.
void TVideoCore::PostEvent(const std::string& subject, TDictionary* values) {
  Lock lk(lock_);
  ComPtr<TDictionary> entry = TDictionary::CreateCounted();
  if (values) entry->CopyFrom(values);
  entry->SetValue("subject", Variant(subject));
  events_.push_back(entry);
  solvan::ui::Post(notify_->Handle(), WM_VIDEO_EVENT, 0, event_counter_);
  event_counter_ = event_counter_ == -1 ? 1 : event_counter_ + 1;
}

// Empties the whole queue on one message; the messages posted for the other events then find it
// empty and return.
void TVideoCore::DeliverEvents() {
  for (;;) {
    ComPtr<TDictionary> entry;
    TEventCallback callback;
    {
      Lock lk(lock_);
      if (events_.empty()) return;
      if (!callback_) {
        events_.clear();
        return;
      }
      entry = events_.front();
      events_.pop_front();
      callback = callback_;
    }
    // Called without lock_, so the callback can use the core freely and a slow receiver does not
    // hold up the core thread.
    callback(VariantToString(entry->GetValue("subject")), entry.get());
  }
}

void TVideoCore::SetState(TVideoState state) {
  Lock lk(lock_);
  // A repeated state sends no event, so receivers see changes only.
  if (state == state_) return;
  DebugTrace("VIDEO HEADERS:PLAY STATE: FROM " + VideoStateName(state_) + " TO " + VideoStateName(state));
  state_ = state;
  ComPtr<TDictionary> v = TDictionary::CreateCounted();
  v->SetValue("state", Variant(VideoStateName(state)));
  PostEvent("play-state", v.get());
}

// The old player is torn down before the new one is made, so two pipelines are not kept side by
// side.
void TVideoCore::BuildGraph() {
  Teardown();
  if (!solvan::media::HasElement("playbin"))
    RaiseStep(solvan::media::MissingElementText("playbin"), "Failed to create graph builder filter");
  try {
    graph_ = std::make_shared<solvan::media::Player>();
  } catch (const std::exception& e) {
    RaiseStep(e.what(), "Failed to create VMR7");
  }
  DebugTrace("VIDEO HEADERS:USING " + graph_->VideoSinkName());
  // Takes only wake_m_, not lock_, so the player can signal even while another thread holds the
  // core's lock.
  graph_->SetWakeCallback([this] {
    {
      std::lock_guard<std::mutex> wl(wake_m_);
      media_event_ = true;
    }
    wake_cv_.notify_all();
  });
  // Copied into the callback, which then needs neither notify_ nor lock_.
  const solvan::ui::WindowHandle handle = notify_->Handle();
  graph_->SetFrameCallback([this, handle] {
    // One repaint request in flight at a time; pictures meanwhile merge into it.
    if (!frame_posted_.exchange(true)) solvan::ui::Post(handle, WM_VIDEO_FRAME);
  });
}

// Runs on the core thread with lk held exactly once, so that unlocking it really frees the
// recursive lock. It leaves either a loaded player in the state "rendered" or no player at all.
// Failures are thrown on to Execute, while a cancelled download ends quietly.
void TVideoCore::Load(Lock& lk, TDictionary* values) {
  std::string file = VariantToString(values->GetValue("file"));
  if (file.empty()) throw std::runtime_error("Invalid file name in load command");
  try {
    BuildGraph();
    SetState(vsRendering);
    // This reference keeps the player alive if Abort drops graph_ during the open, and lets the
    // code below tell whether graph_ is still the same player.
    std::shared_ptr<solvan::media::Player> graph = graph_;
    // Reset here, under the lock, so an Abort from now on is never lost.
    cancel_->Reset();
    solvan::media::OpenResult result = solvan::media::OpenResult::Failed;
    std::string gst_error;
    lk.unlock();
    try {
      // May replace file with the address found in a play list, so the open and the error text
      // below use the new one.
      if (!HeaderCheck(file)) throw std::runtime_error("Header check failed");
      DebugTrace("VIDEO HEADERS:RENDER START");
      result = graph->Open(solvan::media::LocationToUri(file), &gst_error);
      DebugTrace("VIDEO HEADERS:RENDER DONE : HR = " + std::to_string(static_cast<int>(result)) +
                 (gst_error.empty() ? "" : " : " + gst_error));
    } catch (...) {
      // The outer handlers tear down and the caller goes on expecting the lock to be held, so it
      // is taken back before the exception leaves.
      lk.lock();
      throw;
    }
    lk.lock();
    if (graph_ != graph || result == solvan::media::OpenResult::Aborted) {
      // Abort came in meanwhile (and tore down, or will now).
      if (graph_ == graph) Teardown();
      return;
    }
    if (result == solvan::media::OpenResult::Failed) throw std::runtime_error("Failed to render file : \"" + file + "\"");
    PositionVideo();
    // Set before the state changes, since Run, Pause and the player's own state events count only
    // for a loaded file.
    loaded_ = true;
    SetState(vsRendered);
    network_status_ = graph_->IsNetworkSource();
  } catch (const EDownloadCanceled&) {
    Teardown();
  } catch (...) {
    Teardown();
    throw;
  }
}

// Without a player this does nothing, so a "play" queued after a failed load raises no second
// error.
void TVideoCore::Run() {
  if (!graph_) return;
  if (!loaded_) throw std::runtime_error("Nothing loaded");
  std::string error;
  if (!graph_->Run(&error)) RaiseStep(error, "Failed to run");
  SetState(vsPlay);
}

void TVideoCore::Pause() {
  if (!graph_) return;
  if (!loaded_) throw std::runtime_error("Nothing loaded");
  std::string error;
  if (!graph_->Pause(&error)) RaiseStep(error, "Failed to pause");
  SetState(vsPause);
}

// "stretch" sets the mode and wins over "stretch.toggle"; a value that cannot be read as a boolean
// leaves it unchanged. The mode outlives Teardown and so applies to the next file too.
void TVideoCore::Size(TDictionary* values) {
  if (values->HasName("stretch"))
    stretch_ = VarToBoolDef(values->GetValue("stretch"), stretch_);
  else if (values->HasName("stretch.toggle"))
    stretch_ = !stretch_;
  PositionVideo();
}

// Brings the core back to "stop" and can be repeated without harm: with nothing loaded it sends no
// event.
void TVideoCore::Teardown() {
  Lock lk(lock_);
  loaded_ = false;
  video_rect_ = {};
  network_status_ = false;
  starving_ = false;
  // Taken out of graph_ first, so the shared state already shows no player when the reference is
  // released at the end.
  std::shared_ptr<solvan::media::Player> graph = std::move(graph_);
  graph_.reset();
  {
    std::lock_guard<std::mutex> wl(wake_m_);
    media_event_ = false;
  }
  SetState(vsStop);
  // Releasing the last reference stops the pipeline.
  graph.reset();
}

// Needs lock_ held by the caller. The rectangle is emptied first, so a source without a picture
// leaves it empty, and the control then paints its whole area.
void TVideoCore::PositionVideo() {
  if (!graph_) return;
  int w = 0, h = 0;
  graph_->NativeVideoSize(w, h);
  video_rect_ = {};
  if (w <= 0 || h <= 0) return;
  const TGPRect box{0, 0, std::max(0, client_.width), std::max(0, client_.height)};
  TGPRect dest{0, 0, w, h};
  FitImageRect(box, w, h, alCenter, alCenter, stretch_, fmFit, dest);
  video_rect_ = {dest.x, dest.y, dest.width, dest.height};
  graph_->SetRenderRectangle({video_rect_.x, video_rect_.y, video_rect_.width, video_rect_.height});
  PostEvent("video-position");
}

// Asks for the headers first and fetches the body only if they point to a play list. False means
// the address could not be checked; true means go on, with file replaced if the list named another
// address.
bool TVideoCore::HeaderCheck(std::string& file) {
  // "https:" goes wherever "http:" does. "mms:" has no header to fetch here:
  // the pipeline itself decides whether it can open the address.
  if (!StartsNoCase(file, "http:") && !StartsNoCase(file, "https:")) return true;
  DebugTrace("VIDEO HEADERS:START");
  try {
    std::vector<std::string> headers;
    TDownloadRequest head;
    head.Url = file;
    head.TimeoutMs = 10000;
    head.Headers = &headers;
    head.HeadersOnly = true;
    head.Cancel = cancel_;
    DownloadUrl(head, nullptr);
    DebugTrace("VIDEO HEADERS:DONE");
    const std::string type = HeaderValue(headers, "content-type");
    const int64_t length = ParseLength(HeaderValue(headers, "content-length"));
    DebugTrace("VIDEO HEADERS:" + type + ":" + std::to_string(length) + " bytes:" + file);
    // For the second type the length must be known and small: 2047 passes, while 2048 or a missing
    // length (-1) does not. An address with another type, such as "video/mp4", is opened as it
    // stands.
    if (!(StartsNoCase(type, "video/x-ms-asf") ||
          (StartsNoCase(type, "video/x-ms-wvx") && length >= 0 && length < 2048)))
      return true;

    DebugTrace("VIDEO HEADERS:GETTING ASX");
    std::ostringstream body;
    bool too_big = false;
    TDownloadRequest get;
    get.Url = file;
    get.TimeoutMs = 10000;
    get.Cancel = cancel_;
    // Some live streams carry the same type as a play list and would never end, so the download is
    // cut off past the limit, at 257 KB.
    get.OnProgress = [&too_big](int state, int received_kb, int, bool& cancel) {
      if (state == dsReceiving && received_kb > kMaxPlayListKB) too_big = cancel = true;
    };
    try {
      DownloadUrl(get, &body);
    } catch (const EDownloadCanceled&) {
      // Both causes of a cancel arrive as the same exception. Only the one made by the size limit
      // is swallowed; an Abort must go on to Load.
      if (!too_big) throw;
    }
    DebugTrace("VIDEO HEADERS:DONE GETTING ASX");
    if (too_big) return true;
    std::string trace;
    const std::string address = solvan::screens::PlayListAddress(body.str(), &trace);
    if (!trace.empty()) DebugTrace(trace);
    if (!address.empty()) file = address;
    return true;
  } catch (const EDownloadCanceled& e) {
    DebugTrace(std::string("VIDEO HEADERS:FAILED:") + e.what());
    // Passed on rather than turned into false, so that Load treats it as a stop and not as a
    // failed check.
    throw;
  } catch (const std::exception& e) {
    DebugTrace(std::string("VIDEO HEADERS:FAILED:") + e.what());
    return false;
  }
}
