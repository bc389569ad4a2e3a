#pragma once
// A window's pixel, 0xRRGGBB, for the tests that look at what a sink drew
// (~0 when it cannot be read). Include it after the test library: Xlib's
// macros (None, Bool, Status) would rename its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

inline unsigned long WindowPixel(Display* x, Window window, int px, int py) {
  XImage* image = XGetImage(x, window, px, py, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}
