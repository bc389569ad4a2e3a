// The staged tree as a new user starts it: no installation folders in the
// registry but the data folder, so the program looks for plug-ins in its
// own folder's plugins/, where the build stages the TV engine.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "testing/program_run.h"

using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ProgramRun;
using solvan::testing::ReadTextFile;

TEST(StagedTree, AFreshServiceStartDiscoversTheTVEnginesPlugin) {
  ProgramRun run(OVTV_PROGRAM, "tv-staged");
  RegKey key = RegKey::Create(RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath));
  for (const char* name : {"root", "plugins"}) key.DeleteValue(name);
  const pid_t service = run.Start({"-service", "-no-splash"});
  ASSERT_GT(service, 0);
  ASSERT_TRUE(run.WaitForText(run.ServiceLog(), "Ready. SERVICE MODE.", 60)) << ReadTextFile(run.ServiceLog());
  ::kill(service, SIGTERM);
  EXPECT_EQ(run.Wait(service, 30), 0);
  const std::string log = ReadTextFile(run.ServiceLog());
  // The TV engine's among every staged description.
  int staged = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(SOLVAN_STAGE_DIR) + "/plugins"))
    staged += entry.path().extension() == ".plugin";
  EXPECT_GE(staged, 1);
  EXPECT_NE(log.find("Discovered " + std::to_string(staged) + " installed plugins"), std::string::npos) << log;
  EXPECT_NE(log.find("SolvanTV Schedule Manager"), std::string::npos) << log;
  // The template's video player is found, and plays beside the screens only.
  EXPECT_NE(log.find("Skipping Video Player. It is NOT set to run in service mode"), std::string::npos) << log;
}
