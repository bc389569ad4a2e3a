// The splash window of the user-interface instance while it loads: a picture,
// a progress bar over its track, a status text on the left, the version (or
// the product line) on the right. A borderless window above the others,
// centred, drawn with cairo in a form of the window layer. Progress and texts
// are painted at once, without waiting for the message loop, since loading
// runs before the loop does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/runtime/forms/brand.h"

namespace solvan::ui {
class Form;
}
class TSplashWindow;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace solvan::forms {

// The bar's width for a percentage: unchanged for 0 and below; otherwise the
// smaller of the full width and percent / 100 x full width rounded to the
// nearest whole number, halves to the even neighbour.
int SplashBarWidth(int current_width, int percent, int full_width);

}  // namespace solvan::forms

// The splash's layout, in window pixels.
struct TSplashLayout {
  static constexpr int kBorderWidth = 10;  // Panel1's border width
  static constexpr int kFrame = 1;         // Panel1's single-line frame
  static constexpr int kPanel2Height = 35;  // progress and texts
  static constexpr int kPanel3Height = 19;  // product line
  static constexpr int kTrackHeight = 16;

  int ClientWidth = 0, ClientHeight = 0;
  int ImageX = 0, ImageY = 0, ImageWidth = 0, ImageHeight = 0;
  int Panel2X = 0, Panel2Y = 0, Panel2Width = 0;
  int Panel3X = 0, Panel3Y = 0, Panel3Width = 0;
  int TrackX = 0, TrackY = 0, TrackWidth = 0, TrackHeight = kTrackHeight;
  int BarX = 0, BarY = 0, BarHeight = 0;
  int FullWidth = 0;  // the track's width + 2

  // The layout that fits a picture at its own size.
  static TSplashLayout ForPicture(int picture_width, int picture_height);
};

class TSplashForm {
 public:
  // The window with its built-in picture and design colours (a window of
  // the layer's back end: on the display when there is one).
  TSplashForm();
  ~TSplashForm();
  TSplashForm(const TSplashForm&) = delete;
  TSplashForm& operator=(const TSplashForm&) = delete;

  // Picture and colours from the brand file; nothing without a reader. A
  // missing, empty or unloadable "splash.image", or a colour that is not an
  // integer, raises (and with it the start fails).
  void ApplyBrand(const TIniFile* reader);
  // With a product text: the product label shows it and the version label is
  // hidden; otherwise the version label shows the version and the product
  // label is hidden. Painted at once.
  void SetVersion(const std::string& version, const std::string& product);
  // See SplashBarWidth; the status text becomes `text` in every case. Painted at once.
  void SetProgress(int percent, const std::string& text);
  // Lays the window out for its picture and shows it, painted.
  void Show();
  // The show event: the bar's width 0, the window fitted to the picture.
  void FormShow();

  // Draws the whole splash at its client size (for the window and for images).
  void Render(cairo_t* cr) const;

  const TSplashLayout& Layout() const { return layout_; }
  int BarWidth() const { return bar_width_; }
  int PictureWidth() const;
  int PictureHeight() const;
  const std::string& StatusText() const { return text_; }
  const std::string& VersionText() const { return version_; }
  const std::string& ProductText() const { return product_; }
  bool VersionVisible() const { return version_visible_; }
  bool ProductVisible() const { return product_visible_; }
  TRgb BackgroundColor() const { return background_; }
  TRgb TrackColor() const { return track_; }
  TRgb BarColor() const { return bar_; }
  TRgb TextColor() const { return version_color_; }
  solvan::ui::Form& Window() const;

 private:
  void Paint();
  void SetPicture(cairo_surface_t* picture);

  std::unique_ptr<TSplashWindow> window_;
  cairo_surface_t* picture_ = nullptr;
  TSplashLayout layout_;
  int bar_width_ = 0;
  std::string text_, version_, product_;
  bool version_visible_ = true, product_visible_ = true;
  TRgb background_{1, 1, 1};
  TRgb track_{139 / 255.0, 0, 0};
  TRgb bar_{0xF9 / 255.0, 0xBE / 255.0, 0x48 / 255.0};
  TRgb version_color_{139 / 255.0, 0, 0};  // lblVersion and lblText
  TRgb product_color_{0, 0, 0};            // lblProduct
};

namespace solvan::forms {

// The construction step of the user-interface instance: null with the option
// "no-splash" (no_splash true); otherwise the splash dressed from the brand
// reader (may be null), its product line set and shown.
std::unique_ptr<TSplashForm> ShowStartupSplash(bool no_splash, const TIniFile* brand, const std::string& product_line);

}  // namespace solvan::forms
