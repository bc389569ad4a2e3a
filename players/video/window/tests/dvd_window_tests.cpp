// The video window on a disc authored at test time: the navigator's events as
// the window raises them, its navigation commands, stream texts, seeking,
// ejection, and the manual builds with their log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/objects/item.h"
#include "platform/inifile/ini_file.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/ui/clock.h"
#include "players/video/window/tests/library_fixture.h"
#include "players/video/window/video_form.h"
#include "testing/suite_typelib_env.h"
#include "testing/temp_folder.h"

#include <dvdread/dvd_reader.h>

namespace fs = std::filesystem;
using solvan::loop::MessageLoop;
using solvan::oleauto::Variant;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;
using Strings = std::vector<std::string>;

namespace {

// A final newline adds no empty entry, and empty text gives an empty list, so a log that ends in a
// newline compares cleanly line by line.
Strings Lines(const std::string& text) {
  Strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole entries: "title 2" does not match "title 20", and a log line must be given in
// full, down to a trailing blank. LogWith is the one that matches parts of lines.
bool Contains(const Strings& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Turns the window's callbacks into strings in events_, so a test can compare their order as a
// list. The disc is authored once per suite and shared by its tests, while the window, its folder
// and the recorded events are new for each test. A test that changes the disc's files must work on
// a copy.
class DVDWindowTest : public ::testing::Test {
 protected:
  // Runs again for a suite derived from this class, which then authors its own disc into the same
  // static members. made_ keeps the result, so SetUp can stop a test early when authoring failed.
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    disc_ = std::make_unique<TempFolder>("solvan-dvd-window");
    std::string error;
    made_ = solvan::media::MakeTestDvd(disc_->Dir(), &error);
    ASSERT_TRUE(made_) << error;
  }
  static void TearDownTestSuite() { disc_.reset(); }

  // The callbacks are set before a disc is played, so the first domain and state changes are
  // recorded too. Each kind of event has its own prefix, such as "domain " or "title ", which the
  // tests search for.
  void SetUp() override {
    ASSERT_TRUE(made_);
    TVideoForm::TOptions options;
    options.audio_output = solvan::media::kNullAudioOutput;
    form_ = std::make_unique<TVideoForm>(nullptr, options);
    form_->LogFolder = folder_.Dir();
    form_->PluginFolder = folder_.Dir();
    // The display mode test computes its rectangles from this 320 by 240 target, so a change here
    // changes the numbers expected there.
    form_->SetVideoWindow(1, {0, 0, 320, 240});
    form_->OnDVDDomainChanged = [this](TVideoForm*, const std::string& d) { events_.push_back("domain " + d); };
    form_->OnDVDTitleChanged = [this](TVideoForm*, int32_t t) { events_.push_back("title " + std::to_string(t)); };
    form_->OnDVDChapterChanged = [this](TVideoForm*, int32_t c) {
      events_.push_back("chapter " + std::to_string(c));
    };
    // A report goes to both lists: the elapsed and total milliseconds to times_, and a bare "time"
    // to events_ for WaitFor. Clearing one list leaves the other as it was.
    form_->OnTimeReport = [this](TVideoForm*, int32_t e, int32_t t, const std::string&) {
      times_.push_back({e, t});
      events_.push_back("time");
    };
    form_->OnPlayStateChanged = [this](TVideoForm*, const std::string& s) { events_.push_back("state " + s); };
    // The last argument tells what kind of text was shown: "addl-info" carries the audio and
    // subtitle texts, "info" the display mode names. Texts of another kind are dropped, so they
    // cannot disturb the exact list comparisons.
    form_->OnDisplayChange = [this](TVideoForm*, const std::string& s, bool, const std::string& d) {
      if (d == "addl-info") events_.push_back("info " + s);
      if (d == "info") events_.push_back("mode " + s);
    };
    form_->OnCustomVideoEvent = [this](TVideoForm*, const std::string& m, const std::string&) {
      events_.push_back("custom " + m);
    };
  }
  // The callbacks hold this and write to events_ and times_, which are declared after form_ and so
  // would be destroyed before it. Closing the window here keeps both lists alive for a callback
  // raised while it closes.
  void TearDown() override { form_.reset(); }

  // PlayDVD takes the message and SetQueuePosition(1) then starts the entry, the same two steps as
  // AddToQueue for a file. Tests that play several times in one window call ClearQueue first.
  void PlayDisc(const std::string& path) {
    auto message = TDictionary::CreateCounted();
    message->SetValue("path", Variant(path));
    form_->PlayDVD(message.get());
    form_->SetQueuePosition(1);
  }
  // Searches everything recorded so far, so an event from earlier in the test satisfies it. To
  // wait for a repeat, clear events_ first. The false result at the time limit is what the callers
  // assert on.
  bool WaitFor(const std::string& event) {
    return MessageLoop::Instance().RunUntil([&] { return Contains(events_, event); }, 30000);
  }
  // From the menu into title 2, until its first time report.
  void IntoTitleTwo() {
    PlayDisc(disc_->Path() + "DVD");
    ASSERT_TRUE(WaitFor("domain buttons"));
    // The menu opens on its first button, which leads to title 1; one step to the right reaches
    // the button for title 2.
    form_->MoveRight();
    form_->ActivateButton();
    ASSERT_TRUE(WaitFor("title 2"));
    ASSERT_TRUE(WaitFor("time"));
  }
  // Reads the file anew on each call, so it shows what was logged up to now. Tests that loop over
  // cases delete the file between them to keep earlier lines out.
  Strings Log() const { return Lines(ReadFile(folder_.File("VideoPlayer.log"))); }
  // Keeps the lines in log order, so a comparison with a list also checks the order in which
  // things were tried.
  Strings LogWith(const std::string& part) const {
    Strings out;
    for (const auto& l : Log())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  static inline std::unique_ptr<TempFolder> disc_;
  static inline bool made_ = false;
  // scoped_ is built from clock_, so clock_ must be declared first. Both stand before form_, which
  // means the window goes before the clock it was made under.
  solvan::ui::ManualClock clock_;
  solvan::ui::ScopedClock scoped_{clock_};
  TempFolder folder_{"solvan-dvd-window-form"};
  std::unique_ptr<TVideoForm> form_;
  Strings events_;
  std::vector<std::pair<int32_t, int32_t>> times_;
};

TEST_F(DVDWindowTest, TheMenuLeadsIntoTheSecondTitleWithItsChaptersAndTimes) {
  // The screen sends the path in lower case; the disc names itself in upper case.
  fs::create_directories(folder_.File("media"));
  fs::copy(disc_->Path() + "DVD", folder_.File("media/DISC"), fs::copy_options::recursive);
  // This path names the VIDEO_TS folder itself, while the other tests pass the folder above it, so
  // both forms of path are covered.
  PlayDisc(folder_.File("media/disc/video_ts"));
  ASSERT_TRUE(WaitFor("domain buttons"));
  EXPECT_TRUE(Contains(events_, "custom video.event.render-complete"));
  const Strings opening = {"domain firstplay", "domain videomanager", "domain buttons"};
  // Only neighbouring repeats are dropped: "domain buttons" twice in a row counts once, but a
  // return to an earlier domain would stay in the list and fail the comparison.
  Strings domains;
  // The menu's buttons are told with its first picture and again with its still.
  for (const auto& e : events_)
    if (e.rfind("domain ", 0) == 0 && (domains.empty() || domains.back() != e)) domains.push_back(e);
  EXPECT_EQ(domains, opening);
  EXPECT_EQ(form_->ButtonState(), 1);
  form_->MoveDown();
  form_->ActivateButton();
  ASSERT_TRUE(WaitFor("title 2"));
  ASSERT_TRUE(WaitFor("chapter 1"));
  ASSERT_TRUE(WaitFor("chapter 2"));
  ASSERT_FALSE(times_.empty());
  // The pair holds elapsed and total time in milliseconds: title 2 lasts 8 s, and the elapsed part
  // is expected in whole seconds.
  EXPECT_EQ(times_.back().second, 8000);
  EXPECT_EQ(times_.back().first % 1000, 0);
  // The status text is there as soon as the call returns; the chapter event arrives later through
  // the message loop, hence the wait. Playback is in chapter 2 here, so the next one is 3.
  form_->PlayNext();
  EXPECT_EQ(form_->StatusText(), "Next Chapter");
  EXPECT_TRUE(WaitFor("chapter 3"));
}

// The texts against what lsdvd reads from the same disc.
TEST_F(DVDWindowTest, AudioTextsMatchTheDiscAndSubtitlesCycleThroughOff) {
  // If lsdvd is not installed, the shell still starts and the output is just empty. No expected
  // text is built then, and the size check below stops the test.
  std::string out;
  if (FILE* p = popen(("lsdvd -a -s -t 2 '" + disc_->Path() + "DVD' 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  Strings expected;
  for (const auto& line : Lines(out)) {
    // The offsets used below are the lengths of these labels: 10 for "Language: " and "Channels:
    // ", 8 for "Format: ". From "Language: en", "Format: ac3," and "Channels: 2," come the code
    // "en", the text "ac3" up to its comma, and 2, since atoi stops at the comma. The result is
    // "info Audio: AC3, 2 channels (English)".
    const size_t lang = line.find("Language: "), format = line.find("Format: "), ch = line.find("Channels: ");
    if (line.find("Audio: ") == std::string::npos || lang == std::string::npos || format == std::string::npos) continue;
    std::string fmt = line.substr(format + 8, line.find(',', format) - format - 8);
    std::transform(fmt.begin(), fmt.end(), fmt.begin(), ::toupper);
    const int channels = std::atoi(line.c_str() + ch + 10);
    expected.push_back("info Audio: " + fmt + ", " + std::to_string(channels) + " channels (" +
                       TVideoForm::LanguageName(line.substr(lang + 10, 2)) + ")");
  }
  // Two streams are needed for the switching below to show both a step forward and the wrap back
  // to the first.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0], "info Audio: AC3, 2 channels (English)");

  IntoTitleTwo();
  events_.clear();
  // Playback starts on the first stream, so the first call tells the second one and the second
  // call wraps round. The message loop does not run between the clear and the comparison, so the
  // texts must come from within the calls, and no time report slips into the list.
  form_->NextAudioStream();
  form_->NextAudioStream();
  const Strings audio = {expected[1], expected[0]};
  EXPECT_EQ(events_, audio);

  const Strings cycle = {"info Subtitle: English", "info Subtitle: German", "info Subtitle: Off"};
  // Three steps end at "Off", where the first round began, so the second round starts from the
  // same state. Both values of the argument must give the same cycle.
  for (const bool toggle : {false, true}) {
    events_.clear();
    for (int i = 0; i < 3; ++i) form_->NextSubtitle(toggle);
    EXPECT_EQ(events_, cycle) << toggle;
  }
}

TEST_F(DVDWindowTest, SetTimePlaysTheTitleAtTheTime) {
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(WaitFor("domain buttons"));
  // The arguments are the time in milliseconds and the title. The jump is made straight from the
  // menu, without a button.
  form_->SetTime(4000, 2);
  ASSERT_TRUE(WaitFor("title 2"));
  times_.clear();
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return !times_.empty(); }, 30000));
  // The first report may lie up to a second to either side of the requested 4000, as a disc seek
  // need not land exactly on the time.
  EXPECT_GE(times_.front().first, 3000);
  EXPECT_LE(times_.front().first, 5000);
  EXPECT_EQ(times_.front().second, 8000);
}

TEST_F(DVDWindowTest, AStillWithoutButtonsEndsWithSelect) {
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(WaitFor("domain buttons"));
  form_->ActivateButton();
  ASSERT_TRUE(WaitFor("title 1"));
  // State 2 is the still that shows no buttons, whereas the menu with its buttons gives 1. The
  // second ActivateButton must wait for this state, as it is meant to end the still and not to
  // press a button.
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return form_->ButtonState() == 2; }, 30000));
  // The menu was already shown once, so its "domain buttons" is still in the list. Without the
  // clear, the waits below would succeed at once on the old entries.
  events_.clear();
  form_->ActivateButton();
  // The title's end leads back to the menu.
  EXPECT_TRUE(WaitFor("domain videomanager"));
  EXPECT_TRUE(WaitFor("domain buttons"));
}

TEST_F(DVDWindowTest, TrickPlayStepsTheDVDRatesWithTheirTexts) {
  IntoTitleTwo();
  // The rates double from 4x to 16x, and the fourth press returns to normal play instead of going
  // faster.
  const Strings forward = {"FFW 4x", "FFW 8x", "FFW 16x", "Playing"};
  for (const auto& text : forward) {
    form_->Forward(false);
    EXPECT_EQ(form_->StatusText(), text);
  }
  form_->Rewind(false);
  EXPECT_EQ(form_->StatusText(), "REW 4x");
  // Back in jumps: the time falls.
  times_.clear();
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return times_.size() >= 2; }, 30000));
  // Forward during a rewind starts at the first forward rate; it does not step the rewind down
  // from 4x.
  form_->Forward(false);
  EXPECT_EQ(form_->StatusText(), "FFW 4x");
  form_->Play();
  EXPECT_EQ(form_->PlaybackRate(), 1.0);
}

TEST_F(DVDWindowTest, ARenamedFolderEndsThePlaybackAsAnEjection) {
  // The disc is shared by the suite, so a copy is renamed; renaming the original would leave the
  // later tests without a disc.
  fs::copy(disc_->Path() + "DVD", folder_.File("DISC"), fs::copy_options::recursive);
  PlayDisc(folder_.File("DISC"));
  ASSERT_TRUE(WaitFor("domain buttons"));
  fs::rename(folder_.File("DISC"), folder_.File("GONE"));
  ASSERT_TRUE(WaitFor("state stop"));
  EXPECT_EQ(form_->Graph(), nullptr);
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Init);
  EXPECT_TRUE(Contains(Log(), "Close Interfaces function"));
}

TEST_F(DVDWindowTest, MoveRightStepsAPausedFileByOnePicture) {
  std::string error;
  const std::string file = folder_.File("bars.mp4");
  ASSERT_TRUE(solvan::media::MakeTestVideo(file, 75, 160, 120, &error)) << error;
  auto message = TDictionary::CreateCounted();
  message->SetValue("file", Variant(file));
  form_->AddToQueue(message.get());
  form_->SetQueuePosition(1);
  ASSERT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
  // While the file plays, MoveRight must not pause it; the single step applies to the paused state
  // set up next.
  form_->MoveRight();
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Playing);
  form_->Pause();
  std::string seek_error;
  // Positions are in nanoseconds: 400 * 1000000 is 400 ms. One picture of this file lasts 40 ms,
  // so a single step must end at 440.
  ASSERT_TRUE(form_->Graph()->Seek(400 * 1000000LL, &seek_error)) << seek_error;
  form_->MoveRight();
  ASSERT_TRUE(form_->Graph()->Position().has_value());
  EXPECT_EQ(*form_->Graph()->Position() / 1000000, 440);
  EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Paused);
}

// The chosen brand comes first and the rest follow in rising order, except that the first case
// moves brand 2 to the very end. The default and the custom file share the order that starts with
// 2. Each list names brands 1 to 7 once, so a failed choice still leads to a try of the others.
TEST(DVDBrands, OrderByTheChosenDecoder) {
  using E = TVideoForm::BuildManualGraphEnum;
  const struct {
    E chosen;
    std::vector<int> order;
  } cases[] = {
      {E::SnapStreamDVD, {7, 1, 3, 4, 5, 6, 2}}, {E::WinDVD, {1, 2, 3, 4, 5, 6, 7}},
      {E::PowerDVD, {2, 1, 3, 4, 5, 6, 7}},      {E::NVDVD, {3, 1, 2, 4, 5, 6, 7}},
      {E::DefaultDecoderSelected, {2, 1, 3, 4, 5, 6, 7}}, {E::CustomGraphFile, {2, 1, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(TVideoForm::DVDBrandOrder(c.chosen), c.order) << c.chosen;
}

// Every manual build that cannot play ends in Init with "stop" and no
// completed render; the log tells which path ran.
TEST_F(DVDWindowTest, ManualBuildsLogTheirPathAndFailWithoutAGraph) {
  using E = TVideoForm::BuildManualGraphEnum;
  // Builds the log lines expected when none of the brands can be built, one per brand in the order
  // tried.
  auto tries = [](std::vector<int> order) {
    Strings lines;
    for (int brand : order)
      lines.push_back(std::string("Failed to find all filters when trying: ") + TVideoForm::DVDVideoDecoderName(brand));
    return lines;
  };
  // The directory is added to the disc's path: "DVD" is the disc, an empty one the folder above
  // it. An empty failed list means that no brand may be tried, as for the saved graph, while a
  // custom choice without a file name falls back to trying the brands. The line must stand in the
  // log as a whole.
  const struct {
    std::string name;
    E decoder;
    std::string graph_file;
    std::string directory;
    Strings failed;
    std::string line;
  } cases[] = {
      {"snapstream", E::SnapStreamDVD, "", "DVD", tries({7, 1, 3, 4, 5, 6, 2}), "BuildManualDVDGraph started"},
      {"windvd", E::WinDVD, "", "DVD", tries({1, 2, 3, 4, 5, 6, 7}), "BuildManualDVDGraph started"},
      {"empty custom", E::CustomGraphFile, "", "DVD", tries({2, 1, 3, 4, 5, 6, 7}), "BuildManualDVDGraph started"},
      {"saved graph", E::CustomGraphFile, "disc.GRF", "DVD", {}, "LoadGraphFile started: Loading file = disc.GRF"},
      // The folder holds the disc's folder, but no VIDEO_TS of its own.
      {"no disc", E::DefaultDecoderSelected, "", "", tries({2, 1, 3, 4, 5, 6, 7}),
       "Default Render DVD method failed: HR = No DVD in \"" + disc_->Path() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log, events and queue are emptied for each case, so nothing from the case before can satisfy
    // its checks.
    fs::remove(folder_.File("VideoPlayer.log"));
    events_.clear();
    form_->ClearQueue();
    form_->DVDDecoder = c.decoder;
    form_->CustomDVDGraphFile = c.graph_file;
    PlayDisc(disc_->Path() + c.directory);
    // There is no wait here: the failure must be told before PlayDisc returns.
    EXPECT_TRUE(Contains(events_, "state stop"));
    EXPECT_FALSE(Contains(events_, "custom video.event.render-complete"));
    EXPECT_EQ(form_->CurrentPlayState(), TVideoForm::Init);
    EXPECT_EQ(form_->Graph(), nullptr);
    EXPECT_EQ(LogWith("Failed to find all filters"), c.failed);
    EXPECT_TRUE(Contains(Log(), c.line));
  }
}

TEST_F(DVDWindowTest, CinemasterBuildsItsUserGraphFromTheDVDSection) {
  // The file is looked up by this fixed name in PluginFolder, which SetUp points to folder_. The
  // stream is a temporary that closes at the end of the statement, so the text is on disk before
  // the disc is played.
  std::ofstream(folder_.File("SonicCinemaster.solgraph"))
      << "[DVD]\nFilter1=videotestsrc, Source\nFilter2=fakesink, Sink\nConnection1=Source, src, Sink, sink\n";
  form_->DVDDecoder = TVideoForm::Cinemaster;
  // Names a file that does not exist. The graph must still build, which shows that this decoder
  // does not use the setting.
  form_->CustomDVDGraphFile = "ignored.solgraph";
  PlayDisc(disc_->Path() + "DVD");
  EXPECT_TRUE(Contains(events_, "custom video.event.render-complete"));
  EXPECT_TRUE(LogWith("Failed to find all filters").empty());
  const Strings lines = {"BuildManualGraph: Custom Filter Added: Source, Result: ok , GUID: videotestsrc",
                         "BuildManualGraph: Custom Filter Added: Sink, Result: ok , GUID: fakesink",
                         "Connection #: 1, Connected Pins: Result = ok"};
  for (const auto& l : lines) EXPECT_TRUE(Contains(Log(), l)) << l;
}

}  // namespace

// ---- Bookmarks, resume and display modes ----

namespace dvd_resume {

// The disc's identifier as libdvdread gives it: the first 8 bytes of its
// disc id, little-endian, in decimal.
std::string LibdvdreadIdentifier(const std::string& folder) {
  // A second way to the identifier that does not go through the window, so the tests can check the
  // window's own answer. The results in brackets for a failure can never equal a decimal number.
  dvd_reader_t* reader = DVDOpen(folder.c_str());
  if (!reader) return "(no disc)";
  // DVDDiscID fills 16 bytes, so the buffer needs that size although only the first 8 are used.
  unsigned char id[16] = {};
  const bool ok = DVDDiscID(reader, id) == 0;
  DVDClose(reader);
  if (!ok) return "(no id)";
  uint64_t value = 0;
  // Going from the last byte down makes id[0] the lowest one: the bytes 1, 2 and then six zeros
  // give 2 * 256 + 1 = 513. Eight bytes just fill the 64-bit value, so nothing overflows.
  for (int i = 7; i >= 0; --i) value = value * 256 + id[i];
  return std::to_string(value);
}

// Adds a video library, a bookmark folder and the disc's identifier to the window fixture, with
// resuming switched on. library_ is destroyed before the base class's members, so the window must
// be gone by then, which the inherited TearDown sees to.
class DVDResumeTest : public DVDWindowTest {
 protected:
  void SetUp() override {
    DVDWindowTest::SetUp();
    form_->SolvanLibrary = library_.Library();
    form_->BookmarkFolder = folder_.File("bookmarks");
    fs::create_directories(form_->BookmarkFolder);
    form_->ResumeDVDs = true;
    // Writes all the arguments into one entry, so a single comparison checks them. A disc's
    // question reads "resume", the identifier, then "0 dvd [] -1": time 0, an empty name in the
    // brackets and part -1.
    form_->OnFileResume = [this](TVideoForm*, const std::string& f, int32_t t, bool dvd, const std::string& name,
                                 int32_t part) {
      events_.push_back("resume " + f + " " + std::to_string(t) + " " + (dvd ? "dvd" : "file") + " [" + name + "] " +
                        std::to_string(part));
    };
    id_ = LibdvdreadIdentifier(disc_->Path() + "DVD");
  }
  std::string Bookmark() const { return form_->BookmarkFolder + "/" + id_ + ".bmk"; }
  // Replaces an existing bookmark, and the file is closed when the statement ends, so the window
  // can read it at once.
  void WriteBookmark(const std::string& text) const { std::ofstream(Bookmark()) << text; }
  std::string Offline(const std::string& tag) const { return library_.Tag(TVideoForm::kOfflineSection, id_, tag); }

  solvan::testing::VideoLibrary library_;
  std::string id_;
};

// The time of 2500 ms fits chapter 2, which starts near 2 s. Audio counts from 0, so 1 is the
// second stream; a disc that merely started afresh would be on the first.
constexpr const char* kTitleTwoChapterTwo =
    "[Bookmark]\nTitle=2\nChapter=2\nTimeMS=2500\nAudio=1\nSubpicture=0\nSubpictureOn=0\nAngle=1\n";

TEST_F(DVDResumeTest, StoppingInATitleWritesItsBookmarkAndTheOfflineItem) {
  IntoTitleTwo();
  ASSERT_TRUE(WaitFor("chapter 2"));
  // Pausing keeps the disc from running into chapter 3 before the stop, which would change the
  // bookmark's numbers.
  form_->Pause();
  ASSERT_EQ(form_->DVDControl()->CurrentChapter(), 2) << "the disc went on before the pause";
  EXPECT_EQ(form_->DiscIdentifier(), id_);
  form_->StopPlayback();
  const auto doc = solvan::ini::LoadIniFile(Bookmark());
  // The default of 0 differs from the expected value, so a missing key fails the check just as a
  // wrong number does.
  EXPECT_EQ(doc.ReadInteger("Bookmark", "Title", 0), 2);
  EXPECT_EQ(doc.ReadInteger("Bookmark", "Chapter", 0), 2);
  // The chapter starts near 2 s; the time is the navigator's last time code.
  EXPECT_GE(doc.ReadInteger("Bookmark", "TimeMS", 0), 1000);
  EXPECT_LT(doc.ReadInteger("Bookmark", "TimeMS", 0), 4000);
  EXPECT_EQ(doc.ReadInteger("Bookmark", "Angle", 0), 1);
  for (const char* key : {"Audio", "Subpicture", "SubpictureOn"}) EXPECT_TRUE(doc.ValueExists("Bookmark", key)) << key;
  // An 8 s title is nearly at its end; a few seconds in is no resume point.
  EXPECT_EQ(Offline("duration"), "8");
  EXPECT_EQ(Offline("watched"), "True");
  EXPECT_EQ(Offline("resume-state"), "");
  EXPECT_EQ(Offline("DVDAspectRatio"), "0");
  EXPECT_TRUE(Contains(Log(), "Saving DVD bookmark "));
}

// The offline item is written even though no title was playing, with a duration of 0. Its resume
// state is "0" here, while a title watched to near its end leaves it empty.
TEST_F(DVDResumeTest, StoppingInTheMenuMarksNothingWatched) {
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(WaitFor("domain buttons"));
  form_->StopPlayback();
  EXPECT_EQ(Offline("resume-state"), "0");
  EXPECT_EQ(Offline("duration"), "0");
  EXPECT_EQ(Offline("watched"), "False");
}

TEST_F(DVDResumeTest, TheBookmarkBringsTheDiscBackToItsTitleAndChapter) {
  for (const bool prompt : {false, true}) {
    SCOPED_TRACE(prompt ? "with the prompt" : "without it");
    // The queue is emptied before the bookmark is written: a bookmark saved as the first round's
    // disc closes would otherwise overwrite the prepared text.
    form_->ClearQueue();
    WriteBookmark(kTitleTwoChapterTwo);
    fs::remove(folder_.File("VideoPlayer.log"));
    events_.clear();
    form_->PromptResumeDVDs = prompt;
    PlayDisc(disc_->Path() + "DVD");
    if (prompt) {
      // The screen asks; the graph waits until it answers.
      ASSERT_TRUE(Contains(events_, "resume " + id_ + " 0 dvd [] -1"));
      EXPECT_FALSE(Contains(Log(), "No resume occured"));
      EXPECT_TRUE(Contains(Log(), "Sent DVD resume event: " + id_));
      // Stands for the user's answer. With the prompt on, this call and not PlayDisc takes the
      // disc to its title.
      form_->RestoreDVDBookmark(id_);
    } else {
      EXPECT_TRUE(Contains(Log(), "Automatic DVD resume event: " + id_));
    }
    EXPECT_TRUE(Contains(Log(), "RestoreDVDState: " + Bookmark()));
    ASSERT_TRUE(WaitFor("title 2"));
    ASSERT_TRUE(WaitFor("chapter 2"));
    int count = 0, current = -1;
    ASSERT_TRUE(form_->DVDControl()->Audio(&count, &current));
    EXPECT_EQ(current, 1);
  }
}

TEST_F(DVDResumeTest, AnUnansweredResumeQuestionKeepsTheBookmark) {
  WriteBookmark(kTitleTwoChapterTwo);
  form_->PromptResumeDVDs = true;
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(Contains(events_, "resume " + id_ + " 0 dvd [] -1"));
  form_->StopPlayback();
  // No position has been reached while the question is open, so saving at the stop would replace a
  // good bookmark. The text must stay the same to the byte.
  EXPECT_EQ(ReadFile(Bookmark()), kTitleTwoChapterTwo);
  EXPECT_FALSE(Contains(Log(), "Saving DVD bookmark "));
}

// The identifier comes with "video.resume-dvd-state" and names a file.
TEST_F(DVDResumeTest, AnIdentifierThatIsNoNumberNamesNoFile) {
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(WaitFor("domain buttons"));
  // This is a valid bookmark just outside BookmarkFolder, exactly where "../evil" would lead. The
  // file exists, so it is the check of the identifier that must refuse it, not a failed open.
  std::ofstream(folder_.File("evil.bmk")) << kTitleTwoChapterTwo;
  // The second and third start with digits, so a check that reads a leading number and ignores the
  // rest would let them pass.
  for (const char* id : {"../evil", "1/../../evil", "12 "}) form_->RestoreDVDBookmark(id);
  // The two counts belong together: three lines in total and three refusals mean that no call got
  // as far as logging a bookmark's path.
  EXPECT_EQ(LogWith("RestoreDVDState").size(), 3u);
  EXPECT_EQ(LogWith("RestoreDVDState: not a disc identifier").size(), 3u);
}

TEST_F(DVDResumeTest, WithThePromptAndNoBookmarkTheDiscPlays) {
  form_->PromptResumeDVDs = true;
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(WaitFor("domain buttons"));
  EXPECT_TRUE(std::none_of(events_.begin(), events_.end(), [](const std::string& e) { return e.rfind("resume", 0) == 0; }));
  EXPECT_TRUE(Contains(Log(), "No resume occured"));
}

TEST_F(DVDResumeTest, ABookmarkNamingWhatTheDiscLacksIsIgnored) {
  // The first five cases each ask for one thing the disc lacks and are otherwise well formed, so a
  // bookmark must be refused as a whole and not applied in part. The last text is given its length
  // of 20 because it contains a zero byte, at which a plain literal would end.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"title 9", "[Bookmark]\nTitle=9\nChapter=1\nTimeMS=0\nAudio=0\nSubpicture=0\nSubpictureOn=0\nAngle=1\n"},
      {"chapter 9", "[Bookmark]\nTitle=2\nChapter=9\nTimeMS=0\nAudio=0\nSubpicture=0\nSubpictureOn=0\nAngle=1\n"},
      {"audio 5", "[Bookmark]\nTitle=2\nChapter=1\nTimeMS=0\nAudio=5\nSubpicture=0\nSubpictureOn=0\nAngle=1\n"},
      {"subpicture 4", "[Bookmark]\nTitle=2\nChapter=1\nTimeMS=0\nAudio=0\nSubpicture=4\nSubpictureOn=1\nAngle=1\n"},
      {"angle 3", "[Bookmark]\nTitle=2\nChapter=1\nTimeMS=0\nAudio=0\nSubpicture=0\nSubpictureOn=0\nAngle=3\n"},
      {"no number", "[Bookmark]\nTitle=two\nChapter=1\nTimeMS=0\nAudio=0\nSubpicture=0\nSubpictureOn=0\nAngle=1\n"},
      {"empty", ""},
      {"not text", std::string("\xff\x00\x01[Bookmark\nTitle=2\n", 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_->ClearQueue();
    WriteBookmark(c.text);
    fs::remove(folder_.File("VideoPlayer.log"));
    events_.clear();
    PlayDisc(disc_->Path() + "DVD");
    // From the start: the first play leads into the menu.
    ASSERT_TRUE(WaitFor("domain buttons"));
    EXPECT_TRUE(Contains(events_, "domain firstplay"));
    EXPECT_FALSE(Contains(events_, "title 2"));
    // Exactly one line: the bookmark is refused once and not tried again while the disc plays.
    EXPECT_EQ(LogWith("bookmark ignored").size(), 1u);
  }
}

TEST_F(DVDResumeTest, TheDVDDisplayModesCycleWithTheirNames) {
  PlayDisc(disc_->Path() + "DVD");
  ASSERT_TRUE(WaitFor("domain buttons"));
  EXPECT_TRUE(Contains(events_, "mode Default Mode"));
  const Strings names = {"mode Fill Screen", "mode Pan & Scan", "mode Crop", "mode Anamorphic", "mode Default Mode"};
  Strings shown;
  for (size_t i = 0; i < names.size(); ++i) {
    // Zooming before each switch shows that a change of mode sets the zoom factor back to 0.
    // Clearing the events afterwards keeps what the zoom itself raised out of the list.
    form_->Zoom(true);
    events_.clear();
    form_->SwitchDisplayMode(false);
    for (const auto& e : events_)
      if (e.rfind("mode ", 0) == 0) shown.push_back(e);
    EXPECT_EQ(form_->ZoomFactor, 0);
    // The 4:3 disc in a 4:3 panel: anamorphic doubles its height.
    if (form_->DVDDisplayMode == TVideoForm::AnamorphicDVD) {
      // The rectangle is left, top, width and height. The doubled height of 480 is centred on the
      // 240 high panel: (240 - 480) / 2 = -120.
      EXPECT_EQ(form_->DestinationRect(), (solvan::ui::Rect{0, -120, 320, 480}));
    }
  }
  EXPECT_EQ(shown, names);
  EXPECT_EQ(form_->DVDDisplayMode, TVideoForm::DefaultMode);
  EXPECT_FALSE(form_->KeepAspect());
  // The overlay renderer keeps the shape itself: a letter box over the target.
  form_->RendererChoice = 0;
  form_->PositionVideo();
  EXPECT_TRUE(form_->KeepAspect());
  EXPECT_EQ(form_->DestinationRect(), (solvan::ui::Rect{0, 0, 320, 240}));
  form_->Zoom(true);
  // One zoom step adds 5 pixels on every side, so 320 by 240 becomes 330 by 250 and the corner
  // moves to -5, -5.
  EXPECT_EQ(form_->DestinationRect(), (solvan::ui::Rect{-5, -5, 330, 250}));
}

}  // namespace dvd_resume
