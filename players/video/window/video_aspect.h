// Where a video's picture lands inside its target rectangle (the video
// window, width x height from its corner). Pure arithmetic: every division is done in
// floating point and every result truncated toward zero; a destination may
// start left of or above the target and be larger than it (zoomed in or
// cropped), and the window clips it.
//
// shape is the picture's height over its width as shown (pixel aspect
// applied); the target's shape is height over width likewise.
#pragma once

#include "platform/ui/geometry.h"

namespace solvan::video {

using solvan::ui::Rect;

// The file modes by number: 0 default (the picture's own shape, bars at the
// sides or above and below), 1 fill, 2 forced 4:3, 3 forced 16:9, 4
// anamorphic (a 16:9 picture stretched a third taller, or a taller one
// doubled in height).
Rect AspectDestination(int mode, int width, int height, double shape);

// A picture at its own size in the target's middle; only when it fits
// (width >= video_width and height >= video_height).
bool NativeSizeFits(int width, int height, int video_width, int video_height);
Rect NativeSizeDestination(int width, int height, int video_width, int video_height);

// The picture with its shape kept, covering the whole target (what overflows
// is cut off by the window).
Rect CropDestination(int width, int height, double shape);

// The middle 4:3 part of a wider picture stretched over the target; a
// picture no wider than 4:3 fills the target.
Rect PanScanDestination(int width, int height, double shape);

// The zoom inset (negative: larger) by behaviour: 0 both directions, 1
// vertical only, 2 horizontal only; any other value counts as 0.
Rect ZoomInset(const Rect& destination, int inset, int behavior);

}  // namespace solvan::video
