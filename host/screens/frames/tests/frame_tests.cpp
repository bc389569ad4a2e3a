/*
 * Runs the frame code against a real theme on disk. The fixture writes a small PNG, a file that is
 * no picture and a resource file naming both, then loads the theme; tests fetch frames by name and
 * draw them into a bitmap in memory, or call the drawing functions directly. Results are judged by
 * the changed rectangle, single pixels and the counters of a cache that belongs to the fixture, so
 * the counts start at zero in every test.
 */
#include "host/screens/frames/frame_resource.h"

#include <gtest/gtest.h>

#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "platform/gfx/graphics.h"
#include "testing/theme_fixture.h"

namespace {

namespace gfx = solvan::gfx;

class FrameTest : public ThemeFixture {
 protected:
  void SetUp() override {
    ThemeFixture::SetUp();
    // A 30 x 30 frame picture: red corners' worth of border around a blue middle.
    gfx::Bitmap picture(30, 30);
    {
      gfx::Graphics g(picture);
      g.Clear(0xFFFF0000);
      // The border is 10 wide, a third of 30, so the nine-slice cuts exactly where the colours
      // meet.
      g.FillRectangle(gfx::SolidBrush(0xFF0000FF), {10, 10, 10, 10});
    }
    picture_ = DefaultFolder() + "frame.png";
    ASSERT_EQ(picture.Save(picture_, *gfx::FindEncoder("image/png")), gfx::Status::Ok);
    Write("default/broken.png", "not a picture");
    Write("default/default.resources",
          Resources("<colors><accent r=\"100\" g=\"150\" b=\"200\"/></colors>"
                    "<pens><thick width=\"2.7\"/></pens><borders><edge pen=\"thick\"/></borders>"
                    "<gradients><fill start_color=\"accent\"/></gradients>"
                    "<frames><fraction padding=\"0.1\"/><pixels padding=\"8\"/>"
                    "<sides padding=\"0.1\" left_padding=\"4\" top_padding=\"0.2\" right_padding=\"-3\" "
                    "bottom_padding=\"1\"/>"
                    "<picture image=\"" + picture_ + "\" border=\"edge\" gradient=\"fill\"/>"
                    "<broken image=\"" + DefaultFolder() + "broken.png\"/>"
                    "<glossy brisel_frame_color=\"accent\" image=\"" + picture_ + "\" border=\"edge\" "
                    "gradient=\"fill\" brisel_frame_type=\" Folder \" brisel_frame_roundness=\"6\"/>"
                    "</frames>"));
    stack_ = LoadBlue();
  }
  std::unique_ptr<TFrameResource> Get(const char* name) {
    auto frame = GetFrameResource(*stack_, name, false);
    EXPECT_TRUE(frame) << name;
    // Replaces the program-wide cache before the first draw, so counts do not leak between tests;
    // the frame must not draw after the fixture is gone.
    if (frame) frame->Cache = &cache_;
    return frame;
  }
  std::string picture_;
  std::unique_ptr<TResourceMgr> stack_;
  TFrameCache cache_;
};

// On 200 x 50, a padding of 0.1 takes 20 left and right and 5 above and below, while 8 is taken as
// pixels. The last case ends with a negative height, which shows that the result is not clamped.
TEST_F(FrameTest, PaddingsAsFractionsAndPixels) {
  struct Case {
    const char* frame;
    TGPRect inner;
  } cases[] = {
      {"fraction", {20, 5, 160, 40}},
      {"pixels", {8, 8, 184, 34}},
      // left 20 + 4, top 5 + 10, right 20 + 0, bottom 5 + 1 (1 is a fraction: all of it).
      {"sides", {24, 15, 200 - 40 - 4, 50 - 10 - 10 - 50}},
  };
  for (const Case& c : cases) {
    TGPRect rect{0, 0, 200, 50};
    gfx::Bitmap bmp(200, 50);
    gfx::Graphics g(bmp);
    Get(c.frame)->Draw(g, rect);
    EXPECT_EQ(rect, c.inner) << c.frame;
  }
  EXPECT_EQ(GetFrameResource(*stack_, "nosuch", false), nullptr);
  EXPECT_NE(GetFrameResource(*stack_, "nosuch", true), nullptr);
}

// The item also names a picture, a border and a gradient, which must stay unloaded. Its type is
// written " Folder ", so trimming and letter case are covered too.
TEST_F(FrameTest, GlossyBoxIgnoresItsOtherParts) {
  auto glossy = Get("glossy");
  EXPECT_TRUE(glossy->IsBriselFrame);
  EXPECT_TRUE(glossy->BriselFolder);
  EXPECT_EQ(glossy->BriselRoundness, 6);
  EXPECT_EQ(glossy->Image, nullptr);
  EXPECT_EQ(glossy->Border, nullptr);
  EXPECT_EQ(glossy->Gradient, nullptr);
  EXPECT_EQ(glossy->GetBorderWidth(), 0);
  EXPECT_EQ(Get("picture")->GetBorderWidth(), 2);
}

TEST_F(FrameTest, OneSourceDrawForTwoSizesAndOneRenderPerSize) {
  auto frame = Get("picture");
  ASSERT_TRUE(frame->Image);
  gfx::Bitmap bmp(120, 60);
  gfx::Graphics g(bmp);
  TGPRect big{0, 0, 100, 40};
  frame->Draw(g, big);
  EXPECT_EQ(cache_.Renders, 1);
  TGPRect again{0, 0, 100, 40};
  frame->Draw(g, again);
  EXPECT_EQ(cache_.Renders, 1);  // the same size is not rendered again

  TGPRect small{0, 0, 80, 30};
  frame->Draw(g, small);
  EXPECT_EQ(cache_.Renders, 2);
  EXPECT_EQ(cache_.SourceDraws, 1);  // 80 x 30 comes from the cached 100 x 40
  EXPECT_EQ(cache_.Count(), 2);

  // Another frame of the same picture finds both sizes.
  auto other = Get("picture");
  TGPRect r{0, 0, 80, 30};
  // Equal source text and a shared cache are enough for a match, although this frame object has
  // drawn nothing yet.
  other->Draw(g, r);
  EXPECT_EQ(cache_.Renders, 2);
  // The nine-slice keeps the picture's red edge and blue middle.
  EXPECT_EQ(bmp.GetPixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(bmp.GetPixel(40, 15), 0xFF0000FFu);
}

TEST_F(FrameTest, PictureThatDoesNotDecodeIsLeftOut) {
  auto frame = Get("broken");
  gfx::Bitmap bmp(50, 50);
  gfx::Graphics g(bmp);
  // The second round takes the path where the failure is already remembered.
  for (int i = 0; i < 2; ++i) {
    TGPRect r{0, 0, 50, 50};
    frame->Draw(g, r);
  }
  EXPECT_EQ(cache_.Count(), 0);
  // The item has no gradient or border, so the bitmap stays as it was created.
  EXPECT_EQ(bmp.GetPixel(25, 25), 0u);
}

// The last case goes below zero, 16 - 32 = -16, and must end at 0 instead of wrapping.
TEST_F(FrameTest, LightenColor) {
  struct Case {
    gfx::ARGB color;
    double factor;
    gfx::ARGB expected;
  } cases[] = {
      {0x80C8C8C8, 0.4, 0x80FFFFFF},   // 200 * 1.4 is limited to 255
      {0xFFC8C8C8, -0.8, 0xFF282828},  // 200 * 0.2 = 40
      {0xFF0A6496, 0.5, 0xFF0F96E1},   // 10 -> 15, 100 -> 150, 150 -> 225
      {0xFF102030, -2, 0xFF000000},
  };
  for (const Case& c : cases) EXPECT_EQ(LightenColor(c.color, c.factor), c.expected) << std::hex << c.color;
}

TEST_F(FrameTest, FolderTopEdgeRightOfTheTabLiesLower) {
  // With the rectangle at 0 and roundness 10, the tab slopes down to y = 12 at about x = 113, so x
  // = 150 lies over the lowered edge and x = 40 in the tab.
  auto draw = [](bool folder) {
    gfx::Bitmap bmp(200, 60);
    {
      gfx::Graphics g(bmp);
      DrawBriselFrame(g, {0, 0, 200, 60}, folder, true, false, 10, 0xFF4080C0);
    }
    return bmp;
  };
  const gfx::Bitmap box = draw(false), tab = draw(true);
  EXPECT_NE(box.GetPixel(150, 6), 0u);
  EXPECT_EQ(tab.GetPixel(150, 6), 0u);   // above the lowered edge
  EXPECT_NE(tab.GetPixel(150, 15), 0u);  // below it
  EXPECT_NE(tab.GetPixel(40, 6), 0u);    // the tab on the left
  EXPECT_EQ(gfx::AlphaOf(tab.GetPixel(40, 30)), 255);
  // Lighter at the top than at the bottom.
  EXPECT_GT(gfx::BlueOf(tab.GetPixel(40, 20)), gfx::BlueOf(tab.GetPixel(40, 50)));
}

}  // namespace
