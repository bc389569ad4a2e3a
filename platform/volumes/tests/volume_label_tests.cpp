#include <gtest/gtest.h>

#include "platform/volumes/volume_label.h"
#include "testing/temp_folder.h"

namespace {

// A path that does not exist has no volume; a folder answers what its file
// system says, the same for every path on it.
TEST(VolumeLabel, MissingPathsHaveNoneAndOneFileSystemOneLabel) {
  EXPECT_EQ(solvan::volumes::VolumeLabel("/no/such/folder/anywhere"), "");
  solvan::testing::TempFolder folder("solvan-volume");
  const std::string sub = folder.Write("a/b.txt", "x");
  EXPECT_EQ(solvan::volumes::VolumeLabel(folder.Dir()), solvan::volumes::VolumeLabel(sub));
}

}  // namespace
