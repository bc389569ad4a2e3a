/*
 * Checks three small helpers of the tuner service on Linux: the stopper of conflicting services,
 * the texts for the log banner and the lookup of the user's folders. The text tests feed made-up
 * files from a temporary folder and compare what comes back. The folder tests steer GLib through
 * XDG_CONFIG_HOME instead, so that variable has to be set before the first lookup in the process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/temp_folder.h"
#include "tv/runtime/recording_folder_rules.h"
#include "tv/tuner/service/service_stopper.h"
#include "tv/tuner/service/system_texts.h"

namespace {

using solvan::testing::TempFolder;
using solvan::tv::GetSpecialFolder;
using solvan::tv::kSpecialFolderDocuments;
using solvan::tv::kSpecialFolderVideos;
using solvan::tv::service::GetDirectXVersionText;
using solvan::tv::service::GetWindowsVersionText;
using solvan::tv::service::kConflictingServices;
using solvan::tv::service::TServiceStopper;

TEST(ServiceStopper, OnLinuxNoServiceIsRecordedStoppedOrStarted) {
  TServiceStopper stopper;
  for (const char* name : kConflictingServices) stopper.Add(name);
  EXPECT_TRUE(stopper.Services().empty());
  // Both calls run on an empty list here, and neither may add to it.
  stopper.StopAll();
  stopper.RestartAll();
  EXPECT_TRUE(stopper.Services().empty());
}

TEST(LogBanner, TheSystemTextsAreOneNonEmptyLineEach) {
  TempFolder tmp;
  struct Case {
    std::string file;
    std::string starts_with;
  };
  const Case cases[] = {
      {tmp.Write("quoted", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"), "Debian GNU/Linux 12 (bookworm) ("},
      {tmp.Write("bare", "PRETTY_NAME=Plain\n"), "Plain ("},
      {tmp.Write("none", "NAME=x\n"), "Linux ("},
      {tmp.File("missing"), "Linux ("},
  };
  // A quoted value loses its quotes and a bare one is taken as it stands. Without PRETTY_NAME, or
  // without the file, the text begins with "Linux (".
  for (const Case& c : cases) {
    const std::string text = GetWindowsVersionText(c.file);
    // Searching backwards from position 0 is a starts-with test: 0 on a match, npos otherwise.
    EXPECT_EQ(text.rfind(c.starts_with, 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')') << text;
  }
  const std::string here = GetWindowsVersionText();
  EXPECT_FALSE(here.empty());
  EXPECT_EQ(here.find('\n'), std::string::npos);
  EXPECT_THAT(GetDirectXVersionText(), ::testing::MatchesRegex("GStreamer [0-9]+\\.[0-9]+\\.[0-9]+"));
}

// Each case runs in a process of its own: GLib reads the user's folders once.
class SpecialFolderTest : public ::testing::Test {
 protected:
  // Set ahead of the test body, so GLib's first look finds this folder and not the user's own.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (tmp_.Path() + "config").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  TempFolder tmp_;
};

TEST_F(SpecialFolderTest, WithUserDirsTheFoldersAreMadeAndEndInADelimiter) {
  tmp_.Write("config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + tmp_.Path() + "Films\"\nXDG_DOCUMENTS_DIR=\"" +
                                          tmp_.Path() + "Papers\"\n");
  EXPECT_EQ(GetSpecialFolder(kSpecialFolderVideos), tmp_.Path() + "Films/");
  EXPECT_EQ(GetSpecialFolder(kSpecialFolderDocuments), tmp_.Path() + "Papers/");
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.Path() + "Films"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.Path() + "Papers"));
  // A number that stands for no folder gives an empty text, not an exception.
  EXPECT_EQ(GetSpecialFolder(7), "");
}

TEST_F(SpecialFolderTest, WithoutUserDirsThereIsNoSuchFolder) {
  EXPECT_EQ(GetSpecialFolder(kSpecialFolderVideos), "");
  EXPECT_EQ(GetSpecialFolder(kSpecialFolderDocuments), "");
}

}  // namespace
