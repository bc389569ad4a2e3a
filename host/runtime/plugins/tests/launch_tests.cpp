/*
 * Checks how the launcher starts plug-ins in a message queue: which requests it refuses, what it
 * logs, where the new record stands, and how menu items, PINs and logins behave. The fixture
 * describes five plug-ins and builds a queue with a main record and a probe, then a launcher that
 * works on all of these. A test acts through the launcher and reads the outcome from the queue,
 * from the log lines, from the early-bound library's journal of calls, or from the messages the
 * probe notes once Seen has run Deliver.
 */
#include "foundation/objects/item.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/plugins/tests/plugin_test_env.h"

using solvan::com::ComPtr;
using solvan::com::GuidToString;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::plugins::NamedItemCopy;
using solvan::bus::MessageTransportFactory;

namespace {

// A record that subscribes to everything and notes each message as
// "subject name=value ...".
class TProbe : public TPlugin {
 public:
  TProbe() : TPlugin("probe") { SubjectMasks().Add("*"); }
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* go_on) override {
    std::string line;
    message->get_Subject(&line);
    int32_t count = 0;
    message->get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant value;
      message->get_Names(i, &name);
      // An integer key picks the value by position, matching get_Names above; the login test
      // passes a text key to pick by name.
      message->get_Values(Variant(i), &value);
      line += " " + name + "=" + VariantToString(value);
    }
    // The probe stands ahead of the launched records, so it must let each message go on or they
    // would not receive it.
    seen.push_back(line);
    *go_on = VARIANT_TRUE;
    return S_OK;
  }
  std::vector<std::string> seen;
};

// Item 2 carries a PIN, a property text and an ospid whose padded and blank entries come down to a
// and b. Items 2 and 3 lie below item 1, so finding them takes a descent into nested menu items.
const char* const kConfiguration =
    "<configuration>"
    "<users><user name=\"Anna\" PIN=\"1\" image=\"a.png\"/><user name=\"Ben\" PIN=\"\" image=\"\"/></users>"
    "<menu><menu-item id=\"1\" caption=\"Home\" plugin-id=\"{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C12}\">"
    "<menu-items>"
    "<menu-item id=\"2\" caption=\"Movies\" plugin-id=\"{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C12}\" ospid=\" a, ,b ,\">"
    "<permissions PIN=\"12ab\"/>"
    "<plugin-properties><plugin-property name=\"volume\">9</plugin-property></plugin-properties>"
    "</menu-item>"
    "<menu-item id=\"3\" caption=\"Music\" plugin-id=\"{5B0C6F1E-2A41-4C3E-9D7A-1F3B8E6A0C12}\"/>"
    "</menu-items></menu-item></menu></configuration>";

class Launching : public TPluginTestBase {
 protected:
  void SetUp() override {
    TPluginTestBase::SetUp();
    RegisterComFile(FIXTURE_EARLY);
    RegisterComFile(FIXTURE_DISPATCH);
    // Drops calls journaled earlier, because the tests compare the journal from its first entry.
    Journal(FIXTURE_EARLY).clear();
    auto describe = [&](const char* folder, const char* name, const char* type, const CLSID& clsid) {
      TDescriptionFields f;
      f.name = name;
      f.type = type;
      // The scan refuses the type "module" without a module type, so one is set for each
      // description.
      f.module_type = "menu";
      f.id = GuidToString(clsid);
      WriteDescription(folder, f);
    };
    describe("general", "General fixture", "general", CLSID_FixtureGeneral);
    describe("module", "Module fixture", "module", CLSID_FixtureModule);
    describe("late", "Dispatch fixture", "general", CLSID_FixtureDispatch);
    describe("raising", "Raising fixture", "module", CLSID_FixtureDispatchRaising);
    describe("neither", "Neither fixture", "general", CLSID_FixtureNeither);
    plugins_ = std::make_unique<TInstalledPluginList>("", root_);
    // Restarts the handles so that the main record, added first, gets 1; the login test expects
    // "main (1)" in its log lines.
    TMessageQueue::SetNextHandle(1);
    queue_ = std::make_unique<TMessageQueue>(1, MessageTransportFactory());
    // The fixture does not delete main_ or probe_ itself; it leaves them to the queue, whose
    // DestroyPlugins runs in TearDown.
    main_ = new TPlugin("main");
    queue_->AddPlugin(main_);
    probe_ = new TProbe();
    queue_->AddPlugin(probe_);
    launcher_ = std::make_unique<TPluginLauncher>(*queue_, *main_, *plugins_);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadConfiguration reads it.
    std::ofstream(root_ + "configuration.xml") << kConfiguration;
    launcher_->Configuration = LoadConfiguration(root_ + "configuration.xml");
  }
  void TearDown() override {
    // The launcher goes first because it was built on the queue, the main record and the plug-in
    // list.
    launcher_.reset();
    queue_->DestroyPlugins();
    queue_.reset();
    TPluginTestBase::TearDown();
  }
  TPlugin* Launch(const CLSID& clsid, ISolvanItem* properties = nullptr) {
    return launcher_->LaunchPlugin(GuidToString(clsid), properties, nullptr, nullptr);
  }
  // Delivers what is waiting before reading, and returns a copy that later deliveries do not
  // change. The probe's list keeps growing until a test clears it.
  std::vector<std::string> Seen() {
    queue_->Deliver();
    return probe_->seen;
  }
  // Tests that pass .get() on the returned temporary rely on it living to the end of the full
  // expression; an item used over several statements needs a variable.
  static ComPtr<ISolvanItem> Properties(std::vector<std::pair<std::string, std::string>> values) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (auto& [name, value] : values) item->SetValue(name, Variant(value));
    return ComPtr<ISolvanItem>(item.get());
  }

  std::unique_ptr<TInstalledPluginList> plugins_;
  std::unique_ptr<TMessageQueue> queue_;
  TPlugin* main_ = nullptr;
  TProbe* probe_ = nullptr;
  std::unique_ptr<TPluginLauncher> launcher_;
};

TEST_F(Launching, LogsEachOutcome) {
  const std::string general = GuidToString(CLSID_FixtureGeneral);
  const std::string neither = GuidToString(CLSID_FixtureNeither);
  const std::string unknown = "{00000000-0000-0000-0000-0000000000AA}";
  ComPtr<ISolvanItem> service = Properties({{"service-mode", "True"}});
  bool service_answers = true;
  // Captures the flag by reference, so that each row below can change the answer without setting a
  // new function.
  launcher_->PingService = [&] { return service_answers; };
  struct Case {
    const char* label;
    bool service_instance, service_enabled, safe_mode, answers;
    std::string id;
    ISolvanItem* properties;
    std::string logged;  // empty: launched
  };
  // Outside the service, a plug-in with service-mode set is skipped just when the service is
  // enabled and also answers the ping; with either missing it is launched here. Inside the service
  // the rule turns round: a general plug-in without service-mode is skipped, while a module is
  // launched regardless.
  const std::vector<Case> cases = {
      {"unknown", false, false, false, true, unknown, nullptr,
       "Failed to launch plugin \"" + unknown + "\" : Unable to find plugin with ID \"" + unknown + "\""},
      {"neither", false, false, false, true, neither, nullptr,
       "Failed to launch plugin \"" + neither +
           "\" : Failed to load import plugin : COM object does not support ISolvanPlugin or IDispatch"},
      {"safe mode", false, false, true, true, general, nullptr, "SAFE MODE : will NOT start plugin \"General fixture\""},
      {"service runs it", false, true, false, true, general, service.get(),
       "Skipping General fixture. It is set to run in service mode"},
      {"no service answers", false, true, false, false, general, service.get(), ""},
      {"service disabled", false, false, false, true, general, service.get(), ""},
      {"service instance", true, true, false, true, general, nullptr,
       "Skipping General fixture. It is NOT set to run in service mode"},
      {"service instance, service mode", true, true, false, true, general, service.get(), ""},
      {"service instance, module", true, true, false, true, GuidToString(CLSID_FixtureModule), nullptr, ""},
  };
  for (const Case& c : cases) {
    // The expected text is the whole log for one row, so lines from the row before must go.
    main_lines_.Clear();
    launcher_->ServiceInstance = c.service_instance;
    launcher_->ServiceEnabled = c.service_enabled;
    launcher_->SafeMode = c.safe_mode;
    service_answers = c.answers;
    TPlugin* record = launcher_->LaunchPlugin(c.id, c.properties, nullptr, nullptr);
    if (c.logged.empty()) {
      EXPECT_TRUE(record) << c.label;
      EXPECT_TRUE(MainLines().empty()) << c.label;
    } else {
      EXPECT_FALSE(record) << c.label;
      EXPECT_EQ(MainLines(), std::vector<std::string>{c.logged}) << c.label;
    }
  }
}

TEST_F(Launching, GivesTypedPropertiesAndSendsLoadedToTheNewRecord) {
  ComPtr<TDictionary> parameters = TDictionary::CreateCounted();
  parameters->SetValue("file", Variant("/m/a.mp3"));
  // "VOLUME" matches the definition named volume, and its text 42 becomes an Integer. "other" has
  // no definition and is dropped, while mode, which is not given, arrives as low.
  TPlugin* record = launcher_->LaunchPlugin(GuidToString(CLSID_FixtureGeneral),
                                            Properties({{"VOLUME", "42"}, {"other", "x"}}).get(), nullptr,
                                            parameters.get());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Name(), "General fixture");
  EXPECT_TRUE(record->Description);
  queue_->Deliver();
  // Three definitions take four GetProperty calls, as the last one answers false. The values are
  // set before the plug-in gets its first message.
  EXPECT_EQ(Journal(FIXTURE_EARLY),
            (std::vector<std::string>{"GetProperty 1", "GetProperty 2", "GetProperty 3", "GetProperty 4",
                                      "SetProperties volume=Integer:42 mode=String:low",
                                      "OnMessage plugin.loaded"}));
  ASSERT_FALSE(DebugLines().empty());
  // The handle is still 0 in this line, so it is logged before the record has its own; after a
  // launch the handles are not 0, as the order test checks.
  EXPECT_EQ(DebugLines()[0],
            "DEBUG : FROM General fixture (0) : Launched plugin \"General fixture\" : General fixture (0)");
  EXPECT_EQ(record->InternalSystem.get(), launcher_->InternalSystem.get());
  EXPECT_TRUE(Seen().empty());  // "plugin.loaded" went to the new record only
}

// A refusal costs a log line but not the launch. The last line ends without a reason because the
// late-bound SetProperties clears the error text and then swallows the raise.
TEST_F(Launching, RefusedPropertiesAreLoggedAndTheLaunchGoesOn) {
  EXPECT_TRUE(Launch(CLSID_FixtureGeneral, Properties({{"mode", "reject"}}).get()));
  EXPECT_TRUE(Launch(CLSID_FixtureDispatch));
  EXPECT_TRUE(Launch(CLSID_FixtureDispatchRaising));
  EXPECT_EQ(MainLines(), (std::vector<std::string>{
                             "Failed to set plug-in properties for General fixture : values refused",
                             "Failed to set plug-in properties for Dispatch fixture : late values refused",
                             "Failed to set plug-in properties for Raising fixture : "}));
}

TEST_F(Launching, EachRecordStandsAfterEveryRecordOfItsKind) {
  TPlugin* m1 = Launch(CLSID_FixtureModule);
  TPlugin* g1 = Launch(CLSID_FixtureGeneral);
  TPlugin* m2 = Launch(CLSID_FixtureModule);
  TPlugin* g2 = Launch(CLSID_FixtureGeneral);
  ASSERT_TRUE(m1 && g1 && m2 && g2);
  std::vector<TPlugin*> order;
  for (int i = 0; i < queue_->PluginCount(); ++i) order.push_back(queue_->PluginAt(i));
  // Launched as m1, g1, m2, g2, the records end up grouped: g1 goes in before m1, which was there
  // first, and g2 lands right behind g1.
  EXPECT_EQ(order, (std::vector<TPlugin*>{main_, probe_, g1, g2, m1, m2}));
  EXPECT_NE(g1->Handle(), g2->Handle());
  EXPECT_NE(m1->Handle(), m2->Handle());
  EXPECT_NE(g1->Handle(), 0u);
}

TEST_F(Launching, MenuItemsAskForTheirPinWithoutSendingIt) {
  struct Case {
    const char* pin;
    bool launched;
  };
  // The PIN must match as a whole and with case, so both "12AB" and "12a" are refused.
  const std::vector<Case> cases = {{"", false}, {"12AB", false}, {"12a", false}, {"12ab", true}};
  for (const Case& c : cases) {
    probe_->seen.clear();
    const int before = queue_->PluginCount();
    launcher_->LaunchMenuItem(2, c.pin, nullptr);
    EXPECT_EQ(queue_->PluginCount(), before + (c.launched ? 1 : 0)) << c.pin;
    // A refusal sends one request for the PIN and adds no record. A launch sends one message for
    // each usable entry in the item's ospid, here a and b.
    const std::vector<std::string> expected =
        c.launched ? std::vector<std::string>{"orvel-base.page-stamp space-id=a", "orvel-base.page-stamp space-id=b"}
                   : std::vector<std::string>{"pin.enter menu-item-id=2 title=Please enter the PIN for Movies"};
    EXPECT_EQ(Seen(), expected) << c.pin;
  }
  // Entries 0 to 3 are the GetProperty calls of the one launch that went through. The refused PINs
  // left no calls, or this index would be off.
  EXPECT_EQ(Journal(FIXTURE_EARLY)[4], "SetProperties volume=Integer:9 mode=String:low");

  launcher_->LaunchMenuItem(3, "", nullptr);  // no PIN
  launcher_->LaunchMenuItem(99, "", nullptr);
  // Item 3 was launched a moment ago, so the second log line comes from the service setting alone.
  launcher_->ServiceInstance = true;
  launcher_->LaunchMenuItem(3, "", nullptr);
  EXPECT_EQ(MainLines(),
            (std::vector<std::string>{"Failed to find menu item 99", "Cannot launch menu items in service mode"}));
}

TEST_F(Launching, FirstModuleFromAMenuItemIsHomeUntilReset) {
  ComPtr<IMenuitem> music = FindMenuItem(launcher_->Configuration->Get_Menu()->Get_Menuitem().get(), 3);
  ASSERT_TRUE(music);
  // This launch does not become the home module and does not use up the place either, as the next
  // one still gets it.
  EXPECT_FALSE(Launch(CLSID_FixtureModule)->IsHomeModule);  // no menu item
  TPlugin* home = launcher_->LaunchFromMenuItem(music.get(), nullptr);
  TPlugin* next = launcher_->LaunchFromMenuItem(music.get(), nullptr);
  ASSERT_TRUE(home && next);
  EXPECT_TRUE(home->IsHomeModule);
  EXPECT_FALSE(next->IsHomeModule);
  EXPECT_EQ(next->MenuItem.get(), music.get());
  // Frees the place, so the next module launched from a menu item is home again although the
  // earlier records are still in the queue.
  launcher_->Reset();
  EXPECT_TRUE(launcher_->LaunchFromMenuItem(music.get(), nullptr)->IsHomeModule);
}

TEST_F(Launching, UsersAndTheLoginStack) {
  ComPtr<ISolvanItemList> users = launcher_->GetUsers();
  int32_t count = 0;
  users->get_Count(&count);
  ASSERT_EQ(count, 2);
  ComPtr<ISolvanItem> anna;
  users->get_Items(0, anna.put());
  Variant user, pin, image;
  anna->get_Values(Variant("user"), &user);
  anna->get_Values(Variant("pin"), &pin);
  anna->get_Values(Variant("image"), &image);
  EXPECT_EQ(VariantToString(user) + VariantToString(pin) + VariantToString(image), "Anna1a.png");

  // Logging out with nobody logged in is allowed: it is logged with an empty list and changes
  // nothing.
  launcher_->Logout();
  launcher_->Login("Anna");
  // This name is not among the configured users, so Login does not check names against the
  // configuration.
  launcher_->Login("Ben Hur");
  EXPECT_EQ(launcher_->GetCurrentUser(), "Ben Hur");
  launcher_->Logout();
  EXPECT_EQ(launcher_->GetCurrentUser(), "Anna");
  // Each line ends with the whole stack after the change, oldest first, as comma text; that is why
  // a name with a space appears in quotes.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"DEBUG : FROM main (1) : logout : ",
                                                    "DEBUG : FROM main (1) : login \"Anna\" : Anna",
                                                    "DEBUG : FROM main (1) : login \"Ben Hur\" : Anna,\"Ben Hur\"",
                                                    "DEBUG : FROM main (1) : logout : Anna"}));

  // A service instance ignores the login and reports no users, yet the stack built before stays as
  // it was.
  launcher_->ServiceInstance = true;
  launcher_->Login("Carl");
  EXPECT_EQ(launcher_->GetCurrentUser(), "Anna");
  launcher_->GetUsers()->get_Count(&count);
  EXPECT_EQ(count, 0);
}

TEST(NamedItem, CopiesCommandLineOrSettingsByName) {
  // This test does not use the Launching fixture, so it has to name the type library file itself.
  UseSuiteTypeLibraryFile(StageFile("SolvanSuite.tlb"));
  ComPtr<TDictionary> options = TDictionary::CreateCounted();
  options->SetValue("debug", Variant(true));
  ComPtr<TDictionary> settings = TDictionary::CreateCounted();
  settings->SetValue("theme", Variant("x"));
  struct Case {
    const char* name;
    int32_t count;
  };
  // Names match without regard to case. An unknown name gives an empty item, not a null one.
  for (const Case& c : {Case{"COMMAND-LINE", 1}, Case{"general-settings", 1}, Case{"other", 0}}) {
    ComPtr<ISolvanItem> item = NamedItemCopy(c.name, options.get(), settings.get());
    // Starts at -1 so that a count left unset cannot pass for 0.
    int32_t count = -1;
    item->get_Count(&count);
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_NE(item.get(), static_cast<ISolvanItem*>(options.get()));
  }
}

}  // namespace
