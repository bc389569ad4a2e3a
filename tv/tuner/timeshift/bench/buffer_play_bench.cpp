// Playing a finished 20-minute time-shift ring of 8 Mbit/s through the
// media layer's buffer source over the stub (open to the first picture,
// jumps of 30 s and of 10 min in pause) against a bare GStreamer program
// doing the same on the fragments joined into one file (filesrc, tsdemux,
// the decoders decodebin picks, fakesinks), side by side in one run, five
// alternating rounds.
//
// The ring is made once and kept in the temporary directory: a 20-second
// SD clip (mpeg2enc at 7.5 Mbit/s with a sequence header in every GOP as
// broadcasts have, layer II sound, mpegtsmux), repeated with
// its clocks and continuity counters carried on, cut every five minutes as
// the sink graph cuts, with its stub.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "tv/tuner/timeshift/stub_buffer.h"
#include "tv/tuner/timeshift/time_shift_files.h"

namespace {

using clock_type = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr int64_t kSecond = 1000000000;
constexpr int kClipSeconds = 20;
constexpr int kLoops = 60;             // 20 minutes
constexpr int kLoopsPerFragment = 15;  // 5 minutes
constexpr int64_t kClip90k = int64_t{kClipSeconds} * 90000;

double Since(clock_type::time_point from) { return std::chrono::duration<double>(clock_type::now() - from).count(); }

// The clip, by gst-launch-1.0; false when it cannot be made.
bool MakeClip(const std::string& file) {
  const std::string frames = std::to_string(kClipSeconds * 25), sound = std::to_string(kClipSeconds * 25);
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=" + frames +
      " pattern=smpte horizontal-speed=3 ! video/x-raw,format=I420,width=720,height=576,framerate=25/1 ! "
      "mpeg2enc format=3 bitrate=7500 quantisation=2 sequence-header-every-gop=true ! mpegvideoparse ! mux. "
      "audiotestsrc num-buffers=" + sound + " samplesperbuffer=1920 ! audio/x-raw,rate=48000,channels=2 ! "
      "avenc_mp2 bitrate=192000 ! mpegaudioparse ! mux. mpegtsmux name=mux ! filesink location=\"" + file + "\"";
  return std::system(command.c_str()) == 0 && std::filesystem::file_size(file) > 0;
}

// Adds `add` (90-kHz ticks) to the 33-bit time stamp of five bytes.
void ShiftTimeStamp(uint8_t* p, int64_t add) {
  int64_t t = (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 | int64_t(p[3]) << 7 |
              int64_t(p[4] >> 1);
  t = (t + add) & ((int64_t{1} << 33) - 1);
  p[0] = uint8_t((p[0] & 0xF1) | ((t >> 29) & 0x0E));
  p[1] = uint8_t(t >> 22);
  p[2] = uint8_t(((t >> 14) & 0xFE) | 1);
  p[3] = uint8_t(t >> 7);
  p[4] = uint8_t(((t << 1) & 0xFE) | 1);
}

// The clip's packets once more, `add` ticks later, the counters carried on.
void AppendLoop(const Bytes& clip, int64_t add, std::map<int, int>& counters, Bytes& out) {
  for (size_t at = 0; at + 188 <= clip.size(); at += 188) {
    uint8_t packet[188];
    std::copy_n(clip.begin() + at, 188, packet);
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    const int control = (packet[3] >> 4) & 3;
    if (control & 1) {
      auto [it, fresh] = counters.try_emplace(pid, packet[3] & 15);
      if (!fresh) it->second = (it->second + 1) & 15;
      packet[3] = uint8_t((packet[3] & 0xF0) | it->second);
    }
    size_t payload = 4;
    if (control & 2) {
      const int length = packet[4];
      if (length > 0 && (packet[5] & 0x10)) {
        // The PCR's base is a 33-bit count at 90 kHz like the time stamps.
        int64_t base = int64_t(packet[6]) << 25 | int64_t(packet[7]) << 17 | int64_t(packet[8]) << 9 |
                       int64_t(packet[9]) << 1 | (packet[10] >> 7);
        base = (base + add) & ((int64_t{1} << 33) - 1);
        packet[6] = uint8_t(base >> 25);
        packet[7] = uint8_t(base >> 17);
        packet[8] = uint8_t(base >> 9);
        packet[9] = uint8_t(base >> 1);
        packet[10] = uint8_t((packet[10] & 0x7F) | ((base & 1) << 7));
      }
      payload = 5 + length;
    }
    const bool starts = packet[1] & 0x40;
    if ((control & 1) && starts && payload + 14 <= 188 && packet[payload] == 0 && packet[payload + 1] == 0 &&
        packet[payload + 2] == 1 && packet[payload + 3] >= 0xC0 && packet[payload + 3] <= 0xEF) {
      const int flags = packet[payload + 7] >> 6;
      if (flags & 2) ShiftTimeStamp(packet + payload + 9, add);
      if (flags == 3 && payload + 19 <= 188) ShiftTimeStamp(packet + payload + 14, add);
    }
    out.insert(out.end(), packet, packet + 188);
  }
}

struct TRing {
  std::string stub;
  std::string joined;  // the fragments end to end, for the reference
};

// Makes the ring in folder unless it is there already.
bool MakeRing(const std::string& folder, TRing& ring) {
  ring.stub = folder + "BENCH000.stv-stub";
  ring.joined = folder + "joined.ts";
  if (std::filesystem::exists(ring.stub) && std::filesystem::exists(ring.joined)) return true;
  std::filesystem::create_directories(folder);
  const std::string clip_file = folder + "clip.ts";
  if (!MakeClip(clip_file)) {
    std::fprintf(stderr, "cannot make the clip with gst-launch-1.0\n");
    return false;
  }
  std::ifstream in(clip_file, std::ios::binary);
  const Bytes clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("clip: %d s, %.2f Mbit/s\n", kClipSeconds, clip.size() * 8.0 / kClipSeconds / 1e6);
  solvan::tv::timeshift::TStub stub;
  stub.Folder = folder;
  std::ofstream joined(ring.joined, std::ios::binary | std::ios::trunc);
  std::map<int, int> counters;
  for (int f = 0; f < kLoops / kLoopsPerFragment; ++f) {
    Bytes fragment;
    for (int l = 0; l < kLoopsPerFragment; ++l)
      AppendLoop(clip, (int64_t{f} * kLoopsPerFragment + l) * kClip90k, counters, fragment);
    const std::string name = solvan::tv::timeshift::FragmentName(ring.stub, static_cast<uint32_t>(f + 1));
    std::ofstream(folder + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(fragment.data()), static_cast<std::streamsize>(fragment.size()));
    joined.write(reinterpret_cast<const char*>(fragment.data()), static_cast<std::streamsize>(fragment.size()));
    // Stub positions are in 100-ns units.
    stub.Fragments.push_back({name, 0, int64_t{f} * kLoopsPerFragment * kClipSeconds * 10000000});
  }
  stub.Latest = int64_t{kLoops} * kClipSeconds * 10000000;
  if (!joined.good()) return false;
  joined.close();
  solvan::tv::timeshift::WriteStubFile(ring.stub, stub);
  return true;
}

// The positions: opened at 0, five jumps of 30 s, then four of 10 minutes.
std::vector<int64_t> Jumps() {
  std::vector<int64_t> at;
  for (int i = 1; i <= 5; ++i) at.push_back(i * 30 * kSecond);
  for (int i = 0; i < 4; ++i) at.push_back((i % 2 == 0 ? 750 : 150) * kSecond);
  return at;
}

// Seconds of the open, then of each jump; empty on a failure.
std::vector<double> ProjectRound(const TRing& ring) {
  solvan::media::PlayerOptions options;
  options.audio_output = solvan::media::kNullAudioOutput;
  solvan::media::Player player(options);
  std::string error;
  const auto start = clock_type::now();
  auto buffer = solvan::tv::timeshift::TStubBuffer::Open(ring.stub, &error);
  if (!buffer || player.OpenBuffer(buffer, 0, &error) != solvan::media::OpenResult::Opened) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    return {};
  }
  std::vector<double> seconds{Since(start)};
  for (int64_t at : Jumps()) {
    const auto from = clock_type::now();
    if (!player.Seek(at, &error)) {
      std::fprintf(stderr, "seek to %lld s: %s\n", static_cast<long long>(at / kSecond), error.c_str());
      return {};
    }
    seconds.push_back(Since(from));
  }
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The open, the 30-s jumps and the 10-min jumps of one round's figures.
struct TFigures {
  std::vector<double> open, near, far;
  void Add(const std::vector<double>& round) {
    open.push_back(round[0]);
    near.push_back(Median({round.begin() + 1, round.begin() + 6}));
    far.push_back(Median({round.begin() + 6, round.end()}));
  }
};

void Report(const char* what, const std::vector<double>& project, const std::vector<double>& reference) {
  const auto [pmin, pmax] = std::minmax_element(project.begin(), project.end());
  const auto [rmin, rmax] = std::minmax_element(reference.begin(), reference.end());
  const double p = Median(project), r = Median(reference);
  std::printf("%-22s project %.3f s (%.3f-%.3f), reference %.3f s (%.3f-%.3f), ratio %.2f (goal <= 1.3)\n", what, p,
              *pmin, *pmax, r, *rmin, *rmax, p / r);
}

}  // namespace

int main() {
  // No display: the player takes its frame sink.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const std::string folder = (std::filesystem::temp_directory_path() / "solvan-buffer-ring/").string();
  TRing ring;
  if (!MakeRing(folder, ring)) return 1;
  std::printf("ring: 20 min, %.2f Mbit/s\n", std::filesystem::file_size(ring.joined) * 8.0 / (kLoops * kClipSeconds) / 1e6);
  // Loads the plug-ins and warms the file cache for both.
  if (solvan::media::RunBareTransportSeeks(ring.joined, Jumps()).size() != Jumps().size() + 1) {
    std::fprintf(stderr, "the reference failed\n");
    return 1;
  }
  if (ProjectRound(ring).empty()) return 1;
  TFigures project, reference;
  for (int round = 0; round < 5; ++round) {
    const std::vector<double> p = ProjectRound(ring);
    const std::vector<double> r = solvan::media::RunBareTransportSeeks(ring.joined, Jumps());
    if (p.size() != Jumps().size() + 1 || r.size() != Jumps().size() + 1) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    project.Add(p);
    reference.Add(r);
  }
  std::printf("median of 5 rounds (spread):\n");
  Report("open to first picture", project.open, reference.open);
  Report("30-s jump", project.near, reference.near);
  Report("10-min jump", project.far, reference.far);
  return 0;
}
