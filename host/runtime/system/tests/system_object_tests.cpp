/*
 * Tests the system object a plug-in talks to, together with the services behind it. A TPlugin
 * record with handle 12 is wired to a queue that keeps posted messages and to a fake main object
 * that logs its calls; a test then calls the object through its COM interface and compares the
 * posts, logged calls or returned items. The install folders point into one temporary folder
 * shared by the whole run, so files left by one test stay visible to later ones. Tests of state
 * files, timers and users set up a description, a fake clock or a user name before the call they
 * check.
 */
#include "host/runtime/system/system_object.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "host/runtime/system/system_services.h"
#include "interfaces/library.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/bus_test_env.h"
#include "testing/temp_folder.h"
#include "testing/timer_fakes.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::xml::LoadPlugindescription;
using solvan::text::SameAsciiText;
using solvan::text::SplitCommaText;
using solvan::files::kInstallKeyPath;
using solvan::bus::MessageValueText;
using solvan::system::ExpandSystemText;
using solvan::system::SaveStateFile;
using solvan::system::StateFileNameFor;

namespace fs = std::filesystem;

namespace {

// The install folders live in a temporary registry for the whole run: they
// are read once per process.
class FoldersEnvironment : public ::testing::Environment {
 public:
  // The registry values have to be in place before any test asks for an install folder, because
  // later changes would not be seen. Only "data" is created here; "plugins" appears when a test
  // first writes a description below it.
  void SetUp() override {
    registry_ = std::make_unique<ScopedTestRegistry>();
    Root() = registry_->folder();
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("root", Root() + "root/");
    key.SetString("plugins", Root() + "plugins/");
    key.SetString("data", Root() + "data/");
    key.SetString("library", Root() + "library/");
    fs::create_directories(Root() + "data");
  }
  void TearDown() override { registry_.reset(); }
  // Empty until SetUp has run, so it can be used in test bodies but not in static initialisers.
  // Paths are built by plain joining, which relies on the text ending with a separator.
  static std::string& Root() {
    static std::string root;
    return root;
  }

 private:
  std::unique_ptr<ScopedTestRegistry> registry_;
};
// Runs during static initialisation, ahead of the tests. GoogleTest takes ownership of the
// environment and deletes it, so nothing here may do so.
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new FoldersEnvironment);

// Creates missing parent folders first, as a stream does not. Binary mode keeps CR LF and LF
// exactly as given, which the state file tests depend on, and the temporary stream is closed at
// the end of the statement, so the file is complete for the next reader.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Asks with an empty Variant as the default, so a missing name is read as that default's text
// instead of raising an error.
std::string ItemText(ISolvanItem* item, const std::string& name) {
  Variant v;
  OleCheck(item->GetValueDef(name, Variant(), &v));
  return MessageValueText(v);
}

// Keeps the item's own order, so the comparisons built on it check the order of the keys as well
// as their presence.
std::vector<std::string> Names(ISolvanItem* item) {
  int32_t n = 0;
  OleCheck(item->get_Count(&n));
  std::vector<std::string> out(n);
  for (int32_t i = 0; i < n; ++i) OleCheck(item->get_Names(i, &out[i]));
  return out;
}

int32_t CountOf(ISolvanItemList* list) {
  int32_t n = 0;
  OleCheck(list->get_Count(&n));
  return n;
}

ComPtr<ISolvanItem> At(ISolvanItemList* list, int32_t i) {
  ComPtr<ISolvanItem> item;
  OleCheck(list->get_Items(i, item.put()));
  return item;
}

// The main object as a record sees it: notes each call, answers as set up.
class TFakeInternal : public TRefCounted<IInternalSystem> {
 public:
  void CreateScreen(int32_t owner, const std::string& name, ISolvanItem*, ISolvanScreen** screen) override {
    calls.push_back("screen " + std::to_string(owner) + " " + name);
    *screen = nullptr;
  }
  void CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem*, double w, double h,
                         const std::string& ha, const std::string& va, ISolvanScreen** screen) override {
    // A stream prints 0.5 and 300 as "0.5" and "300", where std::to_string would give "0.500000"
    // and "300.000000".
    std::ostringstream s;
    s << "popup " << owner << " " << name << " " << w << " " << h << " " << ha << " " << va;
    calls.push_back(s.str());
    *screen = nullptr;
  }
  void GetConfigurationFile(std::string* path) override { *path = "/cfg.xml"; }
  void LaunchMenuItem(int32_t id, const std::string& pin, ISolvanItem* parameters) override {
    // The blank after the id is written even when the pin is empty, so a launch without pin or
    // parameters is logged as "launch 31 " with a trailing blank. With parameters, only their
    // value "p" is added.
    calls.push_back("launch " + std::to_string(id) + " " + pin + (parameters ? " " + ItemText(parameters, "p") : ""));
  }
  void GetUsers(ISolvanItemList** users) override { CopyToOut(TSolvanItemList::Create(), users); }
  void Login(const std::string& name) override { user = name; }
  void Logout() override { user.clear(); }
  void GetCurrentUser(std::string* name) override { *name = user; }
  void FindSoundFile(const std::string& name, std::string* path) override { *path = "/sounds/" + name; }
  void GetAppVersion(std::string* version) override { *version = "4.2"; }
  void GetThemeID(std::string* id) override { *id = theme; }
  void SetThemeID(const std::string& id) override {
    // Stands for a main object that fails by exception; the system object has to turn it into a
    // failed HRESULT before it reaches the plug-in.
    if (id == "broken") throw std::runtime_error("No theme \"broken\"");
    theme = id;
  }
  void LaunchPlugin(const std::string& id, ISolvanItem*) override { calls.push_back("plugin " + id); }
  // Fills all five values and then returns whatever result the test has chosen, so a failure code
  // can be tried without an exception.
  HRESULT GetMainWindow(int32_t* w, int32_t* l, int32_t* t, int32_t* wd, int32_t* h) override {
    *w = 9, *l = 1, *t = 2, *wd = 3, *h = 4;
    return window_result;
  }
  void GetThemeFolder(std::string* folder) override { *folder = "/themes/blue/"; }
  void FlushImageCache(const std::string& source) override { calls.push_back("flush " + source); }
  void GetNamedItem(const std::string& name, ISolvanItem** item) override {
    // Logged exactly as received, which lets a test see that the letter case of the name was not
    // changed on the way.
    calls.push_back("named " + name);
    ComPtr<ISolvanItem> answer(TDictionary::CreateCounted());
    if (SameAsciiText(name, "command-line")) OleCheck(answer->put_Values(Variant("debug"), Variant("1")));
    CopyToOut(std::move(answer), item);
  }

  std::vector<std::string> calls;
  std::string user, theme = "default";
  HRESULT window_result = S_OK;
};

// The record owns the connections to the queue and the main object, and the system object is
// reached through the record. Tests change the fake's user or result fields directly to play a
// different situation.
class SystemTest : public BusTest {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base class's one of the same name, so the base set-up runs only
    // because it is called here.
    BusTest::SetUpTestSuite();
    TSystem::Install();
  }

  SystemTest() : queue(MakeCom<TKeepingQueue>()), internal(MakeCom<TFakeInternal>()) {
    record = std::make_unique<TPlugin>("Player");
    record->Queue = ComPtr<IMessageQueue>(queue.get());
    record->InternalSystem = ComPtr<IInternalSystem>(internal.get());
    // 12 is the number to look for in expectations: the source of posted messages, the owner of
    // screens, the target of timer messages and the number in log lines.
    record->SetHandle(12);
    system = static_cast<TSystem*>(record->SystemObject());
  }

  // Posted messages hold the queue that holds them.
  ~SystemTest() override {
    // The record goes first, so a message posted while it is being torn down would still be
    // removed by the clear that follows. Without that clear, queue and messages would keep each
    // other alive.
    record.reset();
    queue->posted.clear();
  }

  ISolvanSystem* sys() { return system; }

  // A description with plug-in id {1} in its own folder.
  void Describe(const std::string& id = "{1}") {
    // The path is the same for every call, so a later description overwrites the earlier one. The
    // id becomes part of the state file's name, which is why tests that write state pass an id of
    // their own: they share one data folder.
    std::string path = FoldersEnvironment::Root() + "plugins/player/player.plugin";
    WriteFile(path, "<plugin-description><plugin-name>Player</plugin-name><plugin-id>" + id +
                        "</plugin-id></plugin-description>");
    record->Description = LoadPlugindescription(path);
  }

  // A menu item 26 whose children test the permissions.
  void FromMenu() {
    // Four children cover the cases: 30 is disabled, 31 has no permissions at all, 32 is closed to
    // everyone and 33 is closed to everyone but Ann.
    std::string path = FoldersEnvironment::Root() + "menu.xml";
    WriteFile(path,
              "<configuration><menu><menu-item id=\"26\" caption=\"Music\" image=\"m.png\"><menu-items>"
              "<menu-item id=\"30\" caption=\"Hidden\"><permissions enabled=\"FALSE\"/></menu-item>"
              "<menu-item id=\"31\" caption=\"Albums\" sound=\"s\" description=\"d\"/>"
              "<menu-item id=\"32\" caption=\"Private\"><permissions everyone=\"false\"/></menu-item>"
              "<menu-item id=\"33\" caption=\"Ann's\"><permissions everyone=\"False\"><grant>Ann</grant>"
              "</permissions></menu-item>"
              "</menu-items></menu-item></menu></configuration>");
    config = LoadConfiguration(path);
    record->MenuItem = config->Get_Menu()->Get_Menuitem();
  }

  // Gives each message as "subject@target", for example "timer.poll@12". It pairs the two lists by
  // index, so a test that clears the posted messages and posts again must clear the targets too,
  // or new messages are shown with old targets.
  std::vector<std::string> Posted() {
    std::vector<std::string> out;
    for (size_t i = 0; i < queue->posted.size(); ++i) {
      std::string subject;
      OleCheck(queue->posted[i]->get_Subject(&subject));
      out.push_back(subject + "@" + std::to_string(queue->targets[i]));
    }
    return out;
  }

  std::vector<std::string> Captions(ISolvanItemList* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < CountOf(list); ++i) out.push_back(ItemText(At(list, i).get(), "caption"));
    return out;
  }

  ComPtr<TKeepingQueue> queue;
  ComPtr<TFakeInternal> internal;
  ComPtr<IConfiguration> config;
  // Timers use this clock when a test says so; it outlives the record.
  TManualTimers fake{LocalDayAt(1700000000000, 0, 10)};
  std::unique_ptr<TPlugin> record;
  // A borrowed pointer without a reference of its own. Once the record is reset it may be used
  // only while the test holds a ComPtr to the same object.
  TSystem* system;
};

// ---- The object and the record rule ----

TEST_F(SystemTest, SubjectMasksAreStoredLowerCaseOnce) {
  OleCheck(sys()->AddSubjectMask("Music.*"));
  // Differs from the first mask in letter case only; since masks are lower-cased before they are
  // compared, it adds nothing and the count stays at 1.
  OleCheck(sys()->AddSubjectMask("MUSIC.*"));
  ASSERT_EQ(system->SubjectMasks().Count(), 1u);
  EXPECT_EQ(system->SubjectMasks().At(0), "music.*");
  EXPECT_TRUE(system->MatchesMasks("Music.Play"));
  OleCheck(sys()->RemoveSubjectMask("mUsIc.*"));
  EXPECT_EQ(system->SubjectMasks().Count(), 0u);
  // Removing a mask that was never added counts as success, so a plug-in need not track what it
  // has registered.
  EXPECT_EQ(sys()->RemoveSubjectMask("absent"), S_OK);
}

TEST_F(SystemTest, CloseMeSendsOnePluginCloseToTheMainObject) {
  OleCheck(sys()->CloseMe());
  // The second call succeeds but posts nothing, so a plug-in may ask to be closed repeatedly
  // without the main object seeing more than one request.
  OleCheck(sys()->CloseMe());
  EXPECT_EQ(Posted(), std::vector<std::string>({"plugin.close@1"}));
  int32_t source = 0;
  OleCheck(queue->posted[0]->get_SourceHandle(&source));
  EXPECT_EQ(source, 12);
}

// A plug-in may keep its reference longer than the record lives. Each call here must then still
// succeed, give a harmless default and touch neither the queue nor the main object, as the last
// two checks confirm.
TEST_F(SystemTest, WithoutItsRecordTheObjectAnswersEmptyResults) {
  ComPtr<ISolvanSystem> held(sys());
  // Changing the handle just before the record goes shows that the object keeps the latest value
  // itself: 40 can no longer be read from the record.
  record->SetHandle(40);
  record.reset();

  int32_t handle = 0;
  OleCheck(held->get_Handle(&handle));
  EXPECT_EQ(handle, 40);
  ComPtr<ISolvanMessage> message;
  // Success with a null message: callers have to test the pointer, not only the result.
  EXPECT_EQ(held->NewMessage("x", message.put()), S_OK);
  EXPECT_FALSE(message);
  // Filled beforehand, so that an output left untouched would be noticed. The loop below does the
  // same before each getter.
  std::string text = "stale";
  OleCheck(held->Translate("Hello", &text));
  EXPECT_EQ(text, "Hello");
  ComPtr<ISolvanItemList> users;
  OleCheck(held->get_Users(users.put()));
  ASSERT_TRUE(users);
  EXPECT_EQ(CountOf(users.get()), 0);
  ComPtr<ISolvanItem> item;
  OleCheck(held->NewItem(item.put()));
  EXPECT_TRUE(item);
  // A table of member function pointers lets one loop check every text getter; the name is there
  // only to tell which one failed.
  struct TextCase {
    const char* what;
    HRESULT (ISolvanSystem::*get)(std::string*);
  } texts[] = {{"caption", &ISolvanSystem::get_MenuItemCaption}, {"configuration", &ISolvanSystem::get_ConfigurationFile},
               {"user", &ISolvanSystem::get_CurrentUser},         {"version", &ISolvanSystem::get_AppVersion},
               {"theme", &ISolvanSystem::get_ThemeID}};
  for (const TextCase& c : texts) {
    text = "stale";
    EXPECT_EQ((held.get()->*c.get)(&text), S_OK) << c.what;
    EXPECT_EQ(text, "") << c.what;
  }
  OleCheck(held->CloseMe());
  OleCheck(held->Shutdown());
  OleCheck(held->LaunchMenuItem(3, ""));
  ComPtr<ISolvanItem> info;
  OleCheck(held->GetSystemInfo("", info.put()));
  // Just the program values are left. The "plugin-path" and "theme-path" keys, which need the
  // record, are absent.
  EXPECT_EQ(Names(info.get()), std::vector<std::string>({"solvan-version", "solvan-path", "solvan-plugins-path",
                                                          "solvan-library-path", "solvan-data-path"}));
  OleCheck(held->GetSystemInfo("command-line", info.put()));
  EXPECT_EQ(Names(info.get()).size(), 0u);
  VARIANT_BOOL handled = VARIANT_FALSE;
  // The text is a comma list inside a comma list. Splitting it once removes the outer quotes and
  // halves the doubled ones; splitting that again leaves the entry "function=send,a=1,x,osd.show".
  // With no command or test to fail, the rule fires, but there is no record to make a message
  // from.
  OleCheck(held->ExecuteRules("\"\"\"function=send,a=1,x,osd.show\"\"\"", "", nullptr, &handled));
  EXPECT_EQ(handled, VARIANT_TRUE) << "rules are still evaluated";
  int32_t w = -5;
  // One variable serves all five outputs, so a write to any of them would change the -5.
  OleCheck(held->GetMainWindow(&w, &w, &w, &w, &w));
  EXPECT_EQ(w, -5) << "the window values are not set";
  EXPECT_TRUE(queue->posted.empty());
  EXPECT_TRUE(internal->calls.empty());
}

TEST_F(SystemTest, LateBoundCallsMenuLauncherAndInstrumentation) {
  // Calls by name, as a script would, must reach the same methods as the direct interface, both
  // for a method and for a property.
  EXPECT_EQ(CallByName(sys(), "Translate", DISPATCH_METHOD, {Variant("Hi")}).str(), "Hi");
  EXPECT_EQ(VariantToInt32(CallByName(sys(), "Handle", DISPATCH_PROPERTYGET, {})), 12);
  ComPtr<ISolvanInstrumentation> events;
  ASSERT_EQ(sys()->QueryInterface(ISolvanInstrumentation::kIID, reinterpret_cast<void**>(events.put())), S_OK);
  // The two interfaces have different addresses, so a client must use the pointer QueryInterface
  // returned and not cast the system pointer.
  EXPECT_NE(static_cast<void*>(events.get()), static_cast<void*>(sys()));
  ComPtr<ISolvanMenuLauncher> launcher;
  ASSERT_EQ(sys()->QueryInterface(ISolvanMenuLauncher::kIID, reinterpret_cast<void**>(launcher.put())), S_OK);
  auto params = TDictionary::CreateCounted();
  OleCheck(params->put_Values(Variant("p"), Variant("v")));
  OleCheck(launcher->LaunchMenuItemWithData(7, "1234", params.get()));
  EXPECT_EQ(internal->calls, std::vector<std::string>({"launch 7 1234 v"}));
}

// Each request is passed on with the record's handle as owner where one is needed. Login, the
// current user and the sound file are checked by their answers, since the fake does not log them.
TEST_F(SystemTest, ScreenLaunchUserAndThemeRequestsGoToTheInternalSystem) {
  ComPtr<ISolvanScreen> screen;
  OleCheck(sys()->NewScreen("music", nullptr, screen.put()));
  OleCheck(sys()->NewPopupScreen("ask", nullptr, 0.5, 300, "center", "bottom", screen.put()));
  OleCheck(sys()->LaunchPlugin("{P}", nullptr));
  OleCheck(sys()->FlushImageCache(""));
  OleCheck(sys()->Login("ann"));
  std::string text;
  OleCheck(sys()->get_CurrentUser(&text));
  EXPECT_EQ(text, "ann");
  OleCheck(sys()->FindSoundFile("click", &text));
  EXPECT_EQ(text, "/sounds/click");
  EXPECT_EQ(internal->calls, std::vector<std::string>({"screen 12 music", "popup 12 ask 0.5 300 center bottom",
                                                       "plugin {P}", "flush "}));
  // A failure of the main object reaches the plug-in as an error with its message.
  EXPECT_TRUE(FAILED(sys()->put_ThemeID("broken")));
  // A failure code returned by the main object, as opposed to an exception, must reach the plug-in
  // unchanged.
  internal->window_result = E_FAIL;
  int32_t a, b, c, d, e;
  EXPECT_EQ(sys()->GetMainWindow(&a, &b, &c, &d, &e), E_FAIL);
}

TEST_F(SystemTest, DataFeedsAndEmptyPairs) {
  // Without values there is nothing to publish, so no message goes out although the call succeeds.
  OleCheck(sys()->PublishData("now-playing", nullptr));
  EXPECT_TRUE(queue->posted.empty());
  auto values = TDictionary::CreateCounted();
  OleCheck(values->put_Values(Variant("title"), Variant("Song")));
  // The published name uses the same key, so it has to win over a value the plug-in supplies: the
  // message carries "now-playing", not "not this".
  OleCheck(values->put_Values(Variant("data-subject"), Variant("not this")));
  OleCheck(sys()->PublishData("now-playing", values.get()));
  OleCheck(sys()->RequestDataList());
  EXPECT_EQ(Posted(), std::vector<std::string>({"datafeed.publish@0", "datafeed.send-list@0"}));
  EXPECT_EQ(Text(queue->posted[0].get(), "data-subject"), "now-playing");
  EXPECT_EQ(Text(queue->posted[0].get(), "title"), "Song");

  // Non-null dummies show that both outputs are really overwritten with null. They are plain
  // pointers because a ComPtr would try to release the made-up address.
  IUnknown* first = reinterpret_cast<IUnknown*>(1);
  IUnknown* second = reinterpret_cast<IUnknown*>(1);
  OleCheck(sys()->GetEmptyPair(Variant(3), &first, &second));
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
}

TEST_F(SystemTest, DataFolderWithAndWithoutSubFolder) {
  std::string path;
  OleCheck(sys()->GetDataFolder("", &path));
  EXPECT_EQ(path, FoldersEnvironment::Root() + "data/");
  // Both levels are missing at this point, so the call has to create the parent as well. The
  // answer has no trailing slash, unlike the one for the data folder itself.
  OleCheck(sys()->GetDataFolder("cache/images", &path));
  EXPECT_EQ(path, FoldersEnvironment::Root() + "data/cache/images");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(SystemTest, AMediaLibraryThatIsNotRegisteredIsAnErrorResult) {
  ComPtr<ISolvanLibrary> library;
  // The COM error must come back as a result instead of escaping as an exception, with the output
  // left null.
  EXPECT_TRUE(FAILED(sys()->get_MediaLibrary(library.put())));
  EXPECT_FALSE(library);
}

// ---- State files ----

TEST(StateFileNameTest, OnePerPluginOrPerMenuItemAndUser) {
  // The id is written in upper-case hexadecimal with at least three digits: 26 is 1A and becomes
  // "01A", while 0x12abc keeps all five. Without a menu item, id and user are ignored; with one,
  // an empty user still leaves its "{}". Only ASCII letters are raised, so "Zoë" becomes "ZOë".
  struct Case {
    bool menu;
    int32_t id;
    const char* user;
    const char* name;
  } cases[] = {
      {true, 26, "ann", "{1}.{01A}.{ANN}.state"},
      {false, 26, "ann", "{1}.state"},
      {true, 26, "", "{1}.{01A}.{}.state"},
      {true, 0x12abc, "Zoë", "{1}.{12ABC}.{ZOë}.state"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StateFileNameFor("/d/", "{1}", c.menu, c.id, c.user), std::string("/d/state/") + c.name);
  EXPECT_EQ(StateFileNameFor("/d/", "", true, 1, "ann"), "");
}

TEST_F(SystemTest, StateFollowsTheMenuItemAndTheUser) {
  EXPECT_EQ(system->StateFileName(), "") << "no description, no state file";
  Describe();
  EXPECT_EQ(system->StateFileName(), FoldersEnvironment::Root() + "data/state/{1}.state");
  FromMenu();
  // The name is worked out at each call, so the same object moves to another state file as soon as
  // the menu item or the user changes.
  internal->user = "ann";
  EXPECT_EQ(system->StateFileName(), FoldersEnvironment::Root() + "data/state/{1}.{01A}.{ANN}.state");
}

TEST_F(SystemTest, StateValuesComeBackAsTextsWithoutEmptyOnes) {
  Describe("{state-texts}");
  auto state = TDictionary::CreateCounted();
  OleCheck(state->put_Values(Variant("a"), Variant("x")));
  OleCheck(state->put_Values(Variant("b"), Variant("")));
  // The number is written as "5" and its type is not stored, so it returns as a string. The empty
  // "b" is left out, so after loading it cannot be told from a value that was never set.
  OleCheck(state->put_Values(Variant("n"), Variant(int32_t(5))));
  OleCheck(sys()->SaveState(state.get()));
  EXPECT_EQ(solvan::testing::ReadFile(system->StateFileName()), "a=x\r\nn=5\r\n") << "plain values keep the plain form";

  ComPtr<ISolvanItem> back;
  OleCheck(sys()->LoadState(back.put()));
  EXPECT_EQ(Names(back.get()), std::vector<std::string>({"a", "n"}));
  Variant n;
  OleCheck(back->get_Values(Variant("n"), &n));
  EXPECT_EQ(n.vt(), VT_BSTR);
  EXPECT_EQ(n.str(), "5");
}

// The line breaks in "lines" and the "=" in the name "k=v" each force the escaped form for the
// whole file. Every "%" must then be escaped too: "%20" is written as "%2520" and read back as
// "%20". Were it left alone, undoing the escapes could mistake it for a blank.
TEST_F(SystemTest, StateValuesWithEqualsSignsAndLineBreaksRoundTrip) {
  Describe("{state-escapes}");
  auto state = TDictionary::CreateCounted();
  OleCheck(state->put_Values(Variant("pair"), Variant("a=b")));
  OleCheck(state->put_Values(Variant("lines"), Variant("one\r\ntwo")));
  OleCheck(state->put_Values(Variant("k=v"), Variant("50%")));
  OleCheck(state->put_Values(Variant("path"), Variant("C:\\Music\\%20")));
  OleCheck(sys()->SaveState(state.get()));
  ComPtr<ISolvanItem> back;
  OleCheck(sys()->LoadState(back.put()));
  EXPECT_EQ(Names(back.get()), std::vector<std::string>({"pair", "lines", "k=v", "path"}));
  EXPECT_EQ(ItemText(back.get(), "pair"), "a=b");
  EXPECT_EQ(ItemText(back.get(), "lines"), "one\r\ntwo");
  EXPECT_EQ(ItemText(back.get(), "k=v"), "50%");
  EXPECT_EQ(ItemText(back.get(), "path"), "C:\\Music\\%20");
}

TEST_F(SystemTest, OldStateFilesReadAsBefore) {
  Describe("{state-old}");
  // Mixes CR LF, LF and a last line without an end. Lines without "=" or with an empty name are
  // skipped, and a line is split at its first "=", so the address keeps its own "?q=1".
  WriteFile(system->StateFileName(), "url=http://x/a%20b?q=1\r\nurl=second\nno line\n=lost\nlast=%0A");
  ComPtr<ISolvanItem> back;
  OleCheck(sys()->LoadState(back.put()));
  EXPECT_EQ(Names(back.get()), std::vector<std::string>({"url", "last"}));
  EXPECT_EQ(ItemText(back.get(), "url"), "http://x/a%20b?q=1") << "the first line of a name wins";
  EXPECT_EQ(ItemText(back.get(), "last"), "%0A") << "no escapes in a file without the mark";
}

TEST_F(SystemTest, StateThatCannotBeWrittenIsLoggedNotFailed) {
  CapturedLogs logs;
  Describe("{state-blocked}");
  // A plain file where a folder is needed makes creating "blocked/state/" fail.
  WriteFile(FoldersEnvironment::Root() + "blocked", "a file, not a folder");
  auto state = TDictionary::CreateCounted();
  OleCheck(state->put_Values(Variant("a"), Variant("x")));
  std::vector<std::string> lines;
  SaveStateFile(FoldersEnvironment::Root() + "blocked/state/x.state", state.get(),
                [&](const std::string& line) { lines.push_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  // Searching from position 0 and expecting 0 means "starts with". The rest of the line is the
  // system's own error text and is left unchecked.
  EXPECT_EQ(lines[0].rfind("Failed to create state directory \"" + FoldersEnvironment::Root() + "blocked/state/\" : ", 0),
            0u)
      << lines[0];

  // Here the folder can be made and only writing the file fails, which gives the second message.
  // Called through the system object, the line also carries the plug-in's name and handle.
  fs::create_directories(system->StateFileName());  // a folder where the file should go
  EXPECT_EQ(sys()->SaveState(state.get()), S_OK);
  ASSERT_EQ(logs.Main().size(), 1u);
  EXPECT_EQ(logs.Main()[0].rfind("FROM Player (12) : Failed to save state to \"" + system->StateFileName() + "\" : ", 0),
            0u)
      << logs.Main()[0];
  ComPtr<ISolvanItem> back;
  // Loading from the same path, which is a folder, counts as an unreadable file: success and an
  // empty item.
  EXPECT_EQ(sys()->LoadState(back.put()), S_OK);
  EXPECT_EQ(Names(back.get()).size(), 0u);
}

// ---- Menus ----

TEST_F(SystemTest, SubMenuShowsTheChildrenThePermissionsAllow) {
  // With nobody logged in, only the disabled child is left out, so "Private" shows as well. Once a
  // user is known, a closed item needs a grant, and names are compared without regard to case:
  // "ANN" matches the grant "Ann".
  FromMenu();
  struct Case {
    const char* user;
    std::vector<std::string> captions;
  } cases[] = {
      {"", {"Albums", "Private", "Ann's"}},
      {"bob", {"Albums"}},
      {"ANN", {"Albums", "Ann's"}},
  };
  for (const Case& c : cases) {
    internal->user = c.user;
    ComPtr<ISolvanItemList> items;
    OleCheck(sys()->GetSubMenuItems(items.put()));
    EXPECT_EQ(Captions(items.get()), c.captions) << c.user;
  }
  ComPtr<ISolvanItemList> items;
  OleCheck(sys()->GetSubMenuItems(items.put()));
  // The user is still "ANN" from the last case. "Albums" is at index 0 because the disabled child
  // before it is dropped, not listed as a gap.
  ComPtr<ISolvanItem> albums = At(items.get(), 0);
  EXPECT_EQ(Names(albums.get()), std::vector<std::string>({"caption", "image", "menu-item-id", "description", "sound"}));
  Variant id;
  OleCheck(albums->get_Values(Variant("menu-item-id"), &id));
  // The id stays a number, so a plug-in can hand it back to LaunchMenuItem without converting it.
  EXPECT_EQ(id.vt(), VT_I4);
  std::string caption;
  OleCheck(sys()->get_MenuItemCaption(&caption));
  EXPECT_EQ(caption, "Music");

  // Means the first child the user may see: 31 is launched although 30 comes first in the file.
  OleCheck(sys()->LaunchFirstSubMenuItem());
  EXPECT_EQ(internal->calls, std::vector<std::string>({"launch 31 "}));
}

// ---- Command rules ----

// Entries joined by commas, each in double quotes when it holds a comma, a
// blank or a quote: the form rule texts are written in.
std::string CommaText(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) {
    if (!out.empty()) out += ",";
    if (e.find_first_of(", \"") == std::string::npos) {
      out += e;
      continue;
    }
    out += "\"";
    // Doubling the quotes lets an entry be a comma text itself: say "hi" becomes "say ""hi""" and
    // splits back to the original.
    for (char c : e) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += "\"";
  }
  return out;
}

// A rule fires when its conditions hold and it has a function; "command=ok" alone matches but is
// not handled. The last entry of the function is the subject and name=value entries before it
// become message values. A function of two entries fires without sending, one of three sends. In
// the case with three rules, the last has no condition and would match, but the second has already
// ended the search.
TEST_F(SystemTest, TheFirstMatchingRuleSendsItsMessage) {
  auto item = TDictionary::CreateCounted();
  OleCheck(item->put_Values(Variant("file"), Variant("song.MP3")));
  OleCheck(item->put_Values(Variant("n"), Variant("7")));
  // Built from the inside out: the function holds commas and gets quotes, then the whole rule is
  // quoted and those quotes are doubled. The result is
  // "command=ok,""function=send,level=5,x,osd.show""", which is split once per level when read.
  const std::string show = CommaText({CommaText({"command=ok", "function=send,level=5,x,osd.show"})});
  struct Case {
    std::string rules;
    const char* command;
    bool handled;
    std::vector<std::string> sent;
    const char* level;
  } cases[] = {
      {show, "OK", true, {"osd.show@0"}, "5"},
      {show, "back", false, {}, ""},
      {CommaText({CommaText({"command=ok", "function=send,osd.show"})}), "ok", true, {}, ""},
      {CommaText({"command=ok"}), "ok", false, {}, ""},
      // The test text is expanded against the item and matched against the masks.
      {CommaText({CommaText({"test={file}", "mask=*.wma,*.mp3", "function=a,b,c"})}), "", true, {"c@0"}, ""},
      {CommaText({CommaText({"command=stop", "function=a,b,c"}),
                  CommaText({"test={file}", "mask=*.mp3", "function=send,level={n},x,play"}),
                  CommaText({"function=a,b,late"})}),
       "any", true, {"play@0"}, "7"},
      {CommaText({CommaText({"test={file}", "mask=*.wma", "function=send,x,no"})}), "any", false, {}, ""},
  };
  for (const Case& c : cases) {
    // Both lists are cleared together, because Posted pairs them by index.
    queue->posted.clear();
    queue->targets.clear();
    VARIANT_BOOL handled = VARIANT_FALSE;
    OleCheck(sys()->ExecuteRules(c.rules, c.command, item.get(), &handled));
    // VARIANT_TRUE is -1, so the flag is compared with zero and not with true.
    EXPECT_EQ(handled != 0, c.handled) << c.rules << " / " << c.command;
    EXPECT_EQ(Posted(), c.sent) << c.rules << " / " << c.command;
    if (!c.sent.empty()) {
      EXPECT_EQ(Text(queue->posted[0].get(), "level"), c.level);
      EXPECT_EQ(Text(queue->posted[0].get(), "file"), "song.MP3") << "the item's values travel along";
    }
  }
}

// Blanks separate entries as commas do, but only commas make empty ones: "a,,b," gives four
// entries, the second and last empty, while a text of blanks gives none. Inside quotes both are
// ordinary characters and a doubled quote stands for one.
TEST(CommaTextTest, SplitsAtCommasAndBlanksKeepingQuotedEntries) {
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"a,b c", {"a", "b", "c"}},
      {"\"a b\",\"say \"\"hi\"\"\"", {"a b", "say \"hi\""}},
      {"a,,b,", {"a", "", "b", ""}},
      {"  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.entries) << c.text;
}

TEST(TextExpansionTest, KeysSuffixesFunctionsAndUnmatchedBraces) {
  // A plain TEST gets nothing from the SystemTest fixture, so it has to name the type library file
  // itself.
  UseSuiteTypeLibraryFile(StagedTypeLib());
  auto item = TDictionary::CreateCounted();
  OleCheck(item->put_Values(Variant("artist"), Variant("Ann")));
  OleCheck(item->put_Values(Variant("title"), Variant("Song")));
  // The text after "?" appears only when the key has a value: "artist" gives "Ann - " and the
  // missing "album" gives nothing, not even the dash. Blanks inside the braces belong to the key,
  // so "{ title }" finds nothing. A brace without its partner stays as text. Keys inside a
  // function are expanded before it runs, and an unknown function leaves its message in the
  // output.
  struct Case {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"{artist? - }{title}", "Ann - Song"},
      {"{album? - }{title}", "Song"},
      {"{ title }", ""},
      {"a {title", "a {title"},
      {"}{title}", "}Song"},
      {"{@uppercase({title})}{@nosuch()}", "SONGUnknown function \"nosuch\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandSystemText(c.text, item.get()), c.expanded) << c.text;
}

// ---- Timers ----

TEST_F(SystemTest, TimerExpiriesReachThePluginAsTargetedMessages) {
  // Has to come before the first timer is made, so that the timer runs on the fake clock and the
  // test need not wait.
  system->Timers().UseBackend(fake.Factory(), &fake);
  auto values = TDictionary::CreateCounted();
  OleCheck(values->put_Values(Variant("what"), Variant("poll")));
  int32_t id = 0;
  OleCheck(sys()->CreateRepeatingTimer("Seconds", 2, 3, "timer.poll", values.get(), &id));
  ASSERT_NE(id, 0);
  // Twenty seconds would hold ten expiries of two seconds; the limit of 3 is what stops the timer.
  // Advance only posts the expiries, and Drain then delivers them.
  fake.Advance(20000);
  TManualTimers::Drain();
  ASSERT_EQ(Posted(), std::vector<std::string>({"timer.poll@12", "timer.poll@12", "timer.poll@12"}));
  for (int i = 0; i < 3; ++i) {
    // The count starts at 1 and belongs to the timer, so a plug-in can recognise the last expiry
    // by comparing it with its limit.
    EXPECT_EQ(Text(queue->posted[i].get(), "timer-count"), std::to_string(i + 1));
    EXPECT_EQ(Text(queue->posted[i].get(), "timer-handle"), std::to_string(id));
    EXPECT_EQ(Text(queue->posted[i].get(), "what"), "poll");
  }

  queue->posted.clear();
  queue->targets.clear();
  OleCheck(values->put_Values(Variant("timer-count"), Variant("mine")));
  OleCheck(sys()->CreateRepeatingWakeTimer("minutes", 1, 1, "timer.wake", values.get(), &id));
  fake.Advance(60000);
  TManualTimers::Drain();
  ASSERT_EQ(Posted(), std::vector<std::string>({"timer.wake@12"}));
  EXPECT_EQ(Text(queue->posted[0].get(), "timer-count"), "mine") << "a value of the timer replaces the count";

  // An unknown unit is no error: the call succeeds and the handle 0 says that no timer was made.
  // The unit must be plural, though "Seconds" above shows that letter case does not matter.
  for (const char* unit : {"days", "second", ""}) {
    OleCheck(sys()->CreateRepeatingTimer(unit, 1, 0, "x", nullptr, &id));
    EXPECT_EQ(id, 0) << unit;
  }
}

TEST_F(SystemTest, ATimerKilledAfterItsExpiryWasPostedSendsNothing) {
  system->Timers().UseBackend(fake.Factory(), &fake);
  int32_t id = 0;
  // The time is a fraction of a day: 0.4375 times 24 hours is 10.5. The clock starts at 10:00, so
  // the timer is due the same day.
  OleCheck(sys()->CreateTimerAtTime(0.4375, 0, "timer.daily", nullptr, &id));  // 10:30 today
  EXPECT_EQ(fake.DueOf(id), LocalDayAt(fake.NowMs(), 0, 10, 30));
  // Half an hour takes the clock to 10:30 exactly. The expiry is now posted but not delivered, and
  // killing the timer in this gap must still silence it.
  fake.Advance(1800000);
  OleCheck(sys()->KillTimer(id));
  TManualTimers::Drain();
  EXPECT_TRUE(queue->posted.empty());

  OleCheck(sys()->CreateTimerAtTime(0.25, 0, "timer.early", nullptr, &id));  // 06:00: tomorrow
  // At 10:30 the time 06:00 has passed, so the timer is set for the next day instead of firing at
  // once.
  EXPECT_EQ(fake.DueOf(id), LocalDayAt(fake.NowMs(), 1, 6));
  OleCheck(sys()->KillAllTimers());
  EXPECT_EQ(system->Timers().TimerCount(), 0u);
}

TEST_F(SystemTest, ExpiriesOfARecordThatIsGoneAreDropped) {
  // Keeps the object, and with it the pointer in the fixture, alive past the record. An expiry
  // that arrives then has no plug-in to go to and must be dropped quietly.
  ComPtr<ISolvanSystem> held(sys());
  system->Timers().UseBackend(fake.Factory(), &fake);
  int32_t id = 0;
  OleCheck(held->CreateRepeatingTimer("seconds", 1, 0, "x", nullptr, &id));
  record.reset();
  fake.Advance(3000);
  TManualTimers::Drain();
  EXPECT_TRUE(queue->posted.empty());
}

// ---- Installed plug-ins, screenshots, host facts ----

TEST_F(SystemTest, InstalledPluginsOfATypeWithTheirDescriptionValues) {
  // Writes a description into a folder of its own, with the main file given by bare name so that
  // the test can see it completed to a full path.
  auto describe = [](const std::string& folder, const std::string& type, const std::string& module_type) {
    WriteFile(FoldersEnvironment::Root() + "plugins/" + folder + "/" + folder + ".plugin",
              "<plugin-description><plugin-name>" + folder + "</plugin-name><plugin-id>{" + folder +
                  "}</plugin-id><short-description>s</short-description><plugin-version>1</plugin-version>"
                  "<plugin-type>" + type + "</plugin-type><module-type>" + module_type +
                  "</module-type><author><author-name>Al</author-name></author>"
                  "<program-details><main-file>" + folder + ".so</main-file></program-details></plugin-description>");
  };
  describe("guide", "module", "tv");
  describe("broken", "module", "");  // a module needs its module type
  describe("mixer", "general", "");
  // Not even well-formed. The scan has to pass over it and still return the valid plug-in.
  WriteFile(FoldersEnvironment::Root() + "plugins/junk/junk.plugin", "<not-xml");

  ComPtr<ISolvanItemList> list;
  // The type is trimmed and lower-cased before it is compared. Of the four plug-ins written here
  // only "guide" fits: the others lack a module type, have another type or cannot be read.
  OleCheck(sys()->GetInstalledPlugins("  Module ", list.put()));
  ASSERT_EQ(CountOf(list.get()), 1);
  ComPtr<ISolvanItem> guide = At(list.get(), 0);
  // Keys the description does not mention, such as "web-site", are listed too, so plug-ins can
  // rely on the full set and its order.
  EXPECT_EQ(Names(guide.get()),
            std::vector<std::string>({"plugin-name", "plugin-id", "short-description", "long-description",
                                      "default-image", "default-sound", "plugin-version", "plugin-type", "module-type",
                                      "plugin-state", "web-site", "web-url", "author-name", "author-email",
                                      "license-type", "copyright", "is-dot-net", "min-required-version",
                                      "max-required-version", "main-file", "path"}));
  EXPECT_EQ(ItemText(guide.get(), "author-name"), "Al");
  EXPECT_EQ(ItemText(guide.get(), "main-file"), FoldersEnvironment::Root() + "plugins/guide/guide.so");
  EXPECT_EQ(ItemText(guide.get(), "path"), FoldersEnvironment::Root() + "plugins/guide/");

  // An empty type means none, not all.
  OleCheck(sys()->GetInstalledPlugins("", list.put()));
  EXPECT_EQ(CountOf(list.get()), 0);
}

TEST_F(SystemTest, ScreenshotsOfAPluginFolder) {
  // Beside the folder's own screenshot file, with its name matched in any letter case, only .jpg
  // and .png files directly in "screenshots" count. So the .gif, "other.png", the text file and
  // the one in "deep" are left out. "b.jpg" is written before "a.png", yet the result is in name
  // order.
  std::string dir = FoldersEnvironment::Root() + "shots/";
  for (const char* f : {"Screenshot.PNG", "screenshot.gif", "other.png", "screenshots/b.jpg", "screenshots/a.png",
                        "screenshots/notes.txt", "screenshots/deep/c.jpg"})
    WriteFile(dir + f, "x");
  ComPtr<ISolvanItem> shots;
  // Passed without its trailing slash; the expected paths show that the separator is added.
  OleCheck(sys()->GetScreenshots(dir.substr(0, dir.size() - 1), shots.put()));
  EXPECT_EQ(Names(shots.get()),
            std::vector<std::string>({dir + "Screenshot.PNG", dir + "screenshots/a.png", dir + "screenshots/b.jpg"}));
  EXPECT_EQ(ItemText(shots.get(), dir + "screenshots/a.png"), dir + "screenshots/a.png");
}

TEST_F(SystemTest, SystemInformationByName) {
  Describe();
  ComPtr<ISolvanItem> info;
  OleCheck(sys()->GetSystemInfo("", info.put()));
  EXPECT_EQ(ItemText(info.get(), "solvan-version"), "4.2");
  EXPECT_EQ(ItemText(info.get(), "solvan-data-path"), FoldersEnvironment::Root() + "data/");
  EXPECT_EQ(ItemText(info.get(), "plugin-path"), FoldersEnvironment::Root() + "plugins/player/");
  EXPECT_EQ(ItemText(info.get(), "theme-path"), "/themes/blue/");
  // Any other name is handed to the main object as typed, leaving it to compare without regard to
  // case. The log below holds just this request, so the call with an empty name did not ask for a
  // named item.
  OleCheck(sys()->GetSystemInfo("COMMAND-LINE", info.put()));
  EXPECT_EQ(ItemText(info.get(), "debug"), "1");
  EXPECT_EQ(internal->calls, std::vector<std::string>({"named COMMAND-LINE"}));
}

TEST_F(SystemTest, DownloadTextAnswersWhatArrivedAndNothingOnFailure) {
  httplib::Server server;
  server.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("h\xC3\xA9llo", "text/plain"); });
  // A port picked by the system keeps runs on the same machine from colliding.
  int port = server.bind_to_any_port("127.0.0.1");
  // Listening blocks until the server is stopped, so it needs a thread of its own; the request may
  // go out only once the server reports that it is running.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string text;
  OleCheck(sys()->DownloadText("http://127.0.0.1:" + std::to_string(port) + "/page", &text));
  EXPECT_EQ(text, "h\xC3\xA9llo");
  // The thread is joined after the stop, both because destroying a joinable thread ends the
  // program and so that nothing answers on the port any more. The second request then fails, and
  // the plug-in gets success with an empty text instead of the old one.
  server.stop();
  serving.join();
  text = "stale";
  EXPECT_EQ(sys()->DownloadText("http://127.0.0.1:" + std::to_string(port) + "/page", &text), S_OK);
  EXPECT_EQ(text, "");
}

}  // namespace
