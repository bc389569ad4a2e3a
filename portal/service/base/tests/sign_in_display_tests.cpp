// A new installation on a virtual X server with the base service, the home
// menu and a fixture portal module that asks for a sign-in once the home
// menu shows. With no saved token the sign-in screen comes up, and key
// presses alone type an ID and a password, sign in at a loopback portal over
// https and keep the ID, until the fixture has its answer. Without a display
// it skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

constexpr const char* kFixtureId = "{D4A7C2E1-5B38-4F6A-9E21-7C0B3F8D6A45}";

TFixture Body(const std::string& body) {
  TFixture f;
  f.Body = body;
  f.ContentType = "text/plain";
  return f;
}

class SignInDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    fs::create_directories(base_ + "root/themes");
    fs::copy(std::string(SOLVAN_SOURCE_DIR) + "/themes/default", base_ + "root/themes/default",
             fs::copy_options::recursive);
    for (const auto& [folder, name] : {std::pair<std::string, std::string>{MAIN_MENU_FOLDER, "OrvelMainMenuModule"},
                                       {BASE_SERVICE_FOLDER, "OrvelBaseService"},
                                       {SIGN_IN_FIXTURE_FOLDER, "SignInFixture"}}) {
      fs::create_directories(base_ + "plugins/" + name);
      for (const char* extension : {".so", ".plugin", ".tlb"})
        if (fs::exists(folder + "/" + name + extension))
          fs::create_symlink(folder + "/" + name + extension, base_ + "plugins/" + name + "/" + name + extension);
    }
    // The fixture starts after the base service.
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(template_file);
    const size_t at = text.rfind("</plugins>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at, std::string("<plugin plugin-id=\"") + kFixtureId + "\"><plugin-properties/></plugin>");
    std::ofstream(template_file, std::ios::binary) << text;

    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));
    key.SetString(std::string(solvan::portal::kPortalHostValue), "localhost:" + std::to_string(portal_.Port()));
    ::setenv("SOLVAN_TEST_CA_FILE", portal_.CaFile().c_str(), 1);
    ::setenv("SOLVAN_SIGN_IN_FIXTURE_JOURNAL", Journal().c_str(), 1);
    portal_.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
    portal_.Set("/rate/rate-256k.html", Body(std::string(1024, 'x')));
    portal_.Set("/config/pwtoken_get", Body("0\ntokDisplay5"));
    portal_.Set("/config/pwtoken_login", Body("0"));
    portal_.Set("/listServices", Body("<Services/>"));  // every token sign-in lists the services
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_TEST_CA_FILE");
    ::unsetenv("SOLVAN_SIGN_IN_FIXTURE_JOURNAL");
    if (pid_ > 0 && !Ended()) {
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
  bool Ended() const { return solvan::testing::Ended(pid_); }
  // Waits (generously: the machine may be loaded) for the part in the file.
  bool Holds(const std::string& file, const std::string& part) { return run_.WaitForText(file, part, 90); }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }
  // From the keys down to the row of buttons, then to its first button shown.
  void FirstButtonBelowTheKeys() {
    Press({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down});
    Press({XK_Left, XK_Left, XK_Left, XK_Left, XK_Left});
  }

  TLoopbackPortal portal_{true};
  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "sign-in-display"};
  std::string base_ = run_.Base();
  Display* x_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(SignInDisplayTest, KeysAloneSignANewIdInAndKeepIt) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Holds(DebugLog(), "screen.show : FROM screen.OrvelBase ")) << Diagnosis();
  ASSERT_TRUE(solvan::testing::FocusFullScreenWindow(x_)) << Diagnosis();
  EXPECT_NE(ReadTextFile(Journal()).find("orvel-base.response.login-started"), std::string::npos) << Diagnosis();

  Press({XK_Return});  // Continue
  ASSERT_TRUE(Holds(DebugLog(), "page = keyboard")) << Diagnosis();
  Press({XK_u, XK_s, XK_e, XK_r, XK_d});
  FirstButtonBelowTheKeys();
  Press({XK_Return});  // Next: the password
  Press({XK_s, XK_e, XK_c, XK_r, XK_e, XK_t, XK_p, XK_w});
  FirstButtonBelowTheKeys();
  Press({XK_Return});  // Sign in
  ASSERT_TRUE(Holds(DebugLog(), "page = confirm-link")) << Diagnosis();
  Press({XK_Return});  // Yes: keep the ID

  ASSERT_TRUE(Holds(Journal(), "orvel-base.response.login-ok|user=userd")) << Diagnosis();
  bool asked = false;
  for (const auto& r : portal_.Log())
    asked = asked || (r.Path == "/config/pwtoken_get" && r.Query.find("login=userd&passwd=secretpw") != std::string::npos);
  EXPECT_TRUE(asked);
  const std::string log = ReadTextFile(DebugLog());
  EXPECT_EQ(log.find("secretpw"), std::string::npos) << "the password stays out of the message spy's file";
  EXPECT_EQ(log.find("tokDisplay5"), std::string::npos);
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
