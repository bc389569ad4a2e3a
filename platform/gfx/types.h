#pragma once
// Geometry, colours and the mode enumerations of the drawing layer. Light on
// purpose: every header of the layer includes it and nothing else of cairo.
//
// Coordinates are float pixels at 96 dpi. Rectangles are (x, y, width,
// height). Colours are non-premultiplied 0xAARRGGBB values.

#include <cstdint>

namespace solvan::gfx {

using ARGB = uint32_t;

constexpr ARGB MakeARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
}
constexpr uint8_t AlphaOf(ARGB c) { return uint8_t(c >> 24); }
constexpr uint8_t RedOf(ARGB c) { return uint8_t(c >> 16); }
constexpr uint8_t GreenOf(ARGB c) { return uint8_t(c >> 8); }
constexpr uint8_t BlueOf(ARGB c) { return uint8_t(c); }

struct PointF {
  float x = 0, y = 0;
};

struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
  float Right() const { return x + width; }
  float Bottom() const { return y + height; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const RectF&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  operator RectF() const { return {float(x), float(y), float(width), float(height)}; }
  bool operator==(const Rect&) const = default;
};

// An affine transform: a point (x, y) maps to
// (xx*x + xy*y + x0, yx*x + yy*y + y0).
struct Matrix {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  double OffsetX() const { return x0; }
  double OffsetY() const { return y0; }
  bool operator==(const Matrix&) const = default;
};

// Prepend applies the new transform before the current one (in the drawing's
// own coordinates), Append after it (in device coordinates).
enum class MatrixOrder { Prepend = 0, Append = 1 };

// The numeric values are those the screen code sets (for example smoothing 3,
// pixel offset 3, text hint 4, compositing quality 2).
enum class SmoothingMode { Default = 0, HighSpeed = 1, HighQuality = 2, None = 3, AntiAlias = 4 };
enum class PixelOffsetMode { Default = 0, HighSpeed = 1, HighQuality = 2, None = 3, Half = 4 };
enum class TextRenderingHint {
  SystemDefault = 0, SingleBitPerPixelGridFit = 1, SingleBitPerPixel = 2,
  AntiAliasGridFit = 3, AntiAlias = 4, ClearTypeGridFit = 5
};
enum class CompositingQuality { Default = 0, HighSpeed = 1, HighQuality = 2, GammaCorrected = 3, AssumeLinear = 4 };
enum class CompositingMode { SourceOver = 0, SourceCopy = 1 };
enum class InterpolationMode {
  Default = 0, LowQuality = 1, HighQuality = 2, Bilinear = 3, Bicubic = 4,
  NearestNeighbor = 5, HighQualityBilinear = 6, HighQualityBicubic = 7
};
enum class CombineMode { Replace = 0, Intersect = 1 };
enum class FillMode { Alternate = 0, Winding = 1 };
enum class WrapMode { Tile = 0, TileFlipX = 1, TileFlipY = 2, TileFlipXY = 3, Clamp = 4 };
enum class LinearGradientMode { Horizontal = 0, Vertical = 1, ForwardDiagonal = 2, BackwardDiagonal = 3 };
enum class DashStyle { Solid = 0, Dash = 1, Dot = 2, DashDot = 3 };
enum class PenAlignment { Center = 0, Inset = 1 };
enum class RotateFlipType { RotateNoneFlipNone = 0, Rotate90FlipNone = 1, Rotate180FlipNone = 2, Rotate270FlipNone = 3 };

// Why an image or a call failed; Ok is 0.
enum class Status {
  Ok = 0,
  InvalidParameter,
  OutOfMemory,
  FileNotFound,
  UnknownImageFormat,
  TooLarge,       // over the pixel or byte limit for pictures from outside
  CorruptData,    // the bytes do not decode
  NotSupported,   // no encoder, or a lossless transform that would lose edges
  WriteFailed,
};

const char* StatusText(Status s);

}  // namespace solvan::gfx
