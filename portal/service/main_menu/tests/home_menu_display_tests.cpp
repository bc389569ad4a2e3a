// A new installation on a virtual X server: the real program seeds its
// configuration from the shipped template with two fixture groups added
// below the root, opens on the home menu, and by arrows, Return, Escape and
// digits alone opens a fixture module in a chosen launch mode and comes
// back. The fixtures journal what they were launched with. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

const char* const kTV = "{A3E51C20-7B44-4F0E-9C1D-2E6F8B5A0D31}";
const char* const kPlain = "{A3E51C20-7B44-4F0E-9C1D-2E6F8B5A0D32}";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class HomeMenuDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &event, &error, &major, &minor)) SOLVAN_MISSING_TOOL("no XTEST");
    fs::create_directories(base_ + "root/themes");
    fs::copy(std::string(SOLVAN_SOURCE_DIR) + "/themes/default", base_ + "root/themes/default",
             fs::copy_options::recursive);
    const std::string menu = std::string(MAIN_MENU_FOLDER) + "/";
    fs::create_directories(base_ + "plugins/OrvelMainMenuModule");
    for (const char* f : {"OrvelMainMenuModule.so", "OrvelMainMenuModule.plugin", "OrvelMainMenuModule.tlb"})
      fs::create_symlink(menu + f, base_ + "plugins/OrvelMainMenuModule/" + f);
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
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(template_file);
    // The template's own groups are left out: their modules are not in this plug-ins folder.
    const size_t at = text.find("<menu-items>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 12, std::string("<menu-item id=\"17901\" caption=\"Television\" image=\"group-tv\"") +
                             " plugin-id=\"" + kTV + "\"/><menu-item id=\"17902\" caption=\"Extras\" image=\"group-extras\"" +
                             " plugin-id=\"" + kPlain + "\"/>");
    std::ofstream(template_file, std::ios::binary) << text;
    ::setenv("SOLVAN_MENU_FIXTURE_JOURNAL", Journal().c_str(), 1);
    // Debugging on: the message spy's file shows which screens are shown.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("ovtv", std::string(kDebugSwitchWord));
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_MENU_FIXTURE_JOURNAL");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  std::string Journal() const { return base_ + "fixture.journal"; }
  std::string DebugLog() const { return base_ + "data/logs/OVTV.debug.log"; }
  std::string Diagnosis() const {
    return ReadTextFile(Journal()) + ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr());
  }
  bool Ended() const { return solvan::testing::ProgramRun::Ended(pid_); }
  // Waits (generously: the machine may be loaded) until the file holds the part `count` times.
  bool Holds(const std::string& file, const std::string& part, size_t count) {
    for (int i = 0; i < 90 * 20; ++i) {
      if (Occurrences(ReadTextFile(file), part) >= count) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The `count`th showing of the screen; then the main window has the keyboard.
  ::testing::AssertionResult Showing(const std::string& screen, size_t count) {
    if (!Holds(DebugLog(), "screen.show : FROM screen." + screen + " ", count))
      return ::testing::AssertionFailure() << screen << " #" << count << " not shown\n" << Diagnosis();
    return FocusMainWindow() ? ::testing::AssertionSuccess()
                             : ::testing::AssertionFailure() << "no main window\n" << Diagnosis();
  }
  // The launch journaled `count`th, once it is there.
  std::string Launch(size_t count) {
    if (!Holds(Journal(), "\n", count)) return "<none>\n" + Diagnosis();
    std::string text = ReadTextFile(Journal());
    size_t start = 0;
    for (size_t i = 1; i < count; ++i) start = text.find('\n', start) + 1;
    return "|" + text.substr(start, text.find('\n', start) - start) + "|";
  }
  bool FocusMainWindow() { return solvan::testing::FocusFullScreenWindow(x_); }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "home-menu-display"};
  std::string base_ = run_.Base();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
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
