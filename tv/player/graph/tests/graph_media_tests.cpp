// The TV playback graph on real media, headless (pictures on the frame sink,
// sound on the null output): a generated recording, the tvgraph program on
// it, and a ring that the sink graph writes from the file-backed tuner while
// the graph plays it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/process/child_process.h"
#include "testing/temp_folder.h"
#include "tv/player/graph/sbe_tv_player.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/tuner_install.h"
#include "tv/tuner/timeshift/stub_buffer.h"
#include "tv/tuner/timeshift/tests/ring_writer.h"

using solvan::loop::MessageLoop;
using solvan::testing::TempFolder;
using namespace solvan::tv::player;

namespace {

// Only bounds a hang.
constexpr int kPatienceMs = 90000;

// An install root whose file tuner plays one multiplex, and a recording.
class MediaEnvironment : public ::testing::Environment {
 public:
  // Runs once, before the first test. The tests share the recording and the streams made here, so
  // none of them may change these files.
  void SetUp() override {
    install_ = std::make_unique<solvan::tv::testing::TunerTestInstall>(folder_.Path());
    solvan::tv::testing::MakeMultiplex(folder_.Path() + "root/tv/streams/a/",
                                       {.frequency_khz = 506000, .services = 1, .seconds = 4});
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestTransportStream(Recording(), 1, 4, &error)) << error;
  }
  // Dropped here, while folder_ still exists, because the install lies inside that folder.
  void TearDown() override { install_.reset(); }
  static std::string Recording() { return folder_.Path() + "rec.mpg"; }
  static const TempFolder& Folder() { return folder_; }

 private:
  static inline TempFolder folder_{"tv-graph-media"};
  static inline std::unique_ptr<solvan::tv::testing::TunerTestInstall> install_;
};
// The initializer registers the environment before main runs the tests. The test library owns the
// object afterwards and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

// Gives null, with the failure recorded, when the media layer cannot start; callers check it with
// ASSERT_TRUE. The zero window selects the frame sink, and the rectangle still gives the aspect
// arithmetic an area to work in.
std::unique_ptr<TSBETVPlayer> Headless(uint8_t kind) {
  auto player = TSBETVPlayer::Create(nullptr);
  EXPECT_TRUE(player);
  if (!player) return player;
  player->RendererKind = kind;
  player->AudioRenderer = solvan::media::kNullAudioOutput;
  player->SetVideoWindow(0, {0, 0, 720, 576});
  return player;
}

TEST(RealGraph, PictureControlsReachTheMixerOfKind2AndNothingElse) {
  MessageLoop::Instance();
  auto mixer = Headless(2);
  ASSERT_TRUE(mixer);
  mixer->OpenFile(MediaEnvironment::Recording(), true, 0);
  EXPECT_EQ(mixer->PlayState(), TSBETVPlayer::PausedState);
  mixer->SetPictureControl(3, 50);
  // -1 lies outside the control's range of 0 to 200, so a value still at -1 afterwards shows that
  // the call wrote nothing.
  float max = -1, min = -1, def = -1, step = -1, value = -1;
  mixer->GetPictureControl(3, max, min, def, step, value);
  EXPECT_EQ(value, 50);  // saturation 0.5 of the picture's own
  EXPECT_EQ(max, 200);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(def, 100);

  auto plain = Headless(3);
  ASSERT_TRUE(plain);
  plain->OpenFile(MediaEnvironment::Recording(), true, 0);
  plain->SetPictureControl(3, 50);
  // Back to -1, or the mixer's answers from above would hide that this call leaves its arguments
  // alone.
  max = min = def = step = value = -1;
  plain->GetPictureControl(3, max, min, def, step, value);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(max, -1);
}

TEST(RealGraph, TvgraphPlaysARecordingToOneCompletion) {
  solvan::process::TChildOptions options;
  options.argv = {SOLVAN_TVGRAPH, MediaEnvironment::Recording(), "--audio", "null"};
  options.output = solvan::process::TChildOutput::Pipe;
  options.idle_priority = false;
  // A sanitized program: what GLib, the sound client and the SRT library
  // (loaded when GStreamer scans its plug-ins) keep for the process's life
  // is no leak of the graph's.
  const std::string suppressions = MediaEnvironment::Folder().Path() + "tvgraph.lsan";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(suppressions) << "leak:libglib-2.0.so\nleak:libpulse.so\nleak:libsrt-gnutls.so\n";
  // Copies the environment without an inherited LSAN_OPTIONS; with two entries of that name it
  // would be uncertain which one the child reads.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LSAN_OPTIONS=", 0) != 0) options.environment.push_back(*e);
  options.environment.push_back("LSAN_OPTIONS=suppressions=" + suppressions);
  solvan::process::TChildProcess child(options);
  // Read to the end before waiting: a child that fills the pipe while nobody reads would block and
  // never exit.
  const std::string& out = child.ReadAllOutput();
  ASSERT_TRUE(child.Wait(kPatienceMs));
  EXPECT_EQ(child.ExitCode(), 0) << out;
  size_t completions = 0;
  for (size_t at = out.find("complete\n"); at != std::string::npos; at = out.find("complete\n", at + 1)) ++completions;
  EXPECT_EQ(completions, 1u) << out;
  EXPECT_NE(out.find("state play\n"), std::string::npos) << out;
  // find gives npos, the largest size_t, for missing text, so this order check means something
  // only together with the two checks before it.
  EXPECT_LT(out.find("state play\n"), out.find("complete\n")) << out;
}

TEST(LiveRing, TheReportedRangeGrowsAndItsStartMovesOn) {
  MessageLoop::Instance();
  TempFolder folder("tv-graph-ring");
  solvan::tv::testing::TRingSinkGraph graph;
  const std::string stub = solvan::tv::testing::StartRing(graph, folder.Path());
  std::string error;
  auto buffer = solvan::tv::timeshift::TStubBuffer::Open(stub, &error);
  ASSERT_TRUE(buffer) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  // Waits until the ring holds four fragments, so that the player opens on a buffer with some
  // length. The deadline ends the loop if the writer stalls, and the check below then fails the
  // test.
  while (buffer->Current().Fragments.size() < 4 && std::chrono::steady_clock::now() < deadline)
    buffer->WaitForChange(1000);
  ASSERT_GE(buffer->Current().Fragments.size(), 4u);

  auto player = Headless(5);
  ASSERT_TRUE(player);
  std::vector<std::array<int64_t, 3>> reports;  // current, latest, earliest
  player->OnPosition = [&](TSBETVPlayer*, int64_t current, int64_t latest, int64_t earliest, int64_t reserved) {
    EXPECT_EQ(reserved, 0);
    reports.push_back({current, latest, earliest});
  };
  const auto opened = std::chrono::steady_clock::now();
  // A start position of -1 asks for the live edge, which is one second before the latest point.
  player->OpenFile(stub, false, -1);
  EXPECT_TRUE(player->IsStubFile());
  // RunUntil keeps the loop turning, without which the position timer could not fire. It ends once
  // a report's earliest second exceeds the first report's, which means that the ring has dropped
  // its oldest part.
  ASSERT_TRUE(MessageLoop::Instance().RunUntil(
      [&] { return reports.size() >= 3 && reports.back()[2] > reports.front()[2]; }, kPatienceMs));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i][1], reports[i - 1][1]) << i;
  EXPECT_GT(reports.back()[1], reports.front()[1]);
  // The stream comes no faster than real time.
  EXPECT_LE(reports.back()[1] - reports.front()[1], waited + 2);
  // In each report earliest <= current <= latest must hold; the array keeps them as current,
  // latest, earliest.
  for (const auto& r : reports) {
    EXPECT_LE(r[2], r[0]);
    EXPECT_LE(r[0], r[1]);
  }
  // The player goes before the graph, so the ring is still being written while the player lets go
  // of it.
  player->Stop();
  player.reset();
  graph.Stop();
}

}  // namespace
