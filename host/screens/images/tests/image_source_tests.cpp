/*
 * Checks how a source string turns into a picture: its prefix leads to a download, a file, a
 * picture inside an audio file, a folder collage, an icon or a drawn shape. The tests pass such
 * strings to TGpImageEx::Create and look at the state, size and pixels of the result. Bad input is
 * expected to give a picture in an error state, and for downloads also a trace message, rather
 * than an exception. The web tests talk to a local server set up by their fixture; the others use
 * temporary files or no input at all.
 */
#include "host/screens/images/image_source.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/image_test_util.h"

using solvan::screens::SetUrlImageTimeout;

namespace {

using namespace imgtest;

struct XY {
  int x, y;
};

// A PNG whose header announces width x height pixels, with almost no data.
std::string PngAnnouncing(uint32_t width, uint32_t height) {
  auto crc = [](const std::string& bytes) {
    // CRC-32 as PNG requires it, bit by bit: the register starts with all ones and is inverted at
    // the end. The term 0u - (c & 1u) is all ones when the lowest bit is set and zero otherwise,
    // so the polynomial is applied without a branch.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  // PNG stores its numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length counts the data alone, while the checksum covers type and data. A wrong checksum
  // could get the file refused as damaged before its size is looked at.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
  };
  // After the size come 8 bits per channel and colour type 6, which is RGBA; the remaining three
  // fields are 0. At 30000 x 30000 that would take 3.6 GB once decoded.
  std::string ihdr = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  // The explicit length is needed because the data contains zero bytes, at which a plain C string
  // would end.
  const std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

// Runs a local server for the length of one test. Its routes give a good JPEG, an answer held back
// for seconds, a 40 MiB body with and without an announced length, and a tiny PNG that claims to
// be huge.
class WebSources : public testing::Test {
 protected:
  void SetUp() override {
    jpeg_ = Encode(MakePicture(32, 16, [](int x, int) { return x < 16 ? 0xFFFF0000u : 0xFF0000FFu; }),
                   "image/jpeg");
    server_.Routes().Get("/a.jpg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(jpeg_, "image/jpeg");
    });
    server_.Routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Holds the answer back for up to 100 * 50 ms = 5 s, but looks at the stopping flag in
      // between so that shutting the server down does not wait for the rest.
      for (int i = 0; i < 100 && !server_.stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      res.set_content(jpeg_, "image/jpeg");
    });
    server_.Routes().Get("/huge-announced", [this](const httplib::Request&, httplib::Response& res) {
      // Given the total size, the library announces it in the response header, so the client can
      // refuse before reading the body.
      res.set_content_provider(kHuge, "image/jpeg", [this](size_t offset, size_t length, httplib::DataSink& sink) {
        return Feed(offset, length, sink);
      });
    });
    server_.Routes().Get("/huge-chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/jpeg", [this](size_t offset, httplib::DataSink& sink) {
        // A chunked body has no announced end: the provider is called until it calls done, here
        // after 40 MiB.
        if (offset >= kHuge) {
          sink.done();
          return true;
        }
        return Feed(offset, kHuge - offset, sink);
      });
    });
    server_.Routes().Get("/announces-30000.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(PngAnnouncing(30000, 30000), "image/png");
    });
    server_.Start();
  }
  // The timeout is a global setting, so a test that shortens it must not leave it to the next one.
  void TearDown() override { SetUrlImageTimeout(5); }

  // Writes at most 1 MiB and returns; the library calls again with a higher offset for the rest.
  // Returning false breaks off the response, which ends a transfer still running when the server
  // stops.
  bool Feed(size_t offset, size_t length, httplib::DataSink& sink) {
    if (server_.stopping) return false;
    static const std::string block(1 << 20, 'x');
    size_t n = std::min(length, block.size());
    // Counts up to the end of the block about to be written, so it is an upper bound of what has
    // gone out.
    sent_ = offset + n;
    return sink.write(block.data(), n);
  }

  // 40 MiB, clearly over the 32 MiB limit named in the trace message.
  static constexpr size_t kHuge = size_t(40) << 20;
  std::string jpeg_;
  std::atomic<size_t> sent_{0};
  // Declared last and therefore destroyed first, before jpeg_ and sent_, which its handlers use.
  WebServer server_;
};

TEST_F(WebSources, PrefixInAnyCaseDownloadsAndDecodes) {
  std::string url = server_.Url("/a.jpg");
  for (std::string prefix : {"http:", "HTTP:", "Http:"}) {
    // Cuts off the five characters of "http:" and puts the variant in their place.
    std::string source = prefix + url.substr(5);
    TraceCapture trace;
    TGpImageEx p = TGpImageEx::Create(source);
    ASSERT_TRUE(p.Ok()) << source;
    EXPECT_EQ(p.Width(), 32);
    EXPECT_EQ(p.RawFormat(), gfx::ImageFormat::Jpeg);
    // JPEG is lossy, so the colours are tested with a threshold, and well away from the border at
    // x 16.
    EXPECT_GT(gfx::RedOf(p.GetPixel(4, 8)), 200);
    EXPECT_GT(gfx::BlueOf(p.GetPixel(28, 8)), 200);
    EXPECT_NE(trace.Text().find("SOLVAN:IMG:Downloaded \"" + source + "\" in "), std::string::npos) << trace.Text();
  }
}

TEST_F(WebSources, StalledServerGivesTheErrorStateAfterTheTimeOut) {
  // Has to run out before the five seconds for which the route holds back its answer.
  SetUrlImageTimeout(1);
  std::string url = server_.Url("/stall");
  TraceCapture trace;
  TGpImageEx p = TGpImageEx::Create(url);
  EXPECT_FALSE(p.Ok());
  EXPECT_NE(trace.Text().find("SOLVAN:IMG:Failed to download \"" + url + "\" : "), std::string::npos)
      << trace.Text();
}

TEST_F(WebSources, OversizedPicturesGiveTheErrorStateWithoutBeingRead) {
  // An announced length over the limit stops the transfer at once; a body
  // without one is refused at the limit (the socket buffers of the loopback
  // may still take the rest of it from the server).
  const struct {
    const char* path;
    size_t most_sent;
  } cases[] = {{"/huge-announced", size_t(8) << 20}, {"/huge-chunked", kHuge}, {"/announces-30000.png", kHuge}};
  for (const auto& c : cases) {
    // Feed is the one place that sets the counter, and the PNG route does not use it; without the
    // reset the value of the previous case would stay.
    sent_ = 0;
    std::string url = server_.Url(c.path);
    TraceCapture trace;
    TGpImageEx p = TGpImageEx::Create(url);
    EXPECT_FALSE(p.Ok()) << c.path;
    EXPECT_LE(sent_.load(), c.most_sent) << c.path;
    // The two huge bodies are refused during the transfer, which the trace reports. The small PNG
    // arrives completely and is refused for its announced pixel count, which shows in the status.
    if (std::string(c.path).rfind("/huge", 0) == 0)
      EXPECT_NE(trace.Text().find("larger than 32 MiB"), std::string::npos) << trace.Text();
    else
      EXPECT_EQ(p.GetLastStatus(), gfx::Status::TooLarge);
  }
}

TEST(FileSources, FilesAndFileUrls) {
  TempDir dir;
  std::string png = Save(Solid(5, 3, 0xFF204060u), dir.File("a.png"));
  WriteFile(dir.File("broken.jpg"), "not a picture");
  WriteFile(dir.File("big.png"), PngAnnouncing(30000, 30000));
  const struct {
    std::string source;
    bool ok;
    gfx::Status status;
  } cases[] = {
      {png, true, gfx::Status::Ok},
      {"file://" + png, true, gfx::Status::Ok},
      {"FILE://" + png, true, gfx::Status::Ok},
      {dir.File("missing.png"), false, gfx::Status::FileNotFound},
      {dir.File("broken.jpg"), false, gfx::Status::UnknownImageFormat},
      {dir.File("big.png"), false, gfx::Status::TooLarge},
      {"file://" + dir.File("missing.png"), false, gfx::Status::FileNotFound},
  };
  for (const auto& c : cases) {
    TGpImageEx p = TGpImageEx::Create(c.source);
    EXPECT_EQ(p.Ok(), c.ok) << c.source;
    if (c.ok) {
      // (4, 2) is the last pixel of the 5 x 3 picture.
      EXPECT_EQ(p.GetPixel(4, 2), 0xFF204060u) << c.source;
    } else if (c.source.rfind("file:", 0) != 0) {
      EXPECT_EQ(p.GetLastStatus(), c.status) << c.source;
    }
  }
}

TEST(TagSources, Id3PictureOfAnMp3TaggedByEyeD3) {
  TempDir dir;
  // A frame is 4 header bytes and 413 zero bytes, 417 in all. Twenty of them in a row give the
  // tagging tool an audio stream it can recognise.
  std::string frame = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
  std::string silent;
  for (int i = 0; i < 20; ++i) silent += frame;
  WriteFile(dir.File("tagged.mp3"), silent);
  WriteFile(dir.File("plain.mp3"), silent);
  std::string cover = Save(MakePicture(16, 16, [](int x, int y) { return (x + y) % 2 ? 0xFF00FF00u : 0xFF0000FFu; }),
                           dir.File("cover.png"));
  ASSERT_EQ(RunTool({"eyeD3", "--quiet", "--add-image", cover + ":FRONT_COVER", dir.File("tagged.mp3")}).first, 0)
      << "eyeD3 missing? (scripts/install-deps)";

  TGpImageEx embedded = TGpImageEx::Create("apic:" + dir.File("tagged.mp3"));
  ASSERT_TRUE(embedded.Ok());
  // The tag holds the PNG file itself, so the pixels must be identical.
  EXPECT_TRUE(SamePixels(embedded, gfx::Image::FromFile(cover)));
  EXPECT_TRUE(TGpImageEx::Create("APIC:" + dir.File("tagged.mp3")).Ok());
  // Without an embedded picture these prefixes give an error state, unlike "icon:" and "folder:",
  // which give a transparent picture.
  EXPECT_FALSE(TGpImageEx::Create("apic:" + dir.File("plain.mp3")).Ok());
  EXPECT_FALSE(TGpImageEx::Create("apic:" + dir.File("missing.mp3")).Ok());
  EXPECT_FALSE(TGpImageEx::Create("wmpic:" + dir.File("plain.mp3")).Ok());
}

// Opaque where the cells of the 2 x 2 grid hold a picture, transparent in the gaps.
TEST(FolderSources, CollageFillsOneCellPerPictureUpToFour) {
  // The centres of the cells. Two cells of 100 and a gap of 8 make 208, so cells cover 0 to 99 and
  // 108 to 207, and the gap 100 to 107.
  const XY cells[] = {{50, 50}, {158, 50}, {50, 158}, {158, 158}};
  // More pictures than cells, fewer, and none: an empty folder still gives a valid, fully
  // transparent collage.
  for (int pictures : {6, 1, 0}) {
    TempDir dir;
    // The pictures are 60 to 110 wide and 40 high, so none has the shape of a cell and each must
    // be cropped to cover it. Both file types take part, as the numbers alternate between them.
    for (int i = 0; i < pictures; ++i)
      Save(Solid(60 + i * 10, 40, 0xFFC08040u), dir.File("p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg")),
           i % 2 ? "image/png" : "image/jpeg");
    // Must neither take up a cell nor spoil the collage.
    WriteFile(dir.File("notes.txt"), "not a picture");
    TGpImageEx collage = TGpImageEx::Create("dir:" + dir.Path());
    ASSERT_TRUE(collage.Ok());
    ASSERT_EQ(collage.Width(), 208);
    ASSERT_EQ(collage.Height(), 208);
    int opaque = 0;
    for (int c = 0; c < 4; ++c) {
      bool filled = gfx::AlphaOf(collage.GetPixel(cells[c].x, cells[c].y)) == 255;
      // A cell is covered edge to edge (fitcrop) and nothing spills into the gaps.
      if (filled) {
        EXPECT_EQ(gfx::AlphaOf(collage.GetPixel(cells[c].x - 49, cells[c].y - 49)), 255) << pictures;
        EXPECT_EQ(gfx::AlphaOf(collage.GetPixel(cells[c].x + 49, cells[c].y + 49)), 255) << pictures;
      }
      opaque += filled;
    }
    EXPECT_EQ(opaque, std::min(pictures, 4));
    if (pictures == 1) {
      EXPECT_EQ(gfx::AlphaOf(collage.GetPixel(50, 50)), 255);
    }
    for (XY gap : {XY{104, 50}, XY{50, 104}, XY{104, 104}, XY{100, 50}, XY{150, 107}})
      EXPECT_EQ(gfx::AlphaOf(collage.GetPixel(gap.x, gap.y)), 0) << pictures << " at " << gap.x << "," << gap.y;
  }
}

TEST(FolderSources, FolderPlaceholderAndMissingIcon) {
  // The path after the prefix need not exist.
  for (const char* source : {"folder:", "FOLDER:/anything/at/all"}) {
    TGpImageEx p = TGpImageEx::Create(source);
    ASSERT_TRUE(p.Ok()) << source;
    EXPECT_EQ(p.Width(), 208);
    EXPECT_EQ(p.Height(), 208);
    EXPECT_EQ(p.GetPixel(104, 104), 0u);
  }
  // A missing file is no error here: the result is a valid picture of one transparent pixel.
  TGpImageEx icon = TGpImageEx::Create("icon:/nonexistent/file.txt");
  ASSERT_TRUE(icon.Ok());
  EXPECT_EQ(icon.Width(), 1);
  EXPECT_EQ(icon.Height(), 1);
  EXPECT_EQ(icon.GetPixel(0, 0), 0u);
}

// The shapes are drawn white on transparent inside (2, 2, 60, 60).
TEST(DrawnSources, ShapesByPixelProbe) {
  const gfx::ARGB white = 0xFFFFFFFFu, none = 0;
  // The probes keep off slanted and round borders, where smoothing gives partly covered pixels. A
  // triangle is named after the side its tip points to: ltriangle has its tip at the left and its
  // upright side at the right, so (55, 6) is white and (6, 6) empty. The names are matched in any
  // letter case, and an unknown or empty one gives a valid blank picture.
  const struct {
    const char* name;
    std::vector<std::pair<XY, gfx::ARGB>> probes;
  } cases[] = {
      {"square", {{{3, 3}, white}, {{60, 60}, white}, {{1, 1}, none}, {{63, 32}, none}}},
      {"SQUARE", {{{3, 3}, white}, {{1, 1}, none}}},
      {"circle", {{{32, 32}, white}, {{3, 3}, none}, {{32, 4}, white}}},
      {"unselcircle", {{{32, 32}, 0x22FFFFFFu}, {{3, 3}, none}}},
      {"redcircle", {{{32, 32}, 0xFFFF0000u}, {{3, 3}, none}}},
      {"ltriangle", {{{55, 32}, white}, {{6, 32}, white}, {{6, 6}, none}, {{55, 6}, white}}},
      {"rtriangle", {{{6, 32}, white}, {{55, 32}, white}, {{55, 6}, none}, {{6, 6}, white}}},
      {"utriangle", {{{32, 6}, white}, {{6, 55}, white}, {{6, 6}, none}}},
      {"dtriangle", {{{32, 55}, white}, {{6, 6}, white}, {{6, 55}, none}}},
      {"small-ltriangle", {{{20, 32}, white}, {{30, 32}, none}, {{55, 32}, none}}},
      {"small-rtriangle", {{{42, 32}, white}, {{34, 32}, none}, {{10, 32}, none}}},
      {"small-utriangle", {{{32, 20}, white}, {{32, 30}, none}, {{32, 55}, none}}},
      {"small-dtriangle", {{{32, 42}, white}, {{32, 34}, none}, {{32, 10}, none}}},
      {"lrtriangles", {{{20, 32}, white}, {{42, 32}, white}, {{32, 32}, none}}},
      {"udtriangles", {{{32, 20}, white}, {{32, 42}, white}, {{32, 32}, none}}},
      // The bars are (rectangle height) div 5 = 12 thick and centred: from 26 to 38, whose
      // edge pixels the smoothing half covers.
      {"minus", {{{3, 27}, white}, {{60, 37}, white}, {{3, 24}, none}, {{3, 39}, none}, {{32, 10}, none}}},
      {"PLUS",
       {{{3, 27}, white}, {{3, 37}, white}, {{3, 24}, none}, {{27, 3}, white}, {{37, 60}, white}, {{24, 3}, none},
        {{39, 3}, none}}},
      {"nosuch", {{{32, 32}, none}, {{2, 2}, none}}},
      {"", {{{32, 32}, none}}},
  };
  for (const auto& c : cases) {
    TGpImageEx p = TGpImageEx::Create(std::string("draw:") + c.name);
    ASSERT_TRUE(p.Ok()) << c.name;
    ASSERT_EQ(p.Width(), 64);
    ASSERT_EQ(p.Height(), 64);
    for (const auto& [at, colour] : c.probes)
      EXPECT_EQ(p.GetPixel(at.x, at.y), colour) << c.name << " at " << at.x << "," << at.y;
  }
  // Compares whole pictures, so a difference between the probes would show as well.
  EXPECT_TRUE(SamePixels(TGpImageEx::Create("DRAW:Ltriangle"), TGpImageEx::Create("draw:ltriangle")));
}

}  // namespace
