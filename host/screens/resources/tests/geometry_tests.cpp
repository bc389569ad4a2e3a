/*
 * Pins down the rectangle arithmetic behind picture placement and alignment, and the filled
 * triangles drawn from the same kind of box. Picture fitting, alignment and triangles run from
 * tables, so a failing row reports its name or kind; the other checks state their values in place.
 * A TGPRect reads x, y, width, height, while a TRect reads left, top, right, bottom, so the same
 * four numbers mean different boxes.
 */
#include "host/screens/resources/geometry.h"

#include <gtest/gtest.h>

#include "platform/gfx/graphics.h"

namespace {

struct FitCase {
  const char* name;
  TGPRect box;
  int w, h;
  bool enlarge;
  int mode;
  TGPRect expected;
};

// Fit takes the smaller scale and fitcrop the larger. For 400x300 in 200x200, fit uses 1/2, giving
// 200x150 at y (200-150)/2 = 25; fitcrop uses 2/3, giving 267x200 at x (200-267)/2 = -33.5, cut to
// -33.
TEST(GeometryTest, FitImageRect) {
  const FitCase cases[] = {
      {"fit keeps the whole picture", {0, 0, 200, 200}, 400, 300, false, fmFit, {0, 25, 200, 150}},
      {"fitcrop covers the box, half of -67 rounds toward zero", {0, 0, 200, 200}, 400, 300, false, fmFitCrop,
       {-33, 0, 267, 200}},
      {"cstretch places like fitcrop", {0, 0, 200, 200}, 400, 300, false, fmCStretch, {-33, 0, 267, 200}},
      {"stretch takes the box", {10, 20, 200, 100}, 400, 300, false, fmStretch, {10, 20, 200, 100}},
      {"a smaller picture keeps its size", {0, 0, 200, 200}, 100, 50, false, fmFit, {50, 75, 100, 50}},
      {"enlarge grows a smaller picture", {0, 0, 200, 200}, 100, 50, true, fmFit, {0, 50, 200, 100}},
      {"a box offset moves the result", {100, 10, 200, 200}, 400, 300, false, fmFit, {100, 35, 200, 150}},
      {"halves round to even: 12.5 -> 12", {0, 0, 50, 50}, 400, 100, false, fmFit, {0, 19, 50, 12}},
      {"halves round to even: 13.5 -> 14", {0, 0, 54, 54}, 400, 100, false, fmFit, {0, 20, 54, 14}},
      {"box without height counts ratio 1", {0, 0, 100, 0}, 200, 100, false, fmFit, {0, -25, 100, 50}},
  };
  for (const FitCase& c : cases) {
    // A fresh result for each row, because a call that writes nothing would otherwise pass on the
    // values of the row before.
    TGPRect dest{};
    FitImageRect(c.box, c.w, c.h, alCenter, alCenter, c.enlarge, c.mode, dest);
    EXPECT_EQ(dest, c.expected) << c.name << ": " << dest.x << "," << dest.y << "," << dest.width << ","
                                << dest.height;
  }
}

TEST(GeometryTest, FitImageRectAlignmentsAndEmptyPicture) {
  TGPRect dest{1, 2, 3, 4};
  // A picture without width has no ratio to keep, so the routine returns with dest untouched.
  FitImageRect({0, 0, 200, 200}, 0, 50, alCenter, alCenter, false, fmFit, dest);
  EXPECT_EQ(dest, (TGPRect{1, 2, 3, 4}));
  // The first alignment is the vertical one: alFar gives y = 200-50 = 150, and alNear leaves x at
  // 0.
  FitImageRect({0, 0, 200, 200}, 100, 50, alFar, alNear, false, fmFit, dest);
  EXPECT_EQ(dest, (TGPRect{0, 150, 100, 50}));
  FitImageRect({0, 0, 200, 200}, 100, 50, alNear, alFar, false, fmFit, dest);
  EXPECT_EQ(dest, (TGPRect{100, 0, 100, 50}));
}

TEST(GeometryTest, RectangleRoutines) {
  TGPRect r{10, 10, 100, 40};
  // The result is the side of the square, the shorter edge; x moves by (100-40)/2 = 30, from 10 to
  // 40.
  EXPECT_EQ(SquareGPRectCentered(r), 40);
  EXPECT_EQ(r, (TGPRect{40, 10, 40, 40}));
  r = {10, 10, 30, 100};
  EXPECT_EQ(SquareGPRectCentered(r), 30);
  EXPECT_EQ(r, (TGPRect{10, 45, 30, 30}));

  r = {0, 0, 64, 64};
  InflateGPRect(r, -2, -2);
  EXPECT_EQ(r, (TGPRect{2, 2, 60, 60}));
  r = {5, 5, 10, 20};
  SquareGPRect(r);
  EXPECT_EQ(r, (TGPRect{5, 5, 10, 10}));

  EXPECT_EQ(RectToGPRect({10, 20, 110, 70}), (TGPRect{10, 20, 100, 50}));
  EXPECT_EQ(RectToGPRectInclusive({10, 20, 110, 70}), (TGPRect{10, 20, 99, 49}));
  EXPECT_EQ(GPRectToRect({10, 20, 100, 50}), (TRect{10, 20, 110, 70}));

  EXPECT_EQ(IntersectGPRects({0, 0, 100, 100}, {50, 60, 100, 100}), (TGPRect{50, 60, 50, 40}));
  // Boxes that merely touch at x = 10 give the all-zero rectangle, not a zero-width one at that
  // edge.
  EXPECT_EQ(IntersectGPRects({0, 0, 10, 10}, {10, 0, 10, 10}), (TGPRect{}));
}

TEST(GeometryTest, Alignment) {
  const TGPRect bounds{10, 20, 100, 50};
  // Kinds outside the three alignments leave the position alone, so rows 5 and -1 stay at 0, 0.
  struct Case {
    int kind;
    int x, y;
  } cases[] = {{alNear, 10, 20}, {alCenter, 10 + 35, 20 + 15}, {alFar, 80, 50}, {5, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    TGPRect r{0, 0, 30, 20};
    AlignGPRectHorizontally(c.kind, bounds, r);
    AlignGPRectVertically(c.kind, bounds, r);
    EXPECT_EQ(r, (TGPRect{c.x, c.y, 30, 20})) << "kind " << c.kind;
  }
  TRect e{0, 0, 30, 20};
  AlignRectHorizontally(alFar, {10, 0, 110, 50}, e);
  EXPECT_EQ(e, (TRect{80, 0, 110, 20}));
  // Starts from the box the previous call moved; only its width of 30 counts: 10+(100-30)/2 = 45.
  AlignRectHorizontally(alCenter, {10, 0, 110, 50}, e);
  EXPECT_EQ(e, (TRect{45, 0, 75, 20}));
}

// Pixel probes: the point of each triangle is filled, the opposite corners are not.
TEST(GeometryTest, TrianglesPointTheirWay) {
  using solvan::gfx::Bitmap;
  struct Case {
    const char* name;
    void (*draw)(solvan::gfx::Graphics&, const TGPRect&, const solvan::gfx::Pen*, const solvan::gfx::Brush*);
    int filled_x, filled_y, empty_x, empty_y;
  } cases[] = {
      {"right", DrawRightTriangle, 1, 10, 19, 1},
      {"left", DrawLeftTriangle, 19, 10, 1, 1},
      {"up", DrawUpTriangle, 10, 19, 1, 1},
      {"down", DrawDownTriangle, 10, 1, 1, 19},
  };
  const solvan::gfx::SolidBrush brush(0xFFFF0000);
  for (const Case& c : cases) {
    // An odd size gives each edge a middle pixel, 10, where the point of a triangle lies.
    Bitmap bmp(21, 21);
    {
      solvan::gfx::Graphics g(bmp);
      c.draw(g, {0, 0, 21, 21}, nullptr, &brush);
    }
    EXPECT_EQ(bmp.GetPixel(c.filled_x, c.filled_y), 0xFFFF0000u) << c.name;
    EXPECT_EQ(bmp.GetPixel(c.empty_x, c.empty_y), 0u) << c.name;
  }
}

}  // namespace
