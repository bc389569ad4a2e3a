/*
 * Paints the decoration around a piece of content and shrinks the given rectangle to the space
 * left inside. A resource item is read once into a frame object, which is either a glossy box
 * drawn from arcs and gradients or a background with an optional picture on top. Picture frames
 * ask a cache for a bitmap of the exact size, and frames with the same source text share its
 * bitmaps. These stay until the cache is destroyed, so a frame may keep a plain pointer to one as
 * long as the cache lives.
 */
#include "host/screens/frames/frame_resource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::screens::GlobalFrameCache;
using solvan::screens::ResourceText;

namespace gfx = solvan::gfx;

// Held through unique_ptr, so the bitmap addresses handed out stay valid when the vector grows.
struct TFrameCache::Entry {
  std::string Source;
  gfx::Bitmap Bitmap;
};

TFrameCache::TFrameCache() = default;
TFrameCache::~TFrameCache() = default;

TFrameCache& solvan::screens::GlobalFrameCache() {
  static TFrameCache cache;
  return cache;
}

gfx::Image* TFrameCache::GetFrameImage(TImageResource& image, const TGPRect& rect) {
  const int w = rect.width, h = rect.height;
  if (w <= 0 || h <= 0) return nullptr;
  Entry* larger = nullptr;
  int64_t best = 0;
  for (const auto& entry : entries_) {
    if (!SameText(entry->Source, image.Source())) continue;
    const int ew = entry->Bitmap.Width(), eh = entry->Bitmap.Height();
    if (ew == w && eh == h) return &entry->Bitmap;
    // An entry short in either dimension is passed over, so a cached bitmap is scaled down and not
    // up.
    if (ew < w || eh < h) continue;
    // For a request of 80 x 30, a 100 x 40 entry scores 20 * 10 = 200; on equal scores the later
    // entry wins.
    const int64_t waste = int64_t(ew - w) * (eh - h);
    if (!larger || waste <= best) {
      larger = entry.get();
      best = waste;
    }
  }
  const gfx::Image* picture = larger ? &larger->Bitmap : nullptr;
  if (!picture) {
    picture = image.GetImage();
    if (!picture || !picture->Ok() || picture->Width() <= 0 || picture->Height() <= 0) return nullptr;
    ++SourceDraws;
  }
  auto entry = std::unique_ptr<Entry>(new Entry{image.Source(), gfx::Bitmap(w, h)});
  {
    gfx::Graphics g(entry->Bitmap);
    g.SetPixelOffsetMode(gfx::PixelOffsetMode::None);
    g.SetSmoothingMode(gfx::SmoothingMode::HighQuality);
    g.SetCompositingQuality(gfx::CompositingQuality::HighQuality);
    g.SetInterpolationMode(gfx::InterpolationMode::Bicubic);
    DrawImageFitted(*picture, g, {0, 0, w, h}, nullptr, 0, 0, false, fmCStretch);
  }
  ++Renders;
  entries_.push_back(std::move(entry));
  return &entries_.back()->Bitmap;
}

TFrameResource::TFrameResource() = default;
TFrameResource::~TFrameResource() = default;

TGPRect TFrameResource::InnerRect(const TGPRect& r) const {
  const int pv = ResolveRelativeSize(r.height, Padding, 1), ph = ResolveRelativeSize(r.width, Padding, 1);
  const int top = ResolveRelativeSize(r.height, TopPadding, 1);
  const int bottom = ResolveRelativeSize(r.height, BottomPadding, 1);
  const int left = ResolveRelativeSize(r.width, LeftPadding, 1);
  const int right = ResolveRelativeSize(r.width, RightPadding, 1);
  // The common padding counts on both sides and the single ones add to it. Nothing is clamped: at
  // height 50, paddings of 5 twice, 10 at the top and 50 at the bottom give 50 - 10 - 10 - 50 =
  // -20.
  return {r.x + ph + left, r.y + pv + top, r.width - 2 * ph - left - right, r.height - 2 * pv - top - bottom};
}

void TFrameResource::Draw(gfx::Graphics& g, TGPRect& rect) {
  if (IsBriselFrame) {
    DrawBriselFrame(g, rect, BriselFolder, true, BriselHighlight, BriselRoundness, BriselColor);
  } else {
    PaintBackground(g, rect, Gradient.get(), nullptr, false, false, Border.get());
    if (Image && !image_failed_) {
      if (CachedImage && (CachedImage->Width() != rect.width || CachedImage->Height() != rect.height))
        CachedImage = nullptr;
      // The size test matters: GetFrameImage also answers null for an empty rectangle, which would
      // otherwise be taken for a picture that cannot be decoded and switch it off for good.
      if (!CachedImage && rect.width > 0 && rect.height > 0) {
        CachedImage = Cache->GetFrameImage(*Image, rect);
        if (!CachedImage) image_failed_ = true;
        // The cache holds what is needed now.
        Image->FreeImage();
      }
      if (CachedImage) g.DrawImage(*CachedImage, float(rect.x), float(rect.y));
    }
  }
  rect = InnerRect(rect);
}

int TFrameResource::GetBorderWidth() const {
  return Border && Border->Pen ? int(std::trunc(Border->Pen->Width())) : 0;
}

// The colour attribute alone decides the kind of frame. Parts are looked up without defaults, so a
// picture name that is not found leaves Image null and Draw skips it.
std::unique_ptr<TFrameResource> GetFrameResource(const TResourceStack& stack, std::string_view name,
                                                 bool use_defaults) {
  ComPtr<TDictionary> item = LookupResource(stack, name, "frame", "", use_defaults);
  if (!item) return nullptr;
  auto frame = std::make_unique<TFrameResource>();
  const std::string brisel = ResourceText(*item, "brisel_frame_color");
  frame->IsBriselFrame = !Trim(brisel).empty();
  if (frame->IsBriselFrame) {
    // The glossy box draws nothing else, so the other parts are not loaded.
    frame->BriselColor = GetColorResource(stack, brisel, false);
    frame->BriselRoundness = VarToIntDef(item->GetValue("brisel_frame_roundness"), 10);
    frame->BriselHighlight = VarToBoolDef(item->GetValue("brisel_frame_highlight"), true);
    frame->BriselFolder = SameText(Trim(ResourceText(*item, "brisel_frame_type")), "folder");
  } else {
    const std::string image = ResourceText(*item, "image");
    if (!image.empty()) frame->Image = LoadImageResource(stack, image, false);
    frame->Border = GetBorderResource(stack, ResourceText(*item, "border"), false);
    frame->Gradient = GetGradientResource(stack, ResourceText(*item, "gradient"), false);
  }
  // Read for both kinds, since Draw ends with InnerRect either way.
  frame->Padding = StrToFloatDot(ResourceText(*item, "padding"));
  frame->TopPadding = StrToFloatDot(ResourceText(*item, "top_padding"));
  frame->BottomPadding = StrToFloatDot(ResourceText(*item, "bottom_padding"));
  frame->LeftPadding = StrToFloatDot(ResourceText(*item, "left_padding"));
  frame->RightPadding = StrToFloatDot(ResourceText(*item, "right_padding"));
  return frame;
}

gfx::ARGB LightenColor(gfx::ARGB color, double factor) {
  auto channel = [factor](uint8_t v) {
    const double c = std::trunc(v + v * factor);
    // Clamped while still a double, as converting a negative double to an unsigned type is
    // undefined: 48 with factor -2 gives -48, then 0.
    return uint32_t(std::clamp(c, 0.0, 255.0));
  };
  return (color & 0xFF000000u) | (channel(gfx::RedOf(color)) << 16) | (channel(gfx::GreenOf(color)) << 8) |
         channel(gfx::BlueOf(color));
}

// The roundness is the side of the box each corner arc is drawn in, so 10 gives corners of radius
// 5. Outline and fill share one path, which runs clockwise from the top-left corner.
void DrawBriselFrame(gfx::Graphics& g, const TGPRect& rect, bool folder, bool outline, bool highlight,
                     int32_t roundness, gfx::ARGB color) {
  const gfx::SmoothingMode saved = g.GetSmoothingMode();
  g.SetSmoothingMode(gfx::SmoothingMode::AntiAlias);
  const float L = float(rect.x), T = float(rect.y);
  const float R = float(rect.x + rect.width - 1), B = float(rect.y + rect.height - 1);
  // An arc needs a box; a zero roundness draws the smallest one.
  const float r = float(std::max(roundness, 1));

  gfx::GraphicsPath path;
  if (folder) {
    const float M = L + float(int(R - L) / 2);
    path.AddArc(L, T, r, r, 180, 90);
    path.AddLine(L + r / 2, T, M, T);
    path.AddArc(M, T, r, r, 270, 45);
    // The end of that arc, 45 degrees past the top of its ellipse.
    const float ex = M + r / 2 + float(r / 2 * std::cos(std::numbers::pi / 4));
    // Subtracted because y grows downward. With M = 99, T = 0 and r = 10 the arc ends near (107.5,
    // 1.5), and the slope then runs to (113.5, 12).
    const float ey = T + r / 2 - float(r / 2 * std::sin(std::numbers::pi / 4));
    path.AddLine(ex, ey, ex + 6, T + 12);
    path.AddLine(ex + 6, T + 12, R - r, T + 12);
    path.AddArc(R - r, T + 12, r, r, 270, 90);
  } else {
    path.AddArc(L, T, r, r, 180, 90);
    path.AddArc(R - r, T, r, r, 270, 90);
  }
  path.AddArc(R - r, B - r, r, r, 0, 90);
  path.AddArc(L, B - r, r, r, 90, 90);
  path.CloseFigure();

  const gfx::ARGB light = LightenColor(color, 0.4), dark = LightenColor(color, -0.4);
  gfx::RectF fill_rect{L, T, R - L, B - T};
  // Growing the gradient by 15 on each side keeps the pure end colours outside the shape: a box 59
  // high spans 15/89 to 74/89 of it, about 17 % to 83 %.
  fill_rect = {fill_rect.x - 15, fill_rect.y - 15, fill_rect.width + 30, fill_rect.height + 30};
  const gfx::LinearGradientBrush fill(fill_rect, light, dark, gfx::LinearGradientMode::Vertical);
  // Drawn before the fill, which covers the inner part of the line.
  if (outline) g.DrawPath(gfx::Pen(LightenColor(color, -0.8), 1), path);
  g.FillPath(fill, path);

  if (highlight && !folder) {
    // At least 1, so the gradient has a height even for a small r; r = 10 gives 3.
    const float band = float(std::max(int(r) / 3, 1));
    gfx::GraphicsPath top;
    // Sweeping 65 of the corner's 90 degrees keeps the strip thin: for r = 10 it reaches about 2.9
    // down, just inside the band of 3.
    top.AddArc(L + 1, T + 1, r, r, -155, 65);
    top.AddLine(R - r - 1, T + 1, R - r - 1, T + 1);
    top.AddArc(R - r - 1, T + 1, r, r, -90, 65);
    gfx::LinearGradientBrush shine({L + 1, T + 1, R - L - 2, band}, 0x8CFFFFFF, 0x00FFFFFF,
                                   gfx::LinearGradientMode::Vertical);
    shine.SetWrapMode(gfx::WrapMode::TileFlipX);
    g.FillPath(shine, top);

    gfx::GraphicsPath bottom;
    bottom.AddArc(R - r - 1, B - r - 1, r, r, 25, 65);
    bottom.AddLine(L + r + 1, B - 1, L + r + 1, B - 1);
    bottom.AddArc(L + 1, B - r - 1, r, r, 90, 65);
    gfx::LinearGradientBrush shade({L + 1, B - r - 1, R - L - 2, band}, 0x00000000, 0x32000000,
                                   gfx::LinearGradientMode::Vertical);
    shade.SetWrapMode(gfx::WrapMode::TileFlipX);
    g.FillPath(shade, bottom);
  }
  g.SetSmoothingMode(saved);
}
