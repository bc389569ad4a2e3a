/*
 * Builds small file trees in a temporary folder, scans them with TDirectoryScan and compares what
 * it reports with the expected paths, sizes, times and attribute bits. Tests create their entries
 * first, set the scanner's public options, and then call the fixture's Run, which scans and
 * returns sorted paths relative to the test root. Several tests change options and run the same
 * scanner again, which works because a scan replaces the results of the one before. The mask test
 * stands apart and calls MatchesFileMask without touching the disk.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/directory_scan.h"
#include "testing/temp_folder.h"

using solvan::files::MatchesFileMask;

namespace fs = std::filesystem;

namespace {

// Gives a test its own temporary tree and helpers that take paths relative to it. root_ is
// computed from folder_, so folder_ must stay declared first, as members are initialised in
// declaration order.
class ScanFolder : public ::testing::Test {
 protected:
  // An empty rel yields the root with a trailing slash, which is how the tests name the whole tree
  // as a scan folder.
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  void File(const std::string& rel, size_t size = 1) {
    fs::create_directories((root_ / rel).parent_path());
    // The stream is a temporary, so the file is closed and has its full size before the next
    // statement runs.
    std::ofstream(root_ / rel) << std::string(size, 'x');
  }
  void Dir(const std::string& rel) { fs::create_directories(root_ / rel); }

  std::vector<std::string> Run(TDirectoryScan& s) {
    s.Scan();
    std::vector<std::string> out;
    // lexically_relative works on the text alone, so a link or its target shows up exactly as the
    // scanner reported it.
    for (int i = 0; i < s.Count(); ++i) out.push_back(fs::path(s.GetFile(i).FullPath).lexically_relative(root_).string());
    // Sorting makes the comparison independent of the order in which the system lists a folder.
    // GetFile indexes still follow the scan order, not the order of the returned names.
    std::sort(out.begin(), out.end());
    return out;
  }

  solvan::testing::TempFolder folder_{"scan"};
  const fs::path root_ = fs::path(folder_.Path()).parent_path();
};

using Names = std::vector<std::string>;

}  // namespace

// Letter case is ignored, "?" needs exactly one character, and a final ".*" also accepts a name
// with no dot: "readme" fits "*.*" and "abc" fits "abc.*", while "abcd" does not.
TEST(FileMask, MatchesLikeTheShellDoes) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.TXT", "*.txt", true},   {"readme", "*.*", true},      {"readme", "*.txt", false},
      {"a.b.c", "*.c", true},     {"abc", "a?c", true},         {"ab", "a?c", false},
      {"x.plugin", "*.plugin", true}, {"abc", "abc.*", true},   {"abc.d", "abc.*", true},
      {"abcd", "abc.*", false},   {"", "*", true},              {"Music.MP3", "m*.mp?", true},
      {"song.mp3.part", "*.mp3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST_F(ScanFolder, SameFolderGivenTwiceIsListedOnce) {
  File("a.txt");
  TDirectoryScan s;
  // Three spellings of one folder: the first two come out as the same text, the third differs by
  // "/./" and needs normalising to be recognised.
  s.Folders = {Path(""), root_.string() + "/", root_.string() + "/./"};
  EXPECT_EQ(Run(s), (Names{"a.txt"}));
}

TEST_F(ScanFolder, NonRecursiveListsOnlyDirectFiles) {
  File("a.txt");
  File("sub/b.txt");
  TDirectoryScan s;
  s.Folders = {Path("")};
  s.Recursive = false;
  EXPECT_EQ(Run(s), (Names{"a.txt"}));
  s.Recursive = true;
  EXPECT_EQ(Run(s), (Names{"a.txt", "sub/b.txt"}));
  s.ListFolders = true;
  s.ListFiles = false;
  EXPECT_EQ(Run(s), (Names{"sub"}));
  EXPECT_TRUE(s.GetFile(0).IsDirectory());
}

// 1023 bytes are 0.999 KB and must fail a minimum of 1, which rounding up would let through; 1024
// bytes pass, so the limit is inclusive.
TEST_F(ScanFolder, MinimumSizeComparesKilobytesAsReal) {
  File("small", 1023);
  File("exact", 1024);
  TDirectoryScan s;
  s.Folders = {Path("")};
  s.MinSizeKB = 1;
  EXPECT_EQ(Run(s), (Names{"exact"}));
  s.MinSizeKB = 0;
  s.IncludeMasks = {"small"};
  Run(s);
  EXPECT_NEAR(s.GetFile(0).SizeKB, 1023.0 / 1024.0, 1e-12);
}

TEST_F(ScanFolder, MaxResultsAndStoppingHandler) {
  for (int i = 0; i < 10; ++i) File("f" + std::to_string(i) + ".jpg");
  TDirectoryScan s;
  s.Folders = {Path("")};
  s.MaxResults = 4;
  EXPECT_EQ(Run(s).size(), 4u);
  // Zero lifts the limit rather than asking for no results, so the handler alone ends the next
  // scan.
  s.MaxResults = 0;
  int calls = 0;
  s.OnFile = [&](TDirectoryScan&, const TFileInfo&, bool& go_on) {
    ++calls;
    go_on = false;
  };
  // The file for which the handler clears go_on still counts as a result.
  EXPECT_EQ(Run(s).size(), 1u);
  EXPECT_EQ(calls, 1);
}

TEST_F(ScanFolder, MasksHiddenEntriesAndExclusions) {
  File("a.mp3");
  File("b.MP3");
  File("c.wav");
  File("d.mp3.tmp");
  File(".e.mp3");
  File(".git/f.mp3");
  TDirectoryScan s;
  s.Folders = {Path("")};
  s.IncludeMasks = {"*.mp3", "*.wav"};
  s.ExcludeMasks = {"c.*"};
  // "c.wav" passes an include mask but is removed by "c.*", so exclusion wins. "d.mp3.tmp" fails
  // because a mask must cover the whole name.
  EXPECT_EQ(Run(s), (Names{".e.mp3", ".git/f.mp3", "a.mp3", "b.MP3"}));
  s.SkipHidden = true;
  // f.mp3 has no leading dot itself; it goes because the hidden folder above it is not entered.
  EXPECT_EQ(Run(s), (Names{"a.mp3", "b.MP3"}));
}

TEST_F(ScanFolder, LinkToFolderIsFollowedOnceAndLoopsEnd) {
  File("target/t.txt");
  Dir("links");
  fs::create_directory_symlink(root_ / "target", root_ / "links" / "to-target");
  // The loop leads back to the root, from where both scanned folders can be reached again. t.txt
  // then has many routes, yet must be listed once, under its real path.
  fs::create_directory_symlink(root_, root_ / "target" / "loop");
  TDirectoryScan s;
  s.Folders = {Path("links"), Path("target")};
  s.IncludeMasks = {"*.txt"};
  EXPECT_EQ(Run(s), (Names{"target/t.txt"}));
}

TEST_F(ScanFolder, LinkOptions) {
  File("real/song.mp3");
  Dir("list");
  fs::create_symlink(root_ / "real" / "song.mp3", root_ / "list" / "alias.mp3");
  fs::create_symlink(root_ / "missing.mp3", root_ / "list" / "dangling.mp3");
  TDirectoryScan s;
  s.Folders = {Path("list")};
  // The target is reported although its folder is not among Folders, and the dangling link gives
  // no result.
  EXPECT_EQ(Run(s), (Names{"real/song.mp3"}));  // the target replaces the link
  s.FollowFileShortcuts = false;
  EXPECT_EQ(Run(s), (Names{"list/alias.mp3"}));  // the link stays an ordinary file
  s.FollowShortcuts = false;
  EXPECT_EQ(Run(s), (Names{}));
}

TEST_F(ScanFolder, MissingFolderGivesNothingAndTimesHaveTwoSecondResolution) {
  File("a.txt");
  // This moment is 80001 seconds into its UTC day, so an unrounded time would leave an odd count
  // below.
  struct timespec times[2] = {{1700000001, 0}, {1700000001, 0}};  // an odd second
  ASSERT_EQ(utimensat(AT_FDCWD, Path("a.txt").c_str(), times, 0), 0);
  TDirectoryScan s;
  s.Folders = {Path("nowhere"), Path("")};
  ASSERT_EQ(Run(s), (Names{"a.txt"}));
  double t = s.GetFile(0).LastWriteTime;
  // The fraction of a day is turned back into seconds; round() absorbs the floating-point error
  // before the parity check.
  double seconds = std::round((t - std::floor(t)) * 86400.0);
  EXPECT_EQ(static_cast<long>(seconds) % 2, 0);
  EXPECT_GT(t, 45000.0);  // after 2023
  EXPECT_THROW(s.GetFile(1), std::out_of_range);
}

TEST_F(ScanFolder, WithoutDetailsResultsCarryPathsAndEntryBits) {
  File("sub/big.mp3", 4096);
  File("small.mp3", 10);
  File(".hidden.mp3", 10);
  File("real/target.mp3", 2048);
  fs::create_symlink(root_ / "real" / "target.mp3", root_ / "sub" / "alias.mp3");
  ASSERT_EQ(chmod(Path("small.mp3").c_str(), 0444), 0);
  TDirectoryScan s;
  s.Folders = {Path("")};
  s.ListFolders = true;
  s.ReadDetails = false;
  const TFileInfo* first = nullptr;
  s.OnFile = [&](TDirectoryScan& scanner, const TFileInfo&, bool&) {
    // GetFile(0) already works inside the first call, so a result is stored before its handler
    // runs. The address is kept to check that later growth does not move it.
    if (!first) first = &scanner.GetFile(0);
  };
  // real/target.mp3 appears twice, once as itself and once through sub/alias.mp3: file targets are
  // not merged the way repeated folders are.
  EXPECT_EQ(Run(s), (Names{".hidden.mp3", "real", "real/target.mp3", "real/target.mp3", "small.mp3", "sub",
                           "sub/big.mp3"}));
  EXPECT_EQ(first, &s.GetFile(0));  // earlier results stay where they were
  struct Case {
    std::string path;
    uint32_t attributes;
    double size_kb;
  } cases[] = {
      {"small.mp3", FILE_ATTRIBUTE_ARCHIVE, 0},  // no read-only bit without a look at the file
      {".hidden.mp3", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0},
      {"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"sub/big.mp3", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"real/target.mp3", FILE_ATTRIBUTE_ARCHIVE, 2},  // a resolved link keeps what was read of its target
  };
  for (const Case& c : cases) {
    bool found = false;
    for (int i = 0; i < s.Count() && !found; ++i) {
      const TFileInfo& f = s.GetFile(i);
      // Two results share the path real/target.mp3. The one found directly has size 0, so a case
      // expecting a size skips it and goes on to the one that came through the link.
      if (f.FullPath != Path(c.path) || (c.size_kb > 0 && f.SizeKB == 0)) continue;
      found = true;
      EXPECT_EQ(f.Attributes, c.attributes) << c.path;
      EXPECT_EQ(f.SizeKB, c.size_kb) << c.path;
      EXPECT_EQ(f.LastWriteTime == 0, c.size_kb == 0) << c.path;
    }
    // Without this, a path absent from the results would pass with none of its checks run.
    EXPECT_TRUE(found) << c.path;
  }
  // A minimum size still reads the sizes it needs.
  s.ListFolders = false;
  // ReadDetails is still off. The 2048-byte target is exactly 2 KB and stays, while the two
  // 10-byte files drop out.
  s.MinSizeKB = 2;
  EXPECT_EQ(Run(s), (Names{"real/target.mp3", "real/target.mp3", "sub/big.mp3"}));
}

TEST_F(ScanFolder, FolderLargerThanOneReadIsListedWhole) {
  // Long names: 3000 entries fill several reads of the folder.
  const std::string stem(60, 'n');
  // open() below does not create parent folders, so the tree must exist first.
  Dir("big/sub");
  for (int i = 0; i < 3000; ++i) {
    const std::string name = Path("big/" + stem + std::to_string(i) + ".jpg");
    close(open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  File("big/sub/last.jpg");
  TDirectoryScan s;
  s.Folders = {Path("big")};
  s.IncludeMasks = {"*.jpg"};
  s.ReadDetails = false;
  const Names found = Run(s);
  ASSERT_EQ(found.size(), 3001u);
  // "sub" sorts after the names starting with "n", so the file from the subfolder is last whatever
  // the listing order.
  EXPECT_EQ(found.back(), "big/sub/last.jpg");
}
