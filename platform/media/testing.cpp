#include "platform/media/testing.h"

#include <gst/gst.h>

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

}  // namespace solvan::media

// Sanitized test programs only: GLib replaces its first quark block once
// GStreamer's many names outgrow it and never frees the old one, and
// fontconfig keeps its font caches for the process's life (the drawing
// layer's own suppression, which this one replaces in programs that link both).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libfontconfig.so\n";
}
