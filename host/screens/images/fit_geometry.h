#pragma once
// The picture placement and the filled triangles the image code draws with,
// inside this folder only.

#include "platform/gfx/graphics.h"

namespace solvan::images::detail {

// The destination of a w x h picture in the box: mode 0 fit, 1 fitcrop,
// 2 stretch, 3 like fitcrop; alignments 0 near, 1 centre, 2 far (other values
// leave the coordinate as it was). A picture without area leaves dest as it is.
void FitImageRect(const gfx::Rect& box, int w, int h, int valign, int halign, bool enlarge, int mode,
                  gfx::Rect& dest);

enum class Pointing { Left, Right, Up, Down };
// A closed triangle inside the rectangle, filled with the brush.
void FillTriangle(gfx::Graphics& g, const gfx::Rect& r, Pointing pointing, const gfx::Brush& brush);

}  // namespace solvan::images::detail
