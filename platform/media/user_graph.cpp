// User graphs (named elements and links between named pads) and the list of
// a pipeline's elements.
#include <gst/gst.h>

#include <algorithm>
#include <stdexcept>

#include "platform/media/gst_player.h"

namespace solvan::media::gst {
namespace {

// Class ids the layer knows, and what stands for each.
enum class ClassKind { FileReader, Renderer };
// renderer_choice is handed to RendererSinkName for a Renderer entry; a FileReader never reads it,
// hence the -1.
struct ClassEntry {
  const char* id;
  ClassKind kind;
  int renderer_choice;
};
// AddElement compares the whole string, braces included and letter case ignored, so
// "{e436ebb6-524f-11ce-9f53-0020af0ba770}" finds the first entry.
constexpr ClassEntry kClasses[] = {
    {"{E436EBB6-524F-11CE-9F53-0020AF0BA770}", ClassKind::FileReader, -1},
    {"{70E102B0-5556-11CE-97C0-00AA0055595A}", ClassKind::Renderer, 0},
    {"{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}", ClassKind::Renderer, 1},
};

std::string NameOf(GstObject* o) {
  gchar* name = gst_object_get_name(o);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The direct children of bin, sources first, each with a reference that the caller must release,
// as Walk does.
std::vector<GstElement*> Children(GstBin* bin) {
  std::vector<GstElement*> out;
  GstIterator* it = gst_bin_iterate_sorted(bin);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        // The reference is our own: resetting the item drops the one it holds.
        out.push_back(GST_ELEMENT(gst_object_ref(g_value_get_object(&item))));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        // The bin changed during the walk and the iterator starts over, so what was gathered is
        // released first; otherwise elements would be listed twice.
        for (GstElement* e : out) gst_object_unref(e);
        out.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  // Sorted is sinks first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Pads can come and go on streaming threads, so the list is read under the element's object lock
// and the names are copied out before it is released.
std::vector<std::string> PadNames(GstElement* e) {
  std::vector<std::string> names;
  GST_OBJECT_LOCK(e);
  for (GList* p = GST_ELEMENT_PADS(e); p != nullptr; p = p->next) names.push_back(GST_PAD_NAME(p->data));
  GST_OBJECT_UNLOCK(e);
  return names;
}

// Flattens the tree: a bin is replaced by its contents and is not listed itself. The reference
// taken by Children is dropped after the nested walk, so a bin outlives the reading of its
// children.
void Walk(GstBin* bin, std::vector<ElementInfo>& out) {
  for (GstElement* e : Children(bin)) {
    if (GST_IS_BIN(e)) {
      Walk(GST_BIN(e), out);
    } else {
      // An element made without a factory has none to ask, and its type is then left empty.
      GstElementFactory* f = gst_element_get_factory(e);
      out.push_back({NameOf(GST_OBJECT(e)), f ? GST_OBJECT_NAME(f) : "", PadNames(e)});
    }
    gst_object_unref(e);
  }
}

// The pad of e named name: a static pad, else a request pad of that name
// or template.
GstPad* FindPad(GstElement* e, const std::string& name) {
  // Either way the caller owns a reference to the pad. The second way has a side effect: it makes
  // a new pad on the element, so a failed link afterwards has still changed the element.
  if (GstPad* pad = gst_element_get_static_pad(e, name.c_str())) return pad;
  return gst_element_request_pad_simple(e, name.c_str());
}

// A pad that appears while playing: its template is "sometimes" and its
// name is, or begins with, the one the user wrote.
bool MayAppear(GstElement* e, const std::string& name) {
  // The written name must be the start of the template's name: "video" fits "video_%u", and so
  // does "video_%u" itself. An empty name fits the first "sometimes" template.
  for (const GList* t = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(e)); t; t = t->next) {
    auto* templ = static_cast<GstPadTemplate*>(t->data);
    if (GST_PAD_TEMPLATE_PRESENCE(templ) != GST_PAD_SOMETIMES) continue;
    const std::string pattern = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
    if (pattern == name || pattern.rfind(name, 0) == 0) return true;
  }
  return false;
}

// The counterpart of MayAppear for a pad that now exists: for a pad "video_0" made from
// "video_%u", both "video" and "video_%u" match, the first by prefix and the second by template.
bool Matches(GstPad* pad, const std::string& name) {
  const std::string pad_name = GST_PAD_NAME(pad);
  if (pad_name.rfind(name, 0) == 0) return true;
  GstPadTemplate* templ = GST_PAD_PAD_TEMPLATE(pad);
  return templ && name == GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
}

void OnPadAddedThunk(GstElement* element, GstPad* pad, gpointer self) {
  static_cast<GstPlayer*>(self)->OnPadAdded(element, pad);
}

void OnDecodedPadThunk(GstElement*, GstPad* pad, gpointer self) { static_cast<GstPlayer*>(self)->OnDecodedPad(pad); }

// These texts are returned where success would be "ok", so a caller tells failure by comparing
// with that word.
std::string NoGraph() { return "The player holds no user graph"; }
std::string NoElement(const std::string& name) { return "No element named \"" + name + "\" in the graph"; }
std::string NoPad(const std::string& element, const std::string& pad) {
  return "No pad \"" + pad + "\" on \"" + element + "\"";
}

// Links a chain of new elements in bin after src, each at the bin's state.
}  // namespace

// Takes over the new, still floating elements, also when it fails. A null in the chain, such as a
// factory that made nothing, refuses the whole chain before the bin is touched. Otherwise the
// answer tells whether src accepted the link to the first element's "sink" pad.
bool AddChain(GstBin* bin, GstPad* src, std::initializer_list<GstElement*> chain) {
  for (GstElement* e : chain) {
    if (!e) {
      // Nobody owns a floating element yet: sinking the reference makes it ours, and releasing it
      // then frees the element.
      for (GstElement* x : chain)
        if (x) gst_object_unref(gst_object_ref_sink(x));
      return false;
    }
  }
  GstElement* previous = nullptr;
  for (GstElement* e : chain) {
    // Elements can be linked only under a common parent, so each goes into the bin before it is
    // linked to the one before it.
    gst_bin_add(bin, e);
    if (previous) gst_element_link(previous, e);
    previous = e;
  }
  GstPad* sink = gst_element_get_static_pad(*chain.begin(), "sink");
  const bool ok = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  if (sink) gst_object_unref(sink);
  // An element added to a running bin stays in its own state until told otherwise, and would
  // refuse data.
  for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
  return ok;
}

namespace {

}  // namespace

std::vector<ElementInfo> GstPlayer::Elements() const {
  std::vector<ElementInfo> out;
  if (pipeline) Walk(GST_BIN(pipeline.get()), out);
  return out;
}

// The old pipeline goes down before its successor is attached, then the state tied to it is reset.
// Clearing playbin is what lets AddElement, Link and OpenGraph work; current_file is kept for file
// readers added later by class id.
void GstPlayer::NewGraph(const std::string& current_file) {
  TearDown();
  ClearFrame();
  Attach(gst_pipeline_new(nullptr));
  playbin = false;
  uri.clear();
  graph_file = current_file;
  rate = 1.0;
  // The old sink belonged to the old pipeline. With the flag cleared as well, the first picture
  // stream of the new graph gets a video sink again.
  video_sink = nullptr;
  video_sink_used = false;
  graph_streams = false;
}

// kind is a class id when it begins with a brace, else a GStreamer factory name. error may be
// null; it is written only on failure.
bool GstPlayer::AddElement(const std::string& kind, const std::string& name, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (playbin) return fail(NoGraph());
  GstElement* e = nullptr;
  if (!kind.empty() && kind.front() == '{') {
    const ClassEntry* entry = nullptr;
    for (const ClassEntry& c : kClasses)
      if (g_ascii_strcasecmp(c.id, kind.c_str()) == 0) entry = &c;
    if (!entry) return fail("No element stands for the class " + kind);
    if (entry->kind == ClassKind::FileReader) {
      e = gst_element_factory_make("filesrc", name.c_str());
      if (!e) return fail(MissingElementMessage("filesrc"));
      g_object_set(e, "location", graph_file.c_str(), nullptr);
    } else {
      // NewVideoSink takes its choice from the options, so the class's sink is put there for this
      // one call. The owner's preference is restored on both ways out, the exception included.
      const std::string keep = options.preferred_video_sink;
      options.preferred_video_sink = RendererSinkName(entry->renderer_choice);
      try {
        e = NewVideoSink();
      } catch (const std::exception& x) {
        options.preferred_video_sink = keep;
        return fail(x.what());
      }
      options.preferred_video_sink = keep;
      // Replaces a name the sink may have got from the options, so that Link finds it under the
      // caller's. This must come before the bin takes it: an element with a parent cannot be
      // renamed.
      gst_object_set_name(GST_OBJECT(e), name.c_str());
    }
  } else {
    e = gst_element_factory_make(kind.c_str(), name.c_str());
    if (!e) return fail(MissingElementMessage(kind));
  }
  // A refused element is let go by the bin.
  if (!gst_bin_add(GST_BIN(pipeline.get()), e)) {
    return fail("An element named \"" + name + "\" is already in the graph");
  }
  return true;
}

// src stays the caller's. The target is searched for by name in nested bins too, and the answer is
// "ok" or the reason.
std::string GstPlayer::LinkPads(GstPad* src, const std::string& to, const std::string& to_pad) {
  GstElement* target = gst_bin_get_by_name(GST_BIN(pipeline.get()), to.c_str());
  if (!target) return NoElement(to);
  GstPad* sink = FindPad(target, to_pad);
  gst_object_unref(target);
  if (!sink) return NoPad(to, to_pad);
  const GstPadLinkReturn ret = gst_pad_link(src, sink);
  gst_object_unref(sink);
  // GStreamer's name for a successful link is "ok", the word OnPadAdded checks for.
  return gst_pad_link_get_name(ret);
}

// A pad that is there, or can be requested, is linked at once. One that may appear later is noted
// and answered with "ok" too; if that link fails, the failure arrives as an Error event from
// OnPadAdded. An empty to_pad means render.
std::string GstPlayer::Link(const std::string& from, const std::string& from_pad, const std::string& to,
                            const std::string& to_pad) {
  if (playbin) return NoGraph();
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline.get()), from.c_str());
  if (!source) return NoElement(from);
  std::string result;
  if (GstPad* pad = FindPad(source, from_pad)) {
    result = to_pad.empty() ? RenderPad(pad) : LinkPads(pad, to, to_pad);
    gst_object_unref(pad);
  } else if (MayAppear(source, from_pad)) {
    // The link is noted before the signal is connected, so a pad that appears right after finds
    // its entry.
    std::lock_guard<std::mutex> lk(graph_m);
    pending_links.push_back({from, from_pad, to, to_pad});
    graph_streams = true;
    // One handler for each element: a second would run OnPadAdded twice for one pad, and two
    // pending links from "src" could both be used up by it.
    if (std::find(watched.begin(), watched.end(), from) == watched.end()) {
      watched.push_back(from);
      g_signal_connect(source, "pad-added", G_CALLBACK(&OnPadAddedThunk), this);
    }
    result = "ok";
  } else {
    result = NoPad(from, from_pad);
  }
  gst_object_unref(source);
  return result;
}

std::string GstPlayer::Render(const std::string& from, const std::string& from_pad) {
  return Link(from, from_pad, {}, {});
}

void GstPlayer::OnPadAdded(GstElement* element, GstPad* pad) {
  // MayAppear does not look at direction, so input pads are turned away here.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  const std::string name = NameOf(GST_OBJECT(element));
  PendingLink link;
  {
    std::lock_guard<std::mutex> lk(graph_m);
    // The earliest matching request wins, and each serves one pad: with two links waiting on
    // "src", the first pad takes the first and the next pad the second.
    auto it = std::find_if(pending_links.begin(), pending_links.end(),
                           [&](const PendingLink& l) { return l.from == name && Matches(pad, l.from_pad); });
    if (it == pending_links.end()) return;
    // Copied so that the linking below runs without the lock, which OnDecodedPad takes as well.
    link = *it;
    pending_links.erase(it);
  }
  const std::string result = link.to_pad.empty() ? RenderPad(pad) : LinkPads(pad, link.to, link.to_pad);
  // Link has long since returned, so the failure is reported as an event, naming the source
  // element and pad.
  if (result != "ok") Queue({EventKind::Error, 0, link.from + " " + link.from_pad + ": " + result});
}

// Here "ok" means that the decoder took the link; the decoded streams come later, through
// OnDecodedPad. The pointer stored in decodebin is not an owned reference, since the pipeline
// holds the element.
std::string GstPlayer::RenderPad(GstPad* src, GstElement** decodebin, bool second_input) {
  graph_streams = true;
  GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
  if (!decoder) return MissingElementMessage("decodebin");
  if (decodebin) *decodebin = decoder;
  if (second_input) MarkSecondInput(decoder);
  PreferDecoders(decoder);
  // Connected before the decoder gets data or a running state, so no decoded pad is missed.
  g_signal_connect(decoder, "pad-added", G_CALLBACK(&OnDecodedPadThunk), this);
  gst_bin_add(GST_BIN(pipeline.get()), decoder);
  GstPad* sink = gst_element_get_static_pad(decoder, "sink");
  const GstPadLinkReturn ret = gst_pad_link(src, sink);
  gst_object_unref(sink);
  gst_element_sync_state_with_parent(decoder);
  return gst_pad_link_get_name(ret);
}

// A decoded stream of a rendered pad goes to the player's sinks: the first
// picture stream to its video sink, sound to its output.
void GstPlayer::OnDecodedPad(GstPad* pad) {
  // A pad may not have its caps yet; what it could produce is asked then. The first structure's
  // name decides, and with no caps it is empty and the stream ends in the fakesink.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const std::string media = caps && gst_caps_get_size(caps) > 0
                                ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                                : std::string();
  if (caps) gst_caps_unref(caps);
  GstBin* bin = GST_BIN(pipeline.get());
  bool ok = false;
  if (media.rfind("audio/", 0) == 0) {
    GstElement* out = MakeAudioSink(options);
    // Null means that no output was chosen or that the chosen one could not be made.
    if (!out) out = gst_element_factory_make("autoaudiosink", nullptr);
    ok = AddChain(bin, pad,
                  {gst_element_factory_make("audioconvert", nullptr), gst_element_factory_make("audioresample", nullptr), out});
  } else if (media.rfind("video/", 0) == 0 && mixer) {
    // Linked to the mixer before it runs, so its first picture finds the way.
    GstPad* input = MixerInputFor(pad);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    if (input && convert) {
      gst_bin_add(bin, convert);
      GstPad* in = gst_element_get_static_pad(convert, "sink");
      GstPad* out = gst_element_get_static_pad(convert, "src");
      ok = gst_pad_link(out, input) == GST_PAD_LINK_OK && gst_pad_link(pad, in) == GST_PAD_LINK_OK;
      gst_object_unref(in);
      gst_object_unref(out);
      gst_element_sync_state_with_parent(convert);
    } else {
      // The converter was not added to the bin, so it is freed here, and the stream is drained
      // instead.
      if (convert) gst_object_unref(gst_object_ref_sink(convert));
      ok = AddChain(bin, pad, {gst_element_factory_make("fakesink", nullptr)});
    }
  } else if (media.rfind("video/", 0) == 0) {
    GstElement* out = nullptr;
    {
      // Decoded pads can arrive on different threads; the lock lets just one of them claim the
      // video sink. Later picture streams go to a fakesink.
      std::lock_guard<std::mutex> lk(graph_m);
      if (!video_sink_used) {
        video_sink_used = true;
        out = video_sink = NewVideoSink();
      }
    }
    GstElement* picture = nullptr;
    if (!out) {
      out = gst_element_factory_make("fakesink", nullptr);
    } else {
      picture = NewPictureChain();
    }
    // AddChain refuses a null element, so a missing picture chain needs a list without it.
    ok = picture ? AddChain(bin, pad,
                            {picture, gst_element_factory_make("videoconvert", nullptr),
                             gst_element_factory_make("videoscale", nullptr), out})
                 : AddChain(bin, pad,
                            {gst_element_factory_make("videoconvert", nullptr),
                             gst_element_factory_make("videoscale", nullptr), out});
  } else {
    // Other streams are consumed too: an unlinked pad would answer its source with a not-linked
    // error.
    ok = AddChain(bin, pad, {gst_element_factory_make("fakesink", nullptr)});
  }
  if (!ok) Queue({EventKind::Error, 0, "Failed to render the stream \"" + media + "\""});
}

// An abort is answered without an error text; a player not holding a user graph fails with one.
OpenResult GstPlayer::OpenGraph(std::string* error) {
  if (playbin) {
    if (error) *error = NoGraph();
    return OpenResult::Failed;
  }
  if (aborted) return OpenResult::Aborted;
  return Preroll(error);
}

}  // namespace solvan::media::gst
