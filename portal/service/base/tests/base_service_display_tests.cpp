// A new installation on a virtual X server with the base service and the
// home menu: an unreachable portal leaves the program working offline on the
// home menu; a portal answering an error list shows the error box, and OK
// ends the program. Without a display it skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

class BaseServiceDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    // A window that closes while the test looks at it or focuses it is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    fs::create_directories(base_ + "root/themes");
    fs::copy(std::string(SOLVAN_SOURCE_DIR) + "/themes/default", base_ + "root/themes/default",
             fs::copy_options::recursive);
    for (const auto& [folder, name] : {std::pair<std::string, std::string>{MAIN_MENU_FOLDER, "OrvelMainMenuModule"},
                                       {BASE_SERVICE_FOLDER, "OrvelBaseService"}}) {
      fs::create_directories(base_ + "plugins/" + name);
      for (const char* extension : {".so", ".plugin", ".tlb"})
        fs::create_symlink(folder + "/" + name + extension, base_ + "plugins/" + name + "/" + name + extension);
    }
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));
  }
  void TearDown() override {
    if (pid_ > 0 && !Ended()) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  void SetPortal(const std::string& address) {
    RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), address);
  }
  bool Ended() const { return solvan::testing::Ended(pid_); }
  std::string Diagnosis() const { return ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr()); }

  // The mapped window of that title anywhere below the root, waiting up to a
  // minute; 0 when none shows or the program ended.
  ::Window WaitForWindow(const char* title) {
    for (int attempt = 0; attempt < 60 * 10 && !Ended(); ++attempt) {
      if (::Window w = Find(DefaultRootWindow(x_), title)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  ::Window Find(::Window under, const char* title) {
    char* name = nullptr;
    if (XFetchName(x_, under, &name) && name) {
      const bool same = std::strcmp(name, title) == 0;
      XFree(name);
      XWindowAttributes a;
      if (same && XGetWindowAttributes(x_, under, &a) && a.map_state == IsViewable) return under;
    }
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int n = 0;
    if (XQueryTree(x_, under, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) found = Find(children[i], title);
      if (children) XFree(children);
    }
    return found;
  }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "base-service-display"};
  std::string base_ = run_.Base();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(BaseServiceDisplayTest, AnUnreachablePortalLeavesTheHomeMenuWorkingOffline) {
  SetPortal("http://127.0.0.1:" + std::to_string(TLoopbackPortal::RefusedPort()));
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  EXPECT_TRUE(run_.WaitForText(run_.Stderr(), "ORVEL BASE : Failed to perform version check, working offline", 60))
      << Diagnosis();
  EXPECT_TRUE(run_.WaitForText(base_ + "data/logs/OVTV.debug.log", "screen.show : FROM screen.OrvelMainGroup ", 60))
      << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

TEST_F(BaseServiceDisplayTest, AnErrorListShowsTheErrorBoxAndOkEndsTheProgram) {
  TLoopbackPortal portal(false);
  TFixture errors;
  errors.Body = "<ErrorList><Error><Code>9</Code><Desc>Blocked</Desc></Error></ErrorList>";
  portal.Set("/ws/misc/V1/getLatest", errors);
  SetPortal("http://127.0.0.1:" + std::to_string(portal.Port()));
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  const ::Window box = WaitForWindow("Portal");
  ASSERT_NE(box, 0U) << Diagnosis();
  // The focus may reach GTK late on a busy machine: Return again until the box is gone.
  for (int attempt = 0; attempt < 60 && !Ended() && Find(DefaultRootWindow(x_), "Portal") != 0; ++attempt) {
    XSetInputFocus(x_, box, RevertToPointerRoot, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    solvan::testing::PressKeys(x_, {XK_Return});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
  EXPECT_EQ(run_.Wait(pid_, 60), 0) << Diagnosis();
  pid_ = -1;
}

}  // namespace
