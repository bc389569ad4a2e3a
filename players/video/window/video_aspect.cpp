/*
 * Computes where a picture lands in a target of width x height, as rectangles measured from the
 * target's own corner. The functions keep no state: a caller takes a base rectangle from one of
 * the destination functions and may pass it on to ZoomInset as the last step. Whether height or
 * width sets the limit is found by comparing shape with the target's height over width.
 */
#include "players/video/window/video_aspect.h"

namespace solvan::video {

namespace {

int Trunc(double value) { return static_cast<int>(value); }

// Over the target's width: a 4:3 picture's width at full height (also a 4:3
// picture's shape) and a 16:9 picture's height at full width; and the part
// an anamorphic picture grows in height.
constexpr double kFourByThreeWidth = 3.0 / 4.0;
constexpr double kSixteenByNineHeight = 9.0 / 16.0;
constexpr double kAnamorphicGrowth = 333 / 1000.0;

}  // namespace

// Mode 2 in a 640 x 360 target gives w = 480 and x = (640 - 480) / 2 = 80, so {80, 0, 480, 360}. A
// zero width makes the target's shape 0 instead of dividing by it.
Rect AspectDestination(int mode, int width, int height, double shape) {
  const double w_f = width, h_f = height;
  const double target_shape = w_f > 0 ? h_f / w_f : 0;
  switch (mode) {
    case 1:
      return {0, 0, width, height};
    case 2: {
      const int w = Trunc(w_f * kFourByThreeWidth);
      return {Trunc((w_f - w) / 2), 0, w, height};
    }
    case 3: {
      const int h = Trunc(w_f * kSixteenByNineHeight);
      return {0, Trunc((h_f - h) / 2), width, h};
    }
    case 4: {
      if (shape >= target_shape) {
        const int w = shape > 0 ? Trunc(h_f / shape) : width;
        return {Trunc((w_f - w) / 2), -Trunc(h_f / 2), w, 2 * height};
      }
      const int h = Trunc(shape * w_f);
      // Half of the growth goes above the picture. Shape 0.5625 in a 1600 x 1200 target gives h =
      // 900 and extra = 299.7, so y = 150 - 149 = 1 and the height is 1199.
      const double extra = h * kAnamorphicGrowth;
      return {0, Trunc((h_f - h) / 2) - Trunc(extra / 2), width, h + Trunc(extra)};
    }
    default: {
      if (shape >= target_shape) {
        const int w = shape > 0 ? Trunc(h_f / shape) : width;
        return {Trunc((w_f - w) / 2), 0, w, height};
      }
      const int h = Trunc(shape * w_f);
      return {0, Trunc((h_f - h) / 2), width, h};
    }
  }
}

bool NativeSizeFits(int width, int height, int video_width, int video_height) {
  return video_width > 0 && video_height > 0 && width >= video_width && height >= video_height;
}

Rect NativeSizeDestination(int width, int height, int video_width, int video_height) {
  return {Trunc(width / 2.0 - video_width / 2.0), Trunc(height / 2.0 - video_height / 2.0), video_width, video_height};
}

Rect CropDestination(int width, int height, double shape) {
  const double w_f = width, h_f = height;
  if (shape <= 0 || w_f <= 0) return {0, 0, width, height};
  if (shape >= h_f / w_f) {
    const int h = Trunc(shape * w_f);
    return {0, Trunc((h_f - h) / 2), width, h};
  }
  const int w = Trunc(h_f / shape);
  return {Trunc((w_f - w) / 2), 0, w, height};
}

Rect PanScanDestination(int width, int height, double shape) {
  // Wider than 4:3 is a shape (height over width) below three quarters.
  if (shape <= 0 || shape >= kFourByThreeWidth) return {0, 0, width, height};
  const double w_f = width;
  // Shape 0.5625 in a 640 wide target gives w = 853 and x = -106: both sides overflow and the
  // window cuts them off.
  const int w = Trunc(w_f * kFourByThreeWidth / shape);
  return {Trunc((w_f - w) / 2), 0, w, height};
}

Rect ZoomInset(const Rect& d, int inset, int behavior) {
  switch (behavior) {
    case 1:
      return {d.x, d.y + inset, d.width, d.height - 2 * inset};
    case 2:
      return {d.x + inset, d.y, d.width - 2 * inset, d.height};
    default:
      return {d.x + inset, d.y + inset, d.width - 2 * inset, d.height - 2 * inset};
  }
}

}  // namespace solvan::video
