// The video window on a virtual X server: a window made by the test is the
// panel, the renderer's sink shows the video in a window inside it, and full
// screen covers the main window's monitor and comes back.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/objects/item.h"
#include "platform/media/testing.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "platform/ui/window_options.h"
#include "players/video/window/video_form.h"
#include "testing/missing_tool.h"
#include "testing/temp_folder.h"

using solvan::oleauto::Variant;
using solvan::ui::Rect;

namespace {

TEST(VideoWindowDisplay, TheVideoPlaysInThePanelAndGoesFullScreen) {
  if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
  solvan::testing::TempFolder folder("solvan-video-display");
  std::string error;
  ASSERT_TRUE(solvan::media::MakeTestVideo(folder.File("bars.mp4"), 75, 160, 120, &error)) << error;

  solvan::ui::Form main;
  main.SetBounds({0, 0, 800, 600});
  main.Show();
  main.Update();
  const Rect panel{40, 30, 320, 240};
  const uint32_t handle = main.CreateNativeChild(panel);
  ASSERT_NE(handle, 0u);

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  TVideoForm::TOptions options;
  options.audio_output = solvan::media::kNullAudioOutput;
  TVideoForm form(nullptr, options);
  std::vector<std::string> events;
  form.OnCustomVideoEvent = [&](TVideoForm*, const std::string& m, const std::string& c) {
    events.push_back(m + " " + c);
  };
  form.OnFullscreenLost = [&](TVideoForm*) { events.push_back("fullscreen-lost"); };
  form.MainWindow = &main;
  form.RendererChoice = 1;
  const solvan::ui::Point origin = main.FormToScreen({panel.x, panel.y});
  form.SetVideoWindow(handle, {origin.x, origin.y, panel.width, panel.height});
  auto message = TDictionary::CreateCounted();
  message->SetValue("file", Variant(folder.File("bars.mp4")));
  form.AddToQueue(message.get());
  form.SetQueuePosition(1);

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

}  // namespace
