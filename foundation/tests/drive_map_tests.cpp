/*
 * Checks how a text of the form "letter=image|mount point", with entries split by semicolons,
 * becomes a list of optical drives, and how the same text in an environment variable replaces the
 * machine's drives. The first test calls the parser directly; the second goes through the variable
 * and the lookups by letter and device.
 */
#include "foundation/drive_map.h"

#include <gtest/gtest.h>

#include <cstdlib>

using solvan::files::OpticalDrive;

namespace {

TEST(DriveMap, StandInTextsGiveLettersInOrder) {
  struct Case {
    const char* text;
    const char* letters;
  } cases[] = {
      {"E=/d/a.cue;F=/d/b.cue", "EF"},
      {"f=/d/b.cue;e=/d/a.cue", "EF"},          // either case, sorted
      {"E=/d/a.cue;E=/d/other.cue", "E"},       // the first of a letter counts
      {"1=/d/a.cue;EE=/d/b.cue;G=;H;J=|/d/t", ""},  // no letter, or no image
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string letters;
    // Letters are joined in list order, so one string comparison checks which entries survive,
    // their order and their upper case.
    for (const OpticalDrive& d : solvan::files::ParseDriveImages(c.text)) {
      letters += d.letter;
      EXPECT_TRUE(d.image);
    }
    EXPECT_EQ(letters, c.letters) << c.text;
  }
  EXPECT_EQ(solvan::files::ParseDriveImages("E=/d/a b.cue").front().device, "/d/a b.cue");
  EXPECT_TRUE(solvan::files::ParseDriveImages("E=/d/a.cue").front().mount_point.empty());
  // A folder after "|" stands for the disc's mounted file system.
  const OpticalDrive data = solvan::files::ParseDriveImages("E=/d/a.cue|/d/tree").front();
  EXPECT_EQ(data.device, "/d/a.cue");
  EXPECT_EQ(data.mount_point, "/d/tree");
}

TEST(DriveMap, TheEnvironmentStandsInForEveryCopyOfTheMap) {
  // The variable is process-wide, and the changed result further down shows that it is read again
  // after each change.
  setenv(solvan::files::kDriveImagesVariable, "F=/d/b.cue;E=/d/a.cue", 1);
  const auto drives = solvan::files::OpticalDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'E');
  EXPECT_EQ(drives[0].device, "/d/a.cue");
  ASSERT_TRUE(solvan::files::DriveByLetter('f').has_value());
  EXPECT_EQ(solvan::files::DriveByLetter('F')->device, "/d/b.cue");
  EXPECT_FALSE(solvan::files::DriveByLetter('D').has_value());
  EXPECT_EQ(solvan::files::DriveByDevice("/d/b.cue")->letter, 'F');
  EXPECT_FALSE(solvan::files::DriveByDevice("/dev/sr0").has_value());
  // Set but empty: no drive at all, whatever the machine has.
  setenv(solvan::files::kDriveImagesVariable, "", 1);
  EXPECT_TRUE(solvan::files::OpticalDrives().empty());
  // Removed so that later tests in this process do not see the empty list.
  unsetenv(solvan::files::kDriveImagesVariable);
}

}  // namespace
