// The players' buffer source over stub files, on real parts: a stub over one
// generated multiplex whose picture is red, green and blue for ten seconds
// each, and the sink graph time-shifting the file-backed tuner into a ring.
// Headless: pictures on the frame sink, sound on the null output.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/media/buffer_source.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/media/tests/wakes.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/tuner_install.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/timeshift/stub_buffer.h"
#include "tv/tuner/timeshift/tests/ring_writer.h"

using solvan::loop::MessageLoop;
using solvan::testing::TempFolder;
using namespace solvan::media;
using namespace solvan::tv::graph;
using namespace solvan::tv::devices;
using namespace solvan::tv::timeshift;

namespace {

// Stream times are in nanoseconds throughout, so 5 * kSecond is the place five seconds into a
// buffer.
constexpr int64_t kSecond = 1000000000;
// Only bounds a hang.
constexpr auto kPatience = std::chrono::seconds(60);

// One install root whose file tuner plays a multiplex, a fixed TMPDIR, and
// the multiplexes of the finished buffers beside it.
class BufferEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. The four-second multiplex goes into a folder inside the
  // install root, while the multiplexes for finished buffers get sibling folders outside it.
  void SetUp() override {
    install_ = std::make_unique<solvan::tv::testing::TunerTestInstall>(folder_.Path());
    solvan::tv::testing::MakeMultiplex(folder_.Path() + "root/tv/streams/a/",
                                       {.frequency_khz = 506000, .services = 1, .seconds = 4});
  }
  // Ends the install while the program still runs normally, not during static destruction.
  void TearDown() override { install_.reset(); }
  static const TempFolder& Folder() { return folder_; }
  static const std::string& BuiltRegistry() { return install_->BuiltRegistry(); }
  // Made when first asked for: the 30-s colour multiplex takes a while.
  static const std::string& Colours() {
    // The function-local static makes the file on the first call, and later calls return the same
    // path. Every test that plays it therefore shares one file and must leave it unchanged.
    static const std::string file = solvan::tv::testing::MakeMultiplex(
        folder_.Path() + "colours/", {.frequency_khz = 522000, .services = 1, .seconds = 30, .colours = true});
    return file;
  }
  // Has a picture but no audio stream, and lasts only four seconds so that tests can wait for its
  // end.
  static const std::string& Silent() {
    static const std::string file = solvan::tv::testing::MakeMultiplex(
        folder_.Path() + "silent/", {.frequency_khz = 514000, .services = 1, .seconds = 4, .audio = false});
    return file;
  }

 private:
  // Declared before install_, whose constructor is given this folder's path, and so destroyed
  // after it.
  static inline TempFolder folder_{"stub-buffer"};
  static inline std::unique_ptr<solvan::tv::testing::TunerTestInstall> install_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, which is why nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BufferEnvironment);

// A stub over one whole file, as a finished buffer: not live.
std::shared_ptr<TStubBuffer> FinishedBuffer(const std::string& file) {
  // The path is split because ParseStub wants a folder ending in a slash and fragment names
  // without one. For "/x/colours/a.ts" the stub holds "/x/colours/" and "a.ts".
  const std::filesystem::path path(file);
  TStub stub;
  stub.Folder = path.parent_path().string() + "/";
  stub.Live = false;
  // Wall clock and start are both zero, so times in the buffer count from the beginning of the
  // file.
  stub.Fragments.push_back({path.filename().string(), 0, 0});
  // The stub lies beside its multiplex. A second call for the same file replaces it with the same
  // content, so two buffers over one file can be open together.
  const std::string stub_file = file + ".stv-stub";
  WriteStubFile(stub_file, stub);
  std::string error;
  auto buffer = TStubBuffer::Open(stub_file, &error);
  // An ASSERT cannot be used in a function that returns a value, so the failure is noted here and
  // callers assert on the pointer before using it.
  EXPECT_TRUE(buffer) << error;
  return buffer;
}

// Minus one cannot come from a real pixel, so it tells "no picture" apart from black.
struct Rgb {
  int r = -1, g = -1, b = -1;
};

// The pixel at fractions of the picture; -1s when none is shown.
Rgb PixelAt(const Player& player, double fx, double fy) {
  // The picture is scaled to 100 by 100, so a fraction of 0.85 reads pixel 85. Both fractions must
  // be at least 0 and below 1, as 1.0 would point past the last row or column.
  constexpr int kSize = 100;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  const bool painted = player.PaintFrame(cr, {0, 0, kSize, kSize});
  // Cairo requires a flush before the pixels are read directly, as drawing may still be pending.
  cairo_surface_flush(s);
  // Rows are stepped by the stride, which may be wider than the pixels themselves. RGB24 keeps
  // each pixel in a 32-bit word, so on a little-endian machine the bytes run blue, green, red,
  // unused.
  const uint8_t* px = cairo_image_surface_get_data(s) + static_cast<int>(fy * kSize) * cairo_image_surface_get_stride(s) +
                      static_cast<int>(fx * kSize) * 4;
  const Rgb rgb{px[2], px[1], px[0]};
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  // Decided only after the cairo objects are released, so that a picture that was not painted
  // leaks nothing.
  return painted ? rgb : Rgb{};
}

// The colour in the middle of the picture: "R", "G", "B", or its values.
std::string Colour(const Player& player) {
  // The thresholds leave room for the losses of video coding: 200,40,30 is "R", while a
  // half-bright 128,0,0 matches no colour and comes back as its numbers, which then show in the
  // failed expectation.
  const auto [r, g, b] = PixelAt(player, 0.5, 0.5);
  if (r < 0) return "none";
  if (r > 160 && g < 90 && b < 90) return "R";
  if (g > 160 && r < 90 && b < 90) return "G";
  if (b > 160 && r < 90 && g < 90) return "B";
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

// A headless player whose events are collected as they come.
class Watched {
 public:
  // The null output replaces whatever audio output the caller chose. The wake callback captures
  // this, so the object must stay where it was built.
  explicit Watched(PlayerOptions options = {}) {
    options.audio_output = kNullAudioOutput;
    player = std::make_unique<Player>(std::move(options));
    player->SetWakeCallback([this] { wakes_.Wake(); });
  }
  // Waits until the events so far satisfy done; false when they never do.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done) {
    // One deadline covers the whole wait, however many wakes arrive in between.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      // The count is read before the events are drained. An event that arrives after the drain has
      // then already moved the count past seen, and WaitPast returns at once instead of sleeping
      // through it.
      const int seen = wakes_.Count();
      Event e;
      while (player->PopEvent(e)) events.push_back(e);
      // The whole history is judged, not just the new events, so a kind that came during an
      // earlier wait satisfies this one immediately.
      if (done(events)) return true;
      // A wake that comes just at the deadline still gets one more drain, as giving up needs both
      // a wait without a wake and the time gone.
      if (!wakes_.WaitPast(seen, deadline) && std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  // Waits until more pictures than now have been shown.
  bool WaitForFrames(uint64_t more) {
    // The target counts from the moment of the call, so pictures shown before it do not help. This
    // polls the frame counter and leaves events in the player's queue for the next WaitFor.
    const uint64_t target = player->FrameCount() + more;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (player->FrameCount() < target)
      if (std::chrono::steady_clock::now() >= deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }
  // Counts what WaitFor has collected so far; events still queued in the player are not included.
  size_t Count(EventKind kind) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; }));
  }
  std::unique_ptr<Player> player;
  std::vector<Event> events;

 private:
  Wakes wakes_;
};

// Makes the condition for WaitFor that holds once at least one event of the kind has been
// collected.
std::function<bool(const std::vector<Event>&)> Seen(EventKind kind) {
  return [kind](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; });
  };
}

// Keeps the player's own order, which matters where two of these lists are compared as a whole.
std::vector<std::string> Factories(const Player& player) {
  std::vector<std::string> out;
  for (const ElementInfo& e : player.Elements()) out.push_back(e.factory);
  return out;
}

bool Holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(FinishedBuffer, SeeksLandOnTheKeyFrameBeforeTheirTimeAndTheEndIsTheEndOfStream) {
  auto buffer = FinishedBuffer(BufferEnvironment::Colours());
  ASSERT_TRUE(buffer);
  // Started at -1 so that a Range that succeeds without setting them fails the checks below.
  int64_t earliest = -1, latest = -1;
  ASSERT_TRUE(buffer->Range(earliest, latest));
  EXPECT_EQ(earliest, 0);
  EXPECT_NEAR(static_cast<double>(latest), 30.0 * kSecond, 0.2 * kSecond);
  Watched w;
  std::string error;
  ASSERT_EQ(w.player->OpenBuffer(buffer, 0, &error), OpenResult::Opened) << error;
  // An empty string means the output has no error.
  EXPECT_EQ(w.player->OutputError(kBufferVideoOutput), "");
  EXPECT_EQ(w.player->OutputError(kBufferAudioOutput), "");
  struct Case {
    int64_t at;
    std::string colour;
  };
  // The last case goes back from 25 s to 12 s, so seeks are tried in both directions.
  for (const Case& c : {Case{5 * kSecond, "R"}, {15 * kSecond, "G"}, {25 * kSecond, "B"}, {12 * kSecond, "G"}}) {
    ASSERT_TRUE(w.player->Seek(c.at, &error)) << error;
    const auto at = w.player->Position();
    ASSERT_TRUE(at.has_value());
    // A key frame of the half-second groups at or before the time.
    EXPECT_LE(*at, c.at + kSecond / 25) << c.at;
    // With a key frame every half second, a second is a generous bound: a seek to 12 s may land
    // anywhere from 11 s to 12.04 s, the extra 0.04 s being a single picture.
    EXPECT_GE(*at, c.at - kSecond) << c.at;
    EXPECT_EQ(Colour(*w.player), c.colour) << c.at;
  }
  // Double speed is expected to be refused for a buffer.
  EXPECT_FALSE(w.player->SetRate(2.0));
  // Starting two seconds before the end keeps the wait for the end of the stream short.
  ASSERT_TRUE(w.player->Seek(28 * kSecond, &error)) << error;
  ASSERT_TRUE(w.player->Run(&error)) << error;
  ASSERT_TRUE(w.WaitFor(Seen(EventKind::EndOfStream)));
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
  // A missing position counts as 0 and fails the check.
  EXPECT_GE(w.player->Position().value_or(0), 29 * kSecond);
}

// The key frames come every half second: a reader starts at the last one at
// or before its time (held inside the range), wherever the time falls in
// the file.
TEST(FinishedBuffer, ReadersStartAtTheLastKeyFrameAtOrBeforeTheirTime) {
  auto buffer = FinishedBuffer(BufferEnvironment::Colours());
  ASSERT_TRUE(buffer);
  int64_t earliest = 0, latest = 0;
  ASSERT_TRUE(buffer->Range(earliest, latest));
  // The times cover the very start, places between key frames such as 12.345 s, the exact end, and
  // times outside the range on both sides.
  for (const int64_t t : {int64_t{0}, kSecond / 4, 5 * kSecond, 12345 * kSecond / 1000, 29 * kSecond, latest,
                          40 * kSecond, -5 * kSecond}) {
    int64_t start = -1;
    std::string error;
    ASSERT_TRUE(buffer->ReadFrom(t, &start, &error)) << error;
    // Times outside the range are held to its ends: 40 s becomes the latest time of about 30 s,
    // and -5 s becomes 0.
    const int64_t held = std::clamp(t, earliest, latest);
    EXPECT_LE(start, held) << t;
    // One group plus one picture is the furthest back a start may lie. For 12.345 s it must be
    // later than 11.805 s and no later than 12.345 s.
    EXPECT_GT(start, held - kSecond / 2 - kSecond / 25) << t;
  }
}

// Element names rather than factories, as a decoder made anew would have the same factory but
// normally a new number in its name. Sorting makes the comparison independent of the order in
// which elements are listed.
std::vector<std::string> Names(const Player& player) {
  std::vector<std::string> out;
  for (const ElementInfo& e : player.Elements()) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// A seek moves the running pipeline's source: its decoders and sinks stay,
// playing plays on from the new place, and a stream that ended (its source
// made anew) plays again.
TEST(FinishedBuffer, SeeksKeepTheRunningPipelineAndPlayOnFromWhereTheyLand) {
  auto buffer = FinishedBuffer(BufferEnvironment::Colours());
  ASSERT_TRUE(buffer);
  Watched w;
  std::string error;
  ASSERT_EQ(w.player->OpenBuffer(buffer, 0, &error), OpenResult::Opened) << error;
  // Taken before the first seek, as the set that the later seeks must leave in place.
  const std::vector<std::string> elements = Names(*w.player);
  ASSERT_TRUE(w.player->Run(&error)) << error;
  ASSERT_TRUE(w.WaitForFrames(10));
  // Checks the place and colour first and only then lets the player run on, since waiting for
  // pictures moves the position. A picture of the old place left on the sink would show as the
  // wrong colour.
  auto landed = [&](int64_t at, const char* colour) {
    const int64_t p = w.player->Position().value_or(-1);
    // The player is running while this is checked, so the position may already be a little past
    // the place it landed on.
    EXPECT_LE(p, at + kSecond / 4) << at;
    EXPECT_GE(p, at - kSecond) << at;
    EXPECT_EQ(Colour(*w.player), colour) << at;
    // Played on: the pictures move on from there.
    EXPECT_TRUE(w.WaitForFrames(25)) << at;
    EXPECT_GT(w.player->Position().value_or(-1), p) << at;
  };
  ASSERT_TRUE(w.player->Seek(15 * kSecond, &error)) << error;
  landed(15 * kSecond, "G");
  ASSERT_TRUE(w.player->Seek(5 * kSecond, &error)) << error;
  landed(5 * kSecond, "R");
  // Compared before the stream ends, because a seek after the end may replace the source and so
  // change the names.
  EXPECT_EQ(Names(*w.player), elements);
  // Leaves about a second to play, after which the stream ends.
  ASSERT_TRUE(w.player->Seek(29 * kSecond, &error)) << error;
  ASSERT_TRUE(w.WaitFor(Seen(EventKind::EndOfStream)));
  // This seek starts from an ended stream, and landed then requires pictures to move again from 25
  // s.
  ASSERT_TRUE(w.player->Seek(25 * kSecond, &error)) << error;
  landed(25 * kSecond, "B");
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
}

// The second buffer in the bottom right third at 0.9 over the first at 0.5,
// both over black; the mix stays across a seek of the first.
TEST(PictureInPicture, ABlueBufferAtNineTenthsInTheBottomRightThirdOverARedOneAtHalf) {
  // Both buffers play the same file and differ only in time: 5 s lies in the red part and 25 s in
  // the blue one.
  auto red = FinishedBuffer(BufferEnvironment::Colours());
  auto blue = FinishedBuffer(BufferEnvironment::Colours());
  ASSERT_TRUE(red && blue);
  Watched w;
  std::string error;
  // The second picture needs a first one to lie over, so opening it on an empty player must fail
  // and give a reason.
  EXPECT_EQ(w.player->OpenPictureInPicture(blue, 25 * kSecond, &error), OpenResult::Failed);
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(w.player->OpenBuffer(red, 5 * kSecond, &error), OpenResult::Opened) << error;
  struct Bad {
    int input;
    double alpha;
    PictureRect rect;
  };
  // In turn: an input above 1, an input below 0, an alpha above 1, a rectangle whose left and
  // right edges are equal, and one that reaches beyond the picture. The rectangle is given as
  // left, top, right, bottom in fractions.
  for (const Bad& b : {Bad{2, 0.5, {}}, {-1, 0.5, {}}, {1, 1.5, {}}, {1, 0.5, {0.5, 0, 0.5, 1}}, {1, 0.5, {0, 0, 1.2, 1}}})
    EXPECT_FALSE(w.player->SetPictureInPicture(b.input, b.alpha, b.rect)) << b.input << " " << b.alpha;
  // Both inputs are placed before the second buffer is opened, so the mix must be remembered and
  // hold from its first picture.
  ASSERT_TRUE(w.player->SetPictureInPicture(0, 0.5, {0, 0, 1, 1}));
  ASSERT_TRUE(w.player->SetPictureInPicture(1, 0.9, {0.66, 0.66, 1, 1}));
  ASSERT_EQ(w.player->OpenPictureInPicture(blue, 25 * kSecond, &error), OpenResult::Opened) << error;
  auto mixed = [&](const char* when) {
    // Red at half over black outside the corner; blue at 0.9 over that inside.
    for (auto [fx, fy] : {std::pair{0.3, 0.3}, {0.5, 0.5}, {0.9, 0.5}, {0.5, 0.9}, {0.62, 0.85}}) {
      // The point at 0.62, 0.85 lies just left of the corner that begins at 0.66, so a corner
      // drawn too wide shows here.
      const Rgb p = PixelAt(*w.player, fx, fy);
      // Full red at alpha 0.5 over black gives 0.5 * 255, about 128.
      EXPECT_NEAR(p.r, 128, 16) << when << " " << fx << "," << fy;
      EXPECT_LT(p.g, 24) << when << " " << fx << "," << fy;
      EXPECT_LT(p.b, 24) << when << " " << fx << "," << fy;
    }
    for (auto [fx, fy] : {std::pair{0.7, 0.7}, {0.85, 0.85}, {0.98, 0.98}}) {
      const Rgb p = PixelAt(*w.player, fx, fy);
      // Full blue at alpha 0.9 gives 0.9 * 255, about 230.
      EXPECT_NEAR(p.b, 230, 16) << when << " " << fx << "," << fy;
      // A tenth of the half-bright red shines through, 0.1 * 128 or about 13, so red is small here
      // but not zero.
      EXPECT_LT(p.r, 40) << when << " " << fx << "," << fy;
      EXPECT_LT(p.g, 24) << when << " " << fx << "," << fy;
    }
  };
  mixed("opened");
  // Three seconds is still in the red part, so the colours expected by mixed do not change, and
  // the position reported must be that of the first buffer.
  ASSERT_TRUE(w.player->Seek(3 * kSecond, &error)) << error;
  EXPECT_NEAR(static_cast<double>(w.player->Position().value_or(-1)), 3.0 * kSecond, 1.0 * kSecond);
  mixed("after a seek");
  ASSERT_TRUE(w.player->Run(&error)) << error;
  // Pictures must keep coming with both inputs running together.
  EXPECT_TRUE(w.WaitForFrames(25));
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
}

// A recording is a plain file: played as one, whatever its extension says.
TEST(Recording, ADvrMsFileLastsWhatTheDiscovererSaysAndSeeksShowTheirColours) {
  const std::string recording = BufferEnvironment::Folder().Path() + "rec.dvr-ms";
  // Overwriting lets the test run more than once in the same folder.
  std::filesystem::copy_file(BufferEnvironment::Colours(), recording, std::filesystem::copy_options::overwrite_existing);
  Watched w;
  std::string error;
  ASSERT_EQ(w.player->Open(LocationToUri(recording), &error), OpenResult::Opened) << error;
  // The discoverer measures the file independently of the player, and the two durations must agree
  // to the nanosecond.
  const int64_t discovered = DiscovererDuration(recording);
  ASSERT_GT(discovered, 0) << DiscovererReport(recording);
  ASSERT_TRUE(w.player->Duration().has_value());
  EXPECT_EQ(*w.player->Duration(), discovered);
  for (const auto& [at, colour] : std::vector<std::pair<int64_t, std::string>>{
           {5 * kSecond, "R"}, {15 * kSecond, "G"}, {25 * kSecond, "B"}}) {
    ASSERT_TRUE(w.player->Seek(at, &error)) << error;
    EXPECT_EQ(Colour(*w.player), colour) << at;
  }
}

TEST(FinishedBuffer, AStreamWithoutSoundPlaysItsPictureAndSaysWhyTheSoundDoesNot) {
  auto buffer = FinishedBuffer(BufferEnvironment::Silent());
  ASSERT_TRUE(buffer);
  Watched w;
  std::string error;
  ASSERT_EQ(w.player->OpenBuffer(buffer, 0, &error), OpenResult::Opened) << error;
  // Opening still succeeds: a missing stream is reported on its own output and does not fail the
  // whole buffer.
  EXPECT_EQ(w.player->OutputError(kBufferAudioOutput), "not-linked");
  EXPECT_EQ(w.player->OutputError(kBufferVideoOutput), "");
  ASSERT_TRUE(w.player->Run(&error)) << error;
  EXPECT_TRUE(w.WaitForFrames(25));
  // A pipeline reports its end only when every sink has ended, so an audio sink left waiting for
  // data would make this wait run out.
  ASSERT_TRUE(w.WaitFor(Seen(EventKind::EndOfStream)));
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
}

TEST(PreferredDecoders, TheNamedDecoderWinsWhereItTakesTheStreamElseAutopluggingChooses) {
  auto buffer = FinishedBuffer(BufferEnvironment::Silent());
  ASSERT_TRUE(buffer);
  std::string error;
  // Opens a fresh player for each name, since the decoder is chosen while the buffer is opened,
  // and returns the factories that ended up in its pipeline.
  auto chosen = [&](const std::string& video_decoder) {
    PlayerOptions options;
    options.video_decoder = video_decoder;
    Watched w(options);
    EXPECT_EQ(w.player->OpenBuffer(buffer, 0, &error), OpenResult::Opened) << error;
    return Factories(*w.player);
  };
  // What autoplugging picks without a preference, the yardstick for the names below that must have
  // no effect.
  const std::vector<std::string> own = chosen("");
  struct Case {
    std::string name, factory;
  };
  // Decoders are named by their descriptive names, not their factories. The second is in capitals,
  // so the match must ignore case.
  for (const Case& c : {Case{"libav MPEG-2 video decoder", "avdec_mpeg2video"},
                        {"MPEG1 AND MPEG2 VIDEO DECODER", "mpeg2dec"}}) {
    // A decoder whose plugin is not installed cannot be chosen, so its case is left out.
    if (!HasElement(c.factory)) continue;
    const std::vector<std::string> factories = chosen(c.name);
    EXPECT_TRUE(Holds(factories, c.factory)) << c.name;
    // The decoder that was not named must be absent, not merely present alongside the chosen one.
    for (const char* other : {"avdec_mpeg2video", "mpeg2dec"})
      if (other != c.factory) {
        EXPECT_FALSE(Holds(factories, other)) << c.name;
      }
  }
  // A name no decoder has, or one that does not take the stream.
  EXPECT_EQ(chosen("No Such Decoder"), own);
  // This one is a real decoder, but for sound, so it cannot take the video stream and the choice
  // falls back to autoplugging.
  EXPECT_EQ(chosen("libav MP2 (MPEG audio layer 2) decoder"), own);
}

TEST(PreferredDecoders, TheListsHoldTheDecodersOfTheirStreamsOnly) {
  const std::vector<std::string> video = Mpeg2VideoDecoders();
  const std::vector<std::string> audio = MpegAudioDecoders();
  // Equality checks both directions: an installed decoder must be listed, and one that is not
  // installed must not be.
  EXPECT_EQ(Holds(video, "libav MPEG-2 video decoder"), HasElement("avdec_mpeg2video"));
  EXPECT_EQ(Holds(video, "mpeg1 and mpeg2 video decoder"), HasElement("mpeg2dec"));
  EXPECT_EQ(Holds(audio, "libav MP2 (MPEG audio layer 2) decoder"), HasElement("avdec_mp2float"));
  for (const std::string& name : video) EXPECT_EQ(name.find("H.264"), std::string::npos) << name;
  // The two lists may not share a name.
  for (const std::string& name : audio) EXPECT_FALSE(Holds(video, name)) << name;
  // By rank: the primary one before the secondary one.
  if (HasElement("avdec_mpeg2video") && HasElement("mpeg2dec")) {
    // An earlier iterator means a higher place in the list. Both names are known to be there from
    // the checks above, given that both elements are installed.
    EXPECT_LT(std::find(video.begin(), video.end(), "libav MPEG-2 video decoder"),
              std::find(video.begin(), video.end(), "mpeg1 and mpeg2 video decoder"));
  }
}

using TTestSinkGraph = solvan::tv::testing::TRingSinkGraph;
using solvan::tv::testing::StartRing;

// Waits until the buffer's stub satisfies done.
bool WaitForStub(TStubBuffer& buffer, const std::function<bool(const TStub&)>& done) {
  // The condition is tested before the first wait, so a stub that already satisfies it returns at
  // once. Waiting goes in slices of a second.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done(buffer.Current()))
    if (!buffer.WaitForChange(1000) && std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

// Each test gets its own graph writing a live ring into its own folder, so the range moves while
// the test runs and must be read again before it is relied on.
class RingBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageLoop::Instance();
    folder_ = std::make_unique<TempFolder>("ring");
    stub_ = StartRing(graph_, folder_->Path());
    std::string error;
    buffer_ = TStubBuffer::Open(stub_, &error);
    ASSERT_TRUE(buffer_) << error;
    // With four fragments there is a stretch to seek in, and the first one is complete.
    ASSERT_TRUE(WaitForStub(*buffer_, [](const TStub& s) { return s.Fragments.size() >= 4; }));
  }
  // Stops the writer while the folder still exists; graph_ is declared first, so left to the
  // destructors it would outlive folder_. One test has already stopped the graph by then, so a
  // second Stop must be harmless.
  void TearDown() override { graph_.Stop(); }
  // A failed read is noted without ending the test, and leaves the -1s in the result.
  std::pair<int64_t, int64_t> Range() {
    int64_t earliest = -1, latest = -1;
    EXPECT_TRUE(buffer_->Range(earliest, latest));
    return {earliest, latest};
  }

  TTestSinkGraph graph_;
  std::unique_ptr<TempFolder> folder_;
  std::string stub_;
  std::shared_ptr<TStubBuffer> buffer_;
};

TEST_F(RingBuffer, TheRangeGrowsWithTheStreamAndEarliestMovesAsFragmentsGo) {
  const auto [earliest, latest] = Range();
  EXPECT_LT(earliest, latest);
  // Taken after the first range, with the matching end time after the second, so waited leaves out
  // only the moment between the first range and this line.
  const auto before = std::chrono::steady_clock::now();
  const std::string oldest = buffer_->Current().Fragments.front().File;
  // The ring removes its oldest fragment only once it is full, so a new name at the front shows
  // that it has started to turn.
  ASSERT_TRUE(WaitForStub(*buffer_, [&](const TStub& s) { return s.Fragments.front().File != oldest; }));
  // Gives the data time to grow past what the last change of the stub recorded.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto [earliest2, latest2] = Range();
  const int64_t waited =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GT(earliest2, earliest);
  // The stream comes no faster than real time; the newest picture's time is
  // read from the data, so it grows between the stub's changes too.
  EXPECT_GT(latest2, latest);
  // If 8 s passed, the end may have moved by at most 9 s; the extra second covers data that
  // arrives in bursts.
  EXPECT_LE(latest2 - latest, waited + kSecond);
  EXPECT_LE(earliest2, latest2);
}

TEST_F(RingBuffer, SeeksToEarliestAndToTheLiveEdgeLandThere) {
  Watched w;
  std::string error;
  const auto [earliest, latest] = Range();
  ASSERT_EQ(w.player->OpenBuffer(buffer_, earliest, &error), OpenResult::Opened) << error;
  EXPECT_NEAR(static_cast<double>(w.player->Position().value_or(-1)), static_cast<double>(earliest), 1.0 * kSecond);
  // Read again because the ring has moved on while the player opened.
  const auto [earliest2, latest2] = Range();
  // A second behind the edge, so that there is already a key frame and some data to show.
  ASSERT_TRUE(w.player->Seek(latest2 - kSecond, &error)) << error;
  EXPECT_NEAR(static_cast<double>(w.player->Position().value_or(-1)), static_cast<double>(latest2 - kSecond),
              1.0 * kSecond);
  ASSERT_TRUE(w.player->Seek(earliest2, &error)) << error;
  EXPECT_NEAR(static_cast<double>(w.player->Position().value_or(-1)), static_cast<double>(earliest2), 1.0 * kSecond);
  int64_t e = 0, l = 0;
  // The same range as seen through the player.
  ASSERT_TRUE(w.player->BufferRange(e, l));
  EXPECT_LE(e, l);
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
}

TEST_F(RingBuffer, AReaderPausedWhileItsDataGoesIsToldOnceAndPlaysOnAtTheEarliestData) {
  Watched w;
  std::string error;
  // Opened but not run, so the player holds its first picture and reads no further on its own
  // account.
  ASSERT_EQ(w.player->OpenBuffer(buffer_, Range().first, &error), OpenResult::Opened) << error;
  // Paused until every fragment there was when it opened has gone.
  std::vector<std::string> there;
  // Names are never reused within a ring, so these identify the fragments for certain.
  for (const TFragment& f : buffer_->Current().Fragments) there.push_back(f.File);
  ASSERT_TRUE(WaitForStub(*buffer_, [&](const TStub& s) {
    return std::none_of(s.Fragments.begin(), s.Fragments.end(), [&](const TFragment& f) { return Holds(there, f.File); });
  }));
  ASSERT_TRUE(w.player->Run(&error)) << error;
  // Running again finds the data gone; the jump to what is left is announced as a hole in time.
  ASSERT_TRUE(w.WaitFor(Seen(EventKind::TimeHole)));
  ASSERT_TRUE(w.WaitForFrames(25));
  ASSERT_TRUE(w.WaitFor(Seen(EventKind::StaleFileDeleted)));
  // A single jump over many lost fragments counts as one hole, not one for each fragment.
  EXPECT_EQ(w.Count(EventKind::TimeHole), 1u);
  // The search cannot come back empty, as the wait above has already asserted that the event is
  // there.
  const auto hole = std::find_if(w.events.begin(), w.events.end(), [](const Event& e) { return e.kind == EventKind::TimeHole; });
  EXPECT_GT(hole->value, 1000);
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
}

TEST_F(RingBuffer, TheStoppedGraphsBufferEndsWithEndOfStreamAtItsLastData) {
  Watched w;
  std::string error;
  // Starts near the live edge, so that little is left to play once the graph stops.
  ASSERT_EQ(w.player->OpenBuffer(buffer_, Range().second - kSecond, &error), OpenResult::Opened) << error;
  ASSERT_TRUE(w.player->Run(&error)) << error;
  ASSERT_TRUE(w.WaitForFrames(10));
  EXPECT_EQ(w.Count(EventKind::EndOfStream), 0u);
  // Stopping the graph clears the live flag in the stub, which tells the reader that no more data
  // will follow.
  ASSERT_TRUE(graph_.Stop());
  EXPECT_FALSE(buffer_->Live());
  ASSERT_TRUE(w.WaitFor(Seen(EventKind::EndOfStream)));
  // Nothing is written after the stop, so this range is final.
  const int64_t last = Range().second;
  EXPECT_NEAR(static_cast<double>(w.player->Position().value_or(-1)), static_cast<double>(last), 1.0 * kSecond);
}

// The child of the next test, run as this program anew: it writes a ring
// into the folder it is given and kills itself without any clean-up.
TEST(KilledWriter, Child) {
  // Without the variable this is an ordinary run of the whole suite, where the test must skip and
  // not kill the process.
  const char* folder = std::getenv("SOLVAN_RING_CRASH_FOLDER");
  if (!folder) GTEST_SKIP() << "run by AStubWhoseWriterWasKilledPlaysWhatIsThere";
  MessageLoop::Instance();
  TTestSinkGraph graph;
  // The stub gets a fixed name so that the parent knows which file to open.
  StartRing(graph, folder, std::string(folder) + "0000DEAD.stv-stub");
  // Long enough to write well over the two seconds of range that the parent asks for.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  // SIGKILL cannot be caught, so no destructor runs and the stub is never marked as ended.
  kill(getpid(), SIGKILL);
}

TEST(KilledWriter, AStubWhoseWriterWasKilledPlaysWhatIsThere) {
  TempFolder folder("killed");
  const int status = solvan::tv::testing::RunCaseAsChild(
      "KilledWriter.Child", "SOLVAN_RING_CRASH_FOLDER=" + folder.Path(), BufferEnvironment::BuiltRegistry());
  // The child must have died by the kill itself. An ordinary exit would mean that it skipped or
  // failed before writing its ring.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  std::string error;
  auto buffer = TStubBuffer::Open(folder.Path() + "0000DEAD.stv-stub", &error);
  ASSERT_TRUE(buffer) << error;
  EXPECT_TRUE(buffer->Live());  // nobody cleared it
  int64_t earliest = 0, latest = 0;
  ASSERT_TRUE(buffer->Range(earliest, latest));
  EXPECT_GT(latest - earliest, 2 * kSecond);
  Watched w;
  ASSERT_EQ(w.player->OpenBuffer(buffer, earliest, &error), OpenResult::Opened) << error;
  ASSERT_TRUE(w.player->Run(&error)) << error;
  EXPECT_TRUE(w.WaitForFrames(25));
  // The stub stays marked live for good, so the test seeks near the last data and does not wait
  // for an end of stream.
  ASSERT_TRUE(w.player->Seek(latest - kSecond, &error)) << error;
  EXPECT_NEAR(static_cast<double>(w.player->Position().value_or(-1)), static_cast<double>(latest - kSecond),
              1.0 * kSecond);
  EXPECT_EQ(w.Count(EventKind::Error), 0u);
}

}  // namespace
