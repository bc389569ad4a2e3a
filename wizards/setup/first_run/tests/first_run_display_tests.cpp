// The stand-alone wizard host with the first-run wizard on a virtual X
// server, tried as a new user would on a fresh installation with an https
// portal on 127.0.0.1: key presses alone sign in, keep the default folders,
// hand over to the TV setup wizard, add the file-backed tuner and finish.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/registry/registry.h"
#include "portal/testing/loopback_portal.h"
#include "wizards/setup/testing/wizard_host_display.h"

namespace {

namespace fs = std::filesystem;
using solvan::testing::ReadTextFile;
using solvan::testing::ScopedVariable;

constexpr char kToken[] = "TOKEN-5a0c93";

class FirstRunAppTest : public solvan::testing::TWizardHostDisplayTest {
 protected:
  FirstRunAppTest() : TWizardHostDisplayTest(OVTV_PROGRAM, "first-run-display") {}

  void SetUp() override {
    if (!SetUpWizard(TV_SETUP_WIZARD_FOLDER, "TvSetupWizard")) return;
    LinkPlugin(FIRST_RUN_WIZARD_FOLDER, "OrvelSetupWizard",
               {"OrvelSetupWizard.so", "OrvelSetupWizard.plugin", "OrvelSetupWizard.tlb"});
    // A new user: no configuration yet, the file tuner there but not configured.
    fs::remove(base_ + "data/configuration.xml");
    fs::remove(base_ + "data/tuner-configuration.xml");
    fs::copy_file(STAGED_TEMPLATE, base_ + "root/configurationo.xml", fs::copy_options::overwrite_existing);
    fs::create_directories(base_ + "config");
    std::ofstream(base_ + "config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString("portal-host", "localhost:" + std::to_string(portal_.Port()));
    solvan::portal::testing::TFixture token;
    token.Body = std::string("0\n") + kToken;
    token.ContentType = "text/plain";
    portal_.Set("/config/pwtoken_get", token);
  }

  solvan::portal::testing::TLoopbackPortal portal_{true};
  ScopedVariable home_{"HOME", base_ + "home"};
  ScopedVariable config_home_{"XDG_CONFIG_HOME", base_ + "config"};
  ScopedVariable ca_{"SOLVAN_TEST_CA_FILE", portal_.CaFile()};
};

TEST_F(FirstRunAppTest, KeysAloneSignInKeepTheFoldersAndAddTheCard) {
  pid_ = run_.Start(WIZARD_HOST_APP, {"{3B556CFE-E37E-4393-A5C0-7780247A1B45}"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(TakeWindow());
  // A radio page gives the focus to its chosen button, two Tabs (past
  // Cancel) from Next; Down chooses the one below.
  const std::initializer_list<KeySym> kChosen = {XK_Tab, XK_Tab, XK_Return};
  const std::initializer_list<KeySym> kBelowChosen = {XK_Down, XK_Tab, XK_Tab, XK_Return};
  // The first page has no choice: Cancel has the focus, Next is a Tab on.
  ASSERT_TRUE(PressToNextPage({XK_Tab, XK_Return}));
  // "Now" is chosen; the ID page then has the focus in the ID field, whose
  // Return moves on to the password, whose Return signs in.
  ASSERT_TRUE(PressToNextPage(kChosen));
  Type("bob");
  Press({XK_Return});
  Type("pass77");
  ASSERT_TRUE(PressToNextPage({XK_Return}));
  // The default folders are kept; the card question says no by default.
  ASSERT_TRUE(PressToNextPage(kChosen));
  ASSERT_TRUE(PressToNextPage(kBelowChosen));
  // The TV setup wizard in the same run. Its first page has nothing chosen
  // and Next keeps the focus: a Tab enters the choices at the last one, and
  // the cards are three Ups from there.
  ASSERT_TRUE(PressToNextPage({XK_Tab, XK_Up, XK_Up, XK_Up, XK_Tab, XK_Tab, XK_Return}));
  const std::initializer_list<KeySym> kOnlyChoice = {XK_Tab, XK_Tab, XK_space, XK_Tab, XK_Tab, XK_Return};
  ASSERT_TRUE(PressToNextPage(kOnlyChoice));
  ASSERT_TRUE(PressToNextPage(kOnlyChoice));
  // Card added, no Back: of "Go back to the start" and "All done" a Tab
  // enters at the last one.
  ASSERT_TRUE(PressToNextPage({XK_Tab, XK_space, XK_Tab, XK_Tab, XK_Return}));
  // The last page: "No thanks" below the chosen launch, then Finish, the
  // only button.
  Press({XK_Down, XK_Tab, XK_Return});
  ASSERT_EQ(run_.Wait(pid_, 60), 0) << Diagnosis();
  pid_ = 0;

  const std::string configuration = ReadTextFile(base_ + "data/configuration.xml");
  EXPECT_NE(configuration.find(base_ + "home/Tunes/"), std::string::npos) << configuration;
  EXPECT_NE(ReadTextFile(base_ + "data/tuner-configuration.xml").find("graph=\"menu-file-tuner\""), std::string::npos);
  EXPECT_EQ(ReadTextFile(base_ + "data/global-properties").find(kToken), std::string::npos) << "kept in clear";
  auto store = solvan::com::CreateComObject<ISolvanGlobalProperties>(CLSID_GlobalProperties);
  solvan::com::ComPtr<ISolvanItem> users;
  solvan::objects::OleCheck(store->GetValues("orvel-base.login-tokens", users.put()));
  ASSERT_TRUE(users);
  solvan::oleauto::Variant kept;
  solvan::objects::OleCheck(users->get_Values(solvan::oleauto::Variant("bob"), &kept));
  EXPECT_EQ(solvan::dataprotect::Unprotect(solvan::oleauto::VariantToString(kept)), std::optional<std::string>(kToken));
}

}  // namespace
