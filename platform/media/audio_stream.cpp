// Audio streams: a source (file or address through uridecodebin, PCM through
// appsrc) into audioconvert ! audioresample ! float stereo at 44.1 kHz !
// equalizer-nbands ! volume ! the output (or wavenc into a file).
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/media/gst_player.h"

namespace solvan::media::gst {
namespace {

constexpr const char* kFloatCaps = "audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2";
// How long a file may take to be ready to play.
constexpr auto kOpenTimeout = std::chrono::seconds(30);

// The new element carries a floating reference, which the bin takes over when the element is added
// to it.
GstElement* Make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) throw std::runtime_error(MissingElementMessage(factory));
  return e;
}

// For an address, every resource error counts as Network, even "not found"; for a file only that
// code is told apart. Core errors count as Format because a missing decoder plug-in is reported in
// that domain.
AudioFailure Classify(const GError* error, bool network) {
  if (!error) return AudioFailure::Other;
  if (error->domain == GST_RESOURCE_ERROR) {
    if (network) return AudioFailure::Network;
    return error->code == GST_RESOURCE_ERROR_NOT_FOUND ? AudioFailure::NotFound : AudioFailure::Other;
  }
  if (error->domain == GST_STREAM_ERROR || error->domain == GST_CORE_ERROR) return AudioFailure::Format;
  return AudioFailure::Other;
}

bool IsNetworkAddress(const std::string& uri) {
  gchar* scheme = gst_uri_get_protocol(uri.c_str());
  // scheme is null when the text has no valid protocol, as with a plain path; that counts as not
  // network.
  const bool network = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return network;
}

// One stream with at most one pipeline at a time. The driving thread builds and controls the
// pipeline; GStreamer's threads report through OnBus and Take, which either wake a waiting
// OpenFile or pass an event to the callback.
struct GstAudioStream final : AudioStream::Impl {
  explicit GstAudioStream(AudioOptions o) : options(std::move(o)) {
    std::string error;
    if (!Initialize(&error)) throw std::runtime_error(error);
  }

  ~GstAudioStream() override {
    {
      // Emit holds m while the callback runs, so once this lock is taken no callback is running
      // and none can start. The lock is released before TearDown, because stopping the pipeline
      // waits for threads that may need m in Take.
      std::lock_guard<std::mutex> lk(m);
      closing = true;
      callback = nullptr;
    }
    TearDown();
  }

  void TearDown() {
    if (!pipeline) return;
    // Stops the streaming threads first; a pipeline must be in the NULL state before its last
    // reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }

  void SetEventCallback(std::function<void(const AudioEvent&)> cb) override {
    std::lock_guard<std::mutex> lk(m);
    callback = std::move(cb);
  }

  // The callback runs with m held, so it must not call SetEventCallback or destroy the stream: m
  // is not recursive and the thread would dead-lock.
  void Emit(AudioEvent e) {
    std::lock_guard<std::mutex> lk(m);
    if (!closing && callback) callback(e);
  }

  // Runs on whichever thread posts the message, so no main loop has to watch the bus, and nothing
  // is left queued on it.
  static GstBusSyncReply OnBus(GstBus*, GstMessage* msg, gpointer self) {
    static_cast<GstAudioStream*>(self)->Take(msg);
    return GST_BUS_DROP;
  }

  void Take(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ASYNC_DONE:
        // Only the pipeline's own message means that the whole of it is ready. A flushing seek
        // brings another one later, which changes nothing here.
        if (GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline)) {
          std::lock_guard<std::mutex> lk(m);
          prerolled = true;
          cv.notify_all();
        }
        break;
      case GST_MESSAGE_EOS:
        Emit({AudioEventKind::EndOfStream, AudioFailure::None, {}});
        break;
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        bool started = false;
        {
          // m is held only to read the flag and released again, since Emit below takes it itself.
          std::lock_guard<std::mutex> lk(m);
          started = prerolled;
        }
        // An address that gave nothing to decode is a failure to reach it.
        const AudioFailure failure = network && !started ? AudioFailure::Network : Classify(err, network);
        const std::string text = TakeGError(err);
        bool opening_now = false;
        {
          std::lock_guard<std::mutex> lk(m);
          opening_now = opening;
          // Keeps the first error, which is usually the cause of those that follow.
          if (opening && open_error.empty()) {
            open_error = text;
            open_failure = failure;
          }
          cv.notify_all();
        }
        // While OpenFile waits, the failure goes back through its results; at other times it
        // becomes an Error event.
        if (!opening_now) Emit({AudioEventKind::Error, failure, text});
        break;
      }
      case GST_MESSAGE_TAG: {
        GstTagList* tags = nullptr;
        gst_message_parse_tag(msg, &tags);
        gchar* title = nullptr;
        // The tag list hands out a copy of the title, which has to be freed here once the event
        // holds its own. Tag messages without a title are passed over.
        if (tags && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title)) {
          Emit({AudioEventKind::Title, AudioFailure::None, title});
          g_free(title);
        }
        if (tags) gst_tag_list_unref(tags);
        break;
      }
      default:
        break;
    }
  }

  // The part every stream shares, from the converter on; answers its first element.
  GstElement* BuildTail() {
    GstElement* convert = Make("audioconvert");
    GstElement* resample = Make("audioresample");
    GstElement* filter = Make("capsfilter");
    // Fixes the format ahead of the equaliser, so whatever the source decodes to, the elements
    // after this point see float stereo at 44.1 kHz.
    GstCaps* caps = gst_caps_from_string(kFloatCaps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    equalizer = Make("equalizer-nbands");
    g_object_set(equalizer, "num-bands", static_cast<guint>(kAudioBands), nullptr);
    volume_element = Make("volume");
    g_object_set(volume_element, "volume", volume, nullptr);
    // Elements must be in the same bin before they can be linked.
    gst_bin_add_many(GST_BIN(pipeline), convert, resample, filter, equalizer, volume_element, nullptr);
    gst_element_link_many(convert, resample, filter, equalizer, volume_element, nullptr);
    if (!options.capture_file.empty()) {
      GstElement* wav = Make("wavenc");
      GstElement* file = Make("filesink");
      g_object_set(file, "location", options.capture_file.c_str(), nullptr);
      gst_bin_add_many(GST_BIN(pipeline), wav, file, nullptr);
      gst_element_link_many(volume_element, wav, file, nullptr);
    } else {
      PlayerOptions output;
      output.audio_output = options.output;
      GstElement* sink = MakeAudioSink(output);
      // Falls back to GStreamer's own choice of output when no sink was made.
      if (!sink) sink = Make("autoaudiosink");
      // Not every sink has this property, so it is looked up first. It counts in microseconds: 200
      // ms becomes 200000. The cast to 64 bits is needed because the value goes through a variable
      // argument list.
      if (options.buffer_ms > 0 && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "buffer-time"))
        g_object_set(sink, "buffer-time", static_cast<gint64>(options.buffer_ms) * 1000, nullptr);
      gst_bin_add(GST_BIN(pipeline), sink);
      gst_element_link(volume_element, sink);
    }
    // Gains set before this pipeline existed are kept in bands and reach the new equaliser here.
    for (int band = 0; band < kAudioBands; ++band) ApplyBand(band);
    return convert;
  }

  void NewPipeline() {
    TearDown();
    // Turns the floating reference into one this object owns and TearDown gives back.
    pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    GstBus* bus = gst_element_get_bus(pipeline);
    // Installed while the pipeline is still empty, so that no message from its elements is missed.
    gst_bus_set_sync_handler(bus, &OnBus, this, nullptr);
    gst_object_unref(bus);
    std::lock_guard<std::mutex> lk(m);
    prerolled = false;
    open_error.clear();
    open_failure = AudioFailure::None;
  }

  static void OnDecodedPad(GstElement*, GstPad* pad, gpointer convert) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
    // The first pad that fits wins. A video pad fails to link and leaves the converter free for a
    // later audio pad; a second audio pad is ignored.
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }

  static void OnSourceSetup(GstElement*, GstElement* source, gpointer self) {
    // Internet radio's titles come in the stream's metadata blocks.
    GObjectClass* cls = G_OBJECT_GET_CLASS(source);
    // Which source element is made depends on the address, and a file's has neither property, so
    // each is looked up before it is set.
    if (g_object_class_find_property(cls, "iradio-mode")) g_object_set(source, "iradio-mode", TRUE, nullptr);
    const int timeout_ms = static_cast<GstAudioStream*>(self)->options.net_timeout_ms;
    // The value is passed in whole seconds, rounded up so that a short limit does not become 0:
    // 1500 ms gives 2, and 1 ms gives 1.
    if (timeout_ms > 0 && g_object_class_find_property(cls, "timeout"))
      g_object_set(source, "timeout", static_cast<guint>(std::max(1, (timeout_ms + 999) / 1000)), nullptr);
  }

  void BuildUri(const std::string& uri) {
    NewPipeline();
    network = IsNetworkAddress(uri);
    GstElement* decode = Make("uridecodebin");
    g_object_set(decode, "uri", uri.c_str(), nullptr);
    gst_bin_add(GST_BIN(pipeline), decode);
    GstElement* convert = BuildTail();
    // uridecodebin has no output pad until it knows the content, so the link to the converter is
    // made later, on a streaming thread. Both handlers must be connected before the state change
    // that starts the source.
    g_signal_connect(decode, "pad-added", G_CALLBACK(&OnDecodedPad), convert);
    g_signal_connect(decode, "source-setup", G_CALLBACK(&OnSourceSetup), this);
  }

  bool OpenFile(const std::string& path, AudioFailure* failure, std::string* error) override {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    // If the path cannot be turned into a URI it is passed on as it is, and the failure then shows
    // when the pipeline starts.
    BuildUri(uri ? uri : path);
    g_free(uri);
    {
      std::lock_guard<std::mutex> lk(m);
      // Set before the state change, because an error may arrive on another thread while that call
      // is still running and must be kept for this caller.
      opening = true;
    }
    const GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    std::unique_lock<std::mutex> lk(m);
    // Only ASYNC means that there is something to wait for; any other result ends the wait at
    // once. Otherwise it ends with readiness, an error or the time limit.
    cv.wait_for(lk, kOpenTimeout, [&] { return ret != GST_STATE_CHANGE_ASYNC || prerolled || !open_error.empty(); });
    opening = false;
    if (ret != GST_STATE_CHANGE_FAILURE && open_error.empty() && (prerolled || ret != GST_STATE_CHANGE_ASYNC))
      return true;
    // No error text means that the time ran out or the state change failed without a message.
    if (failure) *failure = open_error.empty() ? AudioFailure::Other : open_failure;
    if (error) *error = open_error.empty() ? "The stream did not get ready" : open_error;
    // Released before TearDown for the same reason as in the destructor: a streaming thread may be
    // waiting for m.
    lk.unlock();
    TearDown();
    return false;
  }

  void OpenUrl(const std::string& url) override {
    BuildUri(url);
    // The result is not needed: opening is false here, so Take turns a failure into an Error
    // event.
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
  }

  struct ReaderState {
    PcmReader reader;
    // 4 for two 16-bit samples, 8 for two floats.
    size_t frame_bytes;
    uint64_t frames = 0;  // handed out so far
  };

  // Called by appsrc on a streaming thread whenever it wants data, so the reader runs there and
  // not on the driving thread. Each call asks for up to 16384 bytes, which is 4096 frames of S16
  // or 2048 of float.
  static void OnNeedData(GstAppSrc* src, guint, gpointer data) {
    auto* state = static_cast<ReaderState*>(data);
    constexpr size_t kChunk = 4096 * 4;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kChunk, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const size_t got = state->reader(map.data, kChunk);
    gst_buffer_unmap(buffer, &map);
    if (got == 0) {
      // Nothing was pushed, so the buffer is still owned here. On the normal path
      // gst_app_src_push_buffer takes it over.
      gst_buffer_unref(buffer);
      gst_app_src_end_of_stream(src);
      return;
    }
    // Cut down to whole frames: 10 bytes of S16 become 8. The rest is not carried over to the next
    // call, so a reader has to hand out whole frames.
    const size_t whole = std::min(got, kChunk) / state->frame_bytes * state->frame_bytes;
    gst_buffer_set_size(buffer, static_cast<gssize>(whole));
    const uint64_t frames = whole / state->frame_bytes;
    // Scaled from the running total instead of adding up durations, so rounding does not build up.
    // After 4096 frames the next buffer starts at 92879818 ns.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(state->frames, GST_SECOND, kAudioRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(frames, GST_SECOND, kAudioRate);
    state->frames += frames;
    gst_app_src_push_buffer(src, buffer);
  }

  void OpenReader(PcmReader reader, PcmFormat format, int64_t frames) override {
    NewPipeline();
    network = false;
    reader_frames = frames;
    GstElement* src = Make("appsrc");
    GstCaps* caps = gst_caps_from_string(format == PcmFormat::S16
                                             ? "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2"
                                             : kFloatCaps);
    // Time format, because OnNeedData stamps each buffer itself; not live, so the stream can fill
    // up while paused.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    // appsrc owns the ReaderState and deletes it through the function given below, so the reader
    // lives as long as data can be asked for.
    callbacks.need_data = &OnNeedData;
    // Each buffer's time comes from the frames handed out before it.
    gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks,
                              new ReaderState{std::move(reader), format == PcmFormat::S16 ? 4u : 8u},
                              [](gpointer p) { delete static_cast<ReaderState*>(p); });
    gst_bin_add(GST_BIN(pipeline), src);
    // BuildTail has already put its elements into the pipeline when it returns, and src was added
    // just before, so the link is allowed.
    gst_element_link(src, BuildTail());
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
  }

  bool Play(std::string* error) override {
    // An ASYNC result counts as success: true means that the change was accepted, and a later
    // failure comes as an Error event.
    if (!pipeline || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      if (error) *error = "The stream cannot play";
      return false;
    }
    return true;
  }

  bool Pause() override {
    return pipeline && gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  }

  bool Seek(int64_t position) override {
    if (!pipeline) return false;
    // FLUSH throws away what is already queued so that the jump is heard at once; ACCURATE asks
    // for the exact position rather than a convenient one nearby. A negative position becomes 0.
    const bool ok = gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                            std::max<int64_t>(position, 0));
    // Waits up to 5 s for the pipeline to settle, so that a Position asked next reflects the jump.
    // Running out of time does not change the answer.
    if (ok) gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    return ok;
  }

  std::optional<int64_t> Position() const override {
    gint64 p = 0;
    if (pipeline && gst_element_query_position(pipeline, GST_FORMAT_TIME, &p) && p >= 0) return p;
    return std::nullopt;
  }

  int64_t Duration() const override {
    gint64 d = 0;
    if (pipeline && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) && d > 0) return d;
    // Falls back to the length given to OpenReader: 88200 frames answer 2000000000 ns.
    if (reader_frames > 0) return gst_util_uint64_scale_int(static_cast<guint64>(reader_frames), GST_SECOND, kAudioRate);
    return 0;
  }

  void SetVolume(double v) override {
    // Kept here as well, because BuildTail gives it to each new pipeline's volume element.
    volume = std::clamp(v, 0.0, 1.0);
    if (volume_element) g_object_set(volume_element, "volume", volume, nullptr);
  }

  void ApplyBand(int band) {
    if (!equalizer) return;
    // The equaliser offers its bands as child objects; the reference returned has to be given
    // back.
    GObject* b = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(equalizer), static_cast<guint>(band));
    if (!b) return;
    g_object_set(b, "freq", bands[band].centre, "bandwidth", bands[band].width, "gain", bands[band].gain, nullptr);
    g_object_unref(b);
  }

  double SetBand(int band, double centre, double width, double gain) override {
    // An unknown band changes nothing and answers 0.
    if (band < 0 || band >= kAudioBands) return 0;
    // The element's own range, read from its band's property.
    double low = -24, high = 12;
    if (equalizer) {
      GObject* b = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(equalizer), static_cast<guint>(band));
      if (b) {
        if (GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(b), "gain")) {
          low = G_PARAM_SPEC_DOUBLE(spec)->minimum;
          high = G_PARAM_SPEC_DOUBLE(spec)->maximum;
        }
        g_object_unref(b);
      }
    }
    // The held values are stored, so the caller gets back what is really in force. With the range
    // -24 to 12, a gain of 20 is kept and answered as 12.
    bands[band] = {std::clamp(centre, 0.0, 100000.0), std::max(width, 1.0), std::clamp(gain, low, high)};
    ApplyBand(band);
    return bands[band].gain;
  }

  struct Band {
    // A gain of 0 dB leaves the sound as it is, so a band that was never set has no effect.
    double centre = 1000, width = 100, gain = 0;
  };

  AudioOptions options;
  GstElement* pipeline = nullptr;  // owned
  GstElement* equalizer = nullptr;
  GstElement* volume_element = nullptr;
  bool network = false;
  int64_t reader_frames = 0;
  double volume = 1.0;
  Band bands[kAudioBands];

  // Guards the callback, the flags and the open error below, which the driving thread shares with
  // GStreamer's. Take reads network without it, so that must be set before the state change.
  std::mutex m;
  std::condition_variable cv;
  std::function<void(const AudioEvent&)> callback;
  bool closing = false;
  bool opening = false;
  bool prerolled = false;
  std::string open_error;
  AudioFailure open_failure = AudioFailure::None;
};

}  // namespace

// The caller owns the result. Throws when GStreamer cannot be initialised.
AudioStream::Impl* NewAudioStream(AudioOptions options) { return new GstAudioStream(std::move(options)); }

// Decodes by pulling samples from an appsink on the calling thread, which blocks until the end, an
// error or the limit. failure and error may be null, samples may not.
bool DecodeWholeFile(const std::string& path, double max_seconds, std::vector<float>* samples, AudioFailure* failure,
                     std::string* error) {
  auto fail = [&](AudioFailure f, std::string text) {
    if (failure) *failure = f;
    if (error) *error = std::move(text);
    return false;
  };
  if (!Initialize(error)) return fail(AudioFailure::Other, error ? *error : "");
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  const std::string description = std::string("uridecodebin uri=\"") + (uri ? uri : path.c_str()) +
                                  "\" ! audioconvert ! audioresample ! " + kFloatCaps +
                                  " ! appsink name=out sync=false";
  g_free(uri);
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) return fail(AudioFailure::Other, TakeGError(err));
  // gst_parse_launch can answer a pipeline and still set an error, which has to be freed.
  g_clear_error(&err);
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Counted in single floats, two for each frame: 10 s give 882000.
  const size_t limit = static_cast<size_t>(max_seconds * kAudioRate * 2);
  samples->clear();
  bool ok = true;
  while (true) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 100 * GST_MSECOND);
    if (sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* f = reinterpret_cast<const float*>(map.data);
        samples->insert(samples->end(), f, f + map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
      // Checked after each buffer is added, so the vector may briefly pass the limit by one
      // buffer; exactly the limit is accepted.
      if (samples->size() > limit) {
        ok = fail(AudioFailure::TooLong, "The sound is longer than " + std::to_string(max_seconds) + " s");
        break;
      }
      continue;
    }
    // Reached only when no sample came within 100 ms, so decoded data is taken before an end or an
    // error is looked at. With neither, the loop waits again.
    if (gst_app_sink_is_eos(GST_APP_SINK(out))) break;
    if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      const AudioFailure f = Classify(e, false);
      ok = fail(f, TakeGError(e));
      gst_message_unref(msg);
      break;
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  // A failure leaves no partial sound behind.
  if (!ok) samples->clear();
  return ok;
}

}  // namespace solvan::media::gst
