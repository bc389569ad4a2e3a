#pragma once
// The drawing layer: bitmaps, pictures, drawing and text on cairo, pango,
// gdk-pixbuf, giflib, libtiff and turbojpeg. It knows nothing of the system's
// own classes. Include this header, or only the part you need:
//
//   types.h    ARGB colours (non-premultiplied 0xAARRGGBB), PointF, RectF
//              (x, y, width, height), Matrix, the mode enums (numbered as the
//              screen code sets them), Status.
//   image.h    Image: Image::FromFile / FromBytes (JPEG, PNG, GIF, BMP, TIFF,
//              ICO), Image::FromPixels (straight RGB(A) bytes, e.g. a pixbuf);
//              every frame of animated GIFs and multi-page TIFFs, with
//              FrameDelay in ms; Ok()/GetLastStatus() instead of exceptions;
//              Width/Height, RawFormat, FrameCount/SelectActiveFrame, Clone
//              (copy on write: free until written), RotateFlip, GetPixel /
//              SetPixel; DecodeOptions{min_width, min_height} for reduced
//              decoding (thumbnails); Save with an encoder from FindEncoder
//              ("image/jpeg", "image/png", "image/bmp", "image/tiff"; GIF has
//              none) and EncoderParameters{quality, transformation} (the
//              lossless JPEG turn by 90/180/270 that fails on partial blocks).
//              Bitmap(w, h): 32-bit ARGB cleared to transparent.
//   graphics.h SolidBrush, LinearGradientBrush (4 modes, wrap modes), Pen
//              (width, dash style, inset alignment), GraphicsPath (lines,
//              arcs, rectangles, ellipses, polygons, even-odd fill),
//              ImageAttributes (one remap entry, colour key, alpha), and
//              Graphics on an Image: Clear, Save/Restore, transforms in
//              prepend or append order, SetClip/ResetClip, the smoothing,
//              pixel-offset, interpolation, text and compositing modes,
//              Fill/Draw of rectangles, ellipses and paths,
//              FillRectangleExcluding (outer minus hole), DrawImage (whole
//              or source rectangle, no bleeding), DrawString, MeasureString.
//   text.h     Font(family, em points, style bits), StringFormat
//              (GenericTypographic; alignment, line_alignment, flags NoWrap /
//              DirectionVertical / NoClip, the six trimming modes),
//              Font::GetHeight, MeasureString without a Graphics.
//
// Example: a gradient box with a label, saved as PNG.
//   gfx::Bitmap bmp(200, 50);
//   gfx::Graphics g(bmp);
//   g.SetSmoothingMode(gfx::SmoothingMode::AntiAlias);
//   gfx::LinearGradientBrush fill({0, 0, 200, 50}, 0xFF2040A0, 0xFF000000, gfx::LinearGradientMode::Vertical);
//   g.FillRectangle(fill, {0, 0, 200, 50});
//   gfx::StringFormat f = gfx::StringFormat::GenericTypographic();
//   f.line_alignment = gfx::StringAlignment::Center;
//   g.DrawString("Music", gfx::Font("Arial", 18), {8, 0, 184, 50}, f, gfx::SolidBrush(0xFFFFFFFF));
//   bmp.Save("box.png", *gfx::FindEncoder("image/png"));

#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/gfx/types.h"
