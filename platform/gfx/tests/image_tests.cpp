// Decoding, the size caps, encoders, lossless JPEG turns and copy on write.
#include <gif_lib.h>
#include <time.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "platform/gfx/tests/gfx_test_util.h"

namespace gfx = solvan::gfx;
using gfxtest::Pattern;
using gfxtest::TempDir;

namespace {

// Failures are recorded with EXPECT, since gtest's ASSERT macros can only be used in functions
// that return void. The result is then empty or incomplete, and the caller's own checks fail next.
std::vector<uint8_t> Encode(const gfx::Image& img, const char* mime, gfx::EncoderParameters params = {}) {
  std::vector<uint8_t> out;
  const gfx::ImageCodecInfo* enc = gfx::FindEncoder(mime);
  EXPECT_NE(enc, nullptr) << mime;
  if (enc) {
    EXPECT_EQ(img.Save(out, *enc, params), gfx::Status::Ok) << mime;
  }
  return out;
}

gfx::Image Decode(const std::vector<uint8_t>& bytes, gfx::DecodeOptions o = {}) {
  return gfx::Image::FromBytes(bytes.data(), bytes.size(), o);
}

void ExpectSamePixels(const gfx::Image& a, const gfx::Image& b, int tolerance = 0) {
  // The loops below read both images over the size of a, so a mismatch must end here. ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  int bad = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      gfx::ARGB p = a.GetPixel(x, y), q = b.GetPixel(x, y);
      for (int s = 0; s < 32; s += 8) {
        int d = int((p >> s) & 0xFF) - int((q >> s) & 0xFF);
        // The tolerance applies to each channel separately. Only the first five differences are
        // reported, so that two quite different pictures do not flood the log.
        if (std::abs(d) > tolerance && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << p << " vs " << q;
      }
    }
}

// A GIF written with giflib: frames of (left, top, w, h, colour index,
// delay in 1/100 s, disposal, transparent index) on a 4x4 canvas.
struct GifFrame {
  int left, top, w, h, index, delay, disposal, transparent;
};

std::vector<uint8_t> MakeGif(int cw, int ch, const std::vector<GifFrame>& frames) {
  std::vector<uint8_t> out;
  // The lambda captures nothing, so it can serve as giflib's C callback; the output vector reaches
  // it through UserData. Returning len reports the whole block as written.
  auto writer = [](GifFileType* g, const GifByteType* buf, int len) {
    auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
    v->insert(v->end(), buf, buf + len);
    return len;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&out, writer, &err);
  // The frames' colour index refers to this table: 0 black, 1 red, 2 green, 3 blue. giflib accepts
  // only table sizes that are a power of two.
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, cw, ch, 2, 0, map);
  for (const auto& f : frames) {
    GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // The control extension applies to the image that follows it, so it must be written before
    // that frame's descriptor.
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, false, nullptr);
    std::vector<GifPixelType> line(size_t(f.w), GifPixelType(f.index));
    for (int y = 0; y < f.h; ++y) EGifPutLine(g, line.data(), f.w);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// A 2x2 icon with 32-bit pixels: top row red, green; bottom row blue, half
// transparent white.
std::vector<uint8_t> MakeIcon() {
  std::vector<uint8_t> v = {0, 0, 1, 0, 1, 0,                              // header, one image
                            2, 2, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};  // entry; size patched below
  auto u32 = [&](uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i))); };
  auto u16 = [&](uint16_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); };
  // The height field says 4 for a picture 2 pixels high, because an icon's bitmap header counts
  // the colour rows and the mask rows together.
  u32(40); u32(2); u32(4); u16(1); u16(32); u32(0); u32(0); u32(0); u32(0); u32(0); u32(0);
  // Bottom-up BGRA rows.
  const uint8_t rows[] = {255, 0, 0, 255, 255, 255, 255, 128,   // blue, white/128
                          0, 0, 255, 255, 0, 255, 0, 255};      // red, green
  v.insert(v.end(), rows, rows + sizeof rows);
  // Two mask bits would fit into one byte, but bitmap rows are padded to 4 bytes. The mask is all
  // zero, so transparency comes from the alpha bytes alone.
  for (int i = 0; i < 8; ++i) v.push_back(0);  // AND mask, 2 rows of 4 bytes
  // The image data starts after the 6-byte header and the 16-byte entry, at 22. Its size, 40 + 16
  // + 8 = 64, goes into the entry's field at 6 + 8 = 14.
  uint32_t size = uint32_t(v.size() - 22);
  for (int i = 0; i < 4; ++i) v[14 + size_t(i)] = uint8_t(size >> (8 * i));
  return v;
}

}  // namespace

TEST(ImageDecode, EveryFormatFromBytesAndFile) {
  gfx::Bitmap pattern = Pattern(7, 5);
  struct Case {
    const char* name;
    gfx::ImageFormat format;
    // The encoder runs inside the loop, after SCOPED_TRACE, so a failure in Encode is reported
    // with the name of its format.
    std::function<std::vector<uint8_t>()> make;
    int tolerance;
  };
  const Case cases[] = {
      {"png", gfx::ImageFormat::Png, [&] { return Encode(pattern, "image/png"); }, 0},
      {"bmp", gfx::ImageFormat::Bmp, [&] { return Encode(pattern, "image/bmp"); }, 0},
      {"tiff", gfx::ImageFormat::Tiff, [&] { return Encode(pattern, "image/tiff"); }, 0},
      {"jpeg", gfx::ImageFormat::Jpeg, [&] { return Encode(pattern, "image/jpeg", gfx::EncoderParameters::Quality(100)); }, 32},  // chroma is subsampled
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.make();
    gfx::Image img = Decode(bytes);
    ASSERT_TRUE(img.Ok()) << gfx::StatusText(img.GetLastStatus());
    EXPECT_EQ(img.RawFormat(), c.format);
    EXPECT_EQ(img.FrameCount(), 1);
    // The lossless formats must match the pattern exactly; the tolerance matters for JPEG only.
    // The file below is then compared with the in-memory decode at tolerance 0, since both start
    // from the same bytes.
    ExpectSamePixels(img, pattern, c.tolerance);
    gfxtest::WriteFile(dir.File(c.name), bytes);
    gfx::Image from_file = gfx::Image::FromFile(dir.File(c.name));
    ASSERT_TRUE(from_file.Ok());
    ExpectSamePixels(from_file, img);
  }
}

TEST(ImageDecode, GifKeepsFramesDelaysAndDisposal) {
  std::vector<uint8_t> gif = MakeGif(4, 4, {
      {0, 0, 4, 4, 1, 10, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR},  // red everywhere
      {1, 1, 2, 2, 2, 20, DISPOSE_BACKGROUND, NO_TRANSPARENT_COLOR},    // green square, cleared after
      {0, 0, 1, 1, 3, 30, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR},        // blue corner
  });
  gfx::Image img = Decode(gif);
  ASSERT_TRUE(img.Ok());
  EXPECT_EQ(img.RawFormat(), gfx::ImageFormat::Gif);
  ASSERT_EQ(img.FrameCount(), 3);
  // The file stores hundredths of a second and FrameDelay gives milliseconds, so 10 becomes 100.
  EXPECT_EQ(img.FrameDelay(0), 100);
  EXPECT_EQ(img.FrameDelay(1), 200);
  EXPECT_EQ(img.FrameDelay(2), 300);
  EXPECT_EQ(img.GetPixel(1, 1), 0xFFFF0000u);
  img.SelectActiveFrame(1);
  EXPECT_EQ(img.GetPixel(0, 0), 0xFFFF0000u);
  // The green square covers (1, 1) to (2, 2), and the area around it still shows the red of the
  // first frame: frames come out composed, not as the raw patches in the file.
  EXPECT_EQ(img.GetPixel(2, 2), 0xFF00FF00u);
  img.SelectActiveFrame(2);
  EXPECT_EQ(img.GetPixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(img.GetPixel(1, 1), 0x00000000u);  // the green square was disposed to transparent
  EXPECT_EQ(img.GetPixel(3, 3), 0xFFFF0000u);
  // Valid indices are 0 to 2 for three frames.
  EXPECT_EQ(img.SelectActiveFrame(3), gfx::Status::InvalidParameter);

  gfx::Image first = Decode(gif, gfx::DecodeOptions::FirstFrameOnly());
  EXPECT_EQ(first.FrameCount(), 1);
}

TEST(ImageDecode, GifTransparentIndexLeavesCanvas) {
  // The second frame consists entirely of index 2, which is also its transparent index, so it
  // paints nothing and the first frame's red must stay.
  std::vector<uint8_t> gif = MakeGif(2, 1, {{0, 0, 2, 1, 1, 0, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR},
                                            {0, 0, 2, 1, 2, 0, DISPOSE_DO_NOT, 2}});
  gfx::Image img = Decode(gif);
  ASSERT_EQ(img.FrameCount(), 2);
  img.SelectActiveFrame(1);
  EXPECT_EQ(img.GetPixel(0, 0), 0xFFFF0000u);
}

// A GIF written byte by byte: a 2-colour global table (black, white), one
// w x h frame with the given LZW start code size and data sub-block bytes.
std::vector<uint8_t> RawGif(int w, int h, int code_size, const std::vector<uint8_t>& lzw, bool trailer = true) {
  const uint8_t wl = uint8_t(w), wh = uint8_t(w >> 8), hl = uint8_t(h), hh = uint8_t(h >> 8);
  // The flag 0x80 announces a global table of two colours. Signature, screen descriptor and table
  // take 6 + 7 + 6 = 19 bytes, so the frame's descriptor, marked by 0x2C, begins at offset 19.
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', wl, wh, hl, hh, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                            0x2C, 0, 0, 0, 0, wl, wh, hl, hh, 0};
  if (code_size < 0) return g;  // ends after the frame's descriptor
  g.push_back(uint8_t(code_size));
  // A sub-block's length is a single byte, so longer data is split into blocks of at most 255. The
  // zero pushed after the loop is the empty block that ends the data.
  for (size_t at = 0; at < lzw.size(); at += 255) {
    const size_t n = std::min<size_t>(255, lzw.size() - at);
    g.push_back(uint8_t(n));
    g.insert(g.end(), lzw.begin() + long(at), lzw.begin() + long(at + n));
  }
  g.push_back(0);
  // Leaving out the trailer lets a caller append another frame or cut the data short.
  if (trailer) g.push_back(0x3B);
  return g;
}

// LZW codes of `indices` with the given start code size: one clear code at
// the start, none when the table is full (the table then stays as it is).
std::vector<uint8_t> Lzw(const std::vector<int>& indices, int code_size, bool* filled = nullptr) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0, width = code_size + 1;
  auto emit = [&](int code) {
    // GIF packs codes from the lowest bit up: a new code goes above the bits still waiting, and
    // each full byte leaves from the bottom.
    bits |= uint32_t(code) << count;
    count += width;
    for (; count >= 8; count -= 8, bits >>= 8) out.push_back(uint8_t(bits));
  };
  // The clear code follows the plain indices and the end code follows it, so new strings start at
  // clear + 2. For a start size of 2 these are 4, 5 and 6.
  const int clear = 1 << code_size;
  std::map<std::pair<int, int>, int> table;
  int next = clear + 2;
  emit(clear);
  int current = -1;
  for (int index : indices) {
    if (current < 0) {
      current = index;
      continue;
    }
    // A known string is only extended. Its code is written once the next index makes a string that
    // the table does not hold, and that longer string then gets the next free code.
    if (auto it = table.find({current, index}); it != table.end()) {
      current = it->second;
      continue;
    }
    emit(current);
    if (next < 4096) {
      table[{current, index}] = next++;
      // The decoder adds each entry one code later than the encoder, so the width grows only once
      // next has passed the power of two. With 3-bit codes, 6, 7 and 8 are assigned first; next is
      // then 9, and 4 bits follow.
      if (next > (1 << width) && width < 12) ++width;
    }
    current = index;
  }
  if (current >= 0) emit(current);
  // The last string adds no entry here, but the decoder still adds one after reading it. If that
  // entry fills the current width, the decoder expects the end code one bit wider.
  if (next == (1 << width) && width < 12) ++width;
  emit(clear + 1);
  // The final byte is padded with zero bits.
  if (count > 0) out.push_back(uint8_t(bits));
  if (filled != nullptr) *filled = next == 4096;
  return out;
}

TEST(ImageDecode, GifWhoseFrameGivesNoPixelIsBroken) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no data after the frame's descriptor", RawGif(2, 2, -1, {})},
      {"empty data", RawGif(2, 2, 2, {})},
      {"clear and end codes only", RawGif(2, 2, 2, {0x2C})},     // codes 4, 5 in 3 bits
      {"first code not in the table", RawGif(2, 2, 2, {0x07})},  // code 7 before any string
      {"start code size of 12", RawGif(2, 2, 12, {0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::Image img = Decode(c.bytes);
    // A picture whose first frame yields no pixel at all is an error, not an empty image, so no
    // frame may be reported either.
    EXPECT_EQ(img.GetLastStatus(), gfx::Status::CorruptData);
    EXPECT_EQ(img.FrameCount(), 0);
  }

  // A frame cut short keeps the pixels it has; a later frame without any
  // ends the picture after the frames before it.
  std::vector<uint8_t> cut = RawGif(2, 2, 2, Lzw({1, 1, 1, 1}, 2), false);
  // The stream holds the codes 4, 1, 6, 1 in 3 bits each and 5 in 4 bits, which makes two bytes.
  // The one that is left contains the clear code, one white pixel and two bits of the next code,
  // so only (0, 0) is known and the rest stays transparent.
  cut.resize(cut.size() - 2);  // the last data byte and the terminator
  gfx::Image partial = Decode(cut);
  ASSERT_TRUE(partial.Ok());
  EXPECT_EQ(partial.GetPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(partial.GetPixel(1, 1), 0x00000000u);
  std::vector<uint8_t> two = RawGif(2, 2, 2, Lzw({1, 0, 0, 1}, 2), false);
  const std::vector<uint8_t> second = RawGif(2, 2, 2, {0x07});
  // Skipping 19 bytes drops the second file's signature, screen descriptor and colour table, so
  // its frame follows directly on the first one. Its data starts with code 7, which is not in the
  // table, so it yields no pixel.
  two.insert(two.end(), second.begin() + 19, second.end());
  gfx::Image one = Decode(two);
  ASSERT_TRUE(one.Ok());
  EXPECT_EQ(one.FrameCount(), 1);
  EXPECT_EQ(one.GetPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(one.GetPixel(1, 0), 0xFF000000u);
}

TEST(ImageDecode, GifCodesOfEveryStartSizeAndAFullTableDecodeExactly) {
  // Noise fills the 4096-code table long before the end; the encoder then
  // goes on with 12-bit codes without a clear code.
  constexpr int kSide = 300;
  std::vector<int> noise(kSide * kSide);
  uint32_t seed = 12345;
  // The fixed seed repeats the same noise on every run. The bit is taken from position 16, because
  // the lowest bits of such a generator repeat after very few steps.
  for (int& v : noise) v = int((seed = seed * 1103515245u + 12345u) >> 16) & 1;
  // The start sizes are larger than two colours need, and 9 and 11 exceed the 8 bits of a pixel
  // value. At 11 the codes are 12 bits wide from the beginning, and the table still has 4096 -
  // 2050 = 2046 free entries to fill.
  for (int code_size : {2, 8, 9, 11}) {
    SCOPED_TRACE(code_size);
    bool filled = false;
    gfx::Image img = Decode(RawGif(kSide, kSide, code_size, Lzw(noise, code_size, &filled)));
    // Without a full table the case this test is about would not occur, so that is checked on its
    // own.
    EXPECT_TRUE(filled);
    ASSERT_TRUE(img.Ok()) << gfx::StatusText(img.GetLastStatus());
    int wrong = 0;
    for (int i = 0; i < kSide * kSide; ++i)
      wrong += img.GetPixel(i % kSide, i / kSide) != (noise[size_t(i)] != 0 ? 0xFFFFFFFFu : 0xFF000000u);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ImageDecode, MultiPageTiffKeepsPages) {
  TempDir dir;
  gfxtest::WriteFile(dir.File("a.tif"), Encode(Pattern(7, 5), "image/tiff"));
  gfxtest::WriteFile(dir.File("b.tif"), Encode(Pattern(3, 2), "image/tiff"));
  // tiffcp joins the two files into one with two pages, in the order of its arguments.
  gfxtest::RunTool({"tiffcp", dir.File("a.tif"), dir.File("b.tif"), dir.File("ab.tif")});
  gfx::Image img = gfx::Image::FromFile(dir.File("ab.tif"));
  ASSERT_TRUE(img.Ok());
  ASSERT_EQ(img.FrameCount(), 2);
  EXPECT_EQ(img.Width(), 7);
  // Pages need not have the same size, so selecting one must change the picture's width and height
  // as well.
  img.SelectActiveFrame(1);
  EXPECT_EQ(img.Width(), 3);
  EXPECT_EQ(img.Height(), 2);
  ExpectSamePixels(img, Pattern(3, 2));
}

TEST(ImageDecode, IconWithTransparency) {
  gfx::Image img = Decode(MakeIcon());
  ASSERT_TRUE(img.Ok()) << gfx::StatusText(img.GetLastStatus());
  EXPECT_EQ(img.RawFormat(), gfx::ImageFormat::Icon);
  // The icon stores its bottom row first and its bytes as BGRA. Four different pixels show a
  // flipped picture or swapped channels at once.
  EXPECT_EQ(img.GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(img.GetPixel(1, 0), 0xFF00FF00u);
  EXPECT_EQ(img.GetPixel(0, 1), 0xFF0000FFu);
  EXPECT_EQ(img.GetPixel(1, 1), 0x80FFFFFFu);
}

TEST(ImageDecode, PixelsEqualReferenceDecoders) {
  TempDir dir;
  // A photo-like JPEG with chroma subsampling, and a PNG with partial alpha:
  // channel order and premultiplication must not show.
  gfxtest::WriteFile(dir.File("p.jpg"), Encode(Pattern(61, 37), "image/jpeg", gfx::EncoderParameters::Quality(80)));
  gfxtest::WriteFile(dir.File("p.png"), Encode(Pattern(23, 19, true), "image/png"));
  struct Case {
    const char* file;
    std::vector<std::string> tool;
  } cases[] = {{"p.jpg", {"djpeg", "-ppm"}}, {"p.png", {"pngtopam", "-alphapam"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    gfx::Image img = gfx::Image::FromFile(dir.File(c.file));
    ASSERT_TRUE(img.Ok());
    std::vector<std::string> argv = c.tool;
    argv.push_back(dir.File(c.file));
    gfxtest::Pnm ref = gfxtest::ParsePnm(gfxtest::RunTool(argv));
    ASSERT_EQ(ref.width, img.Width());
    ASSERT_EQ(ref.height, img.Height());
    int differ = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) differ += img.GetPixel(x, y) != ref.At(x, y);
    EXPECT_EQ(differ, 0);
  }
}

TEST(ImageDecode, ReducedJpegUsesDctScalingAndMatchesDjpeg) {
  TempDir dir;
  gfxtest::WriteFile(dir.File("big.jpg"), Encode(Pattern(1600, 1200), "image/jpeg"));
  struct Case {
    // The minimum size passed to AtLeast, then the expected result. The decoder takes the smallest
    // eighth that still covers the minimum: 256 needs more than 1600 / 8 = 200, so 2/8 gives
    // 400x300. A minimum of 0 asks for the full size.
    int min_w, min_h, w, h;
    const char* scale;
  } cases[] = {{200, 150, 200, 150, "1/8"}, {256, 192, 400, 300, "2/8"}, {1600, 1200, 1600, 1200, "1/1"},
               {0, 0, 1600, 1200, "1/1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    gfx::Image img = gfx::Image::FromFile(dir.File("big.jpg"), gfx::DecodeOptions::AtLeast(c.min_w, c.min_h));
    ASSERT_TRUE(img.Ok());
    EXPECT_EQ(img.Width(), c.w);
    EXPECT_EQ(img.Height(), c.h);
    // The original size comes from the header and must not shrink with the decoded picture.
    EXPECT_EQ(img.OriginalWidth(), 1600);
    EXPECT_EQ(img.OriginalHeight(), 1200);
    // The pixels are compared with djpeg for the 1/8 case only; the other cases check sizes.
    if (c.w != 200) continue;
    gfxtest::Pnm ref = gfxtest::ParsePnm(gfxtest::RunTool({"djpeg", "-scale", c.scale, "-ppm", dir.File("big.jpg")}));
    ASSERT_EQ(ref.width, c.w);
    int differ = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) differ += img.GetPixel(x, y) != ref.At(x, y);
    EXPECT_EQ(differ, 0);
  }
}

TEST(ImageDecode, BadInputGivesErrorState) {
  std::vector<uint8_t> png = Encode(Pattern(40, 30), "image/png");
  std::vector<uint8_t> jpg = Encode(Pattern(64, 48), "image/jpeg");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<gfx::Status> allowed;  // JPEG may decode partly
  };
  // Some inputs lie about their own size. The BMP announces a header of 0xFFFFFFF7 bytes in a file
  // of 26, and the icon's entry claims 0xFFFF bytes at offset 22, where the file ends. Cutting 12
  // bytes off the PNG removes exactly its IEND chunk, after all pixel data.
  std::vector<Case> cases = {
      {"garbage", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, {gfx::Status::UnknownImageFormat}},
      {"png magic only", {png.begin(), png.begin() + 8}, {gfx::Status::CorruptData}},
      {"png half", {png.begin(), png.begin() + long(png.size() / 2)}, {gfx::Status::CorruptData}},
      {"png without end", {png.begin(), png.end() - 12}, {gfx::Status::CorruptData, gfx::Status::Ok}},
      {"jpeg header only", {jpg.begin(), jpg.begin() + 4}, {gfx::Status::CorruptData}},
      {"jpeg half", {jpg.begin(), jpg.begin() + long(jpg.size() / 2)}, {gfx::Status::Ok, gfx::Status::CorruptData}},
      {"gif header only", {'G', 'I', 'F', '8', '9', 'a', 4, 0}, {gfx::Status::CorruptData}},
      {"tiff header only", {'I', 'I', 42, 0, 8, 0, 0, 0}, {gfx::Status::CorruptData}},
      {"bmp header only", {'B', 'M', 0, 0, 0, 0}, {gfx::Status::CorruptData}},
      {"bmp header size past the end", {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 2, 0, 0, 0},
       {gfx::Status::CorruptData}},
      {"icon entry past the end", {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0xFF, 0xFF, 0, 0, 22, 0, 0, 0},
       {gfx::Status::CorruptData}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::Image img = Decode(c.bytes);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), img.GetLastStatus()), c.allowed.end())
        << gfx::StatusText(img.GetLastStatus());
    // After an error the image must look empty everywhere, so code that ignores the status reads
    // zeros instead of a half-built picture.
    if (!img.Ok()) {
      EXPECT_EQ(img.Width(), 0);
      EXPECT_EQ(img.FrameCount(), 0);
      EXPECT_EQ(img.GetPixel(0, 0), 0u);
    } else {
      // JPEG data begins with 0xFF and came from a 64-wide pattern; the PNG pattern is 40 wide.
      EXPECT_EQ(img.Width(), c.bytes[0] == 0xFF ? 64 : 40);  // a partial picture keeps its full size
    }
  }
  EXPECT_EQ(gfx::Image::FromFile("/nonexistent/picture.jpg").GetLastStatus(), gfx::Status::FileNotFound);
  EXPECT_EQ(gfx::Image().GetLastStatus(), gfx::Status::InvalidParameter);
}

TEST(ImageDecode, HeadersAnnouncingTooManyPixelsAreRefused) {
  auto put_be = [](std::vector<uint8_t>& v, size_t at, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * (bytes - 1 - i)));
  };
  auto put_le = [](std::vector<uint8_t>& v, size_t at, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
  };
  std::vector<uint8_t> jpg = Encode(Pattern(16, 16), "image/jpeg");
  // Looks for the baseline frame header, 0xFFC0. After the marker come a 2-byte length and 1 byte
  // of precision, so the height is at +5 and the width at +7. The loop bound keeps both writes
  // inside the data.
  for (size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      put_be(jpg, i + 5, 20000, 2);
      put_be(jpg, i + 7, 20000, 2);
      break;
    }
  std::vector<uint8_t> png = Encode(Pattern(16, 16), "image/png");
  // The signature, the chunk's length and its type take 16 bytes, so the width is at 16 and the
  // height at 20.
  put_be(png, 16, 20000, 4);
  put_be(png, 20, 20000, 4);
  // The checksum covers the type and the 13 data bytes from offset 12. Left unchanged, it would
  // make the header corrupt, and the test would not reach the size limit.
  put_be(png, 29, uint32_t(crc32(0, png.data() + 12, 17)), 4);
  std::vector<uint8_t> gif = MakeGif(4, 4, {{0, 0, 4, 4, 1, 0, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR}});
  // Only the logical screen grows; the frame inside stays 4x4. The canvas alone must therefore be
  // enough for the refusal.
  put_le(gif, 6, 20000, 2);
  put_le(gif, 8, 20000, 2);
  std::vector<uint8_t> bmp = Encode(Pattern(16, 16), "image/bmp");
  // The file header takes 14 bytes and the size field of the next header 4, which puts the width
  // at 18 and the height at 22.
  put_le(bmp, 18, 20000, 4);
  put_le(bmp, 22, 20000, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t>* bytes;
  } cases[] = {{"jpeg", &jpg}, {"png", &png}, {"gif", &gif}, {"bmp", &bmp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(*c.bytes).GetLastStatus(), gfx::Status::TooLarge);
  }
}

namespace {

void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

void PngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(png, uint32_t(data.size()));
  // The length counts the data only, while the checksum covers type and data, so its range starts
  // after the length.
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBe32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A grey PNG of width x height whose pixel data holds `rows` rows of zeros.
std::vector<uint8_t> GreyPng(uint32_t width, uint32_t height, uint32_t rows) {
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, width);
  PutBe32(header, height);
  // Eight bits per sample, colour type 0 for grey, the standard compression and filter methods,
  // and no interlacing.
  header.insert(header.end(), {8, 0, 0, 0, 0});
  PngChunk(png, "IHDR", header);
  z_stream z{};
  // The fastest level with run-length matching is enough for rows of zeros and keeps building the
  // large file quick. 15 window bits give the zlib wrapper that PNG requires.
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
  // One byte more than the width: each PNG row starts with its filter type, and 0 means
  // unfiltered.
  const std::vector<uint8_t> zeros(size_t(width) + 1, 0);
  std::vector<uint8_t> out(1 << 16), idat;
  // The extra pass with r == rows brings no input and finishes the stream. With rows below height,
  // the header announces more than the data holds.
  for (uint32_t r = 0; r <= rows; ++r) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = r < rows ? uInt(zeros.size()) : 0;
    const int flush = r < rows ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  PngChunk(png, "IDAT", idat);
  PngChunk(png, "IEND", {});
  return png;
}

double ThreadCpuMs() {
  timespec t{};
  // CPU time of the calling thread, so other load on the machine does not disturb the measurement.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// "VmRSS" or "VmHWM" of this process in kB; -1 when unknown.
long ProcStatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace

// A header that announces too much is refused before a pixel is decoded: the
// PNG's compressed rows (here 90 MB once inflated) cost nothing.
TEST(ImageDecode, PictureBombsAreRefusedFromTheirHeaderWithoutDecoding) {
  // 3000 rows of 30001 bytes make the 90 MB. The second file has just one row: its 100 million
  // pixels need 400 MB at 4 bytes each, so it is the memory its header asks for that counts, not
  // its data.
  const std::vector<uint8_t> bomb = GreyPng(30000, 30000, 3000);
  const std::vector<uint8_t> over_memory = GreyPng(10000, 10000, 1);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
  } cases[] = {{"30000 x 30000", &bomb}, {"10000 x 10000, twice the memory cap as a pixbuf and its copy", &over_memory}};
  Decode(GreyPng(4, 4, 4));  // loads the decoder's own libraries first
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double before = ThreadCpuMs();
    const gfx::Image image = Decode(*c.bytes);
    const double spent = ThreadCpuMs() - before;
    EXPECT_EQ(image.GetLastStatus(), gfx::Status::TooLarge);
    EXPECT_LT(spent, 10.0) << "ms of CPU";
    std::printf("%s: refused after %.3f ms of CPU\n", c.name, spent);
  }
  // The same generator with all of its rows present gives a picture that decodes, so the refusals
  // above are due to size and not to a malformed file.
  EXPECT_TRUE(Decode(GreyPng(64, 64, 64)).Ok());
}

// A JPEG at the pixel limit decodes reduced to the size asked for, within a
// small part of the memory its full size takes; at full size it passes the
// memory cap and is refused.
TEST(ImageDecode, JpegAtTheLimitDecodesAtTheSizeAskedFor) {
  constexpr int kSide = 10000;
  std::vector<uint8_t> jpeg;
  {
    std::vector<uint8_t> grey(size_t(kSide) * kSide);
    // Bands of 40 rows with one grey level each, from 0 at the top to 9999 / 40 = 249 at the
    // bottom.
    for (size_t y = 0; y < size_t(kSide); ++y) std::memset(grey.data() + y * kSide, int(y / 40), kSide);
    tjhandle tj = tjInitCompress();
    // With a null buffer turbojpeg allocates the output itself, so it must be released with
    // tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, grey.data(), kSide, 0, kSide, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 50, 0), 0);
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
  }
  EXPECT_EQ(Decode(jpeg).GetLastStatus(), gfx::Status::TooLarge);

  // On Linux, writing 5 to clear_refs resets the peak resident size. Where that file cannot be
  // opened or the peak is not reported, the memory check below is left out and the rest still
  // runs.
  const bool peak_known = std::ofstream("/proc/self/clear_refs") << "5" && ProcStatusKb("VmHWM") > 0;
  const long rss_before = ProcStatusKb("VmRSS");
  if (peak_known) std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
  const gfx::Image image = Decode(jpeg, gfx::DecodeOptions::AtLeast(512, 512));
  const long peak = ProcStatusKb("VmHWM");
  ASSERT_TRUE(image.Ok());
  EXPECT_GE(image.Width(), 512);
  // One eighth of 10000 is 1250, the smallest reduction on offer and still above 512; the extra 1
  // allows for rounding up. A picture scaled down only after a full decode could have come out
  // nearer to 512.
  EXPECT_LE(image.Width(), kSide / 8 + 1) << "decoded reduced, not reduced after decoding";
  EXPECT_EQ(image.OriginalWidth(), kSide);
  // The bottom row belongs to the last band, grey 249, so the whole height was decoded and not
  // just its upper part.
  EXPECT_NEAR(double(image.GetPixel(0, image.Height() - 1) & 0xFF), double((kSide - 1) / 40), 8);
  if (peak_known) {
    // At 1250x1250 the pixels take about 6 MB, while the full size would need 400 MB, so 64 MB
    // separates the two clearly.
    EXPECT_LT(peak - rss_before, 64 * 1024) << "kB above the resident size before the decode";
    std::printf("%d x %d decoded at %d x %d, peak %ld kB above the resident size before\n", kSide, kSide,
                image.Width(), image.Height(), peak - rss_before);
  }
}

TEST(ImageDecode, MemoryInputOverByteLimitIsRefusedButFilesAreNot) {
  std::vector<uint8_t> jpg = Encode(Pattern(8, 8), "image/jpeg");
  // One byte over the limit. The picture itself is complete, so the same bytes decode when they
  // are read from a file, which shows that the limit applies to input from memory only.
  jpg.resize(gfx::kMaxEncodedBytes + 1, 0);  // trailing bytes after the picture
  EXPECT_EQ(Decode(jpg).GetLastStatus(), gfx::Status::TooLarge);
  TempDir dir;
  gfxtest::WriteFile(dir.File("long.jpg"), jpg);
  EXPECT_TRUE(gfx::Image::FromFile(dir.File("long.jpg")).Ok());
}

TEST(ImageEncode, EncodersByMimeType) {
  // MIME types are compared without regard to case.
  EXPECT_NE(gfx::FindEncoder("IMAGE/JPEG"), nullptr);
  EXPECT_EQ(gfx::FindEncoder("image/jpeg")->format, gfx::ImageFormat::Jpeg);
  // GIF can be decoded but not written, so both ways of looking up an encoder find none.
  EXPECT_EQ(gfx::FindEncoder("image/gif"), nullptr);
  EXPECT_EQ(gfx::FindEncoder(gfx::ImageFormat::Gif), nullptr);
  EXPECT_EQ(gfx::FindEncoder(gfx::ImageFormat::Tiff)->mime_type, "image/tiff");

  gfx::Bitmap photo = Pattern(128, 96);
  EXPECT_LT(Encode(photo, "image/jpeg", gfx::EncoderParameters::Quality(10)).size(), Encode(photo, "image/jpeg", gfx::EncoderParameters::Quality(95)).size());

  // A half-transparent pixel survives the lossless encoders unchanged.
  gfx::Bitmap alpha(2, 1);
  alpha.SetPixel(0, 0, 0x80FF0000u);
  for (const char* mime : {"image/png", "image/tiff"}) {
    SCOPED_TRACE(mime);
    EXPECT_EQ(Decode(Encode(alpha, mime)).GetPixel(0, 0), 0x80FF0000u);
  }
  TempDir dir;
  // Saving does not create missing folders; it reports the failed write.
  EXPECT_EQ(photo.Save(dir.File("no/such/folder.png"), *gfx::FindEncoder("image/png")), gfx::Status::WriteFailed);
  EXPECT_EQ(photo.Save(dir.File("p.png"), *gfx::FindEncoder("image/png")), gfx::Status::Ok);
  EXPECT_TRUE(gfx::Image::FromFile(dir.File("p.png")).Ok());
}

TEST(ImageEncode, LosslessJpegTurns) {
  // With subsampled chroma a JPEG is built from blocks of 16x16 pixels. 64 and 48 are multiples of
  // 16, so whole blocks can be rearranged without encoding them again.
  std::vector<uint8_t> jpg = Encode(Pattern(64, 48), "image/jpeg", gfx::EncoderParameters::Quality(90));
  // A comment marker right after the start of the image: markers are copied.
  const uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'};
  // Offset 2 is just behind the start marker. The segment's length of 7 counts its own two bytes
  // and the five letters.
  jpg.insert(jpg.begin() + 2, comment, comment + sizeof comment);
  gfx::Image original = Decode(jpg);
  ASSERT_TRUE(original.Ok());
  gfx::Image turned = original;
  gfx::EncoderParameters turn90 = gfx::EncoderParameters::Transform(gfx::EncoderTransformation::Rotate90);
  // Each turn starts from the bytes of the one before. After four of them the picture must equal
  // the original exactly, which would hardly hold if each step encoded the pixels anew.
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> out = Encode(turned, "image/jpeg", turn90);
    // The search covers only the five letters, not the marker and length in front of them.
    EXPECT_NE(std::search(out.begin(), out.end(), comment + 4, comment + 9), out.end());
    turned = Decode(out);
    ASSERT_TRUE(turned.Ok());
    EXPECT_EQ(turned.Width(), i % 2 == 0 ? 48 : 64);
  }
  ExpectSamePixels(turned, original);

  // One 90-degree turn equals turning the decoded pixels.
  gfx::Image once = Decode(Encode(original, "image/jpeg", turn90));
  gfx::Image by_pixels = original;
  by_pixels.RotateFlip(gfx::RotateFlipType::Rotate90FlipNone);
  ExpectSamePixels(once, by_pixels, 4);  // chroma upsampling differs slightly

  // 65 and 49 leave partial blocks at the right and bottom edges. These cannot be moved to the
  // opposite side without loss, so the turn is refused and the picture is not trimmed.
  std::vector<uint8_t> odd = Encode(Pattern(65, 49), "image/jpeg");
  std::vector<uint8_t> out;
  for (auto t : {gfx::EncoderTransformation::Rotate90, gfx::EncoderTransformation::Rotate270}) {
    EXPECT_EQ(Decode(odd).Save(out, *gfx::FindEncoder("image/jpeg"), gfx::EncoderParameters::Transform(t)), gfx::Status::NotSupported);
  }
  // Without the encoded bytes (changed, or not a JPEG) there is nothing to turn losslessly.
  gfx::Image changed = Decode(jpg);
  // One written pixel makes the encoded bytes outdated. Turning them anyway would silently lose
  // the change.
  changed.SetPixel(0, 0, 0xFF000000u);
  EXPECT_EQ(changed.Save(out, *gfx::FindEncoder("image/jpeg"), turn90), gfx::Status::NotSupported);
  EXPECT_EQ(Pattern(64, 48).Save(out, *gfx::FindEncoder("image/jpeg"), turn90), gfx::Status::NotSupported);
}

TEST(ImageMemory, RotateFlipTurnsEveryFrame) {
  gfx::Bitmap b = Pattern(3, 2);
  struct Case {
    gfx::RotateFlipType type;
    int w, h;
    // The formulas are for a source of 3x2. For Rotate90, (0, 0) lands at (1, 0): the top left
    // corner becomes the top right one.
    std::function<std::pair<int, int>(int, int)> to;  // where source (x, y) lands
  } cases[] = {
      {gfx::RotateFlipType::Rotate90FlipNone, 2, 3, [](int x, int y) { return std::pair{1 - y, x}; }},
      {gfx::RotateFlipType::Rotate180FlipNone, 3, 2, [](int x, int y) { return std::pair{2 - x, 1 - y}; }},
      {gfx::RotateFlipType::Rotate270FlipNone, 2, 3, [](int x, int y) { return std::pair{y, 2 - x}; }},
  };
  for (const auto& c : cases) {
    gfx::Image t = b;
    ASSERT_EQ(t.RotateFlip(c.type), gfx::Status::Ok);
    ASSERT_EQ(t.Width(), c.w);
    ASSERT_EQ(t.Height(), c.h);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        auto [dx, dy] = c.to(x, y);
        EXPECT_EQ(t.GetPixel(dx, dy), b.GetPixel(x, y));
      }
  }
  gfx::Image gif = Decode(MakeGif(4, 2, {{0, 0, 4, 2, 1, 0, 0, NO_TRANSPARENT_COLOR}, {0, 0, 1, 1, 2, 0, 0, NO_TRANSPARENT_COLOR}}));
  // The first frame is active here, and the second must turn along with it. Its green pixel at (0,
  // 0) then appears at (1, 0) in a picture 2 wide.
  gif.RotateFlip(gfx::RotateFlipType::Rotate90FlipNone);
  gif.SelectActiveFrame(1);
  EXPECT_EQ(gif.Width(), 2);
  EXPECT_EQ(gif.GetPixel(1, 0), 0xFF00FF00u);
}

TEST(ImageMemory, CopiesShareUntilWritten) {
  gfx::Bitmap a = Pattern(4, 4);
  gfx::ARGB before = a.GetPixel(1, 1);
  gfx::Image b = a.Clone();
  // The clone may share its pixels with a until this write, which must give b pixels of its own
  // and leave a as it was.
  b.SetPixel(1, 1, 0xFF123456u);
  EXPECT_EQ(a.GetPixel(1, 1), before);
  EXPECT_EQ(b.GetPixel(1, 1), 0xFF123456u);
  {
    gfx::Graphics g(b);
    g.Clear(0xFF00FF00u);
  }
  EXPECT_EQ(a.GetPixel(1, 1), before);
  EXPECT_EQ(b.GetPixel(3, 3), 0xFF00FF00u);

  // A copy taken while a Graphics draws keeps what was there at that moment.
  gfx::Bitmap c(2, 2);
  gfx::Graphics g(c);
  g.Clear(0xFFFF0000u);
  gfx::Image snapshot = c;
  // The Graphics was created before the copy was taken, so it may not go on drawing into pixels
  // that the snapshot now shares.
  g.Clear(0xFF0000FFu);
  EXPECT_EQ(snapshot.GetPixel(0, 0), 0xFFFF0000u);

  const uint8_t rgba[] = {255, 0, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0,  // row 0 and 4 bytes of padding
                          0, 255, 0, 255, 1, 2, 3, 4};
  // The stride of 12 is 2 pixels of 4 bytes plus 4 bytes of padding. The last row carries no
  // padding, so the array ends after 12 + 8 = 20 bytes.
  gfx::Image pixels = gfx::Image::FromPixels(2, 2, rgba, 12, true);
  EXPECT_EQ(pixels.GetPixel(0, 0), 0x80FF0000u);
  EXPECT_EQ(pixels.GetPixel(0, 1), 0xFF00FF00u);
  // A colour this faint tests for straight alpha: premultiplied, 1 * 4 / 255 would round to 0 and
  // could not be restored.
  EXPECT_EQ(pixels.GetPixel(1, 1), 0x04010203u);
  // A stride of 7 is shorter than a row of 8 bytes and must be rejected.
  EXPECT_FALSE(gfx::Image::FromPixels(2, 2, rgba, 7, true).Ok());

  EXPECT_FALSE(gfx::Bitmap(0, 5).Ok());
  EXPECT_EQ(gfx::Bitmap(20000, 20000).GetLastStatus(), gfx::Status::TooLarge);
  EXPECT_EQ(gfx::Bitmap(3, 3).GetPixel(1, 1), 0u);
}

TEST(ImageMemory, FreedPixelsAreReusedClearedAndBounded) {
  // Large enough to wait for reuse once freed.
  constexpr int kW = 256, kH = 192;
  {
    gfx::Bitmap used(kW, kH);
    // The buffer is filled with a colour before it is freed, so a later bitmap that gets it back
    // uncleared would show it.
    gfx::Graphics(used).Clear(0xFF123456u);
  }
  const size_t pooled = gfx::PooledPixelBytes();
  ASSERT_GE(pooled, size_t(kW) * kH * 4);

  gfx::Bitmap fresh(kW, kH);
  // Compares with the count taken before, not with zero, because the pool may also hold buffers
  // that earlier tests freed. The drop by exactly one buffer proves the reuse.
  EXPECT_EQ(gfx::PooledPixelBytes(), pooled - size_t(kW) * kH * 4);  // it took the freed buffer
  int dirty = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) dirty += fresh.GetPixel(x, y) != 0;
  EXPECT_EQ(dirty, 0);

  {
    std::vector<gfx::Bitmap> many;
    // The bitmaps live until the vector goes out of scope, so 100 MiB are returned together, more
    // than the pool may keep.
    for (int i = 0; i < 100; ++i) many.emplace_back(512, 512);  // 1 MiB each
  }
  // The pool must stop at 64 MiB, and having more than 32 MiB left shows that it kept a good part
  // of the buffers instead of dropping them all on reaching the limit.
  EXPECT_LE(gfx::PooledPixelBytes(), size_t(64) << 20);
  EXPECT_GT(gfx::PooledPixelBytes(), size_t(32) << 20);
}
