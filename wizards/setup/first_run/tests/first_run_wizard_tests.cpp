// The first-run wizard through the real runner and the scripted host, in a
// test installation: an https portal on 127.0.0.1, the real global-properties
// store, the user's folders from a user-dirs file of the test's own, a test
// template, file-backed tuner folders, and the TV setup wizard to hand over to.
#include <dlfcn.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "foundation/text_utils.h"
#include "foundation/xml/configuration.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/process/child_process.h"
#include "platform/ui/desktop_boxes.h"
#include "portal/testing/loopback_portal.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "wizards/setup/testing/scripted_host.h"
#include "wizards/setup/first_run/configuration_writer.h"
#include "wizards/setup/testing/setup_test_base.h"

// GLib replaces its first quark block once GStreamer's names outgrow it and
// never frees the old one.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::testing::TShownStep;
using Strings = std::vector<std::string>;

constexpr char kWizardId[] = "{3B556CFE-E37E-4393-A5C0-7780247A1B45}";
// Line feed comes before carriage return, twice over. Page texts are compared byte for byte, so
// the order matters.
constexpr char kBreak[] = "\n\r\n\r";
// The ampersand would split a query string if it went out bare, so the sign-in test can look for
// it as s3cret%26pass.
constexpr char kPassword[] = "s3cret&pass";
constexpr char kToken[] = "TOKEN-77f1c2";
const std::string kNow = "Now - I will enter my Orvel! ID now.";
// The two spaces after the dash belong to the caption, which is compared as a whole.
const std::string kLater = "Later -  I will enter my Orvel! ID later.";
const std::string kLearnMore = "Learn more - I would like more explanation of this option.";
const std::string kKeepFolders = "No - I keep my files in the default folders.";
const std::string kOtherFolders = "Yes - I want to choose different folders.";
const std::string kSetUpTv = "Yes - I would like to run the TV Setup Wizard now.";
const std::string kLaunch = "Yes, launch Orvel! Hearth for TV now.";
const std::string kSite = "Take me to the Orvel! Hearth for TV website to learn how to connect my TV to my PC.";
const std::string kDesktop = "Take me to my desktop; I will start Orvel! Hearth for TV later.";

// Every placeholder twice, the pictures one first in capitals.
const std::string kTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><menu><menu-item caption=\"Home\">"
    "<plugin-properties><plugin-property name=\"pictures\">[PICTURES-FOLDER]</plugin-property>"
    "<plugin-property name=\"music\">[music-folder]</plugin-property>"
    "<plugin-property name=\"movies\">[movies-folder]</plugin-property>"
    "<plugin-property name=\"again\">[pictures-folder][music-folder][movies-folder]</plugin-property>"
    "</plugin-properties></menu-item></menu></configuration>\n";

// Binary mode keeps carriage returns for the byte-for-byte comparisons. A file that cannot be
// opened gives an empty string, so a check that some text is absent also passes for a missing
// file.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the expected configuration by replacing the first occurrence of each placeholder and
// leaving the repeated ones in the "again" property. The values go in as they are, so a caller
// passes them already escaped, such as &quot; around the pictures folder.
std::string Filled(const std::string& pictures, const std::string& music, const std::string& movies) {
  std::string text = kTemplate;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"[PICTURES-FOLDER]", pictures},
                                 {"[music-folder]", music}, {"[movies-folder]", movies}})
    text.replace(text.find(from), from.size(), to);
  return text;
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// The properties of the menu items of that caption, as the host reads them.
void CollectProperties(IMenuitem* item, const std::string& caption, Properties& out) {
  if (item == nullptr) return;
  // An item's own properties are added before those of its children, so the result follows
  // document order and tests can index into it.
  if (item->Get_Caption() == caption) {
    Properties read = solvan::xml::ReadPluginProperties(item->Get_Pluginproperties().get());
    out.insert(out.end(), read.begin(), read.end());
  }
  ComPtr<IMenuitems> children = item->Get_Menuitems();
  for (int32_t i = 0; children && i < children->GetCount(); ++i) CollectProperties(children->Get_Item(i).get(), caption, out);
}

// Gives an empty list when no item has the caption, so check the size before indexing.
Properties PropertiesOf(const std::string& file, const std::string& caption) {
  Properties out;
  CollectProperties(LoadConfiguration(file)->Get_Menu()->Get_Menuitem().get(), caption, out);
  return out;
}

// xmllint's verdict on the file: its exit code.
int XmlLint(const std::string& file) {
  // With --noout xmllint prints no document, and an exit code of 0 means the file is well-formed
  // XML.
  solvan::process::TChildOptions options{{"xmllint", "--noout", file}};
  options.search_path = true;
  options.idle_priority = false;
  solvan::process::TChildProcess lint(options);
  lint.Wait(-1);
  return lint.ExitCode();
}

// Gives each test a fresh installation and drives the wizard through host_ and runner_. Start
// makes a new run, Run feeds it script lines, and Shown tells which page came up. What the wizard
// did outside its pages is read from the portal's log, the files in data_, the property store and
// opened_.
class FirstRunWizardTest : public solvan::testing::TSetupWizardTestBase {
 protected:
  // The environment, install values and template must be in place before a test calls Start,
  // because the wizard's first page already reports its hits and writes a missing configuration.
  void SetUp() override {
    TSetupWizardTestBase::SetUp();
    home_ = registry_.folder() + "home/";
    fs::create_directories(registry_.folder() + "config");
    std::ofstream(registry_.folder() + "config/user-dirs.dirs")
        << "XDG_PICTURES_DIR=\"$HOME/My Shots\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (registry_.folder() + "config").c_str(), 1);
    // GLib remembers the user folders it has read for the life of the process. Without the reload,
    // folders read before the variables changed would still be used.
    g_reload_user_special_dirs_cache();
    setenv("SOLVAN_TEST_CA_FILE", portal_.CaFile().c_str(), 1);
    // The portal's port is known only at run time, so the install value is written anew for each
    // test.
    SetInstallValue("portal-host", "localhost:" + std::to_string(portal_.Port()));
    std::ofstream(root_ + "configurationo.xml") << kTemplate;
    fs::create_directories(root_ + "tv/graphs");
    InstallStagedWizard(TV_SETUP_WIZARD_FOLDER, "TvSetupWizard");
    const std::string module = InstallStagedWizard(FIRST_RUN_WIZARD_FOLDER, "OrvelSetupWizard");
    // The wizard's own device layer sees no V4L2 card of the machine.
    module_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    using UseIo = std::shared_ptr<solvan::tv::devices::TV4L2Io> (*)(std::shared_ptr<solvan::tv::devices::TV4L2Io>);
    // The function is looked up by its mangled C++ name, so a change to its namespace, name or
    // parameter type makes dlsym return null here rather than fail the build. The runner's later
    // load of the same file shares this copy of the library, and with it the replaced device
    // layer.
    use_io_ = reinterpret_cast<UseIo>(dlsym(module_, "_ZN6solvan2tv7devices9UseV4L2IoESt10shared_ptrINS1_7TV4L2IoEE"));
    ASSERT_NE(use_io_, nullptr) << dlerror();
    // An empty card list hides real hardware. The call returns the layer that was in use, which
    // TearDown puts back.
    before_ = use_io_(std::make_shared<solvan::tv::testing::TTestV4L2>(std::vector<solvan::tv::testing::TTestV4L2Card>{}));
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    // Records each address and reports success, so no browser opens during a test.
    solvan::ui::SetUriOpenerForTesting([this](const std::string& uri) {
      opened_.push_back(uri);
      return true;
    });
    // A successful sign-in answer is a 0 on the first line and the token on the second. Tests
    // replace this reply to have the sign-in refused.
    portal_.Set("/config/pwtoken_get", Reply(std::string("0\n") + kToken));
    // The star takes the place of the random number that differs with each hit.
    portal_.Set("/p/s=97417267/lng=us/rand=*", Reply("<html/>"));
    portal_.Set("/p/s=97417268/lng=us/rand=*", Reply("<html/>"));
  }
  // The order matters: the runner goes first, while the wizard's code is still loaded, then the
  // device layer is put back through a pointer into the library, and only then is the library
  // closed. The opener is cleared because it captured this fixture.
  void TearDown() override {
    runner_.reset();
    solvan::ui::SetUriOpenerForTesting({});
    // SetUp can stop at a failed ASSERT before these pointers are set, and TearDown still runs
    // then.
    if (use_io_ != nullptr) use_io_(before_);
    if (module_ != nullptr) dlclose(module_);
    unsetenv("SOLVAN_TEST_CA_FILE");
    TSetupWizardTestBase::TearDown();
  }

  static TFixture Reply(const std::string& body, int status = 200, int delay_ms = 0) {
    TFixture f;
    f.Body = body;
    f.Status = status;
    f.DelayMs = delay_ms;
    f.ContentType = "text/plain";
    return f;
  }
  void SetInstallValue(const std::string& name, const std::string& value) {
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                     std::string(solvan::files::kInstallKeyPath))
        .SetString(name, value);
  }
  // Before the wizard's module first reads its folders, which it does once.
  void TraceOn() { SetInstallValue("ovtv", std::string(solvan::files::kDebugSwitchWord)); }

  // ---- The installation ----
  std::string Configuration() const { return data_ + "configuration.xml"; }
  // The user-dirs entries have no slash at the end, but the wizard's folders do, so the expected
  // values carry one.
  std::string Pictures() const { return home_ + "My Shots/"; }
  std::string Music() const { return home_ + "Tunes/"; }
  std::string Movies() const { return home_ + "Films/"; }
  // A file-backed tuner with a digital graph for it.
  void AddFileTuner() {
    fs::create_directories(root_ + "tv/streams/a");
    std::ofstream(root_ + "tv/streams/a/506000.ts");
    // The device name here must match the one in a tuner configuration for the card to count as
    // configured, as the hand-over test does with "Solvan File Tuner".
    std::ofstream(root_ + "tv/graphs/file-dvbt.stv-graph")
        << "<graph device=\"Solvan File Tuner\" flags=\"BDA DVB-T\"><device id=\"file-tuner\"/><sink/></graph>";
  }
  void WriteTunerConfig(const std::string& text) { std::ofstream(data_ + "tuner-configuration.xml") << text; }
  // The token the store keeps for the user, unprotected; "" for none.
  Strings StoredUsers(std::string* protected_token = nullptr) {
    // Returns the names of the users that have a stored token. A given protected_token receives
    // the value just as stored, still protected; with several users it ends up with the last
    // one's, and with none it is left unchanged.
    ComPtr<ISolvanGlobalProperties> store = solvan::com::CreateComObject<ISolvanGlobalProperties>(CLSID_GlobalProperties);
    ComPtr<ISolvanItem> values;
    OleCheck(store->GetValues("orvel-base.login-tokens", values.put()));
    int32_t count = 0;
    // The store may give no item at all when nothing was kept under the property; that counts as
    // zero users.
    if (values) OleCheck(values->get_Count(&count));
    Strings users;
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant value;
      OleCheck(values->get_Names(i, &name));
      OleCheck(values->get_Values(Variant(i), &value));
      users.push_back(name);
      if (protected_token) *protected_token = solvan::oleauto::VariantToString(value);
    }
    return users;
  }
  // Picks the click-tracking requests out of the portal's log in the order they are logged, so
  // sign-in requests do not disturb the counts.
  Strings Hits() const {
    Strings out;
    for (const auto& r : portal_.Log())
      if (r.Path.rfind("/p/", 0) == 0) out.push_back(r.Path);
    return out;
  }

  // ---- The run ----
  void Start() {
    // The old runner is released before its host is replaced, since it was created with a bare
    // pointer to that host.
    runner_.reset();
    host_ = std::make_unique<solvan::testing::TScriptedWizardHost>(journal_);
    runner_ = CreateWizardRunner(host_.get(), kWizardId, plugins_);
  }
  void Run(const std::string& script) { host_->Run(*runner_, script); }
  // The caption must be the full text of a choice; an empty one leaves the page with nothing
  // chosen.
  void ChooseNext(const std::string& caption) { Run("choose " + caption + "\nnext"); }
  const TShownStep& Shown() const { return host_->Shown(); }
  std::string Name() const { return Shown().Name; }
  // From the first page through the sign-in with that password.
  void SignIn(const std::string& password) {
    Start();
    Run("next");
    ChooseNext(kNow);
    // A failed ASSERT leaves only this helper, not the test that called it, so callers check the
    // page they arrive at themselves.
    ASSERT_EQ(Name(), "enter-oid");
    Run("type bob\npassword " + password + "\nnext");
  }
  // From the first page past the ID and the folders.
  void ToCards() {
    // Starts a new run each time, so a test can call it again after changing files. It ends on
    // no-cards or some-cards, or on uh-oh when the configuration could not be written.
    Start();
    Run("next");
    ChooseNext(kLater);
    ChooseNext(kKeepFolders);
  }

  TLoopbackPortal portal_{true};
  std::string home_;
  std::unique_ptr<solvan::testing::TScriptedWizardHost> host_;
  std::unique_ptr<IWizardRunner> runner_;
  void* module_ = nullptr;
  std::shared_ptr<solvan::tv::devices::TV4L2Io> (*use_io_)(std::shared_ptr<solvan::tv::devices::TV4L2Io>) = nullptr;
  std::shared_ptr<solvan::tv::devices::TV4L2Io> before_;
  Strings opened_;
};

// Each case changes one condition of the first page. The second hit goes out only after the first
// succeeded, which gives 2 hits normally, 1 when the first is refused or late, and 0 with an empty
// portal host. The configuration is expected in all of them, so a failing portal must not hold it
// up.
TEST_F(FirstRunWizardTest, TheFirstPageWritesAMissingConfigurationAndReportsTwoHits) {
  struct Case {
    const char* name;
    const char* existing;  // null: none
    TFixture first_hit;
    const char* portal_host;
    size_t hits;
    bool data_folder;  // false: the main program has not made it yet
  };
  // The late answer takes 4000 ms, twice the 2 s a hit may last. Its request is still logged, so
  // that case counts one hit.
  const Case cases[] = {
      {"no configuration", nullptr, Reply("<html/>"), nullptr, 2, true},
      {"an existing configuration", "<configuration>mine</configuration>\r\n", Reply("<html/>"), nullptr, 2, true},
      {"a first hit answered 404", nullptr, Reply("", 404), nullptr, 1, true},
      {"a first hit answered too late", nullptr, Reply("<html/>", 200, 4000), nullptr, 1, true},
      {"no portal", nullptr, Reply("<html/>"), "", 0, true},
      {"no data folder yet", nullptr, Reply("<html/>"), nullptr, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Configuration());
    if (!c.data_folder) fs::remove_all(data_);
    if (c.existing) std::ofstream(Configuration(), std::ios::binary) << c.existing;
    // Set in each round, as the 404 or the delay of one case would otherwise carry over into the
    // next.
    portal_.Set("/p/s=97417267/lng=us/rand=*", c.first_hit);
    if (c.portal_host) SetInstallValue("portal-host", c.portal_host);
    portal_.ClearLog();
    Start();
    ASSERT_EQ(Name(), "start");
    EXPECT_EQ(Shown().Title, "Personalizing Orvel! Hearth for TV");
    // Looking backwards from position 0 can match only at the very start, so this is a prefix
    // test. The list's first bullet must follow the break directly.
    EXPECT_EQ(Shown().Help.rfind(std::string("All of these steps are optional:") + kBreak + "\u2022 ", 0), 0u);
    const std::string last = "Click Next to get started.";
    EXPECT_EQ(Shown().Help.substr(Shown().Help.size() - last.size()), last);
    // An existing file must survive unchanged, down to its carriage return. In a new one only the
    // pictures folder stands in quotes, written as &quot;, because that entry is a list.
    EXPECT_EQ(FileBytes(Configuration()), c.existing ? std::string(c.existing)
                                                     : Filled("&quot;" + Pictures() + "&quot;", Music(), Movies()));
    const Strings hits = Hits();
    ASSERT_EQ(hits.size(), c.hits);
    const std::regex hit("/p/s=(97417267|97417268)/lng=us/rand=([0-9]+)");
    for (size_t i = 0; i < hits.size(); ++i) {
      std::smatch m;
      // Stops the test on a mismatch, because the groups read below exist only after a match.
      ASSERT_TRUE(std::regex_match(hits[i], m, hit)) << hits[i];
      EXPECT_EQ(m[1], i == 0 ? "97417267" : "97417268");
      EXPECT_LE(std::stoi(m[2]), 333332);
    }
    // Undoes the empty host of the "no portal" case before the next round.
    SetInstallValue("portal-host", "localhost:" + std::to_string(portal_.Port()));
  }
  // The folders are made for the user when the desktop names them.
  for (const std::string& folder : {Pictures(), Music(), Movies()}) EXPECT_TRUE(fs::is_directory(folder)) << folder;
}

// Follows the token through one run: after the sign-in it is held only in memory, and Next on the
// folders page writes it to the store.
TEST_F(FirstRunWizardTest, TheTokenIsStoredProtectedOnlyOnTheWayToTheCards) {
  SignIn(kPassword);
  ASSERT_EQ(Name(), "folders");
  const auto log = portal_.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Path, "/config/pwtoken_get");
  EXPECT_NE(log.back().Query.find("login=bob&passwd=s3cret%26pass"), std::string::npos) << log.back().Query;
  // The sign-in alone leaves the store empty; a user who gives up on this page leaves no token
  // behind.
  EXPECT_EQ(StoredUsers(), Strings{});
  // The folders page names the user's own folders.
  EXPECT_NE(Shown().Help.find("\"" + Pictures() + "\""), std::string::npos) << Shown().Help;
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{kKeepFolders});
  ChooseNext(kKeepFolders);
  EXPECT_EQ(Name(), "no-cards");
  std::string stored;
  EXPECT_EQ(StoredUsers(&stored), Strings{"bob"});
  // The stored value starts with the mark of the protected form, and the next check turns it back
  // into the token.
  EXPECT_EQ(stored.rfind("SP1:", 0), 0u) << stored;
  EXPECT_EQ(solvan::dataprotect::Unprotect(stored), std::optional<std::string>(kToken));
  const std::string file = FileBytes(data_ + "global-properties");
  // The user name is kept readable. Finding it also shows that the file was really read, without
  // which the missing token below would prove nothing.
  EXPECT_NE(file.find("bob"), std::string::npos);
  EXPECT_EQ(file.find(kToken), std::string::npos);
}

TEST_F(FirstRunWizardTest, AFailedOrSkippedSignInStoresNothing) {
  // Refused: the failure page, Next goes on to the folders without a user.
  portal_.Set("/config/pwtoken_get", Reply("1"));
  // A body of "1" without a second line is a refusal, although the HTTP status is still 200.
  SignIn(kPassword);
  ASSERT_EQ(Name(), "sign-in-failed");
  EXPECT_EQ(Shown().Title, "Unable to sign in");
  EXPECT_EQ(Shown().Help, std::string("There was a problem signing you into Orvel!") + kBreak +
                              "You can click Back to try again or continue the wizard without entering your Orvel! ID");
  Run("next");
  ASSERT_EQ(Name(), "folders");
  ChooseNext(kKeepFolders);
  EXPECT_EQ(Name(), "no-cards");
  EXPECT_EQ(StoredUsers(), Strings{});

  // Back to the ID page and Next signs in again, now with a token.
  SignIn(kPassword);
  ASSERT_EQ(Name(), "sign-in-failed");
  portal_.Set("/config/pwtoken_get", Reply(std::string("0\n") + kToken));
  // With the log emptied here, the single entry expected below is the new sign-in, which shows
  // that Next after Back asks the portal again.
  portal_.ClearLog();
  Run("back");
  ASSERT_EQ(Name(), "enter-oid");
  Run("type bob\npassword " + std::string(kPassword) + "\nnext");
  EXPECT_EQ(Name(), "folders");
  EXPECT_EQ(portal_.Log().size(), 1u);

  // Later: no ID, nothing stored.
  fs::remove(data_ + "global-properties");
  // The store file was removed first, so a user found now could come only from this run, which
  // skips the ID.
  ToCards();
  EXPECT_EQ(Name(), "no-cards");
  EXPECT_EQ(StoredUsers(), Strings{});
}

TEST_F(FirstRunWizardTest, AChoicePageWantsAChoiceAndLearnMoreComesBack) {
  Start();
  Run("next");
  ASSERT_EQ(Name(), "now-or-later");
  EXPECT_EQ(Shown().Captions(), (Strings{kNow, kLater, kLearnMore}));
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{kNow});
  // The empty caption clears the preselected choice, and Next must then stay on the page.
  Run("choose \nnext");
  // Asks for the step the host is on now rather than the last one recorded as shown.
  EXPECT_EQ(host_->Current()->Name(), "now-or-later");
  ChooseNext(kLearnMore);
  EXPECT_EQ(Name(), "learn-more");
  Run("next");
  EXPECT_EQ(Name(), "learn-even-more");
  // The explanation pages lead back to the question by Next, so the user still has to choose now
  // or later.
  Run("next");
  EXPECT_EQ(Name(), "now-or-later");
}

TEST_F(FirstRunWizardTest, ChosenFoldersGoIntoTheConfigurationEscaped) {
  // Each folder as the user names it; the file stays well-formed and the
  // host reads the three back.
  ToCards();
  // This first run has already written a configuration with the default folders. The later
  // comparison therefore shows that choosing folders replaces an existing file, which the first
  // page alone would leave in place.
  const std::string before = FileBytes(Configuration());
  Start();
  Run("next");
  ChooseNext(kLater);
  ChooseNext(kOtherFolders);
  ASSERT_EQ(Name(), "pictures");
  EXPECT_EQ(Shown().Type, 6);
  EXPECT_EQ(Shown().Title, "Where do you keep your photos?");
  EXPECT_EQ(Shown().Property("pics").Caption, "Select your photos folder");
  EXPECT_EQ(Shown().Property("pics").Value, Pictures());
  // The three names hold a double quote, an ampersand and angle brackets in turn, the characters
  // that would break the quoted list or the XML if written bare.
  Run("type /media/say \"hi\"/\nnext");
  ASSERT_EQ(Name(), "music");
  EXPECT_EQ(Shown().Property("music").Value, Music());
  Run("type /media/Rock & Roll/\nnext");
  ASSERT_EQ(Name(), "movies");
  EXPECT_EQ(Shown().Property("movies").Value, Movies());
  Run("type /media/a<b>/\nnext");
  EXPECT_EQ(Name(), "no-cards");
  EXPECT_NE(FileBytes(Configuration()), before);
  EXPECT_EQ(XmlLint(Configuration()), 0);
  const Properties read = PropertiesOf(Configuration(), "Home");
  ASSERT_EQ(read.size(), 4u);
  // The pictures entry is a quoted list, so it is split before comparing. One folder must come
  // back, with the quotes in its name intact.
  EXPECT_EQ(solvan::text::SplitCommaText(read[0].second), Strings{"/media/say \"hi\"/"}) << read[0].second;
  EXPECT_EQ(read[1].second, "/media/Rock & Roll/");
  EXPECT_EQ(read[2].second, "/media/a<b>/");
  // Only the first occurrence of each placeholder is filled, whatever its case: the one in
  // capitals was replaced, and the later one in small letters stays as text.
  EXPECT_EQ(read[3].second, "[pictures-folder][music-folder][movies-folder]");
}

TEST_F(FirstRunWizardTest, AConfigurationThatCannotBeWrittenLeavesTheOldOne) {
  const std::string old = "<configuration>the user's own</configuration>\r\n";
  // Each breakage pairs with the message at the same index: the missing template first, then the
  // new file that cannot be written.
  const std::function<void()> breakages[] = {
      [&] { fs::remove(root_ + "configurationo.xml"); },
      // A folder where the new file would go: permissions do not hold back
      // the super-user.
      [&] { fs::create_directories(Configuration() + ".new"); },
  };
  const char* messages[] = {"SOLVAN:ORVEL WIZARD:The configuration template \"", "SOLVAN:ORVEL WIZARD:Unable to write \""};
  TraceOn();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Each round first restores the template, clears the blocking folder and rewrites the old
    // configuration, so exactly one thing is broken at a time.
    std::ofstream(root_ + "configurationo.xml") << kTemplate;
    fs::remove_all(Configuration() + ".new");
    std::ofstream(Configuration(), std::ios::binary) << old;
    breakages[i]();
    ::testing::internal::CaptureStderr();
    // The configuration is written on Next from the folders page, so the run ends on the failure
    // page instead of a card page.
    ToCards();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(Name(), "uh-oh");
    EXPECT_EQ(Shown().Title, "Uh-oh!");
    EXPECT_EQ(Shown().Help, "There was a problem saving the configuration.");
    EXPECT_EQ(Shown().Buttons, 8);
    EXPECT_NE(trace.find(messages[i]), std::string::npos) << trace;
    // The new text goes to a separate .new file first, so a failure there leaves the user's
    // configuration byte for byte as it was.
    EXPECT_EQ(FileBytes(Configuration()), old);
  }
}

TEST_F(FirstRunWizardTest, TheCardsDecideOnTheHandOverToTheTvSetupWizard) {
  // No card at all.
  ToCards();
  ASSERT_EQ(Name(), "no-cards");
  EXPECT_EQ(Shown().Title, "No TV tuner card detected");
  // The site's address is built from the portal-host install value, port included.
  const std::string site = "https://localhost:" + std::to_string(portal_.Port()) + "/hearth/tv";
  EXPECT_NE(Shown().Help.find(kBreak + site + kBreak), std::string::npos) << Shown().Help;
  Run("next");
  EXPECT_EQ(Name(), "el-fin");

  // Every card configured, and a tuner configuration that does not load.
  AddFileTuner();
  // Both texts lead to the page for no cards: in the first the only tuner already has a graph, and
  // the second is cut off and cannot be loaded. The wizard must leave either file exactly as it
  // found it.
  for (const char* config :
       {"<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" instance=\"0\" graph=\"file-dvbt\" "
        "id=\"file-tuner\"><tuner-properties/></tuner></group></tuner-config>",
        "<tuner-config><group"}) {
    SCOPED_TRACE(config);
    WriteTunerConfig(config);
    ToCards();
    EXPECT_EQ(Name(), "no-cards");
    EXPECT_EQ(FileBytes(data_ + "tuner-configuration.xml"), config);
  }

  // A card waiting: the TV setup wizard takes over in the same run.
  fs::remove(data_ + "tuner-configuration.xml");
  // With the tuner configuration gone, the same file tuner now counts as waiting to be set up.
  ToCards();
  ASSERT_EQ(Name(), "some-cards");
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{"No - I will do this later."});
  EXPECT_FALSE(fs::exists(data_ + "tuner-configuration.xml"));
  ChooseNext(kSetUpTv);
  // Both wizards call their first page "start", so only the title tells that the TV setup wizard
  // has taken over.
  EXPECT_EQ(Name(), "start");
  EXPECT_EQ(Shown().Title, "Welcome to the TV Setup Wizard of Orvel Hearth for TV");
}

TEST_F(FirstRunWizardTest, FinishLaunchesTheProgramOrOpensTheSiteAsChosen) {
  const std::string launched = root_ + "launched.txt";
  std::ofstream(root_ + "OVTV") << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$#\" >> launched.part\n"
                                   "mv launched.part launched.txt\n";
  fs::permissions(root_ + "OVTV", fs::perms::owner_all);
  // Each finish ends a run, so every choice needs a new one. No tuner is installed in this test,
  // and one Next from the no-cards page reaches the last page.
  auto to_last_page = [&] {
    ToCards();
    Run("next");
    ASSERT_EQ(Name(), "el-fin");
  };
  to_last_page();
  EXPECT_EQ(Shown().Title, "Thank you!");
  EXPECT_EQ(Shown().Buttons, 8);
  EXPECT_EQ(Shown().Captions(), (Strings{kLaunch, kSite, kDesktop}));
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{kLaunch});
  EXPECT_EQ(Shown().Choice(kLaunch).Value("launch"), "yes");
  EXPECT_EQ(Shown().Choice(kSite).Value("site"), "yes");
  // Finishing with the desktop choice, or with nothing chosen, must neither open the site nor
  // start the program.
  for (const std::string& choice : {kDesktop, std::string()}) {
    to_last_page();
    Run("choose " + choice + "\nfinish");
  }
  to_last_page();
  Run("choose " + kSite + "\nfinish");
  // Exactly one address in the list also shows that the two finishes before this one opened
  // nothing.
  EXPECT_EQ(opened_, Strings{"https://localhost:" + std::to_string(portal_.Port()) + "/hearth/tv"});
  EXPECT_FALSE(fs::exists(launched));
  // Nothing else was started: a start now is the file's only one.
  to_last_page();
  // No choice is made here, so the preselected launch takes effect.
  Run("finish");
  // The program runs on its own after the wizard finishes, so its file is awaited in steps of 10
  // ms, 3000 at most, or about 30 s.
  for (int i = 0; i < 3000 && !fs::exists(launched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(launched));
  // The parent path of a folder name with a slash at its end is the same folder without the slash,
  // which is how the shell reports it. The 0 says that no arguments were passed.
  EXPECT_EQ(FileBytes(launched), fs::path(root_).parent_path().string() + "\n0\n");
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(FirstRunWizardTest, AWholeRunSetsUpUserAndTunerAndKeepsNoSecretInClear) {
  // The trace is switched on so that its output can be searched for secrets as well; this has to
  // come before the first Start.
  TraceOn();
  AddFileTuner();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // A refused sign-in and a good one, the folders, the hand-over, the card
  // added by the TV setup wizard.
  portal_.Set("/config/pwtoken_get", Reply(std::string("1\n") + kPassword));
  SignIn(kPassword);
  ASSERT_EQ(Name(), "sign-in-failed");
  portal_.Set("/config/pwtoken_get", Reply(std::string("0\n") + kToken));
  Run("back\ntype bob\npassword " + std::string(kPassword) + "\nnext");
  ASSERT_EQ(Name(), "folders");
  ChooseNext(kKeepFolders);
  ASSERT_EQ(Name(), "some-cards");
  // From here the choices belong to the TV setup wizard, which continues in the same runner and
  // host.
  ChooseNext(kSetUpTv);
  ChooseNext("Configure TV tuner cards (required to watch or record TV).");
  ChooseNext("Add an available TV tuner card");
  ChooseNext("file-dvbt");
  ASSERT_EQ(Name(), "device-config-done");
  ChooseNext("All done");
  Run("choose No thanks - I will launch it later\nfinish");
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // Without this message the trace might have been off, and the search for secrets would pass with
  // nothing to search.
  EXPECT_NE(output.find("get token failed"), std::string::npos) << "the trace was on";
  std::string texts = output;
  // Gathers everything a user or a later reader could see: page texts, choice values, the journal,
  // the property store, the configuration and the logs. Neither secret may occur in any of it.
  for (const TShownStep& step : host_->Steps()) {
    texts += step.Title + step.Help;
    for (const auto& c : step.Choices)
      for (const auto& [name, value] : c.Values) texts += value;
  }
  texts += FileBytes(journal_) + FileBytes(data_ + "global-properties") + FileBytes(Configuration());
  for (const auto& entry : fs::recursive_directory_iterator(data_ + "logs")) texts += FileBytes(entry.path());
  for (const char* secret : {kPassword, kToken}) EXPECT_EQ(texts.find(secret), std::string::npos) << secret;
  std::string stored;
  EXPECT_EQ(StoredUsers(&stored), Strings{"bob"});
  EXPECT_EQ(solvan::dataprotect::Unprotect(stored), std::optional<std::string>(kToken));
  // Index 1 is the music folder, the second property in the test template.
  EXPECT_EQ(PropertiesOf(Configuration(), "Home")[1].second, Music());
  EXPECT_NE(FileBytes(data_ + "tuner-configuration.xml").find("graph=\"file-dvbt\""), std::string::npos);
}

TEST(FirstRunTemplate, TheStagedTemplateIsTheMainOneWithBarePlaceholdersAndLoads) {
  // The pictures entry is a quoted list in the main template; the wizard
  // quotes it itself.
  std::string main = FileBytes(MAIN_TEMPLATE);
  const std::string quoted = "\"[pictures-folder]\"";
  ASSERT_NE(main.find(quoted), std::string::npos);
  // With these two quotes taken away the templates must agree byte for byte, so an edit to the
  // main template has to reach the staged one too.
  main.replace(main.find(quoted), quoted.size(), "[pictures-folder]");
  const std::string staged = FileBytes(STAGED_TEMPLATE);
  EXPECT_EQ(staged, main);

  // This test does not use the fixture, so it brings its own registry, type library and folder.
  solvan::registry::ScopedTestRegistry registry;
  solvan::objects::UseSuiteTypeLibraryFile(std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
  solvan::testing::TempFolder folder;
  const std::string file = folder.File("configuration.xml");
  // The unnamed stream closes at the end of the statement, so the file is complete before xmllint
  // and the loader read it.
  std::ofstream(file) << solvan::wizards::FillConfigurationTemplate(staged, {"/p & q/", "/m/", "/v/"});
  EXPECT_EQ(XmlLint(file), 0);
  // The ampersand is escaped in the file and comes back plain, while the quotes added by the
  // filling remain part of the value.
  EXPECT_EQ(PropertiesOf(file, "Pictures"), (Properties{{"root-folders", "\"/p & q/\""}}));
  const Properties music = PropertiesOf(file, "Music folders"), videos = PropertiesOf(file, "Video folders");
  // These entries are searched for rather than compared as a whole, so the items may carry other
  // properties too.
  EXPECT_NE(std::find(music.begin(), music.end(), std::pair<std::string, std::string>{"root-folder", "/m/"}),
            music.end());
  EXPECT_NE(std::find(videos.begin(), videos.end(), std::pair<std::string, std::string>{"root-folder", "/v/"}),
            videos.end());
}

}  // namespace
