// Rectangle routines every drawing part of the screen engine shares: the
// edge form (left, top, right, bottom; right and bottom exclusive) and the
// size form (left, top, width, height) of one integer rectangle, growing,
// squaring, intersecting and aligning them, fitting a picture into a box,
// and the four filled triangles used as arrows. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "platform/gfx/types.h"

namespace solvan::gfx {
class Graphics;
class Pen;
class Brush;
}  // namespace solvan::gfx

// Edge form, as the window layer gives rectangles.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect&) const = default;
};
// Size form, as drawing calls take them.
using TGPRect = solvan::gfx::Rect;
using TGPRectF = solvan::gfx::RectF;

// Alignment kinds; any other value leaves a coordinate as it is.
enum TAlignKind : int { alNear = 0, alCenter = 1, alFar = 2 };
// Fit modes of pictures.
enum TFitMode : int { fmFit = 0, fmFitCrop = 1, fmStretch = 2, fmCStretch = 3 };

TGPRect RectToGPRect(const TRect& r);
TGPRect RectToGPRectInclusive(const TRect& r);
TRect GPRectToRect(const TGPRect& r);
TGPRectF MakeGPRectF(int32_t left, int32_t top, int32_t width, int32_t height);
void InflateGPRect(TGPRect& r, int32_t dx, int32_t dy);
void InflateGPRectF(TGPRectF& r, float dx, float dy);
inline bool SameGPRect(const TGPRect& a, const TGPRect& b) { return a == b; }
inline int32_t RectWidth(const TRect& r) { return r.Right - r.Left; }
inline int32_t RectHeight(const TRect& r) { return r.Bottom - r.Top; }
void SquareGPRect(TGPRect& r);
// Squares the rectangle about its centre along the longer direction; answers the side.
int32_t SquareGPRectCentered(TGPRect& r);
// All zero when the two do not overlap.
TGPRect IntersectGPRects(const TGPRect& a, const TGPRect& b);
void AlignRectHorizontally(int kind, const TRect& bounds, TRect& r);
void AlignGPRectHorizontally(int kind, const TGPRect& bounds, TGPRect& r);
void AlignGPRectVertically(int kind, const TGPRect& bounds, TGPRect& r);

// The destination of a picture of width x height in box. Fit keeps the whole
// picture inside, fitcrop and cstretch cover the box (the overflow is left to
// clipping), stretch distorts. A smaller picture keeps its size unless
// enlarge is on. A picture without area leaves dest as it was.
void FitImageRect(const TGPRect& box, int32_t width, int32_t height, int valign, int halign, bool enlarge,
                  int mode, TGPRect& dest);

// Triangles filling the rectangle: the brush fills first, then the pen
// outlines; either may be null.
void DrawRightTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                       const solvan::gfx::Brush* brush);
void DrawLeftTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                      const solvan::gfx::Brush* brush);
void DrawUpTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                    const solvan::gfx::Brush* brush);
void DrawDownTriangle(solvan::gfx::Graphics& g, const TGPRect& r, const solvan::gfx::Pen* pen,
                      const solvan::gfx::Brush* brush);
