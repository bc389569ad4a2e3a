// For tests that read what a screen drew: the box of the "ink" inside an
// area of a painted surface. Header only.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/geometry.h"

namespace solvan::testing {

// The rows and columns of the rectangle (surface coordinates) where a pixel
// differs clearly from the one at the rectangle's left edge on its row;
// empty when none does.
inline solvan::ui::Rect InkBox(cairo_surface_t* surface, const solvan::ui::Rect& area) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(data + y * stride)[x]; };
  auto differs = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 80) return true;
    return false;
  };
  int left = area.Right(), right = area.x - 1, top = area.Bottom(), bottom = area.y - 1;
  for (int y = area.y; y < area.Bottom(); ++y)
    for (int x = area.x + 1; x < area.Right(); ++x)
      if (differs(pixel(x, y), pixel(area.x, y))) {
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace solvan::testing
