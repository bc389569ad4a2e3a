#pragma once
// Drawing on a bitmap: brushes, pens, paths, image attributes and Graphics.
//
// Geometry follows the pixel model the screen code was written for: with the
// pixel offset mode None (and Default, HighSpeed) pixel centres lie on integer
// coordinates, so a 1-pixel line at y = 0 covers exactly row 0; Half puts
// pixel edges on integers (cairo's own model). Pictures and text are placed in
// pixel-edge coordinates in every mode.
//
// Threading: a Graphics belongs to the thread that made it. Brushes, pens,
// paths and attributes are plain values.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/gfx/types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace solvan::gfx {

class Font;
struct StringFormat;

// A solid colour or a linear gradient; SolidBrush and LinearGradientBrush
// only construct one.
class Brush {
 public:
  bool IsGradient() const { return gradient_; }
  ARGB Color() const { return color1_; }
  ARGB EndColor() const { return color2_; }
  const RectF& Rectangle() const { return rect_; }
  LinearGradientMode Mode() const { return mode_; }
  WrapMode Wrap() const { return wrap_; }
  void SetWrapMode(WrapMode mode) { wrap_ = mode; }

 protected:
  Brush() = default;
  bool gradient_ = false;
  ARGB color1_ = 0xFF000000u;
  ARGB color2_ = 0xFF000000u;
  RectF rect_;
  LinearGradientMode mode_ = LinearGradientMode::Horizontal;
  WrapMode wrap_ = WrapMode::Tile;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(ARGB color) { color1_ = color2_ = color; }
  void SetColor(ARGB color) { color1_ = color2_ = color; }
};

// From color1 at the start of the rectangle to color2 at its end: left to
// right, top to bottom, top-left to bottom-right (ForwardDiagonal) or
// top-right to bottom-left (BackwardDiagonal). The gradient line scales with
// the rectangle, so the diagonal modes have the colour constant along the
// other diagonal. Outside the rectangle the wrap mode repeats it (Tile),
// mirrors it (the TileFlip modes) or holds the end colours (Clamp).
class LinearGradientBrush : public Brush {
 public:
  LinearGradientBrush(const RectF& rect, ARGB color1, ARGB color2, LinearGradientMode mode) {
    gradient_ = true;
    rect_ = rect;
    color1_ = color1;
    color2_ = color2;
    mode_ = mode;
  }
};

// Dashes are in multiples of the width (Dash 3-1, Dot 1-1, DashDot 3-1-1-1)
// with flat ends. Inset puts the whole width inside a closed figure.
class Pen {
 public:
  explicit Pen(ARGB color, float width = 1) : color_(color), width_(width) {}
  ARGB Color() const { return color_; }
  float Width() const { return width_; }
  DashStyle GetDashStyle() const { return dash_; }
  PenAlignment Alignment() const { return alignment_; }
  void SetColor(ARGB color) { color_ = color; }
  void SetWidth(float width) { width_ = width; }
  void SetDashStyle(DashStyle style) { dash_ = style; }
  void SetAlignment(PenAlignment alignment) { alignment_ = alignment; }

 private:
  ARGB color_;
  float width_;
  DashStyle dash_ = DashStyle::Solid;
  PenAlignment alignment_ = PenAlignment::Center;
};

// Figures of lines and elliptic arcs. AddLine and AddArc continue the open
// figure (joined by a line to its last point); AddRectangle, AddEllipse and
// AddPolygon make closed figures of their own. Angles are degrees, clockwise
// on the screen from the positive x axis, measured on the ellipse itself.
class GraphicsPath {
 public:
  explicit GraphicsPath(FillMode mode = FillMode::Alternate) : fill_mode_(mode) {}

  void AddLine(float x1, float y1, float x2, float y2);
  void AddLine(PointF a, PointF b) { AddLine(a.x, a.y, b.x, b.y); }
  void AddArc(float x, float y, float width, float height, float start_deg, float sweep_deg);
  void AddArc(const RectF& r, float start_deg, float sweep_deg) { AddArc(r.x, r.y, r.width, r.height, start_deg, sweep_deg); }
  void AddRectangle(const RectF& r);
  void AddEllipse(const RectF& r);
  void AddPolygon(const std::vector<PointF>& points);
  void StartFigure();
  void CloseFigure();
  void Reset();

  FillMode GetFillMode() const { return fill_mode_; }
  void SetFillMode(FillMode mode) { fill_mode_ = mode; }
  bool IsEmpty() const { return ops_.empty(); }
  // The smallest rectangle holding every point and arc of the path.
  RectF GetBounds() const;
  // Whether the point lies inside the filled path (by its fill mode).
  bool IsVisible(float x, float y) const;

  struct Op {
    enum Kind { Move, Line, Arc, Close } kind;
    // Move/Line: x, y. Arc: centre (x, y), radii (rx, ry), parametric angles
    // a1 to a2 in radians, clockwise when a2 > a1.
    double x = 0, y = 0, rx = 0, ry = 0, a1 = 0, a2 = 0;
  };
  const std::vector<Op>& Ops() const { return ops_; }

 private:
  void LineTo(double x, double y);
  std::vector<Op> ops_;
  bool open_ = false;  // a figure is open and has a last point
  double last_x_ = 0, last_y_ = 0;
  FillMode fill_mode_;
};

// Colour changes applied while drawing a picture, in this order: one remap
// entry (exact old value to new), a colour key (pixels whose red, green and
// blue all lie within low..high become transparent), and an alpha factor
// (the colour matrix with only its alpha element set).
class ImageAttributes {
 public:
  void SetRemapTable(ARGB old_color, ARGB new_color) { remap_ = {old_color, new_color}; }
  void ClearRemapTable() { remap_.reset(); }
  void SetColorKey(ARGB low, ARGB high) { key_ = {low, high}; }
  void ClearColorKey() { key_.reset(); }
  void SetAlpha(float alpha) { alpha_ = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha; }
  float Alpha() const { return alpha_; }
  bool ChangesColors() const { return remap_ || key_; }
  bool IsIdentity() const { return !ChangesColors() && alpha_ >= 1; }

  ARGB Apply(ARGB color) const;
  // The picture's active frame with the changes made, so a caller can keep
  // the result instead of changing it on every draw.
  Image Apply(const Image& image) const;

 private:
  std::optional<std::pair<ARGB, ARGB>> remap_;
  std::optional<std::pair<ARGB, ARGB>> key_;
  float alpha_ = 1;
};

using GraphicsState = unsigned;

class Graphics {
 public:
  // Draws on the image's active frame (which it copies first when shared).
  // Ok() is false when the image is in the error state.
  explicit Graphics(Image& target);
  // Draws on a surface the caller keeps (a window's pixels); Ok() is false
  // for a surface in the error state.
  explicit Graphics(cairo_surface_t* target, int width, int height);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  bool Ok() const { return cr_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Fills the clip area with the colour (replacing, not blending).
  void Clear(ARGB color);

  // Save returns a token; Restore brings back the transform, clip and modes
  // as they were then, dropping every later save.
  GraphicsState Save();
  void Restore(GraphicsState state);

  void TranslateTransform(float dx, float dy, MatrixOrder order = MatrixOrder::Prepend);
  void ScaleTransform(float sx, float sy, MatrixOrder order = MatrixOrder::Prepend);
  void RotateTransform(float degrees, MatrixOrder order = MatrixOrder::Prepend);
  void MultiplyTransform(const Matrix& m, MatrixOrder order = MatrixOrder::Prepend);
  void ResetTransform();
  void SetTransform(const Matrix& m);
  Matrix GetTransform() const;

  // The rectangle is in world coordinates (under the current transform).
  void SetClip(const RectF& rect, CombineMode mode = CombineMode::Replace);
  void ResetClip();

  void SetSmoothingMode(SmoothingMode mode) { state_.smoothing = mode; }
  SmoothingMode GetSmoothingMode() const { return state_.smoothing; }
  void SetPixelOffsetMode(PixelOffsetMode mode) { state_.pixel_offset = mode; }
  PixelOffsetMode GetPixelOffsetMode() const { return state_.pixel_offset; }
  void SetInterpolationMode(InterpolationMode mode) { state_.interpolation = mode; }
  InterpolationMode GetInterpolationMode() const { return state_.interpolation; }
  void SetTextRenderingHint(TextRenderingHint hint) { state_.text_hint = hint; }
  TextRenderingHint GetTextRenderingHint() const { return state_.text_hint; }
  void SetCompositingQuality(CompositingQuality q) { state_.compositing_quality = q; }
  CompositingQuality GetCompositingQuality() const { return state_.compositing_quality; }
  void SetCompositingMode(CompositingMode mode) { state_.compositing_mode = mode; }
  CompositingMode GetCompositingMode() const { return state_.compositing_mode; }

  void FillRectangle(const Brush& brush, const RectF& rect);
  // Fills outer minus hole (the area around a video picture, for one).
  void FillRectangleExcluding(const Brush& brush, const RectF& outer, const RectF& hole);
  void FillEllipse(const Brush& brush, const RectF& rect);
  void FillPath(const Brush& brush, const GraphicsPath& path);
  void DrawLine(const Pen& pen, PointF a, PointF b);
  void DrawRectangle(const Pen& pen, const RectF& rect);
  void DrawEllipse(const Pen& pen, const RectF& rect);
  void DrawPath(const Pen& pen, const GraphicsPath& path);

  // The whole picture at its own size, or stretched into dest; or the source
  // rectangle (picture pixels) into dest. Pixels outside the source rectangle
  // never bleed into a stretched part.
  void DrawImage(const Image& image, float x, float y);
  void DrawImage(const Image& image, const RectF& dest);
  void DrawImage(const Image& image, const RectF& dest, const RectF& source,
                 const ImageAttributes* attributes = nullptr);

  // Text (text.h): the brush may be solid or a gradient.
  void DrawString(std::string_view text, const Font& font, const RectF& layout, const StringFormat& format,
                  const Brush& brush);
  RectF MeasureString(std::string_view text, const Font& font, const RectF& layout,
                      const StringFormat& format) const;

 private:
  struct Modes {
    SmoothingMode smoothing = SmoothingMode::None;
    PixelOffsetMode pixel_offset = PixelOffsetMode::None;
    InterpolationMode interpolation = InterpolationMode::Bilinear;
    TextRenderingHint text_hint = TextRenderingHint::AntiAlias;
    CompositingQuality compositing_quality = CompositingQuality::Default;
    CompositingMode compositing_mode = CompositingMode::SourceOver;
  };
  void BeginShape() const;
  void AppendPath(const GraphicsPath& path) const;
  void Fill(const Brush& brush, FillMode mode) const;
  void Stroke(const Pen& pen, const GraphicsPath& path) const;
  void SetSource(const Brush& brush) const;

  std::shared_ptr<detail::Frame> frame_;
  cairo_t* cr_ = nullptr;
  int width_ = 0, height_ = 0;
  Modes state_;
  std::vector<Modes> saved_;
};

// Copies the source rectangle (picture pixels) of the image's active frame
// onto a cairo context (the window layer's paint context) at (x, y) of its
// user space, replacing what lies there inside the context's clip.
void CopyImageToContext(cairo_t* cr, const Image& image, const Rect& source, int x, int y);

}  // namespace solvan::gfx
