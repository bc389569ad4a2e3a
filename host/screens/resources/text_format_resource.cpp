/*
 * Turns a text format's attributes into a ready font, colours and layout flags, and draws or
 * measures text with them. The builder lays the format's attributes over those of its font and
 * fixes the scaled size once, so a later change of ScreenArea or a temper variable reaches only
 * formats built afterwards. Drawing may change the trimming and the graphics transform, both put
 * back on every way out. Measuring uses the same font and layout flags but ignores shrinking.
 */
#include "host/screens/resources/text_format_resource.h"

#include <algorithm>
#include <cmath>

#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/screens/resources/resource_mgr.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::ContainsText;
using solvan::text::FoldCase;
using solvan::text::Trim;
using solvan::screens::FontScaleFactor;
using solvan::screens::ResourceText;

namespace gfx = solvan::gfx;

namespace {

bool FlagOf(const TDictionary& item, std::string_view name, bool def) {
  const Variant* value = item.FindValue(name);
  return value ? VarToBoolDef(*value, def) : def;
}

// Words are searched for anywhere in the text, so "Bold, ITALIC" sets two bits whatever separates
// them, and unknown words are ignored.
int StyleBits(std::string_view style) {
  int bits = gfx::FontStyleRegular;
  if (ContainsText(style, "bold")) bits |= gfx::FontStyleBold;
  if (ContainsText(style, "italic")) bits |= gfx::FontStyleItalic;
  if (ContainsText(style, "underline")) bits |= gfx::FontStyleUnderline;
  if (ContainsText(style, "strikeout")) bits |= gfx::FontStyleStrikeout;
  return bits;
}

// The text must match exactly, in lower case; anything else, an empty text included, means no
// trimming.
gfx::StringTrimming TrimmingOf(std::string_view clip) {
  if (clip == "char") return gfx::StringTrimming::Character;
  if (clip == "word") return gfx::StringTrimming::Word;
  if (clip == "cellipsis") return gfx::StringTrimming::EllipsisCharacter;
  if (clip == "wellipsis") return gfx::StringTrimming::EllipsisWord;
  if (clip == "pellipsis") return gfx::StringTrimming::EllipsisPath;
  return gfx::StringTrimming::None;
}

double TemperOf(const TResourceStack& stack, std::string_view name, double def) {
  const std::string text = Trim(VariantToString(stack.GetVariable(name)));
  return text.empty() ? def : StrToFloatDot(text);
}

}  // namespace

double solvan::screens::FontScaleFactor(const TResourceStack& stack, std::string_view resolution, uint32_t screen_area) {
  const std::string text = FoldCase(Trim(resolution));
  const size_t x = text.find('x');
  if (text.empty()) return 1;
  // Without an x the width takes the whole text and the height becomes 0, which ends in a factor
  // of 1, as does "axb", whose two parts are no numbers.
  const int32_t w = VarToIntDef(Variant(text.substr(0, x)), 0);
  const int32_t h = x == std::string::npos ? 0 : VarToIntDef(Variant(text.substr(x + 1)), 0);
  // Before the host knows the screen there is nothing to scale to.
  if (w == 0 || h == 0 || screen_area == 0) return 1;
  const uint32_t design = uint32_t(w) * uint32_t(h);
  // A temper never turns the direction round: a screen a little larger than
  // the design would otherwise get smaller text than the design's (or a
  // smaller one larger text, which then crowds its boxes).
  if (design < screen_area)
    return std::max(1.0, double(screen_area) / design * TemperOf(stack, "font-temper-up", 0.6));
  if (screen_area < design)
    return std::min(1.0, double(screen_area) / design * TemperOf(stack, "font-temper-down", 1));
  return 1;
}

// Defined here rather than in the header, which only forward-declares the brush and gradient types
// that the unique_ptr members must delete.
TTextFormatResource::TTextFormatResource() = default;
TTextFormatResource::~TTextFormatResource() = default;

std::unique_ptr<TTextFormatResource> GetTextFormatResource(const TResourceStack& stack, std::string_view name,
                                                           bool use_defaults, std::string_view fallback) {
  ComPtr<TDictionary> format = LookupResource(stack, name, "text_format", fallback, use_defaults);
  if (!format) return nullptr;
  ComPtr<TDictionary> font = LookupResource(stack, ResourceText(*format, "font"), "font", "", true);
  ComPtr<TDictionary> merged = TDictionary::CreateCounted();
  if (font) merged->CopyFrom(font.get());
  // Copied second so that the format's attributes win over the font's of the same name.
  merged->CopyFrom(format.get());
  const TDictionary& a = *merged;

  auto result = std::make_unique<TTextFormatResource>();
  int64_t size = VarToIntDef(ResolveVariableRef(stack, a.GetValue("size")), 0);
  // Every attribute whose name begins with rsize counts, so a font's rsize of 2 and a format's
  // rsize_more of 1 both add to a size of 10. The 64-bit sum keeps large 32-bit values from
  // overflowing before the floor at 0.
  for (int i = 0; i < a.Count(); ++i)
    if (FoldCase(a.GetName(i)).rfind("rsize", 0) == 0) size += VarToIntDef(a.GetValueAt(i), 0);
  size = std::max<int64_t>(size, 0);
  const double factor = FontScaleFactor(stack, ResourceText(a, "resolution"), stack.ScreenArea);
  const double scaled = std::trunc(double(size) * factor);
  std::string typeface = ResourceText(a, "typeface");
  if (typeface.empty()) typeface = "Arial";
  result->Font = std::make_unique<gfx::Font>(typeface, float(scaled), StyleBits(ResourceText(a, "style")));

  result->Color = GetColorResource(stack, ResourceText(a, "color"), true);
  gfx::StringFormat f = gfx::StringFormat::GenericTypographic();
  f.alignment = gfx::StringAlignment(ParseAlignment(ResourceText(a, "halign")));
  f.line_alignment = gfx::StringAlignment(ParseAlignment(ResourceText(a, "valign")));
  f.hotkey_prefix = gfx::HotkeyPrefix::None;
  if (!FlagOf(a, "wrap", false)) f.flags |= gfx::StringFormatFlags::NoWrap | gfx::StringFormatFlags::NoFontFallback;
  f.flags &= ~gfx::StringFormatFlags::LineLimit;
  f.trimming = TrimmingOf(ResourceText(a, "clip"));
  result->Vertical = ResourceText(a, "vertical");
  if (!result->Vertical.empty()) f.flags |= gfx::StringFormatFlags::DirectionVertical;
  result->StringFormat = f;

  const std::string shadow_color = Trim(ResourceText(a, "shadow_color"));
  result->ShadowColor = shadow_color.empty() ? 0x80000000u : GetColorResource(stack, shadow_color, true);
  result->Shadow = FlagOf(a, "shadow", true);
  result->Shrink = FlagOf(a, "shrink", false);
  const std::string gradient = ResourceText(a, "gradient");
  if (!gradient.empty()) result->Gradient = GetGradientResource(stack, gradient, true);
  result->MaxShrink = StrToFloatDot(ResourceText(a, "max_shrink"));
  return result;
}

void TTextFormatResource::DrawText(gfx::Graphics& g, std::string_view text, const TGPRect& rect) {
  // Shrinking changes the trimming and the transform for this call only.
  struct Restore {
    gfx::Graphics& g;
    gfx::GraphicsState state;
    gfx::StringFormat& format;
    gfx::StringTrimming trimming;
    ~Restore() {
      g.Restore(state);
      format.trimming = trimming;
    }
  } restore{g, g.Save(), StringFormat, StringFormat.trimming};

  gfx::RectF r(rect);
  if (r.width <= 0 || r.height <= 0) return;
  if (Shrink) {
    // Measured untrimmed, since a trimmed text could appear to fit.
    StringFormat.trimming = gfx::StringTrimming::None;
    const gfx::RectF m = g.MeasureString(text, *Font, r, StringFormat);
    if (m.width > r.width || m.height > r.height) {
      // The tighter direction decides: a text of 200 x 20 in a rectangle of 100 x 40 gives
      // min(0.5, 2, 1) = 0.5.
      const double s = std::min({m.width > 0 ? r.width / double(m.width) : 1.0,
                                 m.height > 0 ? r.height / double(m.height) : 1.0, 1.0});
      if (s <= 0) return;
      double scale = 0;
      if (s > MaxShrink) {
        scale = s;
      } else {
        // MaxShrink is the smallest scale allowed. With 0.75 and a needed 0.5 the text is scaled
        // by 0.75 and the trimming deals with the rest; a value above 1 leaves scale at 0, which
        // means natural size with trimming.
        if (MaxShrink > 0 && MaxShrink <= 1) scale = MaxShrink;
        StringFormat.trimming = restore.trimming;
      }
      if (scale > 0) {
        g.ScaleTransform(float(scale), float(scale));
        // Dividing by the scale makes the rectangle land where it was once the transform applies:
        // x = 10 at scale 0.5 becomes 20 and is drawn at 10.
        r = {float(r.x / scale), float(r.y / scale), float(r.width / scale), float(r.height / scale)};
      }
    }
  }
  bool turned = false;
  // Half a turn alone would put the text at negative coordinates, so the translation brings it
  // back: (2, 3) in 100 x 300 lands on (98, 297). The guard keeps the second call, after the
  // shadow, from undoing the turn.
  auto turn = [&] {
    if (turned || Vertical != "left") return;
    g.RotateTransform(180);
    g.TranslateTransform(-r.width, -r.height);
    turned = true;
  };
  // The shadow goes first so that the text covers it. Its offset is in the scaled coordinates: at
  // a scale of 0.5 the 2 comes out as 1 pixel.
  if (Shadow) {
    if (!ShadowBrush) ShadowBrush = std::make_unique<gfx::SolidBrush>(ShadowColor);
    r.x += 2;
    r.y += 2;
    turn();
    g.DrawString(text, *Font, r, StringFormat, *ShadowBrush);
    r.x -= 2;
    r.y -= 2;
  }
  turn();
  if (Gradient) {
    gfx::LinearGradientBrush brush(r, Gradient->StartColor, Gradient->EndColor,
                                   gfx::LinearGradientMode(std::clamp(Gradient->Direction, 0, 3)));
    g.DrawString(text, *Font, r, StringFormat, brush);
  } else {
    // Kept for later calls, so a Color changed after the first draw has no effect.
    if (!TextBrush) TextBrush = std::make_unique<gfx::SolidBrush>(Color);
    g.DrawString(text, *Font, r, StringFormat, *TextBrush);
  }
}

TGPRect TTextFormatResource::MeasureText(gfx::Graphics& g, std::string_view text, const TGPRect& layout) const {
  const gfx::RectF m = g.MeasureString(text, *Font, gfx::RectF(layout), StringFormat);
  return {int(m.x), int(m.y), int(m.width), int(m.height)};
}

double TTextFormatResource::GetFontHeight(gfx::Graphics&) const { return Font->GetHeight(); }
