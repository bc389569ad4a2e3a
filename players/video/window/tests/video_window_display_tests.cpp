// The video window on a virtual X server: a window made by the test is the
// panel, the renderer's sink shows the video in a window inside it, and full
// screen covers the main window's monitor and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/objects/item.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "platform/ui/window_options.h"
#include "players/video/window/video_form.h"
#include "testing/missing_tool.h"
#include "testing/temp_folder.h"

// Last: Xlib's macros (None, Bool, Status) would rename the test library's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using solvan::oleauto::Variant;
using solvan::ui::Rect;

namespace {

// The main window shown, with a native child of it as the panel.
uint32_t ShowPanel(solvan::ui::Form& main, const Rect& bounds, const Rect& panel) {
  main.SetBounds(bounds);
  main.Show();
  main.Update();
  return main.CreateNativeChild(panel);
}

TVideoForm::TOptions NullSound() {
  TVideoForm::TOptions options;
  options.audio_output = solvan::media::kNullAudioOutput;
  return options;
}

// The form shows the file in the panel of the main window, through plain X
// images; answers where the panel stands on the screen.
solvan::ui::Point PlayInPanel(TVideoForm& form, solvan::ui::Form& main, uint32_t handle, const Rect& panel,
                              const std::string& file) {
  form.RendererChoice = 1;
  const solvan::ui::Point origin = main.FormToScreen({panel.x, panel.y});
  form.SetVideoWindow(handle, {origin.x, origin.y, panel.width, panel.height});
  auto message = TDictionary::CreateCounted();
  message->SetValue("file", Variant(file));
  form.AddToQueue(message.get());
  form.SetQueuePosition(1);
  return origin;
}

TEST(VideoWindowDisplay, TheVideoPlaysInThePanelAndGoesFullScreen) {
  if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
  solvan::testing::TempFolder folder("solvan-video-display");
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestVideo(folder.File("bars.mp4"), 75, 160, 120, &error)) << error;

  solvan::ui::Form main;
  const Rect panel{40, 30, 320, 240};
  const uint32_t handle = ShowPanel(main, {0, 0, 800, 600}, panel);
  ASSERT_NE(handle, 0u);

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  TVideoForm form(nullptr, NullSound());
  std::vector<std::string> events;
  form.OnCustomVideoEvent = [&](TVideoForm*, const std::string& m, const std::string& c) {
    events.push_back(m + " " + c);
  };
  form.OnFullscreenLost = [&](TVideoForm*) { events.push_back("fullscreen-lost"); };
  form.MainWindow = &main;
  const solvan::ui::Point origin = PlayInPanel(form, main, handle, panel, folder.File("bars.mp4"));

  ASSERT_EQ(form.CurrentPlayState(), TVideoForm::Playing);
  ASSERT_NE(form.Graph(), nullptr);
  EXPECT_EQ(form.Graph()->VideoSinkName(), "ximagesink");
  const auto elements = form.Graph()->Elements();
  EXPECT_TRUE(std::any_of(elements.begin(), elements.end(), [](const solvan::media::ElementInfo& e) {
    return e.name == "Video Renderer" && e.factory == "ximagesink";
  }));
  EXPECT_EQ(form.RendererSeen(), TVideoForm::TRendererSeen::VMR7);
  EXPECT_TRUE(std::find(events.begin(), events.end(), "video.event.render-complete complete") != events.end());
  ASSERT_TRUE(form.HasVideoWindow());
  EXPECT_EQ(form.VideoRect(), (Rect{0, 0, 320, 240}));

  // Full screen: the monitor holding the main window, in panel coordinates.
  const auto monitors = solvan::ui::Monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(form.SetFullscreenMode(true));
  EXPECT_EQ(form.VideoRect(), monitors.front().bounds.Offset(-origin.x, -origin.y));
  events.clear();
  EXPECT_TRUE(form.SetFullscreenMode(false));
  EXPECT_EQ(form.VideoRect(), (Rect{0, 0, 320, 240}));
  EXPECT_EQ(events, std::vector<std::string>{"fullscreen-lost"});
  // A second monitor that the display lacks leaves the panel's target.
  form.MonitorDisplayNumber = 2;
  form.SetWindowBounds(0, 0, 320, 240);
  EXPECT_EQ(form.TargetRect(), (Rect{0, 0, 320, 240}));
  form.CloseInterfaces();
  main.DestroyNativeChild(handle);
}

// The pointer over a menu: moving onto a button selects it, a press
// activates it. The panel has the disc's size, so its pixels are the disc's.
TEST(VideoWindowDisplay, ThePointerSelectsAMenuButtonAndAPressActivatesIt) {
  if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
  if (std::system("command -v xdotool >/dev/null") != 0) SOLVAN_MISSING_TOOL("xdotool");
  solvan::testing::TempFolder folder("solvan-video-display-dvd");
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestDvd(folder.Dir(), &error)) << error;

  solvan::ui::Form main;
  const Rect panel{20, 20, 720, 576};
  const uint32_t handle = ShowPanel(main, {0, 0, 800, 640}, panel);
  ASSERT_NE(handle, 0u);
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  TVideoForm form(nullptr, NullSound());
  std::vector<std::string> titles;
  form.OnDVDTitleChanged = [&](TVideoForm*, int32_t t) { titles.push_back(std::to_string(t)); };
  form.RendererChoice = 1;
  const solvan::ui::Point origin = main.FormToScreen({panel.x, panel.y});
  form.SetVideoWindow(handle, {origin.x, origin.y, panel.width, panel.height});
  auto message = TDictionary::CreateCounted();
  message->SetValue("path", Variant(folder.File("DVD")));
  form.PlayDVD(message.get());
  form.SetQueuePosition(1);
  auto& loop = solvan::loop::MessageLoop::Instance();
  ASSERT_TRUE(loop.RunUntil([&] { return form.ButtonState() == 1; }, 30000));
  ASSERT_NE(form.DVDControl(), nullptr);
  EXPECT_EQ(form.DVDControl()->CurrentButton(), 1);
  // The second button stands at (420, 400) to (620, 480) of the picture.
  for (int x : {510, 520}) {
    const std::string move = "xdotool mousemove " + std::to_string(origin.x + x) + " " + std::to_string(origin.y + 440);
    ASSERT_EQ(std::system(move.c_str()), 0);
  }
  EXPECT_TRUE(loop.RunUntil([&] { return form.DVDControl() && form.DVDControl()->CurrentButton() == 2; }, 30000));
  // A press over the picture arrives as the layer's button event.
  form.OnMouseDown(520, 440);
  EXPECT_TRUE(loop.RunUntil([&] { return std::find(titles.begin(), titles.end(), "2") != titles.end(); }, 30000));
}

// The destination is the picture's place on the screen: forced to 4:3 in a
// 640 x 360 panel, a red picture covers (80, 0, 480, 360) and nothing beside.
TEST(VideoWindowDisplay, AForcedFourByThreePictureStandsInTheMiddleOfAWidePanel) {
  if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
  solvan::testing::TempFolder folder("solvan-video-display-aspect");
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestVideo(folder.File("red.mp4"), 250, 64, 36, &error, 1, 1, "red")) << error;
  solvan::ui::Form main;
  const Rect panel{0, 0, 640, 360};
  const uint32_t handle = ShowPanel(main, {0, 0, 700, 420}, panel);
  ASSERT_NE(handle, 0u);
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  auto red_at = [&](int px, int py) {
    XImage* image = XGetImage(x, handle, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return (pixel >> 16) > 0xC0 && (pixel >> 8 & 0xFF) < 0x40 && (pixel & 0xFF) < 0x40;
  };

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  TVideoForm form(nullptr, NullSound());
  form.VideoAspectRatio = TVideoForm::Force4x3;
  PlayInPanel(form, main, handle, panel, folder.File("red.mp4"));
  ASSERT_TRUE(form.HasVideoWindow());
  EXPECT_EQ(form.DestinationRect(), (Rect{80, 0, 480, 360}));
  // The sink draws on its own thread.
  auto& loop = solvan::loop::MessageLoop::Instance();
  EXPECT_TRUE(loop.RunUntil([&] { return red_at(82, 180); }, 30000));
  for (auto [px, py] : {std::pair{557, 180}, {320, 1}, {320, 358}}) EXPECT_TRUE(red_at(px, py)) << px << "," << py;
  for (auto [px, py] : {std::pair{77, 180}, {563, 180}, {5, 5}, {635, 355}}) EXPECT_FALSE(red_at(px, py)) << px << "," << py;
  form.CloseInterfaces();
  XCloseDisplay(x);
  main.DestroyNativeChild(handle);
}

}  // namespace
