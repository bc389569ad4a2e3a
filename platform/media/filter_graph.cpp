/*
 * Builds a media graph on a GStreamer pipeline: elements are wrapped as filters, their pads as
 * pins, and pins are linked, started, drained and stopped through the graph. Filters are made
 * first, then added, then connected; a demultiplexer starts as an empty bin and gets its inside
 * once the stream kind is known. Bus messages are caught on the thread that posts them, noted for
 * Drain, and passed as events to a handler on the message loop. Demultiplexer state is shared
 * between callers and streaming threads, so a lock guards its routing and replacement. Encoder bit
 * rates go through one table of known factories.
 */
#include "platform/media/filter_graph.h"

#include <gst/gst.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/media/timeshift_sink.h"

namespace solvan::media {

namespace {

// Takes void* so that it can serve as the deleter of a shared_ptr<void>. The null test matters
// because control filters have no element, and their destructor still comes through here.
void UnrefObject(void* object) {
  if (object) gst_object_unref(object);
}

// Takes over a reference the caller already holds and adds none, so a borrowed object must be
// referenced first, as Pins does.
std::shared_ptr<void> Keep(void* object) { return std::shared_ptr<void>(object, UnrefObject); }

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Looks at the first structure only. Null, ANY and empty caps have none to read, so they leave by
// the early return with the default type, on which Pins may then ask the pad itself.
TMediaType TypeOfCaps(const GstCaps* caps) {
  TMediaType type;
  if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return type;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const std::string name = gst_structure_get_name(s);
  // Stays 0 when the field is missing or is a list or range instead of one integer, so such caps
  // end up with the subtype Other.
  int version = 0;
  gst_structure_get_int(s, "mpegversion", &version);
  if (name.rfind("video/", 0) == 0) {
    type.Major = TMajorType::Video;
    type.Sub = name == "video/mpeg" && version == 2 ? TSubType::MPEG2Video : TSubType::Other;
    // Later tests override earlier ones. "video/mpegts, sections=dvb-si" is first Video/Other,
    // then Stream/Other here, and finally Sections/DvbSI below; without the sections field it
    // stays Stream/Other.
    if (name == "video/mpegts") type = {TMajorType::Stream, TSubType::Other};
    // A transport stream offered for its tables.
    if (const char* sub = gst_structure_get_string(s, "sections")) {
      const std::string subtype = sub;
      type.Major = TMajorType::Sections;
      type.Sub = subtype == "atsc-si" ? TSubType::AtscSI
                 : subtype == "dvb-si" ? TSubType::DvbSI
                 : subtype == "mpeg2-data" ? TSubType::MPEG2Data
                                           : TSubType::Other;
    }
  } else if (name.rfind("audio/", 0) == 0) {
    type.Major = TMajorType::Audio;
    // Version 1 covers the MPEG audio layers; AAC comes as audio/mpeg with version 2 or 4 and so
    // gets Other.
    type.Sub = name == "audio/mpeg" && version == 1 ? TSubType::MPEG2Audio : TSubType::Other;
  } else {
    type.Major = TMajorType::Other;
  }
  return type;
}

// A ghost pad without target yet, whose template says what it will carry.
GstPad* OfferedPad(GstElement* bin, const char* name, GstPadDirection direction, const char* caps_text) {
  GstCaps* caps = gst_caps_from_string(caps_text);
  GstPadTemplate* templ = gst_pad_template_new(name, direction, GST_PAD_ALWAYS, caps);
  gst_caps_unref(caps);
  GstPad* pad = gst_ghost_pad_new_no_target_from_template(name, templ);
  gst_object_unref(templ);
  // The bin becomes the owner of the pad here, so the pointer returned is borrowed and valid only
  // while the bin keeps the pad.
  gst_element_add_pad(bin, pad);
  return pad;
}

// Which offered pad a demultiplexer's new pad feeds, by its name's prefix.
struct TDemuxRoute {
  std::string Prefix;
  std::string Offered;
};
// Lives in the filter's state_ and is reached by raw pointer from the pad-added handler and the
// output probes, so it has to outlast the demultiplexer inside the bin.
struct TDemuxState {
  GstElement* bin = nullptr;
  // Tried in order by OnDemuxPad, which stops at the first usable match.
  std::vector<TDemuxRoute> routes;
  // Goes from false to true once; SetDemuxKind refuses a bin whose inside is already built.
  bool kind_set = false;
  // The transport-stream demultiplexer, the queue that feeds it and the
  // programme it is to deliver.
  GstElement* ts = nullptr;
  // Set together with ts, but kept when ts is replaced: the fresh demultiplexer is linked behind
  // the same queue.
  GstElement* feed = nullptr;
  // Stored even before a transport-stream demultiplexer exists; SetDemuxKind applies it when it
  // creates one.
  int32_t program = -1;
  // Running time delivered so far (the latest end of any output's data), and
  // what the current demultiplexer's segments add to theirs, so that a fresh
  // one's running time carries on from its predecessor's instead of
  // starting again at 0, which the muxers downstream refuse.
  std::atomic<int64_t> delivered{0};
  int64_t shift = 0;
  // Held while a pad is routed, a programme is stored or the demultiplexer is swapped. The
  // delivered time stays outside it, as the output probes raise it with atomic operations for each
  // buffer.
  std::mutex lock;
};

// Belongs to one output pad and is deleted with its probe. The shift is copied when the pad
// appears, so a later replacement cannot alter the timing of pads that belong to the demultiplexer
// before it.
struct TDemuxOutput {
  TDemuxState* state;
  int64_t shift;
  GstSegment segment;
};

// Does two jobs on each output: moves the time segments of a replacement demultiplexer forward,
// and records how far the running time has got, which becomes the shift of the next replacement.
GstPadProbeReturn OnDemuxOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* output = static_cast<TDemuxOutput*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
    // The copy is what later buffers are measured with, so the shift is added to it and not just
    // to the event sent on.
    gst_event_copy_segment(event, &output->segment);
    if (output->shift != 0 && output->segment.format == GST_FORMAT_TIME) {
      // Running time is the position within the segment plus its base. If 12 s were delivered
      // before the swap and the fresh segment has base 0, the base becomes 12 s, and a buffer 3 s
      // into the segment runs at 15 s.
      output->segment.base += static_cast<guint64>(output->shift);
      GstEvent* shifted = gst_event_new_segment(&output->segment);
      // Keeping the sequence number lets downstream elements still relate the segment to the other
      // events of the same origin.
      gst_event_set_seqnum(shifted, gst_event_get_seqnum(event));
      // The probe info owns the event: the old reference has to be dropped and the new event put
      // in its place, or one would leak and the unshifted segment would travel on.
      gst_event_unref(event);
      GST_PAD_PROBE_INFO_DATA(info) = shifted;
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // The decoding time stands in when there is no presentation time; a buffer with neither is
  // passed on without being counted.
  GstClockTime at = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(at) || output->segment.format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
  GstClockTime end = gst_segment_to_running_time(&output->segment, GST_FORMAT_TIME, at);
  // A buffer outside the segment has no running time, so it does not count as delivered.
  if (!GST_CLOCK_TIME_IS_VALID(end)) return GST_PAD_PROBE_OK;
  // The end of the data counts, not its start: a 40 ms frame at 2.00 s moves the mark to 2.04 s,
  // where the next demultiplexer can go on without overlap.
  if (GST_BUFFER_DURATION_IS_VALID(buffer)) end += GST_BUFFER_DURATION(buffer);
  // Raises the shared maximum without a lock. A failed exchange reloads seen, so the loop ends as
  // soon as another output has stored an equal or later time: after audio reaches 5.02 s, video
  // ending at 5.00 s changes nothing.
  int64_t seen = output->state->delivered.load();
  while (static_cast<int64_t>(end) > seen && !output->state->delivered.compare_exchange_weak(seen, end)) {
  }
  return GST_PAD_PROBE_OK;
}

// Called by the demultiplexer when it finds a stream. Links the new pad to the offered ghost pad
// of its kind, if that is still free; a pad without a route stays unlinked.
void OnDemuxPad(GstElement*, GstPad* pad, gpointer data) {
  auto* state = static_cast<TDemuxState*>(data);
  gchar* name = gst_pad_get_name(pad);
  const std::string pad_name = name;
  g_free(name);
  std::lock_guard<std::mutex> guard(state->lock);
  // Only transport-stream demultiplexers are ever replaced, so only their outputs need the time
  // probe.
  if (state->ts) {
    auto* output = new TDemuxOutput{state, state->shift, {}};
    // An undefined format makes the probe ignore buffers until a first segment has arrived.
    gst_segment_init(&output->segment, GST_FORMAT_UNDEFINED);
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                      OnDemuxOutput, output, [](gpointer data) { delete static_cast<TDemuxOutput*>(data); });
  }
  for (const TDemuxRoute& route : state->routes) {
    if (pad_name.rfind(route.Prefix, 0) != 0) continue;
    GstPad* ghost = gst_element_get_static_pad(state->bin, route.Offered.c_str());
    if (!ghost) continue;
    // Comes back with a reference of its own when there is a target, which is why the branch that
    // keeps the existing target has to drop it.
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghost));
    // The first stream of a kind is the one offered.
    if (!target) gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), pad);
    else gst_object_unref(target);
    gst_object_unref(ghost);
    // Ends the search even when the offered pad was taken already, so a second audio stream does
    // not fall through to another route.
    return;
  }
}

// tsdemux keeps delivering the programme it started with whatever its
// programme number says later, so a running one is replaced by a fresh one
// set to the new programme. Runs while the feeding queue's output is idle.
GstPadProbeReturn ReplaceDemux(GstPad* feed_src, GstPadProbeInfo*, gpointer data) {
  // The probe owns a heap copy of the shared pointer, so the state stays alive until the probe is
  // removed, however long the pad takes to become idle.
  auto* state = static_cast<std::shared_ptr<TDemuxState>*>(data)->get();
  GstElement* fresh = gst_element_factory_make("tsdemux", nullptr);
  // Without a fresh element the old one simply stays in place and goes on delivering its
  // programme.
  if (!fresh) return GST_PAD_PROBE_REMOVE;
  GstElement* old = nullptr;
  {
    // The lock covers the shared fields only and ends before the elements are touched: OnDemuxPad
    // takes the same non-recursive mutex, so a pad added during a call made under it would
    // deadlock.
    std::lock_guard<std::mutex> guard(state->lock);
    old = state->ts;
    // Reads the stored number, not one captured with the request, so when several changes are
    // waiting each replacement uses the latest.
    g_object_set(fresh, "program-number", static_cast<gint>(state->program), nullptr);
    // The outputs go to the first streams of the new demultiplexer.
    for (const TDemuxRoute& route : state->routes)
      if (GstPad* ghost = gst_element_get_static_pad(state->bin, route.Offered.c_str())) {
        // Only the inner side is cleared; the ghost pad keeps its link downstream. With no target
        // left, OnDemuxPad treats the next matching stream as the first one.
        gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), nullptr);
        gst_object_unref(ghost);
      }
    state->ts = fresh;
    // Taken while the queue pushes nothing into the old demultiplexer, and before the fresh one
    // has any pads, so each new output copies the same shift.
    state->shift = state->delivered.load();
  }
  GstPad* old_sink = gst_element_get_static_pad(old, "sink");
  gst_pad_unlink(feed_src, old_sink);
  gst_object_unref(old_sink);
  // Matches handlers by the pointer given when connecting, so the same raw state pointer must be
  // used in both places.
  g_signal_handlers_disconnect_by_data(old, state);
  // An element has to be in the NULL state before its last reference goes, and removing it from
  // the bin may drop that one.
  gst_element_set_state(old, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(state->bin), old);
  // Connected before the element is linked and started, so that its first pad cannot appear
  // unnoticed.
  g_signal_connect(fresh, "pad-added", G_CALLBACK(OnDemuxPad), state);
  gst_bin_add(GST_BIN(state->bin), fresh);
  gst_element_link(state->feed, fresh);
  // An element added to a running bin does not take over the bin's state by itself; without this
  // the queue would push into a stopped element.
  gst_element_sync_state_with_parent(fresh);
  // Removing the probe lets the queue push again and frees the probe's copy of the shared pointer.
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

std::string MajorTypeText(TMajorType type) {
  switch (type) {
    case TMajorType::Video: return "{73646976-0000-0010-8000-00AA00389B71}";
    case TMajorType::Audio: return "{73647561-0000-0010-8000-00AA00389B71}";
    case TMajorType::Sections: return "{455F176C-4B06-47CE-9AEF-8CAEF73DF7B5}";
    case TMajorType::Stream: return "{E436EB83-524F-11CE-9F53-0020AF0BA770}";
    // Has a text different from None's, so a type that was seen but not recognised can be told
    // from no type at all.
    case TMajorType::Other: return "{00000000-0000-0000-0000-000000000001}";
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case TMajorType::None: break;
  }
  return "{00000000-0000-0000-0000-000000000000}";
}

std::string SubTypeText(TSubType type) {
  switch (type) {
    case TSubType::MPEG2Video: return "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}";
    case TSubType::MPEG2Audio: return "{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}";
    case TSubType::AtscSI: return "{B3C7397C-D303-414D-B33C-4ED2C9D29733}";
    case TSubType::DvbSI: return "{E9DD31A3-221D-4ADB-8532-9AF309C1A408}";
    case TSubType::MPEG2Data: return "{C892E55B-252D-42B5-A316-D997E7A5D995}";
    case TSubType::Other: return "{00000000-0000-0000-0000-000000000001}";
    case TSubType::None: break;
  }
  return "{00000000-0000-0000-0000-000000000000}";
}

// A pin without a pad counts as unconnected.
bool TGraphPin::IsConnected() const { return pad_ && gst_pad_is_linked(static_cast<GstPad*>(pad_.get())); }

TGraphFilter::~TGraphFilter() { UnrefObject(element_); }

// Fails for a filter without an element and when the element refuses the template, for instance
// because it has none of that name. On success the new pad shows up in the next call of Pins.
bool TGraphFilter::RequestPin(const std::string& template_name) {
  if (!element_) return false;
  GstPad* pad = gst_element_request_pad_simple(static_cast<GstElement*>(element_), template_name.c_str());
  if (!pad) return false;
  // The element holds its request pads until it is freed.
  gst_object_unref(pad);
  return true;
}

// Common end of the Make methods. What is passed as keep is just held for as long as the filter
// lives, while state is read back by methods that know its real type.
TFilterPtr TFilterGraph::Wrap(void* element, std::string friendly_name, std::shared_ptr<void> keep,
                              std::shared_ptr<void> state) {
  TFilterPtr filter(new TGraphFilter());
  // A newly made element carries a floating reference, which is turned into the filter's own here.
  // The pipeline takes another one in Add, so the element survives until both have let go.
  filter->element_ = element ? gst_object_ref_sink(element) : nullptr;
  filter->friendly_name_ = std::move(friendly_name);
  filter->keep_ = std::move(keep);
  filter->state_ = std::move(state);
  return filter;
}

// How the pipeline's run ends, as the bus's sync handler sees it on the
// posting thread: end-of-stream at every sink, or an error before a drain.
// Errors during a drain do not end it: an unlinked queue reports its
// end-of-stream as one while the others still carry theirs to the sinks.
struct TFilterGraph::TEnd {
  std::mutex lock;
  // Signalled by Ended alone; a failure does not wake a waiting Drain.
  std::condition_variable changed;
  bool ended = false;
  bool failed = false;
  bool draining = false;
  void Reset() {
    // Each run starts clean: an end left over from the last run would make the next Drain return
    // at once.
    std::lock_guard<std::mutex> guard(lock);
    ended = failed = draining = false;
  }
  void Ended() {
    std::lock_guard<std::mutex> guard(lock);
    ended = true;
    changed.notify_all();
  }
  void Failed() {
    std::lock_guard<std::mutex> guard(lock);
    // Drain sets draining under this same lock right after testing failed, so an error counts
    // either as before the drain or as during it, never as both.
    if (!draining) failed = true;
  }
};

// Sets up the pipeline, the loop target and the bus handler together, so events can flow before
// any filter is added.
std::unique_ptr<TFilterGraph> TFilterGraph::Create(std::string* error) {
  if (!Initialize(error)) return nullptr;
  std::unique_ptr<TFilterGraph> graph(new TFilterGraph());
  graph->pipeline_ = gst_object_ref_sink(gst_pipeline_new(nullptr));
  graph->target_ = loop::MessageLoop::Instance().RegisterTarget();
  graph->handler_ = std::make_shared<EventHandler>();
  graph->end_ = std::make_shared<TEnd>();
  // Everything the bus handler needs, held apart from the graph itself. The bus keeps it until the
  // handler is cleared, so the end state is shared and stays valid for messages posted during
  // shutdown.
  struct TBusLink {
    uint32_t target;
    // Weak, so that an event still queued on the loop finds nothing to call once the graph has
    // dropped its handler.
    std::weak_ptr<EventHandler> handler;
    // Compared with message sources only and not referenced: the pipeline owns the bus and the bus
    // owns this link, so a reference would form a cycle that keeps all three alive.
    void* pipeline;
    std::shared_ptr<TEnd> end;
  };
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(graph->pipeline_));
  // The sync handler runs on whichever thread posts the message. The end state is updated right
  // there, not through the loop, so Drain may block the loop's own thread and still be woken.
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        const auto* link = static_cast<TBusLink*>(data);
        TGraphEvent event;
        switch (GST_MESSAGE_TYPE(message)) {
          // A pipeline posts this once all its sinks have reached the end, so one message stands
          // for the whole graph.
          case GST_MESSAGE_EOS:
            event.Code = kEventComplete;
            link->end->Ended();
            break;
          case GST_MESSAGE_ERROR: {
            link->end->Failed();
            GError* err = nullptr;
            gst_message_parse_error(message, &err, nullptr);
            event.Code = kEventErrorAbort;
            event.Param1 = err ? err->code : 0;
            event.Text = err ? err->message : "";
            if (err) g_error_free(err);
            break;
          }
          case GST_MESSAGE_STATE_CHANGED: {
            // Each element reports its own state changes; only those of the pipeline are passed
            // on, the others leave the event's code unset.
            if (GST_MESSAGE_SRC(message) != GST_OBJECT(link->pipeline)) break;
            GstState old_state, new_state;
            gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
            event.Code = kEventStateChange;
            // New state first, then old: going from PAUSED to PLAYING gives Param1 = 4 and Param2
            // = 3.
            event.Param1 = new_state;
            event.Param2 = old_state;
            break;
          }
          // Sent by PostUserEvent. A field that is missing or not a 64-bit integer leaves its
          // parameter at the default.
          case GST_MESSAGE_APPLICATION: {
            const GstStructure* s = gst_message_get_structure(message);
            event.Code = kEventUser;
            gint64 value = 0;
            if (s && gst_structure_get_int64(s, "param1", &value)) event.Param1 = value;
            if (s && gst_structure_get_int64(s, "param2", &value)) event.Param2 = value;
            break;
          }
          default: break;
        }
        // A code of 0 marks a message the handler is not told about.
        if (event.Code != 0) {
          // Dropped by the loop when the graph (its target) is gone by then.
          loop::MessageLoop::Instance().PostTo(link->target, [handler = link->handler, event] {
            // Runs on the loop. It tests both that the handler object still exists and that a
            // function has been set in it.
            if (auto h = handler.lock(); h && *h) (*h)(event);
          });
        }
        // Nothing reads the bus's queue, so messages let through would pile up there for as long
        // as the graph lives.
        return GST_BUS_DROP;
      },
      new TBusLink{graph->target_, graph->handler_, graph->pipeline_, graph->end_}, [](gpointer data) { delete static_cast<TBusLink*>(data); });
  gst_object_unref(bus);
  return graph;
}

// The order matters. Event delivery is cut first; then sources and writers are released, since
// they could block the state change; then the pipeline goes to NULL, and only after that are the
// elements let go.
TFilterGraph::~TFilterGraph() {
  loop::MessageLoop::Instance().DestroyTarget(target_);
  handler_.reset();
  for (const TFilterPtr& filter : filters_) {
    if (filter->halt_) filter->halt_();
    if (filter->time_shift_) filter->time_shift_->ReleaseWriter();
  }
  if (pipeline_) {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_element_set_state(static_cast<GstElement*>(pipeline_), GST_STATE_NULL);
    // Cleared after the state change, so messages posted on the way down are still consumed. This
    // also frees the link object.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  filters_.clear();
  UnrefObject(pipeline_);
}

namespace {
// Declared ahead for MakeElement; it is defined further down, next to the encoder table it reads.
void SetEncoderStream(GstElement* element);
}  // namespace

// Accepts either a factory name or an element's long name. The filter gets the long name as its
// friendly name, which callers may replace.
TFilterPtr TFilterGraph::MakeElement(const std::string& factory, std::string* error) {
  if (!Initialize(error)) return nullptr;
  GstElementFactory* found = gst_element_factory_find(factory.c_str());
  if (!found) {
    // Walked only when no factory has the exact name. The lowest rank as limit lets in elements
    // that automatic plugging would pass over.
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ANY, GST_RANK_NONE);
    for (GList* item = all; item && !found; item = item->next) {
      auto* f = static_cast<GstElementFactory*>(item->data);
      const char* name = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
      // Freeing the list drops the references it holds, so the match needs one of its own. The
      // comparison ignores case, and the first match ends the loop.
      if (name && strcasecmp(name, factory.c_str()) == 0) found = GST_ELEMENT_FACTORY(gst_object_ref(f));
    }
    gst_plugin_feature_list_free(all);
  }
  GstElement* element = found ? gst_element_factory_create(found, nullptr) : nullptr;
  std::string long_name;
  if (found) {
    const char* name = gst_element_factory_get_metadata(found, GST_ELEMENT_METADATA_LONGNAME);
    long_name = name ? name : "";
    gst_object_unref(found);
  }
  if (!element) {
    SetError(error, MissingElementText(factory));
    return nullptr;
  }
  // Done before the caller sees the element, so properties set afterwards, as in
  // MakeDeviceElement, win over the table's.
  SetEncoderStream(element);
  return Wrap(element, long_name);
}

// Yields a bin with an input that leads nowhere yet. SetDemuxKind later fills it and gives that
// input a target.
TFilterPtr TFilterGraph::MakeDemux(std::string* error) {
  if (!Initialize(error)) return nullptr;
  GstElement* bin = gst_bin_new(nullptr);
  gst_element_add_pad(bin, gst_ghost_pad_new_no_target("sink", GST_PAD_SINK));
  auto state = std::make_shared<TDemuxState>();
  state->bin = bin;
  return Wrap(bin, "MPEG-2 demultiplexer", {}, state);
}

// A filter without state answers true, as there is no kind left to choose. The cast is unchecked,
// so a filter whose state_ holds something else, such as one from MakeSource, must not be passed.
bool TFilterGraph::IsDemuxKindSet(const TGraphFilter& demux) {
  auto state = std::static_pointer_cast<TDemuxState>(demux.state_);
  return !state || state->kind_set;
}

// Has three cases: with no demultiplexer yet the number is just stored; one that has not started
// takes it as a property; a running one is replaced through ReplaceDemux.
void TFilterGraph::SetDemuxProgram(const TGraphFilter& demux, int32_t program) {
  auto state = std::static_pointer_cast<TDemuxState>(demux.state_);
  if (!state) return;
  GstElement* feed = nullptr;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->program = program;
    if (!state->ts) return;
    g_object_set(state->ts, "program-number", static_cast<gint>(program), nullptr);
    GstState current = GST_STATE_NULL;
    // A timeout of 0 only looks at the present state; waiting here would hold the lock against
    // OnDemuxPad.
    gst_element_get_state(state->ts, &current, nullptr, 0);
    if (current < GST_STATE_PAUSED) return;
    feed = state->feed;
  }
  // Started: the data flow is held at the queue while a fresh demultiplexer
  // takes the old one's place (at once when no data is passing).
  GstPad* feed_src = gst_element_get_static_pad(feed, "src");
  // An idle probe on a quiet pad runs at once, on this thread, and ReplaceDemux takes the state's
  // lock. That is why the queue was copied out and the lock released before this point.
  gst_pad_add_probe(feed_src, GST_PAD_PROBE_TYPE_IDLE, ReplaceDemux, new std::shared_ptr<TDemuxState>(state),
                    [](gpointer data) { delete static_cast<std::shared_ptr<TDemuxState>*>(data); });
  gst_object_unref(feed_src);
}

// Builds the inside of a bin made by MakeDemux. The preset matters for programme streams only;
// transport streams get the same three outputs either way.
bool TFilterGraph::SetDemuxKind(const TGraphFilter& demux_filter, TDemuxKind kind, bool preset, std::string* error) {
  auto state = std::static_pointer_cast<TDemuxState>(demux_filter.state_);
  if (!state || state->kind_set) {
    SetError(error, "The demultiplexer's stream kind is set already");
    return false;
  }
  const char* factory = kind == TDemuxKind::Program ? "mpegpsdemux" : "tsdemux";
  GstElement* demux = gst_element_factory_make(factory, nullptr);
  // Nothing has been changed yet, so after this failure the kind can still be set by a later call.
  if (!demux) {
    SetError(error, MissingElementText(factory));
    return false;
  }
  GstElement* bin = state->bin;
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  std::lock_guard<std::mutex> guard(state->lock);
  gst_bin_add(GST_BIN(bin), demux);
  GstPad* demux_sink = gst_element_get_static_pad(demux, "sink");
  if (kind == TDemuxKind::Program) {
    gst_ghost_pad_set_target(GST_GHOST_PAD(sink), demux_sink);
    // Without the preset no output is offered and the routes stay empty, so OnDemuxPad links
    // nothing.
    if (preset) {
      OfferedPad(bin, "Audio", GST_PAD_SRC, "audio/mpeg, mpegversion=(int)1, rate=(int)48000, channels=(int)2");
      OfferedPad(bin, "Video", GST_PAD_SRC,
                 "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false, width=(int)720, height=(int)480");
      // These prefixes name single streams: a pad called audio_c1 matches neither route and stays
      // unlinked.
      state->routes = {{"audio_c0", "Audio"}, {"video_e0", "Video"}};
    }
  } else {
    // The sections pin carries the whole stream, for a section reader.
    GstElement* tee = gst_element_factory_make("tee", nullptr);
    // The queues give each branch of the tee a thread of its own. This one is also the place where
    // SetDemuxProgram halts the flow for a replacement.
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* sections = gst_element_factory_make("queue", nullptr);
    // Nobody has to connect the outputs; the tee then keeps going instead of ending the stream
    // with a not-linked error.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(bin), tee, queue, sections, nullptr);
    gst_element_link_many(tee, queue, demux, nullptr);
    gst_element_link(tee, sections);
    GstPad* tee_sink = gst_element_get_static_pad(tee, "sink");
    gst_ghost_pad_set_target(GST_GHOST_PAD(sink), tee_sink);
    gst_object_unref(tee_sink);
    OfferedPad(bin, "video", GST_PAD_SRC, "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false");
    OfferedPad(bin, "audio", GST_PAD_SRC, "audio/mpeg, mpegversion=(int)1");
    GstPad* section_pad = OfferedPad(bin, "sections", GST_PAD_SRC, "video/mpegts, systemstream=(boolean)true, sections=dvb-si");
    GstPad* queue_src = gst_element_get_static_pad(sections, "src");
    // Wired here once and for all, so this output has no route and is untouched when the
    // demultiplexer is replaced.
    gst_ghost_pad_set_target(GST_GHOST_PAD(section_pad), queue_src);
    gst_object_unref(queue_src);
    // Prefixes of the names tsdemux gives its pads: video_0_0100, for example, goes to the offered
    // pad "video".
    state->routes = {{"video", "video"}, {"audio", "audio"}};
    state->ts = demux;
    state->feed = queue;
    g_object_set(demux, "program-number", static_cast<gint>(state->program), nullptr);
  }
  gst_object_unref(demux_sink);
  gst_object_unref(sink);
  // Connected before the states are synchronised below, because a started demultiplexer may add
  // pads straight away.
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnDemuxPad), state.get());
  // Elements added to a bin that plays already follow it.
  gst_bin_sync_children_states(GST_BIN(bin));
  state->kind_set = true;
  return true;
}

// Wraps a packet reader as a source filter. It fills the three hooks that the graph calls at its
// turning points: halt_ on destruction, drain_ in Stop and Drain, resume_ in Run.
TFilterPtr TFilterGraph::MakeSource(TPacketRead read, const std::string& friendly_name, std::shared_ptr<void> keep,
                                    std::string* error) {
  std::shared_ptr<TStreamSource> source = TStreamSource::Create(std::move(read), error);
  if (!source) return nullptr;
  // In a bin whose pin says it carries a transport stream.
  GstElement* bin = gst_bin_new(nullptr);
  auto* element = static_cast<GstElement*>(source->Element());
  gst_bin_add(GST_BIN(bin), element);
  GstPad* pad = OfferedPad(bin, "src", GST_PAD_SRC, "video/mpegts, systemstream=(boolean)true, packetsize=(int)188");
  GstPad* target = gst_element_get_static_pad(element, "src");
  gst_ghost_pad_set_target(GST_GHOST_PAD(pad), target);
  gst_object_unref(target);
  // The source goes into the filter's state_, so the raw pointers in the hooks below stay valid as
  // long as the filter that holds them.
  TFilterPtr filter = Wrap(bin, friendly_name, std::move(keep), source);
  filter->halt_ = [raw = source.get()] { raw->Stop(); };
  filter->drain_ = [raw = source.get()] { raw->Drain(); };
  filter->resume_ = [raw = source.get()] { raw->Resume(); };
  return filter;
}

TFilterPtr TFilterGraph::MakeDeviceElement(const std::string& factory,
                                           const std::vector<std::pair<std::string, std::string>>& properties,
                                           const std::string& friendly_name, std::shared_ptr<void> keep,
                                           std::string* error) {
  TFilterPtr filter = MakeElement(factory, error);
  if (!filter) return nullptr;
  auto* element = static_cast<GstElement*>(filter->element_);
  for (const auto& [name, value] : properties) {
    // Setting an unknown property would not be reported as a failure, so it is looked up first. On
    // a miss the filter goes out of scope and takes the element with it.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), name.c_str())) {
      SetError(error, "The element " + factory + " has no property " + name);
      return nullptr;
    }
    // Converts the text to the property's own type, so numbers, booleans and enumeration names can
    // all be given as strings.
    gst_util_set_object_arg(G_OBJECT(element), name.c_str(), value.c_str());
  }
  filter->friendly_name_ = friendly_name;
  filter->keep_ = std::move(keep);
  return filter;
}

// Has no element: Add stores it without touching the pipeline, Pins returns nothing for it, and
// RequestPin refuses.
TFilterPtr TFilterGraph::MakeControl(const std::string& friendly_name, std::shared_ptr<void> keep) {
  return Wrap(nullptr, friendly_name, std::move(keep));
}

bool TFilterGraph::Add(const TFilterPtr& filter, const std::string& name, std::string* error) {
  if (filter->element_) {
    auto* element = static_cast<GstElement*>(filter->element_);
    // An object that already has a parent cannot be renamed, so the name is given before the
    // element joins. An empty name leaves the one GStreamer generated.
    if (!name.empty() && !GST_OBJECT_PARENT(element)) gst_object_set_name(GST_OBJECT(element), name.c_str());
    // Refused, for instance, when the pipeline already has an element of that name; the filter is
    // then not stored either.
    if (!gst_bin_add(GST_BIN(pipeline_), element)) {
      SetError(error, "The element cannot join the pipeline");
      return false;
    }
  }
  // Filters without an element are stored too, which keeps them alive with the graph.
  filters_.push_back(filter);
  return true;
}

// Lists the pads as they are now. Each pin holds a reference to its pad, so it stays usable after
// the list is gone, but pads added later need a new call.
std::vector<TGraphPin> TFilterGraph::Pins(const TGraphFilter& filter) {
  std::vector<TGraphPin> pins;
  if (!filter.element_) return pins;
  GstIterator* it = gst_element_iterate_pads(static_cast<GstElement*>(filter.element_));
  GValue value = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &value)) {
      case GST_ITERATOR_OK: {
        auto* pad = static_cast<GstPad*>(g_value_get_object(&value));
        TGraphPin pin;
        gchar* name = gst_pad_get_name(pad);
        pin.Name = std::string(name).substr(0, kMaxPinName);
        g_free(name);
        pin.Direction = gst_pad_get_direction(pad) == GST_PAD_SRC ? TPinDirection::Output : TPinDirection::Input;
        // The template says what a pad offers; a pad with any caps there says it itself.
        GstCaps* caps = gst_pad_get_pad_template_caps(pad);
        pin.Type = TypeOfCaps(caps);
        if (caps) gst_caps_unref(caps);
        // A ghost pad would pass the question on to its target, so it is left with what its
        // template says.
        if (pin.Type.Major == TMajorType::None && !GST_IS_GHOST_PAD(pad)) {
          caps = gst_pad_query_caps(pad, nullptr);
          pin.Type = TypeOfCaps(caps);
          if (caps) gst_caps_unref(caps);
        }
        // The iterator's value drops its reference on the reset below, so the pin needs its own.
        pin.pad_ = Keep(gst_object_ref(pad));
        if (gst_pad_get_direction(pad) != GST_PAD_UNKNOWN) pins.push_back(std::move(pin));
        g_value_reset(&value);
        break;
      }
      case GST_ITERATOR_RESYNC:
        // The element's pads changed during the walk. It starts over from the first one, and pins
        // already gathered would otherwise appear twice.
        pins.clear();
        gst_iterator_resync(it);
        break;
      default: done = true; break;
    }
  }
  g_value_unset(&value);
  gst_iterator_free(it);
  return pins;
}

// Pads link only when their elements share a parent, so both filters must have been added to the
// graph first. The reason for a refusal goes into the error text.
bool TFilterGraph::Connect(const TGraphPin& output, const TGraphPin& input, std::string* error) {
  const GstPadLinkReturn result =
      gst_pad_link(static_cast<GstPad*>(output.pad_.get()), static_cast<GstPad*>(input.pad_.get()));
  if (result == GST_PAD_LINK_OK) return true;
  SetError(error, std::string("The pads cannot be linked (") + gst_pad_link_get_name(result) + ")");
  return false;
}

// Without add, tries the free inputs of the sinks already in the graph, in the order they were
// added, and the first that links wins. With add, makes a new sink chosen by the pin's major type;
// anything but video and audio goes to a fakesink.
bool TFilterGraph::Render(const TGraphPin& output, bool add, std::string* error) {
  auto* pad = static_cast<GstPad*>(output.pad_.get());
  if (!add) {
    for (const TFilterPtr& filter : filters_) {
      if (!filter->element_ || !GST_OBJECT_FLAG_IS_SET(filter->element_, GST_ELEMENT_FLAG_SINK)) continue;
      for (const TGraphPin& pin : Pins(*filter))
        if (pin.Direction == TPinDirection::Input && !pin.IsConnected() &&
            gst_pad_link(pad, static_cast<GstPad*>(pin.pad_.get())) == GST_PAD_LINK_OK)
          return true;
    }
    SetError(error, "No renderer in the graph accepts the pin");
    return false;
  }
  const TMediaType type = output.Type;
  const char* factory =
      type.Major == TMajorType::Video ? "autovideosink" : type.Major == TMajorType::Audio ? "autoaudiosink" : "fakesink";
  TFilterPtr sink = MakeElement(factory, error);
  if (!sink || !Add(sink, "", error)) return false;
  // The sinks chosen above each have a single input, which is there from the start.
  TGraphPin input = Pins(*sink).at(0);
  return Connect(output, input, error);
}

bool TFilterGraph::Run(std::string* error) {
  // Comes before the state change, since messages of the new run can arrive while that call is
  // still going on.
  end_->Reset();
  for (const TFilterPtr& filter : filters_)
    if (filter->resume_) filter->resume_();
  // Only an outright failure counts. A change that is still under way is reported as success, and
  // IsRunning tells how it came out.
  if (gst_element_set_state(static_cast<GstElement*>(pipeline_), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    SetError(error, "The pipeline refused to play");
    return false;
  }
  return true;
}

bool TFilterGraph::Stop() {
  // A stream source still waiting for its first data holds its pad's lock
  // until it ends, and a fragment writer's queues can wait inside it for
  // good: either way the pipeline could never come down.
  for (const TFilterPtr& filter : filters_) {
    if (filter->drain_) filter->drain_();
    if (filter->time_shift_) filter->time_shift_->ReleaseWriter();
  }
  return gst_element_set_state(static_cast<GstElement*>(pipeline_), GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE;
}

// Lets data already in the graph reach the sinks and waits for the end. It returns false on an
// earlier failure or on timeout, and leaves the pipeline playing, so Stop is still to be called.
bool TFilterGraph::Drain(int timeout_ms) {
  auto* pipeline = static_cast<GstElement*>(pipeline_);
  GstState state = GST_STATE_NULL;
  gst_element_get_state(pipeline, &state, nullptr, 0);
  // A pipeline that has not reached PLAYING, even if it is on its way there, has nothing to wait
  // for and counts as drained.
  if (state != GST_STATE_PLAYING) return true;
  {
    // A pipeline that failed carries no end to its sinks.
    std::lock_guard<std::mutex> guard(end_->lock);
    if (end_->failed) return false;
    end_->draining = true;
  }
  for (const TFilterPtr& filter : filters_)
    if (filter->drain_) filter->drain_();
  // The other sources (test pictures, encoders' inputs) end on the event.
  gst_element_send_event(pipeline, gst_event_new_eos());
  // Taken only after the end was sent: the bus handler needs this lock on the posting thread,
  // which may be this very one.
  std::unique_lock<std::mutex> guard(end_->lock);
  // The predicate also catches an end that came before the wait began. An error during the drain
  // does not cut the wait short, so at worst it lasts the full timeout.
  return end_->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return end_->ended; });
}

namespace {

// Whether a source of the bin, or of a bin inside it, is live.
bool HasLiveSource(GstBin* bin) {
  bool live = false;
  // Yields direct children only, hence the recursion into inner bins such as those of MakeSource.
  GstIterator* it = gst_bin_iterate_elements(bin);
  GValue item = G_VALUE_INIT;
  while (!live && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = static_cast<GstElement*>(g_value_get_object(&item));
    if (GST_IS_BIN(element)) {
      live = HasLiveSource(GST_BIN(element));
    } else if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE) &&
               g_object_class_find_property(G_OBJECT_GET_CLASS(element), "is-live")) {
      gboolean is_live = FALSE;
      g_object_get(element, "is-live", &is_live, nullptr);
      live = is_live != FALSE;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return live;
}

}  // namespace

// A live graph still waiting for data is reported as running at once; otherwise the call waits for
// the pending state change to finish and reports what it led to.
bool TFilterGraph::IsRunning(bool* running, std::string* error) {
  auto* pipeline = static_cast<GstElement*>(pipeline_);
  GstState state = GST_STATE_NULL;
  // A live graph told to play runs while its sinks wait for the first data,
  // which a tuner without a signal never sends: no wait then.
  if (gst_element_get_state(pipeline, &state, nullptr, 0) == GST_STATE_CHANGE_ASYNC &&
      GST_STATE_TARGET(pipeline) == GST_STATE_PLAYING && HasLiveSource(GST_BIN(pipeline))) {
    *running = true;
    return true;
  }
  // Waits without a time limit, so this may block the caller for as long as the sinks of a
  // non-live graph wait for their first data.
  if (gst_element_get_state(pipeline, &state, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
    SetError(error, "The pipeline failed to change its state");
    return false;
  }
  *running = state == GST_STATE_PLAYING;
  return true;
}

bool TFilterGraph::UseClockOf(const TGraphFilter& filter, std::string* error) {
  GstClock* clock = filter.element_ ? gst_element_provide_clock(static_cast<GstElement*>(filter.element_)) : nullptr;
  // Filters without an element and elements that offer no clock fall back to the system clock.
  if (!clock) clock = gst_system_clock_obtain();
  if (!clock) {
    SetError(error, "The element provides no clock");
    return false;
  }
  // Fixes the clock, so the pipeline no longer picks one itself when it starts. It takes its own
  // reference, and the one obtained above is dropped next.
  gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
  gst_object_unref(clock);
  return true;
}

// Assigns into the shared object instead of replacing it, because the bus link holds a weak
// pointer to exactly that object.
void TFilterGraph::SetEventHandler(EventHandler handler) { *handler_ = std::move(handler); }

// Takes the way over the bus, so user events reach the handler on the loop like the pipeline's
// own. Names and types of the fields must match what the handler in Create reads.
void TFilterGraph::PostUserEvent(int64_t param1, int64_t param2) {
  GstStructure* s = gst_structure_new("solvan-graph", "param1", G_TYPE_INT64, static_cast<gint64>(param1), "param2",
                                      G_TYPE_INT64, static_cast<gint64>(param2), nullptr);
  gst_element_post_message(static_cast<GstElement*>(pipeline_),
                           gst_message_new_application(GST_OBJECT(pipeline_), s));
}

bool TFilterGraph::WriteDot(const std::string& folder, const std::string& name) const {
  gchar* dot = gst_debug_bin_to_dot_data(GST_BIN(pipeline_), GST_DEBUG_GRAPH_SHOW_ALL);
  if (!dot) return false;
  // The parts are simply joined, so the folder has to end in a separator: "/tmp/" and "graph" give
  // "/tmp/graph.dot".
  const std::string path = folder + name + ".dot";
  FILE* file = std::fopen(path.c_str(), "w");
  bool ok = file && std::fputs(dot, file) >= 0;
  // Buffered data may be written only on closing, so a full disk can show up here first.
  if (file && std::fclose(file) != 0) ok = false;
  g_free(dot);
  return ok;
}

namespace {

// The encoders whose bit rate the layer controls, and the unit of their property.
struct TEncoderRow {
  const char* Factory;
  // At 4,000,000 bits per second, a row with 1000 has its property set to 4000, and a row with 1
  // to 4000000.
  uint64_t BitsPerUnit;
  // A buffer (kB) the encoder checks against the rate, quitting the
  // process when it holds less than four frames; null when none.
  const char* BufferKB;
  // Properties the element is made with, as name=value pairs; null when
  // none. The time-shift sink takes MPEG-2 video, and each of its fragments
  // and recordings begins at a key frame, which decodes only after a
  // sequence header: mpeg2enc by default writes MPEG-1 and one header only.
  const char* Stream;
};
// Creation, lookup and rate control all read this table, so supporting another encoder starts with
// a row here.
constexpr TEncoderRow kEncoders[] = {
    {"mpeg2enc", 1000, "bufsize", "format=3 sequence-header-every-gop=true"},
    {"x264enc", 1000, nullptr, nullptr},
    {"avenc_mpeg2video", 1, nullptr, nullptr}};

void SetEncoderStream(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const char* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
  for (const TEncoderRow& row : kEncoders) {
    if (!name || std::string(name) != row.Factory || !row.Stream) continue;
    // Splitting makes writable copies, which lets the loop cut each pair at its first equals sign.
    // Since spaces part the pairs, a value cannot contain one.
    gchar** pairs = g_strsplit(row.Stream, " ", -1);
    for (gchar** pair = pairs; *pair; ++pair)
      if (gchar* eq = std::strchr(*pair, '=')) {
        *eq = '\0';
        gst_util_set_object_arg(G_OBJECT(element), *pair, eq + 1);
      }
    g_strfreev(pairs);
  }
}

// The element of the filter, or the first inside it, made by a known encoder factory.
GstElement* FindEncoder(GstElement* element, const TEncoderRow** row) {
  if (!element) return nullptr;
  if (GstElementFactory* factory = gst_element_get_factory(element)) {
    const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    for (const TEncoderRow& r : kEncoders)
      if (name && std::string(name) == r.Factory) {
        *row = &r;
        // Returned with an added reference, which each caller has to drop.
        return GST_ELEMENT(gst_object_ref(element));
      }
  }
  if (!GST_IS_BIN(element)) return nullptr;
  GstElement* found = nullptr;
  for (GList* child = GST_BIN_CHILDREN(element); child && !found; child = child->next)
    found = FindEncoder(GST_ELEMENT(child->data), row);
  return found;
}

}  // namespace

bool TFilterGraph::HasEncoderBitrate(const TGraphFilter& filter) {
  const TEncoderRow* row = nullptr;
  GstElement* encoder = FindEncoder(static_cast<GstElement*>(filter.element_), &row);
  if (encoder) gst_object_unref(encoder);
  return encoder != nullptr;
}

// Leaves the output untouched when it returns false, which happens without a known encoder or
// without a bitrate property.
bool TFilterGraph::GetEncoderBitrate(const TGraphFilter& filter, uint64_t* bits_per_second) {
  const TEncoderRow* row = nullptr;
  GstElement* encoder = FindEncoder(static_cast<GstElement*>(filter.element_), &row);
  if (!encoder) return false;
  GValue value = G_VALUE_INIT;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "bitrate");
  if (spec) {
    g_value_init(&value, spec->value_type);
    g_object_get_property(G_OBJECT(encoder), "bitrate", &value);
    // The property is signed in some encoders and unsigned in others. A negative value is read as
    // 0, and so is a property of another type.
    const uint64_t units = G_VALUE_HOLDS_INT(&value)    ? static_cast<uint64_t>(std::max(0, g_value_get_int(&value)))
                           : G_VALUE_HOLDS_UINT(&value) ? g_value_get_uint(&value)
                                                        : 0;
    *bits_per_second = units * row->BitsPerUnit;
    g_value_unset(&value);
  }
  gst_object_unref(encoder);
  return spec != nullptr;
}

bool TFilterGraph::SetEncoderBitrate(const TGraphFilter& filter, int32_t bits_per_second) {
  const TEncoderRow* row = nullptr;
  GstElement* encoder = FindEncoder(static_cast<GstElement*>(filter.element_), &row);
  if (!encoder) return false;
  // Division drops the remainder: 4,500,900 bits per second becomes 4500 units of 1000.
  const int64_t units = bits_per_second / static_cast<int64_t>(row->BitsPerUnit);
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "bitrate");
  bool ok = false;
  // Out of range would be refused with only a warning: check first.
  if (spec && G_IS_PARAM_SPEC_INT(spec)) {
    const auto* range = G_PARAM_SPEC_INT(spec);
    ok = units >= range->minimum && units <= range->maximum;
    if (ok) g_object_set(encoder, "bitrate", static_cast<gint>(units), nullptr);
    // Four tenths of a second of data: four frames down to 10 a second.
    if (ok && row->BufferKB)
      g_object_set(encoder, row->BufferKB, static_cast<gint>(std::clamp<int64_t>(bits_per_second / 20000, 20, 4000)),
                   nullptr);
  } else if (spec && G_IS_PARAM_SPEC_UINT(spec)) {
    const auto* range = G_PARAM_SPEC_UINT(spec);
    // The limits are widened to signed 64 bits, so a negative request stays below the minimum
    // instead of turning into a huge unsigned number.
    ok = units >= static_cast<int64_t>(range->minimum) && units <= static_cast<int64_t>(range->maximum);
    if (ok) g_object_set(encoder, "bitrate", static_cast<guint>(units), nullptr);
  }
  gst_object_unref(encoder);
  // Still false when the rate was out of range or the property is neither int nor uint; the
  // encoder then keeps its settings.
  return ok;
}

// Asks the library loaded at run time, which may differ from the headers compiled against. The
// fourth number, nano, is left out of the text.
std::string GraphLibraryVersionText() {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  return "GStreamer " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

}  // namespace solvan::media
