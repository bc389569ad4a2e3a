#include <cairo.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/media/backend.h"

namespace solvan::media {
// Inside the library only: the layer exports the same names.
namespace gst {

std::once_flag g_init_once;
bool g_init_ok = false;
std::string g_init_error;

std::string TakeGError(GError* error) {
  std::string text = error && error->message ? error->message : "Unknown error";
  if (error) g_error_free(error);
  return text;
}

// Owns one GStreamer reference.
struct Unref {
  void operator()(GstElement* e) const { gst_object_unref(e); }
  void operator()(GstBus* b) const { gst_object_unref(b); }
};

bool Initialize(std::string* error = nullptr) {
  std::call_once(g_init_once, [] {
    GError* err = nullptr;
    g_init_ok = gst_init_check(nullptr, nullptr, &err);
    if (!g_init_ok) g_init_error = TakeGError(err);
  });
  if (!g_init_ok && error) *error = g_init_error;
  return g_init_ok;
}

bool HasElement(const std::string& factory) {
  if (!Initialize()) return false;
  GstElementFactory* f = gst_element_factory_find(factory.c_str());
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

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

struct GstPlayer final : Player::Impl {
  explicit GstPlayer(PlayerOptions options);

  const std::string& VideoSinkName() const override;
  void SetWakeCallback(std::function<void()> wake) override;
  void SetFrameCallback(std::function<void()> frame) override;
  OpenResult Open(const std::string& uri, std::string* error) override;
  void Abort() override;
  bool Aborted() const override;
  bool Run(std::string* error) override;
  bool Pause(std::string* error) override;
  void Stop() override;
  bool PopEvent(Event& event) override;
  bool NativeVideoSize(int& width, int& height) const override;
  void SetRenderRectangle(const VideoRect& rect) override;
  bool PaintFrame(cairo_t* cr, const VideoRect& rect) const override;
  uint64_t FrameCount() const override;
  std::optional<int64_t> Duration() const override;
  std::optional<int64_t> Position() const override;
  std::optional<int64_t> StopPosition() const override;
  std::optional<int> BufferingPercent() const override;
  bool IsNetworkSource() const override;

  PlayerOptions options;
  std::unique_ptr<GstElement, Unref> pipeline;
  std::unique_ptr<GstBus, Unref> bus;
  GstElement* video_sink = nullptr;  // owned by the pipeline
  bool frame_sink = false;
  std::string sink_name;
  std::string uri;
  std::atomic<bool> aborted{false};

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
  bool opening = false;     // an Open waits: its state changes are no news
  bool async_done = false;  // the opening reached pause
  bool capturing = false;   // errors go to last_error, not to the queue
  std::string last_error;

  ~GstPlayer() override {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (bus) gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> lk(frame_m);
    if (latest) gst_sample_unref(latest);
  }

  void Wake() {
    std::lock_guard<std::mutex> lk(callbacks_m);
    if (wake) wake();
  }

  void Keep(GstSample* sample) {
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

  static GstFlowReturn OnPreroll(GstAppSink* sink, gpointer self) {
    static_cast<GstPlayer*>(self)->Keep(gst_app_sink_pull_preroll(sink));
    return GST_FLOW_OK;
  }
  static GstFlowReturn OnSample(GstAppSink* sink, gpointer self) {
    static_cast<GstPlayer*>(self)->Keep(gst_app_sink_pull_sample(sink));
    return GST_FLOW_OK;
  }
  static GstBusSyncReply OnBusSync(GstBus*, GstMessage* msg, gpointer self) {
    static_cast<GstPlayer*>(self)->Take(msg);
    return GST_BUS_DROP;
  }

  void Take(GstMessage* msg) {
    bool news = false;
    {
      std::lock_guard<std::mutex> lk(events_m);
      const GstMessageType type = GST_MESSAGE_TYPE(msg);
      Event e;
      if (type == GST_MESSAGE_ASYNC_DONE && GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline.get())) {
        async_done = true;
      } else if (type == GST_MESSAGE_ERROR && (opening || capturing)) {
        Translate(msg, e);
        if (last_error.empty()) last_error = e.text;
      } else if (type == GST_MESSAGE_STATE_CHANGED && opening) {
      } else if (Translate(msg, e)) {
        pending.push_back(std::move(e));
        news = true;
      }
    }
    open_cv.notify_all();
    if (news) Wake();
  }

  void MakeVideoSink() {
    if (!options.preferred_video_sink.empty()) {
      video_sink = gst_element_factory_make(options.preferred_video_sink.c_str(), nullptr);
      if (video_sink) {
        sink_name = options.preferred_video_sink;
        if (GST_IS_VIDEO_OVERLAY(video_sink) && options.window_handle)
          gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(video_sink), options.window_handle);
      }
    }
    if (!video_sink) {
      video_sink = gst_element_factory_make("appsink", nullptr);
      if (!video_sink) throw std::runtime_error(MissingElementMessage("appsink"));
      sink_name = "appsink";
      frame_sink = true;
      // BGRx is cairo's RGB24 in memory on little-endian machines, so
      // pictures paint without a conversion of our own.
      GstCaps* caps = gst_caps_from_string(G_BYTE_ORDER == G_LITTLE_ENDIAN ? "video/x-raw,format=BGRx"
                                                                           : "video/x-raw,format=xRGB");
      g_object_set(video_sink, "caps", caps, "enable-last-sample", FALSE, "max-buffers", 2u, nullptr);
      gst_caps_unref(caps);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_preroll = &GstPlayer::OnPreroll;
      callbacks.new_sample = &GstPlayer::OnSample;
      gst_app_sink_set_callbacks(GST_APP_SINK(video_sink), &callbacks, this, nullptr);
    }
    g_object_set(pipeline.get(), "video-sink", video_sink, nullptr);
  }

  // The event a bus message stands for, if any. Fills error for errors.
  bool Translate(GstMessage* msg, Event& out) {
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
        if (GST_MESSAGE_SRC(msg) != GST_OBJECT(pipeline.get())) return false;
        GstState old_state, new_state, pending_state;
        gst_message_parse_state_changed(msg, &old_state, &new_state, &pending_state);
        if (pending_state != GST_STATE_VOID_PENDING) return false;
        if (new_state == GST_STATE_PLAYING) {
          out = {EventKind::Playing, 0, {}};
          return true;
        }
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

  bool SetState(GstState state, std::string* error) {
    {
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

  void ClearFrame() {
    std::lock_guard<std::mutex> lk(frame_m);
    if (latest) gst_sample_unref(latest);
    latest = nullptr;
  }
};

GstPlayer::GstPlayer(PlayerOptions options) {
  std::string error;
  if (!Initialize(&error)) throw std::runtime_error(error);
  this->options = std::move(options);
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) throw std::runtime_error(MissingElementMessage("playbin"));
  pipeline.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));
  bus.reset(gst_element_get_bus(pipeline.get()));
  gst_bus_set_sync_handler(bus.get(), &GstPlayer::OnBusSync, this, nullptr);
  MakeVideoSink();
  if (!this->options.audio_sink.empty()) {
    GstElement* audio = gst_element_factory_make(this->options.audio_sink.c_str(), nullptr);
    if (!audio) throw std::runtime_error(MissingElementMessage(this->options.audio_sink));
    g_object_set(pipeline.get(), "audio-sink", audio, nullptr);
  }
}

const std::string& GstPlayer::VideoSinkName() const { return sink_name; }

void GstPlayer::SetWakeCallback(std::function<void()> wake) {
  std::lock_guard<std::mutex> lk(callbacks_m);
  this->wake = std::move(wake);
}

void GstPlayer::SetFrameCallback(std::function<void()> frame) {
  std::lock_guard<std::mutex> lk(callbacks_m);
  this->frame = std::move(frame);
}

OpenResult GstPlayer::Open(const std::string& uri, std::string* error) {
  GstPlayer& m = *this;
  if (m.aborted) return OpenResult::Aborted;
  gst_element_set_state(m.pipeline.get(), GST_STATE_NULL);
  m.ClearFrame();
  m.uri = uri;
  g_object_set(m.pipeline.get(), "uri", uri.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> lk(m.events_m);
    m.opening = true;
    m.async_done = false;
    m.last_error.clear();
  }
  const GstStateChangeReturn ret = gst_element_set_state(m.pipeline.get(), GST_STATE_PAUSED);
  std::unique_lock<std::mutex> lk(m.events_m);
  // Abort notifies too; the time-out only bounds a missed notification.
  while (ret == GST_STATE_CHANGE_ASYNC && !m.aborted && !m.async_done && m.last_error.empty())
    m.open_cv.wait_for(lk, std::chrono::milliseconds(100));
  m.opening = false;
  const std::string text = std::move(m.last_error);
  m.last_error.clear();
  if (m.aborted) return OpenResult::Aborted;
  if (ret == GST_STATE_CHANGE_FAILURE || !text.empty()) {
    if (error) *error = text.empty() ? "State change failed" : text;
    return OpenResult::Failed;
  }
  return OpenResult::Opened;
}

void GstPlayer::Abort() {
  aborted = true;
  std::lock_guard<std::mutex> lk(events_m);
  open_cv.notify_all();
}

bool GstPlayer::Aborted() const { return aborted; }

bool GstPlayer::Run(std::string* error) { return SetState(GST_STATE_PLAYING, error); }

bool GstPlayer::Pause(std::string* error) { return SetState(GST_STATE_PAUSED, error); }

void GstPlayer::Stop() {
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ClearFrame();
  std::lock_guard<std::mutex> lk(events_m);
  pending.clear();
}

bool GstPlayer::PopEvent(Event& event) {
  std::lock_guard<std::mutex> lk(events_m);
  if (pending.empty()) return false;
  event = std::move(pending.front());
  pending.pop_front();
  return true;
}

bool GstPlayer::NativeVideoSize(int& width, int& height) const {
  width = height = 0;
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
  if (info.par_n > 0 && info.par_d > 0 && info.par_n != info.par_d)
    width = static_cast<int>(gst_util_uint64_scale_int(static_cast<guint64>(info.width), info.par_n, info.par_d));
  return true;
}

void GstPlayer::SetRenderRectangle(const VideoRect& rect) {
  if (frame_sink || !GST_IS_VIDEO_OVERLAY(video_sink)) return;
  gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(video_sink), rect.x, rect.y, rect.width,
                                         rect.height);
}

bool GstPlayer::PaintFrame(cairo_t* cr, const VideoRect& rect) const {
  if (rect.Empty()) return false;
  GstSample* sample = nullptr;
  {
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
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), CAIRO_FORMAT_RGB24, w, h,
        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0) {
      cairo_save(cr);
      cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
      cairo_clip(cr);
      cairo_translate(cr, rect.x, rect.y);
      cairo_scale(cr, static_cast<double>(rect.width) / w, static_cast<double>(rect.height) / h);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr),
                               (rect.width == w && rect.height == h) ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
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

uint64_t GstPlayer::FrameCount() const {
  std::lock_guard<std::mutex> lk(frame_m);
  return frames;
}

std::optional<int64_t> GstPlayer::Duration() const {
  gint64 d = 0;
  if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &d) && d >= 0) return d;
  return std::nullopt;
}

std::optional<int64_t> GstPlayer::Position() const {
  gint64 p = 0;
  if (gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &p) && p >= 0) return p;
  return std::nullopt;
}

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

bool GstPlayer::IsNetworkSource() const {
  gchar* scheme = gst_uri_get_protocol(uri.c_str());
  if (!scheme) return false;
  static const char* const kNetwork[] = {"http", "https", "mms", "mmsh", "rtsp", "rtsps", "rtmp", "udp", "rtp", "srt"};
  bool network = false;
  for (const char* s : kNetwork) network = network || g_ascii_strcasecmp(scheme, s) == 0;
  g_free(scheme);
  return network;
}

}  // namespace gst
}  // namespace solvan::media

extern "C" __attribute__((visibility("default"))) const solvan::media::Backend* solvan_media_backend() {
  using namespace solvan::media;
  static const Backend backend{
      &gst::Initialize, &gst::HasElement, &gst::LocationToUri,
      [](PlayerOptions options) -> Player::Impl* { return new gst::GstPlayer(std::move(options)); }};
  return &backend;
}
