// The real program in its user-interface role on a virtual X server: a
// configured plug-in's screen fills the display and its popup screen lies
// in the middle, read back from the server's own pixels. CTest runs this
// under its own server; without a display the test skips.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "testing/temp_folder.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) GTEST_SKIP() << "no display";
    for (const char* f : {"root/themes/default", "data", "plugins/probe", "library", "run"})
      fs::create_directories(base_ + f);
    fs::copy_file(fs::path(OVTV_PROGRAM).parent_path() / "wizard.xml", base_ + "root/wizard.xml");
    std::ofstream(base_ + "root/themes/default/default.resources") << "<resources/>";
    const std::string typelib = (fs::path(OVTV_PROGRAM).parent_path() / "SolvanSuite.tlb").string();
    ASSERT_EQ(RegisterTypeLib(LoadTypeLibFile(typelib).get(), typelib), S_OK);
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("root", base_ + "root/");
    key.SetString("data", base_ + "data/");
    key.SetString("plugins", base_ + "plugins/");
    key.SetString("library", base_ + "library/");
    ::setenv("SOLVAN_RUNTIME_DIR", (base_ + "run").c_str(), 1);

    const std::string id = "{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C31}";
    fs::copy_file(MAIN_PROBE, base_ + "plugins/probe/probe.so");
    std::ofstream(base_ + "plugins/probe/probe.plugin")
        << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>Probe</plugin-name><plugin-id>"
        << id << "</plugin-id><short-description>probe</short-description><plugin-version>1.0</plugin-version>"
        << "<plugin-type>general</plugin-type><program-details><main-file>probe.so</main-file></program-details>"
        << "</plugin-description>";
    std::ofstream(base_ + "plugins/probe/main.screen") << "<screen><cells><cell/></cells></screen>";
    auto property = [](const char* name, const std::string& value) {
      return std::string("<plugin-property name=\"") + name + "\">" + value + "</plugin-property>";
    };
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general/><users/><menu/><plugins><plugin plugin-id=\"" << id
        << "\"><plugin-properties>" << property("journal", base_ + "probe.journal") << property("screen", "main")
        << property("popup", "main") << "</plugin-properties></plugin></plugins></configuration>";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("SOLVAN_RUNTIME_DIR");
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  void Start() {
    std::vector<std::string> args{OVTV_PROGRAM, "-no-splash"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (base_ + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    ASSERT_EQ(posix_spawn(&pid_, OVTV_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  uint32_t Pixel(int px, int py) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), px, py, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xDEADBEEF;
    const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  // Waits (generously: the machine may be loaded) until the pixel shows rgb.
  bool Shows(int px, int py, uint32_t rgb) {
    for (int i = 0; i < 60 * 20; ++i) {
      if (Pixel(px, py) == rgb) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  ScopedTestRegistry registry_;
  solvan::testing::TempFolder folder_{"ovtv-display"};
  std::string base_ = folder_.Path();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(ProgramDisplayTest, APluginsScreenFillsTheDisplayAndItsPopupLiesCentred) {
  Start();
  const int w = DisplayWidth(x_, DefaultScreen(x_)), h = DisplayHeight(x_, DefaultScreen(x_));
  EXPECT_TRUE(Shows(2, 2, 0xFF0000)) << ReadFile(base_ + "probe.journal") << ReadFile(base_ + "stderr.txt");
  EXPECT_TRUE(Shows(w - 3, h - 3, 0xFF0000));
  EXPECT_TRUE(Shows(w / 2, h / 2, 0x00FF00));
  EXPECT_TRUE(Shows(w / 4 + 3, h / 4 + 3, 0x00FF00));
  EXPECT_TRUE(Shows(w / 4 - 3, h / 4 - 3, 0xFF0000));
  const std::string journal = ReadFile(base_ + "probe.journal");
  EXPECT_NE(journal.find("screen made"), std::string::npos) << journal;
  EXPECT_NE(journal.find("popup made"), std::string::npos) << journal;
  // The session ends cleanly on a terminate signal.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(Wait(30), 0);
  EXPECT_NE(ReadFile(base_ + "data/logs/OVTV.log").find("Closed"), std::string::npos);
}

}  // namespace
