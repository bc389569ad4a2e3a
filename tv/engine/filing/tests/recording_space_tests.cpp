// Disk space for recordings over a real recordings section, recording folders
// on two file systems and injected free-space figures.
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tv/engine/filing/tests/filing_fixture.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToUnix;
using solvan::objects::OleCheck;

namespace fs = std::filesystem;
using solvan::tv::kGigabyte;
using solvan::tv::TSpaceContext;

namespace {

// Builds each test a fresh space context whose clock, free space and reservation list live in the
// fixture. The context holds pointers and lambdas into the fixture, so a test can change `free_`
// or `now_` after calling Context() and the next engine call sees it.
class SpaceTest : public solvan::tv::testing::FilingTest {
 protected:
  TSpaceContext Context(int64_t min_free_gb = 2) {
    TSpaceContext c;
    c.Logger = logger_.get();
    c.Library = &FilingTest::Library;
    c.MinFreeSpace = min_free_gb * kGigabyte;
    c.Reservations = &reservations_;
    c.Folders = solvan::tv::TRecordingFolders({rec_, other_});
    // Every deleted recording file gives 3 GB back.
    c.FreeSpace = [this](const std::string&, int64_t& bytes) {
      // Files missing from `made_` stand for freed space: with `free_` at 10 GB and one recorded
      // file gone, the figure is 13 GB. A file the test itself removes counts the same way.
      int64_t gone = 0;
      for (const std::string& f : made_) gone += fs::exists(f) ? 0 : 1;
      bytes = free_ + gone * 3 * kGigabyte;
      // A negative `free_` plays the part of a file system that cannot be asked.
      return free_ >= 0;
    };
    c.Now = [this] { return now_; };
    return c;
  }

  // A recording file and its entry; record_time 0 leaves the tag out.
  std::string Recording(const std::string& path, const std::string& keep_until, int32_t record_time,
                        const std::string& rs_id = "0") {
    // Registering the path here is what lets the free-space figure rise once the engine deletes
    // the file.
    made_.push_back(MakeFile(path));
    std::vector<std::pair<std::string, std::string>> tags = {{"keep_until", keep_until}, {"rs_id", rs_id}};
    if (record_time) tags.emplace_back("record-time", std::to_string(record_time));
    // The entry is named after the file without its extension, so "Old.ts" appears as "Old" in the
    // deletion log line.
    AddEntry(fs::path(path).stem().string(), path, tags);
    return path;
  }

  // All days fall in November 2026, before the fixture's clock, so a higher day always means a
  // newer recording.
  static int32_t PackedDay(int day) { return DateTimeToPacked(DateFromParts(2026, 11, day, 20, 0)); }

  // Shared by every context of a test through a pointer, so reservations made with one call are
  // counted by the next.
  std::vector<SpaceReservation> reservations_;
  std::vector<std::string> made_;
  int64_t free_ = 100 * kGigabyte;
  // A DATE counts in days, so the tests add 1 / 24.0 for an hour and 30 / 1440.0 for half an hour.
  DATE now_ = DateFromParts(2026, 12, 14, 20, 0);
};

TEST_F(SpaceTest, TheSizeEstimateIsAGigabytePerTwoHoursAtOneMegabit) {
  const struct {
    int32_t minutes, bitrate;
    // The estimate scales with minutes times bitrate and drops the fraction: 1 minute at 18000 is
    // 0.15 GB, or 161061273.6 bytes, and 161061273 is expected.
    int64_t bytes;
  } cases[] = {{60, 5000, kGigabyte * 5 / 2}, {120, 1000, kGigabyte}, {1, 18000, 161061273}, {0, 5000, 0}};
  for (const auto& c : cases) EXPECT_EQ(solvan::tv::EstimatedRecordingSize(c.minutes, c.bitrate), c.bytes) << c.minutes;
}

// The need is 2.5 GB in each case. With 10 GB free, 7.5 GB would remain: above a minimum of 7, so
// nothing goes, but not above 8, so the old recording goes. 10.5 GB leaves exactly 8, and equality
// still deletes.
TEST_F(SpaceTest, RoomIsMadeOnlyWhenFreeSpaceLessTheNeedIsNotAboveTheMinimum) {
  const struct {
    double free_gb;
    int min_gb;
    bool deletes;
    const char* figures;
  } cases[] = {
      {10, 7, false, "free space = 10.00 GB : reserved space = 0.00 GB : min free space = 7.00 GB"},
      {10, 8, true, "free space = 10.00 GB : reserved space = 0.00 GB : min free space = 8.00 GB"},
      {10.5, 8, true, "free space = 10.50 GB : reserved space = 0.00 GB : min free space = 8.00 GB"},
      {2.5, 0, true, "free space = 2.50 GB : reserved space = 0.00 GB : min free space = 0.00 GB"},
      {2.75, 0, false, "free space = 2.75 GB : reserved space = 0.00 GB : min free space = 0.00 GB"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.figures);
    OleCheck(Section()->DeleteAllItems());
    // Without this, files deleted in earlier cases would go on adding 3 GB each to the free space
    // of later ones.
    made_.clear();
    reservations_.clear();
    lines_.Clear();
    const std::string old = Recording(rec_ + "Old.ts", "0", PackedDay(1));
    free_ = static_cast<int64_t>(k.free_gb * kGigabyte);
    TSpaceContext c = Context(k.min_gb);
    solvan::tv::MakeRoom(c, rec_, 60, 5000, rec_ + "New.ts", 7);
    EXPECT_TRUE(Logged(std::string("SPACE : recording size = 2.50 GB : ") + k.figures));
    EXPECT_EQ(fs::exists(old), !k.deletes);
    // The reservation is made whether or not anything had to be deleted, for the full estimated
    // size and ending after the 60 minutes asked for.
    ASSERT_EQ(reservations_.size(), 1u);
    EXPECT_EQ(reservations_[0].Size, kGigabyte * 5 / 2);
    EXPECT_EQ(reservations_[0].EndTime, now_ + 1 / 24.0);
    if (k.deletes) {
      const std::vector<std::string> lines = Lines();
      // Stops the test before the indexing below would run past the end; the figures come first,
      // then the deletion, and the outcome last.
      ASSERT_GE(lines.size(), 3u);
      // Finding the text at position 0 is a prefix check, which leaves the recording date that
      // follows it unchecked.
      EXPECT_EQ(lines[1].rfind("SPACE : Deleting \"Old\" recorded on ", 0), 0u) << lines[1];
      EXPECT_NE(lines[1].find(" to \"" + old + "\""), std::string::npos);
      EXPECT_EQ(lines.back().rfind("SPACE : Made room : recording size = 2.50 GB : free space = ", 0), 0u);
      // The library entry has to go along with the file.
      EXPECT_TRUE(Locations().empty());
    }
  }
}

TEST_F(SpaceTest, ReservationsCountProRataOnTheirOwnDriveUntilTheyExpire) {
  // Both file systems are needed, since reservations are told apart by the drive they are on.
  if (other_.empty()) GTEST_SKIP() << "no tmpfs for a second file system";
  TSpaceContext c = Context();
  solvan::tv::MakeRoom(c, rec_, 60, 5000, rec_ + "A.ts", 1);
  // Half of A's hour has now passed, so half of its 2.5 GB should still be counted as reserved.
  now_ += 30 / 1440.0;
  // Another drive does not see A's reservation.
  solvan::tv::MakeRoom(c, other_, 60, 5000, other_ + "B.ts", 2);
  EXPECT_TRUE(Logged("SPACE : recording size = 2.50 GB : free space = 100.00 GB : reserved space = 0.00 GB : min "
                     "free space = 2.00 GB"));
  // A third one on A's drive sees the half that A has left.
  lines_.Clear();
  // A subfolder lies on the same file system as its parent, so A's remaining 1.25 GB counts
  // against C although the folders differ.
  solvan::tv::MakeRoom(c, rec_ + "sub/", 120, 5000, rec_ + "sub/C.ts", 3);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "RESERVED : total = 2.50 GB : left = 1.25 GB : 12-14-2026 20:00 - 12-14-2026 21:00 : " +
                             rec_ + "A.ts",
                         "SPACE : recording size = 5.00 GB : free space = 100.00 GB : reserved space = 1.25 GB : min "
                         "free space = 2.00 GB"}));
  // A stopped recording no longer counts; C has all of its time left.
  solvan::tv::ReleaseReservation(c, 1);
  // A's 1.25 GB is gone from the sum. C was reserved at the current clock time, so none of its 5
  // GB has been used up yet.
  EXPECT_EQ(solvan::tv::GetReservedSpace(c, rec_), 5 * kGigabyte);
  EXPECT_EQ(solvan::tv::GetReservedSpace(c, other_), kGigabyte * 5 / 2);
  // Releasing A stops it from counting but leaves it in the list; entries leave the list when they
  // expire.
  ASSERT_EQ(reservations_.size(), 3u);
  // Once every end has passed, all expire whatever their drive.
  now_ += 3 / 24.0;
  // The clock stands at 23:30, past the ends at 21:00 for A, 21:30 for B and 22:30 for C. Asking
  // about one drive clears the expired entries of both.
  EXPECT_EQ(solvan::tv::GetReservedSpace(c, rec_), 0);
  EXPECT_TRUE(reservations_.empty());
}

TEST_F(SpaceTest, WithoutMakeSpaceTheReservationIsMadeAndNothingDeleted) {
  const std::string old = Recording(rec_ + "Old.ts", "0", PackedDay(1));
  // 3 GB less the 2.5 GB needed leaves 0.5 GB, below the 2 GB minimum, so only the switched-off
  // MakeSpace keeps the old recording alive.
  free_ = 3 * kGigabyte;
  TSpaceContext c = Context();
  c.MakeSpace = false;
  solvan::tv::MakeRoom(c, rec_, 60, 5000, rec_ + "New.ts", 1);
  EXPECT_EQ(reservations_.size(), 1u);
  EXPECT_TRUE(Logged("SPACE : The schedule manager is not configured to automatically delete recordings to make room"));
  EXPECT_TRUE(fs::exists(old));
  // Nothing happens for an empty folder or no length, and a failed figure stops before the reservation.
  solvan::tv::MakeRoom(c, "  ", 60, 5000, "x", 2);
  solvan::tv::MakeRoom(c, rec_, 0, 5000, "x", 3);
  // Makes the injected free-space call report failure.
  free_ = -1;
  solvan::tv::MakeRoom(c, rec_, 60, 5000, "x", 4);
  // Still only the first call's reservation: the blank folder, the zero length and the failed
  // figure each added none.
  EXPECT_EQ(reservations_.size(), 1u);
  EXPECT_TRUE(Logged("BAD : Failed to get free space available on \"" + rec_ + "\""));
}

// Each recording that must survive breaks just one condition: Kept by its tag, Writing by being in
// use, Reserved by a running reservation on its path, and Outside by its folder.
TEST_F(SpaceTest, OnlyOldRecordingsThatAreNotBeingWrittenAreDeletedOldestFirst) {
  const std::string kept = Recording(rec_ + "Kept.ts", "-1", PackedDay(1));
  const std::string writing = Recording(rec_ + "Writing.ts", "0", PackedDay(2));
  const std::string reserved = Recording(rec_ + "Reserved.ts", "0", PackedDay(3));
  const std::string outside = Recording(folder_ + "elsewhere/Outside.ts", "0", PackedDay(4));
  const std::string by_age = Recording(rec_ + "ByAge.ts", "0", 0);
  const std::string newer = Recording(rec_ + "Newer.ts", "0", PackedDay(20));
  // An entry whose file no longer exists, to check that it is neither offered as a candidate nor
  // dropped from the library.
  Recording(rec_ + "Gone.ts", "0", 0);
  fs::remove(rec_ + "Gone.ts");
  // The untagged one is ordered by its file's time: between Outside and Newer.
  struct utimbuf times{};
  times.modtime = times.actime = DateToUnix(DateFromParts(2026, 11, 10, 20, 0));
  ASSERT_EQ(utime(by_age.c_str(), &times), 0);

  TSpaceContext c = Context();
  c.FilesInUse = {writing};
  // The reservation names the existing file and still has an hour to run, which marks that file as
  // a recording in progress.
  AddReservation(c, reserved, 9, kGigabyte, now_, now_ + 1 / 24.0);
  ComPtr<ISLItemList> eligible;
  // This search alone would also return Writing, Reserved, Outside and Gone; the filtering under
  // test has to remove them.
  OleCheck(Section()->SearchTag("keep_until", "0", eligible.put()));
  std::vector<std::string> order;
  for (const TDeleteCandidate& d : solvan::tv::GetDeleteCandidates(c, eligible.get(), rec_)) order.push_back(d.Location);
  // The list runs from newest to oldest, so the recording to delete first stands last.
  EXPECT_EQ(order, (std::vector<std::string>{newer, by_age}));

  // 600 minutes at 5000 need 25 GB. The missing Gone.ts already lifts the figure to 6 GB, and
  // deleting both candidates brings it only to 12 GB.
  free_ = 3 * kGigabyte;  // never enough: everything eligible goes
  lines_.Clear();
  solvan::tv::MakeRoom(c, rec_, 600, 5000, rec_ + "New.ts", 1);
  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "SPACE : Finished deleting old recordings and we still may not have enough space to record "
                          "this one");
  EXPECT_FALSE(fs::exists(by_age));
  EXPECT_FALSE(fs::exists(newer));
  for (const std::string& f : {kept, writing, reserved, outside}) EXPECT_TRUE(fs::exists(f)) << f;
  // Gone.ts keeps its entry: entries without a file are left alone by this deletion.
  EXPECT_EQ(Locations(), (std::vector<std::string>{outside, rec_ + "Gone.ts", kept, reserved, writing}));
}

TEST_F(SpaceTest, NoSectionOrNoEligibleRecordingIsLogged) {
  free_ = kGigabyte;
  TSpaceContext c = Context();
  // No entry has been added yet, so there is no recordings section to open. 1 GB free cannot cover
  // the 2.5 GB needed, which is why the section is wanted at all.
  solvan::tv::MakeRoom(c, rec_, 60, 5000, rec_ + "a.ts", 1);
  EXPECT_TRUE(Logged("BAD : Failed to open the recordings media library section, cannot make room"));
  // Only the tag value "0" gives a recording up for deletion, so "1" leaves the search without a
  // result.
  Recording(rec_ + "Kept.ts", "1", PackedDay(1));
  solvan::tv::MakeRoom(c, rec_, 60, 5000, rec_ + "b.ts", 2);
  EXPECT_TRUE(Logged("SPACE : Did not find any existing recordings that are marked KEEP UNTIL SPACE NEEDED, cannot "
                     "make room"));
  // A plain return instead of a skip, because the checks above have already run and should count.
  if (other_.empty()) return;
  // This one is marked as deletable and found by the search, but removing it would free nothing on
  // the drive of `rec_`. Hence the different message, and the file stays.
  Recording(other_ + "There.ts", "0", PackedDay(1));
  solvan::tv::MakeRoom(c, rec_, 60, 5000, rec_ + "c.ts", 3);
  EXPECT_TRUE(Logged("BAD : Could not find any existing recordings to delete"));
  EXPECT_TRUE(fs::exists(other_ + "There.ts"));
}

TEST_F(SpaceTest, DeletingARecordingTakesItsRelatedFilesAndNotesIt) {
  const std::string show = Recording(rec_ + "Show_1.ts", "0", PackedDay(1));
  // Show_1.xml and Show_1.jpg belong to the recording. Show_10.ts and Show_1x.xml merely begin
  // with the same letters, and Show*.xml belongs to the recording added next.
  for (const char* f : {"Show_1.xml", "Show_1.jpg", "Show_10.ts", "Show_1x.xml", "Show*.xml"}) MakeFile(rec_ + f);
  const std::string star = Recording(rec_ + "Show*.ts", "0", PackedDay(2));
  TSpaceContext c = Context();
  ComPtr<ISLItem> entry;
  OleCheck(Section()->FindItemByLocation(show, entry.put()));
  lines_.Clear();
  solvan::tv::DeleteRecording(c, show, Section().get(), entry.get());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(rec_)) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Show*.ts", "Show*.xml", "Show_10.ts", "Show_1x.xml", "deleted.txt"}));
  // The library entry goes first, then the related files by name; deleting the recording file
  // itself writes no line here.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"DELETE : Media library item deleted",
                                               "DELETE : Deleting \"" + rec_ + "Show_1.jpg\"",
                                               "DELETE : Deleting \"" + rec_ + "Show_1.xml\""}));
  std::ifstream notes(rec_ + "deleted.txt");
  std::stringstream read;
  read << notes.rdbuf();
  const std::string text = read.str();
  // One line: the log prefix of a fresh unnamed logger and the file's name.
  EXPECT_NE(text.find(" : 00.00.000 : ["), std::string::npos) << text;
  const std::string ending = " : Show_1.ts\r\n";
  // Keeps the subtraction below from wrapping around when the note is shorter than expected.
  ASSERT_GT(text.size(), ending.size());
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(Locations(), (std::vector<std::string>{star}));

  // A name that looks like a mask takes only its own files.
  OleCheck(Section()->FindItemByLocation(star, entry.put()));
  // Taken as a mask, "Show*" would also match Show_10.ts and Show_1x.xml, which must both survive.
  solvan::tv::DeleteRecording(c, star, Section().get(), entry.get());
  EXPECT_TRUE(fs::exists(rec_ + "Show_10.ts"));
  EXPECT_TRUE(fs::exists(rec_ + "Show_1x.xml"));
  EXPECT_FALSE(fs::exists(rec_ + "Show*.xml"));
  EXPECT_TRUE(Locations().empty());
}

TEST_F(SpaceTest, NothingOutsideTheRecordingFoldersIsDeleted) {
  const std::string outside = MakeFile(folder_ + "elsewhere/Film.ts");
  MakeFile(folder_ + "elsewhere/Film.xml");
  AddEntry("Film", outside, {{"keep_until", "0"}});
  TSpaceContext c = Context();
  // The second path starts with the recording folder but climbs out of it through "..", so
  // comparing the beginning of the text would not be enough to refuse it.
  for (const std::string& path : {outside, rec_ + "../elsewhere/Film.ts"}) {
    ComPtr<ISLItem> entry;
    OleCheck(Section()->FindItemByLocation(outside, entry.put()));
    lines_.Clear();
    solvan::tv::DeleteRecording(c, path, Section().get(), entry.get());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"BAD : Delete : \"" + path +
                                                 "\" is not in a recording folder, nothing deleted"}));
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(folder_ + "elsewhere/Film.xml"));
  // A refusal must leave the library entry in place as well as the files.
  EXPECT_EQ(Locations(), (std::vector<std::string>{outside}));
}

TEST_F(SpaceTest, KeepAtMostDeletesTheOldestLetGoRecordingsOfTheRule) {
  // Rule 5 keeps at most 3; three earlier recordings (the oldest one kept
  // for good), one of another rule, and the one starting make five.
  const std::string kept = Recording(rec_ + "R1.ts", "-1", PackedDay(1), "5");
  const std::string second = Recording(rec_ + "R2.ts", "0", PackedDay(2), "5");
  const std::string third = Recording(rec_ + "R3.ts", "0", PackedDay(3), "5");
  const std::string other = Recording(rec_ + "X1.ts", "0", PackedDay(1), "6");
  const std::string fourth = Recording(rec_ + "R4.ts", "0", PackedDay(4), "5");
  auto rule = MakeCom<TTVRepeatingSchedule>(nullptr, db_);
  rule->put_ID(5);
  TSpaceContext c = Context();
  // Neither 0 nor -1 sets a limit, so both must return without deleting or logging anything.
  for (int32_t keep : {0, -1}) {
    rule->put_KeepAtMost(keep);
    solvan::tv::ApplyKeepAtMost(c, rule.get());
  }
  EXPECT_EQ(lines_.Count(), 0);
  rule->put_KeepAtMost(3);
  solvan::tv::ApplyKeepAtMost(c, rule.get());
  // Four entries carry rule 5, and the count is one higher for the recording starting. R1 is the
  // oldest but kept for good, so R2 and R3 go, taking the count from 5 to 4 to 3, where it meets
  // the limit. X1 belongs to rule 6 and is not touched.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"KAM : recorded = 5 : kam = 3", "KAM : Deleting \"" + second + "\"",
                                               "DELETE : Media library item deleted", "KAM : recorded = 4 : kam = 3",
                                               "KAM : Deleting \"" + third + "\"",
                                               "DELETE : Media library item deleted", "KAM : recorded = 3 : kam = 3"}));
  EXPECT_EQ(Locations(), (std::vector<std::string>{kept, fourth, other}));
  // The recording being written is never a candidate.
  lines_.Clear();
  rule->put_KeepAtMost(1);
  c.FilesInUse = {fourth};
  solvan::tv::ApplyKeepAtMost(c, rule.get());
  // R1 is kept for good and R4 is in use, so the count stays at 3 above a limit of 1; the run has
  // to end there instead of trying again.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"KAM : recorded = 3 : kam = 1"}));
  EXPECT_TRUE(fs::exists(fourth));
  // A missing rule has to be tolerated; the check is simply that the call returns.
  solvan::tv::ApplyKeepAtMost(c, nullptr);
}

}  // namespace
