// Text: measurements against pango-view, trimming, alignment, direction.
#include <cmath>
#include <thread>

#include "platform/gfx/tests/gfx_test_util.h"

namespace gfx = solvan::gfx;
using gfxtest::TempDir;

namespace {

// Checks text layout by measuring strings and by scanning the pixels of small bitmaps they are
// drawn into. Expected values come from pango-view images, from a second font or thread, or from
// drawing a candidate string untrimmed and comparing pixel by pixel. The helpers build on each
// other: NoWrap makes the format, Draw renders with it, and InkColumns or SamePixels judges the
// result. Ink shows as non-zero alpha, because text is drawn in opaque white onto a bitmap that
// starts fully transparent.
constexpr gfx::ARGB kTextWhite = 0xFFFFFFFFu;

gfx::StringFormat NoWrap(gfx::StringTrimming trimming) {
  gfx::StringFormat f = gfx::StringFormat::GenericTypographic();
  // Added to the typographic flags, not assigned, so the other defaults stay; the trimming test
  // later clears NoClip from this result.
  f.flags |= gfx::StringFormatFlags::NoWrap;
  f.trimming = trimming;
  return f;
}

// The columns that hold any drawn pixel.
std::pair<int, int> InkColumns(const gfx::Image& img) {
  // A blank image leaves these values and returns {Width, -1}, which passes any upper bound on the
  // last column. Callers that need ink must prove it separately.
  int lo = img.Width(), hi = -1;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x)
      if (gfx::AlphaOf(img.GetPixel(x, y)) != 0) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

// Takes its bounds from the first image alone, so the second must be at least as large. Images
// from Draw with its default size always match.
bool SamePixels(const gfx::Image& a, const gfx::Image& b) {
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  return true;
}

gfx::Bitmap Draw(const std::string& text, const gfx::Font& font, const gfx::RectF& box, const gfx::StringFormat& f,
                 int w = 300, int h = 40) {
  gfx::Bitmap b(w, h);
  gfx::Graphics g(b);
  g.DrawString(text, font, box, f, gfx::SolidBrush(kTextWhite));
  return b;
}

}  // namespace

// The configuration loads once on a thread of its own; every thread's first
// text waits for it and then measures as without it.
TEST(Text, TextOnAnyThreadAfterTheFontsLoadMeanwhile) {
  gfx::BeginLoadingFonts();
  gfx::BeginLoadingFonts();  // a second call changes nothing
  const gfx::Font font("Liberation Sans", 18);
  gfx::RectF here, there;
  std::thread other([&] { there = gfx::MeasureString("Hello World", font, {}, gfx::StringFormat::GenericTypographic()); });
  here = gfx::MeasureString("Hello World", font, {}, gfx::StringFormat::GenericTypographic());
  // The other thread writes its rectangle without a lock, so it may be read only after the join.
  other.join();
  // Rules out two empty measurements, which would also compare equal.
  EXPECT_GT(here.width, 50);
  EXPECT_EQ(here.width, there.width);
  EXPECT_EQ(here.height, there.height);
}

TEST(Text, MeasuresLikePangoViewAt96Dpi) {
  TempDir dir;
  const char* samples[] = {"Hello", "Music & Videos", "Wg"};
  for (int size : {10, 18, 24, 40}) {
    for (const char* text : samples) {
      SCOPED_TRACE(std::to_string(size) + " " + text);
      std::string out = dir.File("m.png");
      // With no margin the image is as large as the text layout, so its size is the reference. At
      // 96 dpi, 18 points become 18 * 96 / 72 = 24 px.
      gfxtest::RunTool({"pango-view", "--dpi=96", "--margin=0", "-q", "--font=Liberation Sans " + std::to_string(size),
                        "-o", out, std::string("--text=") + text});
      gfx::Image ref = gfx::Image::FromFile(out);
      ASSERT_TRUE(ref.Ok());
      gfx::RectF m = gfx::MeasureString(text, gfx::Font("Liberation Sans", float(size)), {0, 0, 0, 0},
                                        gfx::StringFormat::GenericTypographic());
      // The image has whole pixels while the measurement may be fractional, hence the tolerance of
      // one.
      EXPECT_NEAR(m.width, ref.Width(), 1.0);
      EXPECT_NEAR(m.height, ref.Height(), 1.0);
    }
  }
}

TEST(Text, ArialResolvesToLiberationSans) {
  auto f = gfx::StringFormat::GenericTypographic();
  gfx::RectF arial = gfx::MeasureString("Hello World", gfx::Font("Arial", 18), {}, f);
  gfx::RectF liberation = gfx::MeasureString("Hello World", gfx::Font("Liberation Sans", 18), {}, f);
  EXPECT_EQ(arial, liberation);
  gfx::RectF bold = gfx::MeasureString("Hello World", gfx::Font("Arial", 18, gfx::FontStyleBold), {}, f);
  EXPECT_GT(bold.width, arial.width);
  // A line step is a little more than the em size (24 px at 18 pt).
  float h = gfx::Font("Arial", 18).GetHeight();
  EXPECT_GT(h, 26.f);
  EXPECT_LT(h, 29.f);
}

TEST(Text, EllipsisTrimmingEndsInEllipsisWithinTheBox) {
  gfx::Font font("Arial", 14);
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  gfx::RectF full = gfx::MeasureString(text, font, {}, NoWrap(gfx::StringTrimming::None));
  // Half the full width forces every trimming mode to cut. Rounding down keeps the right edge a
  // whole number, so the int casts below lose nothing.
  gfx::RectF box{10, 5, std::floor(full.width / 2), 30};
  struct Case {
    gfx::StringTrimming trimming;
    const char* suffix;  // what the shown text ends in after its kept prefix
  } cases[] = {{gfx::StringTrimming::EllipsisCharacter, "\xE2\x80\xA6"},
               {gfx::StringTrimming::EllipsisWord, "\xE2\x80\xA6"},
               {gfx::StringTrimming::Character, ""},
               {gfx::StringTrimming::Word, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.trimming));
    gfx::StringFormat f = NoWrap(c.trimming);
    gfx::RectF m = gfx::MeasureString(text, font, box, f);
    EXPECT_LE(m.width, box.width);
    // The text is one word without spaces, so the word modes must also cut inside it; dropping the
    // whole word would fail here.
    EXPECT_GT(m.width, box.width / 2);
    gfx::Bitmap drawn = Draw(text, font, box, f);
    EXPECT_LE(InkColumns(drawn).second, int(box.Right()));
    // The drawing is exactly some prefix followed by the suffix.
    bool found = false;
    for (size_t n = 1; n < text.size() && !found; ++n)
      found = SamePixels(drawn, Draw(text.substr(0, n) + c.suffix, font, box, NoWrap(gfx::StringTrimming::None)));
    EXPECT_TRUE(found);
  }
  // Trimming none with the clip flag cleared cuts at the box edge.
  gfx::StringFormat clipped = NoWrap(gfx::StringTrimming::None);
  clipped.flags &= ~gfx::StringFormatFlags::NoClip;
  EXPECT_LE(InkColumns(Draw(text, font, box, clipped)).second, int(box.Right()) - 1);
  // The counterpart without clipping: the same text does run past the edge, so the clip is what
  // stopped it above.
  EXPECT_GT(InkColumns(Draw(text, font, box, NoWrap(gfx::StringTrimming::None))).second, int(box.Right()));
}

TEST(Text, PathEllipsisKeepsTheLastSegment) {
  gfx::Font font("Arial", 12);
  const std::string path = "/home/user/Music/Some Artist/Greatest Hits/track01.mp3";
  gfx::RectF box{0, 0, 160, 30};
  gfx::StringFormat f = NoWrap(gfx::StringTrimming::EllipsisPath);
  gfx::Bitmap drawn = Draw(path, font, box, f);
  bool found = false;
  size_t sep = path.rfind('/');
  // The tail keeps its slash, "/track01.mp3". The prefix may be empty, but at least one character
  // before that slash must be gone.
  for (size_t n = 0; n < sep && !found; ++n)
    found = SamePixels(drawn, Draw(path.substr(0, n) + "\xE2\x80\xA6" + path.substr(sep), font, box,
                                   NoWrap(gfx::StringTrimming::None)));
  EXPECT_TRUE(found);
  EXPECT_LE(gfx::MeasureString(path, font, box, f).width, box.width);
}

TEST(Text, AlignmentPlacesTheTextBox) {
  gfx::Font font("Arial", 16);
  gfx::RectF box{10, 20, 200, 100};
  gfx::StringFormat f = gfx::StringFormat::GenericTypographic();
  gfx::RectF near = gfx::MeasureString("Centre", font, box, f);
  EXPECT_NEAR(near.x, 10, 1);
  EXPECT_NEAR(near.y, 20, 1);
  struct Case {
    gfx::StringAlignment a;
    float fx;  // share of the free room before the text
  } cases[] = {{gfx::StringAlignment::Center, 0.5f}, {gfx::StringAlignment::Far, 1.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.a));
    // One value drives both axes, so the same share applies to x and y.
    f.alignment = f.line_alignment = c.a;
    for (int flags : {0, gfx::StringFormatFlags::NoWrap}) {
      gfx::StringFormat g = f;
      g.flags |= flags;
      gfx::RectF m = gfx::MeasureString("Centre", font, box, g);
      EXPECT_NEAR(m.width, near.width, 1);
      // For example, text 60 wide in this box leaves 140 free: centred it starts at 10 + 70 = 80,
      // far at 10 + 140 = 150.
      EXPECT_NEAR(m.x, box.x + (box.width - m.width) * c.fx, 1);
      EXPECT_NEAR(m.y, box.y + (box.height - m.height) * c.fx, 1);
    }
  }
  // Wrapping breaks a long text into lines within the width.
  gfx::RectF wrapped = gfx::MeasureString("one two three four five six seven eight nine ten", font, {0, 0, 120, 0},
                                          gfx::StringFormat::GenericTypographic());
  EXPECT_LE(wrapped.width, 120);
  // The box height of 0 sets no limit here, and near.height is that of a single line.
  EXPECT_GT(wrapped.height, 3 * near.height);
}

TEST(Text, VerticalTextIsTallerThanWideAndDrawsDownwards) {
  gfx::Font font("Arial", 16);
  gfx::StringFormat f = gfx::StringFormat::GenericTypographic();
  f.flags |= gfx::StringFormatFlags::DirectionVertical;
  gfx::RectF m = gfx::MeasureString("Vertical", font, {0, 0, 40, 200}, f);
  EXPECT_GT(m.height, 2 * m.width);
  gfx::Bitmap b(40, 200);
  {
    gfx::Graphics g(b);
    g.DrawString("Vertical", font, {0, 0, 40, 200}, f, gfx::SolidBrush(kTextWhite));
  }
  int top = -1, bottom = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 40; ++x)
      if (gfx::AlphaOf(b.GetPixel(x, y))) {
        // Rows are scanned downwards, so the first hit fixes the top and the last one leaves the
        // bottom.
        if (top < 0) top = y;
        bottom = y;
      }
  EXPECT_GE(top, 0);
  // Ink is shorter than the measured length because of the space around the glyphs, so 10 px are
  // allowed for it.
  EXPECT_GT(bottom - top, int(m.height) - 10);
  auto [left, right] = InkColumns(b);
  EXPECT_GE(left, int(40 - m.width) - 1);  // the first line lies at the right edge
  EXPECT_LE(right, 39);
}

TEST(Text, GradientBrushColoursTheGlyphs) {
  gfx::Font font("Arial", 30, gfx::FontStyleBold);
  gfx::Bitmap b(200, 50);
  {
    gfx::Graphics g(b);
    gfx::LinearGradientBrush br({0, 0, 200, 50}, 0xFFFF0000u, 0xFF0000FFu, gfx::LinearGradientMode::Horizontal);
    g.DrawString("MMMMMMMM", font, {0, 0, 200, 50}, gfx::StringFormat::GenericTypographic(), br);
  }
  bool reddish = false, bluish = false;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 200; ++x) {
      gfx::ARGB p = b.GetPixel(x, y);
      // Partly covered edge pixels are skipped; only full coverage shows the brush colour itself.
      if (gfx::AlphaOf(p) != 255) continue;
      // The blend is linear over 200 px: at x = 40 red is about 204 and blue 51, at x = 150 red is
      // about 64 and blue 191. One matching pixel on each side is enough.
      if (x < 40) reddish |= gfx::RedOf(p) > 200 && gfx::BlueOf(p) < 60;
      if (x > 150) bluish |= gfx::BlueOf(p) > 150 && gfx::RedOf(p) < 100;
    }
  EXPECT_TRUE(reddish);
  EXPECT_TRUE(bluish);
}
