// Window-handle sinks on a virtual X server: the fallback from XVideo, the
// picture at the render rectangle, pointer events over it.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "testing/missing_tool.h"
#include "testing/temp_folder.h"

// Last: Xlib's macros (None, Bool, Status) would rename the test library's names.
#include "platform/media/tests/window_pixel.h"

using namespace solvan::media;

namespace {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server resets when the previous test's connection, its last
    // client, goes, and refuses connections while it does.
    x_ = XOpenDisplay(nullptr);
    for (int tries = 0; !x_ && std::getenv("DISPLAY") && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      x_ = XOpenDisplay(nullptr);
    }
    if (!x_) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 640, 360, 0, 0, 0);
    XMapWindow(x_, window_);
    XSync(x_, False);
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-media-display");
    file_ = std::filesystem::path(folder_->Path()).parent_path().string() + "/bars.mp4";
    std::string error;
    ASSERT_TRUE(MakeTestVideo(file_, 25, 320, 180, &error)) << error;
  }
  void TearDown() override {
    if (!x_) return;
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }

  std::unique_ptr<Player> Opened(int renderer) {
    PlayerOptions options;
    options.preferred_video_sink = RendererSink(renderer);
    options.window_handle = window_;
    options.audio_output = kNullAudioOutput;
    auto p = std::make_unique<Player>(options);
    p->SetWakeCallback([this] {
      std::lock_guard<std::mutex> lk(m_);
      ++wakes_;
      cv_.notify_all();
    });
    p->SetRenderRectangle({100, 50, 320, 180});
    std::string error;
    EXPECT_EQ(p->Open(LocationToUri(file_), &error), OpenResult::Opened) << error;
    return p;
  }

  // The window's pixel, 0xRRGGBB, with the video window's picture in it.
  unsigned long Pixel(int x, int y) { return WindowPixel(x_, window_, x, y); }

  // Waits up to a minute for pred over the player's events.
  bool WaitEvent(Player& p, const std::function<bool(const Event&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int before;
      {
        std::lock_guard<std::mutex> lk(m_);
        before = wakes_;
      }
      Event e;
      while (p.PopEvent(e))
        if (pred(e)) return true;
      std::unique_lock<std::mutex> lk(m_);
      if (!cv_.wait_until(lk, deadline, [&] { return wakes_ != before; })) return false;
    }
  }

  Display* x_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<solvan::testing::TempFolder> folder_;
  std::string file_;
  std::mutex m_;
  std::condition_variable cv_;
  int wakes_ = 0;
};

TEST_F(DisplayTest, OverlayWithoutXVideoFallsBackToXImages) {
  auto p = Opened(0);
  EXPECT_EQ(p->VideoSinkName(), "ximagesink");
}

TEST_F(DisplayTest, ThePictureShowsAtTheRenderRectangle) {
  auto p = Opened(1);
  ASSERT_EQ(p->VideoSinkName(), "ximagesink");
  // The bars' first is white, their last blue; around the rectangle the
  // window stays black. The sink draws on its own thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  unsigned long inside = 0;
  while ((inside = Pixel(110, 60)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int shift : {0, 8, 16}) EXPECT_GT(inside >> shift & 0xFF, 0xE0u) << std::hex << inside;
  const unsigned long right = Pixel(415, 60);
  EXPECT_GT(right & 0xFF, 0xA0u) << std::hex << right << ": the picture does not reach the rectangle's right side";
  EXPECT_LT(right >> 8 & 0xFFFF, 0x2020u) << std::hex << right;
  for (auto [x, y] : {std::pair{90, 60}, {110, 40}, {430, 60}, {110, 240}}) EXPECT_EQ(Pixel(x, y), 0u) << x << "," << y;
}

TEST_F(DisplayTest, ThePointerOverThePictureArrivesInPictureCoordinates) {
  gchar* tool = g_find_program_in_path("xdotool");
  if (!tool) SOLVAN_MISSING_TOOL("xdotool");
  g_free(tool);
  auto p = Opened(1);
  std::string error;
  ASSERT_TRUE(p->Run(&error)) << error;
  // Move twice (the sink may take the first position as its start), and
  // again until the move arrives: moves made before the sink's window
  // listens are lost.
  const std::string window = std::to_string(window_);
  Event moved;
  bool arrived = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    for (const char* at : {"250", "260"}) {
      const char* argv[] = {"xdotool", "mousemove", "--window", window.c_str(), at, "140", nullptr};
      ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
    }
    arrived = WaitEvent(
        *p,
        [&](const Event& e) {
          moved = e;
          return e.kind == EventKind::PointerMoved && e.x > 155;
        },
        std::chrono::seconds(2));
  }
  ASSERT_TRUE(arrived);
  // (260, 140) in the window is (160, 90) in the picture at (100, 50).
  EXPECT_NEAR(moved.x, 160, 1);
  EXPECT_NEAR(moved.y, 90, 1);
}

}  // namespace
