// Jumps in pause: the player's Seek up to its new picture against a bare
// playbin doing the same flushing, accurate seek on the same file, side by
// side in one run. Ten 30-second jumps in a 2-minute H.264 file each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "testing/temp_folder.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int64_t kSecond = 1000000000;

// The jumps: forwards 30 s at a time, wrapping inside the two minutes.
std::vector<int64_t> Jumps() {
  std::vector<int64_t> at;
  for (int i = 1; i <= 10; ++i) at.push_back((i * 30 % 120) * kSecond + (i / 4) * kSecond);
  return at;
}

double PlayerSeeks(const std::string& uri) {
  solvan::media::PlayerOptions options;
  options.audio_output = solvan::media::kNullAudioOutput;
  solvan::media::Player player(options);
  std::string error;
  if (player.Open(uri, &error) != solvan::media::OpenResult::Opened) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    return -1;
  }
  const auto start = clock_type::now();
  for (int64_t at : Jumps())
    if (!player.Seek(at, &error)) return -1;
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  solvan::testing::TempFolder folder("solvan-seek-bench");
  const std::string file = std::filesystem::path(folder.Path()).parent_path().string() + "/two-minutes.mp4";
  std::string error;
  if (!solvan::media::MakeTestVideo(file, 120 * 25, 640, 360, &error)) {
    std::fprintf(stderr, "test video: %s\n", error.c_str());
    return 1;
  }
  const std::string uri = solvan::media::LocationToUri(file);
  solvan::media::RunBareSeeks(uri, Jumps());  // loads the plug-ins once for both
  std::vector<double> player, bare;
  for (int round = 0; round < 5; ++round) {
    player.push_back(PlayerSeeks(uri));
    bare.push_back(solvan::media::RunBareSeeks(uri, Jumps()));
  }
  if (*std::min_element(player.begin(), player.end()) < 0 || *std::min_element(bare.begin(), bare.end()) < 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double p = Median(player), b = Median(bare);
  std::printf("ten 30-s jumps in pause, median of 5: player %.3f s, bare playbin %.3f s, ratio %.2f (goal <= 1.2)\n", p,
              b, p / b);
  return 0;
}
