// The video window's start of an item against a bare playbin prerolling the
// same file, side by side in one run: SetQueuePosition up to the first
// picture of a local H.264 file, and PlayNext up to the next item's first
// picture (the previous graph torn down first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "platform/media/testing.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "platform/ui/clock.h"
#include "players/video/window/video_form.h"
#include "testing/temp_folder.h"

namespace {

using clock_type = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds of `step` on a window whose queue holds the files; -1 when the
// item did not start.
template <typename Step>
double Timed(const std::vector<std::string>& files, Step step) {
  TVideoForm::TOptions options;
  options.audio_output = solvan::media::kNullAudioOutput;
  TVideoForm form(nullptr, options);
  form.SetVideoWindow(1, {0, 0, 640, 360});
  for (const auto& f : files) {
    auto message = TDictionary::CreateCounted();
    message->SetValue("file", solvan::oleauto::Variant(f));
    form.AddToQueue(message.get());
  }
  const double seconds = step(form);
  return form.CurrentPlayState() == TVideoForm::Playing ? seconds : -1;
}

double Seconds(clock_type::time_point start) { return std::chrono::duration<double>(clock_type::now() - start).count(); }

}  // namespace

int main() {
  unsetenv("DISPLAY");  // both sides paint into the frame sink
  // Items are served through the suite's type library.
  solvan::registry::ScopedTestRegistry registry;
  if (FAILED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB))) {
    std::fprintf(stderr, "the type library does not register\n");
    return 1;
  }
  solvan::ui::ManualClock manual;
  solvan::ui::ScopedClock scoped(manual);
  solvan::testing::TempFolder folder("solvan-window-bench");
  const std::string first = folder.File("first.mp4"), second = folder.File("second.mp4");
  std::string error;
  for (const auto& f : {first, second})
    if (!solvan::media::MakeTestVideo(f, 30 * 25, 640, 360, &error)) {
      std::fprintf(stderr, "test video: %s\n", error.c_str());
      return 1;
    }
  const std::string first_uri = solvan::media::LocationToUri(first), second_uri = solvan::media::LocationToUri(second);
  solvan::media::RunBarePlaybin(first_uri, false);  // loads the plug-ins once for both
  std::vector<double> start, next, bare_first, bare_second;
  for (int round = 0; round < 7; ++round) {
    start.push_back(Timed({first}, [](TVideoForm& form) {
      const auto t = clock_type::now();
      form.SetQueuePosition(1);
      return Seconds(t);
    }));
    next.push_back(Timed({first, second}, [](TVideoForm& form) {
      form.SetQueuePosition(1);
      const auto t = clock_type::now();
      form.PlayNext();
      return Seconds(t);
    }));
    const auto a = solvan::media::RunBarePlaybin(first_uri, false);
    const auto b = solvan::media::RunBarePlaybin(second_uri, false);
    bare_first.push_back(a.ok ? a.open_seconds : -1);
    bare_second.push_back(b.ok ? b.open_seconds : -1);
  }
  for (const auto* v : {&start, &next, &bare_first, &bare_second})
    if (*std::min_element(v->begin(), v->end()) < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
  const double s = Median(start), n = Median(next), bf = Median(bare_first), bs = Median(bare_second);
  std::printf("to the first picture, median of 7: SetQueuePosition %.3f s, bare playbin %.3f s, ratio %.2f (goal <= 1.2)\n",
              s, bf, s / bf);
  std::printf("to the next item's first picture: PlayNext %.3f s, bare playbin %.3f s, ratio %.2f (goal <= 1.3)\n", n,
              bs, n / bs);
  return 0;
}
