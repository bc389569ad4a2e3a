// Text formats: a "text_format" resource names a "font" resource and may
// override any of its attributes; the ready object draws and measures texts
// with the merged font, colour, alignment, wrapping, trimming, shadow,
// shrink-to-fit, vertical and gradient-filled options.
//
//   <fonts> <body typeface="Arial" size="18" resolution="1280x720"/> </fonts>
//   <text_formats> <title font="body" size="$big" style="bold" max_shrink="0.75"/> </text_formats>
//
// A "resolution" scales the size by the ratio of the screen's pixel area to
// the design's, tempered by the variables "font-temper-up" (0.6 when empty)
// and "font-temper-down" (1 when empty); a tempered factor stays at 1 rather
// than cross it.
//
// Threading: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/screens/resources/geometry.h"
#include "platform/gfx/text.h"
#include "platform/gfx/types.h"

class TResourceStack;
class TGradientResource;
namespace solvan::gfx {
class Graphics;
class SolidBrush;
}  // namespace solvan::gfx

class TTextFormatResource {
 public:
  TTextFormatResource();
  ~TTextFormatResource();
  TTextFormatResource(const TTextFormatResource&) = delete;
  TTextFormatResource& operator=(const TTextFormatResource&) = delete;

  // Draws the text into rect (nothing for an empty rectangle): a text that
  // does not fit is shrunk (down to MaxShrink, then cut by the format's
  // trimming), the shadow goes 2 pixels right and down, "left" vertical text
  // is turned by 180 degrees. The graphics state comes back as it was.
  void DrawText(solvan::gfx::Graphics& g, std::string_view text, const TGPRect& rect);
  // The laid-out text's bounding box in layout, truncated to integers.
  TGPRect MeasureText(solvan::gfx::Graphics& g, std::string_view text, const TGPRect& layout) const;
  // The font's line height in pixels.
  double GetFontHeight(solvan::gfx::Graphics& g) const;

  std::unique_ptr<solvan::gfx::SolidBrush> TextBrush;    // made on first use
  std::unique_ptr<solvan::gfx::SolidBrush> ShadowBrush;  // made on first use
  std::unique_ptr<TGradientResource> Gradient;
  std::unique_ptr<solvan::gfx::Font> Font;
  solvan::gfx::ARGB Color = 0xFFFFFFFF;
  solvan::gfx::StringFormat StringFormat;
  bool Shadow = true;
  solvan::gfx::ARGB ShadowColor = 0x80000000;
  bool Shrink = false;
  std::string Vertical;
  double MaxShrink = 0;
};

// The text format of that name over the font it names; null when none
// answers. Raises what building it raises (a colour that is no number).
std::unique_ptr<TTextFormatResource> GetTextFormatResource(const TResourceStack& stack, std::string_view name,
                                                           bool use_defaults, std::string_view fallback = "");

namespace solvan::screens {

// The resolution scaling factor of a design of "WxH" on a screen of
// screen_area pixels; 1 when the text gives no design.
double FontScaleFactor(const TResourceStack& stack, std::string_view resolution, uint32_t screen_area);

}  // namespace solvan::screens
