/*
 * Checks how the installation folders and the debug switch are worked out from registry values,
 * program arguments and defaults, and how trace lines are formatted and written. The folder tests
 * store values through the fixture, call ReadRegistryFolders and inspect the returned structure.
 * The trace test flips a process-wide switch and captures standard error to see what really comes
 * out.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/install_folders.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::files::FormatDebugTraceLine;
using solvan::files::SetDebugTraceOnForTesting;
using solvan::files::TInstallFolders;
using solvan::files::kDebugSwitchArgument;
using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;

namespace {

// Holds a scoped test registry for the length of each test, so values stored by one test do not
// reach the next.
class InstallFoldersTest : public ::testing::Test {
 protected:
  void SetValue(const char* name, const std::string& value) {
    // Creating a key that exists keeps its other values, which lets tests store several values one
    // call at a time.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString(name, value);
  }
  ScopedTestRegistry registry_;
};

// A folder ends in exactly one slash whether or not the stored text had it, and spaces inside are
// kept. Themes and Brand have no value of their own here; they are derived.
TEST_F(InstallFoldersTest, FolderDelimiterTable) {
  struct Case {
    std::string stored, expected;
  };
  const Case cases[] = {
      {"/opt/solvan/", "/opt/solvan/"},
      {"/opt/solvan", "/opt/solvan/"},
      {"/srv/media library", "/srv/media library/"},
  };
  for (const Case& c : cases) {
    SetValue("root", c.stored);
    SetValue("library", c.stored);
    SetValue("plugins", c.stored);
    SetValue("data", c.stored);
    TInstallFolders f = ReadRegistryFolders({});
    EXPECT_EQ(f.Root, c.expected);
    EXPECT_EQ(f.Library, c.expected);
    EXPECT_EQ(f.Plugins, c.expected);
    EXPECT_EQ(f.Data, c.expected);
    EXPECT_EQ(f.Themes, c.expected + "themes/");
    EXPECT_EQ(f.Brand, c.expected + "brand/");
    EXPECT_TRUE(f.Defaulted.empty());
  }
}

TEST_F(InstallFoldersTest, MissingOrEmptyFoldersUseTheInstallationDefaults) {
  // The data and library defaults depend on this variable, so it is fixed to give the same paths
  // on any machine.
  setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  SetValue("root", "/opt/solvan");
  SetValue("data", "");
  TInstallFolders f = ReadRegistryFolders({});
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(f.Root, "/opt/solvan/");
  EXPECT_EQ(f.Plugins, "/opt/solvan/plugins/");
  EXPECT_EQ(f.Data, "/home/u/.data/solvan/data/");
  EXPECT_EQ(f.Library, "/home/u/.data/solvan/library/");
  // An empty value counts as missing: "data" is listed together with the absent "library" and
  // "plugins".
  ASSERT_EQ(f.Defaulted.size(), 3u);
  EXPECT_NE(f.Defaulted[0].find("\"library\""), std::string::npos);

  // Without any key at all the root is the running program's folder.
  ScopedTestRegistry empty;
  TInstallFolders none = ReadRegistryFolders({});
  // An empty root with a slash added would read "/", so this shows that a folder was really found.
  EXPECT_NE(none.Root, "/");
  EXPECT_EQ(none.Root.back(), '/');
  EXPECT_EQ(none.Plugins, none.Root + "plugins/");
}

TEST_F(InstallFoldersTest, DebugSwitchMatchesExactlyOnly) {
  const std::string guid(kDebugSwitchArgument.substr(1));
  std::string lower = guid;
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string registry_word;
    std::vector<std::string> args;
    bool on;
  };
  // Either the registry word or one argument, at any position, is enough. Near misses must fail:
  // other letter case, a trailing space or letter, a missing dash, or the 36 characters taken from
  // inside the braces.
  const Case cases[] = {
      {std::string(kDebugSwitchWord), {}, true},
      {"Tracer", {}, false},
      {"tracer ", {}, false},
      {"", {"-safe-mode", std::string(kDebugSwitchArgument)}, true},
      {"", {"-" + lower}, false},
      {"", {guid}, false},
      {"", {"-" + guid.substr(1, 36)}, false},
      {"", {std::string(kDebugSwitchArgument) + "x"}, false},
  };
  for (const Case& c : cases) {
    // Written in every round, so the word from the case before cannot keep the switch on.
    SetValue("ovtv", c.registry_word);
    EXPECT_EQ(ReadRegistryFolders(c.args).DebugSwitch, c.on) << c.registry_word << " " << c.args.size();
  }
}

TEST_F(InstallFoldersTest, ReadRegistryTextOutcomes) {
  RegKey key = RegKey::Create(RegRoot::LocalMachine, "Software\\Test");
  key.SetString("text", "value");
  key.SetDword("number", 5);
  EXPECT_EQ(ReadRegistryText(RegRoot::LocalMachine, "Software\\Test", "text", "def"), "value");
  // A value of the wrong type gives the default, just as a missing key does, but a value absent
  // from an existing key gives an empty text instead.
  EXPECT_EQ(ReadRegistryText(RegRoot::LocalMachine, "Software\\Test", "number", "def"), "def");
  EXPECT_EQ(ReadRegistryText(RegRoot::LocalMachine, "Software\\Test", "absent", "def"), "");
  EXPECT_EQ(ReadRegistryText(RegRoot::LocalMachine, "Software\\Absent", "text", "def"), "def");
  // Reading must not create the key it failed to find.
  EXPECT_FALSE(RegKey::Exists(RegRoot::LocalMachine, "Software\\Absent"));
}

// Runs `body` with standard error captured into a file and answers what it wrote.
template <class F>
std::string CaptureStderr(F body) {
  // Anything still buffered goes to the real standard error before the redirection, not into the
  // captured text.
  std::fflush(stderr);
  solvan::testing::TempFolder folder("solvan-trace");
  int fd = open(folder.Write("stderr", "").c_str(), O_RDWR);
  // Keeps a second descriptor on the real standard error, since dup2 closes the one it replaces.
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  // dup2 makes both descriptors share one file position, which stands after the written text, so
  // it must go back to the start before reading.
  lseek(fd, 0, SEEK_SET);
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

TEST_F(InstallFoldersTest, DebugTraceLinesOnlyWithTheSwitch) {
  // The number is padded to four digits but never cut: 42 becomes 0042, and 123456 keeps all six.
  EXPECT_EQ(FormatDebugTraceLine(42, "x"), "<0042> : x");
  EXPECT_EQ(FormatDebugTraceLine(123456, "x"), "<123456> : x");

  SetDebugTraceOnForTesting(false);
  EXPECT_EQ(CaptureStderr([] {
              DebugTrace("hidden");
              DebugTraceFmt("hidden %d", {1});
            }),
            "");
  SetDebugTraceOnForTesting(true);
  std::string out = CaptureStderr([] { DebugTraceFmt("shown %d", {7}); });
  // Turned off before the checks, so the process-wide switch is not left on for later tests.
  SetDebugTraceOnForTesting(false);
  EXPECT_EQ(out.front(), '<');
  EXPECT_NE(out.find("> : shown 7\n"), std::string::npos);
}

}  // namespace
