/*
 * Computes, in whole pixels, where a picture lands in a box, and fills small pointing triangles;
 * neither function keeps any state.
 */
#include "host/screens/images/fit_geometry.h"

#include <cmath>

namespace solvan::images::detail {

namespace {

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double v) { return int(std::nearbyint(v)); }

// Halving toward zero.
int Half(int v) { return v / 2; }

}  // namespace

void FitImageRect(const gfx::Rect& box, int w, int h, int valign, int halign, bool enlarge, int mode,
                  gfx::Rect& dest) {
  // dest keeps what the caller put there, so the drawing code sets it to the box first.
  if (w <= 0 || h <= 0) return;
  int width = w, height = h;
  if (mode == 2) {
    width = box.width;
    height = box.height;
  } else if (w > box.width || h > box.height || enlarge) {
    double d = box.height == 0 ? 1.0 : double(box.width) / box.height;
    double e = double(w) / h;
    // d is the box's ratio, e the picture's. A 400 x 200 picture in a 100 x 100 box has e = 2 and
    // d = 1: fit fills the width and gives 100 x 50, fitcrop fills the height and gives 200 x 100.
    bool fill_width = mode == 0 ? e > d : d > e;
    if (fill_width) {
      width = box.width;
      height = RoundEven(box.width / e);
    } else {
      width = RoundEven(box.height * e);
      height = box.height;
    }
  }
  dest.width = width;
  dest.height = height;
  switch (halign) {
    case 0: dest.x = box.x; break;
    // The offset is negative when the picture is wider than the box: 200 in 100 starts 50 to the
    // left, and the drawing code clips the overhang.
    case 1: dest.x = box.x + Half(box.width - width); break;
    case 2: dest.x = box.x + box.width - width; break;
    default: break;
  }
  switch (valign) {
    case 0: dest.y = box.y; break;
    case 1: dest.y = box.y + Half(box.height - height); break;
    case 2: dest.y = box.y + box.height - height; break;
    default: break;
  }
}

void FillTriangle(gfx::Graphics& g, const gfx::Rect& r, Pointing pointing, const gfx::Brush& brush) {
  const float left = float(r.x), top = float(r.y);
  // The far corners lie on the last pixel inside the rectangle, so x = 0 with width 10 ends at 9.
  const int right = r.x + r.width - 1, bottom = r.y + r.height - 1;
  const float R = float(right), B = float(bottom);
  const float M = float(r.y + Half(bottom - r.y));
  const float C = float(Half(r.x + right));
  gfx::GraphicsPath path;
  switch (pointing) {
    case Pointing::Right: path.AddPolygon({{left, top}, {left, B}, {R, M}}); break;
    case Pointing::Left: path.AddPolygon({{R, top}, {R, B}, {left, M}}); break;
    case Pointing::Up: path.AddPolygon({{left, B}, {R, B}, {C, top}}); break;
    case Pointing::Down: path.AddPolygon({{left, top}, {R, top}, {C, B}}); break;
  }
  g.FillPath(brush, path);
}

}  // namespace solvan::images::detail
