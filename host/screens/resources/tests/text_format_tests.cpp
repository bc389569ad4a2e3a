/*
 * Checks text formats from theme attributes through to painted pixels. The fixture writes one
 * theme holding the formats, loads it into a resource stack and builds a new object for each
 * fetch, so no cached brush carries over between draws. Attribute tests read the built object's
 * fields. Drawing tests paint onto a bitmap and mostly compare the boxes of two drawings, which
 * keeps them independent of exact glyph shapes.
 */
#include "host/screens/resources/text_format_resource.h"

#include <gtest/gtest.h>

#include <climits>

#include "host/screens/resources/resource_mgr.h"
#include "platform/gfx/graphics.h"
#include "testing/theme_fixture.h"

using solvan::oleauto::Variant;

namespace {

namespace gfx = solvan::gfx;

// Starts inverted, so the first painted pixel sets all four edges through min and max; right stays
// at -1 when nothing was painted, and Empty relies on that. The edges are inclusive: columns 10 to
// 12 give a width of 3.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  int max_alpha = 0;
  bool Empty() const { return right < 0; }
  int Width() const { return right - left + 1; }
};

// The box of every pixel that is not transparent, and the strongest alpha.
Box Painted(const gfx::Bitmap& bmp) {
  Box b;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const gfx::ARGB p = bmp.GetPixel(x, y);
      if (gfx::AlphaOf(p) == 0) continue;
      b.left = std::min(b.left, x);
      b.top = std::min(b.top, y);
      b.right = std::max(b.right, x);
      b.bottom = std::max(b.bottom, y);
      b.max_alpha = std::max(b.max_alpha, int(gfx::AlphaOf(p)));
    }
  return b;
}

class TextFormatTest : public ThemeFixture {
 protected:
  void SetUp() override {
    ThemeFixture::SetUp();
    // The base font brings size 10 and rsize 2, which formats extend or replace. The plain font
    // turns shadow and shrink off, so a format over it switches on just the effect under test.
    Write("default/default.resources",
          Resources("<fonts><base typeface=\"DejaVu Sans\" size=\"10\" rsize=\"2\"/><plain size=\"30\" "
                    "shadow=\"false\" shrink=\"false\"/></fonts>"
                    "<variables><big value=\"24\"/></variables>"
                    "<colors><clear a=\"0\"/></colors>"
                    "<text_formats><sized size=\"$big\"/><fraction size=\"18.5\"/>"
                    "<relative font=\"base\" rsize_more=\"1\"/><negative font=\"base\" rsize=\"-50\"/>"
                    "<styled style=\"Bold, ITALIC\" clip=\"wellipsis\" wrap=\"true\" halign=\"far\"/>"
                    "<up size=\"10\" resolution=\" 800X600 \"/><down size=\"10\" resolution=\"1600x1200\"/>"
                    "<odd size=\"10\" resolution=\"axb\"/>"
                    "<shadowonly font=\"plain\" shadow=\"true\" color=\"clear\"/>"
                    "<textonly font=\"plain\"/>"
                    "<vshadow font=\"plain\" shadow=\"true\" color=\"clear\" vertical=\"left\"/>"
                    "<vtext font=\"plain\" vertical=\"left\"/>"
                    "<shrink0 font=\"plain\" shrink=\"true\"/>"
                    "<shrink75 font=\"plain\" shrink=\"true\" max_shrink=\"0.75\"/>"
                    "<shrink15 font=\"plain\" shrink=\"true\" max_shrink=\"1.5\"/></text_formats>"));
    stack_ = LoadBlue();
  }
  std::unique_ptr<TTextFormatResource> Get(const char* name) {
    // False for the defaults makes a misspelt name come back null and fail here with that name,
    // instead of being answered by a default format.
    auto f = GetTextFormatResource(*stack_, name, false);
    EXPECT_TRUE(f) << name;
    return f;
  }
  Box Draw(const char* name, const char* text, const TGPRect& rect, int w = 400, int h = 100) {
    auto f = Get(name);
    gfx::Bitmap bmp(w, h);
    gfx::Graphics g(bmp);
    f->DrawText(g, text, rect);
    return Painted(bmp);
  }
  std::unique_ptr<TResourceMgr> stack_;
};

TEST_F(TextFormatTest, DefaultsOfAFormatWithoutFont) {
  // Size 18 and the Shrink flag must come from default attributes supplied by the lookup, because
  // the builder's own fallbacks are 0 and false.
  auto f = GetTextFormatResource(*stack_, "nosuch", true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Font->Family(), "Arial");
  EXPECT_EQ(f->Font->Size(), 18.f);
  EXPECT_EQ(f->Color, 0xFFFFFFFFu);
  EXPECT_EQ(f->StringFormat.line_alignment, gfx::StringAlignment::Center);
  EXPECT_EQ(f->StringFormat.alignment, gfx::StringAlignment::Near);
  EXPECT_TRUE(f->StringFormat.Has(gfx::StringFormatFlags::NoWrap));
  EXPECT_FALSE(f->StringFormat.Has(gfx::StringFormatFlags::LineLimit));
  EXPECT_EQ(f->StringFormat.trimming, gfx::StringTrimming::None);
  EXPECT_TRUE(f->Shadow);
  EXPECT_TRUE(f->Shrink);
  EXPECT_EQ(f->ShadowColor, 0x80000000u);
  EXPECT_EQ(GetTextFormatResource(*stack_, "nosuch", false), nullptr);

  auto styled = Get("styled");
  EXPECT_EQ(styled->Font->Style(), gfx::FontStyleBold | gfx::FontStyleItalic);
  EXPECT_EQ(styled->StringFormat.trimming, gfx::StringTrimming::EllipsisWord);
  EXPECT_FALSE(styled->StringFormat.Has(gfx::StringFormatFlags::NoWrap));
  EXPECT_EQ(styled->StringFormat.alignment, gfx::StringAlignment::Far);
  EXPECT_TRUE(Get("vtext")->StringFormat.Has(gfx::StringFormatFlags::DirectionVertical));
}

// $big resolves to 24; 18.5 is no whole number and falls back to 0; relative adds the font's rsize
// 2 and its own rsize_more 1 to 10, giving 13; negative falls below zero with its rsize of -50 and
// is held at 0.
TEST_F(TextFormatTest, Sizes) {
  struct Case {
    const char* name;
    float size;
  } cases[] = {{"sized", 24}, {"fraction", 0}, {"relative", 13}, {"negative", 0}};
  for (const Case& c : cases) EXPECT_EQ(Get(c.name)->Font->Size(), c.size) << c.name;
  EXPECT_EQ(Get("relative")->Font->Family(), "DejaVu Sans");
}

TEST_F(TextFormatTest, ResolutionScaling) {
  struct Case {
    const char* name;
    uint32_t area;
    const char* temper_up;
    const char* temper_down;
    float size;
  } cases[] = {
      {"up", 1600 * 1200, "", "", 24},      // 4 x 0.6 = 2.4
      {"up", 1600 * 1200, "1", "", 40},     // untempered
      {"down", 800 * 600, "", "", 2},       // 0.25
      {"down", 800 * 600, "", "0.5", 1},    // 0.125
      {"up", 800 * 600, "", "", 10},        // equal areas
      {"up", 900 * 600, "", "", 10},        // 1.125 x 0.6 would shrink a larger screen's text
      {"down", 1200 * 900, "", "2", 10},    // 0.5625 x 2 would grow a smaller screen's text
      {"down", 1200 * 900, "", "1.5", 8},   // 0.5625 x 1.5 = 0.84
      {"odd", 1600 * 1200, "", "", 10},     // no design
      {"up", 0, "", "", 10},                // screen not known yet
  };
  for (const Case& c : cases) {
    stack_->ScreenArea = c.area;
    // Both tempers are written for every row, since the rows share one stack and an earlier value
    // would otherwise remain. The scaled size is cut to a whole number, so 10 x 0.25 gives 2 and
    // 10 x 0.84 gives 8.
    stack_->SetVariable("font-temper-up", Variant(c.temper_up));
    stack_->SetVariable("font-temper-down", Variant(c.temper_down));
    EXPECT_EQ(Get(c.name)->Font->Size(), c.size) << c.name << " on " << c.area << " up " << c.temper_up;
  }
}

TEST_F(TextFormatTest, ShadowIsOffsetByTwoAtHalfAlpha) {
  const TGPRect rect{10, 10, 380, 80};
  const Box text = Draw("textonly", "Shadow", rect);
  // The clear colour has alpha 0, so the text itself leaves no pixel and the box holds the shadow
  // alone. The default shadow colour 0x80000000 has alpha 0x80, the 128 expected below.
  const Box shadow = Draw("shadowonly", "Shadow", rect);
  ASSERT_FALSE(text.Empty());
  EXPECT_EQ(shadow.left, text.left + 2);
  EXPECT_EQ(shadow.top, text.top + 2);
  EXPECT_EQ(shadow.max_alpha, 128);
  EXPECT_EQ(text.max_alpha, 255);

  // Turned text turns its shadow the same way: the offset points back.
  const Box vtext = Draw("vtext", "Shadow", {0, 0, 100, 300}, 100, 300);
  const Box vshadow = Draw("vshadow", "Shadow", {0, 0, 100, 300}, 100, 300);
  ASSERT_FALSE(vtext.Empty());
  EXPECT_EQ(vshadow.left, vtext.left - 2);
  EXPECT_EQ(vshadow.top, vtext.top - 2);
}

TEST_F(TextFormatTest, ShrinkingAndItsLimits) {
  const int natural = Draw("textonly", "Shrinking text", {0, 0, 1000, 100}, 1000, 100).Width();
  ASSERT_GT(natural, 100);
  // Half the painted width calls for a scale near 0.5. With no max_shrink the text takes that
  // scale; a limit of 0.75 stops it there; 1.5 is above the usable range, so the text keeps its
  // natural size, as it does without shrink.
  const TGPRect half{0, 0, natural / 2, 100};
  struct Case {
    const char* name;
    double scale;
  } cases[] = {{"shrink0", 0.5}, {"shrink75", 0.75}, {"shrink15", 1.0}, {"textonly", 1.0}};
  for (const Case& c : cases) {
    const int width = Draw(c.name, "Shrinking text", half, 1000, 100).Width();
    EXPECT_NEAR(width, natural * c.scale, 4) << c.name;
  }
}

TEST_F(TextFormatTest, EmptyRectangleDrawsNothingAndMeasuring) {
  EXPECT_TRUE(Draw("textonly", "Text", {0, 0, 0, 50}).Empty());
  EXPECT_TRUE(Draw("textonly", "Text", {0, 0, 50, -1}).Empty());
  auto f = Get("textonly");
  gfx::Bitmap bmp(10, 10);
  gfx::Graphics g(bmp);
  const TGPRect m = f->MeasureText(g, "Text", {0, 0, 500, 100});
  EXPECT_GT(m.width, 0);
  EXPECT_GT(m.height, 0);
  EXPECT_GT(f->GetFontHeight(g), 30.0);  // 30 points is 40 pixels
}

}  // namespace
