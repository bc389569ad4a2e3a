#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/directory_scan.h"

namespace fs = std::filesystem;

namespace {

class ScanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("scan-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  void File(const std::string& rel, size_t size = 1) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << std::string(size, 'x');
  }
  void Dir(const std::string& rel) { fs::create_directories(root_ / rel); }

  std::vector<std::string> Run(TDirectoryScan& s) {
    s.Scan();
    std::vector<std::string> out;
    for (int i = 0; i < s.Count(); ++i) out.push_back(fs::path(s.GetFile(i).FullPath).lexically_relative(root_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
};

using Names = std::vector<std::string>;

}  // namespace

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
  s.MaxResults = 0;
  int calls = 0;
  s.OnFile = [&](TDirectoryScan&, const TFileInfo&, bool& go_on) {
    ++calls;
    go_on = false;
  };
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
  EXPECT_EQ(Run(s), (Names{".e.mp3", ".git/f.mp3", "a.mp3", "b.MP3"}));
  s.SkipHidden = true;
  EXPECT_EQ(Run(s), (Names{"a.mp3", "b.MP3"}));
}

TEST_F(ScanFolder, LinkToFolderIsFollowedOnceAndLoopsEnd) {
  File("target/t.txt");
  Dir("links");
  fs::create_directory_symlink(root_ / "target", root_ / "links" / "to-target");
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
  EXPECT_EQ(Run(s), (Names{"real/song.mp3"}));  // the target replaces the link
  s.FollowFileShortcuts = false;
  EXPECT_EQ(Run(s), (Names{"list/alias.mp3"}));  // the link stays an ordinary file
  s.FollowShortcuts = false;
  EXPECT_EQ(Run(s), (Names{}));
}

TEST_F(ScanFolder, MissingFolderGivesNothingAndTimesHaveTwoSecondResolution) {
  File("a.txt");
  struct timespec times[2] = {{1700000001, 0}, {1700000001, 0}};  // an odd second
  ASSERT_EQ(utimensat(AT_FDCWD, Path("a.txt").c_str(), times, 0), 0);
  TDirectoryScan s;
  s.Folders = {Path("nowhere"), Path("")};
  ASSERT_EQ(Run(s), (Names{"a.txt"}));
  double t = s.GetFile(0).LastWriteTime;
  double seconds = std::round((t - std::floor(t)) * 86400.0);
  EXPECT_EQ(static_cast<long>(seconds) % 2, 0);
  EXPECT_GT(t, 45000.0);  // after 2023
  EXPECT_THROW(s.GetFile(1), std::out_of_range);
}
