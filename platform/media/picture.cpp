// The picture controls ("videobalance") and the overlay laid over the whole
// picture ("overlaycomposition"), in the video branch of a player made with
// picture controls.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

#include "platform/media/gst_player.h"

namespace solvan::media::gst {

namespace {

// Our scale of each control and the element's property it maps onto,
// linearly, with that property's own range.
struct ControlScale {
  const char* property;
  float minimum, maximum, default_value;
  double element_minimum, element_maximum;
};
// PictureControl values index this table, and NewPictureChain walks it in step with picture[], so
// the rows must stay in the order of that enum.
constexpr ControlScale kScales[] = {
    {"brightness", -100, 100, 0, -1, 1},
    {"contrast", 0, 200, 100, 0, 2},
    {"hue", -180, 180, 0, -1, 1},
    {"saturation", 0, 200, 100, 0, 2},
};

const ControlScale& ScaleOf(PictureControl kind) { return kScales[static_cast<int>(kind)]; }

// Contrast 150 becomes 0 + 150 * 2 / 200 = 1.5, and hue -90 becomes -1 + 90 * 2 / 360 = -0.5. The
// result has to stay a double, since g_object_set reads it from variable arguments by the
// property's type.
double ToElement(const ControlScale& s, float value) {
  return s.element_minimum + (value - s.minimum) * (s.element_maximum - s.element_minimum) / (s.maximum - s.minimum);
}

// Called on the streaming thread for a frame. The signal takes over the reference Draw returns;
// null leaves the frame as it is.
GstVideoOverlayComposition* OnDrawThunk(GstElement*, GstSample* sample, gpointer self) {
  return static_cast<GstPlayer*>(self)->Draw(sample);
}

}  // namespace

// videoconvert ! RGB ! videobalance ! overlaycomposition as one bin, or null.
GstElement* GstPlayer::NewPictureChain() {
  // Callers take null as "no chain" and link or play without one.
  if (!options.picture_controls) return nullptr;
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* rgb = gst_element_factory_make("capsfilter", nullptr);
  GstElement* video_balance = gst_element_factory_make("videobalance", nullptr);
  GstElement* composition = gst_element_factory_make("overlaycomposition", nullptr);
  // New elements carry a floating reference, which must be sunk before the unref can free them.
  // With balance left null, SetPictureControl still stores values.
  if (!convert || !rgb || !video_balance || !composition) {
    for (GstElement* e : {convert, rgb, video_balance, composition})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  // In RGB, so the overlay's alpha blends the colours the viewer sees.
  GstCaps* caps = gst_caps_from_string(G_BYTE_ORDER == G_LITTLE_ENDIAN ? "video/x-raw,format=BGRx"
                                                                       : "video/x-raw,format=xRGB");
  g_object_set(rgb, "caps", caps, nullptr);
  gst_caps_unref(caps);
  GstElement* bin = gst_bin_new("Picture");
  gst_bin_add_many(GST_BIN(bin), convert, rgb, video_balance, composition, nullptr);
  gst_element_link_many(convert, rgb, video_balance, composition, nullptr);
  // The bin needs pads of its own to be linked like a single element. The ghost pads hold their
  // targets, so the references taken here are dropped again.
  GstPad* in = gst_element_get_static_pad(convert, "sink");
  GstPad* out = gst_element_get_static_pad(composition, "src");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
  gst_object_unref(in);
  gst_object_unref(out);
  // The values live in the player, not in the element, so settings made before this chain existed,
  // or on an earlier one, carry over.
  for (int k = 0; k < 4; ++k)
    g_object_set(video_balance, kScales[k].property, ToElement(kScales[k], picture[k]), nullptr);
  g_signal_connect(composition, "draw", G_CALLBACK(&OnDrawThunk), this);
  // Borrowed from the bin; TearDown sets it to null before the pipeline goes.
  balance = video_balance;
  return bin;
}

// Out-of-range values are clamped, not refused: brightness 150 is held as 100 and reaches the
// element as 1. Without a chain the value waits in picture[] for the next one.
bool GstPlayer::SetPictureControl(PictureControl kind, float value) {
  if (!options.picture_controls) return false;
  const ControlScale& s = ScaleOf(kind);
  const float held = std::clamp(value, s.minimum, s.maximum);
  picture[static_cast<int>(kind)] = held;
  if (balance) g_object_set(balance, s.property, ToElement(s, held), nullptr);
  return true;
}

bool GstPlayer::GetPictureControl(PictureControl kind, PictureControlRange& range) const {
  if (!options.picture_controls) return false;
  const ControlScale& s = ScaleOf(kind);
  range = {s.minimum, s.maximum, s.default_value, 1, picture[static_cast<int>(kind)]};
  return true;
}

// Copies the picture, so the caller keeps its pixels. Draw declares them premultiplied, and stride
// counts bytes.
bool GstPlayer::SetOverlay(const uint8_t* argb, int width, int height, int stride, int canvas_width,
                           int canvas_height, double alpha) {
  if (!options.picture_controls || !argb || width <= 0 || height <= 0 || stride < width * 4 || canvas_width <= 0 ||
      canvas_height <= 0)
    return false;
  // The picture at the canvas's top left, clear beyond it.
  std::vector<uint8_t> canvas(static_cast<size_t>(canvas_width) * canvas_height * 4, 0);
  // Cropped to the canvas: a picture 400 wide on a canvas 320 wide copies 320 * 4 = 1280 bytes a
  // row.
  const int rows = std::min(height, canvas_height), row_bytes = std::min(width, canvas_width) * 4;
  for (int y = 0; y < rows; ++y)
    std::memcpy(canvas.data() + static_cast<size_t>(y) * canvas_width * 4, argb + static_cast<size_t>(y) * stride,
                static_cast<size_t>(row_bytes));
  // Taken after the copying, so a Draw on the streaming thread waits for the swap alone.
  std::lock_guard<std::mutex> lk(overlay_m);
  overlay_pixels = std::move(canvas);
  overlay_width = canvas_width;
  overlay_height = canvas_height;
  overlay_alpha = std::clamp(alpha, 0.0, 1.0);
  // The cached composition shows the old pixels. Frames that already got it hold their own
  // reference.
  if (overlay_made) gst_video_overlay_composition_unref(overlay_made);
  overlay_made = nullptr;
  return true;
}

void GstPlayer::ClearOverlay() {
  std::lock_guard<std::mutex> lk(overlay_m);
  overlay_pixels.clear();
  if (overlay_made) gst_video_overlay_composition_unref(overlay_made);
  overlay_made = nullptr;
}

// The overlay for a frame: made once for each picture and frame size.
GstVideoOverlayComposition* GstPlayer::Draw(GstSample* sample) {
  GstVideoInfo info;
  GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
  if (!caps || !gst_video_info_from_caps(&info, caps)) return nullptr;
  std::lock_guard<std::mutex> lk(overlay_m);
  if (overlay_pixels.empty()) return nullptr;
  // The rectangle was stretched to the old frame size, so it cannot serve the new one.
  if (overlay_made && (overlay_frame_w != info.width || overlay_frame_h != info.height)) {
    gst_video_overlay_composition_unref(overlay_made);
    overlay_made = nullptr;
  }
  if (!overlay_made) {
    // A copy, because SetOverlay may replace overlay_pixels while a frame still uses this buffer.
    GstBuffer* buffer = gst_buffer_new_memdup(overlay_pixels.data(), overlay_pixels.size());
    gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB,
                              static_cast<guint>(overlay_width), static_cast<guint>(overlay_height));
    // The whole canvas is stretched over the whole frame: 640x480 on 1920x1080 grows 3 times
    // across and 2.25 times down.
    GstVideoOverlayRectangle* rect = gst_video_overlay_rectangle_new_raw(
        buffer, 0, 0, static_cast<guint>(info.width), static_cast<guint>(info.height),
        GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
    gst_buffer_unref(buffer);
    gst_video_overlay_rectangle_set_global_alpha(rect, static_cast<gfloat>(overlay_alpha));
    overlay_made = gst_video_overlay_composition_new(rect);
    gst_video_overlay_rectangle_unref(rect);
    overlay_frame_w = info.width;
    overlay_frame_h = info.height;
  }
  // One reference stays with the cache, the other goes to the caller.
  return gst_video_overlay_composition_ref(overlay_made);
}

}  // namespace solvan::media::gst
