/*
 * Builds, draws and drives the splash window. TSplashForm owns the picture, the layout derived
 * from its size, and the window. SetVersion, SetProgress and Show change this state and ask for a
 * repaint, which comes back through TSplashWindow::Paint into Render, where the state is drawn. A
 * brand has to be applied before Show, because Show is where the window takes its bounds from the
 * layout; ShowStartupSplash keeps that order.
 */
#include "host/runtime/forms/splash_form.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/ui/form.h"

using solvan::forms::ColorToRgb;
using solvan::forms::LoadPicture;
using solvan::forms::SplashBarWidth;
using solvan::forms::StrToColorValue;

// For a positive percentage the current width plays no part, so a smaller percentage than before
// makes the bar shrink. With a full width of 410, 25 percent is 102.5 and gives 102, while 120
// percent is 492 and is cut to 410.
int solvan::forms::SplashBarWidth(int current_width, int percent, int full_width) {
  if (percent <= 0) return current_width;
  // percent x full / 100 keeps halves exact, so the even neighbour is chosen right.
  double exact = static_cast<double>(percent) * full_width / 100.0;
  double rounded = std::nearbyint(exact);  // the default rounding mode: halves to even
  return static_cast<int>(std::min<double>(full_width, rounded));
}

// Sizes the client area around the picture, then stacks the panels upwards from the bottom edge
// and leaves the rest to the image. For 400 x 240 the client area is 422 x 318 and the inner edge
// 11, so panel 3 starts at 288, panel 2 at 253, and the image area is 400 x 242.
TSplashLayout TSplashLayout::ForPicture(int picture_width, int picture_height) {
  TSplashLayout l;
  l.ClientWidth = picture_width + 2 * kBorderWidth + 2;
  l.ClientHeight = picture_height + 2 * kBorderWidth + kPanel2Height + kPanel3Height + 4;
  const int inner = kFrame + kBorderWidth;
  const int inner_width = l.ClientWidth - 2 * inner;
  l.Panel3X = l.Panel2X = l.ImageX = inner;
  l.Panel3Width = l.Panel2Width = l.ImageWidth = inner_width;
  l.Panel3Y = l.ClientHeight - inner - kPanel3Height;
  l.Panel2Y = l.Panel3Y - kPanel2Height;
  l.ImageY = inner;
  l.ImageHeight = l.Panel2Y - inner;
  l.TrackX = l.Panel2X;
  l.TrackY = l.Panel2Y;
  l.TrackWidth = l.Panel2Width - 2;
  l.BarX = l.TrackX;
  l.BarY = l.TrackY;
  l.BarHeight = l.TrackHeight + 1;
  // A full bar reaches past the track: with a 398-pixel track it is 400 wide, and it is one pixel
  // taller, so no track outline shows to the right or below.
  l.FullWidth = l.TrackWidth + 2;
  return l;
}

namespace {

constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 240;

// The built-in picture: a gradient with a few soft shapes and the product name.
cairo_surface_t* BuiltInPicture() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, kPictureWidth, kPictureHeight);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.05, 0.10, 0.28);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.02, 0.42, 0.52);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  // The context holds its own reference to the gradient, so this one can go as soon as it is the
  // source.
  cairo_pattern_destroy(sky);
  // Centre x, centre y, radius and opacity of each circle; the low opacities let the gradient show
  // through.
  const double circles[][4] = {{320, 60, 90, 0.10}, {80, 200, 120, 0.07}, {250, 210, 50, 0.12}};
  for (const auto& c : circles) {
    cairo_arc(cr, c[0], c[1], c[2], 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, c[3]);
    cairo_fill(cr);
  }
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, 48 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Solvan", -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_move_to(cr, (kPictureWidth - w) / 2.0, (kPictureHeight - h) / 2.0);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  // Destroying the context drops its own reference to the surface; the one from creation passes to
  // the caller, who must release it.
  cairo_destroy(cr);
  return s;
}

cairo_surface_t* LoadPicture(const std::string& file) {
  return ::LoadPicture(file, "splash picture");
}

// Adds a closed path of four corner arcs, which cairo joins with straight lines; filling or
// stroking is left to the caller. The radius is cut to half the shorter side so that opposite
// corners cannot overlap: a bar 4 pixels wide gets radius 2 instead of 4.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path cairo would draw a line from an existing current point to the first
  // arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void SetRgb(cairo_t* cr, const TRgb& c) { cairo_set_source_rgb(cr, c.R, c.G, c.B); }

// One label in 12-pixel type: left-aligned at x, or ending at x when right-aligned.
void DrawLabel(cairo_t* cr, const std::string& text, double x, double y, bool right, const TRgb& color) {
  if (text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Lucida Sans Unicode, Sans");
  pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  // The width is known only once font and text are set, and right alignment needs it.
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_move_to(cr, right ? x - w : x, y);
  SetRgb(cr, color);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

// The splash's window: a popup of the window layer that the splash draws.
class TSplashWindow : public solvan::ui::Form {
 public:
  // Keeps a reference to the splash, not a copy, so each paint sees its current state and the
  // splash must outlive the window.
  explicit TSplashWindow(const TSplashForm& splash) : solvan::ui::Form(solvan::ui::FormKind::Popup), splash_(splash) {}

 protected:
  void Paint(cairo_t* cr, const solvan::ui::Rect&) override { splash_.Render(cr); }

 private:
  const TSplashForm& splash_;
};

TSplashForm::TSplashForm() {
  // The picture comes first, since the layout reads its size.
  picture_ = BuiltInPicture();
  layout_ = TSplashLayout::ForPicture(PictureWidth(), PictureHeight());
  window_ = std::make_unique<TSplashWindow>(*this);
}

TSplashForm::~TSplashForm() {
  // The window goes first because its Paint reads the picture through the splash. Left to member
  // destruction, it would outlive the picture released below.
  window_.reset();
  if (picture_) cairo_surface_destroy(picture_);
}

solvan::ui::Form& TSplashForm::Window() const { return *window_; }

int TSplashForm::PictureWidth() const { return cairo_image_surface_get_width(picture_); }
int TSplashForm::PictureHeight() const { return cairo_image_surface_get_height(picture_); }

// Takes over the caller's reference to the picture. The layout follows at once, but the window's
// bounds do not change until the next Show.
void TSplashForm::SetPicture(cairo_surface_t* picture) {
  if (picture_) cairo_surface_destroy(picture_);
  picture_ = picture;
  layout_ = TSplashLayout::ForPicture(PictureWidth(), PictureHeight());
}

void TSplashForm::ApplyBrand(const TIniFile* reader) {
  if (!reader) return;
  const std::string& file = reader->FileName();
  // Keeps the path up to and including the last slash, so the image is looked up beside the brand
  // file. Without a slash, npos + 1 wraps to 0 and the folder is empty, which leaves the image
  // name relative to the working directory.
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  const std::string image = reader->ReadString("main", "splash.image", "");
  if (image.empty()) throw std::runtime_error("The brand file \"" + file + "\" names no splash picture");
  cairo_surface_t* picture = LoadPicture(folder + image);
  auto color = [&](const char* key, const char* def) {
    return ColorToRgb(StrToColorValue(reader->ReadString("main", key, def)));
  };
  // Colours are gathered in locals and committed after the last one has parsed, so a bad value
  // leaves the splash with its previous picture and colours. The picture loaded above is still
  // owned here and has to be released on that path.
  TRgb background, track, bar, text;
  try {
    background = color("splash.background.color", "$00FFFFFF");
    track = color("splash.progress.border.color", "$0000008B");
    bar = color("splash.progress.color", "$0048BEF9");
    text = color("splash.text.color", "$0048BEF9");
  } catch (...) {
    cairo_surface_destroy(picture);
    throw;
  }
  SetPicture(picture);
  background_ = background;
  track_ = track;
  bar_ = bar;
  // Both labels take the brand's text colour. A brand without that key replaces their design
  // colours with the default given above.
  version_color_ = product_color_ = text;
}

void TSplashForm::SetVersion(const std::string& version, const std::string& product) {
  if (!product.empty()) {
    product_ = product;
    product_visible_ = true;
    version_visible_ = false;
  } else {
    version_ = version;
    version_visible_ = true;
    product_visible_ = false;
  }
  Paint();
}

void TSplashForm::SetProgress(int percent, const std::string& text) {
  // The bar is measured against the layout of the current picture; a later picture of another
  // width does not rescale it.
  bar_width_ = SplashBarWidth(bar_width_, percent, layout_.FullWidth);
  text_ = text;
  Paint();
}

void TSplashForm::FormShow() {
  // Progress made before the window is shown is dropped, while the texts stay.
  bar_width_ = 0;
  layout_ = TSplashLayout::ForPicture(PictureWidth(), PictureHeight());
}

void TSplashForm::Show() {
  // Runs before SetBounds, which needs the fresh layout; centring in turn needs the final size.
  FormShow();
  window_->SetBounds({0, 0, layout_.ClientWidth, layout_.ClientHeight});
  window_->Center();
  window_->Show();
  Paint();
}

void TSplashForm::Paint() {
  // Invalidate marks the window and Update has it drawn now, so progress appears while loading
  // keeps the message loop from running.
  window_->Invalidate();
  window_->Update();
}

void TSplashForm::Render(cairo_t* cr) const {
  const TSplashLayout& l = layout_;
  cairo_save(cr);
  SetRgb(cr, background_);
  cairo_paint(cr);
  // Panel1's single-line frame.
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
  // The half-pixel offset puts the one-pixel line on pixel centres, so it fills the outermost row
  // or column instead of blurring over two.
  cairo_rectangle(cr, 0.5, 0.5, l.ClientWidth - 1, l.ClientHeight - 1);
  cairo_stroke(cr);

  // The picture, fitted to its area with its proportions kept.
  double pw = PictureWidth(), ph = PictureHeight();
  if (pw > 0 && ph > 0 && l.ImageWidth > 0 && l.ImageHeight > 0) {
    // The smaller ratio makes both sides fit, and the remainder is split evenly. The 400 x 240
    // picture in its 400 x 242 area keeps scale 1 and moves down by one pixel.
    double scale = std::min(l.ImageWidth / pw, l.ImageHeight / ph);
    double dx = l.ImageX + (l.ImageWidth - pw * scale) / 2, dy = l.ImageY + (l.ImageHeight - ph * scale) / 2;
    // Clip, offset and scale must end with the picture, or the track and labels would be drawn
    // through them.
    cairo_save(cr);
    cairo_rectangle(cr, l.ImageX, l.ImageY, l.ImageWidth, l.ImageHeight);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  // The track, filled and outlined, and the bar over it.
  RoundedRect(cr, l.TrackX + 0.5, l.TrackY + 0.5, l.TrackWidth - 1, l.TrackHeight - 1, 4);
  SetRgb(cr, track_);
  // The path is preserved so that the stroke can outline the same shape.
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  if (bar_width_ > 0) {
    RoundedRect(cr, l.BarX, l.BarY, bar_width_, l.BarHeight, 4);
    SetRgb(cr, bar_);
    cairo_fill(cr);
  }

  // Status and version share the line under the track, one from the left edge and one ending at
  // the right.
  const double text_y = l.Panel2Y + l.TrackHeight + 2;
  DrawLabel(cr, text_, l.Panel2X, text_y, false, version_color_);
  if (version_visible_) DrawLabel(cr, version_, l.Panel2X + l.Panel2Width, text_y, true, version_color_);
  if (product_visible_) DrawLabel(cr, product_, l.Panel3X + l.Panel3Width, l.Panel3Y + 2, true, product_color_);
  cairo_restore(cr);
}

std::unique_ptr<TSplashForm> solvan::forms::ShowStartupSplash(bool no_splash, const TIniFile* brand, const std::string& product_line) {
  // Returns before the brand is looked at, so a faulty brand file cannot stop a start without a
  // splash.
  if (no_splash) return nullptr;
  auto splash = std::make_unique<TSplashForm>();
  splash->ApplyBrand(brand);
  // An empty product line selects the version label with an empty text, and so draws nothing.
  splash->SetVersion("", product_line);
  splash->Show();
  return splash;
}
