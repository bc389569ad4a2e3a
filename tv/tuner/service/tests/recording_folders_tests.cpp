/*
 * Checks how the service turns the primary folder text and the quoted, comma-separated list into
 * recording folders, how it picks one for a recording, and that the TV engine derives the same
 * list. The fixture moves the process into a temporary folder and points the XDG folders there, so
 * that relative entries and fallbacks land inside it. Log lines are collected in a string list,
 * and free space comes from a map in place of the disk.
 */
#include "tv/tuner/service/recording_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "interfaces/tv.h"
#include "testing/temp_folder.h"
#include "tv/engine/filing/recording_folders.h"

namespace {

using solvan::com::MakeCom;
using solvan::com::ComPtr;
using solvan::testing::TempFolder;
using solvan::tv::kFallbackRecordingFolderName;
using solvan::tv::service::TRecordingFolders;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

// Each case runs in a process of its own, so the environment GLib and the
// install folders read once is set before anything reads it.
class RecordingFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old working folder is kept because TearDown has to leave the temporary folder before
    // tmp_ is destroyed, which happens after TearDown.
    ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    // Relative entries land in the test's own folder.
    ASSERT_EQ(::chdir(tmp_.Path().c_str()), 0);
    // A path below a regular file cannot be created by root either, so Uncreatable() fails under
    // any account, which a folder without write permission would not.
    tmp_.Write("plain-file", "x");
    ::setenv("XDG_CONFIG_HOME", (tmp_.Path() + "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.Path() + "share").c_str(), 1);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(cwd_), 0);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }

  // The user's videos and documents folders, as GLib reads them.
  void UserDirs(const std::string& videos, const std::string& documents) {
    // The file lies under the XDG_CONFIG_HOME that SetUp set. It has to be written before the
    // first Build of a case, since GLib keeps what it read first.
    tmp_.Write("config/user-dirs.dirs",
               "XDG_VIDEOS_DIR=\"" + videos + "\"\nXDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
  }

  // Cuts whatever stands before "FOLDERS : " in a log line. A line without that mark is kept
  // whole, so an unexpected line still makes the comparison fail.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (int i = 0; i < lines_.Count(); ++i) {
      const std::string& line = lines_[i];
      const size_t at = line.find("FOLDERS : ");
      out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
  }

  std::vector<std::string> Folders(const TRecordingFolders& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.Count(); ++i) out.push_back(f.Folder(i));
    return out;
  }

  // A folder that cannot be made: its parent is a file.
  std::string Uncreatable() { return tmp_.Path() + "plain-file/sub"; }

  TempFolder tmp_;
  char cwd_[4096] = {};
  TStringList lines_;
  // Declared after lines_, whose address it takes, so it is also released before the list goes.
  ComPtr<ILogger> logger_{MakeCom<TStringsLogger>(&lines_).get()};
};

TEST_F(RecordingFoldersTest, BuildingFollowsTheListRule) {
  const std::string r = tmp_.Dir();
  struct Case {
    std::string primary, more;
    std::vector<std::string> expected;
  };
  // In the first case the repeated "/rec" is dropped because the texts are equal. In the second
  // "/rec" and "/rec/" differ as texts, so the same folder is listed twice.
  const Case cases[] = {
      {r + "/rec", "\"" + r + "/rec\",\"" + r + "/e\"", {r + "/rec/", r + "/e/"}},
      // Texts are compared before the delimiter is added.
      {r + "/rec", "\"" + r + "/rec/\"", {r + "/rec/", r + "/rec/"}},
      // Two folders on Linux.
      {r + "/Rec", "\"" + r + "/rec\"", {r + "/Rec/", r + "/rec/"}},
      // Unquoted, a blank ends the entry.
      {"", r + "/my recordings", {r + "/my/", "recordings/"}},
      {"  " + r + "/padded  ", "", {r + "/padded/"}},
      {Uncreatable(), "\"" + r + "/ok\"", {r + "/ok/"}},
  };
  for (const Case& c : cases) {
    TRecordingFolders folders(logger_.get());
    folders.Build(c.primary, c.more);
    EXPECT_EQ(Folders(folders), c.expected) << c.primary << " | " << c.more;
    // Nothing made these folders beforehand, so this shows that Build creates them. The relative
    // "recordings/" is found through the working folder set in SetUp.
    for (const std::string& f : c.expected) EXPECT_TRUE(fs::is_directory(f)) << f;
  }
  EXPECT_FALSE(fs::exists(Uncreatable()));
}

TEST_F(RecordingFoldersTest, FoldersAreCheckedLastFirstWithTheirLogLines) {
  const std::string a = tmp_.Path() + "a", c = tmp_.Path() + "c";
  fs::create_directories(a);
  TRecordingFolders folders(logger_.get());
  // The checks run from c back to a, yet the finished list is in the order of the settings. Only a
  // exists beforehand; c is created by its check and is then logged as existing, just like a.
  folders.Build(a, "\"" + Uncreatable() + "\",\"" + c + "\"");
  EXPECT_THAT(Lines(), ElementsAre("FOLDERS : CHECKING \"" + c + "\"", "FOLDERS : EXISTS \"" + c + "\"",
                                   "FOLDERS : CHECKING \"" + Uncreatable() + "\"",
                                   "FOLDERS : DOES NOT EXIST AND COULD NOT BE CREATED \"" + Uncreatable() + "\"",
                                   "FOLDERS : CHECKING \"" + a + "\"", "FOLDERS : EXISTS \"" + a + "\""));
  EXPECT_THAT(Folders(folders), ElementsAre(a + "/", c + "/"));
}

TEST_F(RecordingFoldersTest, NothingUsableFallsBackToTheVideosFolder) {
  const std::string videos = tmp_.Path() + "Videos";
  UserDirs(videos, tmp_.Path() + "Documents");
  TRecordingFolders folders(logger_.get());
  folders.Build("", "\"" + Uncreatable() + "\"");
  const std::string expected = videos + "/" + kFallbackRecordingFolderName + "/";
  EXPECT_THAT(Folders(folders), ElementsAre(expected));
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(RecordingFoldersTest, NothingCreatableAtAllFailsTheBuild) {
  // The videos, documents and data folders are all put below the plain file, so that no fallback
  // can succeed.
  UserDirs(Uncreatable() + "/v", Uncreatable() + "/d");
  ::setenv("XDG_DATA_HOME", Uncreatable().c_str(), 1);
  // Tests that the data folder starts with the uncreatable path. Had it been read before the
  // variable was set, Build could find a usable folder elsewhere and the case would prove nothing.
  ASSERT_EQ(GetDataFolder().rfind(Uncreatable(), 0), 0u) << GetDataFolder();
  TRecordingFolders folders(logger_.get());
  try {
    folders.Build("", "");
    ADD_FAILURE() << "built";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unable to find a folder to store recordings");
  }
  EXPECT_EQ(folders.Count(), 0);
}

TEST_F(RecordingFoldersTest, ChoosingInTurnOrByMostFreeSpace) {
  const std::string r = tmp_.Path();
  std::map<std::string, int64_t> space;
  // Answers from the map and reports failure for a folder that is not in it. The keys end in "/"
  // because the list holds its folders that way. The map is captured by reference, so later
  // changes to it reach objects already built with this query.
  auto query = [&](const std::string& folder, int64_t& bytes) {
    auto it = space.find(folder);
    bytes = it == space.end() ? 0 : it->second;
    return it != space.end();
  };
  const std::string more = "\"" + r + "b\",\"" + r + "c\"";
  TRecordingFolders turns(logger_.get(), query);
  turns.Build(r + "a", more);
  std::vector<std::string> chosen;
  // Four picks from three folders show the turn going back to the first.
  for (int i = 0; i < 4; ++i) chosen.push_back(turns.ChooseFolder(true));
  EXPECT_THAT(chosen, ElementsAre(r + "a/", r + "b/", r + "c/", r + "a/"));

  constexpr int64_t kGB = int64_t{1} << 30;
  struct Case {
    int64_t a, b, c;
    std::string expected;
  };
  // Whole gigabytes are compared: in the second case a has 0 and b has 1, so b wins. In the third,
  // 30 beats 2 and 3.
  const Case cases[] = {
      {10 * kGB, 10 * kGB, 0, r + "a/"},       // equals: the earliest
      {kGB * 9 / 10, kGB, 0, r + "b/"},         // 0.9 GB counts 0
      {2 * kGB, 3 * kGB, 30 * kGB, r + "c/"},
      {-1, -1, -1, r + "a/"},                   // nothing measurable
  };
  for (const Case& c : cases) {
    space.clear();
    // With -1 the map stays empty and the query fails for each folder; the first one is still
    // chosen.
    if (c.a >= 0) space = {{r + "a/", c.a}, {r + "b/", c.b}, {r + "c/", c.c}};
    TRecordingFolders most(logger_.get(), query);
    most.Build(r + "a", more);
    EXPECT_EQ(most.ChooseFolder(false), c.expected) << c.a << " " << c.b << " " << c.c;
  }
  // That is 966367641 bytes, short of one gigabyte, so the free space reads 0. A lone folder is
  // chosen all the same, in turn or by space.
  space = {{r + "a/", kGB * 9 / 10}};
  TRecordingFolders one(logger_.get(), query);
  one.Build(r + "a", "");
  one.UpdateFreeSpace();
  EXPECT_EQ(one.FreeGigabytes(0), 0);
  EXPECT_EQ(one.ChooseFolder(true), r + "a/");
  EXPECT_EQ(one.ChooseFolder(false), r + "a/");

  // Without a Build the list is empty, and choosing raises instead of returning an empty path.
  TRecordingFolders none(logger_.get(), query);
  try {
    none.ChooseFolder(false);
    ADD_FAILURE() << "chosen";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No folders available for recording");
  }
}

// The TV engine files and deletes only inside the folders the service
// records into: for the same settings both must give the same list.
TEST_F(RecordingFoldersTest, TheEngineAndTheServiceAgree) {
  const std::string r = tmp_.Path();
  // The cases "neither" and "unusable" need the fallback, which both sides must find in these user
  // folders.
  UserDirs(r + "Videos", r + "Documents");
  struct Case {
    const char* name;
    std::string primary, more;
  };
  const Case cases[] = {
      {"primary only", r + "rec", ""},
      {"more only", "", "\"" + r + "x\",\"" + r + "y\""},
      {"both", r + "rec", "\"" + r + "x\",\"" + r + "rec\""},
      {"neither", "", ""},
      {"quoted commas", r + "rec", "\"" + r + "a,b\",\"" + r + "say \"\"hi\"\"\""},
      {"unusable", Uncreatable(), ""},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the engine reads it. Each case overwrites it.
    std::ofstream(r + "configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><plugins><plugin plugin-id=\"" << kCLSIDText_TVService
        << "\"><plugin-properties><plugin-property name=\"scheduled-folder\">" << c.primary
        << "</plugin-property><plugin-property name=\"scheduled-folders\">" << c.more
        << "</plugin-property></plugin-properties></plugin></plugins></configuration>";
    TRecordingFolders service(logger_.get());
    service.Build(c.primary, c.more);
    const auto engine = solvan::tv::TRecordingFolders::FromConfiguration(r + "configuration.xml");
    EXPECT_THAT(engine.Folders(), ElementsAreArray(Folders(service))) << c.name;
    // Two empty lists would count as agreement, so the engine's list must also hold something.
    EXPECT_FALSE(engine.Folders().empty()) << c.name;
  }
}

}  // namespace
