/*
 * Checks how white-space separated pairs of name and signal are parsed, written and read back. The
 * parse cases hand strings straight to ParseRemoteFile and compare the entries. The file cases
 * work in a temporary folder and compare the bytes, the entries, the permissions and what is left
 * in the folder. Each file case has its own fixture, so no case depends on a file written by
 * another.
 */
#include "drivers/ir/remote_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using quillon2::ParseRemoteFile;
using quillon2::RemoteEntry;
using Entries = std::vector<RemoteEntry>;

struct ParseCase {
  const char* label;
  std::string content;
  Entries expected;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }
};

class QuillonRemoteFileParse : public testing::TestWithParam<ParseCase> {};

TEST_P(QuillonRemoteFileParse, ReadsThePairsBeforeTheFirstIncompleteOne) {
  EXPECT_EQ(ParseRemoteFile(GetParam().content), GetParam().expected);
}

// The longest name and signal still accepted. The two TooLong cases add one character, making 256
// and 2048, and expect reading to stop at that pair while the pairs before it are kept.
const std::string kName255(255, 'N');
const std::string kSignal2047(2047, 'S');

// The NUL case passes the length 13, since the literal alone would end after "B 2". Its pair "B 2"
// is dropped, although the same pair ended by the end of the file counts.
INSTANTIATE_TEST_SUITE_P(
    Contents, QuillonRemoteFileParse,
    testing::Values(
        ParseCase{"TwoLines", "CHANNEL1 AAA\nCHANNEL2 BBB\n", Entries{{"CHANNEL1", "AAA"}, {"CHANNEL2", "BBB"}}},
        ParseCase{"AnyWhiteSpace", "A\t1\r\n\n  B   2 \f\v", Entries{{"A", "1"}, {"B", "2"}}},
        ParseCase{"PairsShareALine", "A 1 B 2\n", Entries{{"A", "1"}, {"B", "2"}}},
        ParseCase{"Empty", "", Entries{}},
        ParseCase{"OnlyWhiteSpace", " \n\n", Entries{}},
        ParseCase{"LongestFields", kName255 + " " + kSignal2047 + "\n", Entries{{kName255, kSignal2047}}},
        ParseCase{"LastPairEndedByTheEndOfTheFile", "A 1\nB 2", Entries{{"A", "1"}, {"B", "2"}}},
        ParseCase{"NameWithoutSignalAtTheEnd", "A 1\nB", Entries{{"A", "1"}}},
        ParseCase{"NameWithoutSignalBeforeALineEnd", "A 1\nB\n", Entries{{"A", "1"}}},
        ParseCase{"NulByteEndsReading", std::string("A 1\nB 2\0\nC 3\n", 13), Entries{{"A", "1"}}},
        ParseCase{"NameTooLong", "A 1\n" + kName255 + "N 1\nB 2\n", Entries{{"A", "1"}}},
        ParseCase{"SignalTooLong", "A 1\nB " + kSignal2047 + "S\nC 3\n", Entries{{"A", "1"}}}),
    [](const auto& info) { return info.param.label; });

class QuillonRemoteFileIo : public testing::Test {
 protected:
  solvan::testing::TempFolder folder_{"quillon2-files"};
  // Members are initialised in the order they are declared, so folder_ must stay above dir_, which
  // is derived from its path.
  fs::path dir_ = fs::path(folder_.Path()).parent_path();
};

TEST_F(QuillonRemoteFileIo, SavedFilesReadBackAndSaveAgainByteIdentical) {
  // A repeated name stays as two entries in order, and the bytes E9 and 01 must pass through
  // unchanged.
  Entries entries{{"CHANNEL1", "0000#12"}, {"CHANNEL1", "dup"}, {"CHANNELENTER", "\xe9\x01x"}};
  fs::path file = dir_ / "remote.tvr";
  ASSERT_TRUE(quillon2::WriteRemoteFile(file, entries));
  std::string first = solvan::testing::ReadFile(file);
  EXPECT_EQ(first, "CHANNEL1 0000#12\nCHANNEL1 dup\nCHANNELENTER \xe9\x01x\n");
  auto read = quillon2::ReadRemoteFile(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, entries);
  ASSERT_TRUE(quillon2::WriteRemoteFile(file, *read));
  EXPECT_EQ(solvan::testing::ReadFile(file), first);
  // One entry in the folder means that saving left no helper file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(QuillonRemoteFileIo, FailedSaveLeavesTheOldFile) {
  fs::path file = dir_ / "remote.tvr";
  ASSERT_TRUE(quillon2::WriteRemoteFile(file, {{"A", "1"}}));
  // The first list starts with a valid pair, so a writer that put out pairs before checking them
  // all would damage the old file. The last signal is one character over the limit of 2047.
  for (const Entries& bad : {Entries{{"A", "1"}, {"TWO WORDS", "2"}}, Entries{{"", "1"}}, Entries{{"A", ""}},
                             Entries{{"A", std::string(2048, 'x')}}}) {
    EXPECT_FALSE(quillon2::WriteRemoteFile(file, bad));
  }
  EXPECT_EQ(solvan::testing::ReadFile(file), "A 1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(quillon2::WriteRemoteFile(dir_ / "missing" / "remote.tvr", {{"A", "1"}}));
  EXPECT_FALSE(quillon2::WriteRemoteFile(dir_, {{"A", "1"}}));
}

TEST_F(QuillonRemoteFileIo, ReplacedFileKeepsItsPermissionsAndLinks) {
  fs::path file = dir_ / "remote.tvr";
  fs::path link = dir_ / "link.tvr";
  ASSERT_TRUE(quillon2::WriteRemoteFile(file, {{"A", "1"}}));
  ::chmod(file.c_str(), 0640);
  fs::create_symlink(file, link);
  // Saving through the link has to change the file it points to; replacing the path itself would
  // turn the link into a plain file.
  ASSERT_TRUE(quillon2::WriteRemoteFile(link, {{"B", "2"}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(solvan::testing::ReadFile(file), "B 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(QuillonRemoteFileIo, UnreadablePathsAreRefused) {
  EXPECT_EQ(quillon2::ReadRemoteFile(dir_ / "missing.tvr"), std::nullopt);
  EXPECT_EQ(quillon2::ReadRemoteFile(dir_), std::nullopt);
}

}  // namespace
