#pragma once
// Fonts and string formats for Graphics::DrawString and MeasureString, laid
// out by pango at 96 dpi. Family names resolve through fontconfig ("Arial"
// becomes Liberation Sans). Layouts are cached per thread by text, font,
// format and box, so repaints of the same labels lay nothing out again.
//
// Measurements are the logical extents of the laid-out text (the line boxes),
// placed by the alignments inside the layout rectangle. A layout rectangle
// whose width (or height) is 0 sets no limit in that direction.

#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/types.h"

namespace solvan::gfx {

// Style bits as the screen code writes them.
enum FontStyle : int {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};

class Font {
 public:
  // em_points: the em size in points (px = pt * 96 / 72).
  Font(std::string family, float em_points, int style = FontStyleRegular);
  const std::string& Family() const { return family_; }
  float Size() const { return size_; }
  int Style() const { return style_; }
  float SizeInPixels() const { return size_ * 96.f / 72.f; }
  // Distance between the baselines of two lines, in pixels.
  float GetHeight() const;
  // Identifies family, size and style in layout cache keys.
  const std::string& Key() const { return key_; }

 private:
  std::string family_;
  float size_;
  int style_;
  std::string key_;
  mutable float height_ = -1;
};

enum class StringAlignment { Near = 0, Center = 1, Far = 2 };
enum class StringTrimming { None = 0, Character = 1, Word = 2, EllipsisCharacter = 3, EllipsisWord = 4, EllipsisPath = 5 };
enum class HotkeyPrefix { None = 0, Show = 1, Hide = 2 };

namespace StringFormatFlags {
constexpr int DirectionRightToLeft = 0x0001;
constexpr int DirectionVertical = 0x0002;  // lines run top to bottom, turned 90 degrees clockwise
constexpr int NoFitBlackBox = 0x0004;
constexpr int NoFontFallback = 0x0400;     // accepted; pango always falls back
constexpr int MeasureTrailingSpaces = 0x0800;
constexpr int NoWrap = 0x1000;
constexpr int LineLimit = 0x2000;
constexpr int NoClip = 0x4000;             // without it, drawing is clipped to the layout rectangle
}  // namespace StringFormatFlags

struct StringFormat {
  StringAlignment alignment = StringAlignment::Near;       // horizontal
  StringAlignment line_alignment = StringAlignment::Near;  // vertical
  int flags = 0;
  StringTrimming trimming = StringTrimming::Character;
  HotkeyPrefix hotkey_prefix = HotkeyPrefix::None;  // prefixes are never interpreted

  // No padding, trimming None, flags LineLimit | NoClip | NoFitBlackBox.
  static StringFormat GenericTypographic();
  static StringFormat GenericDefault();

  bool Has(int flag) const { return (flags & flag) != 0; }
  bool operator==(const StringFormat&) const = default;
};

// Text measuring does not depend on the surface: this is what
// Graphics::MeasureString answers.
RectF MeasureString(std::string_view text, const Font& font, const RectF& layout, const StringFormat& format);

// Loads the font configuration on a thread of its own, which takes several
// milliseconds; started early, that runs while the caller goes on instead of
// holding up the first text it draws. The first text of every thread waits
// for it, so that the configuration is loaded once. Call it once the
// environment no longer changes.
void BeginLoadingFonts();

}  // namespace solvan::gfx
