// Resume points, the stored view of each video and the aspect arithmetic:
// files of known length made at test time, a real media library served by
// SolvanLibrary, the frame sink (no display), positions set by seeks in pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/inifile/ini_file.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/ui/clock.h"
#include "players/video/window/tests/library_fixture.h"
#include "players/video/window/video_aspect.h"
#include "players/video/window/video_form.h"
#include "testing/comma_locale.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::media::MakeTestVideo;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;
using solvan::ui::Rect;
using Strings = std::vector<std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;

namespace resume_tests {

// Graph positions are in nanoseconds: a time in milliseconds is multiplied by this for Seek, and
// Position is divided by it.
constexpr int64_t kMs = 1000000;

// ---- The aspect arithmetic ----

TEST(VideoAspect, DestinationsByModeTargetAndShape) {
  using namespace solvan::video;
  // Shapes are height over width. At 9/16 a width of 800 gives a height of 450 and a top of (600 -
  // 450) / 2 = 75; at 0.75 a height of 720 gives a width of 960 and a left edge of 160.
  const double wide = 9.0 / 16, four_three = 0.75;
  const struct {
    const char* what;
    Rect got, expected;
  } cases[] = {
      {"default 16:9 in 800x600", AspectDestination(0, 800, 600, wide), {0, 75, 800, 450}},
      {"fill", AspectDestination(1, 800, 600, wide), {0, 0, 800, 600}},
      {"force 4:3", AspectDestination(2, 800, 600, wide), {100, 0, 600, 600}},
      {"force 16:9", AspectDestination(3, 800, 600, wide), {0, 75, 800, 450}},
      // Height 450 and a third of it (149.85) more, half above.
      {"anamorphic, wider than the target", AspectDestination(4, 800, 600, wide), {0, 1, 800, 599}},
      {"default 4:3 in 1280x720", AspectDestination(0, 1280, 720, four_three), {160, 0, 960, 720}},
      {"anamorphic, taller than the target", AspectDestination(4, 1280, 720, four_three), {160, -360, 960, 1440}},
      {"an unknown mode is the default", AspectDestination(9, 1280, 720, four_three), {160, 0, 960, 720}},
      {"native size", NativeSizeDestination(800, 600, 320, 240), {240, 180, 320, 240}},
      // 1066.67 wide, -133.3 truncated toward zero.
      {"crop 16:9 in 800x600", CropDestination(800, 600, wide), {-133, 0, 1066, 600}},
      {"crop 4:3 in 1280x720", CropDestination(1280, 720, four_three), {0, -120, 1280, 960}},
      // 853.3 wide, -106.7 truncated toward zero.
      {"pan-scan 16:9 in 640x480", PanScanDestination(640, 480, wide), {-106, 0, 853, 480}},
      {"pan-scan of a 4:3 picture", PanScanDestination(640, 480, four_three), {0, 0, 640, 480}},
      {"zoomed in, both", ZoomInset({0, 75, 800, 450}, -10, 0), {-10, 65, 820, 470}},
      {"zoomed in, vertical", ZoomInset({0, 75, 800, 450}, -10, 1), {0, 65, 800, 470}},
      {"zoomed in, horizontal", ZoomInset({0, 75, 800, 450}, -10, 2), {-10, 75, 820, 450}},
      {"zoomed out, an unknown behaviour is both", ZoomInset({0, 0, 800, 600}, 5, 7), {5, 5, 790, 590}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what << ": (" << c.got.x << ", " << c.got.y << ", " << c.got.width << ", "
                                 << c.got.height << ")";
  }
  // Both limits are inclusive: a picture of exactly the target's size fits, and one pixel too many
  // in either direction is enough to fail.
  EXPECT_TRUE(NativeSizeFits(800, 600, 800, 600));
  EXPECT_FALSE(NativeSizeFits(800, 600, 801, 240));
  EXPECT_FALSE(NativeSizeFits(800, 600, 320, 601));
}

// Two hex digits make a byte, lowest byte first. In the second case the bytes 00 01 00 00 00 00 00
// 80 give 2^63 + 256, which needs an unsigned 64-bit number. Digits after the first sixteen have
// no effect, while too few digits or a non-hex one give an empty string.
TEST(VideoAspect, DiscIdentifierIsTheFirstEightBytesLittleEndian) {
  EXPECT_EQ(TVideoForm::DiscIdentifierOf("0100000000000000ffffffffffffffff"), "1");
  EXPECT_EQ(TVideoForm::DiscIdentifierOf("00010000000000800000000000000000"), "9223372036854776064");
  EXPECT_EQ(TVideoForm::DiscIdentifierOf("ffffffffffffffff"), "18446744073709551615");
  EXPECT_EQ(TVideoForm::DiscIdentifierOf("0102"), "");
  EXPECT_EQ(TVideoForm::DiscIdentifierOf("01020304050607zz"), "");
}

// ---- The window over a real library ----

class ResumeTest : public ::testing::Test {
 protected:
  // Without the two display variables the window cannot find a screen, even when the tests are run
  // on a desktop. The media folder is made here once because its long videos are shared between
  // tests.
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    media_ = std::make_unique<TempFolder>("solvan-video-resume");
  }
  static void TearDownTestSuite() { media_.reset(); }

  // Builds a fresh window over a fresh library for the test. The folders and the library are set
  // before the video window, and nothing is queued yet.
  void SetUp() override {
    TVideoForm::TOptions options;
    options.audio_output = solvan::media::kNullAudioOutput;
    form_ = std::make_unique<TVideoForm>(nullptr, options);
    form_->LogFolder = folder_.Dir();
    form_->PluginFolder = folder_.Dir();
    form_->BookmarkFolder = folder_.File("bookmarks");
    fs::create_directories(form_->BookmarkFolder);
    form_->SolvanLibrary = library_.Library();
    form_->ResumeVideos = true;
    // Flattens the question into one comparable string, such as "resume /x/a.mp4 200 file My Film
    // -1": file, seconds, kind, name and part.
    form_->OnFileResume = [this](TVideoForm*, const std::string& f, int32_t t, bool dvd, const std::string& name,
                                 int32_t part) {
      events_.push_back("resume " + f + " " + std::to_string(t) + " " + (dvd ? "dvd" : "file") + " " + name + " " +
                        std::to_string(part));
    };
    // Other display changes are dropped, so that tests can compare the whole event list.
    form_->OnDisplayChange = [this](TVideoForm*, const std::string& s, bool, const std::string& d) {
      if (d == "info") events_.push_back("info " + s);
    };
    form_->OnCustomVideoEvent = [this](TVideoForm*, const std::string& m, const std::string&) {
      if (m == "video.event.render-complete") events_.push_back("rendered");
    };
    // The rectangles expected by the tests are worked out for this 800x600 target.
    form_->SetVideoWindow(1, {0, 0, 800, 600});
  }
  // The form goes first, while the library, the clock and the event list its callbacks write to
  // still exist; events_ is declared last and would otherwise be destroyed before it. The locale
  // is put back here too, because a failed ASSERT can leave a test before its own reset.
  void TearDown() override {
    form_.reset();
    std::setlocale(LC_ALL, "C.UTF-8");
  }

  // Test media, made once per program and copied under the name asked for.
  static std::string Media(const std::string& kind) {
    // The length is a frame count at 25 frames a second: 15000 frames last 600 s, 25000 last 1000
    // s, and 25 last one second.
    static const std::map<std::string, std::function<bool(const std::string&, std::string*)>> makers = {
        // Ten minutes, and a part of a series long enough to stop at 600 s.
        {"ten.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 15000, 32, 24, e); }},
        {"part.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 25000, 32, 24, e); }},
        {"wide.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 25, 64, 36, e); }},
        {"native.mp4", [](const std::string& f, std::string* e) { return MakeTestVideo(f, 25, 320, 240, e); }},
    };
    const std::string path = media_->File(kind);
    // The file itself is the cache: the first test to ask makes it, and later ones find it on
    // disk. An unknown kind makes at() throw.
    if (!fs::exists(path)) {
      std::string error;
      EXPECT_TRUE(makers.at(kind)(path, &error)) << kind << ": " << error;
    }
    return path;
  }
  // A copy of a kind of media under its own path (Resume.dat keys by path).
  std::string Copy(const std::string& kind, const std::string& name) {
    const std::string path = folder_.File(name);
    // The name may hold folders of its own, as "v/[a]/[b].mp4" does, and copy_file does not make
    // them.
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(Media(kind), path, fs::copy_options::overwrite_existing);
    return path;
  }
  void Queue(const std::string& file, const Values& values = {}) {
    auto message = TDictionary::CreateCounted();
    message->SetValue("file", Variant(file));
    for (const auto& [k, v] : values) message->SetValue(k, Variant(v));
    form_->AddToQueue(message.get());
  }
  // Reads a value back from the queued item, or "" when it has none. Positions count from 1 as in
  // SetQueuePosition, but get_Items counts from 0.
  std::string QueueValue(int32_t position, const std::string& name) {
    ComPtr<ISolvanItem> item;
    OleCheck(form_->Queue()->get_Items(position - 1, item.put()));
    Variant value;
    OleCheck(item->GetValueDef(name, Variant(""), &value));
    return solvan::oleauto::VariantToString(value);
  }
  // Runs the message loop until the graph knows its position. Returns -2 when there is no graph,
  // and -1 when the wait ends without a position. The graph is looked up again after the wait
  // because it may go away while messages run.
  int64_t PositionMs() {
    if (!form_->Graph()) return -2;
    MessageLoop::Instance().RunUntil([&] { return form_->Graph() && form_->Graph()->Position().has_value(); }, 20000);
    return form_->Graph() && form_->Graph()->Position() ? *form_->Graph()->Position() / kMs : -1;
  }
  // Pauses, seeks to the time and stops: the window saves the point.
  void StopAt(int64_t ms) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The pause comes
    // before the seek so that the position stands still at the wanted time until the stop.
    ASSERT_NE(form_->Graph(), nullptr);
    form_->Pause();
    std::string error;
    ASSERT_TRUE(form_->Graph()->Seek(ms * kMs, &error)) << error;
    form_->StopPlayback();
  }
  // The default "(none)" tells a missing entry from a stored "0", a difference the tests rely on.
  std::string ResumeTime(const std::string& section) {
    return solvan::ini::ReadIniString(form_->BookmarkFolder + "/Resume.dat", section, "ResumeTime", "(none)");
  }
  std::string Tag(const std::string& external_id, const std::string& tag) {
    return library_.Tag("Videos", external_id, tag);
  }
  // Items of the offline section have the case-folded file path as their external id.
  std::string Offline(const std::string& file, const std::string& tag) {
    return library_.Tag(TVideoForm::kOfflineSection, solvan::text::FoldCase(file), tag);
  }
  // The log is read from disk anew on each call, so lines written since the last call are seen.
  Strings Log() const {
    Strings lines;
    std::istringstream in(ReadFile(folder_.File("VideoPlayer.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Matches a whole line, not a part of one.
  bool Logged(const std::string& line) const {
    const Strings log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  static inline std::unique_ptr<TempFolder> media_;
  // Members are built in this order and destroyed in reverse: the manual clock is in place before
  // the form exists, and the library outlives the form.
  solvan::ui::ManualClock clock_;
  solvan::ui::ScopedClock scoped_{clock_};
  TempFolder folder_{"solvan-video-resume-form"};
  solvan::testing::VideoLibrary library_;
  std::unique_ptr<TVideoForm> form_;
  Strings events_;
};

TEST_F(ResumeTest, WhereATenMinuteFileStopsDecidesItsResumePointAndWatched) {
  // In a 600 s file a stop at 29 s is too early to keep and clears the point, 31 s is kept, and
  // 400 s counts as watched and clears it too. At exactly 30 s the earlier 120 stays in the
  // library and Resume.dat gets no entry.
  const struct {
    const char* what;
    int64_t stop_ms;
    const char* stored;  // "resume-state" before, "" for none
    const char* state;
    const char* watched;
    const char* resume_dat;
  } cases[] = {
      {"29 s", 29000, "", "0", "False", "0"},
      {"31 s", 31000, "", "31", "False", "31"},
      {"200 s before the end", 400000, "", "0", "True", "0"},
      // Kept as the position, but only 0 or above 30 is written.
      {"exactly 30 s", 30000, "120", "120", "False", "(none)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id and file for each case keep one case's tags and Resume.dat entry out of the next.
    const std::string ext = "film-" + std::to_string(++n);
    const std::string file = Copy("ten.mp4", ext + ".mp4");
    if (*c.stored)
      library_.Add("Videos", ext, file, ext, {{"resume-state", c.stored}});
    else
      library_.Add("Videos", ext, file, ext);
    // With the queue emptied, the new file stands at position 1.
    form_->ClearQueue();
    Queue(file, {{"section", "Videos"}, {"externalid", ext}});
    form_->SetQueuePosition(1);
    ASSERT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
    StopAt(c.stop_ms);
    EXPECT_EQ(Tag(ext, "resume-state"), c.state);
    EXPECT_EQ(Tag(ext, "watched"), c.watched);
    EXPECT_EQ(Tag(ext, "duration"), "600");
    EXPECT_EQ(Tag(ext, "VideoAspectRatio"), "0");
    EXPECT_EQ(ResumeTime(file), c.resume_dat);
  }
}

// The seek and the stop are written out instead of using StopAt, because the locale has to change
// between them.
TEST_F(ResumeTest, ResumeDatWritesSecondsWithADotAndBracketsAsParentheses) {
  const std::string file = Copy("ten.mp4", "v/[a]/[b].mp4");
  Queue(file);
  form_->SetQueuePosition(1);
  form_->Pause();
  std::string error;
  ASSERT_TRUE(form_->Graph()->Seek(31040 * kMs, &error)) << error;
  // Only for the stop: the media threads keep the locale they started with.
  if (!solvan::testing::UseCommaLocale()) GTEST_SKIP() << "no locale with a comma as decimal separator";
  // Shows that the locale really prints a decimal comma; without that, a dot in Resume.dat would
  // prove nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");
  form_->StopPlayback();
  std::setlocale(LC_ALL, "C.UTF-8");
  // The entry is found under the path with the folder's brackets as parentheses and the file
  // name's brackets kept. Resume.dat holds the fraction, 31040 ms as "31.04", while the library
  // tag holds whole seconds.
  EXPECT_EQ(ResumeTime(folder_.File("v/(a)/[b].mp4")), "31.04");
  // Outside the library: the offline section keeps it by its lower-case path.
  EXPECT_EQ(Offline(file, "resume-state"), "31");
}

// Queue items with the same section and external id are the parts of one series. Three other
// videos come first, so that a part's number differs from its queue position.
TEST_F(ResumeTest, ThePartOfASeriesIsStoredAsPartAndSeconds) {
  library_.Add("Videos", "Series", "/v/series", "series");
  for (int i = 1; i <= 3; ++i) Queue(Copy("wide.mp4", "other" + std::to_string(i) + ".mp4"));
  for (int i = 1; i <= 3; ++i) Queue(Copy("part.mp4", "part" + std::to_string(i) + ".mp4"),
                                     {{"section", "Videos"}, {"externalid", "series"}});
  // Position 6 is the third part, number 2 counted from 0, so a stop at 600 s is stored as
  // "2,600". With 400 s of its 1000 s left, the part does not count as watched.
  form_->SetQueuePosition(6);
  StopAt(600000);
  EXPECT_EQ(Tag("series", "resume-state"), "2,600");
  EXPECT_EQ(Tag("series", "watched"), "False");
  EXPECT_EQ(Tag("series", "duration"), "1000");
  // The new point is copied to the three queued parts, not just to the one that played, and the
  // other videos stay without one.
  for (int32_t p = 4; p <= 6; ++p) EXPECT_EQ(QueueValue(p, "resume-state"), "2,600") << p;
  for (int32_t p = 1; p <= 3; ++p) EXPECT_EQ(QueueValue(p, "resume-state"), "") << p;
}

// Starting position 4 with "2,600" stored leads two parts on, to position 6. When position 6 holds
// no part of the series, playback stays at 4 but still starts at 600 s.
TEST_F(ResumeTest, ResumingAPartStartsItsQueuePositionAtItsTime) {
  const struct {
    const char* what;
    bool sixth_is_a_part;
    int32_t position;
  } cases[] = {
      {"the part is queued", true, 6},
      {"another video stands where the part would", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_->ClearQueue();
    // The case's text serves as the external id, so each case has its own stored point.
    library_.Add("Videos", "Series", "/v/series", c.what, {{"resume-state", "2,600"}});
    for (int i = 1; i <= 3; ++i) Queue(Media("wide.mp4"));
    for (int i = 4; i <= 6; ++i) {
      const bool part = i < 6 || c.sixth_is_a_part;
      Queue(Media("part.mp4"), part ? Values{{"section", "Videos"}, {"externalid", c.what}} : Values{});
    }
    // The stored point is already on the item once it is queued, before anything is started.
    ASSERT_EQ(QueueValue(4, "resume-state"), "2,600");
    events_.clear();
    form_->SetQueuePosition(4);
    EXPECT_EQ(form_->QueuePosition(), c.position);
    // One render in total: the part at position 4 is not shown before the jump to 6.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "rendered"), 1);
    ASSERT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
    const int64_t at = PositionMs();
    // Playback goes on while the position is read, hence a range of ten seconds instead of an
    // exact time.
    EXPECT_GE(at, 600000);
    EXPECT_LT(at, 610000);
    EXPECT_TRUE(Logged("Automatically resume video file at: 600000"));
    // Nothing of the part left behind was saved over the stored point.
    EXPECT_EQ(Tag(c.what, "resume-state"), "2,600");
    form_->CloseInterfaces();
  }
}

// Covers what decides the start: the prompt setting, the suppress flag, the item's own "resume"
// value and a point kept outside the library. The stored point is 200 s in each case.
TEST_F(ResumeTest, StartingAFileResumesAsItsSettingsAndValuesSay) {
  const struct {
    const char* what;
    bool prompt, suppress, in_library;
    const char* resume;  // the queue item's "resume" value
    const char* event;   // the resume question, "" for none
    int64_t from_ms;     // where it plays; -1: it waits unrun
  } cases[] = {
      {"with the prompt", true, false, true, "", "resume {file} 200 file My Film -1", -1},
      {"without the prompt", false, false, true, "", "", 200000},
      {"suppressed", false, true, true, "", "", 0},
      {"resume -1", false, false, true, "-1", "", 0},
      {"outside the library", false, false, false, "", "", 200000},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ext = "try-" + std::to_string(++n);
    const std::string file = Copy("ten.mp4", ext + ".mp4");
    Values values;
    if (c.in_library) {
      library_.Add("Videos", "My Film", file, ext, {{"resume-state", "200"}});
      values = {{"section", "Videos"}, {"externalid", ext}};
    } else {
      // Its point from an earlier stop, found by its location.
      library_.Add(TVideoForm::kOfflineSection, file, file, solvan::text::FoldCase(file), {{"resume-state", "200"}});
    }
    if (*c.resume) values.push_back({"resume", c.resume});
    form_->ClearQueue();
    // Both flags are set anew for each case, since starting a file changes SuppressResume.
    form_->PromptResumeVideos = c.prompt;
    form_->SuppressResume = c.suppress;
    // The log is removed so that Logged sees only the lines of this case.
    fs::remove(folder_.File("VideoPlayer.log"));
    events_.clear();
    Queue(file, values);
    form_->SetQueuePosition(1);
    ASSERT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
    // Suppressing works for one start only: the flag is false afterwards, even in the case that
    // set it.
    EXPECT_FALSE(form_->SuppressResume);
    Strings expected;
    if (*c.event) {
      std::string e = c.event;
      // The path is known only at run time, so it replaces the six characters of "{file}" here.
      e.replace(e.find("{file}"), 6, file);
      expected.push_back(e);
    }
    // The mode's name and the render are recorded too, so only the questions are picked out.
    Strings asked;
    for (const auto& e : events_)
      if (e.rfind("resume ", 0) == 0) asked.push_back(e);
    EXPECT_EQ(asked, expected);
    if (c.from_ms < 0) {
      // The graph waits for the answer; the screen's "video.set-time" runs it.
      EXPECT_FALSE(Logged("No resume occured"));
      EXPECT_TRUE(Logged("Sent resume event: " + file + ", 200"));
      form_->SetTime(200000, -1);
    } else {
      EXPECT_TRUE(Logged("No resume occured"));
    }
    const int64_t at = PositionMs();
    const int64_t from = c.from_ms < 0 ? 200000 : c.from_ms;
    EXPECT_GE(at, from);
    EXPECT_LT(at, from + 10000);
    form_->CloseInterfaces();
  }
}

// While the question is open the file has not run, so a stop must not store its position at the
// start over the 200 s. The "watched" tag stays unset as well, and Resume.dat gets no entry.
TEST_F(ResumeTest, AnUnansweredResumeQuestionKeepsTheStoredPoint) {
  const std::string file = Copy("ten.mp4", "asked.mp4");
  library_.Add("Videos", "Asked", file, "asked", {{"resume-state", "200"}});
  form_->PromptResumeVideos = true;
  Queue(file, {{"section", "Videos"}, {"externalid", "asked"}});
  form_->SetQueuePosition(1);
  ASSERT_EQ(events_.size(), 3u);  // the question, the mode's name, the render
  form_->StopPlayback();
  EXPECT_EQ(Tag("asked", "resume-state"), "200");
  EXPECT_EQ(Tag("asked", "watched"), "");
  EXPECT_EQ(ResumeTime(file), "(none)");
}

TEST_F(ResumeTest, NetworkAddressesAreNeverStored) {
  // No panel: the items are current without being opened.
  form_->SetVideoWindow(0, {0, 0, 800, 600});
  // The second address has its scheme in capitals, so the check must not depend on case.
  for (const char* address : {"http://127.0.0.1:9/clip.avi", "MMS://127.0.0.1:9/clip.asf"}) {
    form_->ClearQueue();
    Queue(address);
    form_->SetQueuePosition(1);
    ASSERT_EQ(form_->QueuePosition(), 1);
    // Nothing plays here, so the save is called directly with times of its own.
    form_->SavePlayState(false, 100, 1000);
  }
  // The library is new for this test, so the section's file would exist only if one of the
  // addresses had been stored.
  EXPECT_FALSE(fs::exists(library_.Folder() + TVideoForm::kOfflineSection + ".mlf"));
}

// A section with a folder part would open, and upgrade, any database file:
// the state goes to the offline section instead.
TEST_F(ResumeTest, ASectionWithAFolderPartIsNeverOpened) {
  TempFolder outside("solvan-video-outside");
  // The item "film" ends up in the copy too, so its external id would be found there if the copy
  // were opened.
  library_.Add("Videos", "Film", "/v/f.mp4", "film");
  ComPtr<ISLSection> videos = library_.Section("Videos");
  std::string section_file;
  OleCheck(videos->get_FileName(&section_file));
  // Lets go of the section before its file is copied.
  videos = {};
  const std::string copy = outside.File("Other.mlf");
  fs::copy_file(section_file, copy);
  // The bytes are compared at the end, so any write to the copy shows, even one that leaves the
  // item alone.
  const std::string before = ReadFile(copy);
  int n = 0;
  // One name climbs out with "..", the other is the absolute path of a real section file.
  for (const std::string& section : {std::string("../x"), copy}) {
    SCOPED_TRACE(section);
    form_->ClearQueue();
    const std::string file = Copy("ten.mp4", "edge" + std::to_string(++n) + ".mp4");
    Queue(file, {{"section", section}, {"externalid", "film"}});
    form_->SetQueuePosition(1);
    // 31 s is late enough to be stored, so the point must turn up in the offline section.
    StopAt(31000);
    EXPECT_EQ(Offline(file, "resume-state"), "31");
  }
  EXPECT_EQ(ReadFile(copy), before);
  // A name with a folder part would be a path from the working folder.
  EXPECT_FALSE(fs::exists("../x"));
  EXPECT_FALSE(fs::exists(library_.Folder() + "../x.mlf"));
}

TEST_F(ResumeTest, WithResumeOffOnlyZoomAndAspectAreWritten) {
  const std::string file = Copy("ten.mp4", "off.mp4");
  // These values differ from the 31, False and 600 that a stop at 31 s would store with resuming
  // on, so any overwriting shows.
  library_.Add("Videos", "Off", file, "off", {{"resume-state", "77"}, {"watched", "True"}, {"duration", "5"}});
  form_->ResumeVideos = false;
  Queue(file, {{"section", "Videos"}, {"externalid", "off"}});
  form_->SetQueuePosition(1);
  // One step out adds 5 to the zoom factor, and Force4x3 is stored as its number, 2.
  form_->Zoom(false);
  form_->SetVideoAspectRatio(TVideoForm::Force4x3);
  StopAt(31000);
  EXPECT_EQ(Tag("off", "ZoomFactor"), "5");
  EXPECT_EQ(Tag("off", "VideoAspectRatio"), "2");
  EXPECT_EQ(Tag("off", "resume-state"), "77");
  EXPECT_EQ(Tag("off", "watched"), "True");
  EXPECT_EQ(Tag("off", "duration"), "5");
  EXPECT_EQ(ResumeTime(file), "(none)");
}

TEST_F(ResumeTest, TheStoredZoomAndAspectComeBackWithTheVideo) {
  const std::string file = Copy("wide.mp4", "view.mp4");
  library_.Add("Videos", "View", file, "view", {{"ZoomFactor", "-5"}, {"VideoAspectRatio", "3"}});
  Queue(file, {{"section", "Videos"}, {"externalid", "view"}});
  form_->SetQueuePosition(1);
  EXPECT_EQ(form_->ZoomFactor, -5);
  EXPECT_EQ(form_->VideoAspectRatio, TVideoForm::Force16x9);
  // The 16:9 picture stands at {0, 75, 800, 450}. A factor of -5 moves its four edges out by 5, so
  // left and top lose 5, and width and height gain 10.
  EXPECT_EQ(form_->DestinationRect(), (Rect{-5, 70, 810, 460}));
  // A stored value the window does not know is left alone.
  form_->CloseInterfaces();
  // 12 is not a known mode and "x" is not a number, so the window keeps the 3 and -5 it took from
  // the previous video.
  library_.Add("Videos", "Odd", file, "odd", {{"VideoAspectRatio", "12"}, {"ZoomFactor", "x"}});
  form_->ClearQueue();
  Queue(file, {{"section", "Videos"}, {"externalid", "odd"}});
  form_->SetQueuePosition(1);
  EXPECT_EQ(form_->VideoAspectRatio, TVideoForm::Force16x9);
  EXPECT_EQ(form_->ZoomFactor, -5);
}

// ---- Zoom and display modes of a file ----

TEST_F(ResumeTest, ZoomingInTwiceGrowsThePictureByTwentyPixels) {
  Queue(Media("wide.mp4"));
  // Behaviour 0 zooms both ways, 1 only the height and 2 only the width.
  const struct {
    int behavior;
    Rect expected;
  } cases[] = {{0, {-10, 65, 820, 470}}, {1, {0, 65, 800, 470}}, {2, {-10, 75, 820, 450}}};
  for (const auto& c : cases) {
    // The factor outlives a start, so it is reset before the file is started again for the next
    // case.
    form_->ZoomFactor = 0;
    form_->ZoomBehavior = c.behavior;
    form_->SetQueuePosition(1);
    ASSERT_TRUE(form_->HasVideoWindow());
    EXPECT_EQ(form_->DestinationRect(), (Rect{0, 75, 800, 450}));
    // Two steps in of 5 each give -10, which is ten pixels on each moved edge and twenty in that
    // direction.
    form_->Zoom(true);
    form_->Zoom(true);
    EXPECT_EQ(form_->ZoomFactor, -10);
    EXPECT_EQ(form_->DestinationRect(), c.expected) << c.behavior;
    EXPECT_FALSE(form_->KeepAspect());
  }
}

TEST_F(ResumeTest, TheFileDisplayModesCycleWithTheirNamesAndResetTheZoom) {
  Queue(Media("wide.mp4"));
  form_->SetQueuePosition(1);
  ASSERT_TRUE(form_->HasVideoWindow());
  // The mode's name is announced before the first picture is rendered.
  EXPECT_EQ(events_, (Strings{"info Default", "rendered"}));
  // The modes come in the order of their numbers, 1 to 4 and then 0, so the fifth step ends where
  // the cycle began.
  const struct {
    const char* name;
    Rect destination;
  } cycle[] = {
      {"Fill Screen", {0, 0, 800, 600}}, {"4 x 3", {100, 0, 600, 600}},    {"16 x 9", {0, 75, 800, 450}},
      {"Anamorphic", {0, 1, 800, 599}},  {"Default", {0, 75, 800, 450}},
  };
  for (const auto& step : cycle) {
    events_.clear();
    // Zooming first gives the switch something to reset. It adds no "info" event, so the list
    // compared below holds only the mode's name.
    form_->Zoom(true);
    form_->SwitchDisplayMode(false);
    EXPECT_EQ(events_, Strings{std::string("info ") + step.name});
    EXPECT_EQ(form_->ZoomFactor, 0);
    EXPECT_EQ(form_->DestinationRect(), step.destination) << step.name;
    EXPECT_EQ(form_->DisplayModeName(), step.name);
  }
  EXPECT_EQ(form_->VideoAspectRatio, TVideoForm::DefaultAR);
}

TEST_F(ResumeTest, ANativeSizeItemStandsInTheMiddleAtItsOwnSize) {
  // The zoom has no effect while the item is shown at its own size: (800 - 320) / 2 = 240 and (600
  // - 240) / 2 = 180. It counts again once the aspect rules take over.
  form_->ZoomFactor = -10;
  Queue(Media("native.mp4"), {{"native-size", "True"}});
  form_->SetQueuePosition(1);
  ASSERT_TRUE(form_->HasVideoWindow());
  EXPECT_EQ(form_->DestinationRect(), (Rect{240, 180, 320, 240}));
  // Too large for the target: the aspect rules place it.
  form_->SetWindowBounds(0, 0, 300, 200);
  // At 4:3 a height of 200 gives a width of 266 and a left edge of 17. The zoom of -10 then moves
  // the edges out to 7 and -10, with a size of 286x220.
  EXPECT_EQ(form_->DestinationRect(), (Rect{7, -10, 286, 220}));
}

}  // namespace resume_tests
