// The second video screen in the plug-in test host, on the default theme's
// "VideoScreen2" and "VideoScreen2-OSD" (headless window back end) with the
// real video control playing media made at test time; a loopback server
// answers 404 for the failing address, and one that holds its answer back
// keeps the control quiet while the test reports the control's events
// itself. The display's sums apart, on a table.
#include <cairo.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/screens.h"
#include "interfaces/slider.h"
#include "platform/media/testing.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "players/screens/video_screen2/progress.h"
#include "testing/plugin_host.h"
#include "testing/screen_probe.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using solvan::testing::ScreenControl;
using solvan::testing::ScreenDataText;
using solvan::testing::TempFolder;
using Strings = std::vector<std::string>;

namespace {

const char* const kService = "{9EA6F4B0-F6D3-411F-AB3B-568FF799D189}";

const std::string& PluginsFolder() {
  static TempFolder folder("solvan-video-screen2-plugins");
  static const std::string path = [] {
    std::filesystem::create_directory_symlink(VIDEO_SCREEN2_FOLDER, folder.Path() + "VideoScreen2Service");
    std::filesystem::create_directory_symlink(CLIP_OPENER_FOLDER, folder.Path() + "ClipOpener");
    return folder.Path();
  }();
  return path;
}

TEST(VideoScreen2Progress, TheBarAndTheBufferingText) {
  struct Case {
    Variant current, duration;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {Variant(int32_t{30}), Variant(int32_t{120}), 25.0},
      {Variant(int32_t{30}), Variant(), 3000.0},  // no duration: divided by 1
      {Variant(int32_t{30}), Variant(int32_t{0}), std::nullopt},
      {Variant(), Variant(int32_t{120}), 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(solvan::video_screen2::TimePercent(c.current, c.duration), c.percent);
  EXPECT_EQ(solvan::video_screen2::BufferingText(Variant(int32_t{40})), "Buffering 40 %...");
}

class VideoScreen2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<TempFolder>("solvan-video-screen2-media");
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestVideo(media_->Path() + "long.mp4", 500, 64, 48, &error)) << error;
    std::mt19937 random(7);
    std::ofstream noise(media_->Path() + "noise.mp4", std::ios::binary);
    for (int i = 0; i < 65536; ++i) noise.put(static_cast<char>(random()));
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override {
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true);
    ASSERT_TRUE(host->Load(kService)) << ::testing::PrintToString(host->MainLog());
    host->ClearSent();
  }
  void TearDown() override {
    if (Shown(Screen())) host->Command("BACK");
    host.reset();
  }

  ComPtr<ISolvanScreen> Screen() const { return host->MadeScreen("VideoScreen2"); }
  ComPtr<ISolvanScreen> Display() const { return host->MadeScreen("VideoScreen2-OSD"); }
  static bool Shown(const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL v = VARIANT_FALSE;
    if (screen) OleCheck(screen->get_Visible(&v));
    return v != VARIANT_FALSE;
  }
  std::string Status() const { return ScreenDataText(Display().get(), "current-status"); }
  Strings Subjects() const {
    Strings out;
    for (const auto& m : host->Sent()) out.push_back(m.subject);
    return out;
  }
  // Runs the loop (the control's events, the queue) until the check holds.
  template <class Check>
  bool Until(Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!check()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      solvan::ui::ProcessMessages();
      host->Deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool Dialog() const {
    for (const auto& m : host->Sent())
      if (m.subject == "dialogbox.show") return true;
    return false;
  }
  // The display's button of that action, pressed with OK.
  void Press(const std::string& action) {
    ComPtr<ISolvanMenu> menu = ScreenControl<ISolvanMenu>(Display().get(), "menu");
    const int32_t i = solvan::testing::ActionButtonIndex(menu.get(), action);
    ASSERT_GE(i, 0) << "no button for " << action;
    OleCheck(menu->SetFocus());
    OleCheck(menu->put_SelectedIndex(i));
    host->Command("SELECT");
  }
  void Play(const std::string& file) { host->Send("video2.play-file", {{"file", Variant(file)}}); }

  static std::unique_ptr<TempFolder> media_;
  std::unique_ptr<PluginTestHost> host;
};
std::unique_ptr<TempFolder> VideoScreen2Test::media_;

TEST_F(VideoScreen2Test, AFilePlaysWithEmptyCaptionsAfterTheMusicStops) {
  Play(media_->Path() + "long.mp4");
  ASSERT_TRUE(Shown(Screen()));
  EXPECT_EQ(Subjects(), Strings{"music.stop"});
  EXPECT_EQ(ScreenDataText(Screen().get(), "constant-text"), "");
  EXPECT_EQ(ScreenDataText(Display().get(), "constant-text"), "");
  EXPECT_EQ(ScreenDataText(Display().get(), "current-total-time"), "");
  // Playing: the display comes up with "Pause" on its play button.
  ASSERT_TRUE(Until([&] { return Status() == "Playing"; })) << Status();
  EXPECT_TRUE(Shown(Display()));
  std::string state;
  OleCheck(Display()->get_ActionState("play", &state));
  EXPECT_EQ(state, "pause");
}

TEST_F(VideoScreen2Test, UpAndDownShowAndHideTheDisplayOnce) {
  Play(media_->Path() + "long.mp4");
  ASSERT_TRUE(Until([&] { return Status() == "Playing"; }));
  ASSERT_TRUE(Shown(Display()));
  host->Command("UP");  // shown already: nothing
  EXPECT_TRUE(Shown(Display()));
  host->Command("DOWN");
  EXPECT_FALSE(Shown(Display()));
  host->Command("DOWN");  // hidden already: nothing
  EXPECT_FALSE(Shown(Display()));
  EXPECT_TRUE(Shown(Screen()));
  host->Command("UP");
  EXPECT_TRUE(Shown(Display()));
}

TEST_F(VideoScreen2Test, PauseKeepsTheDisplayAndStopClosesBothScreens) {
  Play(media_->Path() + "long.mp4");
  ASSERT_TRUE(Until([&] { return Status() == "Playing"; }));
  Press("play");
  ASSERT_TRUE(Until([&] { return Status() == "Paused"; })) << Status();
  int32_t timeout = -1;
  OleCheck(Display()->get_Timeout(&timeout));
  EXPECT_EQ(timeout, 0);
  EXPECT_TRUE(Shown(Display()));
  Press("back");
  EXPECT_FALSE(Shown(Screen()));
  EXPECT_FALSE(Shown(Display()));
}

TEST_F(VideoScreen2Test, AVideoThatCannotPlayEndsInTheDialog) {
  httplib::Server server;
  server.Get("/clip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  for (const std::string& file :
       {media_->Path() + "noise.mp4", "http://127.0.0.1:" + std::to_string(port) + "/clip"}) {
    SCOPED_TRACE(file);
    host->ClearSent();
    Play(file);
    ASSERT_TRUE(Until([&] { return Dialog(); }));
    const auto& sent = host->Sent();
    const auto dialog = std::find_if(sent.begin(), sent.end(), [](const auto& m) { return m.subject == "dialogbox.show"; });
    EXPECT_EQ(dialog->Value("caption"), "Unable to play video");
    EXPECT_EQ(dialog->Value("description"),
              "We\u2019re sorry, Orvel! Hearth had trouble accessing and playing the video from the host website. "
              "Please try again or choose another clip.");
    EXPECT_FALSE(Shown(Screen()));
    EXPECT_FALSE(Shown(Display()));
  }
  server.stop();
  serving.join();
}

// A module's screen beneath the video screen, whose one button would play
// the clip again: the keys go to the video screen on top, also once its
// display has closed.
TEST_F(VideoScreen2Test, TheKeysGoToTheVideoScreenAboveAModulesScreen) {
  host.reset();
  // The module's screen stands beside it.
  host = std::make_unique<PluginTestHost>(PluginsFolder(), true, CLIP_OPENER_FOLDER_SOURCE);
  ::setenv("SOLVAN_CLIP_FILE", (media_->Path() + "long.mp4").c_str(), 1);
  ASSERT_TRUE(host->Load("{3C0F7B52-8E4A-4D19-B6A1-72E95D0C4B38}")) << ::testing::PrintToString(host->MainLog());
  ComPtr<ISolvanScreen> opener = host->MadeScreen("clip-opener");
  ASSERT_TRUE(Shown(opener));
  ASSERT_TRUE(host->Load(kService)) << ::testing::PrintToString(host->MainLog());
  host->Command("SELECT");
  ASSERT_TRUE(Until([&] { return Status() == "Playing"; })) << Status();
  ASSERT_TRUE(Shown(Display()));
  EXPECT_FALSE(Shown(opener));
  host->ClearSent();
  for (const char* command : {"DOWN", "SELECT", "DOWN", "UP"}) {
    SCOPED_TRACE(command);
    const bool was_shown = Shown(Display());
    host->Command(command);
    EXPECT_NE(Shown(Display()), was_shown);
    EXPECT_EQ(host->FocusedScreen().get(), Screen().get());
  }
  EXPECT_EQ(Subjects(), Strings{}) << "the module's button played the clip again";
  ::unsetenv("SOLVAN_CLIP_FILE");
}

// The control opening a web address whose server holds its answer back: it
// has reported "rendering" and reports nothing more, so the events the test
// sends in the control's name are the only ones the service sees.
class VideoScreen2HeldTest : public VideoScreen2Test {
 protected:
  void SetUp() override {
    VideoScreen2Test::SetUp();
    server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lk(m_);
      asked_ = true;
      cv_.wait_for(lk, std::chrono::seconds(60), [&] { return release_; });
      res.status = 404;
    });
    const int port = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    Play("http://127.0.0.1:" + std::to_string(port) + "/held");
    ASSERT_TRUE(Until([&] {
      std::lock_guard<std::mutex> lk(m_);
      return asked_ && Status() == "Connecting";
    }));
  }
  void TearDown() override {
    if (Shown(Screen())) host->Command("BACK");
    {
      std::lock_guard<std::mutex> lk(m_);
      release_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (serving_.joinable()) serving_.join();
    host.reset();
  }

  void Event(const std::string& name, solvan::kit::MessageValues values) {
    host->SendControlEvent(Screen().get(), "video", "control.video." + name, values);
  }
  void Time(std::optional<int32_t> current_sec, std::optional<int32_t> duration_sec) {
    // An absent value is an empty one.
    const auto value = [](std::optional<int32_t> v) { return v ? Variant(*v) : Variant(); };
    Event("time", {{"current", Variant("0:30")},
                   {"duration", Variant("2:00")},
                   {"current-sec", value(current_sec)},
                   {"duration-sec", value(duration_sec)}});
  }
  double Bar() const {
    double position = -1;
    OleCheck(ScreenControl<ISolvanSlider>(Display().get(), "progress-bar")->get_Position(&position));
    return position;
  }
  int32_t Timeout() const {
    int32_t seconds = 0;
    OleCheck(Display()->get_Timeout(&seconds));
    return seconds;
  }
  // Whether the control has reported that it stopped.
  bool Stopped() const {
    const std::vector<std::string> log = host->DebugLog();
    for (size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].starts_with("RECEIVE : control.video.play-state : FROM video") && log[i + 1] == "  state = stop")
        return true;
    return false;
  }

 private:
  httplib::Server server_;
  std::thread serving_;
  std::mutex m_;
  std::condition_variable cv_;
  bool asked_ = false, release_ = false;
};

TEST_F(VideoScreen2HeldTest, TheFirstBufferingReportShowsTheDisplayOnceForEightSeconds) {
  ASSERT_FALSE(Shown(Display()));
  Event("buffering", {{"percent", Variant(int32_t{40})}});
  EXPECT_TRUE(Shown(Display()));
  EXPECT_EQ(Timeout(), -8);
  EXPECT_EQ(ScreenDataText(Display().get(), "current-total-time"), "Buffering 40 %...");
  EXPECT_EQ(Bar(), 40);
  // Gone by its time-out: later reports update it but leave it closed.
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(Display()->Close(VARIANT_TRUE, &closed));
  Event("buffering", {{"percent", Variant(int32_t{70})}});
  EXPECT_FALSE(Shown(Display()));
  EXPECT_EQ(ScreenDataText(Display().get(), "current-total-time"), "Buffering 70 %...");
  EXPECT_EQ(Bar(), 70);
  EXPECT_TRUE(Shown(Screen()));
}

TEST_F(VideoScreen2HeldTest, TheBarStaysWithinTheSlidersRange) {
  struct Case {
    std::optional<int32_t> current, duration;
    double bar;
  };
  // Each from a bar at 25 (30 of 120); the slider runs from 0 to 100.
  const Case cases[] = {
      {30, 120, 25},
      {30, std::nullopt, 100},  // 100 x 30 seconds, held at the top
      {0, std::nullopt, 0},
      {-30, 120, 0},  // held at the bottom
      {30, 0, 25},    // no share of nothing: unchanged
      {std::nullopt, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.current) + " of " + ::testing::PrintToString(c.duration));
    Time(30, 120);
    ASSERT_EQ(Bar(), 25);
    Time(c.current, c.duration);
    EXPECT_EQ(Bar(), c.bar);
    EXPECT_EQ(ScreenDataText(Display().get(), "current-total-time"), "0:30/2:00");
  }
}

TEST_F(VideoScreen2HeldTest, AfterLeavingTheScreenTheNextEventStopsTheVideo) {
  Time(30, 120);
  EXPECT_FALSE(Stopped()) << "on the screen the video goes on";
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(Screen()->Close(VARIANT_TRUE, &closed));
  EXPECT_FALSE(Stopped()) << "leaving alone does not stop it";
  Time(31, 120);
  EXPECT_TRUE(Until([&] { return Stopped(); }));
}

// DISPLAY toggles the control's stretch: the 4:3 video fills the height of
// the screen below the caption, then shows at its own size in the middle,
// then fills it again.
TEST_F(VideoScreen2Test, DisplayTogglesTheStretch) {
  Play(media_->Path() + "long.mp4");
  ASSERT_TRUE(Until([&] { return Status() == "Playing"; }));
  int32_t handle = 0;
  OleCheck(Screen()->get_WindowHandle(&handle));
  solvan::ui::Form* form = solvan::ui::FormOfHandle(static_cast<uint32_t>(handle));
  ASSERT_NE(form, nullptr);
  // Whether the picture reaches a column, after a repaint: the rest is black
  // or clear.
  const auto covered = [&](int x) {
    form->Invalidate();
    form->PaintPending();
    cairo_surface_t* surface = form->Surface();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
      if ((reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface))[x] &
           0xFFFFFFu) != 0)
        return true;
    return false;
  };
  const int w = cairo_image_surface_get_width(form->Surface()), h = cairo_image_surface_get_height(form->Surface());
  // Within the stretched picture's width (over 4/3 x 0.9 h) and outside the small one.
  const int side = w / 2 - h / 2;
  ASSERT_TRUE(Until([&] { return covered(side) && covered(w / 2); }));
  host->Command("DISPLAY");
  ASSERT_TRUE(Until([&] { return !covered(side) && covered(w / 2); }));
  host->Command("DISPLAY");
  ASSERT_TRUE(Until([&] { return covered(side); }));
}

}  // namespace
