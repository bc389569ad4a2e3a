/*
 * Plays a URI through playbin and holds what the player's other pipelines share with it: state
 * changes, events, the latest picture, seeking, volume and streams. Bus messages arrive in Take on
 * the thread that posts them, which either completes a call waiting on open_cv or queues an event
 * that the owner fetches with PopEvent after the wake callback. Pictures of an appsink go through
 * Keep to PaintFrame. A URI is opened to pause by Open and Preroll and then started by Run. Events
 * and wait flags are guarded by events_m, the picture by frame_m and the callbacks by callbacks_m;
 * callbacks run with callbacks_m held but the other two released.
 */
#include <cairo.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/media/gst_player.h"

namespace solvan::media {
// Inside the library only: the layer exports the same names.
namespace gst {

// The outcome of the single attempt is kept, so later calls report the same result and error text.
std::once_flag g_init_once;
bool g_init_ok = false;
std::string g_init_error;

// How long a seek or a step in pause may take to show its picture.
constexpr GstClockTime kSettleTimeout = 10 * GST_SECOND;

// Takes ownership of the error and frees it; null gives the fallback text.
std::string TakeGError(GError* error) {
  std::string text = error && error->message ? error->message : "Unknown error";
  if (error) g_error_free(error);
  return text;
}

// Callable repeatedly and from several threads: call_once makes latecomers wait for the first call
// to finish. A null error pointer just loses the text.
bool Initialize(std::string* error) {
  std::call_once(g_init_once, [] {
    GError* err = nullptr;
    g_init_ok = gst_init_check(nullptr, nullptr, &err);
    if (!g_init_ok) g_init_error = TakeGError(err);
  });
  if (!g_init_ok && error) *error = g_init_error;
  return g_init_ok;
}

// Also false when GStreamer itself does not start. The lookup returns a reference, which is
// dropped at once.
bool HasElement(const std::string& factory) {
  if (!Initialize()) return false;
  GstElementFactory* f = gst_element_factory_find(factory.c_str());
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// In C:\clip.avi the colon is at index 1, so it is taken as a file name; with the scheme "file" it
// is at 4 and a valid URI is returned unchanged. A name that cannot be converted comes back as
// given, so the failure shows up when it is opened.
std::string LocationToUri(const std::string& location) {
  Initialize();
  const size_t colon = location.find(':');
  // One letter before the colon would be a drive, not a scheme.
  if (colon != std::string::npos && colon > 1 && gst_uri_is_valid(location.c_str())) return location;
  GError* err = nullptr;
  gchar* uri = gst_filename_to_uri(location.c_str(), &err);
  if (!uri) {
    g_clear_error(&err);
    return location;
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

namespace {

// playbin's "flags": subtitles shown.
constexpr guint kPlayFlagText = 1u << 2;

GstBusSyncReply OnBusSync(GstBus*, GstMessage* msg, gpointer self) {
  static_cast<GstPlayer*>(self)->Take(msg);
  return GST_BUS_DROP;
}

// The pulled sample belongs to the caller, and Keep takes it over. This is the path by which a
// picture arrives in pause, after opening, a seek or a step.
GstFlowReturn OnPreroll(GstAppSink* sink, gpointer self) {
  static_cast<GstPlayer*>(self)->Keep(gst_app_sink_pull_preroll(sink));
  return GST_FLOW_OK;
}

// Pulling here empties the sink's queue, which holds at most two buffers and would otherwise block
// the streaming thread.
GstFlowReturn OnSample(GstAppSink* sink, gpointer self) {
  static_cast<GstPlayer*>(self)->Keep(gst_app_sink_pull_sample(sink));
  return GST_FLOW_OK;
}

// Every decodebin inside playbin takes the preferred decoders.
void OnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self) {
  // Compared by factory, since instance names carry a running number. The factory is borrowed and
  // not released.
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "decodebin") == 0)
    static_cast<GstPlayer*>(self)->PreferDecoders(element);
}

void OnSourceSetup(GstElement*, GstElement*, gpointer self) {
  auto* p = static_cast<GstPlayer*>(self);
  // Emitted while the pipeline changes state. Queue locks events_m, so a state change must not be
  // started with that mutex held.
  if (p->IsNetworkSource()) p->Queue({EventKind::Connecting, 0, {}});
}

}  // namespace

// Throws when appsink is missing. Setting frame_sink tells PaintFrame that the pictures are ours
// to paint, not the sink's.
GstElement* GstPlayer::NewFrameSink() {
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!sink) throw std::runtime_error(MissingElementMessage("appsink"));
  sink_name = "appsink";
  frame_sink = true;
  // BGRx is cairo's RGB24 in memory on little-endian machines, so pictures
  // paint without a conversion of our own.
  GstCaps* caps = gst_caps_from_string(G_BYTE_ORDER == G_LITTLE_ENDIAN ? "video/x-raw,format=BGRx"
                                                                       : "video/x-raw,format=xRGB");
  // Without its own last sample the sink does not hold on to a buffer besides the one kept in
  // latest.
  g_object_set(sink, "caps", caps, "enable-last-sample", FALSE, "max-buffers", 2u, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = &OnPreroll;
  callbacks.new_sample = &OnSample;
  // The sink gets a plain pointer to the player, so the pipeline has to be stopped before the
  // player goes, as the destructor does through TearDown.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  return sink;
}

// The parameter hides the member of the same name and has been moved from, so the body must not
// read options; BuildPlaybin sees the member.
GstPlayer::GstPlayer(PlayerOptions options) : options(std::move(options)) {
  std::string error;
  if (!Initialize(&error)) throw std::runtime_error(error);
  BuildPlaybin();
}

// The order matters. First closing makes Queue and Take discard news, then the callbacks are
// cleared; as they run under callbacks_m, none is running after that block. TearDown ends the
// streaming threads before the frame and the overlay go, or Keep and Draw could still touch them.
GstPlayer::~GstPlayer() {
  {
    std::lock_guard<std::mutex> lk(events_m);
    closing = true;
    pending.clear();
  }
  {
    std::lock_guard<std::mutex> lk(callbacks_m);
    wake = nullptr;
    frame = nullptr;
  }
  TearDown();
  window.reset();
  ClearFrame();
  ClearOverlay();
}

void GstPlayer::Attach(GstElement* new_pipeline) {
  // Sinking the floating reference makes the player the owner. The handler has to be in place
  // before the first state change, or early messages would pile up on the bus unread.
  pipeline.reset(GST_ELEMENT(gst_object_ref_sink(new_pipeline)));
  bus.reset(gst_element_get_bus(pipeline.get()));
  gst_bus_set_sync_handler(bus.get(), &OnBusSync, this, nullptr);
}

// Stops the pipeline and lets it go. Its streaming threads end with the fall
// to null; whatever its bus still holds, or is posted afterwards, is dropped
// there and never reaches this player.
void GstPlayer::TearDown() {
  // Nothing is built yet on the constructor's first call.
  if (!pipeline) return;
  StopFeed();
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  feed.reset();
  buffer_src = nullptr;
  buffer.reset();
  pip_feed.reset();
  pip_buffer.reset();
  {
    // These pointers are borrowed from the pipeline. Cleared under mix_m, they make a later
    // SetPictureInPicture store its values without touching a pad, because ApplyMix returns on a
    // null mixer.
    std::lock_guard<std::mutex> lk(mix_m);
    mixer = nullptr;
    mixer_pads[0] = mixer_pads[1] = nullptr;
  }
  balance = nullptr;
  {
    std::lock_guard<std::mutex> lk(outputs_m);
    outputs[0] = outputs[1] = nullptr;
    outputs_taken[0] = outputs_taken[1] = false;
    pip_taken[0] = pip_taken[1] = false;
  }
  dvd.reset();
  captions = nullptr;
  caption_extractor = nullptr;
  spu = nullptr;
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  gst_bus_set_flushing(bus.get(), TRUE);
  video_sink = nullptr;
  bus.reset();
  pipeline.reset();
  std::lock_guard<std::mutex> lk(graph_m);
  pending_links.clear();
  watched.clear();
}

// Replaces whatever pipeline there is. If playbin is missing it throws after TearDown, so pipeline
// is then null.
void GstPlayer::BuildPlaybin() {
  TearDown();
  GstElement* element = gst_element_factory_make("playbin", nullptr);
  if (!element) throw std::runtime_error(MissingElementMessage("playbin"));
  Attach(element);
  playbin = true;
  // Borrowed from here on: playbin owns the sink, and TearDown clears the pointer.
  video_sink = NewVideoSink();
  g_object_set(pipeline.get(), "video-sink", video_sink, nullptr);
  if (GstElement* chain = NewPictureChain()) g_object_set(pipeline.get(), "video-filter", chain, nullptr);
  if (GstElement* audio = MakeAudioSink(options)) g_object_set(pipeline.get(), "audio-sink", audio, nullptr);
  // Volume and mute are kept in the player, so they survive a new playbin. The 0 to 10000 scale
  // maps onto 0 to 1: 7500 becomes 0.75.
  g_object_set(pipeline.get(), "volume", volume / 10000.0, "mute", mute ? TRUE : FALSE, nullptr);
  g_signal_connect(pipeline.get(), "source-setup", G_CALLBACK(&OnSourceSetup), this);
  g_signal_connect(pipeline.get(), "deep-element-added", G_CALLBACK(&OnDeepElementAdded), this);
}

// The callback runs with callbacks_m held, so it must not call SetWakeCallback or
// SetFrameCallback, which would lock the same mutex again.
void GstPlayer::Wake() {
  std::lock_guard<std::mutex> lk(callbacks_m);
  if (wake) wake();
}

// The wake comes after events_m is released, so the callback may call PopEvent straight away.
void GstPlayer::Queue(Event e) {
  {
    std::lock_guard<std::mutex> lk(events_m);
    if (closing) return;
    pending.push_back(std::move(e));
  }
  Wake();
}

// Takes ownership of the sample and releases the one before. The callback is called after frame_m
// is released, so it can paint at once.
void GstPlayer::Keep(GstSample* sample) {
  if (!sample) return;
  {
    std::lock_guard<std::mutex> lk(frame_m);
    if (latest) gst_sample_unref(latest);
    latest = sample;
    ++frames;
  }
  std::lock_guard<std::mutex> lk(callbacks_m);
  if (frame) frame();
}

void GstPlayer::Take(GstMessage* msg) {
  // Answered at once on the posting thread, because the sink waits for the handle here and would
  // otherwise open a window of its own.
  if (gst_is_video_overlay_prepare_window_handle_message(msg)) {
    ShowWindowIn(msg);
    return;
  }
  bool news = false;
  {
    // Held through Translate as well, so nothing called from there may lock events_m again.
    std::lock_guard<std::mutex> lk(events_m);
    if (closing) return;
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    Event e;
    // Preroll waits for the whole pipeline, so the same message from an element inside does not
    // count.
    if (type == GST_MESSAGE_ASYNC_DONE && GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline.get())) {
      async_done = true;
    } else if (type == GST_MESSAGE_STEP_DONE) {
      step_done = true;
    } else if (type == GST_MESSAGE_ERROR && TakeOutputError(msg)) {
    } else if (type == GST_MESSAGE_ERROR && (opening || capturing)) {
      // While a call is opening or changing state, an error becomes that call's result instead of
      // an event. The first text is kept, since later errors are often mere consequences. State
      // changes during opening are swallowed by the next branch, so opening queues no Paused
      // event.
      Translate(msg, e);
      if (last_error.empty()) last_error = e.text;
    } else if (type == GST_MESSAGE_STATE_CHANGED && opening) {
    } else if (Translate(msg, e)) {
      pending.push_back(std::move(e));
      news = true;
    }
  }
  // Waiters check their flags again under events_m, so waking them for an unrelated message does
  // no harm.
  open_cv.notify_all();
  if (news) Wake();
}

// The event a bus message stands for, if any.
bool GstPlayer::Translate(GstMessage* msg, Event& out) {
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
      out = {EventKind::EndOfStream, 0, {}};
      return true;
    case GST_MESSAGE_BUFFERING: {
      gint percent = 0;
      gst_message_parse_buffering(msg, &percent);
      out = {EventKind::Buffering, std::clamp(percent, 0, 100), {}};
      return true;
    }
    case GST_MESSAGE_ERROR: {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      out = {EventKind::Error, 0, TakeGError(err)};
      return true;
    }
    case GST_MESSAGE_STATE_CHANGED: {
      // Elements inside post their own state changes, which say nothing about the player.
      if (GST_MESSAGE_SRC(msg) != GST_OBJECT(pipeline.get())) return false;
      GstState old_state, new_state, pending_state;
      gst_message_parse_state_changed(msg, &old_state, &new_state, &pending_state);
      // Skips the steps on the way: from READY to PLAYING the pipeline passes PAUSED with PLAYING
      // still pending, which is no pause.
      if (pending_state != GST_STATE_VOID_PENDING) return false;
      if (new_state == GST_STATE_PLAYING) {
        out = {EventKind::Playing, 0, {}};
        return true;
      }
      // Coming up from READY to PAUSED is not reported; that is opening, not pausing.
      if (new_state == GST_STATE_PAUSED && old_state == GST_STATE_PLAYING) {
        out = {EventKind::Paused, 0, {}};
        return true;
      }
      if (new_state < old_state && new_state <= GST_STATE_READY) {
        out = {EventKind::Stopped, 0, {}};
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The return value of a state change carries no reason, so Take collects the error text meanwhile
// in last_error. A change that goes on asynchronously counts as success; an error after this
// returns arrives as an event.
bool GstPlayer::SetState(GstState state, std::string* error) {
  {
    // Released before the state change, during which messages come in through Take and need the
    // same mutex.
    std::lock_guard<std::mutex> lk(events_m);
    capturing = true;
    last_error.clear();
  }
  const bool ok = gst_element_set_state(pipeline.get(), state) != GST_STATE_CHANGE_FAILURE;
  std::string text;
  {
    std::lock_guard<std::mutex> lk(events_m);
    capturing = false;
    text = std::move(last_error);
    last_error.clear();
    // An error that came in meanwhile but did not fail the change is news.
    if (ok && !text.empty()) pending.push_back({EventKind::Error, 0, text});
  }
  if (ok) {
    if (!text.empty()) Wake();
    return true;
  }
  if (error) *error = text.empty() ? "State change failed" : text;
  return false;
}

// The frames counter runs on, so FrameCount never falls back.
void GstPlayer::ClearFrame() {
  std::lock_guard<std::mutex> lk(frame_m);
  if (latest) gst_sample_unref(latest);
  latest = nullptr;
}

// Does not wait, as the time-out is 0. PAUSED with PLAYING pending is not a pause, but PAUSED with
// PAUSED pending is: that is a pipeline prerolling again after a flushing seek or step.
bool GstPlayer::IsPaused() const {
  GstState state = GST_STATE_VOID_PENDING, next = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline.get(), &state, &next, 0);
  return state == GST_STATE_PAUSED && (next == GST_STATE_VOID_PENDING || next == GST_STATE_PAUSED);
}

// In pause, waits until the pipeline has prerolled again (after a flushing
// seek or a step): the new picture then stands ready.
bool GstPlayer::WaitSettled() {
  // A wait that runs out gives ASYNC, not FAILURE, so the result is true then too.
  return gst_element_get_state(pipeline.get(), nullptr, nullptr, kSettleTimeout) != GST_STATE_CHANGE_FAILURE;
}

// Brings the pipeline to PAUSED and blocks until it has prerolled, failed, been aborted or, for a
// user graph, run out of time. A live source, which does not preroll, returns from the state
// change with neither ASYNC nor FAILURE and counts as opened at once.
OpenResult GstPlayer::Preroll(std::string* error) {
  {
    // Reset before the state change, since the messages waited for may arrive before it even
    // returns.
    std::lock_guard<std::mutex> lk(events_m);
    opening = true;
    async_done = false;
    last_error.clear();
  }
  const GstStateChangeReturn ret = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
  // A user graph whose sinks come with the streams has none yet: it pauses
  // at once, and prerolls once they came.
  const bool later = !playbin && graph_streams && ret == GST_STATE_CHANGE_SUCCESS;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSettleTimeout);
  // A stream may take long to preroll (only Abort ends its wait), but a user
  // graph whose sinks get no data never prerolls: its wait has the deadline.
  const bool bounded = !playbin;
  // Locked only now: Take needs events_m while the state change runs.
  std::unique_lock<std::mutex> lk(events_m);
  // Abort notifies too; the time-out only bounds a missed notification.
  bool expired = false;
  while ((ret == GST_STATE_CHANGE_ASYNC || later) && !aborted && !async_done && last_error.empty()) {
    if ((later || bounded) && std::chrono::steady_clock::now() >= deadline) {
      // A graph that is still changing state has failed at the deadline. One that paused at once
      // and merely waited for later sinks is accepted as it stands.
      expired = ret == GST_STATE_CHANGE_ASYNC;
      break;
    }
    open_cv.wait_for(lk, std::chrono::milliseconds(100));
  }
  opening = false;
  const std::string text = std::move(last_error);
  last_error.clear();
  // An abort outranks an error that came in with it.
  if (aborted) return OpenResult::Aborted;
  if (ret == GST_STATE_CHANGE_FAILURE || !text.empty() || expired) {
    if (error) *error = !text.empty() ? text : expired ? "The graph did not preroll" : "State change failed";
    return OpenResult::Failed;
  }
  return OpenResult::Opened;
}

const std::string& GstPlayer::VideoSinkName() const { return sink_name; }

// Waits for a callback in progress, so the old one is not running any more when this returns. It
// must not be called from within a callback.
void GstPlayer::SetWakeCallback(std::function<void()> wake) {
  std::lock_guard<std::mutex> lk(callbacks_m);
  this->wake = std::move(wake);
}

void GstPlayer::SetFrameCallback(std::function<void()> frame) {
  std::lock_guard<std::mutex> lk(callbacks_m);
  this->frame = std::move(frame);
}

// Leaves the new source prerolled in pause, ready for Run. It does not reset aborted, so an Open
// after Abort returns Aborted at once.
OpenResult GstPlayer::Open(const std::string& uri, std::string* error) {
  if (aborted) return OpenResult::Aborted;
  // A user graph or a disc pipeline gives way to a fresh playbin. An existing playbin is reused,
  // but has to drop to NULL before it takes another URI.
  if (!playbin || dvd) {
    BuildPlaybin();
  } else {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
  ClearFrame();
  rate = 1.0;
  // Stored before Preroll, because OnSourceSetup asks IsNetworkSource during the state change.
  this->uri = uri;
  g_object_set(pipeline.get(), "uri", uri.c_str(), nullptr);
  return Preroll(error);
}

void GstPlayer::Abort() {
  // Set before the lock is taken: a Preroll that has just checked the flag holds events_m until it
  // waits, so the notification cannot fall between its check and its wait.
  aborted = true;
  std::lock_guard<std::mutex> lk(events_m);
  open_cv.notify_all();
}

bool GstPlayer::Aborted() const { return aborted; }

// May return before the pipeline plays; the Playing event tells when it does.
bool GstPlayer::Run(std::string* error) { return SetState(GST_STATE_PLAYING, error); }

bool GstPlayer::Pause(std::string* error) { return SetState(GST_STATE_PAUSED, error); }

// Falls to NULL first, so no streaming thread can add a picture or an event after both are
// cleared. The pipeline itself is kept.
void GstPlayer::Stop() {
  StopFeed();
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ClearFrame();
  std::lock_guard<std::mutex> lk(events_m);
  pending.clear();
}

// Hands out the oldest event first and leaves the argument untouched when there is none.
bool GstPlayer::PopEvent(Event& event) {
  std::lock_guard<std::mutex> lk(events_m);
  if (pending.empty()) return false;
  event = std::move(pending.front());
  pending.pop_front();
  return true;
}

// Both sizes are 0 on failure, for instance before caps have reached the sink.
bool GstPlayer::NativeVideoSize(int& width, int& height) const {
  width = height = 0;
  if (!video_sink) return false;
  GstPad* pad = gst_element_get_static_pad(video_sink, "sink");
  if (!pad) return false;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  gst_object_unref(pad);
  if (!caps) return false;
  GstVideoInfo info;
  const bool ok = gst_video_info_from_caps(&info, caps);
  gst_caps_unref(caps);
  if (!ok || info.width <= 0 || info.height <= 0) return false;
  width = info.width;
  height = info.height;
  // Square pixels are made by changing the width alone: 720x576 with a pixel aspect of 16/15 gives
  // 768x576.
  if (info.par_n > 0 && info.par_d > 0 && info.par_n != info.par_d)
    width = static_cast<int>(gst_util_uint64_scale_int(static_cast<guint64>(info.width), info.par_n, info.par_d));
  return true;
}

bool GstPlayer::PaintFrame(cairo_t* cr, const VideoRect& rect) const {
  if (rect.Empty()) return false;
  GstSample* sample = nullptr;
  {
    // Only the reference is taken under the lock; painting goes on without it, so Keep is not held
    // up by a slow paint.
    std::lock_guard<std::mutex> lk(frame_m);
    if (latest) sample = gst_sample_ref(latest);
  }
  if (!sample) {
    // A window-handle sink draws by itself.
    return !frame_sink;
  }
  bool painted = false;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  GstVideoFrame frame;
  if (buffer && caps && gst_video_info_from_caps(&info, caps) &&
      gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    const int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
    // Cairo reads the mapped frame in place, without a copy. Hence the order at the end: restore
    // drops the context's hold on the surface, then the surface goes, then the mapping, then the
    // sample.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), CAIRO_FORMAT_RGB24, w, h,
        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0) {
      cairo_save(cr);
      cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
      cairo_clip(cr);
      cairo_translate(cr, rect.x, rect.y);
      // Each axis is scaled on its own, so keeping the aspect is up to whoever chose the
      // rectangle. A 640x360 picture in 1280x720 is scaled by 2 both ways.
      cairo_scale(cr, static_cast<double>(rect.width) / w, static_cast<double>(rect.height) / h);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr),
                               (rect.width == w && rect.height == h) ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
      // Scaling samples a little beyond the border; repeating the edge pixels keeps transparency
      // from bleeding into the rim.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_restore(cr);
      painted = true;
    }
    cairo_surface_destroy(surface);
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(sample);
  return painted;
}

// Counts prerolled pictures as well as played ones.
uint64_t GstPlayer::FrameCount() const {
  std::lock_guard<std::mutex> lk(frame_m);
  return frames;
}

std::optional<int64_t> GstPlayer::Duration() const {
  int64_t earliest = 0, latest = 0;
  // For a buffer the end of its range stands for the duration. The local latest hides the picture
  // field of that name.
  if (buffer) return BufferRange(earliest, latest) ? std::optional<int64_t>(latest) : std::nullopt;
  gint64 d = 0;
  if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &d) && d >= 0) return d;
  return std::nullopt;
}

std::optional<int64_t> GstPlayer::Position() const {
  gint64 p = 0;
  // The pipeline's own position is shifted by buffer_offset when a buffer is played.
  if (gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &p) && p >= 0) return p + (buffer ? buffer_offset : 0);
  return std::nullopt;
}

// Where playback ends: the stop of the current segment, or the duration if it has none. After a
// backward seek to 5 s that stop is 5 s, because Seek ends the segment there.
std::optional<int64_t> GstPlayer::StopPosition() const {
  GstQuery* q = gst_query_new_segment(GST_FORMAT_TIME);
  std::optional<int64_t> stop;
  if (gst_element_query(pipeline.get(), q)) {
    GstFormat format;
    gint64 start = 0, end = -1;
    gdouble rate = 1;
    gst_query_parse_segment(q, &rate, &format, &start, &end);
    if (format == GST_FORMAT_TIME && end >= 0) stop = end;
  }
  gst_query_unref(q);
  return stop ? stop : Duration();
}

// Empty for local sources and also when the pipeline does not answer the query.
std::optional<int> GstPlayer::BufferingPercent() const {
  if (!IsNetworkSource()) return std::nullopt;
  GstQuery* q = gst_query_new_buffering(GST_FORMAT_PERCENT);
  std::optional<int> percent;
  if (gst_element_query(pipeline.get(), q)) {
    gboolean busy = FALSE;
    gint p = 0;
    gst_query_parse_buffering_percent(q, &busy, &p);
    percent = std::clamp(p, 0, 100);
  }
  gst_query_unref(q);
  return percent;
}

// Judges the URI given to the last Open by its scheme, ignoring case. One without a scheme, or
// with a scheme not listed, counts as local.
bool GstPlayer::IsNetworkSource() const {
  gchar* scheme = gst_uri_get_protocol(uri.c_str());
  if (!scheme) return false;
  static const char* const kNetwork[] = {"http", "https", "mms", "mmsh", "rtsp", "rtsps", "rtmp", "udp", "rtp", "srt"};
  bool network = false;
  for (const char* s : kNetwork) network = network || g_ascii_strcasecmp(scheme, s) == 0;
  g_free(scheme);
  return network;
}


bool GstPlayer::Seek(int64_t position, std::string* error) {
  if (buffer) return SeekBuffer(position, error);
  position = std::max<int64_t>(position, 0);
  // FLUSH discards what is queued so the jump takes effect at once, and ACCURATE aims at the exact
  // time instead of a nearby key frame. At rate -1 and position 5 s the segment is 0 to 5 s,
  // played from its end.
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
  // Backwards, the segment ends at the position.
  const bool ok = rate > 0 ? gst_element_seek(pipeline.get(), rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                              position, GST_SEEK_TYPE_NONE, -1)
                           : gst_element_seek(pipeline.get(), rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0,
                                              GST_SEEK_TYPE_SET, position);
  if (!ok) {
    if (error) *error = "The pipeline refused the seek";
    return false;
  }
  // A pause still on its way counts: the new picture is waited for too.
  if (IsPaused() || GST_STATE_TARGET(pipeline.get()) == GST_STATE_PAUSED) WaitSettled();
  return true;
}

// A rate can only be changed by a seek, so this seeks to the current position at the new rate.
// Zero, infinite and NaN rates are refused, and so are sources that cannot seek.
bool GstPlayer::SetRate(double new_rate) {
  // A buffer being written plays at its own pace: its owner jumps instead.
  if (new_rate == 0 || !std::isfinite(new_rate) || buffer) return false;
  GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
  // Stays FALSE if the query goes unanswered, which refuses the change.
  gboolean seekable = FALSE;
  if (gst_element_query(pipeline.get(), q)) gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
  gst_query_unref(q);
  if (!seekable) return false;
  const int64_t at = Position().value_or(0);
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
  const bool ok = new_rate > 0 ? gst_element_seek(pipeline.get(), new_rate, GST_FORMAT_TIME, flags,
                                                  GST_SEEK_TYPE_SET, at, GST_SEEK_TYPE_NONE, -1)
                               : gst_element_seek(pipeline.get(), new_rate, GST_FORMAT_TIME, flags,
                                                  GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, at);
  if (!ok) return false;
  // Stored only after the seek was accepted, since Seek and Step build on it.
  rate = new_rate;
  // A pause still on its way counts: the new picture is waited for too.
  if (IsPaused() || GST_STATE_TARGET(pipeline.get()) == GST_STATE_PAUSED) WaitSettled();
  return true;
}

// Asks the pipeline for the rate of its segment instead of returning the field; 1 when there is no
// answer.
double GstPlayer::Rate() const {
  GstQuery* q = gst_query_new_segment(GST_FORMAT_TIME);
  gdouble segment_rate = 1;
  if (gst_element_query(pipeline.get(), q)) gst_query_parse_segment(q, &segment_rate, nullptr, nullptr, nullptr);
  gst_query_unref(q);
  return segment_rate;
}

// Without a playbin the value is only stored, and the next BuildPlaybin applies it.
void GstPlayer::SetVolume(int v) {
  volume = std::clamp(v, 0, 10000);
  if (playbin) g_object_set(pipeline.get(), "volume", volume / 10000.0, nullptr);
}

int GstPlayer::Volume() const {
  if (!playbin) return volume;
  gdouble v = 0;
  g_object_get(pipeline.get(), "volume", &v, nullptr);
  // Rounded rather than cut, so 5699.9999 comes back as 5700.
  return static_cast<int>(std::lround(v * 10000));
}

void GstPlayer::SetMute(bool m) {
  mute = m;
  if (playbin) g_object_set(pipeline.get(), "mute", m ? TRUE : FALSE, nullptr);
}

bool GstPlayer::Muted() const {
  if (!playbin) return mute;
  gboolean m = FALSE;
  g_object_get(pipeline.get(), "mute", &m, nullptr);
  return m;
}

// Shows the next picture in pause, and blocks until it is there or the time-out has passed.
bool GstPlayer::Step() {
  if (!video_sink || !IsPaused()) return false;
  {
    std::lock_guard<std::mutex> lk(events_m);
    // Cleared before the event is sent, because the answer may arrive before the wait below
    // begins. The step takes the absolute rate, as a step event needs a positive one even in
    // backward play.
    step_done = false;
  }
  // To the video sink only: the sound does not step with the picture.
  if (!gst_element_send_event(video_sink, gst_event_new_step(GST_FORMAT_BUFFERS, 1, std::abs(rate), TRUE, FALSE)))
    return false;
  {
    std::unique_lock<std::mutex> lk(events_m);
    if (!open_cv.wait_for(lk, std::chrono::nanoseconds(kSettleTimeout), [&] { return step_done || closing; }))
      return false;
  }
  // The step flushes, so the sink prerolls once more before the new picture stands.
  WaitSettled();
  return true;
}

namespace {

const char* StreamProperty(StreamKind kind, const char* audio, const char* text) {
  return kind == StreamKind::Audio ? audio : text;
}

}  // namespace

// Returns 0 without a playbin, which makes StreamName and SelectStream reject any index without a
// check of their own.
int GstPlayer::StreamCount(StreamKind kind) const {
  if (!playbin) return 0;
  gint n = 0;
  g_object_get(pipeline.get(), StreamProperty(kind, "n-audio", "n-text"), &n, nullptr);
  return n;
}

// Gives "English (Commentary)" with language and title, one of them alone if the other is missing,
// and an empty string with neither tag.
std::string GstPlayer::StreamName(StreamKind kind, int index) const {
  if (index < 0 || index >= StreamCount(kind)) return {};
  GstTagList* tags = nullptr;
  g_signal_emit_by_name(pipeline.get(), StreamProperty(kind, "get-audio-tags", "get-text-tags"), index, &tags);
  if (!tags) return {};
  std::string language, title;
  gchar* text = nullptr;
  if (gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_NAME, &text) ||
      gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &text)) {
    // Turns a code such as "en" into a name. It yields null for text that is not a known code,
    // such as a name already spelt out, which is then used as it is.
    const gchar* name = gst_tag_get_language_name(text);
    language = name ? name : text;
    g_free(text);
  }
  if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &text)) {
    title = text;
    g_free(text);
  }
  gst_tag_list_unref(tags);
  if (language.empty()) return title;
  return title.empty() ? language : language + " (" + title + ")";
}

int GstPlayer::CurrentStream(StreamKind kind) const {
  if (!playbin) return -1;
  gint current = -1;
  g_object_get(pipeline.get(), StreamProperty(kind, "current-audio", "current-text"), &current, nullptr);
  return current;
}

// Reads the choice back, so the result tells whether playbin took it over.
bool GstPlayer::SelectStream(StreamKind kind, int index) {
  if (index < 0 || index >= StreamCount(kind)) return false;
  g_object_set(pipeline.get(), StreamProperty(kind, "current-audio", "current-text"), index, nullptr);
  return CurrentStream(kind) == index;
}

void GstPlayer::ShowSubtitles(bool show) {
  if (!playbin) return;
  guint flags = 0;
  g_object_get(pipeline.get(), "flags", &flags, nullptr);
  // Changes this one bit and keeps the others: 0x13 becomes 0x17 when shown and 0x13 again when
  // hidden.
  flags = show ? (flags | kPlayFlagText) : (flags & ~kPlayFlagText);
  g_object_set(pipeline.get(), "flags", flags, nullptr);
}

bool GstPlayer::SubtitlesShown() const {
  if (!playbin) return false;
  guint flags = 0;
  g_object_get(pipeline.get(), "flags", &flags, nullptr);
  return (flags & kPlayFlagText) != 0;
}

}  // namespace gst
}  // namespace solvan::media

// C linkage and default visibility let a loader find this function by its plain name.
extern "C" __attribute__((visibility("default"))) const solvan::media::Backend* solvan_media_backend() {
  using namespace solvan::media;
  // Static, so the pointer stays valid while the library is loaded and must not be freed. The
  // player made by the lambda belongs to the caller, and its constructor may throw.
  static const Backend backend{
      &gst::Initialize, &gst::HasElement, &gst::LocationToUri, &gst::ListAudioOutputs,
      [](PlayerOptions options) -> Player::Impl* { return new gst::GstPlayer(std::move(options)); },
      &gst::NewAudioStream, &gst::DecodeWholeFile, &gst::DecodersFor};
  return &backend;
}
