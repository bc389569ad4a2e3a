// Pixel probes of brushes, pens, paths, transforms, clipping and DrawImage.
#include <cmath>
#include <memory>
#include <string>

#include "platform/gfx/tests/gfx_test_util.h"

namespace gfx = solvan::gfx;

namespace {

constexpr gfx::ARGB kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

// Row y of a bitmap as '#' (the colour) and '.' (anything else).
std::string Row(const gfx::Image& img, int y, gfx::ARGB color, int from = 0, int to = -1) {
  // A negative to stands for the image's width, so the default covers the whole row. The result
  // has one character for each column from from up to, but not including, to.
  std::string s;
  for (int x = from; x < (to < 0 ? img.Width() : to); ++x) s += img.GetPixel(x, y) == color ? '#' : '.';
  return s;
}

// Counts exact matches only. A blended or antialiased pixel does not count, which lets the tests
// prove that edges are sharp by comparing with an area.
int Count(const gfx::Image& img, gfx::ARGB color) {
  int n = 0;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) n += img.GetPixel(x, y) == color;
  return n;
}

// A bitmap of the given rows of pixels.
gfx::Bitmap Pixels(const std::vector<std::vector<gfx::ARGB>>& rows) {
  // The first row sets the width, so there must be at least one row, and no row may be longer than
  // the first.
  gfx::Bitmap b(int(rows[0].size()), int(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) b.SetPixel(int(x), int(y), rows[y][x]);
  return b;
}

// Shift 24 picks alpha, 16 red, 8 green and 0 blue.
int Channel(gfx::ARGB c, int shift) { return int((c >> shift) & 0xFF); }

}  // namespace

// Painting half-transparent red on a cleared bitmap must store the brush colour itself. The count
// of exactly 100 also shows that edges on whole coordinates leave no partly covered pixels around
// the 10x10 square.
TEST(GraphicsFill, HalfTransparentFillReadsBackExactly) {
  gfx::Bitmap b(20, 20);
  gfx::Graphics g(b);
  g.FillRectangle(gfx::SolidBrush(0x80FF0000u), {0, 0, 10, 10});
  EXPECT_EQ(b.GetPixel(5, 5), 0x80FF0000u);
  EXPECT_EQ(b.GetPixel(9, 9), 0x80FF0000u);
  EXPECT_EQ(b.GetPixel(10, 10), 0u);
  EXPECT_EQ(b.GetPixel(15, 15), 0u);
  EXPECT_EQ(Count(b, 0x80FF0000u), 100);
}

TEST(GraphicsFill, GradientModesAndMirroring) {
  {
    // The strip is twice as long as the gradient's 100 pixels, so columns 100 to 199 show what the
    // wrap mode does beyond the brush rectangle.
    gfx::Bitmap b(200, 1);
    gfx::Graphics g(b);
    gfx::LinearGradientBrush br({0, 0, 100, 1}, 0xFF000000u, kWhite, gfx::LinearGradientMode::Horizontal);
    br.SetWrapMode(gfx::WrapMode::TileFlipX);
    g.FillRectangle(br, {0, 0, 200, 1});
    EXPECT_LE(Channel(b.GetPixel(0, 0), 16), 2);
    EXPECT_GE(Channel(b.GetPixel(99, 0), 16), 252);
    // The mirror axis lies between columns 99 and 100, so column 100 + k pairs with 99 - k: k = 0
    // compares 100 with 99, and k = 99 compares 199 with 0.
    for (int k : {0, 10, 50, 99}) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(Channel(b.GetPixel(100 + k, 0), 16), Channel(b.GetPixel(99 - k, 0), 16), 1);  // mirrored
    }
    // Within the first tile the ramp must not fall anywhere, which the few probes above would not
    // notice.
    for (int x = 1; x < 100; ++x) EXPECT_GE(Channel(b.GetPixel(x, 0), 8), Channel(b.GetPixel(x - 1, 0), 8));
  }
  {
    gfx::Bitmap b(200, 1);
    gfx::Graphics g(b);
    gfx::LinearGradientBrush br({0, 0, 100, 1}, 0xFF000000u, kWhite, gfx::LinearGradientMode::Horizontal);
    g.FillRectangle(br, {0, 0, 200, 1});  // Tile repeats
    // Column 150 is 50 pixels into the second copy, so it matches column 50. A mirrored tile would
    // have matched 49 instead, which is too close to tell apart here; the mirrored case is covered
    // above.
    EXPECT_NEAR(Channel(b.GetPixel(150, 0), 16), Channel(b.GetPixel(50, 0), 16), 1);
  }
  // Each mode: where the start colour (black) and the end colour (white) lie
  // on a 40x20 rectangle; the diagonals are constant along the other diagonal.
  struct Case {
    gfx::LinearGradientMode mode;
    int dark_x, dark_y, light_x, light_y;
    // Two points on the same line of constant colour. For ForwardDiagonal these are the corners
    // (39, 0) and (0, 19), which the ramp from the top left to the bottom right reaches at its
    // middle.
    int same1_x, same1_y, same2_x, same2_y;
  } cases[] = {
      {gfx::LinearGradientMode::Horizontal, 0, 10, 39, 10, 20, 0, 20, 19},
      {gfx::LinearGradientMode::Vertical, 20, 0, 20, 19, 0, 10, 39, 10},
      {gfx::LinearGradientMode::ForwardDiagonal, 0, 0, 39, 19, 39, 0, 0, 19},
      {gfx::LinearGradientMode::BackwardDiagonal, 39, 0, 0, 19, 0, 0, 39, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    gfx::Bitmap b(40, 20);
    gfx::Graphics g(b);
    gfx::LinearGradientBrush br({0, 0, 40, 20}, 0xFF000000u, kWhite, c.mode);
    // With flipping, the colour just past an edge equals the colour at the edge, so the corner
    // probes do not sit next to a jump from white back to black.
    br.SetWrapMode(gfx::WrapMode::TileFlipXY);
    g.FillRectangle(br, {0, 0, 40, 20});
    EXPECT_LT(Channel(b.GetPixel(c.dark_x, c.dark_y), 0), 20);
    EXPECT_GT(Channel(b.GetPixel(c.light_x, c.light_y), 0), 235);
    EXPECT_NEAR(Channel(b.GetPixel(c.same1_x, c.same1_y), 0), Channel(b.GetPixel(c.same2_x, c.same2_y), 0), 4);
  }
}

TEST(GraphicsFill, PathsEvenOddEllipseAndExclusion) {
  gfx::Bitmap b(20, 20);
  gfx::Graphics g(b);
  gfx::GraphicsPath p;
  // No fill mode is set, so this also pins the default: (2, 2) lies in one rectangle and is
  // filled, (10, 10) lies in two and is not.
  p.AddRectangle({0, 0, 20, 20});
  p.AddRectangle({5, 5, 10, 10});
  g.FillPath(gfx::SolidBrush(kRed), p);
  EXPECT_EQ(b.GetPixel(2, 2), kRed);
  EXPECT_EQ(b.GetPixel(10, 10), 0u);  // the inner rectangle is a hole

  g.Clear(0);
  // The hole runs from x = 4 to 34 and y = 4 to 12. Only 16 of its 30 columns fall inside the
  // fill, so 400 - 16 * 8 = 272 pixels stay blue.
  g.FillRectangleExcluding(gfx::SolidBrush(kBlue), {0, 0, 20, 20}, {4, 4, 30, 8});
  EXPECT_EQ(b.GetPixel(2, 10), kBlue);
  EXPECT_EQ(b.GetPixel(10, 6), 0u);
  EXPECT_EQ(b.GetPixel(19, 6), 0u);  // the hole reaching past the edge leaves no fill outside
  EXPECT_EQ(Count(b, kBlue), 400 - 16 * 8);

  g.Clear(0);
  // The ellipse touches the box only at the middle of its sides, so the centre is filled and the
  // corners are not.
  g.FillEllipse(gfx::SolidBrush(kGreen), {0, 0, 20, 20});
  EXPECT_EQ(b.GetPixel(10, 10), kGreen);
  EXPECT_EQ(b.GetPixel(0, 0), 0u);
  EXPECT_EQ(b.GetPixel(19, 19), 0u);
}

TEST(GraphicsPathHitTest, PointsInsideByTheFillMode) {
  gfx::GraphicsPath p;
  p.AddRectangle({0, 0, 20, 20});
  p.AddRectangle({5, 5, 10, 10});
  EXPECT_TRUE(p.IsVisible(2, 2));
  EXPECT_FALSE(p.IsVisible(10, 10));  // even-odd: the inner rectangle is a hole
  EXPECT_FALSE(p.IsVisible(25, 2));
  // Both rectangles run in the same direction, so the inner area has a winding number of 2. That
  // is non-zero and therefore inside, while even-odd treats 2 as outside.
  p.SetFillMode(gfx::FillMode::Winding);
  EXPECT_TRUE(p.IsVisible(10, 10));
  // A ring segment: the outer arc clockwise, the inner one back.
  gfx::GraphicsPath ring;
  // Angles grow clockwise from the positive x axis with y pointing down, so 225 plus a sweep of 90
  // passes over the top of the circle and ends at 315.
  ring.AddArc(0, 0, 100, 100, 225, 90);
  // The inner arc starts at 315, where the outer one ended, and sweeps back to 225. The joined
  // figure is thus a band between the radii 25 and 50 rather than a shape that crosses itself.
  ring.AddArc(25, 25, 50, 50, 315, -90);
  ring.CloseFigure();
  // All three probes are told apart by distance and side: (50, 10) is 40 above the centre and
  // inside the band, (50, 50) is the centre, and (50, 90) is also 40 away but below, where no
  // segment lies.
  EXPECT_TRUE(ring.IsVisible(50, 10));
  EXPECT_FALSE(ring.IsVisible(50, 50));
  EXPECT_FALSE(ring.IsVisible(50, 90));
  // A path without figures contains no point.
  EXPECT_FALSE(gfx::GraphicsPath().IsVisible(0, 0));
}

TEST(GraphicsFill, ArcsRunClockwiseAndJoin) {
  // A quarter arc from 0 to 90 degrees lies in the lower right of its box;
  // closed with the centre it fills that quadrant only.
  gfx::Bitmap b(40, 40);
  gfx::Graphics g(b);
  gfx::GraphicsPath p;
  // The arc goes from (40, 20), at 0 degrees, down to (20, 40), at 90 degrees.
  p.AddArc(0, 0, 40, 40, 0, 90);
  // This line continues from the arc's end to the centre, and CloseFigure adds the edge back to
  // (40, 20). The probe (28, 28) is about 11 from the centre, well within the radius of 20.
  p.AddLine(20, 40, 20, 20);
  p.CloseFigure();
  g.FillPath(gfx::SolidBrush(kRed), p);
  EXPECT_EQ(b.GetPixel(28, 28), kRed);
  EXPECT_EQ(b.GetPixel(10, 28), 0u);
  EXPECT_EQ(b.GetPixel(28, 10), 0u);
  // The bounds must be those of the drawn quarter, not of the 40x40 box that defines the arc.
  gfx::RectF bounds = p.GetBounds();
  EXPECT_NEAR(bounds.x, 20, 0.01);
  EXPECT_NEAR(bounds.width, 20, 0.01);
  EXPECT_NEAR(bounds.height, 20, 0.01);
}

TEST(GraphicsPen, InsetAndCentredRingsWithSmoothingOff) {
  struct Case {
    float width;
    gfx::PenAlignment align;
    int ring;  // pixels on each side
  } cases[] = {{1, gfx::PenAlignment::Inset, 1}, {1, gfx::PenAlignment::Center, 1}, {2, gfx::PenAlignment::Inset, 2},
               {3, gfx::PenAlignment::Inset, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    gfx::Bitmap b(10, 10);
    gfx::Graphics g(b);
    gfx::Pen pen(kRed, c.width);
    pen.SetAlignment(c.align);
    gfx::GraphicsPath p;
    // A rectangle of size 9 has an outline that reaches pixel 9, so its border fills the edges of
    // a 10x10 bitmap.
    p.AddRectangle({0, 0, 9, 9});
    g.DrawPath(pen, p);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        // The ring is measured from the bitmap's edges: for a width of 3 it leaves the pixels 3 to
        // 6 in each direction clear. Checking every pixel catches both gaps and paint inside the
        // ring.
        bool in_ring = x < c.ring || y < c.ring || x >= 10 - c.ring || y >= 10 - c.ring;
        EXPECT_EQ(b.GetPixel(x, y), in_ring ? kRed : 0u) << x << "," << y;
      }
  }
}

// A rectangle's inset border takes a ring fill of its own; it must give the
// pixels of the general path (the same outline with one more corner point).
TEST(GraphicsPen, InsetRectangleMatchesTheGeneralOutline) {
  struct Case {
    gfx::RectF rect;
    float width;
    bool smooth;
    float scale;
  } cases[] = {{{2, 3, 20, 14}, 2, false, 1}, {{2, 3, 20, 14}, 3, true, 1}, {{1, 1, 6, 30}, 5, true, 1},
               {{4, 2, 10, 8}, 2, true, 2},  {{3, 3, 22, 22}, 4, false, 1}, {{3, 5, -12, 9}, 2, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                                    << " w" << c.width << " smooth " << c.smooth << " scale " << c.scale);
    auto draw = [&](const gfx::GraphicsPath& path) {
      auto b = std::make_unique<gfx::Bitmap>(40, 40);
      gfx::Graphics g(*b);
      g.Clear(kWhite);
      g.SetSmoothingMode(c.smooth ? gfx::SmoothingMode::AntiAlias : gfx::SmoothingMode::None);
      g.ScaleTransform(c.scale, c.scale);
      // The half-transparent pen makes double painting visible: a corner covered by two strokes
      // would come out stronger than the rest of the border.
      gfx::Pen pen(0x80FF0000u, c.width);
      pen.SetAlignment(gfx::PenAlignment::Inset);
      g.DrawPath(pen, path);
      return b;
    };
    gfx::GraphicsPath rectangle;
    rectangle.AddRectangle(c.rect);
    const float l = c.rect.x, t = c.rect.y, r = c.rect.x + c.rect.width, btm = c.rect.y + c.rect.height;
    gfx::GraphicsPath outline;
    // The extra point in the middle of the top edge leaves the shape unchanged, but the path no
    // longer consists of just the four corners of a rectangle.
    outline.AddPolygon({{l, t}, {(l + r) / 2, t}, {r, t}, {r, btm}, {l, btm}});
    const auto fast = draw(rectangle), general = draw(outline);
    int differing = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        // Antialiased half-covered edge pixels of the masked path round a few levels apart.
        const gfx::ARGB a = fast->GetPixel(x, y), b = general->GetPixel(x, y);
        // Counts channels, not pixels, that lie more than 6 levels apart, so one bad pixel can add
        // up to four.
        for (int shift = 0; shift < 32; shift += 8) differing += std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 6;
      }
    EXPECT_EQ(differing, 0);
    // Two empty drawings would also match, so a point on the border must differ from the
    // background. In the first case that is pixel (3, 4), inside the border 2 wide that starts at
    // (2, 3).
    EXPECT_NE(fast->GetPixel(int(std::min(l, r) * c.scale) + 1, int(t * c.scale) + 1), kWhite);
  }
}

// Dash lengths are multiples of the pen width. A dash is 3 on and 1 off, so a width of 2 gives 6
// on and 2 off; DashDot repeats 3 on, 1 off, 1 on, 1 off.
TEST(GraphicsPen, DashPatterns) {
  struct Case {
    gfx::DashStyle style;
    float width;
    const char* row;
  } cases[] = {
      {gfx::DashStyle::Solid, 1, "################"},
      {gfx::DashStyle::Dash, 1, "###.###.###.###."},
      {gfx::DashStyle::Dot, 1, "#.#.#.#.#.#.#.#."},
      {gfx::DashStyle::DashDot, 1, "###.#.###.#.###."},
      {gfx::DashStyle::Dash, 2, "######..######.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    gfx::Bitmap b(16, 4);
    gfx::Graphics g(b);
    gfx::Pen pen(kBlue, c.width);
    pen.SetDashStyle(c.style);
    g.DrawLine(pen, {0, 1}, {16, 1});
    EXPECT_EQ(Row(b, 1, kBlue), c.row);
    // Row 3 must stay empty, even for the pen of width 2, so the line did not grow downwards.
    EXPECT_EQ(Row(b, 3, kBlue), "................");
  }
}

TEST(GraphicsState, TransformOrderSaveRestoreAndClip) {
  gfx::Bitmap b(40, 40);
  gfx::Graphics g(b);
  g.TranslateTransform(10, 0);
  // Prepend scales points before the translation moves them, so the offset stays 10. With Append
  // below, the scale also applies to the offset and doubles it to 20.
  g.ScaleTransform(2, 2, gfx::MatrixOrder::Prepend);
  EXPECT_DOUBLE_EQ(g.GetTransform().OffsetX(), 10);
  g.ResetTransform();
  g.TranslateTransform(10, 0);
  g.ScaleTransform(2, 2, gfx::MatrixOrder::Append);
  EXPECT_DOUBLE_EQ(g.GetTransform().OffsetX(), 20);
  g.ResetTransform();
  g.TranslateTransform(10, 5);
  // The appended turn also moves the offset: (10, 5) becomes (-5, 10).
  g.RotateTransform(90, gfx::MatrixOrder::Append);  // (x, y) -> (-y, x)
  EXPECT_NEAR(g.GetTransform().OffsetX(), -5, 1e-9);
  EXPECT_NEAR(g.GetTransform().OffsetY(), 10, 1e-9);

  g.ResetTransform();
  g.SetSmoothingMode(gfx::SmoothingMode::None);
  gfx::GraphicsState s = g.Save();
  g.TranslateTransform(20, 20);
  // The clip is given in transformed coordinates, so it ends up at (20, 20) on the bitmap, and it
  // must cut the 10x10 fill below to 25 pixels.
  g.SetClip({0, 0, 5, 5});
  g.FillRectangle(gfx::SolidBrush(kRed), {0, 0, 10, 10});
  g.SetSmoothingMode(gfx::SmoothingMode::AntiAlias);
  g.Save();  // dropped by the Restore below
  // Restoring an older state skips the newer one on top of it and brings back the transform and
  // the smoothing mode from the time of the Save.
  g.Restore(s);
  EXPECT_EQ(g.GetSmoothingMode(), gfx::SmoothingMode::None);
  EXPECT_DOUBLE_EQ(g.GetTransform().OffsetX(), 0);
  EXPECT_EQ(Count(b, kRed), 25);  // clipped to 5x5 at (20, 20)
  EXPECT_EQ(b.GetPixel(22, 22), kRed);

  g.SetClip({0, 0, 4, 40});
  // The first clip covers columns 0 to 3 and the second 2 to 5, so only 2 and 3 remain.
  g.SetClip({2, 0, 4, 40}, gfx::CombineMode::Intersect);
  g.FillRectangle(gfx::SolidBrush(kBlue), {0, 0, 40, 40});
  EXPECT_EQ(Row(b, 0, kBlue, 0, 6), "..##..");
  g.ResetClip();
  // With the clip gone, Clear must reach all 40 * 40 pixels.
  g.Clear(kGreen);
  EXPECT_EQ(Count(b, kGreen), 1600);
}

// The same half-transparent blue is painted on opaque red twice. Blending leaves the left pixel
// opaque; copying puts the brush's own alpha of 0x80 into the right one.
TEST(GraphicsState, SourceCopyReplacesInsteadOfBlending) {
  gfx::Bitmap b(2, 1);
  gfx::Graphics g(b);
  g.Clear(kRed);
  g.FillRectangle(gfx::SolidBrush(0x800000FFu), {0, 0, 1, 1});
  g.SetCompositingMode(gfx::CompositingMode::SourceCopy);
  g.FillRectangle(gfx::SolidBrush(0x800000FFu), {1, 0, 1, 1});
  EXPECT_EQ(gfx::AlphaOf(b.GetPixel(0, 0)), 255);
  EXPECT_EQ(b.GetPixel(1, 0), 0x800000FFu);
}

TEST(GraphicsImage, StretchedSliceDoesNotBleed) {
  // Three 4-pixel columns: red, green, blue. The middle one stretched in
  // every interpolation mode stays pure green.
  gfx::Bitmap src(12, 4);
  {
    gfx::Graphics g(src);
    g.FillRectangle(gfx::SolidBrush(kRed), {0, 0, 4, 4});
    g.FillRectangle(gfx::SolidBrush(kGreen), {4, 0, 4, 4});
    g.FillRectangle(gfx::SolidBrush(kBlue), {8, 0, 4, 4});
  }
  for (auto mode : {gfx::InterpolationMode::NearestNeighbor, gfx::InterpolationMode::Bilinear,
                    gfx::InterpolationMode::Bicubic, gfx::InterpolationMode::HighQualityBicubic}) {
    SCOPED_TRACE(int(mode));
    gfx::Bitmap dst(50, 50);
    gfx::Graphics g(dst);
    g.SetInterpolationMode(mode);
    // The slice is enlarged ten times. A filter that reads beyond the source rectangle would mix
    // in red from column 3 or blue from column 8, and the count would drop below 40 * 40.
    g.DrawImage(src, {5, 5, 40, 40}, {4, 0, 4, 4});
    EXPECT_EQ(Count(dst, kGreen), 1600);
    // The pixels diagonally outside the target's two corners must stay clear, so smoothing does
    // not spill over its edge either.
    EXPECT_EQ(dst.GetPixel(4, 4), 0u);
    EXPECT_EQ(dst.GetPixel(45, 45), 0u);
  }
}

TEST(GraphicsImage, NearestScalingAndWholePictures) {
  gfx::Bitmap src = Pixels({{kRed, kGreen}, {kBlue, kWhite}});
  gfx::Bitmap dst(6, 6);
  gfx::Graphics g(dst);
  g.SetInterpolationMode(gfx::InterpolationMode::NearestNeighbor);
  // Without a source rectangle the whole 2x2 picture is used, and each of its pixels becomes a 2x2
  // block.
  g.DrawImage(src, {0, 0, 4, 4});
  EXPECT_EQ(Row(dst, 0, kRed, 0, 4), "##..");
  EXPECT_EQ(Row(dst, 3, kWhite, 0, 4), "..##");
  // With only a position, the picture keeps its own size: it covers (4, 4) to (5, 5), so (5, 4)
  // shows the source's top right pixel.
  g.DrawImage(src, 4.f, 4.f);
  EXPECT_EQ(dst.GetPixel(5, 4), kGreen);
  // A decoded picture with straight alpha draws premultiplied, exactly.
  gfx::Bitmap half = Pixels({{0x80FF0000u}});
  std::vector<uint8_t> png;
  half.Save(png, *gfx::FindEncoder("image/png"));
  gfx::Image decoded = gfx::Image::FromBytes(png.data(), png.size());
  gfx::Bitmap over(1, 1);
  gfx::Graphics g2(over);
  g2.DrawImage(decoded, 0.f, 0.f);
  EXPECT_EQ(over.GetPixel(0, 0), 0x80FF0000u);
}

TEST(GraphicsImage, AttributesRemapKeyAndAlpha) {
  gfx::Bitmap src = Pixels({{kRed, kGreen, kBlue}});
  gfx::ImageAttributes attrs;
  attrs.SetRemapTable(kRed, kWhite);
  // The key is a range of colours, and equal ends select exactly one. A keyed pixel is left out of
  // the drawing, so the cleared target shows through.
  attrs.SetColorKey(kGreen, kGreen);
  gfx::Bitmap dst(3, 1);
  {
    gfx::Graphics g(dst);
    g.DrawImage(src, {0, 0, 3, 1}, {0, 0, 3, 1}, &attrs);
  }
  EXPECT_EQ(dst.GetPixel(0, 0), kWhite);
  EXPECT_EQ(dst.GetPixel(1, 0), 0u);
  EXPECT_EQ(dst.GetPixel(2, 0), kBlue);

  attrs.SetAlpha(0.5f);
  gfx::Bitmap faded(3, 1);
  {
    gfx::Graphics g(faded);
    g.DrawImage(src, {0, 0, 3, 1}, {0, 0, 3, 1}, &attrs);
  }
  // Half of 255 is 127.5, which rounds up to 0x80. The fading applies to the remapped white, and
  // the keyed pixel stays empty.
  EXPECT_EQ(faded.GetPixel(0, 0), 0x80FFFFFFu);
  EXPECT_EQ(faded.GetPixel(1, 0), 0u);
  // The remap sees the original colour, so a key on the new colour applies after it.
  gfx::ImageAttributes chain;
  chain.SetRemapTable(kRed, kGreen);
  chain.SetColorKey(kGreen, kGreen);
  EXPECT_EQ(chain.Apply(kRed), 0u);
  // Applying the attributes to a whole picture must follow the same order as for a single colour.
  gfx::Image kept = chain.Apply(src);
  EXPECT_EQ(kept.GetPixel(0, 0), 0u);
  EXPECT_EQ(kept.GetPixel(2, 0), kBlue);
}
