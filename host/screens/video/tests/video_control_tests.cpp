// The video control on a headless screen: its interface and messages drive
// a real core playing a generated file; events come back as control messages.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/screens/video/video_control.h"
#include "host/screens/video/video_core.h"
#include "interfaces/screens.h"
#include "platform/media/testing.h"
#include "platform/ui/application.h"
#include "testing/temp_folder.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;
namespace fs = std::filesystem;

namespace {

// Puts one video control on a test screen and records the messages it posts. Commands take effect
// while the loop runs, so a test sends one, waits for its event and compares the recorded list
// only after Settle.
class VideoControlTest : public ControlsTest {
 protected:
  static void SetUpTestSuite() {
    ControlsTest::SetUpTestSuite();
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-videoctl");
    dir_ = std::filesystem::path(folder_->Path()).parent_path().string();
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestVideo(dir_ + "/bars.mp4", 75, 320, 240, &error)) << error;
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // The video fills a buffered screen root, as on a screen; themed, over a
  // theme whose one image format stretches.
  TVideoControl* Make(std::initializer_list<std::pair<const char*, const char*>> props = {}, bool themed = false) {
    // The root and the control both cover the whole 320 x 180 screen, so form pixels and control
    // pixels have the same coordinates.
    root = AddRoot(screen, {0, 0, 320, 180});
    if (themed) theme = std::make_unique<TTheme>("<image_formats><full mode=\"stretch\"/></image_formats>");
    video = AddThemed<TVideoControl>(screen, themed ? theme->stack.get() : nullptr, root, {0, 0, 320, 180}, Props(props));
    intf = ComPtr<ISolvanControl>(video->Intf()).As<ISolvanVideo>();
    return video;
  }

  // Collects the control's messages as "event:detail" while the loop runs.
  void Pump() {
    solvan::ui::ProcessMessages();
    const auto posted = screen.TakePosted();
    // The texts in posted and the messages in screen.last are read in step, by the same index. The
    // subject is the part of the text before '>'.
    for (size_t i = 0; i < posted.size(); ++i) {
      const std::string subject = posted[i].substr(0, posted[i].find('>'));
      if (subject.rfind("control.video.", 0) != 0) continue;
      // 14 is the length of "control.video.", so "control.video.play-state" becomes "play-state".
      const std::string event = subject.substr(14);
      ISolvanMessage* m = screen.last[i].get();
      std::string detail;
      // With both values present the error wins, being looked at last. A message with neither,
      // such as "time", is recorded by its bare event name.
      for (const char* name : {"state", "error"})
        if (!Text(m, name).empty()) detail = Text(m, name);
      events.push_back(detail.empty() ? event : event + ":" + detail);
    }
  }
  // Searches the whole record, not just what arrives from now on. To wait for a second event of
  // the same name a test must clear events first, or the old one satisfies it at once.
  bool WaitFor(const std::string& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      Pump();
      if (std::find(events.begin(), events.end(), event) != events.end()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs for the full span whatever arrives, which a check that something does not come needs.
  void PumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  // Lets every event of the commands so far arrive: a load without a file
  // answers with its error after them.
  void Settle() {
    // The error text serves as an end mark. It is erased again, so comparisons of the whole list
    // see only the events of the test.
    ComPtr<TDictionary> empty = TDictionary::CreateCounted();
    empty->SetValue("file", Variant(""));
    video->SendCoreCommand("load", empty.get());
    ASSERT_TRUE(WaitFor("error:Invalid file name in load command"));
    events.erase(std::remove(events.begin(), events.end(), "error:Invalid file name in load command"), events.end());
  }
  uint32_t Pixel(int x, int y) {
    // Pending painting is done first, so that the pixel read shows the control's present state.
    screen.form.PaintPending();
    return FormPixel(screen.form, x, y);
  }

  static inline std::unique_ptr<solvan::testing::TempFolder> folder_;
  static inline std::string dir_;
  // Members are destroyed in reverse order, so standing before screen is what keeps the theme
  // alive longer.
  std::unique_ptr<TTheme> theme;  // outlives the controls of the screen
  TTestScreen screen{{0, 0, 320, 180}};
  TBaseControl* root = nullptr;
  TVideoControl* video = nullptr;
  ComPtr<ISolvanVideo> intf;
  std::vector<std::string> events;
};

// The core is made only when a file is given. Until then the interface calls succeed without one,
// a load without values included, and the message is still passed on.
TEST_F(VideoControlTest, CallsBeforeTheFirstFileDoNothing) {
  Make();
  OleCheck(intf->Play());
  OleCheck(intf->Pause());
  OleCheck(intf->PlayPause());
  OleCheck(intf->Stop());
  OleCheck(intf->SendCommand("load", nullptr));
  EXPECT_TRUE(video->HandleMessage(nullptr, NewMessage("control.play").get()));
  EXPECT_EQ(video->Core(), nullptr);
  Pump();
  EXPECT_TRUE(events.empty());
}

TEST_F(VideoControlTest, PlayFileLoadsAndTheMessagePlays) {
  Make();
  OleCheck(intf->PlayFile(dir_ + "/bars.mp4"));
  ASSERT_TRUE(WaitFor("play-state:rendered"));
  // Needed before comparing the whole list: an unexpected event still on its way would otherwise
  // be missed.
  Settle();
  EXPECT_EQ(events, (std::vector<std::string>{"play-state:rendering", "video-position", "play-state:rendered"}));
  EXPECT_EQ(video->Core()->GetState(), vsRendered);

  events.clear();
  // Unlike PlayFile, which stops at "rendered", this message also starts playing: no play command
  // follows, yet "play" is awaited.
  ComPtr<ISolvanMessage> m = NewMessage("control.play-file");
  OleCheck(m->put_Values(Variant("file"), Variant(dir_ + "/bars.mp4")));
  EXPECT_TRUE(video->HandleMessage(nullptr, m.get()));  // always passed on
  ASSERT_TRUE(WaitFor("play-state:play"));
  ASSERT_TRUE(WaitFor("time"));  // the poll timer's

  // PlayPause pauses while playing and plays again when paused; paused, no time comes.
  OleCheck(intf->PlayPause());
  ASSERT_TRUE(WaitFor("play-state:pause"));
  // Drops the "time" events from before the pause, so that any found after the 800 ms came while
  // paused.
  events.clear();
  PumpFor(std::chrono::milliseconds(800));
  EXPECT_FALSE(Has("time"));
  OleCheck(intf->PlayPause());
  events.clear();
  ASSERT_TRUE(WaitFor("play-state:play"));
  EXPECT_TRUE(video->HandleMessage(nullptr, NewMessage("control.stop").get()));
  ASSERT_TRUE(WaitFor("play-state:stop"));
  EXPECT_NE(video->Core(), nullptr);  // Stop keeps the core
}

TEST_F(VideoControlTest, NoTimeWithSendTimeOff) {
  Make({{"send_time", "false"}});
  OleCheck(intf->PlayFile(dir_ + "/bars.mp4"));
  OleCheck(intf->Play());
  ASSERT_TRUE(WaitFor("play-state:play"));
  PumpFor(std::chrono::milliseconds(800));  // two turns of the poll timer
  // Asks for the time directly as well, so the test does not rest on the timer having fired;
  // Settle then lets a wrongly sent "time" arrive.
  video->Core()->Poll();
  Settle();
  EXPECT_FALSE(Has("time"));
}

TEST_F(VideoControlTest, LoadingPictureShowsUntilPlaying) {
  TPictureFile red(8, 8, 0xFFFF0000);
  // "full" is the one format of the test theme and stretches, which is why the 8 x 8 picture
  // reaches the far corner below.
  Make({{"loading_image", red.Path().c_str()}, {"loading_image_format", "full"}}, true);
  EXPECT_EQ(Pixel(2, 2), 0xFF000000u);  // black before anything plays
  OleCheck(intf->PlayFile(dir_ + "/bars.mp4"));
  ASSERT_TRUE(WaitFor("play-state:rendered"));
  Settle();
  EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(Pixel(318, 178), 0xFFFF0000u);  // stretched over the whole control
  OleCheck(intf->Play());
  ASSERT_TRUE(WaitFor("play-state:play"));
  Settle();
  // The video fills the middle (stretched to 240 x 180); black beside it.
  EXPECT_EQ(Pixel(2, 2), 0xFF000000u);
  // The 320 x 240 video is scaled by 180/240 to 240 x 180 and starts at x = 40. So x = 2 lies in
  // the left bar and (160, 90) inside the video, where neither the picture's red nor black may
  // show.
  EXPECT_NE(Pixel(160, 90), 0xFFFF0000u);
  EXPECT_NE(Pixel(160, 90), 0xFF000000u);
}

// With a format name the theme does not have, the picture is not drawn and the control stays
// black, though the file itself loads.
TEST_F(VideoControlTest, LoadingPictureNeedsAFormatOfTheTheme) {
  TPictureFile red(8, 8, 0xFFFF0000);
  Make({{"loading_image", red.Path().c_str()}, {"loading_image_format", "nosuch"}}, true);
  OleCheck(intf->PlayFile(dir_ + "/bars.mp4"));
  ASSERT_TRUE(WaitFor("play-state:rendered"));
  Settle();
  EXPECT_EQ(Pixel(2, 2), 0xFF000000u);
}

TEST_F(VideoControlTest, WithoutBlackTheBackgroundStays) {
  Make({{"black", "false"}});
  root->SetBackgroundColor(0xFF0000FF);
  screen.form.Invalidate();
  EXPECT_EQ(Pixel(2, 2), 0xFF0000FFu);
}

TEST_F(VideoControlTest, StopWhileAWebVideoOpensEndsQuietly) {
  // A server that holds the answer back: the header check stalls.
  httplib::Server srv;
  // Guards asked and release, which the server's thread and the test both use.
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, release = false;
  srv.Get("/v", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lk(m);
    asked = true;
    // The wait gives up the mutex, so the test can read asked meanwhile. The 60 s limit lets the
    // handler end even if the test fails early.
    cv.wait_for(lk, std::chrono::seconds(60), [&] { return release; });
    res.status = 404;
  });
  // Binding comes before the thread starts, so the port is known for the address and connections
  // are accepted from then on.
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread server([&] { srv.listen_after_bind(); });
  Make();
  OleCheck(intf->PlayFile("http://127.0.0.1:" + std::to_string(port) + "/v"));
  ASSERT_TRUE(WaitFor("play-state:rendering"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Stop must come after the request has reached the server; sent earlier, it would not meet a
  // header check under way.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (asked) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  OleCheck(intf->Stop());
  ASSERT_TRUE(WaitFor("play-state:stop"));
  Settle();
  // The exact list shows that the interrupted check adds neither an error nor "rendered".
  EXPECT_EQ(events, (std::vector<std::string>{"play-state:rendering", "play-state:stop"}));
  {
    // The held handler must be let go before the server is stopped and joined, or the join could
    // last until its 60 s are over.
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  srv.stop();
  server.join();
}

}  // namespace
