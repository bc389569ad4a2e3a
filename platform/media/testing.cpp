#include "platform/media/testing.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <time.h>

#include <chrono>

#include "platform/media/media.h"

namespace solvan::media {

bool MakeTestVideo(const std::string& path, int frames, int width, int height, std::string* error, int par_n,
                   int par_d) {
  if (!Initialize(error)) return false;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* enc = gst_element_factory_make("x264enc", nullptr);
  GstElement* mux = gst_element_factory_make("mp4mux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  for (auto [e, name] : {std::pair{src, "videotestsrc"}, {filter, "capsfilter"}, {enc, "x264enc"}, {mux, "mp4mux"},
                         {sink, "filesink"}}) {
    if (!e) {
      if (error) *error = MissingElementText(name);
      for (GstElement* x : {src, filter, enc, mux, sink})
        if (x) gst_object_unref(gst_object_ref_sink(x));
      gst_object_unref(pipeline);
      return false;
    }
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 25, 1,
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, par_n, par_d, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(src, "num-buffers", frames, nullptr);
  g_object_set(enc, "speed-preset", 1 /* ultrafast */, "bitrate", 128u, nullptr);
  g_object_set(sink, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, filter, enc, mux, sink, nullptr);
  bool ok = gst_element_link_many(src, filter, enc, mux, sink, nullptr);
  if (!ok && error) *error = "Failed to link the test pipeline";
  if (ok && gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    ok = false;
    if (error) *error = "Failed to start the test pipeline";
  }
  if (ok) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      ok = false;
      if (error) {
        *error = "The test pipeline did not finish";
        if (msg) {
          GError* err = nullptr;
          gst_message_parse_error(msg, &err, nullptr);
          if (err) *error = err->message;
          g_clear_error(&err);
        }
      }
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

BareRun RunBarePlaybin(const std::string& uri, bool play) {
  BareRun run;
  if (!Initialize()) return run;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!playbin || !sink) return run;
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
  g_object_set(sink, "caps", caps, "enable-last-sample", FALSE, "max-buffers", 2u, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = [](GstAppSink* s, gpointer) {
    gst_sample_unref(gst_app_sink_pull_preroll(s));
    return GST_FLOW_OK;
  };
  callbacks.new_sample = [](GstAppSink* s, gpointer) {
    gst_sample_unref(gst_app_sink_pull_sample(s));
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", sink, nullptr);
  GstBus* bus = gst_element_get_bus(playbin);
  auto wait = [&](GstMessageType type) {
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, static_cast<GstMessageType>(type | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == type;
    if (msg) gst_message_unref(msg);
    return ok;
  };
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  run.ok = wait(GST_MESSAGE_ASYNC_DONE);
  run.open_seconds = std::chrono::duration<double>(clock::now() - start).count();
  if (run.ok && play) {
    const double cpu = ProcessCpuSeconds();
    const auto t = clock::now();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    run.ok = wait(GST_MESSAGE_EOS);
    run.play_seconds = std::chrono::duration<double>(clock::now() - t).count();
    run.play_cpu_seconds = ProcessCpuSeconds() - cpu;
  }
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(playbin);
  return run;
}

}  // namespace solvan::media

// Sanitized test programs only: GLib replaces its first quark block once
// GStreamer's many names outgrow it and never frees the old one, and
// fontconfig keeps its font caches for the process's life (the drawing
// layer's own suppression, which this one replaces in programs that link both).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libfontconfig.so\n";
}
