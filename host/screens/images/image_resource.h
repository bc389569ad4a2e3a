#pragma once
// Image resources: a picture named by an image source text, decoded once on
// first use (through the picture cache when the program has one), drawn
// fitted, cropped, stretched or nine-sliced, with an optional colour remap,
// colour key and alpha. Image formats: the placement options of a picture.
//
// Rectangles are (left, top, width, height) in pixels. Fit modes: 0 fit (the
// whole picture inside), 1 fitcrop (the rectangle covered, the rest clipped),
// 2 stretch, 3 cstretch (nine-slice; like fitcrop for an image format).
// Alignments: 0 near, 1 centre, 2 far.
//
// Threading: a resource is used by one thread at a time; the picture it
// hands out is its own copy, whatever the cache holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gfx/graphics.h"

class TResourceStack;

class TImageFormatResource {
 public:
  // The kind's own defaults: fit, enlarge off, both alignments centred.
  TImageFormatResource() = default;
  // Enlarge on, both alignments centred, fit.
  static TImageFormatResource CreateDefault();
  TImageFormatResource Clone() const { return *this; }

  // The picture fitted into the rectangle by this format and clipped to it.
  void DrawImage(solvan::gfx::Graphics& graphics, const solvan::gfx::Image& picture,
                 const solvan::gfx::Rect& rect) const;
  // "mode:enlarge:valign:halign", e.g. "0:1:1:1"; part of the keys of reduced
  // pictures.
  std::string FormatKey() const;

  uint8_t Mode = 0;
  bool Enlarge = false;
  int32_t VAlign = 1;
  int32_t HAlign = 1;
};

// Draws the picture into the rectangle: mode 3 as nine slices whose corner
// squares keep their shape (a third of the smaller side of the picture and of
// the rectangle), unclipped; the other modes fitted and clipped to it.
void DrawImageFitted(const solvan::gfx::Image& picture, solvan::gfx::Graphics& graphics,
                     const solvan::gfx::Rect& rect, const solvan::gfx::ImageAttributes* attributes, int valign,
                     int halign, bool enlarge, int mode);

class TImageResource {
 public:
  TImageResource() = default;
  explicit TImageResource(const std::string& source) { SetSource(source); }
  TImageResource(const TImageResource&) = delete;
  TImageResource& operator=(const TImageResource&) = delete;

  static std::unique_ptr<TImageResource> CreateFromSource(const std::string& source) {
    return std::make_unique<TImageResource>(source);
  }

  // Reads the theme's "image" resource of that name: its "source" resolved
  // against the folder of the resource file that defines it (absolute paths
  // and image source texts unchanged, "\\" read as "/", names matched without
  // regard to case), and its colour changes. False when there is none.
  bool LoadFromResource(const std::string& name, const TResourceStack& stack, bool use_defaults);

  // Forgets the picture and the colour changes.
  void SetSource(const std::string& text);
  const std::string& Source() const { return source_; }

  // The decoded picture, made on first use; it stays the resource's until
  // SetSource, FreeImage or destruction. Never null: a source that cannot be
  // loaded gives a picture in the error state.
  solvan::gfx::Image* GetImage();
  // The picture for a reduction to width x height: a plain picture file not
  // yet decoded decodes reduced to no less than that (its OriginalWidth and
  // OriginalHeight keep the file's size), so a thumbnail never decodes every
  // pixel. Such a picture bypasses the picture cache, which holds whole
  // pictures, and a later GetImage decodes the file whole.
  solvan::gfx::Image* GetImageAtLeast(int width, int height);
  void FreeImage();

  // Colour changes: one exact remap, a colour key (pixels of exactly that
  // colour become transparent), and an alpha factor clamped to 0..1 (not a
  // number: 0). Later changes keep the earlier ones.
  void SetColorRemap(solvan::gfx::ARGB old_color, solvan::gfx::ARGB new_color);
  void SetTransparentColor(solvan::gfx::ARGB color);
  void SetAlpha(double alpha);
  const solvan::gfx::ImageAttributes* ImageAttributes() const {
    return attributes_ ? &*attributes_ : nullptr;
  }

  void Draw(solvan::gfx::Graphics& graphics, const solvan::gfx::Rect& rect, int valign, int halign, bool enlarge,
            int mode);
  void DrawWithFormat(solvan::gfx::Graphics& graphics, const solvan::gfx::Rect& rect,
                      const TImageFormatResource& format);
  void DrawStretched(solvan::gfx::Graphics& graphics, const solvan::gfx::Rect& rect);

  // Turns the picture file a quarter to the right (clockwise) or left and
  // saves it in place: a JPEG losslessly from its bytes, other formats turned
  // in memory and encoded again. Writes through a free temporary name beside
  // the file ("x.~.jpg", else "x.-.jpg", else "x.+.jpg") and moves it over
  // the file. A web picture turns in memory only (true, nothing saved).
  // False on every failure, the file unchanged.
  bool RotateAndSave(bool clockwise);

 private:
  // The picture with the remap and key applied, made once for all draws.
  const solvan::gfx::Image& Colored();
  // The attributes left for each draw once Colored has applied the colours.
  const solvan::gfx::ImageAttributes* DrawAttributes();

  std::string source_;
  std::optional<solvan::gfx::Image> image_;
  bool reduced_ = false;  // image_ was decoded reduced
  std::optional<solvan::gfx::ImageAttributes> attributes_;
  std::optional<solvan::gfx::Image> colored_;
  solvan::gfx::ImageAttributes alpha_only_;
};

// A name that is an image source path (a "/", "\\" or ":" in it) is the
// source itself; any other name is the theme's "image" resource. Null when
// there is none.
std::unique_ptr<TImageResource> LoadImageResource(const TResourceStack& stack, const std::string& name,
                                                  bool use_defaults);
// The theme's "image_format" resource; attributes it leaves out keep the
// kind's defaults (fit, enlarge off, centred). Null when there is none.
std::unique_ptr<TImageFormatResource> GetImageFormatResource(const TResourceStack& stack, const std::string& name,
                                                             bool use_defaults);
