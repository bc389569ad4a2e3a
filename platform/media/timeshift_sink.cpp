#include "platform/media/timeshift_sink.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "platform/media/filter_graph.h"
#include "platform/media/media.h"

namespace solvan::media {

namespace {

void SetSinkError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

constexpr const char* kSinkInputs[2] = {"video", "audio"};
constexpr const char* kSinkParsers[2] = {"mpegvideoparse", "mpegaudioparse"};
// How long the end of a stream may take to reach the recording's file.
constexpr int kEndSeconds = 10;

bool IsInputLinked(GstElement* bin, int input) {
  GstPad* pad = gst_element_get_static_pad(bin, kSinkInputs[input]);
  const bool linked = pad && gst_pad_is_linked(pad);
  if (pad) gst_object_unref(pad);
  return linked;
}

// Adds the elements to the bin and links them in a row; false when any is missing.
bool AddSinkChain(GstElement* bin, const std::vector<GstElement*>& chain) {
  for (GstElement* e : chain)
    if (!e) {
      for (GstElement* other : chain)
        if (other) gst_object_unref(gst_object_ref_sink(other));
      return false;
    }
  for (GstElement* e : chain) gst_bin_add(GST_BIN(bin), e);
  for (size_t i = 1; i < chain.size(); ++i)
    if (!gst_element_link(chain[i - 1], chain[i])) return false;
  return true;
}

// A stream that comes from the same parser already is not parsed twice:
// the input goes straight to its tee.
void BypassParserAfterParser(GstElement* bin, int input) {
  GstPad* ghost = gst_element_get_static_pad(bin, kSinkInputs[input]);
  GstPad* peer = ghost ? gst_pad_get_peer(ghost) : nullptr;
  GstElement* upstream = peer ? gst_pad_get_parent_element(peer) : nullptr;
  GstElementFactory* factory = upstream ? gst_element_get_factory(upstream) : nullptr;
  const char* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
  if (name && std::strcmp(name, kSinkParsers[input]) == 0) {
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghost));
    GstElement* parser = target ? gst_pad_get_parent_element(target) : nullptr;
    GstPad* parser_src = parser ? gst_element_get_static_pad(parser, "src") : nullptr;
    GstPad* tee_sink = parser_src ? gst_pad_get_peer(parser_src) : nullptr;
    if (tee_sink) {
      gst_pad_unlink(parser_src, tee_sink);
      gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), tee_sink);
      gst_element_set_state(parser, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(bin), parser);
      gst_object_unref(tee_sink);
    }
    if (parser_src) gst_object_unref(parser_src);
    if (parser) gst_object_unref(parser);
    if (target) gst_object_unref(target);
  }
  if (upstream) gst_object_unref(upstream);
  if (peer) gst_object_unref(peer);
  if (ghost) gst_object_unref(ghost);
}

}  // namespace

// The recording branch: a queue per input into its own muxer and file.
struct TTimeShiftSink::TBranch {
  GstElement* mux = nullptr;
  GstElement* file = nullptr;
  std::vector<GstElement*> queues;
  std::vector<GstPad*> tee_pads;  // owned references to the request pads
  // Audio waits for the first video key frame, so the file starts whole.
  std::atomic<bool> started{false};
  bool has_video = false;
  std::mutex lock;
  std::condition_variable ended;
  bool eos = false;
};

TFilterPtr TFilterGraph::MakeTimeShiftSink(std::string* error) {
  if (!Initialize(error)) return nullptr;
  GstElement* bin = gst_bin_new(nullptr);
  std::shared_ptr<TTimeShiftSink> sink(new TTimeShiftSink());
  sink->bin_ = bin;
  for (int i = 0; i < 2; ++i) {
    GstElement* parse = gst_element_factory_make(kSinkParsers[i], nullptr);
    GstElement* tee = gst_element_factory_make("tee", nullptr);
    if (!parse || !tee) {
      if (parse) gst_object_unref(gst_object_ref_sink(parse));
      if (tee) gst_object_unref(gst_object_ref_sink(tee));
      gst_object_unref(gst_object_ref_sink(bin));
      SetSinkError(error, MissingElementText(!parse ? kSinkParsers[i] : "tee"));
      return nullptr;
    }
    // Until something is linked the data is dropped here.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(bin), parse, tee, nullptr);
    gst_element_link(parse, tee);
    GstPad* pad = gst_element_get_static_pad(parse, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new(kSinkInputs[i], pad));
    gst_object_unref(pad);
    sink->tees_[i] = tee;
  }
  TFilterPtr filter = Wrap(bin, "Time-shift sink");
  filter->time_shift_ = sink;
  return filter;
}

TTimeShiftSink::~TTimeShiftSink() {
  if (branch_) StopRecording(nullptr);
}

void TTimeShiftSink::SetFragments(int64_t duration_ns, FragmentNamer namer) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    duration_ns_ = duration_ns;
    namer_ = std::move(namer);
  }
  GstElement* splitmux = gst_bin_get_by_name(GST_BIN(bin_), "fragments");
  if (splitmux) {
    g_object_set(splitmux, "max-size-time", static_cast<guint64>(duration_ns), nullptr);
    gst_object_unref(splitmux);
  }
}

char* TTimeShiftSink::FormatLocation(void*, unsigned, void* sample, void* self) {
  auto* sink = static_cast<TTimeShiftSink*>(self);
  int64_t running = 0;
  if (auto* s = static_cast<GstSample*>(sample)) {
    GstBuffer* buffer = gst_sample_get_buffer(s);
    const GstSegment* segment = gst_sample_get_segment(s);
    GstClockTime ts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
    if (buffer && !GST_CLOCK_TIME_IS_VALID(ts)) ts = GST_BUFFER_DTS(buffer);
    if (segment && GST_CLOCK_TIME_IS_VALID(ts)) {
      const guint64 rt = gst_segment_to_running_time(segment, GST_FORMAT_TIME, ts);
      if (GST_CLOCK_TIME_IS_VALID(rt)) running = static_cast<int64_t>(rt);
    }
  }
  std::string file;
  {
    std::lock_guard<std::mutex> guard(sink->lock_);
    if (sink->namer_) file = sink->namer_(running);
  }
  return g_strdup(file.empty() ? "/dev/null" : file.c_str());
}

void* TTimeShiftSink::AddWriter(std::string* error) {
  GstElement* splitmux = gst_element_factory_make("splitmuxsink", "fragments");
  GstElement* mux = gst_element_factory_make("mpegtsmux", nullptr);
  if (!splitmux || !mux) {
    if (splitmux) gst_object_unref(gst_object_ref_sink(splitmux));
    if (mux) gst_object_unref(gst_object_ref_sink(mux));
    SetSinkError(error, MissingElementText(!splitmux ? "splitmuxsink" : "mpegtsmux"));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    g_object_set(splitmux, "muxer", mux, "max-size-time", static_cast<guint64>(duration_ns_), nullptr);
  }
  g_signal_connect(splitmux, "format-location-full", G_CALLBACK(FormatLocation), this);
  gst_bin_add(GST_BIN(bin_), splitmux);
  return splitmux;
}

namespace {

// The writer's inputs (owned references), each with the template of the
// request pad it is.
std::vector<std::pair<GstPad*, std::string>> WriterInputs(GstElement* writer) {
  std::vector<std::pair<GstPad*, std::string>> inputs;
  GST_OBJECT_LOCK(writer);
  for (GList* l = writer->sinkpads; l; l = l->next) {
    GstPad* pad = GST_PAD(l->data);
    GstPadTemplate* templ = GST_PAD_PAD_TEMPLATE(pad);
    inputs.emplace_back(GST_PAD(gst_object_ref(pad)), templ ? GST_PAD_TEMPLATE_NAME_TEMPLATE(templ) : "");
  }
  GST_OBJECT_UNLOCK(writer);
  return inputs;
}

}  // namespace

// The writer keeps the end of stream of a drained run past its way down to
// NULL, and then lets every later buffer into one fragment.
bool TTimeShiftSink::RenewWriter(std::string* error) {
  auto* bin = static_cast<GstElement*>(bin_);
  GstElement* old = gst_bin_get_by_name(GST_BIN(bin), "fragments");
  if (!old) return true;
  // The queues feeding it are moved over to the new one.
  std::vector<std::pair<GstPad*, std::string>> feeds = WriterInputs(old);
  std::vector<std::pair<GstPad*, std::string>> queues;
  for (auto& [pad, template_name] : feeds) {
    if (GstPad* peer = gst_pad_get_peer(pad)) {
      gst_pad_unlink(peer, pad);
      queues.emplace_back(peer, template_name);
    }
    gst_element_release_request_pad(old, pad);
    gst_object_unref(pad);
  }
  gst_element_set_state(old, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(bin), old);
  gst_object_unref(old);
  auto* writer = static_cast<GstElement*>(AddWriter(error));
  bool linked = writer != nullptr;
  for (auto& [queue_src, template_name] : queues) {
    GstPad* in = writer ? gst_element_request_pad_simple(writer, template_name.c_str()) : nullptr;
    linked = linked && in && gst_pad_link(queue_src, in) == GST_PAD_LINK_OK;
    if (in) gst_object_unref(in);
    gst_object_unref(queue_src);
  }
  if (writer && !linked) SetSinkError(error, "The fragment writer refused the stream");
  return linked;
}

bool TTimeShiftSink::Prepare(std::string* error) {
  auto* bin = static_cast<GstElement*>(bin_);
  if (prepared_) return GST_STATE(bin) != GST_STATE_NULL || RenewWriter(error);
  auto* splitmux = static_cast<GstElement*>(AddWriter(error));
  if (!splitmux) return false;
  for (int i = 0; i < 2; ++i) {
    if (!IsInputLinked(bin, i)) continue;
    BypassParserAfterParser(bin, i);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (!AddSinkChain(bin, {queue})) {
      SetSinkError(error, MissingElementText("queue"));
      return false;
    }
    GstPad* in = gst_element_request_pad_simple(splitmux, i == 0 ? "video" : "audio_%u");
    GstPad* out = gst_element_get_static_pad(queue, "src");
    const bool linked = in && gst_pad_link(out, in) == GST_PAD_LINK_OK && gst_element_link(GST_ELEMENT(tees_[i]), queue);
    gst_object_unref(out);
    if (in) gst_object_unref(in);
    if (!linked) {
      SetSinkError(error, "The fragment writer refused the stream");
      return false;
    }
  }
  gst_bin_sync_children_states(GST_BIN(bin));
  prepared_ = true;
  return true;
}

int64_t TTimeShiftSink::RunningTime() const {
  auto* bin = static_cast<GstElement*>(bin_);
  GstClock* clock = gst_element_get_clock(bin);
  if (!clock) return -1;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(bin);
  return now >= base ? static_cast<int64_t>(now - base) : 0;
}

bool TTimeShiftSink::IsRecording() const { return branch_ != nullptr; }

bool TTimeShiftSink::StartRecording(const std::string& file, std::string* error) {
  if (branch_) {
    SetSinkError(error, "A recording is running already");
    return false;
  }
  // Made anew here, so a failure to create it shows now; the writer then
  // appends, and a graph run again goes on with the same file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetSinkError(error, std::strerror(errno));
    return false;
  }
  ::close(fd);
  auto* bin = static_cast<GstElement*>(bin_);
  auto branch = std::make_unique<TBranch>();
  branch->mux = gst_element_factory_make("mpegtsmux", nullptr);
  branch->file = gst_element_factory_make("filesink", nullptr);
  if (!AddSinkChain(bin, {branch->mux, branch->file})) {
    SetSinkError(error, MissingElementText(!branch->mux ? "mpegtsmux" : "filesink"));
    return false;
  }
  g_object_set(branch->file, "location", file.c_str(), "append", TRUE, "sync", FALSE, "async", FALSE, nullptr);
  GstPad* file_pad = gst_element_get_static_pad(branch->file, "sink");
  gst_pad_add_probe(
      file_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
          auto* b = static_cast<TBranch*>(data);
          std::lock_guard<std::mutex> guard(b->lock);
          b->eos = true;
          b->ended.notify_all();
        }
        return GST_PAD_PROBE_OK;
      },
      branch.get(), nullptr);
  gst_object_unref(file_pad);
  for (int i = 0; i < 2; ++i)
    if (IsInputLinked(bin, i)) branch->has_video = branch->has_video || i == 0;
  for (int i = 0; i < 2; ++i) {
    if (!IsInputLinked(bin, i)) continue;
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    const bool added = AddSinkChain(bin, {queue});
    if (added) branch->queues.push_back(queue);
    if (!added || !gst_element_link(queue, branch->mux)) {
      // Nothing is linked to the tees yet: the branch just goes.
      for (GstElement* e : branch->queues) gst_bin_remove(GST_BIN(bin), e);
      gst_bin_remove(GST_BIN(bin), branch->mux);
      gst_bin_remove(GST_BIN(bin), branch->file);
      SetSinkError(error, "The recording's muxer refused the stream");
      return false;
    }
    GstPad* queue_src = gst_element_get_static_pad(queue, "src");
    const bool video = i == 0;
    // Drops everything before the first key frame (audio: before the video's).
    const GstPadProbeCallback video_gate = [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
      auto* b = static_cast<TBranch*>(data);
      if (b->started) return GST_PAD_PROBE_OK;
      if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) return GST_PAD_PROBE_DROP;
      b->started = true;
      return GST_PAD_PROBE_OK;
    };
    const GstPadProbeCallback audio_gate = [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
      auto* b = static_cast<TBranch*>(data);
      return !b->has_video || b->started ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    };
    gst_pad_add_probe(queue_src, GST_PAD_PROBE_TYPE_BUFFER, video ? video_gate : audio_gate, branch.get(), nullptr);
    gst_object_unref(queue_src);
  }
  for (GstElement* e : {branch->file, branch->mux}) gst_element_sync_state_with_parent(e);
  for (GstElement* q : branch->queues) gst_element_sync_state_with_parent(q);
  size_t q = 0;
  for (int i = 0; i < 2; ++i) {
    if (!IsInputLinked(bin, i)) continue;
    GstPad* tee_pad = gst_element_request_pad_simple(GST_ELEMENT(tees_[i]), "src_%u");
    GstPad* queue_sink = gst_element_get_static_pad(branch->queues[q++], "sink");
    gst_pad_link(tee_pad, queue_sink);
    gst_object_unref(queue_sink);
    branch->tee_pads.push_back(tee_pad);
  }
  branch_ = std::move(branch);
  return true;
}

bool TTimeShiftSink::StopRecording(std::string* error) {
  if (!branch_) {
    SetSinkError(error, "Not recording");
    return false;
  }
  std::unique_ptr<TBranch> branch = std::move(branch_);
  auto* bin = static_cast<GstElement*>(bin_);
  GstState state = GST_STATE_NULL;
  gst_element_get_state(bin, &state, nullptr, 0);
  const bool playing = state == GST_STATE_PLAYING;
  // Each input is cut from its tee between two buffers (on the streaming
  // thread, or here when none is passing) and its queue gets the end of
  // stream, so what it holds still reaches the file. Nothing here holds a
  // lock the streaming threads take while the end travels.
  for (size_t i = 0; i < branch->tee_pads.size(); ++i) {
    GstPad* queue_sink = gst_element_get_static_pad(branch->queues[i], "sink");
    struct TCut {
      GstPad* queue_sink;
      bool send_end;
    };
    gst_pad_add_probe(
        branch->tee_pads[i], GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          auto* cut = static_cast<TCut*>(data);
          gst_pad_unlink(pad, cut->queue_sink);
          if (cut->send_end) gst_pad_send_event(cut->queue_sink, gst_event_new_eos());
          return GST_PAD_PROBE_REMOVE;
        },
        new TCut{queue_sink, playing},
        [](gpointer data) {
          auto* cut = static_cast<TCut*>(data);
          gst_object_unref(cut->queue_sink);
          delete cut;
        });
  }
  bool whole = true;
  if (playing) {
    std::unique_lock<std::mutex> guard(branch->lock);
    whole = branch->ended.wait_for(guard, std::chrono::seconds(kEndSeconds), [&] { return branch->eos; });
  }
  for (GstPad* tee_pad : branch->tee_pads) {
    // A cut that did not come in time is made here.
    if (GstPad* peer = gst_pad_get_peer(tee_pad)) {
      gst_pad_unlink(tee_pad, peer);
      gst_object_unref(peer);
    }
    GstElement* tee = GST_ELEMENT(gst_pad_get_parent(tee_pad));
    gst_element_release_request_pad(tee, tee_pad);
    gst_object_unref(tee);
    gst_object_unref(tee_pad);
  }
  // Downstream first: a queue still pushing into the muxer (which waits
  // for the other input) holds its stream lock until the muxer lets go.
  // Each is locked first: a state change of the pipeline still under way
  // would bring it back up, and the file would open again.
  std::vector<GstElement*> all = {branch->file, branch->mux};
  all.insert(all.end(), branch->queues.begin(), branch->queues.end());
  for (GstElement* e : all) {
    gst_element_set_locked_state(e, TRUE);
    gst_element_set_state(e, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(bin), e);
  }
  if (!whole) SetSinkError(error, "The recording did not end in time");
  return whole;
}

void TTimeShiftSink::ReleaseWriter() {
  GstElement* writer = gst_bin_get_by_name(GST_BIN(static_cast<GstElement*>(bin_)), "fragments");
  if (!writer) return;
  // A flush reaches the writer's waits on every input and wakes them; the
  // queue inside returns once its own thread has left the wait. A stopped
  // state alone does not do it: a caps event the muxer refuses on the way
  // down starts a new fragment over it, whose end then never comes.
  for (auto& [pad, template_name] : WriterInputs(writer)) {
    gst_pad_send_event(pad, gst_event_new_flush_start());
    gst_object_unref(pad);
  }
  gst_object_unref(writer);
}

void TTimeShiftSink::Rearm() {
  if (!branch_) return;
  branch_->started = false;
  // The end that the stop before sent through is not this run's.
  std::lock_guard<std::mutex> guard(branch_->lock);
  branch_->eos = false;
}

}  // namespace solvan::media
