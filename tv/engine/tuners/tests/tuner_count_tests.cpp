/*
 * Checks how tuner groups are read from XML and how they are shared out among lineups. One test
 * parses small files written to a temporary folder, one feeds group lists straight to the counting
 * rule, and the last runs the whole path with the install key pointing at that folder. The same
 * sample text serves the first and the last test, so a change to it moves the numbers in both.
 */
#include "tv/engine/tuners/tuner_count.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::files::kInstallKeyPath;

namespace {

namespace fs = std::filesystem;
using solvan::tv::CountLineupTuners;
using solvan::tv::ReadTunerGroups;
using solvan::tv::TTunerGroup;

class TunerCountTest : public testing::Test {
 protected:

  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path is returned. The folders in the name must exist already, as a stream creates none.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name) << text;
    return dir_ + name;
  }

  // Must stay declared above dir_, whose initializer calls it.
  solvan::testing::TempFolder folder_{"tv_tuners"};
  std::string dir_ = folder_.Path();
};

// Holds 2, 1 and 1 tuners in its groups. The comment, the stray "tuning" and the tuner under
// "other" must not be counted.
const char* const kTwoGroups =
    "<?xml version=\"1.0\"?>\n<tuner-config>\n"
    "  <group lineup=\"1\"><tuner device=\"a\" instance=\"0\" graph=\"g\" id=\"x\"/>"
    "<tuner device=\"a\" instance=\"1\" graph=\"g\" id=\"y\"/><!-- no tuner --></group>\n"
    "  <group lineup=\" 2 \"><tuner device=\"b\" instance=\"0\" graph=\"g\" id=\"z\"><tuning mode=\"m\"/></tuner>"
    "<tuning/></group>\n"
    "  <group lineup=\"two\"><tuner/></group>\n"
    "  <other><tuner/></other>\n"
    "</tuner-config>\n";

TEST_F(TunerCountTest, ReadsEachGroupsLineupAndTuners) {
  const std::vector<TTunerGroup> groups = ReadTunerGroups(Write("tuner-configuration.xml", kTwoGroups));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].Lineup, 1);
  EXPECT_EQ(groups[0].Tuners, 2);
  // The attribute is " 2 ", so spaces around the number are accepted.
  EXPECT_EQ(groups[1].Lineup, 2);
  EXPECT_EQ(groups[1].Tuners, 1);
  EXPECT_FALSE(groups[2].Lineup.has_value());
  EXPECT_EQ(groups[2].Tuners, 1);

  // What cannot be read has no groups, without an error.
  EXPECT_TRUE(ReadTunerGroups(dir_ + "missing.xml").empty());
  EXPECT_TRUE(ReadTunerGroups(Write("broken.xml", "<tuner-config><group lineup=\"1\"><tuner/>")).empty());
  EXPECT_TRUE(ReadTunerGroups(Write("other.xml", "<config><group lineup=\"1\"><tuner/></group></config>")).empty());
}

TEST(CountLineupTuners, GroupsNamingAnExistingLineupServeOnlyIt) {
  const std::vector<TTunerGroup> one_lineup = {{1, 2}, {1, 1}};
  // The group without a lineup adds its 4 tuners only when all groups serve everyone: 2 + 1 + 4 =
  // 7 in the last case.
  const std::vector<TTunerGroup> two_lineups = {{1, 2}, {2, 1}, {std::nullopt, 4}};
  const std::vector<TTunerGroup> stale = {{5, 2}, {6, 1}};
  struct {
    const char* name;
    const std::vector<TTunerGroup>* groups;
    int32_t lineup;
    std::vector<int32_t> existing;
    int32_t count;
  } cases[] = {
      {"one lineup's groups", &one_lineup, 1, {1}, 3},
      {"another lineup beside them", &one_lineup, 2, {1, 2}, 0},
      {"first of two", &two_lineups, 1, {1, 2}, 2},
      {"second of two", &two_lineups, 2, {1, 2}, 1},
      {"a new lineup", &two_lineups, 0, {1, 2}, 0},
      {"groups naming no existing lineup", &stale, 1, {1}, 3},
      {"no lineups yet", &two_lineups, 0, {}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountLineupTuners(*c.groups, c.lineup, c.existing), c.count);
  }
  EXPECT_EQ(CountLineupTuners({}, 1, {1}), 0);
}

TEST_F(TunerCountTest, TheInstalledConfigurationAndLineups) {
  ScopedTestRegistry registry;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
  key.SetString("library", dir_ + "library");
  key.SetString("data", dir_ + "data");
  fs::create_directories(dir_ + "data");
  Write("data/tuner-configuration.xml", kTwoGroups);

  // Without a lineups database every group serves every lineup; none is made.
  EXPECT_EQ(CountLineupTuners(2), 4);
  EXPECT_FALSE(fs::exists(dir_ + "library/tv/lineups.dat"));

  fs::create_directories(dir_ + "library/tv");
  {
    // The inner block drops this reference to the database before the counts below open the file
    // again.
    ComPtr<IDB> db = TSQLiteDatabase::Create(dir_ + "library/tv/lineups.dat");
    db->Exec("create table lineups ( id integer primary key , name char ); insert into lineups values ( 2 , 'b' );");
  }
  EXPECT_EQ(CountLineupTuners(2), 1);
  // Lineup 1 is not in the database, yet the group for lineup 2 names an existing one, so matching
  // by id applies and lineup 1 gets its own 2.
  EXPECT_EQ(CountLineupTuners(1), 2);
}

}  // namespace
