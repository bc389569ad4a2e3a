#pragma once
// Inside the drawing layer only: the pixel store behind Image and the access
// the other parts of the layer have to it.
//
// A frame holds width*4-byte rows of native 32-bit 0xAARRGGBB words (cairo's
// ARGB32 layout on this little-endian machine). Decoded pictures keep straight
// (non-premultiplied) pixels so GetPixel returns exactly what the file holds;
// drawing uses a premultiplied copy made once on first use. Pictures without
// transparency need no copy: both forms are the same bytes.

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/image.h"

namespace solvan::gfx::detail {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel words are stored little-endian");

// Pixel memory: count words, cleared to 0 when zero; nullptr when the memory
// is not there. Buffers of a large size come from (and go back to) a small
// pool of recently freed ones, so that the next picture of the same size
// reuses pages that are already mapped.
uint32_t* AllocatePixels(size_t count, bool zero);
void ReleasePixels(uint32_t* pixels, size_t count);

struct PixelDeleter {
  size_t count = 0;
  void operator()(uint32_t* p) const { ReleasePixels(p, count); }
};
using PixelPtr = std::unique_ptr<uint32_t[], PixelDeleter>;

inline PixelPtr NewPixels(size_t count, bool zero) {
  return PixelPtr(AllocatePixels(count, zero), PixelDeleter{count});
}

inline uint32_t Mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 0x80;
  return ((t >> 8) + t) >> 8;
}

inline uint32_t PremultiplyPixel(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  return (a << 24) | (Mul255((p >> 16) & 0xFF, a) << 16) | (Mul255((p >> 8) & 0xFF, a) << 8) |
         Mul255(p & 0xFF, a);
}

inline uint32_t UnpremultiplyPixel(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  auto un = [a](uint32_t c) {
    uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255u : v;
  };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

struct Frame {
  int width = 0;
  int height = 0;
  PixelPtr pixels;
  bool premultiplied = true;  // false: straight pixels
  bool opaque = false;        // every alpha is 255, so both forms agree
  int delay_ms = 0;
  std::atomic<int> writers{0};  // Graphics objects drawing on it right now

  // nullptr when the memory is not there. zero: cleared to transparent.
  static std::shared_ptr<Frame> Create(int width, int height, bool zero);
  std::shared_ptr<Frame> Copy() const;

  size_t Count() const { return size_t(width) * size_t(height); }
  int Stride() const { return width * 4; }
  uint32_t* Row(int y) const { return pixels.get() + size_t(y) * size_t(width); }

  // Scans the alpha bytes and sets opaque.
  void DetectOpaque();
  // Turns the pixels into the premultiplied form in place.
  void MakePremultiplied();
  // Turns the pixels into the straight form in place.
  void MakeStraight();
  // A surface over the premultiplied pixels (made once for straight frames
  // with transparency). The caller destroys it and keeps the frame alive
  // while the surface is used.
  cairo_surface_t* CreateSurface() const;
  // Straight pixel at (x, y).
  uint32_t StraightAt(int x, int y) const;

 private:
  mutable std::mutex premul_mu_;
  mutable PixelPtr premul_;
};

// A frame of straight R, G, B(, A) bytes, channels bytes a pixel.
std::shared_ptr<Frame> FrameFromBytes(int width, int height, const uint8_t* bytes, int stride, int channels,
                                      bool alpha);

struct ImageAccess {
  static Image Make(std::vector<std::shared_ptr<Frame>> frames, ImageFormat format, int original_width,
                    int original_height, std::shared_ptr<const std::vector<uint8_t>> source);
  static Image Error(Status status);
  // The active frame for reading (nullptr in the error state).
  static std::shared_ptr<Frame> Read(const Image& image);
  // The active frame, unshared and premultiplied, for drawing on; the image
  // forgets its encoded bytes. nullptr in the error state or without memory.
  static std::shared_ptr<Frame> Write(Image& image);
  static const std::shared_ptr<const std::vector<uint8_t>>& Source(const Image& image) { return image.source_; }
};

// Decoders and encoders (decode.cpp, encode.cpp).
// owner, when given, holds data; a JPEG keeps it (or a copy) for lossless
// transforms.
Image Decode(const uint8_t* data, size_t size, const DecodeOptions& options,
             std::shared_ptr<const std::vector<uint8_t>> owner);
Status Encode(const Image& image, std::vector<uint8_t>& out, const ImageCodecInfo& encoder,
              const EncoderParameters& params);

}  // namespace solvan::gfx::detail
