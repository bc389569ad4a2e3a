// The pause-and-step emulation of fast forward at 8x, 16x and 32x over a
// 10-minute stub (a finished buffer over one generated multiplex), against a
// bare playbin making the same seeks every 500 ms on the same bytes, side by
// side in one run: CPU per second of stepping and the position error after
// each step. Then one position tick of the graph beside a bare position query.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/ui/clock.h"
#include "tv/player/graph/sbe_tv_player.h"
#include "tv/tuner/timeshift/time_shift_files.h"

using namespace solvan::tv::player;

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int kSteps = 20;
constexpr int kStartSeconds = 10;

struct StepRun {
  bool ok = false;
  double cpu_per_second = 0;
  double mean_error_s = 0;
};

double MeanError(const std::vector<int64_t>& positions, int64_t start, int64_t step) {
  double sum = 0;
  for (size_t i = 0; i < positions.size(); ++i)
    sum += std::abs(static_cast<double>(positions[i] - (start + static_cast<int64_t>(i + 1) * step))) / kSecond;
  return positions.empty() ? 0 : sum / positions.size();
}

// The graph's emulation: the step timer moved on a hand-driven clock at the
// same real 500-ms beats as the reference, so both make the same seeks.
StepRun GraphSteps(const std::string& stub, int rate) {
  StepRun run;
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  auto player = TSBETVPlayer::Create(nullptr);
  if (!player) return run;
  player->RendererKind = 5;
  player->AudioRenderer = solvan::media::kNullAudioOutput;
  player->TrickPlayMode = 1;
  player->OpenFile(stub, true, kStartSeconds);
  player->FastForward(rate);
  const int64_t step = player->TrickPlayStep() * kSecond;
  const int64_t start = player->Pipeline()->Position().value_or(0);
  std::vector<int64_t> positions;
  const auto began = std::chrono::steady_clock::now();
  const double cpu = solvan::media::ProcessCpuSeconds();
  for (int i = 1; i <= kSteps; ++i) {
    std::this_thread::sleep_until(began + std::chrono::milliseconds(i * 500));
    clock.Advance(500);
    solvan::loop::MessageLoop::Instance().RunPending();
    positions.push_back(player->Pipeline()->Position().value_or(-1));
  }
  const double cpu_seconds = solvan::media::ProcessCpuSeconds() - cpu;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.cpu_per_second = cpu_seconds / wall;
  run.mean_error_s = MeanError(positions, start, step);
  run.ok = std::none_of(positions.begin(), positions.end(), [](int64_t p) { return p < 0; });
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The graph's position tick on a playing stub, median of count, in microseconds.
double TickMicros(const std::string& stub, int count) {
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped(clock);
  auto player = TSBETVPlayer::Create(nullptr);
  if (!player) return -1;
  player->RendererKind = 5;
  player->AudioRenderer = solvan::media::kNullAudioOutput;
  player->OpenFile(stub, true, kStartSeconds);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    player->OnPositionTimer();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(times);
}

}  // namespace

int main() {
  solvan::loop::MessageLoop::Instance();
  // The stream takes minutes to make: it is kept for the next run.
  const std::string cache = (std::filesystem::temp_directory_path() / "solvan-trick-play-stream/").string();
  std::filesystem::create_directories(cache);
  const std::string file = cache + "ten-minutes.ts";
  std::string error;
  if (!std::filesystem::exists(file) &&
      !solvan::media::MakeTestTransportStream(file, 1, 600, &error, 0, {.colours = false, .audio = false})) {
    std::fprintf(stderr, "test stream: %s\n", error.c_str());
    return 1;
  }
  solvan::tv::timeshift::TStub stub;
  stub.Folder = cache;
  stub.Live = false;
  stub.Fragments.push_back({"ten-minutes.ts", 0, 0});
  const std::string stub_file = cache + "ten-minutes.stv-stub";
  solvan::tv::timeshift::WriteStubFile(stub_file, stub);
  const std::string uri = solvan::media::LocationToUri(file);

  std::printf("pause-and-step emulation over a 10-minute stub, %d steps of 500 ms, load %.2f\n", kSteps,
              [] {
                double load = -1;
                if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                  if (std::fscanf(f, "%lf", &load) != 1) load = -1;
                  std::fclose(f);
                }
                return load;
              }());
  for (int rate : {8, 16, 32}) {
    const StepRun graph = GraphSteps(stub_file, rate);
    const int64_t step = (rate / 2) * kSecond;
    const solvan::media::BareStepRun bare =
        solvan::media::RunBareSteps(uri, kStartSeconds * kSecond, step, kSteps, 500);
    if (!graph.ok || !bare.ok) {
      std::fprintf(stderr, "%dx: a run failed\n", rate);
      return 1;
    }
    const double bare_cpu = bare.cpu_seconds / bare.wall_seconds;
    std::printf("%2dx: graph %.3f CPU s/s, error %.2f s; bare playbin %.3f CPU s/s, error %.2f s; CPU ratio %.2f "
                "(goal <= 1.2)\n",
                rate, graph.cpu_per_second, graph.mean_error_s, bare_cpu,
                MeanError(bare.positions, kStartSeconds * kSecond, step), graph.cpu_per_second / bare_cpu);
  }
  const double tick = TickMicros(stub_file, 101);
  const double query = solvan::media::BarePositionQueryMicros(uri, 101);
  std::printf("position tick, median of 101: graph %.1f us, bare position query %.1f us, ratio %.1f\n", tick, query,
              tick / query);
  return 0;
}
