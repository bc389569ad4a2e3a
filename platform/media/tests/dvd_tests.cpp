/*
 * Checks DVD support from path and time-code helpers up to real playback. The first two tests are
 * pure calls on tables of cases; the rest share a fixture that authors one disc per suite and
 * gives each test its own player. A playback test opens the disc, runs the player, then waits on
 * events popped from its queue and drives the disc through the control object that the player
 * hands out. Waits consume events in order, so each wait starts where the previous one stopped,
 * and the sequence of waits in a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/media/dvd.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/media/tests/wakes.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using namespace solvan::media;

namespace {

TEST(DvdTimeCode, MillisecondsMapToHoursMinutesSecondsAndFrameZero) {
  struct Case {
    int64_t ms;
    DvdTimeCode code;
  } cases[] = {
      {3723000, {1, 2, 3, 0}}, {4000, {0, 0, 4, 0}}, {59999, {0, 0, 59, 0}}, {0, {0, 0, 0, 0}}, {-5, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DvdTimeCodeOf(c.ms), c.code) << c.ms;
    // The way back keeps whole seconds: 59999 becomes 59 s and returns as 59000. Negative input
    // counts as zero.
    EXPECT_EQ(DvdTimeCodeMs(c.code), c.ms < 0 ? 0 : c.ms / 1000 * 1000) << c.ms;
  }
}

TEST(DvdFolder, ResolvesRootFolderOrInfoFileInAnyCase) {
  solvan::testing::TempFolder folder("solvan-dvd-path");
  folder.Write("Disc/VIDEO_TS/VIDEO_TS.IFO", "x");
  folder.Write("Empty/VIDEO_TS/VTS_01_0.IFO", "x");
  folder.Write("Plain/readme.txt", "x");
  // The folder holding VIDEO_TS.IFO is the expected answer for each spelling that resolves.
  // "Empty" has a VIDEO_TS folder too, but without that file it must not count as a disc.
  const std::string want = folder.Path() + "Disc/VIDEO_TS";
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {folder.Path() + "Disc", true},
      {folder.Path() + "Disc/", true},
      {folder.Path() + "Disc/VIDEO_TS", true},
      {folder.Path() + "Disc/VIDEO_TS/VIDEO_TS.IFO", true},
      {folder.Path() + "disc/video_ts/video_ts.ifo", true},
      {folder.Path() + "disc", true},
      {folder.Path() + "Empty", false},
      {folder.Path() + "Plain", false},
      {folder.Path() + "Plain/readme.txt", false},
      {folder.Path() + "Missing", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto got = ResolveDvdFolder(c.path);
    EXPECT_EQ(got.has_value(), c.found) << c.path;
    // The optional is read only when it holds a value; a mismatch with the table has already been
    // reported above.
    if (got && c.found) {
      // Canonical paths ignore differences such as a trailing slash but do not fold case, so on a
      // case-sensitive file system "disc/video_ts" must come back in the spelling on disk.
      EXPECT_EQ(fs::weakly_canonical(*got), fs::weakly_canonical(want)) << c.path;
    }
  }
}

// One authored disc for the suite, played headless into the null output.
class DvdPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-dvd");
    std::string error;
    // The result is kept in a static so that SetUp can stop each test when no disc could be
    // authored.
    made_ = MakeTestDvd(folder_->Dir(), &error);
    ASSERT_TRUE(made_) << error;
  }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(made_);
    PlayerOptions options;
    options.audio_output = kNullAudioOutput;
    player_ = std::make_unique<Player>(options);
    player_->SetWakeCallback([this] { wakes_.Wake(); });
  }
  // The player's thread wakes the fixture until the player is gone.
  void TearDown() override { player_.reset(); }

  // Pops events until pred holds for one, or 30 s pass; answers it.
  template <typename Pred>
  std::optional<Event> WaitFor(Pred pred) {
    // Fixed once for the whole wait, so a stream of events that do not match cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // Read before the queue is drained: an event that arrives after the last pop moves the count
      // past this value, so the wait below returns instead of sleeping through it.
      const int before = wakes_.Count();
      Event e;
      while (player_->PopEvent(e)) {
        // Events that do not match are recorded as well, since Domains() looks back over them.
        // After a match the rest stay queued for the next wait.
        seen_.push_back(e);
        if (pred(e)) return e;
      }
      if (!wakes_.WaitPast(before, deadline)) return std::nullopt;
    }
  }
  std::optional<Event> WaitForKind(EventKind kind, int value) {
    return WaitFor([&](const Event& e) { return e.kind == kind && e.value == value; });
  }
  std::optional<Event> WaitForMenu() {
    // A button event with value 0 is passed over; the value is the number of buttons.
    auto e = WaitFor([](const Event& e) { return e.kind == EventKind::DvdButtons && e.value > 0; });
    return e;
  }
  // Covers just the events popped so far, so a test must first wait for something later than the
  // domains it expects.
  std::vector<int> Domains() const {
    std::vector<int> out;
    for (const auto& e : seen_)
      if (e.kind == EventKind::DvdDomainChange) out.push_back(e.value);
    return out;
  }

  static inline std::unique_ptr<solvan::testing::TempFolder> folder_;
  static inline bool made_ = false;
  std::unique_ptr<Player> player_;
  Wakes wakes_;
  std::vector<Event> seen_;
};

TEST_F(DvdPlayback, MenuButtonsStartTheSecondTitleWithItsChapters) {
  std::string error;
  ASSERT_EQ(player_->OpenDvd(folder_->Path() + "DVD", &error), OpenResult::Opened) << error;
  ASSERT_TRUE(player_->Run(&error)) << error;
  DvdControl* dvd = player_->Dvd();
  ASSERT_NE(dvd, nullptr);
  auto menu = WaitForMenu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->value, 2);
  EXPECT_EQ(dvd->CurrentButton(), 1);
  // Popping up to the still also collects the domain changes before it, which the exact comparison
  // below relies on.
  ASSERT_TRUE(WaitFor([](const Event& e) { return e.kind == EventKind::DvdStillOn; }));
  const std::vector<int> opening = {static_cast<int>(DvdDomain::FirstPlay),
                                    static_cast<int>(DvdDomain::VideoManagerMenu)};
  EXPECT_EQ(Domains(), opening);
  EXPECT_TRUE(dvd->SelectRelativeButton(DvdRelative::Right));
  EXPECT_TRUE(dvd->ActivateButton());
  ASSERT_TRUE(WaitForKind(EventKind::DvdTitleChange, 2));
  EXPECT_EQ(Domains().back(), static_cast<int>(DvdDomain::Title));
  ASSERT_TRUE(WaitForKind(EventKind::DvdChapterStart, 1));
  auto time = WaitFor([](const Event& e) { return e.kind == EventKind::DvdTimeCode; });
  ASSERT_TRUE(time.has_value());
  // Title 2 lasts 8 s and title 1 lasts 6 s, so the total also tells which one is playing.
  EXPECT_EQ(time->total, 8000);
  // Chapters are 2 s apart. Being in chapter 2 first makes chapter 3 the target of the skip.
  ASSERT_TRUE(WaitForKind(EventKind::DvdChapterStart, 2));
  EXPECT_TRUE(dvd->NextChapter());
  ASSERT_TRUE(WaitForKind(EventKind::DvdChapterStart, 3));
  EXPECT_EQ(dvd->CurrentTitle(), 2);
  EXPECT_EQ(dvd->TitleCount(), 2);
  EXPECT_EQ(dvd->VolumeCount(), 1);
  EXPECT_FALSE(dvd->DiscId().empty());
}

TEST_F(DvdPlayback, StreamsCarryTheDiscAttributesAndSwitch) {
  std::string error;
  // The lower-case path takes the case-insensitive lookup through to actual playback.
  ASSERT_EQ(player_->OpenDvd(folder_->Path() + "dvd/video_ts", &error), OpenResult::Opened) << error;
  ASSERT_TRUE(player_->Run(&error)) << error;
  DvdControl* dvd = player_->Dvd();
  ASSERT_TRUE(WaitForMenu());
  ASSERT_TRUE(dvd->PlayAtTimeInTitle(2, DvdTimeCodeOf(4000)));
  ASSERT_TRUE(WaitForKind(EventKind::DvdTitleChange, 2));
  auto time = WaitFor([](const Event& e) { return e.kind == EventKind::DvdTimeCode; });
  ASSERT_TRUE(time.has_value());
  // The first time code after the jump to 4000 may be somewhat early or late, but must be far from
  // the title's start.
  EXPECT_GE(time->value, 3000);
  EXPECT_LT(time->value, 6000);

  int count = 0, current = -1;
  ASSERT_TRUE(dvd->Audio(&count, &current));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(current, 0);
  const char* languages[] = {"en", "de"};
  for (int i = 0; i < 2; ++i) {
    DvdAudioAttributes a;
    ASSERT_TRUE(dvd->AudioAttributes(i, &a));
    EXPECT_EQ(a.coding, 0);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.language, languages[i]);
    DvdSubpictureAttributes s;
    ASSERT_TRUE(dvd->SubpictureAttributes(i, &s));
    EXPECT_EQ(s.language, languages[i]);
  }
  // Index 2 is one past the last of the two streams.
  EXPECT_FALSE(dvd->AudioAttributes(2, nullptr));
  EXPECT_TRUE(dvd->SetClosedCaptions(true));
  EXPECT_TRUE(dvd->SelectAudio(1));
  ASSERT_TRUE(dvd->Audio(&count, &current));
  EXPECT_EQ(current, 1);
  bool off = false;
  ASSERT_TRUE(dvd->Subpicture(&count, &current, &off));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(off);
  EXPECT_TRUE(dvd->SetSubpictureState(true));
  EXPECT_TRUE(dvd->SelectSubpicture(1));
  // A refused stream must leave the selection alone: the query below still answers 1.
  EXPECT_FALSE(dvd->SelectSubpicture(2));
  ASSERT_TRUE(dvd->Subpicture(&count, &current, &off));
  EXPECT_EQ(current, 1);
  EXPECT_FALSE(off);
  const DvdState state = dvd->SaveState();
  EXPECT_EQ(state.title, 2);
  EXPECT_EQ(state.audio, 1);
  EXPECT_EQ(state.subpicture, 1);
  EXPECT_TRUE(state.subpicture_on);
  // The playback goes on with the streams changed.
  const int64_t before = time->value;
  // More than a second of progress is required: from 4000, a time code above 5000, which fits
  // within the 8 s title.
  auto later = WaitFor([&](const Event& e) { return e.kind == EventKind::DvdTimeCode && e.value > before + 1000; });
  EXPECT_TRUE(later.has_value());
}

TEST_F(DvdPlayback, ASavedStateRestoresTitleTimeAndStreams) {
  std::string error;
  ASSERT_EQ(player_->OpenDvd(folder_->Path() + "DVD", &error), OpenResult::Opened) << error;
  ASSERT_TRUE(player_->Run(&error)) << error;
  DvdControl* dvd = player_->Dvd();
  ASSERT_TRUE(WaitForMenu());
  // Filled by hand rather than saved from playback. Chapter 2 starts at 2000 ms, so the bound of
  // 4000 below shows that the time, not just the chapter, is restored.
  DvdState saved;
  saved.title = 2;
  saved.chapter = 2;
  saved.time_ms = 5000;
  saved.audio = 1;
  saved.subpicture = 1;
  saved.subpicture_on = true;
  ASSERT_TRUE(dvd->RestoreState(saved));
  ASSERT_TRUE(WaitForKind(EventKind::DvdTitleChange, 2));
  auto time = WaitFor([](const Event& e) { return e.kind == EventKind::DvdTimeCode; });
  ASSERT_TRUE(time.has_value());
  EXPECT_GE(time->value, 4000);
  int count = 0, current = -1;
  // Starts as the opposite of the expected answer, so a query that leaves it untouched fails the
  // test.
  bool off = true;
  ASSERT_TRUE(dvd->Audio(&count, &current));
  EXPECT_EQ(current, 1);
  ASSERT_TRUE(dvd->Subpicture(&count, &current, &off));
  EXPECT_EQ(current, 1);
  EXPECT_FALSE(off);
  // Titles count from 1, so a state with title 0 is refused even while a disc is playing.
  saved.title = 0;
  EXPECT_FALSE(dvd->RestoreState(saved));
}

TEST_F(DvdPlayback, FolderMovedAwayEndsAsEjection) {
  // The suite's disc is shared, so the test moves a copy of its own.
  solvan::testing::TempFolder copy("solvan-dvd-copy");
  fs::copy(folder_->Path() + "DVD", copy.Path() + "DVD", fs::copy_options::recursive);
  std::string error;
  ASSERT_EQ(player_->OpenDvd(copy.Path() + "DVD", &error), OpenResult::Opened) << error;
  ASSERT_TRUE(player_->Run(&error)) << error;
  ASSERT_TRUE(WaitForMenu());
  // Renamed only once the menu is up, so the disc disappears during playback and not while it is
  // being opened.
  fs::rename(copy.Path() + "DVD", copy.Path() + "Moved");
  EXPECT_TRUE(WaitFor([](const Event& e) { return e.kind == EventKind::DvdEjected; }));
}

TEST_F(DvdPlayback, NoDiscFailsToOpen) {
  solvan::testing::TempFolder empty("solvan-dvd-none");
  std::string error;
  EXPECT_EQ(player_->OpenDvd(empty.Path() + "nothing", &error), OpenResult::Failed);
  EXPECT_FALSE(error.empty());
  // A failed open leaves no control object behind, so callers must check for null.
  EXPECT_EQ(player_->Dvd(), nullptr);
}

}  // namespace
