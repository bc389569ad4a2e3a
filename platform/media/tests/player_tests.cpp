/*
 * Drives the player against short generated videos, files that cannot be opened and a local HTTP
 * server that holds its answer back. The videos are made once for the suite, and the fixture's
 * tests share their folder through static members. The playback test connects the player's wake
 * callback to a Wakes counter and drains the event queue after each wake, so it sleeps between
 * looks instead of polling. Size, duration and the first picture are checked straight after Open,
 * since they must not depend on Run.
 */
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/media/tests/wakes.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using namespace solvan::media;

namespace {

constexpr int64_t kSecond = 1000000000;

// One folder of generated media for the whole suite.
class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-media");
    // The media files lie beside Path(), in its parent folder, not under it.
    dir_ = std::filesystem::path(folder_->Path()).parent_path().string();
    std::string error;
    // 75 pictures give the 3 s expected below, so the video runs at 25 a second.
    ASSERT_TRUE(MakeTestVideo(dir_ + "/bars.mp4", 75, 320, 240, &error)) << error;
    // Pixels twice as wide as high: 160 stored columns show as 320, the 120 rows stay.
    ASSERT_TRUE(MakeTestVideo(dir_ + "/wide.mp4", 5, 160, 120, &error, 2, 1)) << error;
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // Pops events until one of kind arrives or a minute passes; answers all popped.
  static std::vector<Event> WaitFor(Player& p, EventKind kind, Wakes& wakes) {
    std::vector<Event> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // The count is taken before the queue is drained. An event that arrives after the last empty
      // pop then changes the count, and WaitPast returns at once; counted later, that wake would
      // be slept through.
      const int before = wakes.Count();
      Event e;
      while (p.PopEvent(e)) {
        seen.push_back(e);
        if (e.kind == kind) return seen;
      }
      // Running out of time is no failure here: the caller must look for the kind in what came
      // back.
      if (!wakes.WaitPast(before, deadline)) return seen;
    }
  }

  static inline std::unique_ptr<solvan::testing::TempFolder> folder_;
  static inline std::string dir_;
};

bool Has(const std::vector<Event>& events, EventKind kind) {
  return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; });
}

TEST_F(PlayerTest, NativeSizeAppliesThePixelAspect) {
  struct Case {
    const char* file;
    int width, height;
  } cases[] = {{"bars.mp4", 320, 240}, {"wide.mp4", 320, 120}};
  for (const auto& c : cases) {
    Player p;
    std::string error;
    ASSERT_EQ(p.Open(LocationToUri(dir_ + "/" + c.file), &error), OpenResult::Opened) << c.file << ": " << error;
    EXPECT_EQ(p.VideoSinkName(), "appsink");
    int w = 0, h = 0;
    ASSERT_TRUE(p.NativeVideoSize(w, h)) << c.file;
    EXPECT_EQ(w, c.width) << c.file;
    EXPECT_EQ(h, c.height) << c.file;
  }
}

TEST_F(PlayerTest, PlaysToTheEndPaintingPictures) {
  // Declared before the player, so it is destroyed after it: the callback keeps a reference.
  Wakes wakes;
  Player p;
  p.SetWakeCallback([&] { wakes.Wake(); });
  const std::string file = dir_ + "/bars.mp4";
  std::string error;
  ASSERT_EQ(p.Open(LocationToUri(file), &error), OpenResult::Opened) << error;
  // The prerolled picture paints before playing starts.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
  cairo_t* cr = cairo_create(surface);
  ASSERT_TRUE(p.PaintFrame(cr, {0, 0, 64, 48}));
  cairo_surface_flush(surface);
  // The bars' top-left corner is light grey, not the surface's transparent black.
  const uint32_t corner = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  // ARGB32 keeps alpha in the top byte and blue in the lowest, so this asks for an opaque pixel,
  // the next line for a bright one.
  EXPECT_EQ(corner >> 24, 0xFFu);
  EXPECT_GT(corner & 0xFF, 0x80u);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  ASSERT_TRUE(p.Duration().has_value());
  EXPECT_EQ(*p.Duration(), DiscovererDuration(file));
  EXPECT_EQ(*p.Duration(), 3 * kSecond);
  EXPECT_EQ(p.StopPosition(), p.Duration());
  EXPECT_FALSE(p.IsNetworkSource());
  EXPECT_FALSE(p.BufferingPercent().has_value());

  ASSERT_TRUE(p.Run(&error)) << error;
  auto events = WaitFor(p, EventKind::EndOfStream, wakes);
  EXPECT_TRUE(Has(events, EventKind::Playing));
  EXPECT_TRUE(Has(events, EventKind::EndOfStream)) << events.size() << " events, " << p.FrameCount() << " pictures";
  EXPECT_FALSE(Has(events, EventKind::Error));
  // Five of the 75 pictures may go uncounted.
  EXPECT_GE(p.FrameCount(), 70u);
  ASSERT_TRUE(p.Position().has_value());
  EXPECT_GT(*p.Position(), 2 * kSecond);
}

TEST_F(PlayerTest, OpenFailuresCarryTheMessage) {
  // This one exists but holds no media, while missing.mp4 is never created: two different ways to
  // fail.
  std::ofstream(dir_ + "/text.mp4") << "not a video at all\n";
  for (const char* name : {"missing.mp4", "text.mp4"}) {
    Player p;
    std::string error;
    EXPECT_EQ(p.Open(LocationToUri(dir_ + "/" + name), &error), OpenResult::Failed) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST_F(PlayerTest, AbortEndsAStalledOpen) {
  httplib::Server srv;
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, release = false;
  srv.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lk(m);
    asked = true;
    cv.notify_all();
    // The wait gives up the mutex, so the test can take it while the request hangs; the limit ends
    // the handler even if no release comes.
    cv.wait_for(lk, std::chrono::seconds(60), [&] { return release; });
    res.set_content("", "video/mp4");
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread server([&] { srv.listen_after_bind(); });
  {
    Player p;
    OpenResult result = OpenResult::Opened;
    // Open blocks, so it gets its own thread; result is read only after the join.
    std::thread opener([&] { result = p.Open("http://127.0.0.1:" + std::to_string(port) + "/stall", nullptr); });
    bool reached = false;
    {
      std::unique_lock<std::mutex> lk(m);
      // Abort must hit an Open already under way, so the test first waits until the request has
      // reached the server.
      reached = cv.wait_for(lk, std::chrono::seconds(60), [&] { return asked; });
    }
    p.Abort();
    opener.join();
    EXPECT_TRUE(reached);
    EXPECT_EQ(result, OpenResult::Aborted);
  }
  {
    std::lock_guard<std::mutex> lk(m);
    // The handler has to return before the server's thread can be joined.
    release = true;
  }
  cv.notify_all();
  srv.stop();
  server.join();
}

TEST(LocationToUri, PathsBecomeFileUris) {
  EXPECT_EQ(LocationToUri("/v/a b.mp4"), "file:///v/a%20b.mp4");
  EXPECT_EQ(LocationToUri("http://h/x?y=1"), "http://h/x?y=1");
  EXPECT_EQ(LocationToUri("rtsp://h/x"), "rtsp://h/x");
  EXPECT_EQ(LocationToUri("a.mp4"), "file://" + (fs::current_path() / "a.mp4").string());
}

}  // namespace
