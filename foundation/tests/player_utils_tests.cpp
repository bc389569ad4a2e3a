/*
 * Checks the player's text and file helpers: play times, titles taken from paths, playlist
 * entries, text replacement, debug traces and unique temporary files. The text helpers are run
 * through tables of input and result. The trace case turns on the process-wide debug switch,
 * captures stderr, and repeats a trace with the switch off. The temporary file cases set up a data
 * folder in the registry and vary TMPDIR to see which folder is chosen, then check that each name
 * has the right form and already exists as a file.
 */
#include "foundation/player_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

using solvan::files::SetDebugTraceOnForTesting;
using solvan::files::kInstallKeyPath;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;

namespace fs = std::filesystem;

namespace {

TEST(PlayerUtils, FormatPlayTime) {
  const struct {
    int64_t ms;
    bool zeros;
    const char* text;
  } cases[] = {
      {65'000, false, "1:05"},          {65'000, true, "01:05"},       {3'723'000, false, "1:02:03"},
      {3'723'000, true, "01:02:03"},    {25 * 3'600'000LL, false, "1:00:00"}, {0, false, "0:00"},
      {59'999, false, "0:59"},          {-5'000, false, "0:00"},       {200'000, false, "3:20"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPlayTime(c.ms, c.zeros), c.text) << c.ms << " " << c.zeros;
}

TEST(PlayerUtils, ExtractWideFileTitle) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/v/name/", "name"},        {"name", "name"},          {"/a.b/c", "c"},   {"/m/x.tar.gz", "x.tar"},
      {"mms:clip.wmv", "clip"},    {"/m/Song.MP3", "Song"},   {"/", "/"},        {"/v/.hidden", "/v/.hidden"},
      {"http://h/a/b.asx", "b"},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractWideFileTitle(c.path), c.title) << c.path;
}

TEST(PlayerUtils, ResolvePlayListEntryPath) {
  const struct {
    const char* list;
    const char* entry;
    const char* path;
  } cases[] = {
      {"/p/q/list.m3u", "../s/x.mp3", "/p/s/x.mp3"},
      {"/p/q/list.m3u", "/x.mp3", "/x.mp3"},
      {"/p/q/list.m3u", "sub\\x.mp3", "/p/q/sub/x.mp3"},
      {"/p/q/list.m3u", "./a/../b.mp3", "/p/q/b.mp3"},
      {"/p/q/list.m3u", "../../../../x.mp3", "/x.mp3"},
      {"/p/q/list.m3u", "\\\\server\\share\\x.mp3", "/server/share/x.mp3"},
      {"/p/q/list.m3u", "sub/", "/p/q/sub"},
      {"/p/q/list.m3u", "", "/p/q"},
      {"/list.m3u", "", "/"},
      {"/list.m3u", "..", "/"},
      {"/p/q/list.m3u", "HTTP://h/x", "HTTP://h/x"},
      {"/p/q/list.m3u", "https://h/x", "https://h/x"},
      {"/p/q/list.m3u", "mms://h/x", "mms://h/x"},
      {"/p/q/list.m3u", "rtsp://h/x", "rtsp://h/x"},
      {"/p/q/list.m3u", "http:clip", "http:clip"},
      {"/p/q/list.m3u", "C:\\Music\\a.mp3", "C:\\Music\\a.mp3"},
      {"/p/q/list.m3u", "my song://x", "/p/q/my song:/x"},
      {"", "a.mp3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePlayListEntryPath(c.list, c.entry), c.path) << c.list << " + " << c.entry;
  // A relative list name is taken in the current folder.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(ResolvePlayListEntryPath("lists/a.pls", "x.mp3"), (fs::path(cwd) / "lists/x.mp3").string());
}

TEST(PlayerUtils, WideStringReplace) {
  // The resume section of a file: first "[" and first "]" only.
  std::string section = WideStringReplace("/v/[a]/[b].avi", "[", "(", 0);
  EXPECT_EQ(WideStringReplace(section, "]", ")", 0), "/v/(a)/[b].avi");
  const struct {
    const char* text;
    const char* old_part;
    const char* new_part;
    unsigned flags;
    const char* result;
  } cases[] = {
      {"aXbx", "x", "y", 3, "ayby"},
      {"aXbx", "x", "y", 1, "aXby"},
      {"aXbx", "x", "y", 2, "aybx"},
      {"aXbx", "x", "y", 0, "aXby"},
      {"\xC3\x84rger \xC3\xA4rger", "\xC3\xA4", "x", 3, "xrger xrger"},
      {"ABC abc", "b", "-", 2, "A-C abc"},
      {"aaa", "aa", "a", 1, "aa"},
      {"abc", "", "x", 1, "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WideStringReplace(c.text, c.old_part, c.new_part, c.flags), c.result) << c.text << " " << c.flags;
}

TEST(PlayerUtils, DebugTraces) {
  TStringList list;
  list.Add("first");
  list.Add("second");
  SetDebugTraceOnForTesting(true);
  ::testing::internal::CaptureStderr();
  DebugTraceStringList(list);
  DebugTraceStream("line one\nline two");
  const std::string out = ::testing::internal::GetCapturedStderr();
  SetDebugTraceOnForTesting(false);
  // The list trace writes a line with the count and then one per string, its index padded to three
  // places. A stream is traced as one piece, so its second line has no prefix.
  for (const char* text : {" : TStringList - 2 values: \n", " : \x20 0: first\n", " : \x20 1: second\n",
                           " : line one\nline two\n"})
    EXPECT_NE(out.find(text), std::string::npos) << text << " in " << out;
  ::testing::internal::CaptureStderr();
  DebugTraceStringList(list);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the switch is off";
}

// Each case runs in a process of its own, which reads the data folder once.
class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder has to be in the registry before the code under test first asks for it.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("data", folder_.File("data/"));
    const char* old = getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    // Kept as a copy, since the cases overwrite the variable.
    if (old) old_tmpdir_ = old;
  }
  void TearDown() override {
    // A variable that was not set is removed again, because a blank one is a different situation
    // for the code under test.
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Accepts the folder, eight upper-case hex digits, a dot and the extension, and only if that
  // file exists.
  static bool IsUniqueName(const std::string& name, const std::string& folder, const std::string& ext) {
    // The exact length is checked first, so the loop and substr below stay within the name.
    if (name.rfind(folder, 0) != 0 || name.size() != folder.size() + 8 + 1 + ext.size()) return false;
    for (size_t i = folder.size(); i < folder.size() + 8; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::islower(static_cast<unsigned char>(name[i])))
        return false;
    return name.substr(folder.size() + 8) == "." + ext && fs::is_regular_file(name);
  }
  ScopedTestRegistry registry_;
  solvan::testing::TempFolder folder_{"solvan-player-utils"};
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

TEST_F(TempFiles, ANameInTheTemporaryFolderIsCreated) {
  const std::string tmp = folder_.File("tmp");
  // The folder must exist before TMPDIR names it, or the data folder's temp would be chosen.
  fs::create_directory(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  // The result ends in "/" although TMPDIR does not.
  EXPECT_EQ(GetTempFolder(), tmp + "/");
  // An empty folder argument means the temporary folder.
  const std::string name = MakeUniqueFileName("", "tmp");
  EXPECT_TRUE(IsUniqueName(name, tmp + "/", "tmp")) << name;
  // A folder of its own, with or without the trailing "/"; a missing one
  // gives the temporary folder.
  const std::string own = folder_.File("own");
  fs::create_directory(own);
  EXPECT_TRUE(IsUniqueName(MakeUniqueFileName(own, "asx"), own + "/", "asx"));
  EXPECT_TRUE(IsUniqueName(MakeUniqueFileName(own + "/", "asx"), own + "/", "asx"));
  EXPECT_TRUE(IsUniqueName(MakeUniqueFileName(folder_.File("gone"), "wmv"), tmp + "/", "wmv"));
  // The fallback folder is made only when it is needed, and no call so far needed it.
  EXPECT_FALSE(fs::exists(folder_.File("data/temp")));
}

TEST_F(TempFiles, ABlankOrMissingTemporaryFolderGivesTheDataFoldersTemp) {
  const std::string data_temp = folder_.File("data/temp/");
  for (const std::string& tmpdir : {folder_.File("missing"), std::string("  ")}) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    EXPECT_EQ(GetTempFolder(), data_temp) << tmpdir;
    // Nothing in the case creates this folder, so GetTempFolder has to do it.
    EXPECT_TRUE(fs::is_directory(data_temp));
    EXPECT_TRUE(IsUniqueName(MakeUniqueFileName("", "tmp"), data_temp, "tmp"));
  }
}

TEST_F(TempFiles, TwoThreadsNeverGetOneName) {
  setenv("TMPDIR", folder_.Dir().c_str(), 1);
  constexpr int kEach = 300;
  // Each thread fills its own vector, so the test itself needs no lock.
  std::vector<std::string> names[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&names, t] {
      for (int i = 0; i < kEach; ++i) names[t].push_back(MakeUniqueFileName("", "part"));
    });
  for (auto& thread : threads) thread.join();
  // The set merges equal names, so it reaches 2 * 300 = 600 only if no name was given twice,
  // within a thread or across both.
  std::set<std::string> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  for (const std::string& name : all) EXPECT_TRUE(fs::is_regular_file(name)) << name;
}

}  // namespace
