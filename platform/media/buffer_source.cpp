// The buffer source: an appsrc fed from a provider's reader into "tsdemux",
// whose first video and first sound output are each sent through their own
// decodebin to the player's sinks; and the choice of preferred decoders.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>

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

  // On the source's streaming thread: one buffer of the stream, or its end.
  void NeedData(GstAppSrc* appsrc) {
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    bytes->reserve(kChunk);
    bool last_look = false;
    while (!stopped_) {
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
      // At the end of what was written: the end of the stream once the
      // writer is done and a last look found nothing more.
      if (!provider_->Live()) {
        if (last_look) {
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
  std::unique_ptr<BufferReader> reader_;
  std::atomic<bool> stopped_{false};
};

void BufferFeedDelete::operator()(BufferFeed* feed) const { delete feed; }

void GstPlayer::StopFeed() {
  if (feed) feed->Stop();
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
  GstElement* src = gst_element_factory_make("appsrc", "Stub File");
  GstElement* demux = gst_element_factory_make("tsdemux", nullptr);
  if (!src || !demux) {
    for (GstElement* e : {src, demux})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return fail(MissingElementMessage(src ? "tsdemux" : "appsrc"));
  }
  {
    std::lock_guard<std::mutex> lk(outputs_m);
    output_errors[0].clear();
    output_errors[1].clear();
  }
  GstCaps* caps = gst_caps_new_simple("video/mpegts", "systemstream", G_TYPE_BOOLEAN, TRUE, "packetsize", G_TYPE_INT,
                                      188, nullptr);
  g_object_set(src, "caps", caps, "format", GST_FORMAT_BYTES, "max-bytes", kQueuedBytes, nullptr);
  gst_caps_unref(caps);
  feed.reset(new BufferFeed(this, provider, std::move(reader)));
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer self) { static_cast<BufferFeed*>(self)->NeedData(appsrc); };
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, feed.get(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, demux, nullptr);
  gst_element_link(src, demux);
  g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                     static_cast<GstPlayer*>(self)->OnBufferPad(pad);
                   }), this);
  g_signal_connect(demux, "no-more-pads", G_CALLBACK(+[](GstElement*, gpointer self) {
                     static_cast<GstPlayer*>(self)->OnBufferPadsDone();
                   }), this);
  graph_streams = true;
  buffer = std::move(provider);
  buffer_offset = 0;
  const OpenResult result = Preroll(error);
  if (result == OpenResult::Opened) {
    // The picture that stands ready is the key frame's.
    gint64 at = 0;
    if (!gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &at) || at < 0) at = 0;
    buffer_offset = start - at;
  }
  return result;
}

// The first video and the first sound of the stream become the two outputs.
void GstPlayer::OnBufferPad(GstPad* pad) {
  const std::string media = MediaOf(pad);
  const int n = media.rfind("video/", 0) == 0 ? 0 : media.rfind("audio/", 0) == 0 ? 1 : -1;
  if (n < 0) return;
  {
    std::lock_guard<std::mutex> lk(outputs_m);
    if (outputs_taken[n]) return;
    outputs_taken[n] = true;
  }
  // Each output queues on its own: one whose sink is full (prerolled)
  // must not hold up the demultiplexer while the other still waits for data.
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  if (!queue) {
    std::lock_guard<std::mutex> lk(outputs_m);
    output_errors[n] = MissingElementMessage("queue");
    return;
  }
  g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", kOutputQueue, nullptr);
  gst_bin_add(GST_BIN(pipeline.get()), queue);
  gst_element_sync_state_with_parent(queue);
  GstPad* queue_in = gst_element_get_static_pad(queue, "sink");
  GstPad* queue_out = gst_element_get_static_pad(queue, "src");
  gst_pad_link(pad, queue_in);
  GstElement* decoder = nullptr;
  const std::string result = RenderPad(queue_out, &decoder);
  gst_object_unref(queue_in);
  gst_object_unref(queue_out);
  std::lock_guard<std::mutex> lk(outputs_m);
  outputs[n] = decoder;
  if (result != "ok") output_errors[n] = result;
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
