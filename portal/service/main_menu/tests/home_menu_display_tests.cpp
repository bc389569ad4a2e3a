// A new installation on a virtual X server: the real program seeds its
// configuration from the shipped template with two fixture groups added
// below the root, opens on the home menu, and by arrows, Return, Escape and
// digits alone opens a fixture module in a chosen launch mode and comes
// back. The fixtures journal what they were launched with. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "testing/program_display.h"

namespace {

namespace fs = std::filesystem;

using solvan::testing::ReadTextFile;

const char* const kTV = "{A3E51C20-7B44-4F0E-9C1D-2E6F8B5A0D31}";
const char* const kPlain = "{A3E51C20-7B44-4F0E-9C1D-2E6F8B5A0D32}";

class HomeMenuDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  HomeMenuDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "home-menu-display") {}

  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    for (const auto& [folder, id, modes] :
         {std::tuple<const char*, const char*, const char*>{
              "tv", kTV,
              "<launch-mode name=\"live\" caption=\"Watch TV\" description=\"What is on now\"/>"
              "<launch-mode name=\"guide\" caption=\"Guide\" description=\"The programme guide\"/>"},
          {"plain", kPlain, ""}}) {
      fs::create_directories(base_ + "plugins/" + folder);
      fs::create_symlink(MENU_FIXTURE, base_ + "plugins/" + folder + "/MenuFixture.so");
      std::ofstream(base_ + "plugins/" + folder + "/" + folder + ".plugin")
          << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Fixture " << folder
          << "</plugin-name><plugin-id>" << id << "</plugin-id><short-description>A fixture</short-description>"
          << "<plugin-version>1.0</plugin-version><plugin-type>module</plugin-type><module-type>fixture</module-type>"
          << "<program-details><main-file>MenuFixture.so</main-file>" << modes
          << "</program-details></plugin-description>";
    }
    // The groups that modules add below the template's root.
    AddRootMenuItems(std::string("<menu-item id=\"17901\" caption=\"Television\" image=\"group-tv\"") +
                     " plugin-id=\"" + kTV + "\"/><menu-item id=\"17902\" caption=\"Extras\" image=\"group-extras\"" +
                     " plugin-id=\"" + kPlain + "\"/>");
    ::setenv("SOLVAN_MENU_FIXTURE_JOURNAL", Journal().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_MENU_FIXTURE_JOURNAL");
    ProgramDisplayTest::TearDown();
  }

  std::string Journal() const { return base_ + "fixture.journal"; }
  std::string Diagnosis() const override { return ReadTextFile(Journal()) + ProgramDisplayTest::Diagnosis(); }
  // The launch journaled `count`th, once it is there.
  std::string Launch(size_t count) {
    if (!Holds(Journal(), "\n", count)) return "<none>\n" + Diagnosis();
    std::string text = ReadTextFile(Journal());
    size_t start = 0;
    for (size_t i = 1; i < count; ++i) start = text.find('\n', start) + 1;
    return "|" + text.substr(start, text.find('\n', start) - start) + "|";
  }
};

TEST_F(HomeMenuDisplayTest, ANewInstallationOpensAModuleByKeysAndComesBack) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // OK opens the first group; RIGHT reaches its ways, DOWN the second, OK launches it.
  Press({XK_Return, XK_Right, XK_Down, XK_Return});
  std::string launch = Launch(1);
  EXPECT_NE(launch.find("|sub.caption=Guide|"), std::string::npos) << launch;
  EXPECT_NE(launch.find("|launch-mode=guide|"), std::string::npos) << launch;
  ASSERT_TRUE(Showing("DialogBoxBI", 1));
  // Escape closes the module; the home menu is back, and digit 1 launches the first way.
  Press({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();
  Press({XK_1});
  launch = Launch(2);
  EXPECT_NE(launch.find("|launch-mode=live|"), std::string::npos) << launch;
  ASSERT_TRUE(Showing("DialogBoxBI", 2));
  Press({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 3)) << Diagnosis();
  // Escape returns to the groups; the second group has no ways in: OK launches it.
  Press({XK_Escape, XK_Down, XK_Return});
  launch = Launch(3);
  EXPECT_EQ(launch.rfind("|plain|", 0), 0u) << launch;
  EXPECT_NE(launch.find("|caption=Extras|"), std::string::npos) << launch;
  ASSERT_TRUE(Showing("DialogBoxBI", 3));
  Press({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 4)) << Diagnosis();
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
