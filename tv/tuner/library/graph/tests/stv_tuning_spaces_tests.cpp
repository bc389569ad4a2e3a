// The tuning space store on real files, with processes racing to add a space.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"
#include "tv/tuner/library/graph/stv_tuning_spaces.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::graph;

namespace {

// Every field that the read-back test compares is set here, apart from the locator's
// CarrierFrequency, which stays unset so that the test can see what an unset field reads back as.
TTuningSpace SatelliteSpace(const std::string& name) {
  TTuningSpace space;
  space.UniqueName = name;
  space.FriendlyName = "Dish";
  space.NetworkType = kNetworkDVBS;
  space.Kind = TTuningSpaceKind::DVBS;
  space.SystemType = 2;
  space.LowOscillator = 9750000;
  space.HighOscillator = 10600000;
  space.LNBSwitch = 11700000;
  space.SpectralInversion = 2;
  space.DefaultLocator = std::make_shared<TLocator>();
  space.DefaultLocator->Kind = TLocatorKind::DVBS;
  space.DefaultLocator->SymbolRate = 27500;
  space.DefaultLocator->WestPosition = -1;
  return space;
}

class TuningSpaceStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before store_, whose initialiser asks it for the path; members are built in
  // this order and destroyed in reverse.
  TempFolder folder_{"tuning-spaces"};
  TTuningSpaceStore store_{folder_.File("tv/spaces.ini")};
};

TEST_F(TuningSpaceStoreTest, ANewStoreHoldsOnlyTheBuiltInATSCSpace) {
  const std::vector<TTuningSpace> spaces = store_.Spaces();
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].UniqueName, "ATSC");
  EXPECT_EQ(spaces[0].Kind, TTuningSpaceKind::ATSC);
  EXPECT_EQ(spaces[0].NetworkType, kNetworkATSC);
  EXPECT_EQ(spaces[0].MinPhysicalChannel, 2);
  EXPECT_EQ(spaces[0].MaxPhysicalChannel, 158);
  ASSERT_TRUE(spaces[0].DefaultLocator);
  EXPECT_EQ(spaces[0].DefaultLocator->Kind, TLocatorKind::ATSC);
}

TEST_F(TuningSpaceStoreTest, AnAddedSpaceReadsBackAndIsFoundInAnyCase) {
  bool added = false;
  store_.FindOrAdd("Sat", [] { return SatelliteSpace("Sat"); }, added);
  EXPECT_TRUE(added);
  int made = 0;
  // The flag is still true from the first call, so this also shows that finding a space clears it.
  // The counter proves that the factory is not run for a space that exists, and the name comes
  // back as stored, not as asked.
  const TTuningSpace found = store_.FindOrAdd("sAT", [&] { ++made; return TTuningSpace{}; }, added);
  EXPECT_FALSE(added);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(found.UniqueName, "Sat");
  EXPECT_EQ(found.FriendlyName, "Dish");
  EXPECT_EQ(found.NetworkType, kNetworkDVBS);
  EXPECT_EQ(found.Kind, TTuningSpaceKind::DVBS);
  EXPECT_EQ(found.SystemType, 2);
  EXPECT_EQ(found.LowOscillator, 9750000);
  EXPECT_EQ(found.HighOscillator, 10600000);
  EXPECT_EQ(found.LNBSwitch, 11700000);
  EXPECT_EQ(found.SpectralInversion, 2);
  ASSERT_TRUE(found.DefaultLocator);
  EXPECT_EQ(found.DefaultLocator->Kind, TLocatorKind::DVBS);
  EXPECT_EQ(found.DefaultLocator->SymbolRate, 27500);
  EXPECT_EQ(found.DefaultLocator->WestPosition, -1);
  EXPECT_EQ(found.DefaultLocator->CarrierFrequency, -1);
  // The built-in space was written with it.
  const auto spaces = store_.Spaces();
  ASSERT_EQ(spaces.size(), 2u);
  EXPECT_EQ(spaces[0].UniqueName, "ATSC");
}

// The children block on a pipe until all of them exist, then race. Each reports through its exit
// status: 1 added the space, 0 found it, 2 caught an exception, 3 got no byte. The statuses
// therefore add up to the number of additions.
TEST_F(TuningSpaceStoreTest, ProcessesAskingAtOnceAddTheSpaceOnce) {
  constexpr int kProcesses = 4;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Without this the child would itself hold the pipe open for writing, and its read could
      // never end if the parent went away.
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(3);
      try {
        bool added = false;
        TTuningSpaceStore(folder_.File("tv/spaces.ini")).FindOrAdd("Sat", [] {
          // Long enough for the others to ask meanwhile.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return SatelliteSpace("Sat");
        }, added);
        // _exit leaves without unwinding into the test runner or destroying the child's copy of
        // the fixture.
        _exit(added ? 1 : 0);
      } catch (...) {
        _exit(2);
      }
    }
    children.push_back(pid);
  }
  close(go[0]);
  const std::string bytes(kProcesses, 'x');
  ASSERT_EQ(write(go[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(go[1]);
  int added = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Only 0 and 1 may enter the sum; the failure codes would pass for additions.
    ASSERT_LT(WEXITSTATUS(status), 2);
    added += WEXITSTATUS(status);
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(store_.Spaces().size(), 2u);
}

TEST_F(TuningSpaceStoreTest, AFileThatCannotBeReadOrWrittenFailsAndAddsNothing) {
  // Writing a file below it makes spaces.ini a directory, so the path exists but cannot be read as
  // a file.
  folder_.Write("folder/spaces.ini/x", "");
  bool added = true;
  TTuningSpaceStore unreadable(folder_.File("folder/spaces.ini"));
  EXPECT_THROW(unreadable.FindOrAdd("Sat", [] { return SatelliteSpace("Sat"); }, added), TTuningSpaceReadError);
  // Here the parent is a plain file, so there is nothing to read and the failure comes only when
  // the space is written.
  folder_.Write("blocker", "");
  TTuningSpaceStore blocked(folder_.File("blocker/spaces.ini"));
  EXPECT_THROW(blocked.FindOrAdd("Sat", [] { return SatelliteSpace("Sat"); }, added), TTuningSpaceWriteError);
  EXPECT_FALSE(added);
  EXPECT_EQ(blocked.Spaces().size(), 1u);
}

}  // namespace
