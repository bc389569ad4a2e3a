// Video sinks with their fallbacks, the video window they draw into, pointer
// events over it, and the sound outputs.
#include <gst/video/navigation.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/media/gst_player.h"

// Last: Xlib's macros (None, Status, Bool) would rename the layer's names.
#include <X11/Xlib.h>

namespace solvan::media::gst {

// A child window of the owner's window, placed at the render rectangle; the
// sink draws into it and takes the pointer events over it. The connection is
// the window's own and is used under its lock only.
class VideoWindow {
 public:
  static std::unique_ptr<VideoWindow, VideoWindowDelete> Make(uintptr_t parent) {
    const char* display = std::getenv("DISPLAY");
    if (parent == 0 || display == nullptr || *display == '\0') return nullptr;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return nullptr;
    Window root = 0;
    int px = 0, py = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // A handle that is no window of this display would end the process in
    // Xlib's default error handler: the geometry answers first, under a
    // handler of ours for that moment only.
    XSync(x, False);
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool found =
        XGetGeometry(x, static_cast<Window>(parent), &root, &px, &py, &width, &height, &border, &depth) != 0;
    XSync(x, False);
    XSetErrorHandler(previous);
    if (!found) {
      XCloseDisplay(x);
      return nullptr;
    }
    // The video's area (black where the picture does not cover it, and
    // cutting off what lies beyond it), with the picture's window inside.
    const unsigned long black = BlackPixel(x, DefaultScreen(x));
    const Window area = XCreateSimpleWindow(x, static_cast<Window>(parent), 0, 0, std::max(width, 1u),
                                            std::max(height, 1u), 0, black, black);
    const Window child =
        XCreateSimpleWindow(x, area, 0, 0, std::max(width, 1u), std::max(height, 1u), 0, black, black);
    XMapWindow(x, child);
    XMapWindow(x, area);
    XSync(x, False);
    return std::unique_ptr<VideoWindow, VideoWindowDelete>(new VideoWindow(x, area, child));
  }

  ~VideoWindow() {
    std::lock_guard<std::mutex> lk(m_);
    XDestroyWindow(x_, area_);
    XCloseDisplay(x_);
  }

  uintptr_t Handle() const { return child_; }

  // The picture, from the area's corner; empty hides it. Until an area is
  // placed, the area follows the picture, which fills it.
  void Place(const VideoRect& rect) {
    if (area_placed_) {
      Move(child_, rect);
      return;
    }
    Move(area_, rect);
    Move(child_, {0, 0, rect.width, rect.height});
  }
  // The area in the parent; empty hides the video whole.
  void PlaceArea(const VideoRect& rect) {
    area_placed_ = true;
    Move(area_, rect);
  }

 private:
  VideoWindow(Display* x, Window area, Window child) : x_(x), area_(area), child_(child) {}
  void Move(Window w, const VideoRect& rect) {
    std::lock_guard<std::mutex> lk(m_);
    if (rect.Empty()) {
      XUnmapWindow(x_, w);
    } else {
      XMoveResizeWindow(x_, w, rect.x, rect.y, static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
      XMapWindow(x_, w);
    }
    XSync(x_, False);
  }
  std::mutex m_;
  Display* x_;
  Window area_;
  Window child_;
  bool area_placed_ = false;
};

void VideoWindowDelete::operator()(VideoWindow* window) const { delete window; }

namespace {

bool HasProperty(GstElement* e, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(e), name) != nullptr;
}

// A sink that shows pictures on the display by itself.
bool IsWindowSink(GstElement* e, const std::string& factory) {
  return GST_IS_VIDEO_OVERLAY(e) || factory == "autovideosink";
}

void Discard(GstElement* e) {
  gst_element_set_state(e, GST_STATE_NULL);
  gst_object_unref(gst_object_ref_sink(e));
}

GstPadProbeReturn OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_NAVIGATION) return GST_PAD_PROBE_OK;
  gdouble x = 0, y = 0;
  gint button = 0;
  auto* p = static_cast<GstPlayer*>(self);
  switch (gst_navigation_event_get_type(event)) {
    case GST_NAVIGATION_EVENT_MOUSE_MOVE:
      if (gst_navigation_event_parse_mouse_move_event(event, &x, &y))
        p->Queue({EventKind::PointerMoved, 0, {}, x, y});
      break;
    case GST_NAVIGATION_EVENT_MOUSE_BUTTON_PRESS:
      if (gst_navigation_event_parse_mouse_button_event(event, &button, &x, &y))
        p->Queue({EventKind::ButtonPressed, button, {}, x, y});
      break;
    default:
      break;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

GstElement* GstPlayer::NewVideoSink() {
  GstElement* sink = MakeVideoSink();
  const std::string& name = options.video_sink_name;
  if (name.empty() || !sink) return sink;
  GstElement* named = sink;
  if (GST_IS_BIN(sink)) {
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) named = GST_ELEMENT(g_value_get_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  gst_object_set_name(GST_OBJECT(named), name.c_str());
  return sink;
}

GstElement* GstPlayer::MakeVideoSink() {
  frame_sink = false;
  const std::string& preferred = options.preferred_video_sink;
  GstElement* sink = preferred.empty() ? nullptr : gst_element_factory_make(preferred.c_str(), nullptr);
  if (!sink) return NewFrameSink();
  sink_name = preferred;
  if (!IsWindowSink(sink, preferred)) return sink;
  if (!window) window = VideoWindow::Make(options.window_handle);
  if (!window) {
    // No display, or no window to show the picture in.
    Discard(sink);
    return NewFrameSink();
  }
  // XVideo and GL need the display's support: a sink that cannot open
  // falls back to plain X images.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      sink = gst_element_factory_make("ximagesink", nullptr);
      if (!sink) break;
      sink_name = "ximagesink";
    }
    if (GST_IS_VIDEO_OVERLAY(sink)) gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window->Handle());
    // The owner's arithmetic decides the rectangle; the sink fills it.
    if (HasProperty(sink, "force-aspect-ratio")) g_object_set(sink, "force-aspect-ratio", keep_aspect, nullptr);
    if (HasProperty(sink, "handle-events")) g_object_set(sink, "handle-events", TRUE, nullptr);
    if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      WatchPointer(sink);
      return sink;
    }
    Discard(sink);
    if (sink_name == "ximagesink") break;
  }
  return NewFrameSink();
}

void GstPlayer::WatchPointer(GstElement* sink) {
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (!pad) return;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &OnUpstreamEvent, this, nullptr);
  gst_object_unref(pad);
}

// A sink inside a bin (the default sink's choice) asks for its window here.
void GstPlayer::ShowWindowIn(GstMessage* msg) {
  if (!window || !GST_IS_VIDEO_OVERLAY(GST_MESSAGE_SRC(msg))) return;
  GstVideoOverlay* overlay = GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(msg));
  if (HasProperty(GST_ELEMENT(overlay), "force-aspect-ratio"))
    g_object_set(overlay, "force-aspect-ratio", keep_aspect, nullptr);
  gst_video_overlay_set_window_handle(overlay, window->Handle());
}

void GstPlayer::SetKeepAspect(bool keep) {
  keep_aspect = keep;
  if (!video_sink) return;
  // A sink that is a bin (the default choice) holds the sink that draws.
  auto set = [keep](GstElement* e) {
    if (HasProperty(e, "force-aspect-ratio")) g_object_set(e, "force-aspect-ratio", keep ? TRUE : FALSE, nullptr);
  };
  set(video_sink);
  if (!GST_IS_BIN(video_sink)) return;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(video_sink));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    set(GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void GstPlayer::SetVideoArea(const VideoRect& rect) {
  if (frame_sink || !window) return;
  window->PlaceArea(rect);
}

void GstPlayer::SetRenderRectangle(const VideoRect& rect) {
  if (frame_sink || !window) return;
  window->Place(rect);
  Repaint();
}

void GstPlayer::Repaint() {
  if (video_sink && GST_IS_VIDEO_OVERLAY(video_sink)) gst_video_overlay_expose(GST_VIDEO_OVERLAY(video_sink));
}

namespace {

// Calls f with each "Audio/Sink" device, in the system's order, until it answers true.
template <typename F>
void EachAudioDevice(F f) {
  if (!Initialize()) return;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    bool done = false;
    for (GList* d = devices; d != nullptr; d = d->next) {
      if (!done) done = f(GST_DEVICE(d->data));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
}

std::string DisplayName(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

}  // namespace

std::vector<std::string> ListAudioOutputs() {
  std::vector<std::string> names;
  EachAudioDevice([&](GstDevice* device) {
    names.push_back(DisplayName(device));
    return false;
  });
  return names;
}

GstElement* MakeAudioSink(const PlayerOptions& options) {
  if (!options.audio_sink.empty()) {
    GstElement* audio = gst_element_factory_make(options.audio_sink.c_str(), nullptr);
    if (!audio) throw std::runtime_error(MissingElementMessage(options.audio_sink));
    return audio;
  }
  if (options.audio_output.empty()) return nullptr;
  if (options.audio_output == kNullAudioOutput) {
    GstElement* null = gst_element_factory_make("fakesink", nullptr);
    if (null) g_object_set(null, "sync", TRUE, nullptr);
    return null;
  }
  GstElement* audio = nullptr;
  EachAudioDevice([&](GstDevice* device) {
    if (DisplayName(device) != options.audio_output) return false;
    audio = gst_device_create_element(device, nullptr);
    return true;
  });
  return audio;
}

}  // namespace solvan::media::gst
