// The video window driven directly: files made at test time, the null sound
// output, the frame sink (no display), timers on the manual clock, positions
// set by seeks in pause.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "foundation/objects/item.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"
#include "platform/ui/window_options.h"
#include "players/video/window/video_form.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::media::MakeTestSine;
using solvan::media::MakeTestTransportStream;
using solvan::media::MakeTestVideo;
using solvan::oleauto::Variant;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;
using solvan::ui::ManualClock;
using solvan::ui::Monitor;
using solvan::ui::Rect;
using solvan::ui::ScopedClock;
using Strings = std::vector<std::string>;

namespace {

// The graph gives its position in nanoseconds; dividing by this makes the milliseconds the tests
// compare, so 2000000000 becomes 2000.
constexpr int64_t kMs = 1000000;

// Splits at line ends. A newline at the end of the text adds no empty last entry and empty text
// gives an empty list, so the size of the result is the number of written lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole entries, not parts of them. That is why some expected events end in a blank: with
// an empty last argument "custom video.event.playlist-end " keeps the separator, and the text
// without it would not match.
bool Contains(const Strings& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// A window whose resume step throws, as a broken library answer could make it.
class ThrowingResumeForm : public TVideoForm {
 public:
  using TVideoForm::TVideoForm;
  // SetUp builds this form when throwing_resume_ is set. The test of failed renders then expects
  // the exception to end as an ordinary "state stop" in Init instead of leaving SetQueuePosition.
  bool TryResume() override { throw std::runtime_error("resume failed"); }
};

// The callbacks of the form write each notification as one string into events_, and the tests
// compare those strings in order. The usual path is Panel, Queue, Start, then either a direct call
// on the form or WaitFor, which runs the message loop. Timers move by clock_.Advance, while the
// media pipeline runs in real time, so positions are compared exactly or closely only after a
// pause.
class VideoFormTest : public ::testing::Test {
 protected:
  // Runs before the first form exists, as the choice of renderer depends on these variables. The
  // media folder belongs to the whole suite, so a file made for one test is found again by the
  // next.
  static void SetUpTestSuite() {
    // No display: the renderers fall back to the frame sink.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    media_ = std::make_unique<TempFolder>("solvan-video-window");
  }
  static void TearDownTestSuite() { media_.reset(); }

  // Table tests call this again at the top of each row to get a new form with default settings.
  // folder_ stays the same for the whole test, so what an earlier row left on disk has to be
  // removed or overwritten.
  void SetUp() override {
    TVideoForm::TOptions options;
    options.audio_output = solvan::media::kNullAudioOutput;
    // The new form is built before the assignment destroys the old one, so for a moment both
    // exist. Settings of the old form do not carry over; a test has to set them after SetUp.
    form_ = throwing_resume_ ? std::make_unique<ThrowingResumeForm>(nullptr, options)
                             : std::make_unique<TVideoForm>(nullptr, options);
    form_->LogFolder = folder_.File("logs");
    std::filesystem::create_directories(form_->LogFolder);
    // Without this, a later row would find the log lines of an earlier one, and checks that a line
    // is absent would fail for the wrong reason.
    std::filesystem::remove(form_->LogFolder + "/VideoPlayer.log");
    // Cleared after the old form is gone, so nothing it reported while being destroyed counts for
    // the new one.
    events_.clear();
    form_->PluginFolder = folder_.File("plugin");
    std::filesystem::create_directories(form_->PluginFolder);
    // An empty text leaves a blank at the end: 2000, 3000 and "" become "time 2000 3000 ".
    // Expected strings have to carry that blank.
    form_->OnTimeReport = [this](TVideoForm*, int32_t e, int32_t t, const std::string& d) {
      events_.push_back("time " + std::to_string(e) + " " + std::to_string(t) + " " + d);
    };
    form_->OnPlayStateChanged = [this](TVideoForm*, const std::string& s) { events_.push_back("state " + s); };
    form_->OnPlaylistPositionChange = [this](TVideoForm*, int32_t p) {
      events_.push_back("position " + std::to_string(p));
    };
    form_->OnPlaylistChanged = [this](TVideoForm*) { events_.push_back("changed"); };
    form_->OnFullscreenLost = [this](TVideoForm*) { events_.push_back("fullscreen-lost"); };
    // Keeps the file and the time and drops the other arguments, so a change in those goes
    // unnoticed here.
    form_->OnFileResume = [this](TVideoForm*, const std::string& f, int32_t t, bool, const std::string&, int32_t) {
      events_.push_back("resume " + f + " " + std::to_string(t));
    };
    // The parts are text, shown flag as 1 or 0, and kind, parted by bars: "display Paused|0|" is
    // the status text going away with an empty kind.
    form_->OnDisplayChange = [this](TVideoForm*, const std::string& s, bool v, const std::string& d) {
      events_.push_back("display " + s + "|" + (v ? "1" : "0") + "|" + d);
    };
    form_->OnCustomVideoEvent = [this](TVideoForm*, const std::string& m, const std::string& c) {
      events_.push_back("custom " + m + " " + c);
    };
    form_->OnProblem = [this](TVideoForm*) { events_.push_back("problem"); };
  }
  void TearDown() override {
    // Destroyed by hand because events_ is declared after form_ and would otherwise be destroyed
    // before it, while the callbacks still point to it. The monitor list is shared by the process,
    // so it is emptied for the next test.
    form_.reset();
    solvan::ui::SetHeadlessMonitors({});
  }

  // Test media, made on first use in the program's run.
  static std::string Media(const std::string& name) {
    // The number after the file name is a count of frames. The 75 of bars.mp4 are reported as 3000
    // ms, so a frame lasts 40 ms; at that rate long.mp4 runs 10 s and short.mp4 0.2 s. Tests that
    // seek to 8000 or jump by 5 s need the long one, and tests that wait for the end want the
    // short one.
    static const std::map<std::string, std::function<bool(const std::string&, std::string*)>> makers = {
        {"bars.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 75, 160, 120, e); }},
        {"long.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 250, 160, 120, e); }},
        {"short.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 5, 160, 120, e); }},
        {"tone.ogg", [](const std::string& f, std::string* e) { return MakeTestSine(f, 1.0, "vorbisenc ! oggmux", e); }},
        {"refuses.ts", [](const std::string& f, std::string* e) { return MakeTestTransportStream(f, 1, 3, e); }},
    };
    const std::string path = media_->File(name);
    if (!std::filesystem::exists(path)) {
      std::string error;
      // A name without an entry makes at() throw, so a new file name needs a maker first. A maker
      // that fails marks the test as failed but the path is still returned, and the cause is in
      // the printed error.
      EXPECT_TRUE(makers.at(name)(path, &error)) << name << ": " << error;
    }
    return path;
  }

  // Adds the item without starting it: the queue position stays 0 until Start or Play. The extra
  // pairs become string values of the same dictionary, such as "subtitle" or "overview".
  void Queue(const std::string& file, const std::vector<std::pair<std::string, std::string>>& values = {}) {
    auto message = TDictionary::CreateCounted();
    message->SetValue("file", Variant(file));
    for (const auto& [k, v] : values) message->SetValue(k, Variant(v));
    form_->AddToQueue(message.get());
  }
  // Has to come before Start in tests that expect playback. Without a panel the form reports play
  // and then stop, and builds no lasting graph.
  void Panel() { form_->SetVideoWindow(1, {0, 0, 320, 240}); }
  // Starts item `position` and waits until it plays.
  void Start(int32_t position = 1) {
    // Cleared before the start, so events_ afterwards holds what the start itself caused, and
    // front() is its first report. Positions count from 1.
    events_.clear();
    form_->SetQueuePosition(position);
  }
  // The graph's position; in pause it stands still, so it is read once the
  // pipeline answers (a loaded machine may take a moment after a pause).
  int64_t PositionMs() {
    // The two failures can be told apart in a test's output: -2 means there was no graph at all,
    // -1 that a graph was lost or gave no position within 20 s.
    if (!form_->Graph()) return -2;
    // The graph is asked for anew on each check, as the loop may handle an event that drops it
    // while this waits.
    MessageLoop::Instance().RunUntil([&] { return form_->Graph() && form_->Graph()->Position().has_value(); }, 20000);
    return form_->Graph() && form_->Graph()->Position() ? *form_->Graph()->Position() / kMs : -1;
  }
  // Runs the loop until the event arrives (60 s at most).
  bool WaitFor(const std::string& event) {
    // An event already in events_ ends the wait at once. Clear the list first when a new
    // occurrence is meant.
    return MessageLoop::Instance().RunUntil([&] { return Contains(events_, event); }, 60000);
  }
  Strings Log() const { return Lines(ReadFile(form_->LogFolder + "/VideoPlayer.log")); }
  // Matches at the start of the entry and keeps the order. Tests use it where time, display and
  // custom events may stand between the ones they compare.
  Strings Only(const std::string& prefix) const {
    Strings out;
    for (const auto& e : events_)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

  static inline std::unique_ptr<TempFolder> media_;
  // The order of these members matters. The manual clock is put in place before a form can create
  // its timers and is taken away after the form is gone; the folder likewise outlives the form
  // that logs into it.
  ManualClock clock_;
  ScopedClock scoped_{clock_};
  TempFolder folder_{"solvan-video-form"};
  std::unique_ptr<TVideoForm> form_;
  // Read by SetUp, so a test has to set it and then call SetUp again. The form made before the
  // test body is a plain one.
  bool throwing_resume_ = false;
  Strings events_;
};

// ---- Trick play ----

TEST_F(VideoFormTest, ForwardStepsTheRateWithSoundOffThenPlaysAgain) {
  Panel();
  Queue(Media("long.mp4"));
  Start();
  ASSERT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
  struct Step {
    double rate;
    int volume;
    const char* status;
  } steps[] = {{2, 0, ""}, {4, 0, ""}, {8, 0, ""}, {1, 10000, "Playing"}};
  // The rate doubles up to 8 and the next step wraps to 1, where the sound returns and "Playing"
  // is shown. The graph's volume is checked here because the form's own Volume() keeps its setting
  // during trick play.
  for (const auto& s : steps) {
    form_->Forward(false);
    EXPECT_DOUBLE_EQ(form_->PlaybackRate(), s.rate);
    EXPECT_DOUBLE_EQ(form_->Graph()->Rate(), s.rate);
    EXPECT_EQ(form_->Graph()->Volume(), s.volume) << s.rate;
    EXPECT_EQ(form_->StatusText(), s.status) << s.rate;
  }
  // After a rewind, forward starts again at 2.
  form_->Rewind(false);
  form_->Forward(false);
  EXPECT_DOUBLE_EQ(form_->PlaybackRate(), 2);
}

TEST_F(VideoFormTest, JumpsOfTheRepeatAndAdvanceModes) {
  Panel();
  Queue(Media("long.mp4"));
  Start();
  // Paused so that the position moves by the jumps alone. From 8000, steps of 2 s give 6000, 4000
  // and 2000; the advance of 3 s then leads to 5000. The tolerance of 40 ms is one frame.
  form_->Pause();
  form_->RepeatTime = 2;
  form_->AdvanceTime = 3;
  form_->SetTime(8000, 0);
  // Three repeats jump back, the fourth plays on without a jump.
  for (int64_t expected : {6000, 4000, 2000, 2000}) {
    form_->Rewind(true);
    EXPECT_NEAR(PositionMs(), expected, 40);
  }
  EXPECT_DOUBLE_EQ(form_->PlaybackRate(), 1);
  EXPECT_EQ(form_->StatusText(), "Playing");
  form_->FastForwardMode = TVideoForm::Advance;
  form_->Forward(false);
  EXPECT_NEAR(PositionMs(), 5000, 40);
  EXPECT_EQ(form_->StatusText(), "");
  EXPECT_DOUBLE_EQ(form_->Graph()->Rate(), 1);
}

TEST_F(VideoFormTest, RewindOnASourceRefusingTheRateJumpsBack) {
  Panel();
  Queue(Media("refuses.ts"));
  Start();
  ASSERT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
  form_->Pause();
  form_->RepeatTime = 1;
  form_->SetTime(2000, 0);
  // Read back instead of taken as 2000, since a seek in this stream may land beside the wanted
  // time. The expected jump of RepeatTime, 1 s, is measured from where it really landed, with 200
  // ms of room.
  const int64_t before = PositionMs();
  form_->Rewind(false);
  EXPECT_EQ(form_->StatusText(), "");
  EXPECT_DOUBLE_EQ(form_->Graph()->Rate(), 1);
  EXPECT_NEAR(PositionMs(), before - 1000, 200);
}

// ---- Queue ----

TEST_F(VideoFormTest, PlayPreviousOnTheFirstItemRestartsIt) {
  Panel();
  Queue(Media("bars.mp4"));
  Queue(Media("short.mp4"));
  Start();
  form_->Pause();
  // Moves away from the start first; otherwise a position near 0 would not show that the item was
  // restarted.
  form_->SetTime(2000, 0);
  form_->PlayPrevious();
  EXPECT_EQ(form_->QueuePosition(), 1);
  EXPECT_NEAR(PositionMs(), 0, 40);
}

TEST_F(VideoFormTest, TheEndOfTheQueueByBehaviour) {
  // Behaviour 0 stops, clears the queue and reports position 1, leaving a count of 0. Behaviour 1
  // stays on item 2 without a state or position event, and 2 goes back to item 1. In the last two
  // the queue keeps both items and the state remains Playing.
  struct Case {
    int behaviour;
    Strings after_end;  // the state and position events after the last item ends
    TVideoForm::TPlayState state;
    int32_t position, count;
  } cases[] = {
      {0, {"state stop", "position 1", "state stop"}, TVideoForm::Init, 1, 0},
      {1, {}, TVideoForm::Playing, 2, 2},
      {2, {"position 1"}, TVideoForm::Playing, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    SetUp();
    form_->EndOfQueueBehavior = c.behaviour;
    Panel();
    Queue(Media("short.mp4"));
    Queue(Media("short.mp4"));
    // Starts on the last item, so the end of one 0.2 s clip is also the end of the queue.
    Start(2);
    form_->Play();
    // Drops the events of starting and playing, so the "state" and "position" entries compared
    // below come from the end of the queue.
    events_.clear();
    ASSERT_TRUE(WaitFor("custom video.event.playlist-end "));
    Strings moves;
    for (const auto& e : events_)
      if (e.rfind("state", 0) == 0 || e.rfind("position", 0) == 0) moves.push_back(e);
    EXPECT_EQ(moves, c.after_end);
    EXPECT_EQ(form_->CurrentPlayState(), c.state);
    EXPECT_EQ(form_->QueuePosition(), c.position);
    int32_t count = -1;
    form_->Queue()->get_Count(&count);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(VideoFormTest, AnItemThatEndsStartsTheNext) {
  Panel();
  Queue(Media("short.mp4"));
  Queue(Media("bars.mp4"));
  Start();
  form_->Play();
  // The position event is what the wait is for; the second item is 3 s long, so it is still
  // playing when the state is read.
  ASSERT_TRUE(WaitFor("position 2"));
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
  EXPECT_FALSE(Contains(events_, "custom video.event.playlist-end "));
}

TEST_F(VideoFormTest, RemovingFromTheQueue) {
  // Item 2 of 3 is playing in each row. Removing index 0 shifts it to position 1, and removing the
  // playing item itself also steps the position to 1. Removing index 2 leaves the position alone
  // and reports just the change. A file not in the queue causes no event.
  struct Case {
    const char* name;
    int remove;  // index of the item removed, -1: a file not queued
    int32_t count, position;
    Strings events;
  } cases[] = {
      {"not queued", -1, 3, 2, {}},
      {"the current one", 1, 2, 1, {"position 1", "changed"}},
      {"one before", 0, 2, 1, {"position 1", "changed"}},
      {"one after", 2, 2, 2, {"changed"}},
  };
  const std::string files[] = {Media("bars.mp4"), Media("long.mp4"), Media("short.mp4")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Panel();
    for (const auto& f : files) Queue(f);
    Start(2);
    events_.clear();
    auto message = TDictionary::CreateCounted();
    // Removal goes by the file name, not by index. The index in the table counts from 0, while
    // queue positions count from 1.
    message->SetValue("file", Variant(c.remove < 0 ? std::string("/not/queued.mp4") : files[c.remove]));
    form_->RemoveFromQueue(message.get());
    int32_t count = 0;
    form_->Queue()->get_Count(&count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(form_->QueuePosition(), c.position);
    EXPECT_EQ(events_, c.events);
    // The current item plays on whatever was removed.
    EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
    ASSERT_NE(form_->Graph(), nullptr);
  }
  // The only item: the queue is cleared.
  SetUp();
  Panel();
  Queue(Media("bars.mp4"));
  Start();
  auto message = TDictionary::CreateCounted();
  message->SetValue("file", Variant(Media("bars.mp4")));
  events_.clear();
  form_->RemoveFromQueue(message.get());
  EXPECT_EQ(Only("state"), Strings{"state stop"});
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Init);
  EXPECT_EQ(form_->Graph(), nullptr);
}

TEST_F(VideoFormTest, PositionsOutsideTheQueueAreIgnored) {
  Panel();
  Queue(Media("bars.mp4"));
  // With one item queued the only valid position is 1, so these are the neighbours on both sides
  // and a negative. The position of 0 afterwards means nothing was started.
  for (int32_t p : {0, 2, -1}) {
    events_.clear();
    form_->SetQueuePosition(p);
    EXPECT_TRUE(events_.empty()) << p;
    EXPECT_EQ(form_->QueuePosition(), 0) << p;
  }
}

TEST_F(VideoFormTest, WithoutAPanelPlayReportsPlayThenStop) {
  Queue(Media("bars.mp4"));
  events_.clear();
  form_->Play();
  EXPECT_EQ(Only("state"), (Strings{"state play", "state stop"}));
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Init);
}

// ---- Time reports and the status ----

TEST_F(VideoFormTest, TimeReportsFromTheStartOn) {
  Panel();
  // The display line puts the subtitle in quotes, then a dash and the overview. With an overview
  // alone, as in the status test, the text is the overview without quotes or dash.
  Queue(Media("bars.mp4"), {{"subtitle", "Part One"}, {"overview", "Bars in colour"}});
  Start();
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), "time 0 -1 Connecting to media...");
  EXPECT_TRUE(Contains(events_, "display \"Part One\" - Bars in colour|1|addl-info"));
  EXPECT_TRUE(Contains(events_, "custom video.event.render-complete complete"));
  // Playing: every second a report of whole seconds and the duration.
  events_.clear();
  // One timer period, hence exactly one report. The elapsed time comes from the running pipeline
  // and cannot be known beforehand, so it is checked for being whole seconds, while the duration
  // is exact.
  clock_.Advance(1000);
  const Strings reports = Only("time ");
  ASSERT_EQ(reports.size(), 1u);
  int elapsed = -1, total = -1;
  ASSERT_EQ(std::sscanf(reports[0].c_str(), "time %d %d", &elapsed, &total), 2);
  EXPECT_EQ(elapsed % 1000, 0);
  EXPECT_EQ(total, 3000);
  // In pause the timer says nothing; a report reads the position exactly.
  form_->Pause();
  EXPECT_EQ(form_->StatusText(), "Paused");
  form_->SetTime(2000, 0);
  events_.clear();
  clock_.Advance(1000);
  EXPECT_TRUE(Only("time ").empty());
  form_->ReportTime();
  // The report is exact because the form is paused and the seek fixed the position at 2000; the
  // timer is not involved.
  EXPECT_EQ(Only("time "), Strings{"time 2000 3000 "});
  // Stopped: none, and the timer ends.
  form_->StopPlayback();
  EXPECT_EQ(form_->StatusText(), "Stopped");
  events_.clear();
  clock_.Advance(3000);
  EXPECT_TRUE(Only("time ").empty());
  EXPECT_FALSE(form_->TimerVideo().Enabled());
}

TEST_F(VideoFormTest, TheStatusFadesAfterFourSeconds) {
  Panel();
  Queue(Media("bars.mp4"), {{"overview", "Only an overview"}});
  Start();
  EXPECT_TRUE(Contains(events_, "display Only an overview|1|addl-info"));
  form_->Pause();
  EXPECT_TRUE(form_->StatusShown());
  events_.clear();
  // 3999 and then 1 more make 4000 ms, which pins the limit to the millisecond: still shown just
  // before, gone exactly on it.
  clock_.Advance(3999);
  EXPECT_TRUE(Only("display").empty());
  clock_.Advance(1);
  EXPECT_EQ(Only("display"), Strings{"display Paused|0|"});
  EXPECT_FALSE(form_->StatusShown());
  EXPECT_TRUE(solvan::ui::PointerHidden());
  // A pointer move under 4 pixels shows nothing; 4 shows the status.
  form_->OnMouseMove({100, 100});
  events_.clear();
  // Three pixels on both axes, so neither reaches 4. The distance is taken from the last point
  // that counted, 100,100: the next move to 104,100 is 4 away from there but only 1 and 3 away
  // from this one.
  form_->OnMouseMove({103, 97});
  EXPECT_TRUE(Only("display").empty());
  form_->OnMouseMove({104, 100});
  EXPECT_EQ(Only("display"), Strings{"display Paused|1|"});
  EXPECT_FALSE(solvan::ui::PointerHidden());
  // Moves count only while the main window is in front.
  solvan::ui::Form main;
  form_->MainWindow = &main;
  events_.clear();
  form_->OnMouseMove({200, 200});
  EXPECT_TRUE(Only("display").empty());
  main.Show();
  form_->OnMouseMove({200, 200});
  EXPECT_EQ(Only("display"), Strings{"display Paused|1|"});
  // main is local and is destroyed before TearDown destroys the form, which must not keep a
  // pointer to it.
  form_->MainWindow = nullptr;
}

// ---- Media keys ----

TEST_F(VideoFormTest, MediaKeys) {
  Panel();
  Queue(Media("long.mp4"));
  Start();
  // One after the other, from playing.
  struct Step {
    int command;
    TVideoForm::TPlayState state;
    int volume;
    double rate;
  } steps[] = {
      {9, TVideoForm::Playing, 9800, 1},   {10, TVideoForm::Playing, 10000, 1}, {49, TVideoForm::Playing, 10000, 2},
      {14, TVideoForm::Playing, 10000, 1}, {50, TVideoForm::Playing, 10000, 2}, {46, TVideoForm::Playing, 10000, 1},
      {47, TVideoForm::Paused, 10000, 1},  {14, TVideoForm::Playing, 10000, 1}, {8, TVideoForm::Playing, 10000, 1},
      {13, TVideoForm::Init, 10000, 1},
  };
  // Each row starts from the state the last one left. Command 9 lowers the volume by 200 and 10
  // raises it again. Command 14 returns to rate 1 when the rate is 2, and resumes when paused. The
  // rate reads 2 after 50 as after 49, and Volume() stays 10000 although the graph is silent at
  // that rate.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    form_->WMAppCommand(s.command);
    EXPECT_EQ(form_->CurrentPlayState(), s.state);
    EXPECT_EQ(form_->Volume(), s.volume);
    EXPECT_DOUBLE_EQ(form_->PlaybackRate(), s.rate);
  }
  // Next and previous track move in the queue, or jump with skip-by-seconds.
  Queue(Media("bars.mp4"));
  // The stop in the last row left long.mp4 in the queue, so the new file is item 2 and Start plays
  // item 1 again.
  Start();
  form_->WMAppCommand(11);
  EXPECT_EQ(form_->QueuePosition(), 2);
  form_->WMAppCommand(12);
  EXPECT_EQ(form_->QueuePosition(), 1);
  form_->Pause();
  // The jump is from where the pause stopped, which a loaded machine puts past 0.
  const int64_t paused_at = PositionMs();
  form_->SkipBySeconds = true;
  form_->SkipTime = 5;
  // Goes the whole way from key name to key symbol to command. With SkipBySeconds set, the same
  // command 11 that moved to item 2 above jumps SkipTime seconds ahead within the item: 5 s, which
  // long.mp4 has room for.
  form_->WMAppCommand(solvan::ui::AppCommandFromKeysym(solvan::ui::KeysymFromName("XF86AudioNext")));
  EXPECT_EQ(form_->QueuePosition(), 1);
  EXPECT_NEAR(PositionMs(), paused_at + 5000, 40);
  EXPECT_EQ(form_->StatusText(), "");
}

// ---- Graph building ----

constexpr const char* kReader = "{E436EBB6-524F-11CE-9F53-0020AF0BA770}";

TEST_F(VideoFormTest, AUserGraphBuildsFromItsSectionAlone) {
  // The section name is the file's extension in another letter case. The last field of a filter
  // line is its name, which the connection lines use; the first is a class id or an element name.
  // Connection2 names a pad that does not exist, to show that a failed connection is logged and
  // the build goes on. The stream closes at the end of the statement, before Start reads the file.
  std::ofstream(form_->PluginFolder + "/MediaFiles.solgraph")
      << "[OGG]\n"
      << "Filter1=" << kReader << ", ignored, File Source (Async.)\n"
      << "Filter2=oggdemux,Ogg Splitter\n"
      << "Connection1=File Source (Async.),src,Ogg Splitter,sink\n"
      << "Connection2=Ogg Splitter,nowhere,File Source (Async.),sink\n"
      << "Connection3=Ogg Splitter,src,RENDER\n";
  // A chosen renderer that would normally add VMR7. Its absence below shows that a matching
  // section leaves the choice aside.
  form_->RendererChoice = 1;
  Panel();
  Queue(Media("tone.ogg"));
  Start();
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
  EXPECT_TRUE(Contains(events_, "custom video.event.render-complete complete"));
  EXPECT_FALSE(Contains(events_, "custom video.event.video-renderer VMR7")) << "no renderer added";
  const Strings log = Log();
  for (const std::string& line : Strings{
       std::string("AddCustomGraphForFile started"),
        std::string("AddCustomGraphForFile: Custom Filter Added: File Source (Async.), Result: ok , GUID: ") + kReader,
        std::string("AddCustomGraphForFile: Custom Filter Added: Ogg Splitter, Result: ok , GUID: oggdemux"),
        std::string("Connection #: 1, Connected Pins: HR = ok"),
        std::string("Connection #: 2, Connected Pins: HR = No pad \"nowhere\" on \"Ogg Splitter\""),
        std::string("Connection #: 3, Connected Pins: HR = ok"), std::string("Video file render complete, Result=ok")})
    EXPECT_TRUE(Contains(log, line)) << line;
  EXPECT_FALSE(Contains(log, "VMR 7 filter added to graph: Error = ok"));
  ASSERT_TRUE(WaitFor("custom video.event.playlist-end "));
}

TEST_F(VideoFormTest, AFileWithoutASectionRendersWithTheChosenRenderer) {
  // Added, then seen in the element list; VMR-9 stands only where its sink is installed.
  const std::string vmr7 = "custom video.event.video-renderer VMR7", vmr9 = "custom video.event.video-renderer VMR9";
  // What choice 2 can report depends on the machine, so the expectation follows the installed
  // elements instead of skipping the row.
  const bool gl = solvan::media::HasElement("glimagesink");
  struct Case {
    int choice;
    Strings renderer_events;
  } cases[] = {
      {0, {}},
      {1, {vmr7, vmr7}},
      {2, gl ? Strings{vmr9, vmr9} : Strings{}},
      {3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    SetUp();
    // A section for another extension than the file's. The graph file is there and readable, yet
    // it must not be used for an mp4.
    std::ofstream(form_->PluginFolder + "/MediaFiles.solgraph") << "[ogg]\nFilter1=" << kReader << ",x\n";
    form_->RendererChoice = c.choice;
    Panel();
    Queue(Media("bars.mp4"));
    Start();
    EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
    EXPECT_EQ(Only("custom video.event.video-renderer"), c.renderer_events);
    EXPECT_FALSE(Contains(Log(), "AddCustomGraphForFile started"));
    EXPECT_TRUE(Contains(events_, "custom video.event.render-complete complete"));
  }
}

TEST_F(VideoFormTest, ExistenceChecks) {
  struct Case {
    bool check;
    std::string file;
    Strings outcome;  // resume, state and problem events
    bool logged_missing;
  } cases[] = {
      {true, "/no/such/file.mp4", {"resume /no/such/file.mp4 -1"}, true},
      {false, "/no/such/file.mp4", {"state stop"}, false},
      // An address counts as existing; one that does not answer is a problem.
      {true, "http://127.0.0.1:1/file.mp4", {"state stop", "problem"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.check ? " checked" : ""));
    SetUp();
    form_->CheckExists = c.check;
    Panel();
    Queue(c.file);
    Start();
    // The check of an address finishes through the loop, so its "problem" comes after Start has
    // returned. For the local files nothing is being checked and this returns at once.
    MessageLoop::Instance().RunUntil([&] { return !form_->CheckingHeaders(); }, 30000);
    Strings outcome;
    for (const auto& e : events_)
      if (e.rfind("resume", 0) == 0 || e.rfind("state", 0) == 0 || e == "problem") outcome.push_back(e);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(Contains(Log(), "Get Interfaces: File doesn't exist"), c.logged_missing);
    EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Init);
    EXPECT_FALSE(Contains(events_, "custom video.event.render-complete complete"));
  }
}

// Every failed render reaches the screens; nothing claims it plays.
TEST_F(VideoFormTest, FailedRendersEndInInitAndAreTold) {
  std::string noise(64 * 1024, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(11);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string noise_file = folder_.Write("noise.mp4", noise);
  // Good video data under an extension that has its own section below. These rows therefore fail
  // because of the graph they describe, not because of the contents; the noise file is the
  // opposite case.
  const std::string lone = folder_.Write("lone.xyz", ReadFile(Media("bars.mp4")));
  std::filesystem::create_directories(folder_.File("plain"));
  const std::string lone_reader = std::string("Filter1=") + kReader + ",Lone\n";
  // A renderer alone gets no data and never prerolls.
  const std::string lone_renderer = "Filter1={6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50},Video Renderer\n";
  struct Case {
    std::string file;
    std::string told;
    std::string graph;
    bool throwing_resume = false;
  } cases[] = {
      {noise_file, "state stop", lone_reader},
      {lone, "state stop", lone_reader},
      {lone, "state stop", lone_renderer},
      {"mms://127.0.0.1/x", "problem", lone_reader},
      {"dvd:" + folder_.File("plain"), "state stop", lone_reader},
      {Media("bars.mp4"), "state stop", lone_reader, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.graph);
    // Set before SetUp, which picks the class of the form by it. ResumeVideos is switched on so
    // that playback gets as far as the resume step.
    throwing_resume_ = c.throwing_resume;
    SetUp();
    form_->ResumeVideos = true;
    std::ofstream(form_->PluginFolder + "/MediaFiles.solgraph") << "[xyz]\n" << c.graph;
    Panel();
    // The prefix marks a row for PlayDVD and is cut off by substr(4), leaving the bare folder.
    // That folder is empty, so there is no disc structure to play.
    if (c.file.rfind("dvd:", 0) == 0) {
      auto message = TDictionary::CreateCounted();
      message->SetValue("path", Variant(c.file.substr(4)));
      form_->PlayDVD(message.get());
    } else {
      Queue(c.file);
    }
    Start();
    EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Init);
    EXPECT_FALSE(Contains(events_, "custom video.event.render-complete complete"));
    Strings told;
    for (const auto& e : events_)
      if (e.rfind("state", 0) == 0 || e == "problem") told.push_back(e);
    // Compares the complete list: one notice per failure, so a second stop or a problem on top of
    // the stop would fail as well.
    EXPECT_EQ(told, Strings{c.told});
    EXPECT_FALSE(form_->TimerVideo().Enabled());
  }
}

TEST_F(VideoFormTest, FilterNamesAndSoundDevices) {
  const std::string legacy = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";
  // The last argument decides what an unknown name does: false gives an empty result, true throws.
  EXPECT_FALSE(form_->FindFilterByName(legacy, "InterVideo Video Decoder", false).has_value());
  EXPECT_THROW(form_->FindFilterByName(legacy, "InterVideo Video Decoder", true), std::runtime_error);
  if (solvan::media::HasElement("ximagesink")) {
    // The name is given in mixed case on purpose, as the lookup ignores case.
    EXPECT_EQ(form_->FindFilterByName(legacy, "video mixing RENDERER", false), std::optional<std::string>("ximagesink"));
  }
  const Variant devices = form_->GetAudioDevices();
  EXPECT_EQ(devices.array().LowerBound(), 0);
  EXPECT_EQ(devices.array().Strings(), solvan::media::AudioOutputs());
}

TEST_F(VideoFormTest, AHiddenPanelBuildsNothing) {
  Panel();
  form_->ShowVideoWindow(false);
  Queue(Media("bars.mp4"));
  Start();
  EXPECT_EQ(Only("state"), Strings{"state stop"});
  EXPECT_EQ(form_->Graph(), nullptr);
  form_->ShowVideoWindow(true);
  // Showing the panel does not start the item by itself in this test; the second Start builds the
  // graph that the hidden panel prevented.
  Start();
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
}

// ---- Bounds, monitors, full screen ----

TEST_F(VideoFormTest, WindowBoundsAndMonitors) {
  form_->SetWindowBounds(100, 50, 640, 360);
  EXPECT_EQ(form_->TargetRect(), (Rect{0, 0, 640, 360}));
  const Rect second{1920, 0, 1280, 720};
  struct Case {
    std::vector<Monitor> monitors;
    Rect target;
  } cases[] = {
      {{{{0, 0, 1920, 1080}, true}}, {0, 0, 640, 360}},
      {{{{0, 0, 1920, 1080}, true}, {second, false}}, second},
  };
  // Monitors are counted from 1. With one monitor there is no second, so the target stays the
  // window's own area, 640 by 360 from 0,0; with two it becomes the whole rectangle of the second.
  form_->MonitorDisplayNumber = 2;
  for (const auto& c : cases) {
    solvan::ui::SetHeadlessMonitors(c.monitors);
    form_->SetWindowBounds(100, 50, 640, 360);
    EXPECT_EQ(form_->TargetRect(), c.target) << c.monitors.size();
  }
}

TEST_F(VideoFormTest, FullScreenOffIsAlwaysTold) {
  EXPECT_FALSE(form_->SetFullscreenMode(false)) << "no video window yet";
  Panel();
  Queue(Media("bars.mp4"));
  Start();
  ASSERT_TRUE(form_->HasVideoWindow());
  events_.clear();
  EXPECT_TRUE(form_->SetFullscreenMode(false));
  EXPECT_EQ(events_, Strings{"fullscreen-lost"});
  solvan::ui::SetHeadlessMonitors({{{0, 0, 1024, 768}, true}});
  // Full screen is given in the panel's coordinates. With the panel at 100,50 the screen's corner
  // lies at -100,-50, and the size is the monitor's 1024 by 768. Leaving full screen returns to
  // the panel's own size at 0,0.
  form_->SetVideoWindow(1, {100, 50, 320, 240});
  EXPECT_TRUE(form_->SetFullscreenMode(true));
  EXPECT_EQ(form_->VideoRect(), (Rect{-100, -50, 1024, 768}));
  EXPECT_TRUE(form_->SetFullscreenMode(false));
  EXPECT_EQ(form_->VideoRect(), (Rect{0, 0, 320, 240}));
}

// ---- The log ----

TEST_F(VideoFormTest, TheLogSessionAndItsLines) {
  form_->StartLogSession();
  form_->WriteToLogFile("one");
  form_->WriteToLogFile("two");
  const Strings log = Log();
  // Starting a session writes three lines: a blank, a rule of 93 underscores and a heading that is
  // checked just for not being empty. The two written lines follow.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], " ");
  EXPECT_EQ(log[1], std::string(93, '_'));
  EXPECT_FALSE(log[2].empty());
  EXPECT_EQ(log[3], "one");
  EXPECT_EQ(log[4], "two");
}

TEST_F(VideoFormTest, AnUnwritableLogDoesNotStopPlayback) {
  // Read-only, and (for a root run, which writes through any mode) a file
  // where the folder should be: no line can be written either way.
  ::chmod(form_->LogFolder.c_str(), 0500);
  const std::string blocked = folder_.Write("not-a-folder", "x");
  // The list holds copies of both paths, so the first one stays valid after SetUp has replaced the
  // form it came from.
  for (const std::string& logs : {form_->LogFolder, blocked}) {
    SCOPED_TRACE(logs);
    SetUp();
    ::chmod(folder_.File("logs").c_str(), 0500);
    // Set after SetUp, which points LogFolder back to the usual folder.
    form_->LogFolder = logs;
    Panel();
    Queue(Media("bars.mp4"));
    Start();
    EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
    EXPECT_TRUE(Contains(events_, "custom video.event.render-complete complete"));
  }
  EXPECT_FALSE(std::filesystem::exists(blocked + "/VideoPlayer.log"));
  ::chmod(folder_.File("logs").c_str(), 0700);
}

// ---- Titles ----

TEST_F(VideoFormTest, ItemTitles) {
  // Stands in for reading a disc's label. Underscores in the label become blanks in the title, so
  // MY_FILM gives "MY FILM"; an empty label gives an empty title.
  form_->VolumeLabelLookup = [](const std::string& path) { return path == "/media/disc" ? "MY_FILM" : ""; };
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string title;
  } cases[] = {
      {{{"file", "/v/Holiday.mp4"}}, "Holiday.mp4"},
      {{{"file", "http://h/x.mp4"}, {"name", "Stream"}}, "Stream"},
      {{{"file", "http://h/x.mp4"}}, "http://h/x.mp4"},
      {{{"file", "dvd:/media/disc"}}, "MY FILM"},
      {{{"file", "dvd:/elsewhere"}}, ""},
      // A section name with a folder part is never opened.
      {{{"file", "/v/a.mp4"}, {"section", "../other"}, {"id", "1"}}, "a.mp4"},
  };
  // The items are not queued; the title comes from the values of the dictionary. A given name goes
  // before the file, a local path is cut to its last part with the extension, and an address stays
  // whole.
  for (const auto& c : cases) {
    auto item = TDictionary::CreateCounted();
    for (const auto& [k, v] : c.values) item->SetValue(k, Variant(v));
    EXPECT_EQ(form_->GetItemTitle(item.get()), c.title);
  }
}

}  // namespace
