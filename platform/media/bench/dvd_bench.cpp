// Opening a disc up to the first menu picture: the player's navigator
// against GStreamer's own DVD bin on the same authored folder, side by side
// in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "testing/temp_folder.h"

namespace {

double PlayerOpen(const std::string& folder) {
  solvan::media::PlayerOptions options;
  options.audio_output = solvan::media::kNullAudioOutput;
  const auto start = std::chrono::steady_clock::now();
  solvan::media::Player player(options);
  std::string error;
  if (player.OpenDvd(folder, &error) != solvan::media::OpenResult::Opened) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  solvan::testing::TempFolder folder("solvan-dvd-bench");
  std::string error;
  if (!solvan::media::MakeTestDvd(folder.Dir(), &error)) {
    std::fprintf(stderr, "test disc: %s\n", error.c_str());
    return 1;
  }
  const std::string disc = folder.Path() + "DVD";
  PlayerOpen(disc);  // loads the plug-ins once for both
  solvan::media::RunBareDvdOpen(disc);
  std::vector<double> player, bare;
  for (int round = 0; round < 5; ++round) {
    player.push_back(PlayerOpen(disc));
    bare.push_back(solvan::media::RunBareDvdOpen(disc));
  }
  if (*std::min_element(player.begin(), player.end()) < 0 || *std::min_element(bare.begin(), bare.end()) < 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double p = Median(player), b = Median(bare);
  std::printf("opening a disc to its first menu picture, median of 5: player %.3f s, GStreamer's DVD bin %.3f s, "
              "ratio %.2f (goal <= 1.3)\n",
              p, b, p / b);
  return 0;
}
