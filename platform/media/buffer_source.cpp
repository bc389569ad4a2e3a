// The buffer source: an appsrc fed from a provider's reader into "tsdemux",
// whose first video and first sound output are each sent through their own
// decodebin to the player's sinks; and the choice of preferred decoders.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/media/gst_player.h"

namespace solvan::media::gst {

namespace {

// Bytes a buffer carries at most, and what the source queues ahead: little,
// so that a paused reader stays near the picture it shows.
constexpr size_t kChunk = 188 * 348;
constexpr guint64 kQueuedBytes = 4 * kChunk;
// How much of its stream each output holds ahead of its decoder.
constexpr guint64 kOutputQueue = 3 * GST_SECOND;
// How long one wait for the buffer to grow lasts, so a stop is noticed soon.
constexpr int kGrowthWaitMs = 100;

// decodebin's answers to "autoplug-select".
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugSkip = 2;

bool SameText(const std::string& a, const char* b) {
  return b && g_ascii_strcasecmp(a.c_str(), b) == 0;
}

// The decoder factory of that long name (case ignored); null when none.
GstElementFactory* DecoderByLongName(const std::string& name) {
  if (name.empty()) return nullptr;
  GList* list = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
  GstElementFactory* found = nullptr;
  for (GList* l = list; l && !found; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (SameText(name, gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME)))
      found = GST_ELEMENT_FACTORY(gst_object_ref(f));
  }
  gst_plugin_feature_list_free(list);
  return found;
}

bool ClassHas(GstElementFactory* factory, const char* word) {
  const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  return klass && std::strstr(klass, word) != nullptr;
}

// A bin or a network decoder whose input is any caps decodes nothing itself.
bool TakesAnything(GstElementFactory* factory) {
  for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l; l = l->next) {
    auto* templ = static_cast<GstStaticPadTemplate*>(l->data);
    if (templ->direction != GST_PAD_SINK) continue;
    GstCaps* caps = gst_static_caps_get(&templ->static_caps);
    const bool any = gst_caps_is_any(caps);
    gst_caps_unref(caps);
    if (any) return true;
  }
  return false;
}

int OnAutoplugSelectThunk(GstElement*, GstPad*, GstCaps* caps, GstElementFactory* factory, gpointer self) {
  return static_cast<GstPlayer*>(self)->OnAutoplugSelect(caps, factory);
}

std::string MediaOf(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string media;
  if (caps && gst_caps_get_size(caps) > 0) media = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  if (caps) gst_caps_unref(caps);
  return media;
}

}  // namespace

class BufferFeed {
 public:
  BufferFeed(GstPlayer* player, std::shared_ptr<BufferProvider> provider, std::unique_ptr<BufferReader> reader)
      : player_(player), provider_(std::move(provider)), reader_(std::move(reader)) {}

  void Stop() { stopped_ = true; }
  // The source was told the stream ended; a flush does not take that back.
  bool Ended() const { return ended_; }

  // A seek's first half: the streaming thread leaves the reader it has and
  // pushes nothing more until Resume.
  void Interrupt() {
    interrupted_ = true;
    ++generation_;
  }
  // The second half, while the source is flushing: reading goes on from reader.
  void Resume(std::unique_ptr<BufferReader> reader) {
    std::lock_guard<std::mutex> lk(reader_m_);
    reader_ = std::move(reader);
    interrupted_ = false;
  }

  // On the source's streaming thread: one buffer of the stream, or its end.
  void NeedData(GstAppSrc* appsrc) {
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    bytes->reserve(kChunk);
    bool last_look = false;
    // A call that began before a seek (waiting for growth) ends with it, so
    // nothing read after the seek's flush is lost in it.
    const unsigned generation = generation_;
    auto current = [&] { return !stopped_ && !interrupted_ && generation == generation_; };
    while (current()) {
      {
        // A seek swaps the reader under this lock: what was read from the
        // old one is pushed before the flush that drops it.
        std::lock_guard<std::mutex> lk(reader_m_);
        if (!current()) return;
        const BufferRead r = reader_->Read(*bytes, kChunk);
        if (r.stale) player_->Queue({EventKind::StaleFileDeleted, 0, {}});
        if (r.status == BufferRead::Gone) {
          player_->Queue({EventKind::TimeHole, static_cast<int>(std::max<int64_t>(r.jump_ns, 0) / 1000000), {}});
          continue;
        }
        if (!bytes->empty()) {
          Push(appsrc, std::move(bytes));
          return;
        }
        if (r.status == BufferRead::Data) continue;
      }
      // At the end of what was written: the end of the stream once the
      // writer is done and a last look found nothing more.
      if (!provider_->Live()) {
        if (last_look) {
          ended_ = true;
          gst_app_src_end_of_stream(appsrc);
          return;
        }
        last_look = true;
        continue;
      }
      provider_->WaitForChange(kGrowthWaitMs);
    }
  }

 private:
  static void Push(GstAppSrc* appsrc, std::unique_ptr<std::vector<uint8_t>> bytes) {
    // The buffer takes the bytes over: no copy.
    std::vector<uint8_t>* data = bytes.release();
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data->data(), data->size(), 0, data->size(), data,
                                    [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); });
    gst_app_src_push_buffer(appsrc, buffer);
  }

  GstPlayer* player_;
  std::shared_ptr<BufferProvider> provider_;
  std::mutex reader_m_;
  std::unique_ptr<BufferReader> reader_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> ended_{false};
};

void BufferFeedDelete::operator()(BufferFeed* feed) const { delete feed; }

void GstPlayer::StopFeed() {
  if (feed) feed->Stop();
  if (pip_feed) pip_feed->Stop();
}

std::vector<std::string> DecodersFor(const std::string& caps_text) {
  std::vector<std::string> names;
  if (!Initialize()) return names;
  GstCaps* caps = gst_caps_from_string(caps_text.c_str());
  if (!caps) return names;
  GList* list = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
  list = g_list_sort(list, gst_plugin_feature_rank_compare_func);
  for (GList* l = list; l; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (TakesAnything(f) || !gst_element_factory_can_sink_any_caps(f, caps)) continue;
    if (const gchar* name = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME)) names.push_back(name);
  }
  gst_plugin_feature_list_free(list);
  gst_caps_unref(caps);
  return names;
}

void GstPlayer::PreferDecoders(GstElement* decodebin) {
  if (options.video_decoder.empty() && options.audio_decoder.empty()) return;
  g_signal_connect(decodebin, "autoplug-select", G_CALLBACK(&OnAutoplugSelectThunk), this);
}

// A decoder other than the preferred one is skipped when the preferred one
// takes the stream and autoplugging would try it.
int GstPlayer::OnAutoplugSelect(GstCaps* caps, GstElementFactory* factory) {
  if (!ClassHas(factory, "Decoder")) return kAutoplugTry;
  const std::string& name = ClassHas(factory, "Video") ? options.video_decoder
                            : ClassHas(factory, "Audio") ? options.audio_decoder
                                                         : std::string();
  GstElementFactory* preferred = DecoderByLongName(name);
  if (!preferred) return kAutoplugTry;
  const bool skip = preferred != factory && gst_element_factory_can_sink_any_caps(preferred, caps) &&
                    gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(preferred)) >= GST_RANK_MARGINAL;
  gst_object_unref(preferred);
  return skip ? kAutoplugSkip : kAutoplugTry;
}

OpenResult GstPlayer::OpenBuffer(std::shared_ptr<BufferProvider> provider, int64_t start_ns, std::string* error) {
  return BuildBuffers(std::move(provider), start_ns, nullptr, 0, error);
}

// An appsrc reading from reader into its own "tsdemux"; n 0 is the buffer
// whose outputs the owner hears of, n 1 the picture-in-picture's.
std::string GstPlayer::AddBufferSource(int n, std::shared_ptr<BufferProvider> provider,
                                       std::unique_ptr<BufferReader> reader) {
  GstElement* src = gst_element_factory_make("appsrc", n == 0 ? "Stub File" : "Stub File 2");
  GstElement* demux = gst_element_factory_make("tsdemux", nullptr);
  if (!src || !demux) {
    for (GstElement* e : {src, demux})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return MissingElementMessage(src ? "tsdemux" : "appsrc");
  }
  GstCaps* caps = gst_caps_new_simple("video/mpegts", "systemstream", G_TYPE_BOOLEAN, TRUE, "packetsize", G_TYPE_INT,
                                      188, nullptr);
  g_object_set(src, "caps", caps, "format", GST_FORMAT_BYTES, "max-bytes", kQueuedBytes, nullptr);
  gst_caps_unref(caps);
  auto& which = n == 0 ? feed : pip_feed;
  which.reset(new BufferFeed(this, std::move(provider), std::move(reader)));
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer self) { static_cast<BufferFeed*>(self)->NeedData(appsrc); };
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, which.get(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, demux, nullptr);
  gst_element_link(src, demux);
  if (n == 0) buffer_src = src;
  g_object_set_data(G_OBJECT(demux), "solvan-source", GINT_TO_POINTER(n));
  g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement* demux, GstPad* pad, gpointer self) {
                     const int source = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(demux), "solvan-source"));
                     static_cast<GstPlayer*>(self)->OnBufferPad(source, pad);
                   }), this);
  if (n == 0)
    g_signal_connect(demux, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer self) {
                       static_cast<GstPlayer*>(self)->OnBufferPadsDone();
                     }), this);
  return {};
}

OpenResult GstPlayer::BuildBuffers(std::shared_ptr<BufferProvider> provider, int64_t start_ns,
                                   std::shared_ptr<BufferProvider> second, int64_t second_start_ns,
                                   std::string* error) {
  if (aborted) return OpenResult::Aborted;
  NewGraph("");
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return OpenResult::Failed;
  };
  int64_t start = 0;
  std::string why;
  std::unique_ptr<BufferReader> reader = provider->ReadFrom(start_ns, &start, &why);
  if (!reader) return fail(why.empty() ? "The buffer holds no data" : why);
  std::unique_ptr<BufferReader> second_reader;
  if (second) {
    int64_t second_start = 0;
    second_reader = second->ReadFrom(second_start_ns, &second_start, &why);
    if (!second_reader) return fail(why.empty() ? "The picture-in-picture buffer holds no data" : why);
  }
  {
    std::lock_guard<std::mutex> lk(outputs_m);
    output_errors[0].clear();
    output_errors[1].clear();
  }
  std::string missing = AddBufferSource(0, provider, std::move(reader));
  if (missing.empty() && second) {
    missing = AddMixer();
    if (missing.empty()) missing = AddBufferSource(1, second, std::move(second_reader));
  }
  if (!missing.empty()) return fail(missing);
  graph_streams = true;
  buffer = std::move(provider);
  pip_buffer = std::move(second);
  pip_start = second_start_ns;
  buffer_offset = 0;
  const OpenResult result = Preroll(error);
  if (result == OpenResult::Opened) TakeBufferOffset(start);
  return result;
}

// The picture that stands ready is the key frame's at start.
void GstPlayer::TakeBufferOffset(int64_t start_ns) {
  gint64 at = 0;
  if (!gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &at) || at < 0) at = 0;
  buffer_offset = start_ns - at;
}

// A seek in the running pipeline: between a flush's start and its stop the
// source's reader moves to the key frame before the time; the demultiplexer,
// the decoders and the sinks stay, and the new picture is waited for.
bool GstPlayer::SeekBuffer(int64_t position, std::string* error) {
  // A stopped pipeline has no running source, and one that ended stays
  // ended: it opens anew and goes back to the state it had.
  // With picture-in-picture, both sources start anew: the mixer needs both
  // inputs on one time line.
  const GstState target = GST_STATE_TARGET(pipeline.get());
  if (target < GST_STATE_PAUSED || !feed || !buffer_src || feed->Ended() || mixer) {
    if (BuildBuffers(buffer, position, pip_buffer, pip_start, error) != OpenResult::Opened) return false;
    return target != GST_STATE_PLAYING || Run(error);
  }
  int64_t start = 0;
  std::string why;
  std::unique_ptr<BufferReader> reader = buffer->ReadFrom(position, &start, &why);
  if (!reader) {
    if (error) *error = why.empty() ? "The buffer holds no data" : why;
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(events_m);
    capturing = true;
    last_error.clear();
  }
  feed->Interrupt();
  gst_element_send_event(buffer_src, gst_event_new_flush_start());
  feed->Resume(std::move(reader));
  gst_element_send_event(buffer_src, gst_event_new_flush_stop(TRUE));
  const bool settled = WaitSettled();
  std::string text;
  {
    std::lock_guard<std::mutex> lk(events_m);
    capturing = false;
    text = std::move(last_error);
    last_error.clear();
  }
  if (!settled || !text.empty()) {
    if (error) *error = !text.empty() ? text : "The pipeline refused the seek";
    return false;
  }
  TakeBufferOffset(start);
  return true;
}

// The first video and the first sound of a source's stream: the main
// buffer's become the two outputs; the second buffer's picture goes to the
// mixer, its sound to a sound output of its own.
void GstPlayer::OnBufferPad(int source, GstPad* pad) {
  const std::string media = MediaOf(pad);
  const int n = media.rfind("video/", 0) == 0 ? 0 : media.rfind("audio/", 0) == 0 ? 1 : -1;
  if (n < 0) return;
  bool* taken = source == 0 ? outputs_taken : pip_taken;
  auto failed = [&](const std::string& text) {
    if (source != 0) {
      Queue({EventKind::Error, 0, "Picture-in-picture: " + text});
      return;
    }
    std::lock_guard<std::mutex> lk(outputs_m);
    output_errors[n] = text;
  };
  {
    std::lock_guard<std::mutex> lk(outputs_m);
    if (taken[n]) return;
    taken[n] = true;
  }
  // Each output queues on its own: one whose sink is full (prerolled)
  // must not hold up the demultiplexer while the other still waits for data.
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  if (!queue) return failed(MissingElementMessage("queue"));
  g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", kOutputQueue, nullptr);
  gst_bin_add(GST_BIN(pipeline.get()), queue);
  gst_element_sync_state_with_parent(queue);
  GstPad* queue_in = gst_element_get_static_pad(queue, "sink");
  GstPad* queue_out = gst_element_get_static_pad(queue, "src");
  gst_pad_link(pad, queue_in);
  GstElement* decoder = nullptr;
  const std::string result = RenderPad(queue_out, &decoder, source != 0 && n == 0);
  gst_object_unref(queue_in);
  gst_object_unref(queue_out);
  if (source == 0) {
    std::lock_guard<std::mutex> lk(outputs_m);
    outputs[n] = decoder;
  }
  if (result != "ok") failed(result);
}

// An output the stream did not bring is not linked.
void GstPlayer::OnBufferPadsDone() {
  std::lock_guard<std::mutex> lk(outputs_m);
  for (int n = 0; n < 2; ++n)
    if (!outputs_taken[n] && output_errors[n].empty()) output_errors[n] = gst_flow_get_name(GST_FLOW_NOT_LINKED);
}

// An error inside one output's decoding is that output's; the other plays on.
bool GstPlayer::TakeOutputError(GstMessage* message) {
  std::lock_guard<std::mutex> lk(outputs_m);
  for (int n = 0; n < 2; ++n) {
    if (!outputs[n] ||
        !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(outputs[n])))
      continue;
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    const std::string text = TakeGError(err);
    if (output_errors[n].empty()) output_errors[n] = text;
    return true;
  }
  return false;
}

bool GstPlayer::BufferRange(int64_t& earliest_ns, int64_t& latest_ns) const {
  return buffer && buffer->Range(earliest_ns, latest_ns);
}

std::string GstPlayer::OutputError(const std::string& output) const {
  std::lock_guard<std::mutex> lk(outputs_m);
  if (output == kBufferVideoOutput) return output_errors[0];
  if (output == kBufferAudioOutput) return output_errors[1];
  return {};
}

}  // namespace solvan::media::gst
