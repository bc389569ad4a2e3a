/*
 * Converts integer rectangles between edge and size form, grows, squares, intersects and aligns
 * them, works out where a picture goes in a box, and draws arrow triangles. The size-form
 * alignments and FitImageRect share AlignSpan, which places one coordinate at a time and reports
 * whether it knew the alignment kind. The triangle functions differ just in the corners they pick
 * from a TriangleFrame; DrawTriangle does the painting. No state is kept between calls: results
 * are returned or written to the rectangle passed by reference.
 */
#include "host/screens/resources/geometry.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/graphics.h"

TGPRect RectToGPRect(const TRect& r) { return {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top}; }

// One less in each direction, for outlines whose far edge is drawn at x + width: edges 0 to 10
// give width 9, so that edge falls on pixel 9, the last one inside. An empty rectangle comes out
// with size -1.
TGPRect RectToGPRectInclusive(const TRect& r) {
  return {r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1};
}

TRect GPRectToRect(const TGPRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

TGPRectF MakeGPRectF(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {float(left), float(top), float(width), float(height)};
}

// Width and height change by twice the amount, which keeps the centre: x 5, width 10 and dx 2 give
// x 3, width 14. Negative amounts shrink, without a stop at zero.
void InflateGPRect(TGPRect& r, int32_t dx, int32_t dy) {
  r.x -= dx;
  r.y -= dy;
  r.width += 2 * dx;
  r.height += 2 * dy;
}

void InflateGPRectF(TGPRectF& r, float dx, float dy) {
  r.x -= dx;
  r.y -= dy;
  r.width += 2 * dx;
  r.height += 2 * dy;
}

// The top left corner stays where it is, unlike in SquareGPRectCentered.
void SquareGPRect(TGPRect& r) { r.width = r.height = std::min(r.width, r.height); }

int32_t SquareGPRectCentered(TGPRect& r) {
  const int32_t side = std::min(r.width, r.height);
  // A 10 x 4 rectangle at x 0 becomes 4 x 4 at x 3. When the difference is odd the halving rounds
  // down, leaving the spare pixel on the right or bottom.
  if (r.width > side)
    r.x += (r.width - side) / 2;
  else
    r.y += (r.height - side) / 2;
  r.width = r.height = side;
  return side;
}

TGPRect IntersectGPRects(const TGPRect& a, const TGPRect& b) {
  // 64-bit sums, because x + width can exceed the 32-bit range for rectangles near its end.
  const int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int64_t right = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
  const int64_t bottom = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
  // Rectangles that merely touch share no pixel and count as not overlapping.
  if (right <= left || bottom <= top) return {};
  return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

void AlignRectHorizontally(int kind, const TRect& bounds, TRect& r) {
  const int32_t width = r.Right - r.Left;
  switch (kind) {
    case alNear: r.Left = bounds.Left; break;
    case alCenter: r.Left = bounds.Left + (RectWidth(bounds) - width) / 2; break;
    case alFar: r.Left = bounds.Right - width; break;
    default: return;
  }
  // Uses the width taken before Left moved, so the rectangle shifts without changing size.
  r.Right = r.Left + width;
}

namespace {

// One coordinate of a span of `size` aligned in the span (start, extent).
bool AlignSpan(int kind, int32_t start, int32_t extent, int32_t size, int32_t& pos) {
  // False leaves pos untouched and lets the caller choose: the AlignGPRect functions ignore it and
  // keep the old coordinate, FitImageRect falls back to the box edge. A size above the extent
  // centres with an equal overhang, so 200 in 100 starts at -50.
  switch (kind) {
    case alNear: pos = start; return true;
    case alCenter: pos = start + (extent - size) / 2; return true;
    case alFar: pos = start + extent - size; return true;
    default: return false;
  }
}

// Nearest integer, halves to the even neighbour.
int32_t RoundEven(double v) { return int32_t(std::nearbyint(v)); }

}  // namespace

void AlignGPRectHorizontally(int kind, const TGPRect& bounds, TGPRect& r) {
  AlignSpan(kind, bounds.x, bounds.width, r.width, r.x);
}

void AlignGPRectVertically(int kind, const TGPRect& bounds, TGPRect& r) {
  AlignSpan(kind, bounds.y, bounds.height, r.height, r.y);
}

void FitImageRect(const TGPRect& box, int32_t width, int32_t height, int valign, int halign, bool enlarge,
                  int mode, TGPRect& dest) {
  if (width <= 0 || height <= 0) return;
  int32_t w = width, h = height;
  if (mode == fmStretch) {
    w = box.width;
    h = box.height;
  } else if (width > box.width || height > box.height || enlarge) {
    // A box without height has no ratio; 1.0 avoids the division by zero.
    const double d = box.height == 0 ? 1.0 : double(box.width) / box.height;
    const double e = double(width) / height;
    // Compares the proportions of picture (e) and box (d). For 200 x 100 in a 100 x 100 box, e is
    // 2 and d is 1: fit fills the width and gives 100 x 50, the covering modes fill the height and
    // give 200 x 100.
    const bool fill_width = mode == fmFit ? e > d : d > e;
    if (fill_width) {
      w = box.width;
      h = RoundEven(box.width / e);
    } else {
      w = RoundEven(box.height * e);
      h = box.height;
    }
  }
  dest.width = w;
  dest.height = h;
  if (!AlignSpan(halign, box.x, box.width, w, dest.x)) dest.x = box.x;
  if (!AlignSpan(valign, box.y, box.height, h, dest.y)) dest.y = box.y;
}

namespace {

using solvan::gfx::PointF;

// CloseFigure adds the third side and joins it to the first, so the outline has three proper
// corners.
void DrawTriangle(solvan::gfx::Graphics& g, PointF a, PointF b, PointF c, const solvan::gfx::Pen* pen,
                  const solvan::gfx::Brush* brush) {
  solvan::gfx::GraphicsPath path;
  path.AddLine(a, b);
  path.AddLine(b, c);
  path.CloseFigure();
  if (brush) g.FillPath(*brush, path);
  if (pen) g.DrawPath(*pen, path);
}

// Corner coordinates on the last pixels inside the rectangle, hence the - 1. The midpoints are
// halved as integers before the conversion, so tips sit on whole pixels: y 0 and height 10 give
// middle 4.
struct TriangleFrame {
  float left, top, right, bottom, middle, centre;
  explicit TriangleFrame(const TGPRect& r)
      : left(float(r.x)), top(float(r.y)), right(float(r.x + r.width - 1)), bottom(float(r.y + r.height - 1)),
        middle(float(r.y + (r.height - 1) / 2)), centre(float((2 * r.x + r.width - 1) / 2)) {}
};

}  // namespace

void DrawRightTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                       const solvan::gfx::Brush* brush) {
  const TriangleFrame f(r);
  DrawTriangle(g, {f.left, f.top}, {f.left, f.bottom}, {f.right, f.middle}, pen, brush);
}

void DrawLeftTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                      const solvan::gfx::Brush* brush) {
  const TriangleFrame f(r);
  DrawTriangle(g, {f.right, f.top}, {f.right, f.bottom}, {f.left, f.middle}, pen, brush);
}

void DrawUpTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                    const solvan::gfx::Brush* brush) {
  const TriangleFrame f(r);
  DrawTriangle(g, {f.left, f.bottom}, {f.right, f.bottom}, {f.centre, f.top}, pen, brush);
}

void DrawDownTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                      const solvan::gfx::Brush* brush) {
  const TriangleFrame f(r);
  DrawTriangle(g, {f.left, f.top}, {f.right, f.top}, {f.centre, f.bottom}, pen, brush);
}
