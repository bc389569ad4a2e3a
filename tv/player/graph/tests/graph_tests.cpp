// The TV playback graph's rules: the aspect and seek arithmetic on plain
// numbers, and trick play, position reports, graph events, decoder choice
// and the log on a scripted pipeline whose buffer range and position the
// test sets. The timers run on a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "platform/loop/message_loop.h"
#include "platform/media/buffer_source.h"
#include "platform/media/media.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/ui/clock.h"
#include "tv/player/graph/graph_rules.h"
#include "tv/player/graph/sbe_tv_player.h"

using namespace solvan::tv::player;
using solvan::media::Event;
using solvan::media::EventKind;
using solvan::media::OpenResult;
using solvan::media::PlayerOptions;
using solvan::media::VideoRect;

// Sanitized runs: the decoder lists start GStreamer, whose names outgrow
// GLib's first quark block, and the sound server's client keeps its context.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libpulse.so\n"; }

namespace {

// Tests write times in seconds and multiply by S, because the pipeline interface counts in
// nanoseconds.
constexpr int64_t S = kNsPerSecond;

// ---- Aspect -----------------------------------------------------------------

TEST(PictureDestination, ModesKindsAndInsetsShapeTheRectangle) {
  // ratio is height over width, so 9/16 is a wide picture and 0.75 a 4:3 one. h and v are insets
  // taken off on both sides. An empty expected value means that no rectangle is to be set.
  struct Case {
    int mode, kind;
    VideoRect area;
    double ratio;
    int h, v;
    std::optional<VideoRect> expected;
  };
  const double wide = 9.0 / 16.0;
  // In the first row mode 2 forces 4:3 although the picture is wide: 1080 * 4 / 3 = 1440 across,
  // centred at (1920 - 1440) / 2 = 240. Mode 3 forces 16:9 in the same way: 1920 across gives 1080
  // down, centred at (1200 - 1080) / 2 = 60. Mode 0 takes the picture's own ratio, and mode 1
  // fills the area less its insets.
  const Case cases[] = {
      {2, 0, {0, 0, 1920, 1080}, wide, 0, 0, VideoRect{240, 0, 1440, 1080}},
      {2, 0, {0, 0, 1024, 768}, wide, 0, 0, VideoRect{0, 0, 1024, 768}},
      {3, 0, {0, 0, 1920, 1200}, 0.75, 0, 0, VideoRect{0, 60, 1920, 1080}},
      {0, 0, {0, 0, 1920, 1200}, wide, 0, 0, VideoRect{0, 60, 1920, 1080}},
      // A 4:3 picture in a wide rectangle: pillar-boxed.
      {0, 1, {0, 0, 1920, 1080}, 0.75, 0, 0, VideoRect{240, 0, 1440, 1080}},
      {1, 2, {0, 0, 1920, 1080}, wide, 10, 5, VideoRect{10, 5, 1900, 1070}},
      {1, 4, {0, 0, 1920, 1080}, wide, 10, 5, VideoRect{10, 5, 1900, 1070}},
      // Kind 2, mode 0: the shape first, then the insets.
      {0, 2, {0, 0, 1920, 1200}, wide, 10, 5, VideoRect{10, 65, 1900, 1070}},
      // Kind 2, mode 2: shaped inside the inset area, centred in it.
      {2, 2, {0, 0, 1940, 1090}, wide, 10, 5, VideoRect{250, 5, 1440, 1080}},
      {0, 0, {0, 0, 1920, 1080}, wide, 20, 10, VideoRect{20, 10, 1880, 1060}},
      {2, 3, {0, 0, 1920, 1080}, wide, 0, 0, std::nullopt},
      // Mode 0 without the picture's shape sets nothing.
      {0, 0, {0, 0, 1920, 1080}, 0, 0, 0, std::nullopt},
  };
  // Comparing optionals also catches a rectangle where none is expected, and the reverse.
  for (const Case& c : cases)
    EXPECT_EQ(PictureDestination(c.mode, c.kind, c.area, c.ratio, c.h, c.v), c.expected)
        << "mode " << c.mode << " kind " << c.kind << " " << c.area.width << "x" << c.area.height;
}

// ---- Seek arithmetic -----------------------------------------------------------

TEST(BufferSeekTarget, RelativeAndAbsoluteSeeksLandInsideTheBuffer) {
  // s is the relative seek and p the absolute position, which counts when s is 0. All times are in
  // seconds. stop tells whether the seek ran over an edge and must end the stepping.
  struct Case {
    int64_t s, p, earliest, latest, current;
    std::optional<int64_t> position;
    bool stop;
  };
  // Latest is 160, and one second before it is the furthest target: 150 + 60 = 210 becomes 159.
  // 150 - 200 = -50 becomes the earliest, 100. Both stop the stepping. A negative p counts back
  // from the latest, so -40 gives 120 and -120 is held at 100, while -1 is the live edge. Absolute
  // seeks leave stop false even when they are held. An empty buffer, with earliest equal to
  // latest, gives no target.
  const Case cases[] = {
      {60, 0, 100, 160, 150, 159, true},  {-200, 0, 100, 160, 150, 100, true},
      {5, 0, 100, 160, 150, 155, false},  {-30, 0, 100, 160, 150, 120, false},
      {0, -1, 100, 160, 150, 159, false}, {0, 0, 100, 160, 150, 100, false},
      {0, 130, 100, 160, 150, 130, false}, {0, -40, 100, 160, 150, 120, false},
      {0, -120, 100, 160, 150, 100, false}, {0, -1, 100, 100, 100, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The range and the current position go in as nanoseconds, but s and p stay in seconds; mixing
    // them up would still compile.
    const BufferSeek seek = BufferSeekTarget(c.s, c.p, c.earliest * S, c.latest * S, c.current * S);
    const std::optional<int64_t> expected = c.position ? std::optional<int64_t>(*c.position * S) : std::nullopt;
    EXPECT_EQ(seek.position, expected) << c.s << "," << c.p;
    EXPECT_EQ(seek.stop_stepping, c.stop) << c.s << "," << c.p;
  }
}

// The third argument is the current second. A relative seek adds to it and stops at 0: 10 - 30 =
// -20 becomes 0, and 10 + 20 gives 30. An absolute -1 passes through unchanged, since a recording
// has no live edge to turn it into.
TEST(PlainSeekTarget, NoLiveEdgeAndNothingBeforeTheStart) {
  EXPECT_EQ(PlainSeekTarget(0, -1, 50), -1);
  EXPECT_EQ(PlainSeekTarget(-30, 0, 10), 0);
  EXPECT_EQ(PlainSeekTarget(0, 125, 10), 125);
  EXPECT_EQ(PlainSeekTarget(20, 0, 10), 30);
}

// The final extension decides, whatever its case: a.stub.ts is no stub although it contains .stub,
// and a bare "stub" without a dot is none either.
TEST(FileNames, StubsAndTheFilesThatTakeDecoders) {
  for (const char* stub : {"a.stub", "B.STV-STUB", "c.Stv-Stub"}) EXPECT_TRUE(IsStubFileName(stub)) << stub;
  for (const char* plain : {"a.stub.ts", "rec.dvr-ms", "stub"}) EXPECT_FALSE(IsStubFileName(plain)) << plain;
  for (const char* file : {"rec.dvr-ms", "a.MPG", "a.mpeg", "x.stub", "x.stv-stub"})
    EXPECT_TRUE(TakesDecoders(file)) << file;
  for (const char* file : {"clip.avi", "a.ts", "a.mp4"}) EXPECT_FALSE(TakesDecoders(file)) << file;
}

// What value means depends on the kind; for a TimeHole it is the length of the hole in
// milliseconds.
Event Happened(EventKind kind, int value = 0) {
  Event e;
  e.kind = kind;
  e.value = value;
  return e;
}

// ---- The scripted pipeline ------------------------------------------------------

struct Script {
  // Shared by the test and the pipelines: the test sets what a pipeline answers and reads back
  // what it was asked. It must outlive the player, since the pipelines keep a reference to it.
  bool stub_loads = true;
  std::string stub_error = "The stub file is missing";
  // In nanoseconds, like the values collected in seeks.
  int64_t earliest = 0, latest = 0, position = 0, duration = 0;
  bool rates = false;  // rates other than 1 are taken
  std::vector<int64_t> seeks;
  std::vector<std::string> calls;  // "run", "pause", "stop", "rate 2"
  std::vector<PlayerOptions> made;
  std::vector<Event> events;
  // The callback of the pipeline made last; empty until a file has been opened.
  std::function<void()> wake;
  // Index 1 is the audio buffer output, index 0 any other. Empty text means that the output is
  // connected.
  std::string output_error[2];
  bool fail_make = false;
  bool fail_initialize = false;
  // Stays -1 until a stub is played, so a test can tell "not opened" from "opened at 0".
  int64_t opened_at = -1;
  std::array<int, 5> overlay{};  // picture width, height, canvas width, height, alpha %
  std::string pip_file;
  std::vector<std::string> mix;  // "input alpha% left top right bottom" (hundredths)
};

class TScriptedPipeline : public TvPipeline {
 public:
  explicit TScriptedPipeline(Script& s) : s_(s) {}
  void SetWakeCallback(std::function<void()> wake) override { s_.wake = std::move(wake); }
  // Touches error only on failure, so an error text seen by the test must come from stub_error.
  bool LoadStub(const std::string&, std::string* error) override {
    if (!s_.stub_loads) *error = s_.stub_error;
    return s_.stub_loads;
  }
  // The start also becomes the position, as if playing had begun there. A test that wants another
  // position has to set it after OpenFile.
  OpenResult PlayStub(int64_t start_ns, std::string*) override {
    s_.opened_at = s_.position = start_ns;
    return OpenResult::Opened;
  }
  std::string OutputError(const std::string& output) override {
    return s_.output_error[output == solvan::media::kBufferAudioOutput ? 1 : 0];
  }
  OpenResult OpenFile(const std::string&, std::string*) override { return OpenResult::Opened; }
  // Succeeds even for an empty range, so the player itself has to notice that earliest equals
  // latest.
  bool Range(int64_t& e, int64_t& l) override {
    e = s_.earliest;
    l = s_.latest;
    return true;
  }
  std::optional<int64_t> Position() override { return s_.position; }
  // The stop position follows latest, so moving latest in the script moves the end that the
  // position timer compares with.
  std::optional<int64_t> StopPosition() override { return s_.latest; }
  std::optional<int64_t> Duration() override { return s_.duration; }
  // Lands exactly on the target at once, so seeks in a row build on each other: from 150, back 30
  // and then on 60 aims at 180.
  bool Seek(int64_t ns, std::string*) override {
    s_.seeks.push_back(ns);
    s_.position = ns;
    return true;
  }
  // Records the request even when it is refused, so an empty calls list proves that no rate was
  // asked for. Rate 1 is taken whatever rates says, because the return to normal speed has to
  // work.
  bool SetRate(double rate) override {
    s_.calls.push_back("rate " + std::to_string(static_cast<int>(rate)));
    return rate == 1 || s_.rates;
  }
  bool Run(std::string*) override { return s_.calls.push_back("run"), true; }
  bool Pause(std::string*) override { return s_.calls.push_back("pause"), true; }
  void Stop() override { s_.calls.push_back("stop"); }
  // Hands the events out in the order they were posted; false tells the player that the queue is
  // empty.
  bool PopEvent(Event& event) override {
    if (s_.events.empty()) return false;
    event = s_.events.front();
    s_.events.erase(s_.events.begin());
    return true;
  }
  std::vector<solvan::media::ElementInfo> Elements() override {
    return {{"Stub File", "solvanbuffersrc", {}}, {"Video Renderer", "xvimagesink", {}}};
  }
  // 720 by 405 is a 16:9 picture: 405 / 720 = 0.5625.
  bool NativeVideoSize(int& w, int& h) override { return w = 720, h = 405, true; }
  void SetVideoArea(const VideoRect&) override {}
  void SetRenderRectangle(const VideoRect&) override {}
  void SetKeepAspect(bool) override {}
  void Repaint() override {}
  bool SetPictureControl(solvan::media::PictureControl, float) override { return true; }
  // Leaves the range untouched, so the player has to keep the caller's values when the layer
  // cannot answer.
  bool GetPictureControl(solvan::media::PictureControl, solvan::media::PictureControlRange&) override {
    return false;
  }
  bool SetOverlay(const uint8_t*, int width, int height, int, int canvas_width, int canvas_height,
                  double alpha) override {
    // Alpha is kept as a rounded percentage, since a plain cast could turn a product just short of
    // 85 into 84.
    s_.overlay = {width, height, canvas_width, canvas_height, static_cast<int>(std::lround(alpha * 100))};
    return true;
  }
  void ClearOverlay() override { s_.overlay = {}; }
  bool OpenPictureInPicture(const std::string& stub_file, std::string*) override {
    s_.pip_file = stub_file;
    return true;
  }
  bool SetMix(int input, double alpha, const solvan::media::PictureRect& r) override {
    // One line per call in whole hundredths: input 1 at alpha 0.9 from 0.66 to 1 in both
    // directions becomes "1 90 66 66 100 100".
    std::string line = std::to_string(input);
    for (double v : {alpha, r.left, r.top, r.right, r.bottom}) line += " " + std::to_string(std::lround(v * 100));
    s_.mix.push_back(line);
    return true;
  }

 private:
  Script& s_;
};

class TScriptedMaker : public TvPipelineMaker {
 public:
  explicit TScriptedMaker(Script& s) : s_(s) {}
  bool Initialize(std::string* error) override {
    if (s_.fail_initialize) *error = "no GStreamer";
    return !s_.fail_initialize;
  }
  std::unique_ptr<TvPipeline> Make(const PlayerOptions& options) override {
    // Thrown before the options are recorded, so a failed attempt leaves no entry in made.
    if (s_.fail_make) throw std::runtime_error("no pipeline");
    s_.made.push_back(options);
    return std::make_unique<TScriptedPipeline>(s_);
  }

 private:
  Script& s_;
};

// The lines logged, without their prefixes.
class TLines : public TLogger {
 public:
  void WriteLine(const std::string& line) override { lines.push_back(line); }
  void Clear() override { lines.clear(); }
  std::vector<std::string> lines;

 protected:
  std::string GetLinePrefix() override { return {}; }
};

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    solvan::loop::MessageLoop::Instance();
    log_ = new TLines();
    // This reference keeps the log alive after the player is gone, so a test can still read the
    // line written at its destruction.
    log_ref_ = solvan::com::ComPtr<ILogger>(log_);
    player_ = TSBETVPlayer::Create(log_, std::make_unique<TScriptedMaker>(script_));
    ASSERT_TRUE(player_);
    player_->OnPosition = [this](TSBETVPlayer*, int64_t c, int64_t l, int64_t e, int64_t r) {
      positions_.push_back({c, l, e, r});
    };
    player_->OnStateChange = [this](TSBETVPlayer*, const std::string& state) { states_.push_back(state); };
    player_->OnComplete = [this](TSBETVPlayer*) { ++completions_; };
    player_->SetVideoWindow(0, {0, 0, 1920, 1080});
  }
  // Traces switches the flag off itself, but an exception out of its function would skip that and
  // leave traces on for the tests that follow.
  void TearDown() override { solvan::files::SetDebugTraceOnForTesting(false); }

  // A stub holding earliest..latest seconds, opened at position.
  void OpenStub(int64_t earliest, int64_t latest, int64_t position, uint8_t mode) {
    // The range has to be there before OpenFile, which works out the starting place from it.
    script_.earliest = earliest * S;
    script_.latest = latest * S;
    player_->TrickPlayMode = mode;
    player_->OpenFile("tuner.stv-stub", false, 0);
    // Set after the opening, because PlayStub has just overwritten it. The records are then
    // cleared, so a test sees only what its own calls cause.
    script_.position = position * S;
    script_.seeks.clear();
    script_.calls.clear();
    states_.clear();
  }
  // Leaves the position as it was, so a test that needs a certain one sets it after this call.
  void OpenPlain(int64_t duration, uint8_t mode) {
    script_.duration = duration * S;
    player_->TrickPlayMode = mode;
    player_->OpenFile("rec.dvr-ms", false, 0);
    script_.seeks.clear();
    script_.calls.clear();
    states_.clear();
  }
  // The debug traces written while f runs.
  std::string Traces(const std::function<void()>& f) {
    // The flag must be on before f runs, and the capture takes in all that goes to stderr
    // meanwhile. Captures cannot be nested, so f must not call Traces.
    solvan::files::SetDebugTraceOnForTesting(true);
    ::testing::internal::CaptureStderr();
    f();
    const std::string out = ::testing::internal::GetCapturedStderr();
    solvan::files::SetDebugTraceOnForTesting(false);
    return out;
  }
  // Follows the path of a real event: queued in the pipeline, announced through wake, and handled
  // once the loop runs. Without RunPending the player would not have seen it yet. A file must have
  // been opened before, or wake is empty and calling it throws.
  void Post(Event event) {
    script_.events.push_back(event);
    script_.wake();
    solvan::loop::MessageLoop::Instance().RunPending();
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // player and its timers go before the script, the scoped clock and the clock they depend on.
  solvan::ui::ManualClock clock_;
  solvan::ui::ScopedClock scoped_{clock_};
  Script script_;
  TLines* log_ = nullptr;
  solvan::com::ComPtr<ILogger> log_ref_;
  std::unique_ptr<TSBETVPlayer> player_;
  std::vector<std::array<int64_t, 4>> positions_;
  std::vector<std::string> states_;
  int completions_ = 0;
};

TEST_F(GraphTest, TheLogTellsCreationTheGraphsFiltersAndDestruction) {
  player_->OpenFile("rec.dvr-ms", false, 0);
  player_.reset();
  // The first two lines come from Create in SetUp. The filters are numbered from 1 and logged by
  // name, without their factories.
  const std::vector<std::string> expected = {" ", "TVPlayer initialized", "# of Filters in graph = 2",
                                             "Filter in graph: 1: Stub File", "Filter in graph: 2: Video Renderer",
                                             "Destroyed TV Player object"};
  EXPECT_EQ(log_->lines, expected);
}

TEST_F(GraphTest, AFailingStartLogsWhyAndGivesNoObject) {
  Script failing;
  failing.fail_initialize = true;
  // SetUp has already logged the start of its own player; without this the comparison would
  // include those lines. The single line expected also shows that a failed start logs no
  // destruction.
  log_->lines.clear();
  EXPECT_FALSE(TSBETVPlayer::Create(log_, std::make_unique<TScriptedMaker>(failing)));
  EXPECT_EQ(log_->lines, std::vector<std::string>{"Error initializing TV:no GStreamer"});
}

TEST_F(GraphTest, OpeningTellsTheOutputsThatFailAndTheStubOrGraphThatCannotBeHad) {
  // Index 1 is the audio output, which the log calls pin 2. The failure is logged and the stub
  // opens all the same; the output without an error gets no line.
  script_.output_error[1] = "not-linked";
  OpenStub(0, 60, 0, 0);
  EXPECT_EQ(std::count(log_->lines.begin(), log_->lines.end(), "Problem connecting DVR Out - 2 pin: not-linked"), 1);
  EXPECT_EQ(std::count_if(log_->lines.begin(), log_->lines.end(),
                          [](const std::string& l) { return l.find("DVR Out - 1") != std::string::npos; }),
            0);
  // A stub that does not load makes OpenFile throw with the layer's own text.
  script_.stub_loads = false;
  try {
    player_->OpenFile("gone.stv-stub", false, 0);
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The stub file is missing");
  }
  // The maker's "no pipeline" does not reach the caller: OpenFile replaces it with its fixed
  // message.
  script_.fail_make = true;
  try {
    player_->OpenFile("rec.mpg", false, 0);
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERROR: FilterGraph not set");
  }
}

TEST_F(GraphTest, AStubOpensAtTheStartPositionsPlace) {
  struct Case {
    int64_t start, at;
  };
  // The start position follows the rules for absolute seeks: -1 is one second before the latest,
  // 160 - 1 = 159; 0 is the earliest, 100; and -40 counts back from the latest, 160 - 40 = 120.
  for (const Case& c : {Case{-1, 159}, {0, 100}, {130, 130}, {-40, 120}}) {
    script_.earliest = 100 * S;
    script_.latest = 160 * S;
    player_->OpenFile("tuner.stv-stub", true, c.start);
    EXPECT_EQ(script_.opened_at, c.at * S) << c.start;
    EXPECT_EQ(player_->PlayState(), TSBETVPlayer::PausedState);
  }
}

TEST_F(GraphTest, SeeksInTheBufferStopTheStepTimerAtItsEdges) {
  // Mode 1 emulates fast play on a stub with the step timer, which the seeks below are to stop.
  OpenStub(100, 160, 150, 1);
  player_->FastForward(8);
  ASSERT_TRUE(player_->StepTimerOn());
  // 150 + 60 = 210 is past the latest, so the target is held at 159 and the stepping ends.
  player_->Seek(60, 0);
  EXPECT_EQ(script_.seeks, std::vector<int64_t>{159 * S});
  EXPECT_FALSE(player_->StepTimerOn());
  script_.position = 150 * S;
  player_->Skip(false);  // 30 back
  player_->Skip(true);   // 60 on from 120: past the end
  EXPECT_EQ(script_.seeks, (std::vector<int64_t>{159 * S, 120 * S, 159 * S}));
  // An empty buffer offers no place to go, so even a jump to the live edge must not reach the
  // pipeline.
  script_.earliest = script_.latest = 160 * S;
  script_.seeks.clear();
  player_->Seek(0, -1);
  EXPECT_TRUE(script_.seeks.empty());
}

TEST_F(GraphTest, RatesByModeForStubsAndPlainFiles) {
  // FastForward(2) in mode 0 on a stub whose rate is refused: a jump.
  OpenStub(0, 600, 100, 0);
  // False means that no faster speed is running: the jump went FastForwardStep, 30 s, on from 100,
  // and Rate stays 1.
  EXPECT_FALSE(player_->FastForward(2));
  EXPECT_EQ(script_.seeks, std::vector<int64_t>{130 * S});
  EXPECT_EQ(player_->Rate(), 1);
  // Taken as a rate.
  script_.rates = true;
  EXPECT_TRUE(player_->FastForward(2));
  EXPECT_EQ(player_->Rate(), 2);
  script_.rates = false;
  // Mode 2: jumps, never a rate.
  OpenStub(0, 600, 100, 2);
  // The two jumps chain: 100 + 30 = 130, and then RewindStep, 10 s, back to 120. The rate of 8 has
  // no influence on their length.
  EXPECT_FALSE(player_->FastForward(8));
  EXPECT_FALSE(player_->Rewind(-8));
  EXPECT_EQ(script_.seeks, (std::vector<int64_t>{130 * S, 120 * S}));
  // Any other mode: nothing.
  OpenStub(0, 600, 100, 3);
  EXPECT_FALSE(player_->FastForward(8));
  EXPECT_FALSE(player_->Rewind(-8));
  EXPECT_TRUE(script_.seeks.empty());
  EXPECT_TRUE(script_.calls.empty());
  // A plain file in mode 0 emulates: paused, and 4 s a step.
  OpenPlain(600, 0);
  // The step timer fires twice a second, so a step is half the rate: 8 / 2 = 4 s. The only call is
  // "pause", which shows that no rate was even tried.
  EXPECT_TRUE(player_->FastForward(8));
  EXPECT_EQ(script_.calls, std::vector<std::string>{"pause"});
  EXPECT_EQ(player_->TrickPlayStep(), 4);
  EXPECT_TRUE(player_->StepTimerOn());
  // Play: normal speed again.
  player_->Play();
  EXPECT_FALSE(player_->StepTimerOn());
  // After a jump in mode 2 the graph has neither a rate nor a step timer to undo; Play must still
  // report its state.
  OpenStub(0, 600, 100, 2);
  player_->FastForward(8);
  player_->Play();
  EXPECT_EQ(player_->Rate(), 1);
  EXPECT_EQ(states_.back(), "play");
}

TEST_F(GraphTest, EmulatedRewindStepsBackToTheStartWhereTheTimerPlays) {
  OpenStub(0, 60, 10, 1);
  // -4 / 2 gives steps of -2 s every 500 ms, with the graph paused in between.
  EXPECT_TRUE(player_->Rewind(-4));
  EXPECT_EQ(script_.calls, std::vector<std::string>{"pause"});
  EXPECT_EQ(player_->TrickPlayStep(), -2);
  // Five steps fit into 2500 ms: 10, 8, 6, 4, 2, 0. The last reaches the earliest point and stops
  // the step timer. The position timer also fires at 1000 and 2000 ms, but away from the edge it
  // only reports.
  clock_.Advance(2500);
  EXPECT_EQ(script_.seeks, (std::vector<int64_t>{8 * S, 6 * S, 4 * S, 2 * S, 0}));
  EXPECT_FALSE(player_->StepTimerOn());
  // The third position tick, at 3000 ms, finds the position at the start while rewinding, so it
  // seeks there, returns to rate 1 and runs the graph.
  clock_.Advance(500);  // the position timer at the start of the buffer
  EXPECT_EQ(script_.seeks.back(), 0);
  EXPECT_EQ(std::vector<std::string>(script_.calls.end() - 2, script_.calls.end()),
            (std::vector<std::string>{"rate 1", "run"}));
  EXPECT_EQ(player_->PlayState(), TSBETVPlayer::Playing);
  EXPECT_EQ(states_.back(), "play");
  EXPECT_EQ(player_->Rate(), 1);
  ASSERT_FALSE(positions_.empty());
  EXPECT_EQ(positions_.back(), (std::array<int64_t, 4>{0, 60, 0, 0}));
}

TEST_F(GraphTest, ThePositionTimerAtTheEndOfTheBufferGoesLiveOnce) {
  OpenStub(0, 60, 58, 1);
  player_->FastForward(4);
  // The step is 4 / 2 = 2 s, and 59.5 + 2 = 61.5 lies beyond 60, so the step at 500 ms lands on
  // 59.
  script_.position = 59 * S + S / 2;
  // The step at 500 ms stops 1 s before the end; the tick finds it there.
  std::string traces = Traces([&] { clock_.Advance(1000); });
  // The trace counts in units of 100 ns, not in nanoseconds: 60 s is 600000000 and 59 s is
  // 590000000.
  EXPECT_NE(traces.find("Reached the end of the timeshift buffer: Rate = 4, Stop = 600000000, CurrentPos = 590000000"),
            std::string::npos)
      << traces;
  EXPECT_EQ(script_.seeks.back(), 59 * S);
  EXPECT_EQ(positions_.back(), (std::array<int64_t, 4>{59, 60, 0, 0}));
  EXPECT_EQ(player_->PlayState(), TSBETVPlayer::Playing);
  // Playing live at normal speed: the next tick is no end.
  const size_t seeks = script_.seeks.size();
  // Position 59 is where live play stands. If it counted as the end at rate 1 too, each tick would
  // seek again and the picture would never run on.
  traces = Traces([&] { clock_.Advance(1000); });
  EXPECT_EQ(traces.find("Reached the end"), std::string::npos) << traces;
  EXPECT_EQ(script_.seeks.size(), seeks);
  // Past the end at rate 1.
  script_.position = 61 * S;
  // 61 s is beyond the latest point, 60 s; at normal speed that case has a trace of its own.
  traces = Traces([&] { clock_.Advance(1000); });
  EXPECT_NE(traces.find("Rate is 1 but still went past the end: "), std::string::npos) << traces;
  EXPECT_NE(traces.find(", CurrPos = 610000000, StopPos = 600000000"), std::string::npos) << traces;
}

TEST_F(GraphTest, PausedAtTheStartOfTheBufferPlays) {
  // The position equals the earliest point, 100. The tick treats equal as having reached the
  // start, although the trace says "less than", and a paused picture there starts to play.
  OpenStub(100, 160, 100, 0);
  player_->TogglePause();
  ASSERT_EQ(player_->PlayState(), TSBETVPlayer::PausedState);
  const std::string traces = Traces([&] { clock_.Advance(1000); });
  EXPECT_NE(traces.find("Position is less than start point, and tv is paused"), std::string::npos) << traces;
  EXPECT_EQ(player_->PlayState(), TSBETVPlayer::Playing);
  EXPECT_EQ(positions_.back(), (std::array<int64_t, 4>{100, 160, 100, 0}));
  EXPECT_EQ(player_->LatestSeconds(), 160);
}

TEST_F(GraphTest, APlainFileReportsItsDurationAndCompletesOnce) {
  OpenPlain(125, 0);
  script_.position = 10 * S;
  clock_.Advance(1000);
  // A plain file reports 0 as its earliest second and its duration as the latest.
  EXPECT_EQ(positions_.back(), (std::array<int64_t, 4>{10, 125, 0, 0}));
  // The end of stream completes the file. The stop at 126 s below, past the duration of 125, must
  // not raise OnComplete a second time.
  Post(Happened(EventKind::EndOfStream));
  EXPECT_EQ(completions_, 1);
  // A position beyond the duration stops the graph.
  script_.position = 126 * S;
  clock_.Advance(1000);
  EXPECT_EQ(player_->PlayState(), TSBETVPlayer::Stopped);
  EXPECT_FALSE(player_->PositionTimerOn());
  EXPECT_EQ(completions_, 1);
  // Past the end before its end of stream came: completed all the same, once.
  OpenPlain(125, 0);
  script_.position = 126 * S;
  clock_.Advance(1000);
  EXPECT_EQ(player_->PlayState(), TSBETVPlayer::Stopped);
  EXPECT_EQ(completions_, 2);
  Post(Happened(EventKind::EndOfStream));
  EXPECT_EQ(completions_, 2);
  // Plain seeks.
  OpenPlain(125, 0);
  script_.position = 10 * S;
  // -1 reaches the pipeline as minus one second, since a plain file has no live edge. The next
  // seek starts from there: -1 - 30 = -31 is held at 0. 125, equal to the duration, passes
  // unchanged.
  player_->Seek(0, -1);
  player_->Seek(-30, 0);
  player_->Seek(0, 125);
  EXPECT_EQ(script_.seeks, (std::vector<int64_t>{-1 * S, 0, 125 * S}));
}

TEST_F(GraphTest, ATimeHoleJumpsOnAndAStaleFileIsTraced) {
  OpenStub(0, 60, 20, 0);
  // Paused first, to show that the jump over the hole also starts the play again.
  player_->TogglePause();
  // The value is in milliseconds: 5000 is 5 s, so the jump goes from 20 to 25.
  std::string traces = Traces([&] { Post(Happened(EventKind::TimeHole, 5000)); });
  EXPECT_NE(traces.find("Time hole occured: Jump = 5 seconds"), std::string::npos) << traces;
  EXPECT_EQ(script_.seeks, std::vector<int64_t>{25 * S});
  EXPECT_EQ(player_->PlayState(), TSBETVPlayer::Playing);
  traces = Traces([&] { Post(Happened(EventKind::StaleFileDeleted)); });
  EXPECT_NE(traces.find("Stale file is marked to be deleted"), std::string::npos) << traces;
}

TEST_F(GraphTest, TheEndOfAStubWhileFastGoesLive) {
  // With rates taken, FastForward sets a real rate instead of jumping, so the end arrives while
  // the rate is 4.
  script_.rates = true;
  OpenStub(0, 60, 50, 0);
  ASSERT_TRUE(player_->FastForward(4));
  // For a stub played fast, the end of stream means that it caught up with the recording. The
  // player goes to 60 - 1 = 59 at rate 1, and OnComplete is not raised.
  const std::string traces = Traces([&] { Post(Happened(EventKind::EndOfStream)); });
  EXPECT_NE(traces.find("File completed: SBE playing: speed = 4"), std::string::npos) << traces;
  EXPECT_EQ(script_.seeks.back(), 59 * S);
  EXPECT_EQ(player_->Rate(), 1);
  EXPECT_EQ(completions_, 0);
}

// ---- Decoders ----------------------------------------------------------------

class DecoderTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // The tests use whatever decoders the machine lists rather than fixed names. Without any they
    // are skipped, as a skip in SetUp keeps the test body from running.
    const auto video = solvan::media::Mpeg2VideoDecoders();
    const auto audio = solvan::media::MpegAudioDecoders();
    if (video.empty() || audio.empty()) GTEST_SKIP() << "no MPEG decoders installed";
    video_ = video.front();
    audio_ = audio.front();
  }
  std::string video_, audio_;
  solvan::registry::ScopedTestRegistry registry_;
};

TEST_F(DecoderTest, TheRecordingsAndStubsGetTheDecodersEveryFileTheSoundOutput) {
  player_->VideoDecoder = video_;
  player_->AudioDecoder = audio_;
  // "NULL" has to come out as the null output for all the files below, clip.avi included, which
  // takes no decoders.
  player_->AudioRenderer = "NULL";
  struct Case {
    std::string file;
    bool decoders;
  };
  for (const Case& c : {Case{"rec.dvr-ms", true}, {"a.mpg", true}, {"a.MPEG", true}, {"t.stv-stub", true},
                        {"t.stub", true}, {"clip.avi", false}}) {
    const PlayerOptions options = player_->GraphOptions(c.file);
    EXPECT_EQ(options.video_decoder, c.decoders ? video_ : "") << c.file;
    EXPECT_EQ(options.audio_decoder, c.decoders ? audio_ : "") << c.file;
    EXPECT_EQ(options.audio_output, solvan::media::kNullAudioOutput) << c.file;
  }
  // Empty or unknown names add nothing.
  player_->AudioRenderer = "";
  player_->VideoDecoder = "No Such Decoder";
  const PlayerOptions options = player_->GraphOptions("rec.dvr-ms");
  EXPECT_EQ(options.audio_output, "");
  EXPECT_EQ(options.video_decoder, "");
  // Looked up by name when its class cannot be made.
  player_->VideoDecoder = "intervideo video";
  EXPECT_EQ(player_->GraphOptions("rec.dvr-ms").video_decoder, "");
  std::string found;
  // Without must_exist a miss is an ordinary answer, false; with it, the same miss throws.
  EXPECT_FALSE(player_->FindFilterByName(kLegacyFilterCategory, "NoSuch", found, false));
  try {
    player_->FindFilterByName(kLegacyFilterCategory, "NoSuch", found, true);
    FAIL() << "found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to find filter \"NoSuch\"");
  }
  // The search ignores case, and found holds the name as it is listed, not as it was asked for.
  // toupper needs an unsigned char, since a negative char is undefined there.
  std::string upper = video_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(player_->FindFilterByName(kLegacyFilterCategory, upper, found, true));
  EXPECT_EQ(found, video_);
}

TEST_F(DecoderTest, AnNvidiaDecoderGetsItsDisplayTypeByAspectMode) {
  player_->VideoDecoder = "NVIDIA Video Decoder";
  // 99 stands for a missing key or value, so a GraphOptions that writes nothing cannot pass for
  // one that writes 0.
  const auto display_type = [] {
    auto key = solvan::registry::RegKey::Open(solvan::registry::RegRoot::LocalMachine,
                                              "Software\\NVIDIA Corporation\\Filters\\Video");
    return key ? key->QueryDword("DisplayType").value_or(99) : 99u;
  };
  struct Case {
    uint8_t mode;
    uint32_t value;
  };
  // Modes 1 and 3 give 3, modes 0 and 2 give 0. Mode 1 comes twice to show that a later call
  // overwrites the value left by an earlier one.
  for (const Case& c : {Case{1, 3}, {0, 0}, {2, 0}, {1, 3}, {3, 3}}) {
    player_->AspectMode = c.mode;
    player_->GraphOptions("rec.mpg");
    EXPECT_EQ(display_type(), c.value) << int(c.mode);
  }
  // Only for the files that take decoders.
  player_->AspectMode = 0;
  // The loop left 3 behind, and mode 0 would write 0, so a value still at 3 proves that this file
  // wrote nothing.
  player_->GraphOptions("clip.avi");
  EXPECT_EQ(display_type(), 3u);
}

TEST_F(GraphTest, PictureControlsOnlyWithTheMixerAndTheOverlayNotWithKinds1And3) {
  float max = -1, min = -1, def = -1, step = -1, value = -1;
  // These kinds have no mixer, so the control request leaves the arguments at -1. Of the three,
  // kind 0 alone offers the overlay.
  for (uint8_t kind : {0, 1, 3}) {
    player_->RendererKind = kind;
    player_->OpenFile("rec.mpg", false, 0);
    player_->GetPictureControl(3, max, min, def, step, value);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(player_->OverlayReady(), kind == 0) << int(kind);
  }
  // A range the layer cannot read leaves the values.
  player_->RendererKind = 2;
  player_->OpenFile("rec.mpg", false, 0);
  player_->GetPictureControl(3, max, min, def, step, value);
  EXPECT_EQ(max, -1);
  EXPECT_TRUE(player_->OverlayReady());
  EXPECT_TRUE(script_.made.back().picture_controls);
  EXPECT_EQ(script_.made.back().video_sink_name, "Video Mixing Renderer 9");
  // The overlay: the picture at the top left of a canvas of the rectangle's
  // width by the area's height, at alpha 0.85.
  std::vector<uint8_t> pixels(400 * 100 * 4);
  // The bitmap is 400 by 100, with rows of 400 * 4 = 1600 bytes, but goes on as 300 by 80, the
  // rectangle's size. The canvas is 300 wide and 216 high.
  player_->DrawOverlayBitmap({pixels.data(), 400, 100, 1600}, {0, 0, 300, 80}, 216);
  EXPECT_EQ(script_.overlay, (std::array<int, 5>{300, 80, 300, 216, 85}));
  player_->ClearOverlay();
  EXPECT_EQ(script_.overlay, (std::array<int, 5>{}));
  player_->RendererKind = 3;
  player_->OpenFile("rec.mpg", false, 0);
  // The overlay was cleared above and is not ready with kind 3, so the zeros show that drawing did
  // not reach the pipeline.
  player_->DrawOverlayBitmap({pixels.data(), 400, 100, 1600}, {0, 0, 300, 80}, 216);
  EXPECT_EQ(script_.overlay, (std::array<int, 5>{}));
}

// Only the mixer's kind mixes a second stub: the one playing at 0.5 over
// the whole picture, the new one at 0.9 in the bottom right corner.
TEST_F(GraphTest, PictureInPictureOnlyWithKind2) {
  // Kinds 4 and 5 are included on purpose: they have picture controls like kind 2, but must not
  // open a second stub.
  for (uint8_t kind : {0, 1, 3, 4, 5}) {
    player_->RendererKind = kind;
    OpenStub(0, 60, 30, 0);
    player_->OpenPictureInPicture("other.stv-stub");
    EXPECT_EQ(script_.pip_file, "") << int(kind);
    EXPECT_TRUE(script_.mix.empty()) << int(kind);
  }
  player_->RendererKind = 2;
  OpenStub(0, 60, 30, 0);
  const std::string traces = Traces([&] { player_->OpenPictureInPicture("other.stv-stub"); });
  EXPECT_NE(traces.find("Going to render new file"), std::string::npos) << traces;
  EXPECT_EQ(script_.pip_file, "other.stv-stub");
  // Input 0, the stub already playing, is set before input 1, the new one, whose corner runs from
  // 0.66 to 1 in both directions.
  EXPECT_EQ(script_.mix, (std::vector<std::string>{"0 50 0 0 100 100", "1 90 66 66 100 100"}));
}

}  // namespace
