/*
 * Makes small media files for tests and times plain GStreamer pipelines on them, so that the media
 * layer's own figures have something to stand beside. The makers build a pipeline, or run outside
 * tools such as ffmpeg and dvdauthor, and block until the result is on disk; a failure comes back
 * as false with the reason in error when that is not null. The bare runs open a playbin or a
 * parsed pipeline, wait on its bus or its state, and set it to NULL before dropping it. No state
 * is kept between calls here, so a timing covers one pipeline's life.
 */
#include "platform/media/testing.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/media/media.h"

namespace solvan::media {

namespace {

// Plays pipeline (taken over) to its end, failing after limit_seconds: a
// guard against a pipeline that hangs, not a measure of speed.
bool RunToEnd(GstElement* pipeline, std::string* error, int limit_seconds = 60) {
  // A refused state change skips the wait below, because no end-of-stream would follow it. The
  // null message then takes the same failure path as a timeout.
  bool ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  GstBus* bus = gst_element_get_bus(pipeline);
  // GST_SECOND is a 64-bit count of nanoseconds, so 60 gives 60,000,000,000 without overflowing
  // int. Messages of other types are thrown away while waiting.
  GstMessage* msg = ok ? gst_bus_timed_pop_filtered(bus, limit_seconds * GST_SECOND,
                                                    static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
                       : nullptr;
  ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  // The general text covers a timeout or a refused start; an error message from the pipeline
  // replaces it with its own words.
  if (!ok && error) {
    *error = "The test pipeline did not finish";
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      if (err) *error = err->message;
      g_clear_error(&err);
    }
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // An element must be back in NULL before its last reference goes. This also closes the output
  // file, so a caller can read it once this returns.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// Parses a launch line and hands the pipeline to the overload above, which drops it whatever the
// outcome. Only a null pipeline counts as a parse failure.
bool RunToEnd(const std::string& description, std::string* error, int limit_seconds = 60) {
  if (!Initialize(error)) return false;
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) {
    if (error) *error = err ? err->message : "Cannot make the pipeline";
    g_clear_error(&err);
    return false;
  }
  // The parser may set an error and still return a pipeline, for a mistake it could recover from,
  // so the error is freed here too.
  g_clear_error(&err);
  return RunToEnd(pipeline, error, limit_seconds);
}

// The frame sink of the bare references: the layer's picture format,
// pictures dropped.
GstElement* BareFrameSink() {
  // The sink is returned with its floating reference, which the playbin takes over when it is set
  // as video-sink. A caller that never sets it has to drop it.
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!sink) return nullptr;
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
  // At most two pictures wait in the sink, and it keeps no reference to the last one shown, so
  // held memory stays small and even during a measurement.
  g_object_set(sink, "caps", caps, "enable-last-sample", FALSE, "max-buffers", 2u, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  // A pull hands over a reference, which is dropped at once; the picture has then been decoded and
  // converted but costs nothing further.
  callbacks.new_preroll = [](GstAppSink* s, gpointer) {
    gst_sample_unref(gst_app_sink_pull_preroll(s));
    return GST_FLOW_OK;
  };
  // Pulling here is what keeps playback going: unpulled samples would fill the queue of two, block
  // the streaming thread and hold back end-of-stream.
  callbacks.new_sample = [](GstAppSink* s, gpointer) {
    gst_sample_unref(gst_app_sink_pull_sample(s));
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
  return sink;
}

}  // namespace

// Writes H.264 in MP4 at 25 pictures a second, so 50 frames make a two-second file. The elements
// are made one by one rather than from a launch line, so path needs no quoting.
bool MakeTestVideo(const std::string& path, int frames, int width, int height, std::string* error, int par_n,
                   int par_d, const std::string& pattern) {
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
      // None of these is in a bin yet, so nothing owns them. Sinking turns the floating reference
      // into an ordinary one, which the unref then releases; elements that could not be made are
      // null and passed over.
      for (GstElement* x : {src, filter, enc, mux, sink})
        if (x) gst_object_unref(gst_object_ref_sink(x));
      gst_object_unref(pipeline);
      return false;
    }
  }
  // The pixel aspect ratio changes only the shape shown, not the stored size: 720x576 with 16:15
  // pixels is displayed as 768x576, as 720 * 16 / 15 is 768.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 25, 1,
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, par_n, par_d, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // The pattern is given by its name, such as "smpte", which this call converts to the property's
  // enum value.
  gst_util_set_object_arg(G_OBJECT(src), "pattern", pattern.c_str());
  // The source sends end-of-stream after this many pictures. The MP4 muxer needs that to write its
  // index; without it the file could not be played.
  g_object_set(src, "num-buffers", frames, nullptr);
  g_object_set(enc, "speed-preset", 1 /* ultrafast */, "bitrate", 128u, nullptr);
  g_object_set(sink, "location", path.c_str(), nullptr);
  // The bin owns the elements from here on, so a later failure only has to drop the pipeline. They
  // must share a bin before they can be linked.
  gst_bin_add_many(GST_BIN(pipeline), src, filter, enc, mux, sink, nullptr);
  if (!gst_element_link_many(src, filter, enc, mux, sink, nullptr)) {
    if (error) *error = "Failed to link the test pipeline";
    gst_object_unref(pipeline);
    return false;
  }
  return RunToEnd(pipeline, error);
}

namespace {

// videotestsrc's plain red, green and blue; each holds for ten seconds.
constexpr int kColourPatterns[] = {4, 5, 6};
constexpr guint64 kColourFrames = 250;

// Sets the picture after this one to its colour.
GstPadProbeReturn NextColour(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  // Runs on the source's streaming thread while a picture is being pushed, so the new pattern is
  // set before the source starts on the next one. The very first picture has none before it and
  // takes its colour from the pattern set at creation.
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // Without a timestamp the picture's number is unknown, so the pattern stays as it is.
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  // A picture lasts 40 ms at 25 a second, so the time gives its number. The one at 9.96 s is
  // number 249, next is 250, and 250 / 250 = 1 selects the second colour; at 750 the remainder
  // brings back the first.
  const guint64 next = GST_BUFFER_PTS(buffer) / (GST_SECOND / 25) + 1;
  GstElement* source = gst_pad_get_parent_element(pad);
  if (source) {
    g_object_set(source, "pattern", kColourPatterns[(next / kColourFrames) % 3], nullptr);
    gst_object_unref(source);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

// Programs are numbered from 1, and program n has its video on PID 256n + 1 and its sound on 256n
// + 2. A PID has 13 bits, so programs must be at most 31: that one uses 7937 and 7938, while 32
// would start at 8193. Every program runs through its own encoders into the one muxer.
bool MakeTestTransportStream(const std::string& path, int programs, int seconds, std::string* error, int video_kbps,
                             TestStreamLook look) {
  if (!Initialize(error)) return false;
  // Looks all factories up first, so that a missing plug-in is reported by name before any
  // pipeline exists. The sound elements are required even for a stream without audio, because the
  // loop below creates them in either case.
  for (const char* factory : {"videotestsrc", "mpeg2enc", "mpegvideoparse", "audiotestsrc", "avenc_mp2", "mpegtsmux", "filesink"}) {
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f) {
      if (error) *error = MissingElementText(factory);
      return false;
    }
    // The lookup returned a reference of its own.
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
  // Program 2, for example, maps both "sink_513" and "sink_514" to 2. The names must match the
  // pads requested below; a pad without an entry would not land in its own program.
  for (int n = 1; n <= programs; ++n) {
    gst_structure_set(map, ("sink_" + std::to_string(256 * n + 1)).c_str(), G_TYPE_INT, n, nullptr);
    if (look.audio) gst_structure_set(map, ("sink_" + std::to_string(256 * n + 2)).c_str(), G_TYPE_INT, n, nullptr);
  }
  g_object_set(mux, "prog-map", map, nullptr);
  // Setting the property gave the muxer its own copy, so this one is freed here.
  gst_structure_free(map);
  const int frames = seconds * 25;
  // The loop stops at the first program that fails to link; the shared exit after it then drops
  // the pipeline with whatever was added.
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
    // Without the colour look the program number picks the pattern, so that programs can be told
    // apart: 7 shows pattern 7, while 20 and its multiples fall back to 1. With it, every program
    // starts on the first colour and the probe below moves it on.
    g_object_set(video, "num-buffers", frames, "pattern", look.colours ? kColourPatterns[0] : n % 20 == 0 ? 1 : n,
                 nullptr);
    if (look.colours) {
      // The pad keeps the probe after this reference is dropped, so the probe lasts as long as the
      // source.
      GstPad* out = gst_element_get_static_pad(video, "src");
      gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &NextColour, nullptr, nullptr);
      gst_object_unref(out);
    }
    // The encoder quits the process when its buffer holds less than four frames.
    // As broadcasts do: a receiver (and a time-shift fragment) can start at any GOP.
    g_object_set(venc, "sequence-header-every-gop", TRUE, nullptr);
    // The rate is in kbit/s and the buffer in KB. At 25 pictures a second an average one takes
    // rate / 200 KB, so rate / 20 holds ten: 4000 gives 200 KB against 20 KB a picture. Low rates
    // are raised to the floor, as 200 would give only 10 and gets 20. A rate of zero or less
    // leaves the encoder's defaults.
    if (video_kbps > 0) g_object_set(venc, "bitrate", video_kbps, "bufsize", std::clamp(video_kbps / 20, 20, 4000), nullptr);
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
    gst_bin_add_many(GST_BIN(pipeline), video, vcaps, venc, vparse, nullptr);
    // Asking for the pad by its full name is what fixes the PID; the muxer looks the same name up
    // in its program map.
    GstPad* vpad = gst_element_request_pad_simple(mux, video_pad.c_str());
    GstPad* vsrc = gst_element_get_static_pad(vparse, "src");
    // The four elements are linked among themselves first and the parser's output is then joined
    // to the muxer pad by hand, since that pad must be this exact one.
    ok = vpad && gst_element_link_many(video, vcaps, venc, vparse, nullptr) && gst_pad_link(vsrc, vpad) == GST_PAD_LINK_OK;
    for (GstPad* p : {vpad, vsrc})
      if (p) gst_object_unref(p);
    // The sound elements were made but never added to the bin, so they are released here. Nothing
    // may add them before this point.
    if (!look.audio) {
      for (GstElement* e : {audio, acaps, aenc}) gst_object_unref(gst_object_ref_sink(e));
      continue;
    }
    gst_bin_add_many(GST_BIN(pipeline), audio, acaps, aenc, nullptr);
    GstPad* apad = gst_element_request_pad_simple(mux, audio_pad.c_str());
    GstPad* asrc = gst_element_get_static_pad(aenc, "src");
    // Keeps the video's result in the chain, so a failed video link is not hidden by a working
    // audio link.
    ok = ok && apad && gst_element_link_many(audio, acaps, aenc, nullptr) && gst_pad_link(asrc, apad) == GST_PAD_LINK_OK;
    for (GstPad* p : {apad, asrc})
      if (p) gst_object_unref(p);
  }
  if (!ok) {
    if (error) *error = "Failed to link the test pipeline";
    gst_object_unref(pipeline);
    return false;
  }
  // Long multiplexes (benchmarks) take a while to encode, on a busy machine longer.
  return RunToEnd(pipeline, error, std::max(60, 10 * seconds * programs));
}

// Makes three seconds of 160x120 video with an English track at 440 Hz, a German one at 880 Hz and
// two subtitle lines that change at 1.5 s. Tests can therefore tell the tracks apart by language
// or by pitch.
bool MakeTestMatroska(const std::string& path, std::string* error) {
  const std::string srt = path + ".srt";
  if (FILE* f = fopen(srt.c_str(), "w")) {
    fputs("1\n00:00:00,000 --> 00:00:01,500\nFirst line\n\n2\n00:00:01,500 --> 00:00:03,000\nSecond line\n", f);
    fclose(f);
  } else {
    if (error) *error = "Cannot write " + srt;
    return false;
  }
  // The four inputs are mapped in order, so the streams come out as video, English, German,
  // subtitles; the language options count audio streams from 0 and depend on that order. The
  // arguments go straight to the program without a shell, so path needs no quoting, and the list
  // must end in null.
  const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                        "-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-i", srt.c_str(), "-map", "0", "-map",
                        "1", "-map", "2", "-map", "3", "-c:v", "mpeg4", "-c:a", "libvorbis", "-c:s", "srt",
                        "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu", path.c_str(), nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GError* err = nullptr;
  // The return value tells only whether ffmpeg could be started and waited for; its exit status is
  // judged separately below.
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                nullptr, &err_text, &status, &err);
  // The subtitle file is only an input, so it goes whether or not ffmpeg succeeded.
  std::remove(srt.c_str());
  const bool ok = ran && g_spawn_check_wait_status(status, nullptr);
  // GLib's error explains a program that could not be started; otherwise ffmpeg's own error output
  // is the reason.
  if (!ok && error) *error = err ? err->message : (err_text ? err_text : "ffmpeg failed");
  g_clear_error(&err);
  g_free(err_text);
  return ok;
}

// The encoder is launch text placed between the converter and the file, so it may be several
// elements joined by "!", such as an encoder and its muxer.
bool MakeTestSine(const std::string& path, double seconds, const std::string& encoder, std::string* error) {
  // 441 samples a buffer: a hundredth of a second.
  const int buffers = static_cast<int>(seconds * 100 + 0.5);
  return RunToEnd("audiotestsrc freq=1000 num-buffers=" + std::to_string(buffers) +
                      " samplesperbuffer=441 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + encoder +
                      " ! filesink location=\"" + path + "\"",
                  error,
                  // A long song encodes for a while on a loaded machine.
                  std::max(60, static_cast<int>(seconds)));
}

// Counts the CPU time of all threads in the process, GStreamer's streaming threads included, so it
// can grow faster than the wall clock. Only the difference between two readings means anything.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Times opening and, if play is set, playing to the end. When something fails, ok is false and the
// later figures keep their defaults.
BareRun RunBarePlaybin(const std::string& uri, bool play) {
  BareRun run;
  if (!Initialize()) return run;
  using clock = std::chrono::steady_clock;
  // The clock starts before the elements are made, so building the playbin counts as part of
  // opening.
  const auto start = clock::now();
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = BareFrameSink();
  if (!playbin || !sink) return run;
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", sink, nullptr);
  GstBus* bus = gst_element_get_bus(playbin);
  // Waits for one kind of message but lets an error end the wait early. An error or 120 s of
  // silence both give false, so playing media longer than that also reports a failure.
  auto wait = [&](GstMessageType type) {
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, static_cast<GstMessageType>(type | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == type;
    if (msg) gst_message_unref(msg);
    return ok;
  };
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  // This message comes once the sinks have prerolled, which means the first picture has been
  // decoded and has reached the sink.
  run.ok = wait(GST_MESSAGE_ASYNC_DONE);
  run.open_seconds = std::chrono::duration<double>(clock::now() - start).count();
  if (run.ok && play) {
    // Read only after opening is done, so the CPU figure covers playback alone. The sink follows
    // the clock, so play_seconds stays near the media's length and the CPU time is the figure to
    // compare.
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

// Returns the total time for all the seeks, without the opening, or -1 if the opening or any seek
// fails. An empty list gives a time near zero, not -1.
double RunBareSeeks(const std::string& uri, const std::vector<int64_t>& positions) {
  if (!Initialize()) return -1;
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = BareFrameSink();
  if (!playbin || !sink) return -1;
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", sink, nullptr);
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  double seconds = -1;
  if (gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int64_t at : positions) {
      // An accurate seek decodes from the key frame before the target up to the target itself, so
      // this time includes that decoding. After one failure the rest are skipped.
      ok = ok && gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at);
      // A flushing seek in PAUSED prerolls again, and this waits for the new picture. Without it
      // the next seek could interrupt this one and the time would cover less work.
      ok = ok && gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    }
    if (ok) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  return seconds;
}

// The first entry is the opening time and each later one belongs to one seek, so three positions
// give four entries.
std::vector<double> RunBareTransportSeeks(const std::string& file, const std::vector<int64_t>& positions) {
  if (!Initialize()) return {};
  // Quotes and backslashes in the name are escaped, because the launch line below puts it between
  // quotes.
  gchar* location = g_strescape(file.c_str(), nullptr);
  // Each branch has its own queue and so its own thread. A paused sink blocks its thread after
  // preroll, and without the queues the first to do so would keep the demultiplexer from feeding
  // the other.
  const std::string chain = std::string("filesrc location=\"") + location +
                            "\" ! tsdemux name=d d. ! queue ! decodebin ! fakesink d. ! queue ! decodebin ! fakesink";
  g_free(location);
  GError* err = nullptr;
  const auto start = std::chrono::steady_clock::now();
  GstElement* pipeline = gst_parse_launch(chain.c_str(), &err);
  g_clear_error(&err);
  if (!pipeline) return {};
  std::vector<double> seconds;
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  bool ok = gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
  if (ok) seconds.push_back(since(start));
  for (int64_t at : positions) {
    if (!ok) break;
    const auto from = std::chrono::steady_clock::now();
    // Goes to the key frame at or before the position, so no pictures have to be decoded just to
    // reach an exact time.
    ok = gst_element_seek_simple(
             pipeline, GST_FORMAT_TIME,
             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE), at) &&
         gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    if (ok) seconds.push_back(since(from));
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  // Partial results are dropped, so a caller gets either every figure or none.
  if (!ok) seconds.clear();
  return seconds;
}

// Plays one transport stream into fragments, switches the same pipeline to another, then adds a
// recording branch while it runs. The folder must end in a separator, as the fragment names are
// appended directly. The caller's arrived is polled on this thread, first with from and then with
// to, and decides when each stream counts as running.
BareSwitchRun RunBareSwitchAndRecord(const std::string& from, const std::string& to, const std::string& folder,
                                     const std::string& recording,
                                     const std::function<bool(const std::string& file)>& arrived) {
  BareSwitchRun run;
  if (!Initialize()) return run;
  gchar* location = g_strescape(from.c_str(), nullptr);
  gchar* fragments = g_strescape((folder + "from-%05d.ts").c_str(), nullptr);
  // The demultiplexer's pads are linked by hand: it makes new ones at every run.
  const std::string chain = std::string("filesrc name=src location=\"") + location +
                            "\" ! tsparse set-timestamps=true ! clocksync ! tee name=t t. ! queue ! tsdemux name=d "
                            "queue name=video ! mpegvideoparse ! s.video queue name=audio ! mpegaudioparse ! s.audio_0 "
                            "splitmuxsink name=s muxer-factory=mpegtsmux max-size-time=300000000000 location=\"" +
                            fragments + "\"";
  g_free(location);
  g_free(fragments);
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(chain.c_str(), &err);
  g_clear_error(&err);
  if (!pipeline) return run;
  auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Checks every 2 ms and gives up after 30 s, so the measured times are no finer than about 2 ms
  // plus the cost of the check.
  auto wait = [&](const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (since(start) > 30) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  // Each lookup returns a reference, given back at the end.
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* splitmux = gst_bin_get_by_name(GST_BIN(pipeline), "s");
  GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "t");
  GstElement* demux = gst_bin_get_by_name(GST_BIN(pipeline), "d");
  // Called on a streaming thread whenever the demultiplexer finds a stream. The two queues are
  // named after the pad prefixes, so "video_0100" finds the queue "video".
  g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer bin) {
                     const gchar* name = GST_PAD_NAME(pad);
                     const char* queue = g_str_has_prefix(name, "video") ? "video"
                                         : g_str_has_prefix(name, "audio") ? "audio"
                                                                           : nullptr;
                     GstElement* target = queue ? gst_bin_get_by_name(GST_BIN(bin), queue) : nullptr;
                     GstPad* sink = target ? gst_element_get_static_pad(target, "sink") : nullptr;
                     // Only the first pad of each kind is linked; a second audio stream finds the
                     // queue taken and is left alone.
                     if (sink && !gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
                     if (sink) gst_object_unref(sink);
                     if (target) gst_object_unref(target);
                   }),
                   pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  bool ok = wait([&] { return arrived(from); });
  if (ok) {
    const auto start = std::chrono::steady_clock::now();
    // The source cannot change files while one is open, so the pipeline goes down to READY first.
    // That step also removes the demultiplexer's pads and frees both queues, which the handler
    // above links again for the new stream.
    gst_element_set_state(pipeline, GST_STATE_READY);
    g_object_set(src, "location", to.c_str(), nullptr);
    // A new name pattern keeps the second stream's fragments apart from the first's.
    g_object_set(splitmux, "location", (folder + "to-%05d.ts").c_str(), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    ok = wait([&] { return arrived(to); });
    run.switch_seconds = since(start);
  }
  if (ok) {
    const auto start = std::chrono::steady_clock::now();
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* file = gst_element_factory_make("filesink", nullptr);
    g_object_set(file, "location", recording.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), queue, file, nullptr);
    gst_element_link(queue, file);
    // New elements do not follow a pipeline that is already running, so each is brought to its
    // state by hand. The file sink goes first, so that it is ready before the queue passes
    // anything on.
    gst_element_sync_state_with_parent(file);
    gst_element_sync_state_with_parent(queue);
    GstPad* tee_pad = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* queue_sink = gst_element_get_static_pad(queue, "sink");
    // Linked last, because the tee pushes data as soon as the link exists and a branch not yet
    // started would refuse it. The branch leaves before the demultiplexer, so the recording is the
    // whole transport stream.
    ok = gst_pad_link(tee_pad, queue_sink) == GST_PAD_LINK_OK;
    gst_object_unref(queue_sink);
    gst_object_unref(tee_pad);
    // The time ends when bytes are visible on disk, so any buffering in the file sink is part of
    // it.
    ok = ok && wait([&] { return FileSize(recording) > 0; });
    run.record_seconds = since(start);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  for (GstElement* e : {src, splitmux, tee, demux})
    if (e) gst_object_unref(e);
  gst_object_unref(pipeline);
  run.ok = ok;
  return run;
}

namespace {

// A bare playbin on uri into the frame sink, prerolled (paused); null on a failure.
GstElement* PrerolledPlaybin(const std::string& uri) {
  if (!Initialize()) return nullptr;
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = BareFrameSink();
  if (!playbin || !sink) {
    if (playbin) gst_object_unref(playbin);
    if (sink) gst_object_unref(sink);
    return nullptr;
  }
  // Sound goes to a sink that discards it, so no audio device is opened and none affects the
  // timings.
  GstElement* audio = gst_element_factory_make("fakesink", nullptr);
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", sink, nullptr);
  if (audio) g_object_set(playbin, "audio-sink", audio, nullptr);
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  // Anything but success is a failure here: a timeout is reported as still changing, and a live
  // source as having no preroll.
  if (gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return nullptr;
  }
  return playbin;
}

void DropPlaybin(GstElement* playbin) {
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
}

}  // namespace

// Imitates stepping through a file with a key-frame seek at each tick. A negative step_ns goes
// backwards. When a step fails the loop ends, so positions may hold fewer than count entries.
BareStepRun RunBareSteps(const std::string& uri, int64_t start_ns, int64_t step_ns, int count, int interval_ms) {
  BareStepRun run;
  GstElement* playbin = PrerolledPlaybin(uri);
  if (!playbin) return run;
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE);
  bool ok = gst_element_seek_simple(playbin, GST_FORMAT_TIME, flags, start_ns) &&
            gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
  // Taken after the first seek, so neither opening nor reaching start_ns is counted.
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCpuSeconds();
  int64_t at = start_ns;
  for (int i = 1; ok && i <= count; ++i) {
    // Ticks are measured from the start, not from the previous step: at 200 ms the third is due at
    // 600 ms. A slow step therefore does not shift the later ones, which run without a pause until
    // they have caught up.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(i * interval_ms));
    // The target advances by the full step whatever position was reached. Since seeks land on key
    // frames, adding to the reported position could keep falling back to the same one.
    at += step_ns;
    ok = gst_element_seek_simple(playbin, GST_FORMAT_TIME, flags, at) &&
         gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    gint64 position = -1;
    if (ok) ok = gst_element_query_position(playbin, GST_FORMAT_TIME, &position);
    // A failed step leaves -1 as its entry, as position is set afresh each time.
    run.positions.push_back(position);
  }
  run.cpu_seconds = ProcessCpuSeconds() - cpu;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = ok;
  DropPlaybin(playbin);
  return run;
}

double BarePositionQueryMicros(const std::string& uri, int count) {
  GstElement* playbin = PrerolledPlaybin(uri);
  if (!playbin || count <= 0) return -1;
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    gint64 position = -1;
    gst_element_query_position(playbin, GST_FORMAT_TIME, &position);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  DropPlaybin(playbin);
  // The middle value is returned, so a few queries held up by the scheduler do not distort it.
  // With 5 samples it is the third; with 4 it is the upper of the middle two.
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A file that does not exist yet counts as 0 bytes, the same as an empty one, so the waiting loops
// can call this before the sink has created it.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Measures one of two things. With a capture file the chain runs as fast as it can and the time to
// the first sound is taken; without one it plays at the clock's pace and the CPU load is taken.
// The equalizer and volume stay at their defaults but are still passed through.
BareAudioRun RunBareAudio(const std::string& uri, const std::string& capture_file) {
  BareAudioRun run;
  if (!Initialize()) return run;
  const std::string chain =
      "uridecodebin uri=\"" + uri +
      "\" ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2 ! "
      "equalizer-nbands num-bands=10 ! volume ! " +
      (capture_file.empty() ? std::string("fakesink sync=true") : "wavenc ! filesink location=\"" + capture_file + "\"");
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(chain.c_str(), &err);
  g_clear_error(&err);
  if (!pipeline) return run;
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCpuSeconds();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (!capture_file.empty()) {
    // A WAV header is 44 bytes; more is sound at the output.
    while (FileSize(capture_file) <= 44 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    // If no sound arrives within 30 s, this holds about 30 s rather than a sign of failure; ok
    // tells the two apart only through the wait below.
    run.first_buffer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  run.ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU seconds for each second of wall time: 0.6 s over 30 s gives 0.02. It makes sense only at
  // the clock's pace, so a capture run leaves it alone.
  if (capture_file.empty() && played > 0) run.cpu_per_second = (ProcessCpuSeconds() - cpu) / played;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return run;
}

}  // namespace solvan::media

// Sanitized test programs only: GLib replaces its first quark block once
// GStreamer's many names outgrow it and never frees the old one, fontconfig
// keeps its font caches for the process's life (the drawing layer's own
// suppression, which this one replaces in programs that link both), the
// sound server's client library keeps its context after a failed connection
// (the device monitor and the default output try it), the MPEG-2 encoder's
// libraries keep their frame buffers and encoder state, and the SRT library
// keeps an object of its start-up (loaded with the plug-in over it whenever
// GStreamer scans its plug-ins inside the process).
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name, so it needs C linkage and a program can hold
  // only one. Each line is matched as part of a library's name, version included, so a library
  // with another version number needs its own line.
  return "leak:libglib-2.0.so\nleak:libfontconfig.so\nleak:libpulse.so\nleak:libmjpegutils-2.1.so\n"
         "leak:libmpeg2encpp-2.1.so\nleak:libsrt-gnutls.so\n";
}

namespace solvan::media {
namespace {

// Runs one tool inside folder, so its arguments can be plain file names there. Input and output
// are optional and stand for the tool's standard streams.
bool Spawn(const std::vector<std::string>& args, const std::string& folder, const std::string& input,
           const std::string& output, std::string* error) {
  // Through the shell only for the redirections; every argument is quoted.
  std::string command = "cd '" + folder + "' && ";
  for (const auto& a : args) command += "'" + a + "' ";
  if (!input.empty()) command += "< '" + input + "' ";
  if (!output.empty()) command += "> '" + output + "' ";
  // The tools' messages are appended, so one log in the folder collects those of a whole build.
  command += "2>>authoring.log";
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  gint status = 0;
  GError* err = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                nullptr, nullptr, &status, &err);
  // A tool that cannot be found makes the shell exit with an error, not the spawn call, so the
  // message then names the tool and the log.
  const bool ok = ran && g_spawn_check_wait_status(status, nullptr);
  if (!ok && error) *error = err ? err->message : args.front() + " failed (see " + folder + "/authoring.log)";
  g_clear_error(&err);
  return ok;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    if (error) *error = "Cannot write " + path;
    return false;
  }
  fputs(text.c_str(), f);
  fclose(f);
  return true;
}

}  // namespace

// Builds the disc in steps that feed one another: pictures and sound, subpictures multiplexed in,
// then the authoring that writes the DVD folder. The folder must exist already. The first failing
// step ends it and leaves its files and the log for a look.
bool MakeTestDvd(const std::string& folder, std::string* error) {
  auto run = [&](std::vector<std::string> args, const std::string& in = {}, const std::string& out = {}) {
    return Spawn(args, folder, in, out, error);
  };
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> args = ffmpeg;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  // The menu: one second of pictures with two buttons side by side.
  if (!run(with({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-f", "lavfi", "-i",
                 "sine=f=440:duration=1", "-ac", "2", "-target", "pal-dvd", "-aspect", "4:3", "menu.mpg"})))
    return false;
  // Two boxes on a transparent picture, which must match the button rectangles in menu.xml: x=100
  // with w=200 is x0=100 to x1=300, and y=400 with h=80 ends at y1=480.
  if (!run(with({"-f", "lavfi", "-i", "color=c=black@0:s=720x576,format=rgba", "-vf",
                 "drawbox=x=100:y=400:w=200:h=80:color=red@1:t=fill,drawbox=x=420:y=400:w=200:h=80:color=red@1:t=fill",
                 "-frames:v", "1", "buttons.png"})))
    return false;
  if (!run(with({"-f", "lavfi", "-i", "color=c=black@0:s=720x576,format=rgba", "-vf",
                 "drawbox=x=100:y=480:w=300:h=40:color=white@1:t=fill", "-frames:v", "1", "subtitle.png"})))
    return false;
  if (!WriteText(folder + "/menu.xml",
                 "<subpictures><stream><spu force=\"yes\" start=\"00:00:00.00\" highlight=\"buttons.png\" "
                 "select=\"buttons.png\">\n"
                 "<button name=\"b1\" x0=\"100\" y0=\"400\" x1=\"300\" y1=\"480\" right=\"b2\" down=\"b2\"/>\n"
                 "<button name=\"b2\" x0=\"420\" y0=\"400\" x1=\"620\" y1=\"480\" left=\"b1\" up=\"b1\"/>\n"
                 "</spu></stream></subpictures>\n",
                 error) ||
      !WriteText(folder + "/subtitle.xml",
                 "<subpictures><stream><spu start=\"00:00:00.50\" end=\"00:00:03.00\" image=\"subtitle.png\"/>"
                 "</stream></subpictures>\n",
                 error))
    return false;
  // spumux reads the video on standard input and writes it back with the subpictures added, which
  // is why files are passed as redirections.
  if (!run({"spumux", "menu.xml"}, "menu.mpg", "menu_spu.mpg")) return false;
  // Two titles of 6 and 8 seconds, chapters every 2 seconds, audio "en" and
  // "de", two subpicture streams.
  for (int t = 1; t <= 2; ++t) {
    // Title 1 gets 4 + 2 = 6 seconds and title 2 gets 8, so the length tells them apart.
    const std::string seconds = std::to_string(4 + 2 * t), name = "title" + std::to_string(t);
    // The second subpicture stream is added to the output of the first, through title1.mpg,
    // title1_0.mpg and title1_spu.mpg. The order matters, as each pass reads the file the one
    // before it wrote.
    if (!run(with({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
                   "sine=f=440:duration=" + seconds, "-f", "lavfi", "-i", "sine=f=660:duration=" + seconds, "-map",
                   "0:v", "-map", "1:a", "-map", "2:a", "-ac", "2", "-target", "pal-dvd", "-aspect", "4:3",
                   name + ".mpg"})) ||
        !run({"spumux", "-s", "0", "subtitle.xml"}, name + ".mpg", name + "_0.mpg") ||
        !run({"spumux", "-s", "1", "subtitle.xml"}, name + "_0.mpg", name + "_spu.mpg"))
      return false;
  }
  // The disc starts in the menu, whose buttons must bear the names used in menu.xml. Title 1 holds
  // its last picture until the viewer goes on, while title 2 returns to the menu by itself. Both
  // list the same chapter starts, so title 2's last chapter runs from 4 to 8 s.
  if (!WriteText(folder + "/disc.xml",
                 "<dvdauthor dest=\"DVD\">\n <vmgm>\n  <fpc>jump menu 1;</fpc>\n  <menus>\n"
                 "   <video format=\"pal\" aspect=\"4:3\"/>\n   <pgc entry=\"title\">\n"
                 "    <vob file=\"menu_spu.mpg\" pause=\"inf\"/>\n"
                 "    <button name=\"b1\">jump title 1;</button>\n    <button name=\"b2\">jump title 2;</button>\n"
                 "   </pgc>\n  </menus>\n </vmgm>\n <titleset>\n  <titles>\n"
                 "   <video format=\"pal\" aspect=\"4:3\"/>\n   <audio lang=\"en\"/><audio lang=\"de\"/>\n"
                 "   <subpicture lang=\"en\"/><subpicture lang=\"de\"/>\n"
                 "   <pgc><vob file=\"title1_spu.mpg\" chapters=\"0,0:02,0:04\" pause=\"inf\"/><post>call vmgm menu 1;</post></pgc>\n"
                 "   <pgc><vob file=\"title2_spu.mpg\" chapters=\"0,0:02,0:04\"/><post>call vmgm menu 1;</post></pgc>\n"
                 "  </titles>\n </titleset>\n</dvdauthor>\n",
                 error))
    return false;
  // The variable is set through env for this one tool, which leaves the test program's own
  // environment unchanged.
  if (!run({"env", "VIDEO_FORMAT=PAL", "dvdauthor", "-x", "disc.xml"})) return false;
  // Only the large intermediate videos go; the pictures, XML files and log stay beside the
  // finished disc.
  for (const char* f : {"menu.mpg", "menu_spu.mpg", "title1.mpg", "title1_0.mpg", "title1_spu.mpg", "title2.mpg",
                        "title2_0.mpg", "title2_spu.mpg"})
    std::remove((folder + "/" + f).c_str());
  return true;
}

}  // namespace solvan::media

namespace solvan::media {

// Returns the seconds until both the video and the audio branch have prerolled, or -1 on failure
// or after 30 s. GStreamer is started before the clock, so its start-up is not counted.
double RunBareDvdOpen(const std::string& folder) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const std::string description = "rsndvdbin device=\"" + folder +
                                  "\" name=d d.video ! queue ! videoconvert ! appsink sync=false "
                                  "d.audio ! queue ! fakesink sync=false";
  const auto start = std::chrono::steady_clock::now();
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) {
    g_clear_error(&err);
    return -1;
  }
  g_clear_error(&err);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  const bool ok = gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok ? seconds : -1;
}

std::string DiscovererReport(const std::string& file) {
  gchar* out = nullptr;
  gint status = 0;
  const char* argv[] = {"gst-discoverer-1.0", file.c_str(), nullptr};
  // Only a failure to start gives an empty text; the tool's exit status is not looked at, so its
  // output is returned even if it reports a problem.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return "";
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// Returns the average brightness of the first decoded picture, from 0 to 255, or -1 if there is
// none. The chain handles MPEG-2 video in a transport stream only.
double FirstPictureLuma(const std::string& file) {
  if (!Initialize(nullptr)) return -1;
  GstElement* pipeline = gst_parse_launch(
      "filesrc name=src ! tsdemux ! mpegvideoparse ! mpeg2dec ! videoconvert ! video/x-raw,format=GRAY8 ! "
      "appsink name=sink sync=false max-buffers=1",
      nullptr);
  if (!pipeline) return -1;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  double luma = -1;
  // The sink hands out samples only in PLAYING; in PAUSED the pull below would just wait.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    // Comes back empty at end-of-stream or after 60 s, so a file without a picture cannot hang a
    // test.
    if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND)) {
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ) && map.size > 0) {
        uint64_t sum = 0;
        for (gsize i = 0; i < map.size; ++i) sum += map.data[i];
        // With one byte a pixel, a 352x288 picture is the sum of 101,376 values divided by that
        // number.
        luma = static_cast<double>(sum) / static_cast<double>(map.size);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
  }
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return luma;
}

// Returns nanoseconds, or -1 when the report has no duration or it cannot be read.
int64_t DiscovererDuration(const std::string& file) {
  const std::string text = DiscovererReport(file);
  const size_t at = text.find("Duration: ");
  if (at == std::string::npos) return -1;
  int h = 0, m = 0;
  double s = 0;
  // Skips the ten characters of the label. The seconds are read as a fraction: "0:01:02.500000000"
  // gives 0, 1 and 2.5.
  if (sscanf(text.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  // Hours and minutes stay in integers and only the seconds pass through a double, rounded to the
  // nearest nanosecond. The example above becomes 60,000,000,000 + 2,500,000,000.
  return (static_cast<int64_t>(h) * 3600 + m * 60) * 1000000000LL + static_cast<int64_t>(s * 1e9 + 0.5);
}

}  // namespace solvan::media
