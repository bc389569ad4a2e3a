// The real program in its user-interface role on a virtual X server: a
// configured plug-in's screen fills the display and its popup screen lies
// in the middle, read back from the server's own pixels. CTest runs this
// under its own server; without a display the test skips.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/screens/window/tests/fixtures/module_install.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"

namespace {

namespace fs = std::filesystem;
using solvan::testing::ReadTextFile;

std::string ReadFile(const std::string& path) { return ReadTextFile(path); }

class ProgramDisplayTest : public ::testing::Test {
 protected:
  // Everything the program reads is laid out here before Start launches it. gtest runs TearDown
  // even when SetUp stops early, which is why TearDown tests x_ for null.
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    // An ofstream creates no folders, so these must exist before the files below are written into
    // them.
    for (const char* f : {"root/themes/default", "plugins/probe"}) fs::create_directories(base_ + f);
    std::ofstream(base_ + "root/themes/default/default.resources") << "<resources/>";

    // The plug-in's description and the configuration must carry the same id, as it ties the
    // properties below to the probe.
    const std::string id = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C31}";
    fs::copy_file(MAIN_PROBE, base_ + "plugins/probe/probe.so");
    std::ofstream(base_ + "plugins/probe/probe.plugin")
        << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Probe</plugin-name><plugin-id>"
        << id << "</plugin-id><short-description>probe</short-description><plugin-version>1.0</plugin-version>"
        << "<plugin-type>general</plugin-type><program-details><main-file>probe.so</main-file></program-details>"
        << "</plugin-description>";
    std::ofstream(base_ + "plugins/probe/main.screen") << "<screen><cells><cell/></cells></screen>";
    // The value goes into the XML unescaped, so it must not hold characters such as & or <.
    auto property = [](const char* name, const std::string& value) {
      return std::string("<plugin-property name=\"") + name + "\">" + value + "</plugin-property>";
    };
    // Screen and popup both name "main", so the one single-cell main.screen serves for both.
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general/><users/><menu/><plugins><plugin plugin-id=\"" << id
        << "\"><plugin-properties>" << property("journal", base_ + "probe.journal") << property("screen", "main")
        << property("popup", "main") << "</plugin-properties></plugin></plugins></configuration>";
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  void Start() {
    pid_ = run_.Start({"-no-splash"});
    ASSERT_GT(pid_, 0);
  }
  int Wait(int seconds) { return run_.Wait(pid_, seconds); }
  uint32_t Pixel(int px, int py) { return solvan::testing::RootPixel(x_, px, py); }
  // Waits (generously: the machine may be loaded) until the pixel shows rgb.
  bool Shows(int px, int py, uint32_t rgb) {
    // 1200 tries with 50 ms pauses give at least a minute before false. The match is exact, so
    // only plain, unblended colours suit it.
    for (int i = 0; i < 60 * 20; ++i) {
      if (Pixel(px, py) == rgb) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "ovtv-display"};
  // Must stay below run_: members are initialised in the order of declaration, and this one calls
  // run_.
  std::string base_ = run_.Base();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(ProgramDisplayTest, APluginsScreenFillsTheDisplayAndItsPopupLiesCentred) {
  Start();
  const int w = DisplayWidth(x_, DefaultScreen(x_)), h = DisplayHeight(x_, DefaultScreen(x_));
  EXPECT_TRUE(Shows(2, 2, 0xFF0000)) << ReadFile(base_ + "probe.journal") << ReadFile(base_ + "stderr.txt");
  EXPECT_TRUE(Shows(w - 3, h - 3, 0xFF0000));
  EXPECT_TRUE(Shows(w / 2, h / 2, 0x00FF00));
  // A centred popup of half the display's width and height starts at a quarter of each. At
  // 1280x720 that is (320, 180), so (323, 183) must be popup green and (317, 177) still screen
  // red.
  EXPECT_TRUE(Shows(w / 4 + 3, h / 4 + 3, 0x00FF00));
  // Checked only after the popup's green has shown, since before the popup is drawn this pixel
  // would be red wherever the popup came to lie.
  EXPECT_TRUE(Shows(w / 4 - 3, h / 4 - 3, 0xFF0000));
  const std::string journal = ReadFile(base_ + "probe.journal");
  EXPECT_NE(journal.find("screen made"), std::string::npos) << journal;
  EXPECT_NE(journal.find("popup made"), std::string::npos) << journal;
  // The session ends cleanly on a terminate signal.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  // The log is read only after this wait, so that the program's last lines are in it.
  EXPECT_EQ(Wait(30), 0);
  EXPECT_NE(ReadFile(run_.UiLog()).find("Closed"), std::string::npos);
}

}  // namespace
