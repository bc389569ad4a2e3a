// The transition renderer over the software compositor: the scale rule, the
// frames of a fade and a slide with their pauses (fake sleep), the first
// picture, other transition types, and web pictures from a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/screens/slideshow/dl_list.h"
#include "host/screens/slideshow/tests/picture_server.h"
#include "host/screens/slideshow/transition_renderer.h"
#include "platform/gfx/graphics.h"
#include "platform/loop/message_loop.h"
#include "testing/temp_folder.h"

using solvan::loop::MessageLoop;

namespace {

namespace fs = std::filesystem;
namespace gfx = solvan::gfx;
using solvan::slideshow::QuadDraw;
using solvan::slideshow::Texture;
using solvan::slideshow::TransitionDevice;
using slidetest::PngBytes;
using slidetest::Solid;
using slidetest::TPictureServer;

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

// Every frame the renderer draws: its squares and, once presented, its pixels.
struct FrameLog {
  struct Frame {
    std::vector<QuadDraw> quads;
    gfx::Image pixels;
  };
  std::vector<Frame> frames;
  std::vector<int> sleeps;
  int presents = 0;
};

// The software compositor, with every draw written down.
class RecordingDevice : public TransitionDevice {
 public:
  RecordingDevice(std::unique_ptr<TransitionDevice> real, FrameLog& log) : real_(std::move(real)), log_(log) {}
  // The real device's textures are handed out unwrapped, because its DrawQuad casts them back to
  // its own type.
  std::unique_ptr<Texture> CreateTexture(const gfx::Image& picture) override { return real_->CreateTexture(picture); }
  void Clear() override {
    // Render clears once at the start of a frame, so this opens a new entry. DrawQuad writes to
    // the last entry and therefore needs a Clear before it.
    log_.frames.emplace_back();
    real_->Clear();
  }
  bool BeginScene() override { return real_->BeginScene(); }
  void DrawQuad(const Texture& texture, const QuadDraw& quad) override {
    log_.frames.back().quads.push_back(quad);
    real_->DrawQuad(texture, quad);
  }
  void EndScene() override { real_->EndScene(); }
  void Present() override { real_->Present(); }
  void Resize(int w, int h) override { real_->Resize(w, h); }
  const gfx::Image& Frame() const override { return real_->Frame(); }

 private:
  std::unique_ptr<TransitionDevice> real_;
  FrameLog& log_;
};

class TransitionRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer.DataFolder = dir_ + "/";
    // Size, Factory and Window are set before CreateDevice below, which passes the size and a
    // present callback to Factory.
    renderer.ScreenWidth = 64;
    renderer.ScreenHeight = 36;
    renderer.Sleep = [this](int ms) { log.sleeps.push_back(ms); };
    renderer.Factory = [this](int w, int h, std::function<void()> present) {
      return std::make_unique<RecordingDevice>(solvan::slideshow::CreateSoftwareDevice(w, h, std::move(present)), log);
    };
    renderer.Window = [this] {
      ++log.presents;
      // The device draws all frames into one bitmap, so the pixels must be copied now, before the
      // next frame replaces them.
      if (!log.frames.empty()) log.frames.back().pixels = renderer.Frame()->Clone();
    };
    renderer.ResetTransition();
    renderer.CreateDevice();
  }
  void TearDown() override {
    renderer.ReleaseDevice();
  }

  // A picture of the window's proportions, as the control gives it.
  void Load(const gfx::Image& picture) {
    // LoadTexture moves the textures but not the rectangles. They have to be moved along here, or
    // the old picture would be scaled by the new one's size.
    renderer.PreviousRect = renderer.CurrentRect;
    renderer.CurrentRect = {0, 0, picture.Width(), picture.Height()};
    renderer.LoadTexture(picture);
  }
  uint32_t Pixel(const FrameLog::Frame& f, int x, int y) const { return f.pixels.GetPixel(x, y); }
  uint32_t ShownPixel(int x, int y) const { return renderer.Frame()->GetPixel(x, y); }

  // Declared before renderer, so it is still there when the renderer and the recording device that
  // refers to it are destroyed.
  FrameLog log;
  TDirect3DDevice renderer;
  solvan::testing::TempFolder folder_{"solvan-transition"};
  std::string dir_ = fs::path(folder_.Path()).parent_path().string();
};

TEST(PictureScaleTest, KeepsProportionsWithBarsWhereTheyDiffer) {
  struct Case {
    int w, h;
    bool enlarge;
    float sx, sy;
  } cases[] = {
      {400, 300, true, 0.75f, 1.f},       // enlarged to the full height
      {3200, 1200, true, 1.f, 2.f / 3},   // larger both ways: the full width
      {400, 300, false, 0.25f, 1.f / 3},  // small, natural size
      {800, 1800, true, 0.25f, 1.f},      // taller than the window only
      {3200, 300, true, 1.f, 1.f / 6},    // wider than the window only
      {800, 900, true, 0.5f, 1.f},        // the window's height, narrower: not stretched
      {1600, 900, true, 1.f, 1.f},        // the window's own size
  };
  for (const Case& c : cases) {
    // Scales are shares of the window, 1 being its full side. 400x300 could grow 4 times in width
    // but 3 times in height; 3 wins, giving 1200 of 1600 columns, or 0.75.
    const auto s = solvan::slideshow::ScalePicture(c.w, c.h, 1600, 900, c.enlarge);
    EXPECT_NEAR(s.sx, c.sx, 1e-5) << c.w << "x" << c.h;
    EXPECT_NEAR(s.sy, c.sy, 1e-5) << c.w << "x" << c.h;
  }
}

TEST_F(TransitionRendererTest, FirstPictureShowsAtOnceAndAFadeTakes33FramesWith32Pauses) {
  Load(Solid(64, 36, kBlack));
  // With no previous picture there is nothing to fade from: it is drawn without a pause and
  // TransitionDone stays false.
  renderer.RunTransition();
  EXPECT_TRUE(log.sleeps.empty());
  ASSERT_FALSE(log.frames.empty());
  EXPECT_FALSE(renderer.TransitionDone);

  Load(Solid(64, 36, kWhite));
  log.frames.clear();
  renderer.RunTransition();
  EXPECT_TRUE(renderer.TransitionDone);
  // 32 frames each followed by a pause, then a last one at full level without a pause.
  ASSERT_EQ(log.frames.size(), 33u);
  EXPECT_EQ(log.sleeps, std::vector<int>(32, 10));
  for (size_t i = 0; i < log.frames.size(); ++i) {
    const auto& quads = log.frames[i].quads;
    ASSERT_EQ(quads.size(), 2u) << i;
    // Levels run 0, 8, 16 up to 248, and the last frame has 255. The old picture, drawn first,
    // gets the rest, such as 127 at level 128.
    const int level = i < 32 ? int(8 * i) : 255;
    EXPECT_EQ(quads[1].alpha, level) << i;
    EXPECT_EQ(quads[0].alpha, 255 - level) << i;
    EXPECT_TRUE(quads[0].blend && quads[1].blend);
  }
  // Level 128 of black to white is mid grey.
  const uint32_t mid = Pixel(log.frames[16], 32, 18);
  EXPECT_NEAR(int(mid & 0xFF), 128, 2);
  EXPECT_EQ(Pixel(log.frames[32], 32, 18), kWhite);
}

TEST_F(TransitionRendererTest, SlideMovesBothPicturesThirtyStepsEitherWay) {
  for (bool forwards : {true, false}) {
    // In the second round the blue picture of the first is still loaded, so this one fades in. Its
    // frames and pauses are cleared from the log before the slide.
    Load(Solid(64, 36, kRed));
    renderer.RunTransition();
    renderer.TransitionType = 1;
    renderer.Direction = forwards;
    Load(Solid(64, 36, kBlue));
    log.frames.clear();
    log.sleeps.clear();
    renderer.RunTransition();
    ASSERT_EQ(log.frames.size(), 30u);
    EXPECT_EQ(log.sleeps, std::vector<int>(30, 10));
    for (int step = 1; step <= 30; ++step) {
      const auto& quads = log.frames[size_t(step - 1)].quads;
      ASSERT_EQ(quads.size(), 2u);
      const float t = step / 30.f;
      // A shift of 2 is one window width. Forwards at step 15 the old picture is at -1, half a
      // window to the left, and the new one at 1.
      EXPECT_NEAR(quads[0].dx, forwards ? -2 * t : 2 * t, 1e-5) << step;
      EXPECT_NEAR(quads[1].dx, forwards ? 2 - 2 * t : 2 * t - 2, 1e-5) << step;
      EXPECT_FALSE(quads[1].blend);
    }
    // Half way the old picture holds one half, the new one comes in on the other.
    const auto& half = log.frames[14];
    EXPECT_EQ(Pixel(half, 16, 18), forwards ? kRed : kBlue);
    EXPECT_EQ(Pixel(half, 48, 18), forwards ? kBlue : kRed);
    EXPECT_EQ(Pixel(log.frames.back(), 2, 18), kBlue);
    EXPECT_EQ(Pixel(log.frames.back(), 61, 18), kBlue);
    renderer.TransitionType = 0;
  }
}

TEST_F(TransitionRendererTest, OtherTypesDrawNothingUntilTheNextRender) {
  Load(Solid(64, 36, kRed));
  renderer.RunTransition();
  renderer.TransitionType = 7;
  Load(Solid(64, 36, kBlue));
  const int presents = log.presents;
  // For a type that is neither fade nor slide the run ends without a frame, so the old picture
  // stays on screen.
  renderer.RunTransition();
  EXPECT_EQ(log.presents, presents);
  EXPECT_TRUE(log.sleeps.empty());
  EXPECT_EQ(ShownPixel(32, 18), kRed);
  // The scale of the last drawing is kept for such types. The old picture is drawn first and the
  // new one covers it.
  renderer.Render();
  EXPECT_EQ(ShownPixel(32, 18), kBlue);
}

TEST_F(TransitionRendererTest, PicturesAreCentredWithBlackBars) {
  // 32x36 on 64x36: enlarged to the full height, bars left and right.
  Load(Solid(32, 36, kWhite));
  // The height already fits, so the width stays at 32 of 64 columns: the picture covers 16 to 47.
  renderer.RunTransition();
  EXPECT_EQ(ShownPixel(4, 18), kBlack);
  EXPECT_EQ(ShownPixel(32, 18), kWhite);
  EXPECT_EQ(ShownPixel(59, 18), kBlack);
}

TEST_F(TransitionRendererTest, AnUnreadableFileLeavesTheScreenAsItWas) {
  Load(Solid(64, 36, kRed));
  renderer.RunTransition();
  const std::string bad = dir_ + "/bad.jpg";
  std::ofstream(bad) << "not a picture";
  const int presents = log.presents;
  // The red picture becomes the previous one, but no new texture comes of the file. Ready stays
  // false, and both calls below return before they present anything.
  renderer.LoadTexture(bad);
  EXPECT_FALSE(renderer.Ready);
  renderer.RunTransition();
  renderer.Render();
  EXPECT_EQ(log.presents, presents);
  EXPECT_EQ(ShownPixel(32, 18), kRed);
}

TEST_F(TransitionRendererTest, AWebPictureIsWrittenToHttpfileAndShownWithATransition) {
  TPictureServer server;
  server.pictures["blue"] = PngBytes(Solid(64, 36, kBlue));
  Load(Solid(64, 36, kRed));
  renderer.RunTransition();
  // Load is not used here, so the rectangle is moved by hand. CurrentRect can stay, as the web
  // picture has the same size.
  renderer.PreviousRect = renderer.CurrentRect;
  renderer.LoadTexture(server.Url("blue"));
  EXPECT_FALSE(renderer.Ready);
  EXPECT_EQ(ShownPixel(32, 18), kRed);
  log.sleeps.clear();
  // The transition runs inside the download's completion, so once this wait sees Ready, all 32
  // pauses are already in the log.
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return renderer.Ready; }, 30000));
  EXPECT_EQ(log.sleeps.size(), 32u);
  EXPECT_EQ(ShownPixel(32, 18), kBlue);
  std::ifstream in(dir_ + "/httpfile.dat", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, server.pictures["blue"]);
}

TEST_F(TransitionRendererTest, AnOlderDownloadEndingFirstIsNotShown) {
  TPictureServer server({"older", "newer"});
  server.pictures["older"] = PngBytes(Solid(64, 36, kRed));
  server.pictures["newer"] = PngBytes(Solid(64, 36, kBlue));
  // No request is free here, so both downloads are held until their release.
  renderer.CurrentRect = {0, 0, 64, 36};
  renderer.LoadTexture(server.Url("older"));
  renderer.LoadTexture(server.Url("newer"));
  server.Release("older");
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return renderer.PendingDownloads() == 1; }, 30000));
  MessageLoop::Instance().RunPending();
  EXPECT_FALSE(renderer.Ready);
  // The older download carries the number of a load that is no longer the latest, so it is dropped
  // without a single frame.
  EXPECT_EQ(log.presents, 0);
  server.Release("newer");
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return renderer.Ready; }, 30000));
  EXPECT_EQ(ShownPixel(32, 18), kBlue);
}

TEST(DLListTest, CirclesItsEntriesAndRefusesToRemoveFromEmpty) {
  TDLList<std::string> list;
  EXPECT_THROW(list.RemoveFirst(), EDLListError);
  try {
    list.RemoveFirst();
  } catch (const EDLListError& e) {
    EXPECT_STREQ(e.what(), "Cannot remove from empty DLList");
  }
  auto* a = list.Append(new std::string("a"));
  list.Append(new std::string("c"));
  // a->Next is the entry of "c", so the list now reads a, b, c.
  list.InsertBefore(a->Next, new std::string("b"));
  TDLIterator<std::string> it(list);
  std::string walk;
  // Seven steps forwards go round past the end and leave the iterator on "b", where the walk
  // backwards begins.
  for (int i = 0; i < 7; ++i, it.StepForward()) walk += *it.Current()->Data;
  EXPECT_EQ(walk, "abcabca");
  walk.clear();
  for (int i = 0; i < 4; ++i, it.StepBackward()) walk += *it.Current()->Data;
  EXPECT_EQ(walk, "bacb");
  it.First();
  // Unlike the plain steps, TakeAndStep with AtEnd ends after one round.
  walk.clear();
  while (!it.AtEnd()) walk += *it.TakeAndStep();
  EXPECT_EQ(walk, "abc");
  // The removed string belongs to the caller, who has to delete it.
  std::unique_ptr<std::string> first(list.RemoveFirst());
  EXPECT_EQ(*first, "a");
  list.FreeAll();
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
