/*
 * Checks that pictures and picture formats named in a theme come out of the loaded resource stack
 * with the right path, colours and settings. The fixture writes one resource file and a 3 x 1
 * picture, then loads the stack; the tests look names up in it and compare the result.
 */
#include <gtest/gtest.h>

#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_stack.h"
#include "testing/image_test_util.h"
#include "testing/theme_fixture.h"

namespace {

class ThemeImages : public ThemeFixture {
 protected:
  void SetUp() override {
    ThemeFixture::SetUp();
    // The logo path has a backslash and capitals while the file on disk is pictures/logo.png, and
    // the colour name has blanks around it; loading must cope with both.
    Write("default/default.resources",
          Resources("<colors><magenta r=\"255\" g=\"0\" b=\"255\"/><green r=\"0\" g=\"255\" b=\"0\"/>"
                    "<blue r=\"0\" g=\"0\" b=\"255\"/></colors>"
                    "<images><logo source=\"Pictures\\Logo.PNG\" transparent_color=\" magenta \""
                    " old_color=\"green\" new_color=\"blue\"/><abs source=\"/abs/x.png\"/>"
                    "<web source=\"http://127.0.0.1:1/a.jpg\"/><bare source=\"bare.png\"/></images>"
                    "<image_formats><crop mode=\"FitCrop\" enlarge=\"true\" halign=\"far\"/>"
                    "<other mode=\"whatever\" valign=\"near\"/></image_formats>"));
    // One pixel in the transparent colour, one in the colour to replace, and one that must stay as
    // it is.
    const imgtest::gfx::ARGB row[] = {0xFFFF00FFu, 0xFF00FF00u, 0xFF123456u};
    std::filesystem::create_directories(Path("default/pictures"));
    imgtest::Save(imgtest::MakePicture(3, 1, [&](int x, int) { return row[x]; }), Path("default/pictures/logo.png"));
    stack_ = LoadBlue();
  }
  std::unique_ptr<TResourceMgr> stack_;
};

TEST_F(ThemeImages, SourcesResolveAgainstTheResourceFile) {
  // The first four names are defined in the theme. The others are not, but look like a path or a
  // prefixed source and are used as the source themselves; a plain unknown name gives null.
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"logo", Path("default/pictures/logo.png")},  // "\" and the letter case of the theme
      {"abs", "/abs/x.png"},
      {"web", "http://127.0.0.1:1/a.jpg"},
      {"bare", Path("default/bare.png")},
      {"/direct/y.png", "/direct/y.png"},
      {"sub\\z.png", "sub/z.png"},
      {"draw:plus", "draw:plus"},
  };
  for (const auto& c : cases) {
    auto r = LoadImageResource(*stack_, c.name, false);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Source(), c.source) << c.name;
  }
  EXPECT_EQ(LoadImageResource(*stack_, "nosuch", false), nullptr);
}

TEST_F(ThemeImages, ColourChangesOfTheResource) {
  auto r = LoadImageResource(*stack_, "logo", false);
  ASSERT_TRUE(r);
  imgtest::gfx::Bitmap out(3, 1);
  {
    imgtest::gfx::Graphics g(out);
    r->DrawStretched(g, {0, 0, 3, 1});
  }
  EXPECT_EQ(out.GetPixel(0, 0), 0u);
  EXPECT_EQ(out.GetPixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(out.GetPixel(2, 0), 0xFF123456u);
}

TEST_F(ThemeImages, ImageFormats) {
  const struct {
    const char* name;
    bool use_defaults;
    // Mode, enlarge, vertical and horizontal alignment. "crop" leaves out valign and gets 1, and
    // its "far" is 2; the unknown mode word of "other" becomes 0, and its "near" is 0.
    const char* key;  // nullptr: none
  } cases[] = {{"crop", false, "1:1:1:2"}, {"other", false, "0:0:0:1"}, {"nosuch", true, "0:0:1:1"},
               {"nosuch", false, nullptr}};
  for (const auto& c : cases) {
    auto f = GetImageFormatResource(*stack_, c.name, c.use_defaults);
    if (!c.key) {
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->FormatKey(), c.key) << c.name;
  }
}

}  // namespace
