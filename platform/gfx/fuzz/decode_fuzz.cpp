// Bytes from outside to a picture: every decoder behind Image::FromBytes, at
// full and at reduced size, then every frame read and drawn.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/gfx.h"

namespace gfx = solvan::gfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const gfx::DecodeOptions& options : {gfx::DecodeOptions{}, gfx::DecodeOptions::AtLeast(8, 8)}) {
    gfx::Image img = gfx::Image::FromBytes(data, size, options);
    if (!img.Ok()) continue;
    gfx::Bitmap target(16, 16);
    gfx::Graphics g(target);
    g.SetInterpolationMode(gfx::InterpolationMode::HighQualityBicubic);
    uint32_t sum = 0;
    for (int i = 0; i < img.FrameCount(); ++i) {
      img.SelectActiveFrame(i);
      sum += img.GetPixel(img.Width() - 1, img.Height() - 1) + uint32_t(img.FrameDelay(i));
      g.DrawImage(img, gfx::RectF{0, 0, 16, 16});
    }
    if (sum == 0x12345678u) target.SetPixel(0, 0, sum);
  }
  return 0;
}
