// Frames: the decoration around a control, a cell or a menu item. A "frame"
// resource names a background (gradient and border), a picture stretched
// around the edges with its corners kept (nine-slice), or a drawn glossy box,
// and paddings that give the inner rectangle for the content.
//
//   <frames> <item image="frame.png" padding="0.1" left_padding="4"/>
//            <tab brisel_frame_color="accent" brisel_frame_type="folder"/> </frames>
//
// Frame pictures are rendered once per size into the frame cache, so a list
// of equal items renders its frame once; drawing is then one bitmap copy.
//
// Threading: user-interface thread only; the cache is not locked.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/screens/resources/geometry.h"
#include "platform/gfx/types.h"

class TResourceStack;
class TImageResource;
class TBorderResource;
class TGradientResource;
namespace solvan::gfx {
class Graphics;
class Image;
class Bitmap;
}  // namespace solvan::gfx

// Every size of every frame picture rendered so far, by source text.
class TFrameCache {
 public:
  TFrameCache();
  ~TFrameCache();

  // A bitmap of rect's size (owned by the cache): the cached one of exactly
  // that size, else one rendered (nine-slice) from the smallest larger cached
  // bitmap of the source or, without one, from the resource's picture. Null
  // for an empty size or a picture that does not decode.
  solvan::gfx::Image* GetFrameImage(TImageResource& image, const TGPRect& rect);

  int Count() const { return int(entries_.size()); }
  // How often a bitmap was rendered, and how often the resource's own
  // picture was the one stretched.
  int Renders = 0;
  int SourceDraws = 0;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
};

namespace solvan::screens {

// The program's one frame cache.
TFrameCache& GlobalFrameCache();

}  // namespace solvan::screens

class TFrameResource {
 public:
  TFrameResource();
  ~TFrameResource();
  TFrameResource(const TFrameResource&) = delete;
  TFrameResource& operator=(const TFrameResource&) = delete;

  // Draws the frame into rect and changes rect to the content rectangle.
  void Draw(solvan::gfx::Graphics& g, TGPRect& rect);
  // The inner rectangle of rect by the paddings alone.
  TGPRect InnerRect(const TGPRect& rect) const;
  // The border pen's width truncated; 0 without a border.
  int GetBorderWidth() const;

  std::unique_ptr<TImageResource> Image;
  std::unique_ptr<TBorderResource> Border;
  std::unique_ptr<TGradientResource> Gradient;
  solvan::gfx::ARGB BriselColor = 0xFF000000;
  int32_t BriselRoundness = 10;
  bool BriselHighlight = true;
  bool BriselFolder = false;
  bool IsBriselFrame = false;
  // Above 1: pixels; above 0 up to 1: a fraction of the height (top, bottom)
  // or width (left, right); 0 or less: nothing.
  double Padding = 0, TopPadding = 0, BottomPadding = 0, LeftPadding = 0, RightPadding = 0;
  // The cache bitmap last drawn (owned by Cache).
  solvan::gfx::Image* CachedImage = nullptr;
  TFrameCache* Cache = &solvan::screens::GlobalFrameCache();

 private:
  bool image_failed_ = false;  // a picture that does not decode is not tried again
};

// The "frame" of that name; null when none answers.
std::unique_ptr<TFrameResource> GetFrameResource(const TResourceStack& stack, std::string_view name,
                                                 bool use_defaults);

// Each of red, green and blue to trunc(v + v * factor), limited to 0..255;
// alpha kept.
solvan::gfx::ARGB LightenColor(solvan::gfx::ARGB color, double factor);

// The glossy box: a rounded box (or a folder with a tab on the left whose
// right part of the top edge lies 12 pixels lower) filled with a vertical
// gradient from the lightened to the darkened colour, with an optional
// darker outline and, on the rounded box, a highlight along the top.
void DrawBriselFrame(solvan::gfx::Graphics& g, const TGPRect& rect, bool folder, bool outline, bool highlight,
                     int32_t roundness, solvan::gfx::ARGB color);
