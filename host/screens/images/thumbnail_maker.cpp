/*
 * Scales pictures to thumbnail size and hands out the object that does so. A file request becomes
 * a resource, then a placement worked out from the source size, then a smooth redraw at that size.
 * Which maker callers get depends on a process-wide factory function, guarded by a lock, with
 * TDefaultMaker as the fallback.
 */
#include "host/screens/images/thumbnail_maker.h"

#include <mutex>

#include "host/screens/resources/geometry.h"
#include "host/screens/images/image_resource.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::screens::FitAndResizeImage;
using solvan::screens::ResizeImage;
using solvan::screens::SourcePictureHeight;
using solvan::screens::SourcePictureWidth;

namespace gfx = solvan::gfx;

gfx::Image solvan::screens::ResizeImage(const gfx::Image& image, int width, int height) {
  gfx::Bitmap result(width, height);
  // A bitmap that could not be created is returned as it is, so the caller learns of the failure
  // through Ok.
  if (!result.Ok()) return result;
  gfx::Graphics g(result);
  g.SetInterpolationMode(gfx::InterpolationMode::HighQualityBicubic);
  g.DrawImage(image, gfx::RectF{0, 0, float(width), float(height)});
  return result;
}

namespace {

// Both sides must have shrunk, as from 4000 x 3000 to 1000 x 750; otherwise the current size
// counts as the true one.
bool DecodedReduced(const gfx::Image& image) {
  return image.OriginalWidth() > image.Width() && image.OriginalHeight() > image.Height();
}

}  // namespace

int solvan::screens::SourcePictureWidth(const gfx::Image& image) {
  return DecodedReduced(image) ? image.OriginalWidth() : image.Width();
}

int solvan::screens::SourcePictureHeight(const gfx::Image& image) {
  return DecodedReduced(image) ? image.OriginalHeight() : image.Height();
}

gfx::Image solvan::screens::FitAndResizeImage(const gfx::Image& image, const TImageFormatResource& format, int width, int height,
                             gfx::Rect& placement) {
  // Fits with the size before any reduced decoding. A 400 x 300 source decoded at 100 x 75 must
  // fill 200 x 150 of a 200 x 200 box even when enlarging is off; its decoded size would leave it
  // at 100 x 75.
  FitImageRect(gfx::Rect{0, 0, width, height}, SourcePictureWidth(image), SourcePictureHeight(image), format.VAlign,
               format.HAlign, format.Enlarge, format.Mode, placement);
  return ResizeImage(image, placement.width, placement.height);
}

gfx::Image TDefaultMaker::MakeFromImage(const std::string&, const gfx::Image& image, int width, int height) {
  return ResizeImage(image, width, height);
}

gfx::Image TDefaultMaker::MakeFromResource(TImageResource& resource, const TImageFormatResource& format, int width,
                                           int height, gfx::Rect& placement) {
  return FitAndResizeImage(*resource.GetImageAtLeast(width, height), format, width, height, placement);
}

gfx::Image TDefaultMaker::MakeFromFile(const std::string& file_name, int mode, int width, int height,
                                       gfx::Rect& placement) {
  auto resource = TImageResource::CreateFromSource(file_name);
  TImageFormatResource format = TImageFormatResource::CreateDefault();
  // The rest stays at the defaults: enlarging allowed and centred both ways.
  format.Mode = uint8_t(mode);
  // Through the interface, so that a storing maker derived from this one
  // stores the result.
  return MakeFromResource(*resource, format, width, height, placement);
}

namespace {

std::mutex g_source_lock;
TThumbnailMakerSource g_source;

}  // namespace

void solvan::screens::SetThumbnailMakerSource(TThumbnailMakerSource source) {
  // An empty function brings back the default maker.
  std::lock_guard lock(g_source_lock);
  g_source = std::move(source);
}

ComPtr<IThumbnailMaker> solvan::screens::GetThumbnailMaker() {
  TThumbnailMakerSource source;
  {
    std::lock_guard lock(g_source_lock);
    // Copied under the lock but called after its release, so a factory that itself calls
    // SetThumbnailMakerSource does not deadlock.
    source = g_source;
  }
  // A factory may return null to decline; the caller then gets a new default maker.
  if (source)
    if (ComPtr<IThumbnailMaker> maker = source()) return maker;
  return MakeCom<TDefaultMaker>();
}
