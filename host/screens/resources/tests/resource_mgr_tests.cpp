/*
 * Checks the typed objects built from theme entries: that attributes turn into the right colours,
 * brushes, pens, paths and sound files, and what each getter hands back for a missing name. The
 * fixture writes one resource file and loads it before each test. Its entries refer to one another
 * by name, so an edit to one can break tests of another kind: the border "round" draws with the
 * pen "thick", which takes the colour "blue". Drawing is checked by reading single pixels back
 * from small bitmaps.
 */
#include "host/screens/resources/resource_mgr.h"

#include <gtest/gtest.h>

#include "testing/theme_fixture.h"

using solvan::oleauto::Variant;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantToString;

namespace {

class ResourceMgrTest : public ThemeFixture {
 protected:
  // The file has to be written before LoadBlue, since a stack reads its resource files while it is
  // being built. The entries sit in the default theme, so the selected theme finds them through
  // the last list of the lookup order.
  void SetUp() override {
    ThemeFixture::SetUp();
    Write("default/default.resources",
          Resources("<colors><half a=\"128\"/><wide r=\"300\"/><blue r=\"0\" g=\"0\"/><bad r=\"x\"/></colors>"
                    "<gradients><solid start_color=\"blue\"/><same start_color=\"blue\" end_color=\"blue\"/>"
                    "<fade start_color=\"blue\" end_color=\"half\" direction=\"vertical\"/></gradients>"
                    "<pens><thick width=\"1.5\" style=\"dash\" color=\"blue\"/><odd style=\"Dash\"/></pens>"
                    "<borders><round style=\"Round\" roundness=\"0.5\" pen=\"thick\"/>"
                    "<big style=\"round\" roundness=\"200\"/><plain/></borders>"
                    "<sounds><click source=\"sounds\\click.wav\"/><abs source=\"/usr/x.wav\"/><none/></sounds>"
                    "<variables><cols value=\"6\"/></variables>"
                    "<menu_modes><base columns=\"2\" rows=\"3\" width=\"\" preset=\"root\"/>"
                    "<root rows=\"9\" depth=\"1\" preset=\"grid\"/>"
                    "<grid columns=\"$cols\" preset=\"base\"/><lonely preset=\"nosuch\" a=\"1\"/></menu_modes>"
                    "<selections><list><unselected text_format=\"u\"/><focused text_format=\"f\"/>"
                    "<Unselected text_format=\"second\"/></list><empty/></selections>"));
    stack_ = LoadBlue();
  }
  std::unique_ptr<TResourceMgr> stack_;
};

// Channels left out of an entry count as 255, so "half" with only a=128 is 0x80FFFFFF. 300 is
// 0x12C, whose low byte 0x2C becomes the red of "wide". Parameters in parentheses override single
// channels: "blue(a=16)" keeps blue and turns alpha into 0x10. A missing name is opaque black
// without defaults and white with them.
TEST_F(ResourceMgrTest, Colors) {
  struct Case {
    const char* name;
    bool use_defaults;
    solvan::gfx::ARGB expected;
  } cases[] = {
      {"half", false, 0x80FFFFFF},           {"wide", false, 0xFF2CFFFF},  // 300 keeps its low 8 bits
      {"blue", false, 0xFF0000FF},           {"nosuch", false, 0xFF000000},
      {"nosuch", true, 0xFFFFFFFF},          {"(r=255,g=0,b=0)", true, 0xFFFF0000},
      {"blue(a=16)", false, 0x100000FF},     {"", true, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(GetColorResource(*stack_, c.name, c.use_defaults), c.expected) << c.name;
  // A channel that is no number raises when the colour is asked for, not when the file is loaded;
  // SetUp has already loaded it.
  EXPECT_THROW(GetColorResource(*stack_, "bad", false), VariantConversionError);
}

TEST_F(ResourceMgrTest, GradientBrushes) {
  // Without an end_color the end takes the start colour, and two equal colours make a plain brush
  // instead of a gradient, as "same" shows further down.
  auto solid = GetGradientResource(*stack_, "solid", false);
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->EndColor, solid->StartColor);
  EXPECT_FALSE(solid->GetBrush({0, 0, 10, 10}).IsGradient());
  const solvan::gfx::Brush* first = &solid->GetBrush({0, 0, 10, 10});
  EXPECT_EQ(&solid->GetBrush({0, 0, 99, 99}), first);  // a solid brush is made once
  EXPECT_FALSE(GetGradientResource(*stack_, "same", false)->GetBrush({0, 0, 5, 5}).IsGradient());

  auto fade = GetGradientResource(*stack_, "fade", false);
  EXPECT_EQ(fade->Direction, 1);
  // A gradient brush is tied to its rectangle: asking again with the same one returns the same
  // object, while the height of 30 below gives a brush for that box and updates BrushRect. Callers
  // should therefore fetch the brush anew for each rectangle instead of keeping the reference.
  const solvan::gfx::Brush& brush = fade->GetBrush({0, 0, 10, 20});
  EXPECT_TRUE(brush.IsGradient());
  EXPECT_EQ(brush.Mode(), solvan::gfx::LinearGradientMode::Vertical);
  EXPECT_EQ(brush.Wrap(), solvan::gfx::WrapMode::TileFlipY);
  EXPECT_EQ(&fade->GetBrush({0, 0, 10, 20}), &brush);
  const solvan::gfx::Brush& other = fade->GetBrush({0, 0, 10, 30});
  EXPECT_EQ(other.Rectangle().height, 30.f);
  EXPECT_EQ(fade->BrushRect, (TGPRect{0, 0, 10, 30}));
  EXPECT_EQ(GetGradientResource(*stack_, "nosuch", false), nullptr);
  EXPECT_EQ(GetGradientResource(*stack_, "nosuch", true)->Direction, 0);
}

TEST_F(ResourceMgrTest, PensReadWidthsWithADot) {
  auto thick = GetPenResource(*stack_, "thick", false);
  ASSERT_TRUE(thick);
  EXPECT_FLOAT_EQ(thick->Width(), 1.5f);
  EXPECT_EQ(thick->GetDashStyle(), solvan::gfx::DashStyle::Dash);
  EXPECT_EQ(thick->Color(), 0xFF0000FFu);
  // Dash style names are matched with case, so "Dash" is unknown and falls back to a solid line.
  EXPECT_EQ(GetPenResource(*stack_, "odd", false)->GetDashStyle(), solvan::gfx::DashStyle::Solid);
  EXPECT_FLOAT_EQ(GetPenResource(*stack_, "nosuch", true)->Width(), 1.f);
  EXPECT_EQ(GetPenResource(*stack_, "nosuch", false), nullptr);
}

TEST_F(ResourceMgrTest, BorderCornersAndPaths) {
  auto round = GetBorderResource(*stack_, "round", false);
  ASSERT_TRUE(round && round->Pen);
  EXPECT_EQ(round->Pen->Alignment(), solvan::gfx::PenAlignment::Inset);
  // A roundness of 0.5 works as a fraction: half of the height 40 is 20. Larger values are sizes,
  // limited to the height, here the shorter side: 200 becomes 40, and the default 20 becomes 10 in
  // a box 10 high.
  EXPECT_EQ(round->CornerSize(100, 40), 20);
  EXPECT_EQ(GetBorderResource(*stack_, "big", false)->CornerSize(100, 40), 40);
  auto defaults = GetBorderResource(*stack_, "nosuch", true);
  EXPECT_EQ(defaults->Roundness, 20);
  EXPECT_EQ(defaults->CornerSize(100, 10), 10);

  // The plain path is one less in width and height, 99x39, so a one-pixel line along it ends on
  // the last column and row of the box. The rounded path below spans the full 100x40; its pen is
  // inset and draws inside the path.
  const solvan::gfx::RectF plain = GetBorderResource(*stack_, "plain", false)->GetBorderPath({5, 6, 100, 40}).GetBounds();
  EXPECT_EQ(plain, (solvan::gfx::RectF{5, 6, 99, 39}));
  const solvan::gfx::RectF rounded = round->GetBorderPath({5, 6, 100, 40}).GetBounds();
  EXPECT_EQ(rounded, (solvan::gfx::RectF{5, 6, 100, 40}));

  // Every rounded style closes a figure over the full rectangle.
  for (const char* style : {"round-left", "round-right", "round-top", "round-bottom"}) {
    // Built by hand and without a pen: the path depends on the style and the roundness alone.
    TBorderResource b;
    b.Style = style;
    b.Roundness = 10;
    solvan::gfx::GraphicsPath path = b.GetBorderPath({0, 0, 50, 30});
    EXPECT_EQ(path.GetBounds(), (solvan::gfx::RectF{0, 0, 50, 30})) << style;
    EXPECT_EQ(path.Ops().back().kind, solvan::gfx::GraphicsPath::Op::Close) << style;
  }
}

// The resources are filled in directly, so this test does not depend on the theme file. The pen is
// 2 wide and inset, which is why the topmost row of pixels at the middle already shows its green.
TEST_F(ResourceMgrTest, PaintBackgroundFillsThePathAndOutlines) {
  TGradientResource red;
  red.StartColor = red.EndColor = 0xFFFF0000;
  TBorderResource border;
  border.Style = "round";
  border.Roundness = 20;
  border.Pen = std::make_unique<solvan::gfx::Pen>(0xFF00FF00, 2.f);
  border.Pen->SetAlignment(solvan::gfx::PenAlignment::Inset);
  solvan::gfx::Bitmap bmp(60, 40);
  {
    solvan::gfx::Graphics g(bmp);
    PaintBackground(g, {0, 0, 60, 40}, &red, nullptr, false, false, &border);
  }
  EXPECT_EQ(bmp.GetPixel(30, 20), 0xFFFF0000u);  // inside: the fill
  EXPECT_EQ(bmp.GetPixel(0, 0), 0u);             // the rounded corner stays empty
  EXPECT_EQ(bmp.GetPixel(30, 0), 0xFF00FF00u);   // the outline on the top edge

  solvan::gfx::Bitmap skipped(60, 40);
  {
    solvan::gfx::Graphics g(skipped);
    // With both flags set nothing is filled although a brush and a border are given, and the
    // second call shows that null for both is accepted. The two share one bitmap, whose centre
    // must still be empty afterwards.
    PaintBackground(g, {0, 0, 60, 40}, &red, nullptr, true, true, &border);
    PaintBackground(g, {0, 0, 60, 40}, nullptr, nullptr, false, false, nullptr);
  }
  EXPECT_EQ(skipped.GetPixel(30, 20), 0u);
}

TEST_F(ResourceMgrTest, SoundFiles) {
  // A relative source is joined to the folder of the resource file that holds the entry, with "\"
  // turned into "/"; an absolute one passes unchanged. No sound file is created here, so the
  // result is a path to try, not proof that the file exists.
  EXPECT_EQ(FindSoundResourceFile(*stack_, "click", false), DefaultFolder() + "sounds/click.wav");
  EXPECT_EQ(FindSoundResourceFile(*stack_, "abs", false), "/usr/x.wav");
  EXPECT_EQ(FindSoundResourceFile(*stack_, "none", false), "");
  EXPECT_EQ(FindSoundResourceFile(*stack_, "nosuch", true), "");
}

// A mode takes from its presets only the attributes it still lacks, the nearest preset first. For
// "grid", columns is its own, base adds rows=3 and width, and root adds only depth because rows is
// already there. Root names grid again, and without the check for names already seen the walk
// would not end.
TEST_F(ResourceMgrTest, MenuModePresetChain) {
  // grid -> base -> root -> grid (seen: stops).
  auto grid = GetMenuModeResource(*stack_, "grid");
  ASSERT_TRUE(grid);
  TDictionary& a = *grid->Attributes;
  EXPECT_EQ(VariantToString(a.GetValue("columns")), "6");  // its own, "$" resolved
  EXPECT_EQ(VariantToString(a.GetValue("rows")), "3");     // from base, not root
  EXPECT_EQ(VariantToString(a.GetValue("depth")), "1");    // from root
  EXPECT_TRUE(a.HasName("width"));                         // a preset's empty value is copied too
  EXPECT_EQ(VariantToString(a.GetValue("preset")), "base");
  // A preset that does not exist ends the chain quietly; the mode keeps its own two attributes,
  // "preset" and "a".
  auto lonely = GetMenuModeResource(*stack_, "lonely");
  EXPECT_EQ(lonely->Attributes->Count(), 2);
  EXPECT_EQ(GetMenuModeResource(*stack_, "nosuch"), nullptr);
}

TEST_F(ResourceMgrTest, Selections) {
  // "unselected" and "Unselected" are one mode when case is ignored, so three elements give a
  // count of 2.
  auto list = GetSelectionResource(*stack_, "list");
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(VariantToString(list->GetValue("unselected", "text_format")), "u");  // the first one wins
  EXPECT_EQ(VariantToString(list->GetValue("FOCUSED", "text_format")), "f");
  // A missing mode answers from the first in sorted order ("focused").
  EXPECT_EQ(VariantToString(list->GetValue("selected", "text_format")), "f");
  EXPECT_EQ(VariantToString(list->GetValueDef("selected", "frame", Variant("d"))), "d");
  EXPECT_TRUE(list->HasValue("focused", "text_format"));
  EXPECT_FALSE(list->HasValue("selected", "text_format"));
  // A missing selection gives an empty object, not null as a missing menu mode does, so its values
  // can be asked for straight away.
  auto none = GetSelectionResource(*stack_, "nosuch");
  ASSERT_TRUE(none);
  EXPECT_EQ(VariantToString(none->GetValueDef("a", "b", Variant("d"))), "d");
  EXPECT_EQ(GetSelectionResource(*stack_, "empty")->Count(), 0);
  EXPECT_EQ(ParseAlignment("center"), 1);
  EXPECT_EQ(ParseAlignment("far"), 2);
  // Alignment words are matched with case; an unknown word such as "Far" gives 0, the near
  // alignment.
  EXPECT_EQ(ParseAlignment("Far"), 0);
}

}  // namespace
