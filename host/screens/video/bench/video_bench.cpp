// The video core against a bare playbin into the same frame sink, side by
// side in one run: time from the load command to "rendered" (the first
// picture stands ready then), and CPU time per second of playback.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/screens/video/video_core.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/ui/control.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

using clock_type = std::chrono::steady_clock;

// Takes the vector by value, so sorting leaves the caller's samples in their order. With the seven
// samples main collects it returns index 3, the fourth smallest, and one slow run cannot shift it
// far; an even count would give the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct CoreRun {
  bool ok = false;
  double open_seconds = 0, play_seconds = 0, play_cpu_seconds = 0;
};

// Uses a new window and core per call, and the window, declared first, outlives the core. With
// play set it measures the clip from the play command until the core reports "stop" by itself.
CoreRun RunCore(const std::string& file, bool play) {
  CoreRun run;
  solvan::ui::Control window;
  window.SetBounds({0, 0, 1280, 720});
  TVideoCore core(&window);
  std::string state;
  core.SetEventCallback([&](const std::string& subject, TDictionary* values) {
    if (subject == "play-state") state = VariantToString(values->GetValue("state"));
  });
  // Compares with the latest state only, since the callback overwrites it at each play-state
  // event.
  auto wait = [&](const char* wanted) {
    // Blocks in the loop as the program does; the heartbeat only bounds the wait.
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    const guint heartbeat = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (state != wanted && clock_type::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // The timer would otherwise go on firing every 100 ms, as its callback asks to continue, and
    // add wake-ups to the figures taken later.
    g_source_remove(heartbeat);
    return state == wanted;
  };
  // Starts after the window and core exist, so building them is not part of the open time.
  const auto start = clock_type::now();
  ComPtr<TDictionary> v = TDictionary::CreateCounted();
  v->SetValue("file", Variant(file));
  core.PostCommand("load", v.get());
  run.ok = wait("rendered");
  run.open_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (run.ok && play) {
    const double cpu = solvan::media::ProcessCpuSeconds();
    const auto t = clock_type::now();
    core.PostCommand("play");
    run.ok = wait("play") && wait("stop");
    run.play_seconds = std::chrono::duration<double>(clock_type::now() - t).count();
    run.play_cpu_seconds = solvan::media::ProcessCpuSeconds() - cpu;
  }
  return run;
}

}  // namespace

int main() {
  const solvan::testing::TempFolder temp("solvan-video-bench");
  const std::string dir = temp.Dir(), file = dir + "/clip.mp4";
  std::string error;
  if (!solvan::media::MakeTestVideo(file, 125, 1280, 720, &error)) {
    std::fprintf(stderr, "cannot make the clip: %s\n", error.c_str());
    return 1;
  }
  const std::string uri = solvan::media::LocationToUri(file);
  solvan::media::RunBarePlaybin(uri, false);  // loads the plug-ins once for both
  std::vector<double> core_open, bare_open;
  // Core and playbin take turns, so that a change in the machine's load falls on both sets of
  // samples.
  for (int i = 0; i < 7; ++i) {
    CoreRun c = RunCore(file, false);
    solvan::media::BareRun b = solvan::media::RunBarePlaybin(uri, false);
    if (!c.ok || !b.ok) return 1;
    core_open.push_back(c.open_seconds);
    bare_open.push_back(b.open_seconds);
  }
  CoreRun c = RunCore(file, true);
  solvan::media::BareRun b = solvan::media::RunBarePlaybin(uri, true);
  if (!c.ok || !b.ok) return 1;
  const double co = Median(core_open), bo = Median(bare_open);
  // Dividing by elapsed time makes runs of slightly different length comparable: 0.5 s of CPU over
  // 5 s gives 0.1.
  const double cc = c.play_cpu_seconds / c.play_seconds, bc = b.play_cpu_seconds / b.play_seconds;
  std::printf("load to first picture (rendered): core %.1f ms, bare playbin %.1f ms, ratio %.2f (goal <= 1.2)\n",
              co * 1e3, bo * 1e3, co / bo);
  std::printf("CPU per second of 720p playback: core %.3f s, bare playbin %.3f s, ratio %.2f (goal <= 1.1)\n", cc, bc,
              cc / bc);
  // The goals are only printed; the exit code tells whether the clip was made and the runs
  // completed.
  return 0;
}
