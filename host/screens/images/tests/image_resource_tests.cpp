/*
 * Checks picture resources by their results: a test writes a small picture into a temporary
 * directory, builds a TImageResource on its path, draws it or turns the file, and compares pixels,
 * sizes or file bytes with values known beforehand. The drawing tests go through Draw, which
 * supplies the blank target, while the turning tests read the file back from disk, so that what
 * was saved is judged and not what the resource holds. Some tests set the process-wide picture
 * cache and put it back to 0 at their end, because later tests share it.
 */
#include "host/screens/images/image_resource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "host/screens/images/image_cache.h"
#include "host/screens/images/thumbnail_maker.h"
#include "testing/image_test_util.h"

using solvan::com::ComPtr;
using solvan::screens::GetImageCache;
using solvan::screens::GetThumbnailMaker;
using solvan::screens::SetImageCache;

namespace {

using namespace imgtest;

// Gives the callback a fresh w x h bitmap to draw on and returns what it holds afterwards. Tests
// that expect 0 for an uncovered pixel rely on the bitmap starting out fully transparent.
gfx::Image Draw(TImageResource& r, int w, int h, const std::function<void(TImageResource&, gfx::Graphics&)>& how) {
  gfx::Bitmap target(w, h);
  gfx::Graphics g(target);
  how(r, g);
  return target;
}

TEST(ImageResource, RemapAndColourKeyMatchExactPixels) {
  TempDir dir;
  // Two pairs of near neighbours: 0xFFFF00FF is the transparent colour and 0xFFFE00FF differs by
  // one step of red, 0xFF00FF00 is remapped and 0xFF00FE00 differs by one step of green. Matching
  // with a tolerance would change the second and fourth pixel too.
  const gfx::ARGB row[] = {0xFFFF00FFu, 0xFFFE00FFu, 0xFF00FF00u, 0xFF00FE00u};
  std::string file = Save(MakePicture(4, 1, [&](int x, int) { return row[x]; }), dir.File("row.png"));
  TImageResource r(file);
  r.SetTransparentColor(0xFFFF00FFu);
  r.SetColorRemap(0xFF00FF00u, 0xFF0000FFu);
  // Source and target are both 4 x 1, so a picture pixel falls on one target pixel and no scaling
  // mixes the neighbours.
  gfx::Image out = Draw(r, 4, 1, [](TImageResource& res, gfx::Graphics& g) { res.DrawStretched(g, {0, 0, 4, 1}); });
  EXPECT_EQ(out.GetPixel(0, 0), 0u);
  EXPECT_EQ(out.GetPixel(1, 0), 0xFFFE00FFu);
  EXPECT_EQ(out.GetPixel(2, 0), 0xFF0000FFu);
  EXPECT_EQ(out.GetPixel(3, 0), 0xFF00FE00u);
  // The picture the resource hands out stays as decoded.
  EXPECT_EQ(r.GetImage()->GetPixel(0, 0), 0xFFFF00FFu);
}

TEST(ImageResource, AlphaIsClampedAndKeepsTheColourChanges) {
  TempDir dir;
  std::string file = Save(MakePicture(2, 1, [](int x, int) { return x ? 0xFFFF0000u : 0xFF00FF00u; }),
                          dir.File("two.png"));
  // Alpha as set and as expected on the 0 to 255 scale: 0.5 * 255 = 127.5, rounded to 128. Values
  // outside 0 to 1 go to the nearer end. NaN compares false with any number, so a plain range
  // check would let it through; it must end up as 0.
  const struct {
    double alpha;
    int drawn_alpha;
  } cases[] = {{0.5, 128}, {-1, 0}, {2, 255}, {1, 255}, {0, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    TImageResource r(file);
    r.SetColorRemap(0xFFFF0000u, 0xFF0000FFu);
    r.SetAlpha(c.alpha);
    gfx::Image out =
        Draw(r, 2, 1, [](TImageResource& res, gfx::Graphics& g) { res.Draw(g, {0, 0, 2, 1}, 1, 1, false, 2); });
    // One step of tolerance, since 127.5 may end up as 127 or 128 after blending.
    EXPECT_NEAR(gfx::AlphaOf(out.GetPixel(1, 0)), c.drawn_alpha, 1) << c.alpha;
    // A fully transparent pixel has no meaningful colour, so the remap from red to blue is checked
    // just for visible results. The mask removes alpha: at 0.5 the rest must still be full blue,
    // not blue darkened by the alpha.
    if (c.drawn_alpha > 0) {
      EXPECT_EQ(out.GetPixel(1, 0) & 0xFFFFFF, 0x0000FFu) << c.alpha;
    }
    // The attributes hold the clamped value on the 0 to 1 scale, so for an input of 2 they report
    // 1, and 128 / 255 = 0.502 is close enough to 0.5.
    ASSERT_TRUE(r.ImageAttributes());
    EXPECT_NEAR(r.ImageAttributes()->Alpha(), c.drawn_alpha / 255.0, 0.01) << c.alpha;
  }
}

// A 30 x 30 picture with 10 x 10 corners of four colours, drawn nine-sliced
// into 200 x 60: corners of 20 x 20, the edges and the centre stretched.
TEST(ImageResource, NineSliceKeepsTheCorners) {
  TempDir dir;
  auto colour = [](int x, int y) -> gfx::ARGB {
    // cx and cy number the third a pixel lies in. With neither equal to 1 it is a corner with a
    // colour of its own, with both equal to 1 the white centre, otherwise a grey edge: (25, 4)
    // gives cx 2 and cy 0, the green corner.
    int cx = x < 10 ? 0 : x < 20 ? 1 : 2, cy = y < 10 ? 0 : y < 20 ? 1 : 2;
    if (cx != 1 && cy != 1) return cx == 0 ? (cy == 0 ? 0xFFFF0000u : 0xFF0000FFu) : (cy == 0 ? 0xFF00FF00u : 0xFFFFFF00u);
    return cx == 1 && cy == 1 ? 0xFFFFFFFFu : 0xFF808080u;
  };
  std::string file = Save(MakePicture(30, 30, colour), dir.File("box.png"));
  TImageResource r(file);
  gfx::Image out =
      Draw(r, 200, 60, [](TImageResource& res, gfx::Graphics& g) { res.Draw(g, {0, 0, 200, 60}, 1, 1, false, 3); });
  // The 20 x 20 corners cover x 0 to 19 and 180 to 199, y 0 to 19 and 40 to 59. (18, 18) and (181,
  // 41) lie just inside a corner, (24, 5) and (24, 24) just past one. Pixels right on a seam are
  // left out, as scaling may blend them.
  const struct {
    int x, y;
    gfx::ARGB colour;
  } probes[] = {{1, 1, 0xFFFF0000u},     {18, 18, 0xFFFF0000u},   {198, 1, 0xFF00FF00u}, {181, 18, 0xFF00FF00u},
                {1, 58, 0xFF0000FFu},    {198, 58, 0xFFFFFF00u},  {181, 41, 0xFFFFFF00u}, {100, 5, 0xFF808080u},
                {24, 5, 0xFF808080u},    {100, 55, 0xFF808080u},  {5, 30, 0xFF808080u},  {195, 30, 0xFF808080u},
                {100, 30, 0xFFFFFFFFu},  {24, 24, 0xFFFFFFFFu},   {175, 35, 0xFFFFFFFFu}};
  for (const auto& p : probes) EXPECT_EQ(out.GetPixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(ImageResource, FittedModesPlaceAndClip) {
  TempDir dir;
  std::string file = Save(Solid(40, 20, 0xFF00FF00u), dir.File("wide.png"));
  struct Probe {
    int x, y;
    bool covered;
  };
  // Probes come in pairs on both sides of an expected border. For fitcrop the larger scale wins,
  // 50 / 20 = 2.5, so the picture is 100 x 50 and starts at x 10 - 25 = -15; without the clip the
  // pixels at x 9 and 60 would be green. Stretch grows the height from 20 to 90 although enlarge
  // is false, so that flag does not hold it back.
  const struct {
    int mode;
    bool enlarge;
    gfx::Rect rect;
    std::vector<Probe> probes;
  } cases[] = {
      // fit, enlarged: 100 x 50 at y 25
      {0, true, {0, 0, 100, 100}, {{50, 24, false}, {50, 25, true}, {50, 74, true}, {50, 75, false}}},
      // fit, not enlarged: 40 x 20 centred
      {0, false, {0, 0, 100, 100}, {{30, 50, true}, {29, 50, false}, {69, 50, true}, {70, 50, false}}},
      // fitcrop covers the rectangle and is clipped to it
      {1, true, {10, 10, 50, 50}, {{10, 10, true}, {59, 59, true}, {9, 30, false}, {60, 30, false}, {30, 60, false}}},
      // stretch
      {2, false, {0, 0, 10, 90}, {{0, 0, true}, {9, 89, true}, {10, 50, false}}},
  };
  for (const auto& c : cases) {
    TImageResource r(file);
    gfx::Image out = Draw(r, 100, 100, [&](TImageResource& res, gfx::Graphics& g) {
      // VAlign and HAlign keep their initial 1, which centres the picture; the expected positions
      // depend on it.
      TImageFormatResource f;
      f.Mode = uint8_t(c.mode);
      f.Enlarge = c.enlarge;
      res.DrawWithFormat(g, c.rect, f);
    });
    for (const auto& p : c.probes)
      EXPECT_EQ(out.GetPixel(p.x, p.y) == 0xFF00FF00u, p.covered) << "mode " << c.mode << " at " << p.x << "," << p.y;
  }
}

TEST(ImageFormat, DefaultsCloneAndKey) {
  // The key lists mode, enlarge, vertical and horizontal alignment in this order. CreateDefault
  // differs from a plain constructed format in the enlarge flag alone.
  EXPECT_EQ(TImageFormatResource::CreateDefault().FormatKey(), "0:1:1:1");
  EXPECT_EQ(TImageFormatResource().FormatKey(), "0:0:1:1");
  // The four fields get four different values in the key, so a field that Clone dropped or swapped
  // with another would show.
  TImageFormatResource f;
  f.Mode = 3;
  f.Enlarge = true;
  f.VAlign = 2;
  f.HAlign = 0;
  TImageFormatResource copy = f.Clone();
  EXPECT_EQ(copy.FormatKey(), "3:1:2:0");
}

TEST(ImageFormat, DrawImageFitsAndClips) {
  gfx::Image picture = Solid(20, 40, 0xFFFF0000u);
  gfx::Bitmap target(100, 100);
  {
    // The inner block destroys the Graphics before the pixels of its target are read.
    gfx::Graphics g(target);
    TImageFormatResource f = TImageFormatResource::CreateDefault();
    f.Mode = 1;  // fitcrop: 50 x 100 centred in (0, 0, 50, 50), clipped
    f.DrawImage(g, picture, {0, 0, 50, 50});
  }
  EXPECT_EQ(target.GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(target.GetPixel(49, 49), 0xFFFF0000u);
  // Scaled by 2.5 the picture reaches from y -25 to 74, so this pixel lies inside the picture but
  // below the rectangle. It stays empty because of the clip, not because of the placement.
  EXPECT_EQ(target.GetPixel(25, 50), 0u);
}

TEST(ImageResource, DecodesOnceThroughThePictureCache) {
  TempDir dir;
  std::string file = Save(Solid(2, 2, 0xFF123456u), dir.File("a.png"));
  // The exact counts below need a cache that starts without entries and with its counters at zero.
  SetImageCache(10);
  {
    TImageResource a(file), b(file);
    // The change is made before b hands out its picture, so b would show the white pixel if it
    // shared pixel memory with a or with a cache entry that a can write to.
    a.GetImage()->SetPixel(0, 0, 0xFFFFFFFFu);
    EXPECT_EQ(b.GetImage()->GetPixel(0, 0), 0xFF123456u);  // each resource owns its copy
    EXPECT_EQ(GetImageCache()->Misses(), 1);
    EXPECT_EQ(GetImageCache()->Hits(), 1);
    // Setting the same source again must discard the changed copy: the pixel is back to the value
    // in the file.
    a.SetSource(file);
    EXPECT_EQ(a.GetImage()->GetPixel(0, 0), 0xFF123456u);
  }
  SetImageCache(0);
}

TEST(ThumbnailMaker, DefaultMakerFitsAndResizes) {
  TempDir dir;
  std::string file = Save(Solid(200, 100, 0xFF00FF00u), dir.File("wide.png"));
  ComPtr<IThumbnailMaker> maker = GetThumbnailMaker();
  gfx::Rect placement;
  // Mode 1 covers the box: the larger scale, 100 / 100 = 1, keeps 200 x 100, and x is (100 - 200)
  // / 2 = -50. The whole picture comes back, so cutting it to the box is left to whoever draws it
  // at the placement.
  gfx::Image crop = maker->MakeFromFile(file, 1, 100, 100, placement);
  EXPECT_EQ(placement, (gfx::Rect{-50, 0, 200, 100}));
  EXPECT_EQ(crop.Width(), 200);
  // Mode 0 takes the smaller scale, 100 / 200 = 0.5, giving 100 x 50 with (100 - 50) / 2 = 25
  // above it.
  gfx::Image fit = maker->MakeFromFile(file, 0, 100, 100, placement);
  EXPECT_EQ(placement, (gfx::Rect{0, 25, 100, 50}));
  EXPECT_EQ(fit.Height(), 50);
  // MakeFromImage takes the size literally and does not keep the proportions: 2:1 becomes 3:4.
  gfx::Image exact = maker->MakeFromImage(file, gfx::Image::FromFile(file), 30, 40);
  EXPECT_EQ(exact.Width(), 30);
  EXPECT_EQ(exact.Height(), 40);
  EXPECT_EQ(exact.GetPixel(15, 20), 0xFF00FF00u);
  placement = {};
  // A missing file is reported through the state of the returned picture, so callers have to ask
  // Ok.
  EXPECT_FALSE(maker->MakeFromFile(dir.File("missing.png"), 1, 100, 100, placement).Ok());
}

// ---- Turning picture files ----

// Quadrants of four colours, 32 x 16 (whole JPEG blocks).
gfx::Image Quadrants(int w = 32, int h = 16) {
  return MakePicture(w, h, [=](int x, int y) {
    return x < w / 2 ? (y < h / 2 ? 0xFFFF0000u : 0xFF00FF00u) : (y < h / 2 ? 0xFF0000FFu : 0xFFFFFFFFu);
  });
}

TEST(RotateAndSave, JpegTurnsLosslessly) {
  TempDir dir;
  std::string file = Save(Quadrants(), dir.File("q.jpg"), "image/jpeg", 90);
  std::string reference = dir.File("ref.jpg");
  gfx::Image original = gfx::Image::FromFile(file);
  // With -perfect jpegtran fails instead of leaving edge blocks unturned, so the reference is a
  // complete lossless turn.
  ASSERT_EQ(RunTool({"jpegtran", "-rotate", "90", "-perfect", "-outfile", reference, file}).first, 0)
      << "jpegtran missing? (scripts/install-deps)";

  TImageResource r(file);
  ASSERT_TRUE(r.RotateAndSave(true));
  gfx::Image once = gfx::Image::FromFile(file);
  EXPECT_EQ(once.Width(), 16);
  EXPECT_TRUE(SamePixels(once, gfx::Image::FromFile(reference)));
  // One turn is done already; one more clockwise and two back add up to none. Equal pixels after
  // four rewrites show that no step decoded and compressed the picture again, which would lose a
  // little each time.
  for (bool clockwise : {true, false, false}) ASSERT_TRUE(r.RotateAndSave(clockwise));
  EXPECT_TRUE(SamePixels(gfx::Image::FromFile(file), original));
  EXPECT_FALSE(std::filesystem::exists(dir.File("q.~.jpg")));
}

TEST(RotateAndSave, TemporaryNames) {
  // Names for the temporary file are tried in the order ~, -, +. One that exists is passed over
  // and keeps its content; with all three taken the turn is refused and the picture stays as it
  // was.
  const struct {
    std::vector<const char*> taken;
    bool result;
    const char* written_through;
  } cases[] = {
      {{}, true, "x.~.jpg"},
      {{"x.~.jpg"}, true, "x.-.jpg"},
      {{"x.~.jpg", "x.-.jpg"}, true, "x.+.jpg"},
      {{"x.~.jpg", "x.-.jpg", "x.+.jpg"}, false, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string file = Save(Quadrants(), dir.File("x.jpg"), "image/jpeg");
    const std::string before = ReadFile(file);
    for (const char* t : c.taken) WriteFile(dir.File(t), "taken");
    TImageResource r(file);
    EXPECT_EQ(r.RotateAndSave(true), c.result) << c.taken.size();
    // The bytes must change exactly when the call reports success.
    EXPECT_EQ(ReadFile(file) != before, c.result);
    for (const char* t : c.taken) EXPECT_EQ(ReadFile(dir.File(t)), "taken") << t;
    if (c.written_through) {
      EXPECT_FALSE(std::filesystem::exists(dir.File(c.written_through)));
    }
  }
}

TEST(RotateAndSave, PngIsTurnedInMemoryAndEncodedAgain) {
  TempDir dir;
  // The pixels are numbered row by row, 1 2 3 over 4 5 6. Turned clockwise they read 4 1, then 5
  // 2, then 6 3. PNG is lossless, so exact values can be compared.
  std::string file = Save(MakePicture(3, 2, [](int x, int y) { return 0xFF000000u | uint32_t(y * 3 + x + 1); }),
                          dir.File("p.png"));
  TImageResource r(file);
  ASSERT_TRUE(r.RotateAndSave(true));
  gfx::Image turned = gfx::Image::FromFile(file);
  EXPECT_EQ(turned.RawFormat(), gfx::ImageFormat::Png);
  ASSERT_EQ(turned.Width(), 2);
  ASSERT_EQ(turned.Height(), 3);
  // Clockwise: the bottom-left pixel (value 4) comes to the top left.
  EXPECT_EQ(turned.GetPixel(0, 0), 0xFF000004u);
  EXPECT_EQ(turned.GetPixel(1, 0), 0xFF000001u);
  EXPECT_EQ(turned.GetPixel(0, 2), 0xFF000006u);
  ASSERT_TRUE(r.RotateAndSave(false));
  EXPECT_EQ(gfx::Image::FromFile(file).GetPixel(2, 1), 0xFF000006u);
}

TEST(RotateAndSave, FailuresLeaveTheFileAsItWas) {
  TempDir dir;
  // 20 x 20 is not a whole number of JPEG blocks: the lossless turn refuses.
  std::string partial = Save(Quadrants(20, 20), dir.File("partial.jpg"), "image/jpeg");
  std::string gif = dir.File("a.gif");
  const unsigned char gif_bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                     0xFF, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
  WriteFile(gif, std::string(reinterpret_cast<const char*>(gif_bytes), sizeof gif_bytes));
  // Makes sure the file can be decoded, so that the failure below comes from turning or saving it
  // and not from reading it.
  ASSERT_TRUE(gfx::Image::FromFile(gif).Ok());
  for (const std::string& source : {partial, gif, dir.File("missing.jpg"), std::string("draw:plus")}) {
    const std::string before = ReadFile(source);
    TImageResource r(source);
    EXPECT_FALSE(r.RotateAndSave(true)) << source;
    EXPECT_EQ(ReadFile(source), before) << source;
  }
  // The two entries are partial.jpg and a.gif: no temporary file is left behind and missing.jpg
  // has not been created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}

TEST(RotateAndSave, WebPictureTurnsInMemoryOnly) {
  const std::string jpeg = Encode(Quadrants(), "image/jpeg");
  WebServer server;
  // Atomic because the handler runs on a thread of the server while the test reads the count.
  std::atomic<int> requests{0};
  server.Routes().Get("/q.jpg", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(jpeg, "image/jpeg");
  });
  server.Start();
  TImageResource r(server.Url("/q.jpg"));
  ASSERT_TRUE(r.RotateAndSave(true));
  EXPECT_EQ(r.GetImage()->Width(), 16);
  EXPECT_EQ(r.GetImage()->Height(), 32);
  // The turned picture is kept by the resource; a second request would bring back the unturned
  // one.
  EXPECT_EQ(requests, 1);
}

TEST(RotateAndSave, RemovesTheCacheEntryOfTheSource) {
  TempDir dir;
  std::string file = Save(Quadrants(), dir.File("c.png"));
  SetImageCache(10);
  TImageResource r(file);
  // Puts the source into the cache, so that there is an entry to remove.
  r.GetImage();
  // A second entry shows that the turn removes the one of its own source and does not empty the
  // cache.
  GetImageCache()->Put(dir.File("other.png"), Solid(1, 1, 0xFF000000u));
  ASSERT_TRUE(r.RotateAndSave(true));
  EXPECT_EQ(GetImageCache()->Keys(), std::vector<std::string>{dir.File("other.png")});
  // The next use decodes the turned file.
  EXPECT_EQ(r.GetImage()->Width(), 16);
  SetImageCache(0);
}

}  // namespace
