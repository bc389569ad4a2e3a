// The ring's names, rotation and stub, the stub reader on damaged files, and
// recording tags, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tv/tuner/timeshift/time_shift_files.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::timeshift;

namespace {

// Sorted because a directory is listed in no particular order. The order is that of text, so it
// follows the numbers only while they have equally many digits: "-10" would come before "-4".
std::vector<std::string> FragmentsIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("SBE-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A ring whose fragments are files made as the writer would.
struct RingFixture {
  // Must stay the first member, as the stub's path is built from it.
  TempFolder folder{"ring"};
  std::string stub = folder.File("0A1B2C3D.stv-stub");
  TTimeShiftRing ring;
  // The two-second length plays no part in these tests: a fragment begins whenever Fragment is
  // called.
  RingFixture(int minimum, int maximum) {
    std::filesystem::create_directories(folder.Path() + "ts");
    ring.Configure({folder.Path() + "ts", minimum, maximum, 2});
  }
  // OpenFragment returns a full path without creating the file. The folder's own path is cut off
  // the front, as Write takes a name relative to it, such as "ts/SBE-0A1B2C3D-0.tmp".
  void Fragment(int64_t start) { folder.Write(ring.OpenFragment(start).substr(folder.Path().size()), "ts"); }
  // Opens the stub anew each time, so the result is a snapshot of the file as it is now and shows
  // nothing of later changes.
  TStubReader Read() {
    TStubReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(stub, &error)) << error;
    return reader;
  }
};

TEST(TimeShiftRing, KeepsAtMostTheMaximumAndListsExactlyWhatIsPresent) {
  RingFixture f(4, 6);
  f.ring.Begin(f.stub);
  EXPECT_TRUE(f.Read().Live());
  EXPECT_TRUE(f.Read().Stub().Fragments.empty());
  // Ten fragments into a ring of six: numbers 0 to 3 must go and 4 to 9 stay.
  for (int i = 0; i < 10; ++i) {
    f.Fragment(i * 20000000LL);
    EXPECT_LE(FragmentsIn(f.folder.Path() + "ts").size(), 6u);
  }
  TStubReader reader = f.Read();
  std::vector<std::string> listed;
  for (const TFragment& fr : reader.Stub().Fragments) listed.push_back(fr.File);
  std::vector<std::string> expected = {"SBE-0A1B2C3D-4.tmp", "SBE-0A1B2C3D-5.tmp", "SBE-0A1B2C3D-6.tmp",
                                       "SBE-0A1B2C3D-7.tmp", "SBE-0A1B2C3D-8.tmp", "SBE-0A1B2C3D-9.tmp"};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(FragmentsIn(f.folder.Path() + "ts"), expected);
  // The oldest fragment left is number 4, so the range begins at its start, 80000000.
  EXPECT_EQ(reader.Earliest(), 4 * 20000000LL);
  // Until the ring ends, the latest position is the start of the newest fragment, 180000000.
  EXPECT_EQ(reader.Latest(), 9 * 20000000LL);
  EXPECT_EQ(reader.FragmentPath(0), f.folder.Path() + "ts/SBE-0A1B2C3D-4.tmp");
  // Ending the ring moves the latest position past that start, here by 5.
  f.ring.End(9 * 20000000LL + 5);
  EXPECT_FALSE(f.Read().Live());
  EXPECT_EQ(f.Read().Latest(), 9 * 20000000LL + 5);
}

TEST(TimeShiftRing, ARunAgainStartsANewRingAndKeepsOtherStubsFragments) {
  RingFixture f(1, 3);
  f.folder.Write("ts/SBE-FFFFFFFF-0.tmp", "another tuner's");
  // The number is one that this ring has not handed out, so it can only be found by the stub's
  // title in the name.
  f.folder.Write("ts/SBE-0A1B2C3D-77.tmp", "left by a crash");
  f.ring.Begin(f.stub);
  f.Fragment(0);
  f.Fragment(10);
  f.ring.End(20);
  f.ring.Begin(f.stub);
  EXPECT_TRUE(f.Read().Live());
  EXPECT_TRUE(f.Read().Stub().Fragments.empty());
  // Both fragments of the first run and the leftover are gone; the file with another title stays.
  EXPECT_EQ(FragmentsIn(f.folder.Path() + "ts"), std::vector<std::string>{"SBE-FFFFFFFF-0.tmp"});
  // Names go on counting, so a reader never mistakes a new fragment for an old one.
  f.Fragment(0);
  // Numbers 0 and 1 went to the first run.
  EXPECT_EQ(f.Read().Stub().Fragments.at(0).File, "SBE-0A1B2C3D-2.tmp");
}

TEST(TimeShiftRing, TheEarliestPositionMovesForwardOnly) {
  RingFixture f(1, 2);
  f.ring.Begin(f.stub);
  f.Fragment(100);
  f.Fragment(200);
  f.ring.SetEarliest(150);
  EXPECT_EQ(f.Read().Earliest(), 150);
  // The value is held to the oldest fragment's start, not to the one set before, so the position
  // reads 100 although it was 150.
  f.ring.SetEarliest(50);  // before the oldest fragment
  EXPECT_EQ(f.Read().Earliest(), 100);
  // The ring holds two, so the fragment at 100 goes and the one at 200 becomes the limit.
  f.Fragment(300);  // the oldest goes
  EXPECT_EQ(f.Read().Earliest(), 200);
}

TEST(TimeShiftRing, SettingsOutsideTheRulesAreRefused) {
  TTimeShiftRing ring;
  // In turn: a minimum below one, a maximum below the minimum, and a length of zero seconds.
  for (TRingSettings s : {TRingSettings{"", 0, 6, 300}, TRingSettings{"", 5, 4, 300}, TRingSettings{"", 4, 6, 0}})
    EXPECT_THROW(ring.Configure(s), std::invalid_argument);
}

TEST(StubReader, SeesEachReplacementOfTheStub) {
  RingFixture f(1, 4);
  f.ring.Begin(f.stub);
  TStubReader reader = f.Read();
  std::string error;
  // Nothing has been written since the reader opened, so the short wait has to run out.
  EXPECT_FALSE(reader.WaitForChange(50, &error));
  f.Fragment(0);
  EXPECT_TRUE(reader.WaitForChange(5000, &error)) << error;
  EXPECT_EQ(reader.Stub().Fragments.size(), 1u);
}

TEST(StubReader, ACutOrStrangeStubGivesAClearErrorOrTheValidPart) {
  TStub stub{"/var/tmp/ts/", true, 5, 900, {{"SBE-A-1.tmp", 1700000000000000, 5}, {"SBE-A-2.tmp", 1700000000100000, 20}}};
  const std::string bytes = FormatStub(stub);
  TStub back;
  std::string error;
  ASSERT_TRUE(ParseStub(bytes, &back, &error)) << error;
  EXPECT_EQ(FormatStub(back), bytes);
  // Tries a cut at every byte. One that turns the last start from 20 into 2 is refused, as 2 lies
  // before the first fragment's 5.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TStub part;
    error.clear();
    if (ParseStub(bytes.substr(0, cut), &part, &error)) {
      // Only a cut inside the last number can still read, as a smaller number.
      ASSERT_EQ(part.Fragments.size(), 2u) << cut;
      EXPECT_EQ(part.Fragments[0].File, "SBE-A-1.tmp");
    } else {
      // Each refusal begins with the same words, whatever the detail after them.
      EXPECT_EQ(error.rfind("The stub file is damaged: ", 0), 0u) << cut;
    }
  }
  // The huge count is a valid 64-bit number, so it is the limit on fragments that refuses it, not
  // the number parser.
  struct Row {
    const char* what;
    std::string text;
    bool ok;
  } rows[] = {
      {"unknown keys and sections", "[Stub]\nVersion=1\nFolder=/f/\nLive=0\nEarliest=0\nLatest=0\nFragments=1\nColour=red\n"
                                    "[Other]\nx=1\n[Fragment 1]\nFile=SBE-A-1.tmp\nWallClock=1\nStart=0\nExtra=2\n", true},
      {"a path for a fragment", "[Stub]\nVersion=1\nFolder=/f/\nLive=0\nEarliest=0\nLatest=0\nFragments=1\n"
                                "[Fragment 1]\nFile=../../etc/passwd\nWallClock=1\nStart=0\n", false},
      {"times going back", "[Stub]\nVersion=1\nFolder=/f/\nLive=1\nEarliest=0\nLatest=0\nFragments=2\n"
                           "[Fragment 1]\nFile=a\nWallClock=1\nStart=9\n[Fragment 2]\nFile=b\nWallClock=1\nStart=3\n", false},
      {"a huge count", "[Stub]\nVersion=1\nFolder=/f/\nLive=1\nEarliest=0\nLatest=0\nFragments=99999999999\n", false},
      {"a number with more after it", "[Stub]\nVersion=1\nFolder=/f/\nLive=1x\nEarliest=0\nLatest=0\nFragments=0\n", false},
      {"another version", "[Stub]\nVersion=2\nFolder=/f/\nLive=1\nEarliest=0\nLatest=0\nFragments=0\n", false},
  };
  for (const Row& row : rows) {
    TStub s;
    EXPECT_EQ(ParseStub(row.text, &s, &error), row.ok) << row.what << ": " << error;
  }
}

TEST(RecordingTags, EmptyNamesAndValuesAreSkippedAndABadTagStopsTheRest) {
  TempFolder folder("tags");
  const std::string news = folder.File("News.dvr-ms");
  // The empty name and the empty value are left out, and the call still succeeds.
  EXPECT_TRUE(WriteRecordingTags(news, {{"title", "Quiz"}, {"", "x"}, {"episode", ""}}));
  using Tags = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ReadRecordingTags(news), (Tags{{"title", "Quiz"}}));
  EXPECT_TRUE(std::filesystem::exists(folder.File("News.dvr-ms.tags")));
  // The name with an equals sign cannot be stored, so title is kept, channel after it is never
  // reached, and the result is still true.
  EXPECT_TRUE(WriteRecordingTags(news, {{"title", "Quiz"}, {"bad=name", "1"}, {"channel", "5"}}));
  EXPECT_EQ(ReadRecordingTags(news), (Tags{{"title", "Quiz"}}));
  // The folder does not exist, so the file for the tags cannot be created.
  EXPECT_FALSE(WriteRecordingTags(folder.File("missing/x.dvr-ms"), {{"title", "Quiz"}}));
}

}  // namespace
