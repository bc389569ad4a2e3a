#include "platform/media/testing.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <time.h>

#include <chrono>

#include "platform/media/media.h"

namespace solvan::media {

namespace {

// Plays a test pipeline to its end; false, with the reason, when it fails.
bool RunToEnd(GstElement* pipeline, std::string* error) {
  bool ok = true;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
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
  return ok;
}

}  // namespace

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
  if (ok) ok = RunToEnd(pipeline, error);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

bool MakeTestTransportStream(const std::string& path, int programs, int seconds, std::string* error) {
  if (!Initialize(error)) return false;
  for (const char* factory : {"videotestsrc", "mpeg2enc", "mpegvideoparse", "audiotestsrc", "avenc_mp2", "mpegtsmux", "filesink"}) {
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f) {
      if (error) *error = MissingElementText(factory);
      return false;
    }
    gst_object_unref(f);
  }
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* mux = gst_element_factory_make("mpegtsmux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  g_object_set(sink, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), mux, sink, nullptr);
  bool ok = gst_element_link(mux, sink);
  // Each program's two PIDs, named by the muxer's pads, before the pads exist.
  GstStructure* map = gst_structure_new_empty("program_map");
  for (int n = 1; n <= programs; ++n)
    gst_structure_set(map, ("sink_" + std::to_string(256 * n + 1)).c_str(), G_TYPE_INT, n,
                      ("sink_" + std::to_string(256 * n + 2)).c_str(), G_TYPE_INT, n, nullptr);
  g_object_set(mux, "prog-map", map, nullptr);
  gst_structure_free(map);
  const int frames = seconds * 25;
  for (int n = 1; ok && n <= programs; ++n) {
    const std::string video_pad = "sink_" + std::to_string(256 * n + 1);
    const std::string audio_pad = "sink_" + std::to_string(256 * n + 2);
    GstElement* video = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* vcaps = gst_element_factory_make("capsfilter", nullptr);
    GstElement* venc = gst_element_factory_make("mpeg2enc", nullptr);
    // The muxer takes parsed video only.
    GstElement* vparse = gst_element_factory_make("mpegvideoparse", nullptr);
    GstElement* audio = gst_element_factory_make("audiotestsrc", nullptr);
    GstElement* acaps = gst_element_factory_make("capsfilter", nullptr);
    GstElement* aenc = gst_element_factory_make("avenc_mp2", nullptr);
    g_object_set(video, "num-buffers", frames, "pattern", n % 20 == 0 ? 1 : n, nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, 352,
                                        "height", G_TYPE_INT, 288, "framerate", GST_TYPE_FRACTION, 25, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                        nullptr);
    g_object_set(vcaps, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // 1152 samples a buffer: one layer II frame each.
    g_object_set(audio, "num-buffers", seconds * 48000 / 1152, "samplesperbuffer", 1152, "freq", 220.0 * n, nullptr);
    caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, nullptr);
    g_object_set(acaps, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), video, vcaps, venc, vparse, audio, acaps, aenc, nullptr);
    GstPad* vpad = gst_element_request_pad_simple(mux, video_pad.c_str());
    GstPad* apad = gst_element_request_pad_simple(mux, audio_pad.c_str());
    GstPad* vsrc = gst_element_get_static_pad(vparse, "src");
    GstPad* asrc = gst_element_get_static_pad(aenc, "src");
    ok = vpad && apad && gst_element_link_many(video, vcaps, venc, vparse, nullptr) &&
         gst_element_link_many(audio, acaps, aenc, nullptr) && gst_pad_link(vsrc, vpad) == GST_PAD_LINK_OK &&
         gst_pad_link(asrc, apad) == GST_PAD_LINK_OK;
    for (GstPad* p : {vpad, apad, vsrc, asrc})
      if (p) gst_object_unref(p);
  }
  if (!ok && error) *error = "Failed to link the test pipeline";
  if (ok) ok = RunToEnd(pipeline, error);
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
// layer's own suppression, which this one replaces in programs that link both);
// the MPEG-2 encoder's libraries keep their frame buffers and encoder state.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libfontconfig.so\nleak:libmjpegutils-2.1.so\nleak:libmpeg2encpp-2.1.so\n";
}
