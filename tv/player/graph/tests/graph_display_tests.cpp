// The renderer kinds on a virtual X server: the element each kind takes,
// with its fall-backs, and the picture in the panel's own window; the frame
// sink for the kind without a window sink and for every kind without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "testing/missing_tool.h"
#include "testing/temp_folder.h"
#include "tv/player/graph/sbe_tv_player.h"

// Last: Xlib's macros (None, Bool, Status) would rename the test library's names.
#include "platform/media/tests/window_pixel.h"

using solvan::loop::MessageLoop;
using namespace solvan::tv::player;

namespace {

constexpr int kWidth = 400, kHeight = 300;

class KindTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new solvan::testing::TempFolder("tv-graph-display");
    std::string error;
    // Plain red pictures for the first ten seconds.
    made_ = solvan::media::MakeTestTransportStream(Recording(), 1, 4, &error, 0, {.colours = true});
    EXPECT_TRUE(made_) << error;
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string Recording() { return folder_->Path() + "red.mpg"; }

  void SetUp() override {
    ASSERT_TRUE(made_);
    // The server resets when the previous test's connection, its last
    // client, goes, and refuses connections while it does.
    x_ = XOpenDisplay(nullptr);
    for (int tries = 0; !x_ && std::getenv("DISPLAY") && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      x_ = XOpenDisplay(nullptr);
    }
    if (!x_) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(x_, window_);
    XSync(x_, False);
    MessageLoop::Instance();
  }
  void TearDown() override {
    if (!x_) return;
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }

  // The panel's pixel, 0xRRGGBB, with the video window's picture in it.
  unsigned long Pixel(int x, int y) { return WindowPixel(x_, window_, x, y); }

  static bool Red(unsigned long p) { return (p >> 16 & 0xFF) > 0xA0 && (p >> 8 & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }

  Display* x_ = nullptr;
  Window window_ = 0;
  static inline solvan::testing::TempFolder* folder_ = nullptr;
  static inline bool made_ = false;
};

std::vector<std::string> Factories(TSBETVPlayer& player) {
  std::vector<std::string> out;
  for (const auto& e : player.Pipeline()->Elements()) out.push_back(e.factory);
  return out;
}

bool Holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::unique_ptr<TSBETVPlayer> Opened(uint8_t kind, uintptr_t window) {
  auto player = TSBETVPlayer::Create(nullptr);
  EXPECT_TRUE(player);
  if (!player) return player;
  player->RendererKind = kind;
  player->AudioRenderer = solvan::media::kNullAudioOutput;
  player->SetVideoWindow(window, {0, 0, kWidth, kHeight});
  return player;
}

// The X image kinds and the frame sink. The GL kinds (2, 4, and 3, whose
// automatic choice is GL here) are left out: on the virtual server's
// software GL their sink has been seen to hang in preroll under load.
TEST_F(KindTest, EachKindTakesItsSinkAndShowsThePictureInThePanel) {
  // Xvfb has no XVideo: the overlay sink falls back to X images.
  struct Case {
    uint8_t kind;
    const char* sink;
    bool in_window;
  };
  for (const Case& c : {Case{0, "ximagesink", true}, {1, "ximagesink", true}, {5, "appsink", false}}) {
    auto player = Opened(c.kind, static_cast<uintptr_t>(window_));
    ASSERT_TRUE(player);
    player->OpenFile(Recording(), false, 0);
    const auto factories = Factories(*player);
    EXPECT_TRUE(Holds(factories, c.sink)) << int(c.kind) << ": " << ::testing::PrintToString(factories);
    EXPECT_EQ(Holds(factories, "appsink"), !c.in_window) << int(c.kind);
    // The sink draws on its own thread; the frame sink leaves the panel black.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.in_window ? 30 : 2);
    unsigned long middle = 0;
    while (!Red(middle = Pixel(kWidth / 2, kHeight / 2)) && std::chrono::steady_clock::now() < deadline)
      MessageLoop::Instance().RunUntil([] { return false; }, 20);
    EXPECT_EQ(Red(middle), c.in_window) << int(c.kind) << std::hex << " " << middle;
    player->Stop();
  }
}

TEST_F(KindTest, WithoutAWindowEveryKindDrawsOnTheFrameSink) {
  for (uint8_t kind = 0; kind <= 5; ++kind) {
    auto player = Opened(kind, 0);
    ASSERT_TRUE(player);
    player->OpenFile(Recording(), true, 0);
    const auto factories = Factories(*player);
    EXPECT_TRUE(Holds(factories, "appsink")) << int(kind) << ": " << ::testing::PrintToString(factories);
    for (const char* sink : {"ximagesink", "xvimagesink", "glimagesinkelement", "autovideosink"})
      EXPECT_FALSE(Holds(factories, sink)) << int(kind) << " " << sink;
    player->Stop();
  }
}

}  // namespace
