// Picture-in-picture: the pictures of two buffer sources mixed by
// "compositor" ahead of the player's picture chain and video sink, each
// input at its alpha in a rectangle given in fractions of the output, whose
// size is the first input's picture.
#include <gst/gst.h>

#include <cmath>

#include "platform/media/gst_player.h"

namespace solvan::media::gst {

namespace {

// Marks the decodebin of the second buffer's picture.
constexpr const char* kSecondInput = "solvan-second-input";

GstPadProbeReturn OnMixerEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    int width = 0, height = 0;
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height))
      static_cast<GstPlayer*>(self)->SetMixerSize(width, height);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void MarkSecondInput(GstElement* decodebin) { g_object_set_data(G_OBJECT(decodebin), kSecondInput, decodebin); }

std::string GstPlayer::AddMixer() {
  GstElement* mix = gst_element_factory_make("compositor", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  if (!mix || !convert || !scale) {
    const char* missing = !mix ? "compositor" : !convert ? "videoconvert" : "videoscale";
    for (GstElement* e : {mix, convert, scale})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return MissingElementMessage(missing);
  }
  // What no input covers is black, not the mixer's chequerboard.
  gst_util_set_object_arg(G_OBJECT(mix), "background", "black");
  {
    std::lock_guard<std::mutex> lk(graph_m);
    video_sink_used = true;
  }
  video_sink = NewVideoSink();
  GstElement* picture = NewPictureChain();
  GstBin* bin = GST_BIN(pipeline.get());
  gst_bin_add_many(bin, mix, convert, scale, video_sink, nullptr);
  if (picture) {
    gst_bin_add(bin, picture);
    gst_element_link_many(mix, picture, convert, nullptr);
  } else {
    gst_element_link(mix, convert);
  }
  gst_element_link_many(convert, scale, video_sink, nullptr);
  std::lock_guard<std::mutex> lk(mix_m);
  for (int n = 0; n < 2; ++n) {
    GstPad* pad = gst_element_request_pad_simple(mix, "sink_%u");
    g_object_set(pad, "zorder", static_cast<guint>(n), nullptr);
    mixer_pads[n] = pad;  // the mixer keeps it
    gst_object_unref(pad);
  }
  gst_pad_add_probe(mixer_pads[0], GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnMixerEvent, this, nullptr);
  mixer = mix;
  mixer_linked[0] = mixer_linked[1] = false;
  mix_width = mix_height = 0;
  ApplyMix();
  return {};
}

// The first picture of each input goes into its mixer input; null when that
// input has one already.
GstPad* GstPlayer::MixerInputFor(GstPad* decoded) {
  GstElement* decoder = gst_pad_get_parent_element(decoded);
  const int n = decoder && g_object_get_data(G_OBJECT(decoder), kSecondInput) ? 1 : 0;
  if (decoder) gst_object_unref(decoder);
  std::lock_guard<std::mutex> lk(mix_m);
  if (mixer_linked[n]) return nullptr;
  mixer_linked[n] = true;
  return mixer_pads[n];
}

void GstPlayer::SetMixerSize(int width, int height) {
  std::lock_guard<std::mutex> lk(mix_m);
  mix_width = width;
  mix_height = height;
  ApplyMix();
}

bool GstPlayer::SetPictureInPicture(int input, double alpha, const PictureRect& rect) {
  if (input < 0 || input > 1 || !(alpha >= 0 && alpha <= 1)) return false;
  if (!(rect.left >= 0 && rect.top >= 0 && rect.right <= 1 && rect.bottom <= 1 && rect.left < rect.right &&
        rect.top < rect.bottom))
    return false;
  std::lock_guard<std::mutex> lk(mix_m);
  mix_alpha[input] = alpha;
  mix_rect[input] = rect;
  ApplyMix();
  return true;
}

// Under mix_m. Until the first input's size is known the inputs keep their
// own sizes at the top left.
void GstPlayer::ApplyMix() {
  if (!mixer) return;
  for (int n = 0; n < 2; ++n) {
    GstPad* pad = mixer_pads[n];
    g_object_set(pad, "alpha", mix_alpha[n], nullptr);
    if (mix_width <= 0 || mix_height <= 0) continue;
    const PictureRect& r = mix_rect[n];
    const auto x = static_cast<gint>(std::lround(r.left * mix_width));
    const auto y = static_cast<gint>(std::lround(r.top * mix_height));
    g_object_set(pad, "xpos", x, "ypos", y, "width", static_cast<gint>(std::lround(r.right * mix_width)) - x,
                 "height", static_cast<gint>(std::lround(r.bottom * mix_height)) - y, nullptr);
  }
}

OpenResult GstPlayer::OpenPictureInPicture(std::shared_ptr<BufferProvider> second, int64_t start_ns,
                                           std::string* error) {
  if (!buffer) {
    if (error) *error = "No buffer is open to show a picture in";
    return OpenResult::Failed;
  }
  const GstState target = GST_STATE_TARGET(pipeline.get());
  const int64_t at = Position().value_or(0);
  const OpenResult result = BuildBuffers(buffer, at, std::move(second), start_ns, error);
  if (result == OpenResult::Opened && target == GST_STATE_PLAYING && !Run(error)) return OpenResult::Failed;
  return result;
}

}  // namespace solvan::media::gst
