/*
 * Turns figures, brushes, pens and pictures into cairo calls on a bitmap frame or a surface the
 * caller keeps. GraphicsPath records its figures as a list of operations in user space; fills and
 * outlines replay that list through BeginShape, AppendPath, and then Fill or Stroke, in that
 * order. The drawing modes live in state_ and reach the cairo context when something is drawn,
 * while transform and clip live in the context itself, so Save and Restore keep saved_ and cairo's
 * own stack in step. Pictures take a separate route through DrawImage, with ImageAttributes
 * changing colours on a copy first.
 */
#include "platform/gfx/graphics.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/frame.h"

namespace solvan::gfx {

using detail::Frame;
using detail::ImageAccess;

namespace {

constexpr double kPi = 3.14159265358979323846;

double Deg(double d) { return d * kPi / 180.0; }

// The parametric angle of the point that lies at the screen angle theta on an
// ellipse with radii rx, ry; continuous in theta, so sweeps keep their turns.
double Parametric(double theta, double rx, double ry) {
  // The two arctangents give the gap between the parametric and the screen angle; wrapped into
  // half a turn and added to theta, it keeps whole turns. With rx 2, ry 1 and theta 45 degrees the
  // first is about 63.4, the gap 18.4 and the result 63.4, whose point (0.89, 0.89) does lie at 45
  // degrees.
  double d = std::atan2(rx * std::sin(theta), ry * std::cos(theta)) - std::atan2(std::sin(theta), std::cos(theta));
  while (d > kPi) d -= 2 * kPi;
  while (d <= -kPi) d += 2 * kPi;
  return theta + d;
}

cairo_matrix_t ToCairo(const Matrix& m) {
  cairo_matrix_t c;
  // cairo_matrix_init takes yx before xy, the same order as the braces that build a Matrix in this
  // code.
  cairo_matrix_init(&c, m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
  return c;
}

void SetColor(cairo_t* cr, ARGB c) {
  // cairo expects straight components from 0 to 1 and does its own premultiplying, so the colour
  // must not be premultiplied here.
  cairo_set_source_rgba(cr, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0, AlphaOf(c) / 255.0);
}

void AddStop(cairo_pattern_t* p, double at, ARGB c) {
  cairo_pattern_add_color_stop_rgba(p, at, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0,
                                    AlphaOf(c) / 255.0);
}

cairo_filter_t FilterFor(InterpolationMode m) {
  switch (m) {
    case InterpolationMode::NearestNeighbor: return CAIRO_FILTER_NEAREST;
    case InterpolationMode::HighQualityBilinear: return CAIRO_FILTER_GOOD;
    case InterpolationMode::Bicubic:
    case InterpolationMode::HighQualityBicubic:
    case InterpolationMode::HighQuality: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_BILINEAR;
  }
}

}  // namespace

// ---- GraphicsPath ----

void GraphicsPath::LineTo(double x, double y) {
  // The first point after StartFigure, CloseFigure or Reset becomes a Move. Later points become
  // Lines, and one equal to the last point adds nothing, so joined pieces get no zero-length
  // segment between them.
  if (!open_) {
    ops_.push_back({Op::Move, x, y});
    open_ = true;
  } else if (x != last_x_ || y != last_y_) {
    ops_.push_back({Op::Line, x, y});
  }
  last_x_ = x;
  last_y_ = y;
}

void GraphicsPath::AddLine(float x1, float y1, float x2, float y2) {
  LineTo(x1, y1);
  // Pushed directly rather than through LineTo, so a line whose two ends are equal is still
  // recorded.
  ops_.push_back({Op::Line, x2, y2});
  last_x_ = x2;
  last_y_ = y2;
}

void GraphicsPath::AddArc(float x, float y, float width, float height, float start_deg, float sweep_deg) {
  if (width <= 0 || height <= 0) return;
  double rx = width / 2.0, ry = height / 2.0, cx = x + rx, cy = y + ry;
  double sweep = std::clamp<double>(sweep_deg, -360, 360);
  double a1 = Parametric(Deg(start_deg), rx, ry);
  double a2 = Parametric(Deg(start_deg + sweep), rx, ry);
  // A full turn is set to exactly two pi from a1, so rounding in the second Parametric call can
  // leave neither a gap nor an overlap.
  if (std::fabs(sweep) >= 360) a2 = a1 + (sweep > 0 ? 2 * kPi : -2 * kPi);
  // Starts the figure at the arc's first point, or joins the open figure to it with a line.
  LineTo(cx + rx * std::cos(a1), cy + ry * std::sin(a1));
  Op op{Op::Arc, cx, cy, rx, ry, a1, a2};
  ops_.push_back(op);
  // The arc's end becomes the last point, from which the next AddLine or AddArc continues.
  last_x_ = cx + rx * std::cos(a2);
  last_y_ = cy + ry * std::sin(a2);
}

void GraphicsPath::AddRectangle(const RectF& r) {
  // Ends any open figure without closing it. The operations are pushed directly, so open_ stays
  // false and a following AddLine begins a figure of its own.
  StartFigure();
  ops_.push_back({Op::Move, r.x, r.y});
  ops_.push_back({Op::Line, r.x + r.width, double(r.y)});
  ops_.push_back({Op::Line, r.x + r.width, r.y + double(r.height)});
  ops_.push_back({Op::Line, double(r.x), r.y + double(r.height)});
  ops_.push_back({Op::Close});
}

void GraphicsPath::AddEllipse(const RectF& r) {
  if (r.width <= 0 || r.height <= 0) return;
  StartFigure();
  AddArc(r.x, r.y, r.width, r.height, 0, 360);
  CloseFigure();
}

void GraphicsPath::AddPolygon(const std::vector<PointF>& points) {
  if (points.size() < 2) return;
  StartFigure();
  // LineTo drops a point that repeats the one before it; the first point turns into the Move.
  for (const auto& p : points) LineTo(p.x, p.y);
  CloseFigure();
}

void GraphicsPath::StartFigure() { open_ = false; }

void GraphicsPath::CloseFigure() {
  // Without an open figure nothing is added, so a second call in a row has no effect.
  if (open_) ops_.push_back({Op::Close});
  open_ = false;
}

void GraphicsPath::Reset() {
  ops_.clear();
  // The old last point may stay, because LineTo does not read it while open_ is false. The fill
  // mode is kept too.
  open_ = false;
}

RectF GraphicsPath::GetBounds() const {
  // Inverted infinities let the first point set all four edges; if none is taken, x1 stays above
  // x2 and the result is an empty rectangle.
  double x1 = HUGE_VAL, y1 = HUGE_VAL, x2 = -HUGE_VAL, y2 = -HUGE_VAL;
  auto take = [&](double x, double y) {
    x1 = std::min(x1, x); y1 = std::min(y1, y); x2 = std::max(x2, x); y2 = std::max(y2, y);
  };
  for (const auto& op : ops_) {
    if (op.kind == Op::Arc) {
      // Sampled finely enough for layout; exact for quarter arcs.
      int n = std::max(4, int(std::fabs(op.a2 - op.a1) / (kPi / 32)));
      // Runs to n inclusive so that both end angles of the arc are sampled.
      for (int i = 0; i <= n; ++i) {
        double a = op.a1 + (op.a2 - op.a1) * i / n;
        take(op.x + op.rx * std::cos(a), op.y + op.ry * std::sin(a));
      }
    } else if (op.kind != Op::Close) {
      take(op.x, op.y);
    }
  }
  if (x1 > x2) return {};
  return {float(x1), float(y1), float(x2 - x1), float(y2 - y1)};
}

// ---- ImageAttributes ----

ARGB ImageAttributes::Apply(ARGB c) const {
  // The remap compares all four channels, alpha included. The key below then sees the remapped
  // colour, so a remap can move a pixel into or out of the key range.
  if (remap_ && c == remap_->first) c = remap_->second;
  if (key_) {
    ARGB lo = key_->first, hi = key_->second;
    // Alpha plays no part in the key test; a match clears the pixel to 0, colour as well as alpha.
    if (RedOf(c) >= RedOf(lo) && RedOf(c) <= RedOf(hi) && GreenOf(c) >= GreenOf(lo) && GreenOf(c) <= GreenOf(hi) &&
        BlueOf(c) >= BlueOf(lo) && BlueOf(c) <= BlueOf(hi))
      c = 0;
  }
  // Only the top byte changes, as the colour is straight. For 0xFF102030 and a factor of 0.5,
  // 127.5 rounds to 128 and gives 0x80102030.
  if (alpha_ < 1) c = (c & 0x00FFFFFFu) | (ARGB(std::lround(AlphaOf(c) * alpha_)) << 24);
  return c;
}

Image ImageAttributes::Apply(const Image& image) const {
  auto src = ImageAccess::Read(image);
  // A picture that cannot be read comes back as it was, with its own status.
  if (!src) return image;
  auto out = Frame::Create(src->width, src->height, false);
  if (!out) return ImageAccess::Error(Status::OutOfMemory);
  for (int y = 0; y < src->height; ++y) {
    uint32_t* d = out->Row(y);
    // The remap and key values are straight colours, so the pixels must be read straight and the
    // new frame is marked as not premultiplied below.
    for (int x = 0; x < src->width; ++x) d[x] = Apply(src->StraightAt(x, y));
  }
  out->premultiplied = false;
  out->DetectOpaque();
  out->delay_ms = src->delay_ms;
  // The result holds one frame, whatever the number of frames in the source.
  std::vector<std::shared_ptr<Frame>> frames{std::move(out)};
  return ImageAccess::Make(std::move(frames), image.RawFormat(), image.OriginalWidth(), image.OriginalHeight(),
                           nullptr);
}

// ---- Graphics ----

Graphics::Graphics(Image& target) {
  // Without a frame to write to, cr_ stays null and Ok() is false; the public drawing methods then
  // do nothing.
  frame_ = ImageAccess::Write(target);
  if (!frame_) return;
  width_ = frame_->width;
  height_ = frame_->height;
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(frame_->pixels.get()),
                                                           CAIRO_FORMAT_ARGB32, width_, height_, frame_->Stride());
  cr_ = cairo_create(s);
  // The context holds its own reference to the surface, so this one can go at once.
  cairo_surface_destroy(s);
  // cairo_create reports failure through a status and not a null pointer. The failed context is
  // dropped here so that a non-null cr_ means a usable start.
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cr_ = nullptr;
    frame_.reset();
    return;
  }
  // Counted only after success; the destructor takes it back under the same condition, a non-null
  // cr_ with a frame.
  ++frame_->writers;
}

Graphics::Graphics(cairo_surface_t* target, int width, int height) : width_(width), height_(height) {
  // Leaves frame_ empty, since the caller owns the pixels; the destructor then has no writer count
  // to lower.
  if (target == nullptr || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) return;
  cr_ = cairo_create(target);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
}

Graphics::~Graphics() {
  if (!cr_) return;
  // Flushing comes first so that pending drawing is in the pixels before the context goes, and the
  // writer count falls only after that.
  cairo_surface_flush(cairo_get_target(cr_));
  cairo_destroy(cr_);
  if (frame_) --frame_->writers;
}

void Graphics::Clear(ARGB color) {
  if (!cr_) return;
  cairo_save(cr_);
  // The source operator replaces the pixels, alpha included; blending would leave the old picture
  // showing through a translucent colour. The save and restore around it keep the operator from
  // leaking out.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  SetColor(cr_, color);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

GraphicsState Graphics::Save() {
  if (!cr_) return 0;
  saved_.push_back(state_);
  cairo_save(cr_);
  // The token is the stack depth after the push, so the first save gives 1 and 0 can mean that
  // nothing was saved.
  return GraphicsState(saved_.size());
}

void Graphics::Restore(GraphicsState state) {
  if (!cr_ || state == 0 || state > saved_.size()) return;
  // Pops down to and including the named save. After three saves, Restore(2) undoes the third and
  // the second and leaves the first. One cairo_restore goes with each entry popped, or the two
  // stacks would drift apart.
  while (saved_.size() >= state) {
    state_ = saved_.back();
    saved_.pop_back();
    cairo_restore(cr_);
  }
}

void Graphics::MultiplyTransform(const Matrix& m, MatrixOrder order) {
  if (!cr_) return;
  cairo_matrix_t cur, t = ToCairo(m), r;
  // The first factor in cairo_matrix_multiply acts on points first. With a current scale of 2, a
  // prepended move by 10 sends 0 to 20, an appended one sends it to 10.
  cairo_get_matrix(cr_, &cur);
  if (order == MatrixOrder::Prepend)
    cairo_matrix_multiply(&r, &t, &cur);
  else
    cairo_matrix_multiply(&r, &cur, &t);
  // The test overwrites t with its inverse, so it has to follow the products above. Setting a
  // matrix that cannot be inverted would put the context in an error state that ends all drawing.
  if (cairo_matrix_invert(&t) != CAIRO_STATUS_SUCCESS) return;  // a singular transform is refused
  cairo_set_matrix(cr_, &r);
}

void Graphics::TranslateTransform(float dx, float dy, MatrixOrder order) {
  MultiplyTransform(Matrix{1, 0, 0, 1, dx, dy}, order);
}

void Graphics::ScaleTransform(float sx, float sy, MatrixOrder order) {
  MultiplyTransform(Matrix{sx, 0, 0, sy, 0, 0}, order);
}

void Graphics::RotateTransform(float degrees, MatrixOrder order) {
  double a = Deg(degrees), c = std::cos(a), s = std::sin(a);
  // Takes (1, 0) to (c, s), so with y pointing down a positive angle turns clockwise: 90 degrees
  // sends it to (0, 1).
  MultiplyTransform(Matrix{c, s, -s, c, 0, 0}, order);
}

void Graphics::ResetTransform() {
  if (cr_) cairo_identity_matrix(cr_);
}

void Graphics::SetTransform(const Matrix& m) {
  if (!cr_) return;
  // Inverting changes its argument, hence the second copy for the test.
  cairo_matrix_t c = ToCairo(m), inv = c;
  if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return;
  cairo_set_matrix(cr_, &c);
}

Matrix Graphics::GetTransform() const {
  if (!cr_) return {};
  cairo_matrix_t c;
  cairo_get_matrix(cr_, &c);
  return Matrix{c.xx, c.yx, c.xy, c.yy, c.x0, c.y0};
}

void Graphics::SetClip(const RectF& rect, CombineMode mode) {
  if (!cr_) return;
  // cairo_clip can only narrow the clip, so replacing it needs a reset first; without the reset
  // the rectangle intersects the present clip.
  if (mode == CombineMode::Replace) cairo_reset_clip(cr_);
  cairo_new_path(cr_);
  // A negative size becomes an empty clip that hides all drawing; cairo would otherwise take the
  // rectangle as extending the other way.
  cairo_rectangle(cr_, rect.x, rect.y, std::max(0.f, rect.width), std::max(0.f, rect.height));
  cairo_antialias_t aa = cairo_get_antialias(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);  // clip areas are whole pixels
  cairo_clip(cr_);
  cairo_set_antialias(cr_, aa);
}

void Graphics::ResetClip() {
  if (cr_) cairo_reset_clip(cr_);
}

void Graphics::BeginShape() const {
  // Drops whatever path is left on the context, which would otherwise be drawn along with the new
  // figure.
  cairo_new_path(cr_);
  bool smooth = state_.smoothing == SmoothingMode::AntiAlias || state_.smoothing == SmoothingMode::HighQuality;
  cairo_set_antialias(cr_, smooth ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(cr_, state_.compositing_mode == CompositingMode::SourceCopy ? CAIRO_OPERATOR_SOURCE
                                                                                 : CAIRO_OPERATOR_OVER);
}

namespace {

// The path's figures onto the context's current path, in user space.
void AddPathOps(cairo_t* cr, const GraphicsPath& path) {
  for (const auto& op : path.Ops()) {
    switch (op.kind) {
      case GraphicsPath::Op::Move: cairo_move_to(cr, op.x, op.y); break;
      case GraphicsPath::Op::Line: cairo_line_to(cr, op.x, op.y); break;
      case GraphicsPath::Op::Close: cairo_close_path(cr); break;
      case GraphicsPath::Op::Arc:
        // Draws a unit circle under a matrix scaled to the radii. Points are transformed as they
        // are added and the path is not part of the saved state, so the restore brings back the
        // matrix and keeps the arc. AddArc refuses empty sizes, which keeps the scale invertible.
        cairo_save(cr);
        cairo_translate(cr, op.x, op.y);
        cairo_scale(cr, op.rx, op.ry);
        // cairo_arc would add full turns to an end angle below the start, so anticlockwise sweeps
        // need the negative form.
        if (op.a2 >= op.a1)
          cairo_arc(cr, 0, 0, 1, op.a1, op.a2);
        else
          cairo_arc_negative(cr, 0, 0, 1, op.a1, op.a2);
        cairo_restore(cr);
        break;
    }
  }
}

// Whether the path is one axis-aligned rectangle as AddRectangle makes it,
// with a width and a height; gives its edges.
bool IsSingleRectangle(const GraphicsPath& path, float* left, float* top, float* right, float* bottom) {
  using Op = GraphicsPath::Op;
  const std::vector<Op>& ops = path.Ops();
  if (ops.size() != 5 || ops[0].kind != Op::Move || ops[1].kind != Op::Line || ops[2].kind != Op::Line ||
      ops[3].kind != Op::Line || ops[4].kind != Op::Close)
    return false;
  if (ops[1].y != ops[0].y || ops[2].x != ops[1].x || ops[3].y != ops[2].y || ops[3].x != ops[0].x) return false;
  // A rectangle without width or height is refused, so Stroke draws it through the mask and not as
  // a ring.
  if (ops[1].x == ops[0].x || ops[2].y == ops[1].y) return false;
  *left = float(std::min(ops[0].x, ops[1].x));
  *right = float(std::max(ops[0].x, ops[1].x));
  *top = float(std::min(ops[0].y, ops[2].y));
  *bottom = float(std::max(ops[0].y, ops[2].y));
  return true;
}

}  // namespace

bool GraphicsPath::IsVisible(float x, float y) const {
  // The tiny surface serves only to obtain a context: cairo_in_fill works on the geometry and
  // ignores surface size and clip.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  AddPathOps(cr, *this);
  cairo_set_fill_rule(cr, fill_mode_ == FillMode::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  const bool inside = cairo_in_fill(cr, x, y) != 0;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return inside;
}

// Builds the path in device space shifted by half a pixel when pixel centres
// lie on integer coordinates, so geometry lands where the pixel model puts it.
void Graphics::AppendPath(const GraphicsPath& path) const {
  cairo_matrix_t world;
  cairo_get_matrix(cr_, &world);
  bool shift = state_.pixel_offset != PixelOffsetMode::Half && state_.pixel_offset != PixelOffsetMode::HighQuality;
  if (shift) {
    cairo_matrix_t m = world;
    // Added to the translation after scaling, so the shift is half a device pixel under any scale.
    m.x0 += 0.5;
    m.y0 += 0.5;
    cairo_set_matrix(cr_, &m);
  }
  AddPathOps(cr_, path);
  // The path already holds device points and stays put; line widths and gradients set afterwards
  // use the unshifted world matrix.
  if (shift) cairo_set_matrix(cr_, &world);
}

void Graphics::SetSource(const Brush& brush) const {
  const RectF& r = brush.Rectangle();
  // An empty rectangle has no gradient line, and one of zero size would divide by zero below, so
  // the start colour is used alone.
  if (!brush.IsGradient() || brush.Color() == brush.EndColor() || r.width <= 0 || r.height <= 0) {
    SetColor(cr_, brush.Color());
    return;
  }
  // The gradient line in user space (an identity pattern matrix keeps
  // pixman on its fast path). For the diagonals it is perpendicular to the
  // other diagonal, so the colour is constant along that one, and it ends
  // where the far corner projects onto it.
  double x = r.x, y = r.y, w = r.width, h = r.height;
  // Scales the direction (h, w) to reach the far corner's projection. For 200 by 50, t is about
  // 0.47 and the line runs to (23.5, 94.1); the far corner falls at 1 and the two other corners
  // both at 0.5.
  double t = 2 * w * h / (w * w + h * h);
  cairo_pattern_t* p;
  switch (brush.Mode()) {
    case LinearGradientMode::Vertical: p = cairo_pattern_create_linear(x, y, x, y + h); break;
    case LinearGradientMode::ForwardDiagonal: p = cairo_pattern_create_linear(x, y, x + h * t, y + w * t); break;
    // The forward case mirrored left to right, starting at the top-right corner.
    case LinearGradientMode::BackwardDiagonal: p = cairo_pattern_create_linear(x + w, y, x + w - h * t, y + w * t); break;
    default: p = cairo_pattern_create_linear(x, y, x + w, y); break;
  }
  AddStop(p, 0, brush.Color());
  AddStop(p, 1, brush.EndColor());
  switch (brush.Wrap()) {
    case WrapMode::Tile: cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT); break;
    case WrapMode::Clamp: cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD); break;
    default: cairo_pattern_set_extend(p, CAIRO_EXTEND_REFLECT); break;
  }
  cairo_set_source(cr_, p);
  cairo_pattern_destroy(p);
}

void Graphics::Fill(const Brush& brush, FillMode mode) const {
  cairo_set_fill_rule(cr_, mode == FillMode::Alternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  SetSource(brush);
  cairo_fill(cr_);
}

void Graphics::FillPath(const Brush& brush, const GraphicsPath& path) {
  if (!cr_) return;
  BeginShape();
  AppendPath(path);
  Fill(brush, path.GetFillMode());
}

void Graphics::FillRectangle(const Brush& brush, const RectF& rect) {
  if (!cr_ || rect.IsEmpty()) return;
  GraphicsPath p;
  p.AddRectangle(rect);
  FillPath(brush, p);
}

void Graphics::FillRectangleExcluding(const Brush& brush, const RectF& outer, const RectF& hole) {
  if (!cr_ || outer.IsEmpty()) return;
  // Under the even-odd rule a point inside both rectangles is crossed twice and stays unfilled.
  GraphicsPath p(FillMode::Alternate);
  p.AddRectangle(outer);
  if (!hole.IsEmpty()) {
    // Only the part of the hole inside outer, so even-odd never fills outside.
    float x1 = std::max(outer.x, hole.x), y1 = std::max(outer.y, hole.y);
    float x2 = std::min(outer.Right(), hole.Right()), y2 = std::min(outer.Bottom(), hole.Bottom());
    // A hole outside outer adds nothing, so outer is filled whole. For an outer of 0 to 100 and a
    // hole from 80 to 130 across, the part cut out is 80 to 100.
    if (x2 > x1 && y2 > y1) p.AddRectangle({x1, y1, x2 - x1, y2 - y1});
  }
  FillPath(brush, p);
}

void Graphics::FillEllipse(const Brush& brush, const RectF& rect) {
  GraphicsPath p;
  p.AddEllipse(rect);
  FillPath(brush, p);
}

void Graphics::Stroke(const Pen& pen, const GraphicsPath& path) const {
  // A width of zero or less draws as 1. Dash lengths never use a unit below 1, so a pen of 0.5
  // still has dashes of 3 and gaps of 1.
  double w = pen.Width() > 0 ? pen.Width() : 1;
  double unit = std::max(1.0, w);
  switch (pen.GetDashStyle()) {
    case DashStyle::Dash: { double d[] = {3 * unit, unit}; cairo_set_dash(cr_, d, 2, 0); break; }
    case DashStyle::Dot: { double d[] = {unit, unit}; cairo_set_dash(cr_, d, 2, 0); break; }
    case DashStyle::DashDot: { double d[] = {3 * unit, unit, unit, unit}; cairo_set_dash(cr_, d, 4, 0); break; }
    // The dash pattern stays on the context between strokes, so a solid pen has to clear it.
    default: cairo_set_dash(cr_, nullptr, 0, 0); break;
  }
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 10);
  bool closed = std::any_of(path.Ops().begin(), path.Ops().end(),
                            [](const GraphicsPath::Op& op) { return op.kind == GraphicsPath::Op::Close; });
  if (pen.Alignment() != PenAlignment::Inset || w <= 1 || !closed) {
    // An inset pen of one pixel or less draws like a centred one: its pixels
    // are the figure's boundary pixels.
    AppendPath(path);
    cairo_set_line_width(cr_, w);
    SetColor(cr_, pen.Color());
    cairo_stroke(cr_);
    return;
  }
  // Inset: the band from the outer edge of the boundary pixels to w inside.
  float left = 0, top = 0, right = 0, bottom = 0;
  if (pen.GetDashStyle() == DashStyle::Solid && IsSingleRectangle(path, &left, &top, &right, &bottom)) {
    // A rectangle's band is the ring between two rectangles: one fill, no
    // mask (frames draw their borders this way on every paint).
    GraphicsPath ring(FillMode::Alternate);
    // The band starts half a pixel outside the edge, where a centred 1-pixel line would. For edges
    // 0 to 10 and width 3, the outer rectangle is -0.5 to 10.5 and the inner 2.5 to 7.5.
    const float ox = left - 0.5f, oy = top - 0.5f, ow = right - left + 1, oh = bottom - top + 1;
    ring.AddRectangle({ox, oy, ow, oh});
    const float inset = float(w);
    // When the two sides of the band meet, the inner rectangle is left out and the whole outer one
    // is filled.
    if (ow > 2 * inset && oh > 2 * inset) ring.AddRectangle({ox + inset, oy + inset, ow - 2 * inset, oh - 2 * inset});
    cairo_save(cr_);
    AppendPath(ring);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    SetColor(cr_, pen.Color());
    cairo_fill(cr_);
    cairo_restore(cr_);
    return;
  }
  // Any other figure: the centred 1-pixel line and the inner half of a wide
  // line, joined in a mask so that their overlap is not drawn twice.
  cairo_save(cr_);
  AppendPath(path);
  cairo_set_line_width(cr_, 2 * w);
  double x1, y1, x2, y2;
  // Measured at the full 2 * w so that the clip holds both lines drawn below; the group is then no
  // larger than the figure needs.
  cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, x1, y1, x2 - x1, y2 - y1);
  cairo_clip(cr_);
  cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
  // Inside the group the two lines must add up, even when the context is set to replace pixels.
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr_, 0, 0, 0, 1);
  AppendPath(path);
  cairo_set_line_width(cr_, 1);
  cairo_stroke(cr_);
  AppendPath(path);
  cairo_set_fill_rule(cr_, path.GetFillMode() == FillMode::Alternate ? CAIRO_FILL_RULE_EVEN_ODD
                                                                      : CAIRO_FILL_RULE_WINDING);
  // Keeps the wide line to the inside of the figure. The clip belongs to the group and ends when
  // the group is popped.
  cairo_clip(cr_);
  AppendPath(path);
  // Half of this lies inside, w - 0.5, and the centred line adds 0.5 outside, which makes w in
  // all. A pen of 4 gives a 7-wide line, 3.5 inside plus 0.5.
  cairo_set_line_width(cr_, 2 * w - 1);
  cairo_stroke(cr_);
  cairo_pattern_t* mask = cairo_pop_group(cr_);
  SetColor(cr_, pen.Color());
  // The colour goes on once through the opaque mask, so a translucent pen has an even tone where
  // the lines overlap.
  cairo_mask(cr_, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(cr_);
}

void Graphics::DrawPath(const Pen& pen, const GraphicsPath& path) {
  if (!cr_ || path.IsEmpty()) return;
  BeginShape();
  Stroke(pen, path);
}

void Graphics::DrawLine(const Pen& pen, PointF a, PointF b) {
  GraphicsPath p;
  p.AddLine(a, b);
  DrawPath(pen, p);
}

void Graphics::DrawRectangle(const Pen& pen, const RectF& rect) {
  GraphicsPath p;
  p.AddRectangle(rect);
  DrawPath(pen, p);
}

void Graphics::DrawEllipse(const Pen& pen, const RectF& rect) {
  GraphicsPath p;
  p.AddEllipse(rect);
  DrawPath(pen, p);
}

void Graphics::DrawImage(const Image& image, float x, float y) {
  DrawImage(image, RectF{x, y, float(image.Width()), float(image.Height())});
}

void Graphics::DrawImage(const Image& image, const RectF& dest) {
  DrawImage(image, dest, RectF{0, 0, float(image.Width()), float(image.Height())});
}

void Graphics::DrawImage(const Image& image, const RectF& dest, const RectF& source,
                         const ImageAttributes* attributes) {
  if (!cr_ || dest.IsEmpty() || source.IsEmpty()) return;
  auto frame = ImageAccess::Read(image);
  if (!frame) return;
  // The part of the source inside the picture, and the matching destination.
  double sx1 = std::max(0.0, double(source.x)), sy1 = std::max(0.0, double(source.y));
  double sx2 = std::min(double(frame->width), double(source.Right()));
  double sy2 = std::min(double(frame->height), double(source.Bottom()));
  if (sx2 <= sx1 || sy2 <= sy1) return;
  // Scales come from the rectangles as asked for, before trimming. A source of -10 to 10 drawn to
  // 0 to 40 has a scale of 2, so the visible half lands at 20 with a width of 20.
  double kx = dest.width / source.width, ky = dest.height / source.height;
  double dx = dest.x + (sx1 - source.x) * kx, dy = dest.y + (sy1 - source.y) * ky;
  double dw = (sx2 - sx1) * kx, dh = (sy2 - sy1) * ky;

  cairo_surface_t* whole = nullptr;
  cairo_surface_t* part = nullptr;
  Image changed;
  // Remap and key need a recoloured copy of the picture; a plain alpha factor does not, as it is
  // applied while painting.
  if (attributes && attributes->ChangesColors()) {
    ImageAttributes colors = *attributes;
    // Alpha is applied at the paint below, so leaving it in the copy would fade the picture twice.
    colors.SetAlpha(1);
    changed = colors.Apply(image);
    auto cf = ImageAccess::Read(changed);
    if (!cf) return;
    whole = cf->CreateSurface();
    // The recoloured frame has the same size, so the source bounds worked out above still hold.
    frame = cf;
  } else {
    whole = frame->CreateSurface();
  }
  bool full = sx1 == 0 && sy1 == 0 && sx2 == frame->width && sy2 == frame->height;
  // A sub-surface padded at its edges keeps neighbour pixels out of a
  // stretched part.
  part = full ? cairo_surface_reference(whole) : cairo_surface_create_for_rectangle(whole, sx1, sy1, sx2 - sx1, sy2 - sy1);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(part);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, FilterFor(state_.interpolation));
  cairo_matrix_t m;
  cairo_matrix_init(&m, dw / (sx2 - sx1), 0, 0, dh / (sy2 - sy1), dx, dy);
  // A pattern matrix leads from user space to the pattern, the reverse of the placing built above.
  // The part has its own origin at 0, so sx1 and sy1 do not appear.
  cairo_matrix_invert(&m);
  cairo_pattern_set_matrix(p, &m);

  cairo_save(cr_);
  cairo_set_operator(cr_, state_.compositing_mode == CompositingMode::SourceCopy ? CAIRO_OPERATOR_SOURCE
                                                                                 : CAIRO_OPERATOR_OVER);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dx, dy, dw, dh);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // Padding extends the picture without limit and a paint covers the whole clip, so this clip is
  // what confines it to the destination.
  cairo_clip(cr_);
  cairo_set_source(cr_, p);
  float alpha = attributes ? attributes->Alpha() : 1.f;
  if (alpha >= 1)
    cairo_paint(cr_);
  else
    cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
  cairo_pattern_destroy(p);
  // Both names hold a reference of their own, even when part is the whole surface, so both are
  // released.
  cairo_surface_destroy(part);
  cairo_surface_destroy(whole);
}

void CopyImageToContext(cairo_t* cr, const Image& image, const Rect& source, int x, int y) {
  if (cr == nullptr || source.width <= 0 || source.height <= 0) return;
  auto frame = ImageAccess::Read(image);
  if (!frame) return;
  cairo_surface_t* s = frame->CreateSurface();
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // The offset puts picture pixel (source.x, source.y) at (x, y): a source starting at 100 and
  // drawn at 20 is shifted by -80.
  cairo_set_source_surface(cr, s, x - source.x, y - source.y);
  cairo_new_path(cr);
  // Where the source rectangle reaches past the picture, the replacing operator writes transparent
  // pixels. The caller's current path is lost, since cairo_save does not keep it.
  cairo_rectangle(cr, x, y, source.width, source.height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

}  // namespace solvan::gfx
