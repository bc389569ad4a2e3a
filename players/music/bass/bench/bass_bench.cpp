// The facade against a bare pipeline of the same elements, side by side in
// one run: from BASS_StreamCreateFile and BASS_ChannelPlay to the first
// buffer at the output (a WAV capture for both), for MP3 and FLAC; and CPU
// per second of playback with ten bands, in real time into nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/ui/message_window.h"
#include "players/music/bass/bass.h"
#include "testing/temp_folder.h"

namespace {

using clock_type = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double FacadeFirstBuffer(const std::string& file) {
  const auto start = clock_type::now();
  const HSTREAM h = BASS_StreamCreateFile(false, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
  if (h == 0 || !BASS_ChannelPlay(h, false)) return -1;
  const std::string capture = solvan::bass::CaptureFile(h);
  while (solvan::media::FileSize(capture) <= 44 && clock_type::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  BASS_StreamFree(h);
  return seconds;
}

// CPU seconds per second of playing file to its end on the null output.
double FacadeCpu(const std::string& file, uint32_t window, bool& ended) {
  const auto start = clock_type::now();
  const double cpu = solvan::media::ProcessCpuSeconds();
  const HSTREAM h = BASS_StreamCreateFile(false, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
  if (h == 0) return -1;
  HFX bands[10];
  const float centres[] = {80, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
  for (int i = 0; i < 10; ++i) {
    bands[i] = BASS_ChannelSetFX(h, BASS_FX_PARAMEQ, 1);
    const BASS_FXPARAMEQ p{centres[i], 18, 0};
    BASS_FXSetParameters(bands[i], &p);
  }
  ended = false;
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, 1912, window);
  BASS_ChannelPlay(h, false);
  // Blocks in the loop until the end's message quits it, as the program waits.
  auto& loop = solvan::loop::MessageLoop::Instance();
  const auto guard = loop.AddTimer(120000, false, [&loop] { loop.Quit(); });
  if (!ended) loop.Run();
  loop.KillTimer(guard);
  const double played = std::chrono::duration<double>(clock_type::now() - start).count();
  const double used = solvan::media::ProcessCpuSeconds() - cpu;
  BASS_StreamFree(h);
  return used / played;
}

}  // namespace

int main() {
  solvan::testing::TempFolder folder("solvan-bass-bench");
  const std::string dir = std::filesystem::path(folder.Path()).parent_path().string();
  std::string error;
  const std::string mp3 = dir + "/tone.mp3", flac = dir + "/tone.flac", long_flac = dir + "/long.flac";
  if (!solvan::media::MakeTestSine(mp3, 30, "lamemp3enc ! xingmux", &error) ||
      !solvan::media::MakeTestSine(flac, 30, "flacenc", &error) ||
      !solvan::media::MakeTestSine(long_flac, 10, "flacenc", &error)) {
    std::fprintf(stderr, "test media: %s\n", error.c_str());
    return 1;
  }
  bool ended = false;
  solvan::ui::MessageWindow window([&](uint32_t message, uintptr_t, intptr_t) {
    if (message != 1912) return;
    ended = true;
    solvan::loop::MessageLoop::Instance().Quit();
  });
  int null_device = 0;
  while (BASS_GetDeviceDescription(null_device + 1) != nullptr) ++null_device;
  if (!BASS_Init(null_device, 44100, 0, window.Handle(), nullptr)) return 1;

  solvan::bass::SetCaptureFolder(dir);
  solvan::media::RunBareAudio(solvan::media::LocationToUri(mp3), dir + "/warm.wav");  // loads the plug-ins for both
  for (const std::string& file : {mp3, flac}) {
    std::vector<double> facade, bare;
    for (int round = 0; round < 7; ++round) {
      facade.push_back(FacadeFirstBuffer(file));
      bare.push_back(solvan::media::RunBareAudio(solvan::media::LocationToUri(file), dir + "/bare.wav").first_buffer_seconds);
    }
    const double f = Median(facade), b = Median(bare);
    std::printf("%s, first buffer at the output, median of 7: facade %.1f ms, bare %.1f ms, ratio %.2f (goal <= 1.2)\n",
                std::filesystem::path(file).extension().c_str(), f * 1000, b * 1000, f / b);
  }
  solvan::bass::SetCaptureFolder("");
  const double f = FacadeCpu(long_flac, window.Handle(), ended);
  const double b = solvan::media::RunBareAudio(solvan::media::LocationToUri(long_flac), "").cpu_per_second;
  std::printf("CPU per second of playback, ten bands: facade %.4f s, bare %.4f s, ratio %.2f (goal <= 1.1)\n", f, b,
              f / b);
  BASS_Free();
  return 0;
}
