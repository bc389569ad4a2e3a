/*
 * Hosts one plug-in inside the test process, on a message queue, launcher and optional screen
 * engine built for the test. The constructor sets up registry, loggers, discovery, queue and
 * screens in that order, and the loading methods all end in Adopt, which makes the launched record
 * the one under test and runs the queue. Two of the test's own records sit in that queue: they
 * note what the plug-in sends, and the sending methods post from them or in a screen's name. The
 * sending and timer methods finish with Deliver, so a test can look at the results as soon as a
 * call returns. The destructor takes things down in a fixed order, because plug-ins, screens and
 * queue refer to one another.
 */
#include "testing/plugin_host.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/objects/host_interfaces.h"
#include "foundation/loggers.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/plugins/installed_plugins.h"
#include "foundation/text_utils.h"
#include "host/program/program_host.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/plugins/plugin_binding.h"
#include "host/runtime/system/system_object.h"
#include "host/screens/window/screen_engine.h"
#include "host/screens/controls/base_control.h"
#include "host/screens/controls/control_screen.h"
#include "host/screens/window/screen_form.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/window_options.h"
#include "testing/temp_folder.h"
#include "testing/timer_fakes.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::typelib::LoadTypeLibFile;

namespace solvan::testing {

namespace {

std::string StagedPlugins() {
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  if (!stage) throw std::runtime_error("SOLVAN_STAGE_DIR is not set");
  return std::string(stage) + "/plugins/";
}

// Each line after the logger's "date : elapsed : [thread] : " prefix.
std::vector<std::string> LogTexts(const TStringList& list) {
  // For "a : b : c : x : y" the three passes leave pos at 4, 8 and 12, so the result is "x : y":
  // later separators belong to the text and stay. A line with fewer than three separators ends
  // with npos and is kept whole.
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string line = list[i];
    size_t pos = 0;
    for (int k = 0; k < 3 && pos != std::string::npos; ++k) {
      pos = line.find(" : ", pos);
      if (pos != std::string::npos) pos += 3;
    }
    out.push_back(pos == std::string::npos ? line : line.substr(pos));
  }
  return out;
}

// A message's or an item's values as texts, in order.
template <class Values>
PluginTestHost::Entry Texts(Values* values) {
  // Gives exactly one pair for each value, at the value's own index. HandleMessage relies on this
  // when it looks up the name of an object value by position, so no value may be skipped here.
  PluginTestHost::Entry texts;
  int32_t count = 0;
  OleCheck(values->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(values->get_Names(i, &name));
    OleCheck(values->get_Values(Variant(i), &value));
    // An object has no text; Message::objects holds it.
    const bool object = value.vt() == VT_DISPATCH || value.vt() == VT_UNKNOWN;
    texts.emplace_back(name, object ? std::string("(object)") : solvan::bus::MessageValueText(value));
  }
  return texts;
}

}  // namespace

// The test's own record: it sends the test's messages and keeps what the
// plug-in sends, to everyone or to it. As the host's main record it keeps
// only what the plug-in asks of the host (its "plugin.close").
class TPluginHostRecord final : public TPlugin {
 public:
  // Both arguments are kept as references. The record is made before any plug-in is launched and
  // sees the handle when Adopt fills it in; the vector must outlive the record.
  TPluginHostRecord(std::vector<PluginTestHost::Message>& sent, const uint32_t& plugin_handle,
                    const char* name = "test", bool targeted_only = false)
      : TPlugin(name), sent_(sent), plugin_handle_(plugin_handle), targeted_only_(targeted_only) {
    if (!targeted_only) SubjectMasks().Add("*");
  }
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* go_on) override {
    // go_on is set before any of the early returns, so this record lets a message continue to the
    // others whether or not it keeps it.
    return Safe(
        [&] {
          *go_on = VARIANT_TRUE;
          int32_t source = 0;
          OleCheck(message->get_SourceHandle(&source));
          // The handle is 0 until a plug-in is adopted, and up to then nothing is kept. Afterwards
          // this drops the test's own messages and those sent in a screen's name.
          if (plugin_handle_ == 0 || static_cast<uint32_t>(source) != plugin_handle_) return;
          PluginTestHost::Message m;
          OleCheck(message->get_Subject(&m.subject));
          OleCheck(message->get_TargetHandle(&m.target));
          // A broadcast has target 0, which is no record's handle, so the main record drops it and
          // only the test record keeps it. Without this check each broadcast would be in the list
          // twice.
          if (targeted_only_ && static_cast<uint32_t>(m.target) != Handle()) return;
          m.values = Texts(message);
          int32_t count = 0;
          OleCheck(message->get_Count(&count));
          // A second pass over the same indexes as Texts: there an object became the text
          // "(object)", here the Variant itself is kept beside its name, so a test can call the
          // object later.
          for (int32_t i = 0; i < count; ++i) {
            Variant value;
            OleCheck(message->get_Values(Variant(i), &value));
            if (value.vt() == VT_DISPATCH || value.vt() == VT_UNKNOWN) m.objects.emplace_back(m.values[i].first, value);
          }
          ComPtr<ISolvanItemList> list;
          OleCheck(message->get_Lists(list.put()));
          int32_t entries = 0;
          // A message may come without a list; entries then stays 0 and the loop below does
          // nothing.
          if (list) OleCheck(list->get_Count(&entries));
          for (int32_t e = 0; e < entries; ++e) {
            ComPtr<ISolvanItem> item;
            OleCheck(list->get_Items(e, item.put()));
            m.list.push_back(Texts(item.get()));
          }
          // Added only after every part has been read, so a call that fails midway leaves no
          // half-filled message for the test to find.
          sent_.push_back(std::move(m));
        },
        go_on);
  }

 private:
  std::vector<PluginTestHost::Message>& sent_;
  const uint32_t& plugin_handle_;
  const bool targeted_only_;
};

// After the plug-in in delivery order: keeps the subjects of the test's
// messages that reach it.
class TPassedOnRecord final : public TPlugin {
 public:
  // The handle is taken by value here, unlike in TPluginHostRecord: WatchPassedOn makes this
  // record when the test record already exists, and that handle does not change.
  TPassedOnRecord(std::vector<std::string>& subjects, uint32_t test_handle)
      : TPlugin("passed-on"), subjects_(subjects), test_handle_(test_handle) {
    SubjectMasks().Add("*");
  }
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* go_on) override {
    return Safe(
        [&] {
          *go_on = VARIANT_TRUE;
          int32_t source = 0;
          OleCheck(message->get_SourceHandle(&source));
          if (static_cast<uint32_t>(source) != test_handle_) return;
          std::string subject;
          OleCheck(message->get_Subject(&subject));
          subjects_.push_back(subject);
        },
        go_on);
  }

 private:
  std::vector<std::string>& subjects_;
  const uint32_t test_handle_;
};

// The program as the screen engine sees it: the user-interface role, no
// user, default settings.
class TPluginScreenHost final : public IScreenHost {
 public:
  explicit TPluginScreenHost(TMessageQueue& queue) : queue_(queue) {}
  bool ServiceRole() override { return false; }
  TMessageQueue* Queue() override { return &queue_; }
  // Does for a record the engine adds what a launch does for a plug-in: puts it in the queue, then
  // posts "plugin.loaded" to that record alone. The record must be in the queue before a message
  // is addressed to it.
  void AddToQueue(TPlugin* record) override {
    queue_.InsertByKind(record);
    OleCheck(TSolvanMessage::New(queue_.Sender(), true, "plugin.loaded", "system", 1)
                 ->SendTo(static_cast<int32_t>(record->Handle())));
  }
  void LogDebug(const std::string&) override {}
  bool CurrentUser(std::string*) override { return false; }
  ISolvanItem* Settings() override { return settings_.get(); }
  ITranslator* Translator() override { return nullptr; }
  std::string SmallIconFile() override { return {}; }
  std::string ApplicationTitle() override { return "Solvan"; }

 private:
  TMessageQueue& queue_;
  // Stays empty, but gives the engine an object to ask for settings instead of null.
  ComPtr<TDictionary> settings_ = TDictionary::CreateCounted();
};

// What the host does for a plug-in: screens come from the engine, menu items
// are launched from the loaded configuration, the rest does nothing.
class TPluginHostServices final : public TNullInternalSystem {
 public:
  explicit TPluginHostServices(TScreenEngine* engine) : engine_(engine) {}
  void GetConfigurationFile(std::string* path) override { *path = ConfigurationFile; }
  // Does nothing until LoadRootMenuItem has set Launcher, since before that there is no
  // configuration to find the menu item in.
  void LaunchMenuItem(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) override {
    if (Launcher) Launcher->LaunchMenuItem(menu_item_id, pin, parameters);
  }
  void GetCurrentUser(std::string* user_name) override { *user_name = CurrentUser; }
  void GetThemeFolder(std::string* folder) override { *folder = ThemeFolder; }
  void GetAppVersion(std::string* version) override { *version = AppVersion; }
  // Answers one name and gives null for others. The temporary ComPtr takes a reference of its own
  // and Detach passes it to the caller, so the dictionary outlives the caller's release.
  void GetNamedItem(const std::string& name, ISolvanItem** item) override {
    *item = solvan::text::SameText(name, "command-line") ? ComPtr<ISolvanItem>(CommandLine.get()).Detach() : nullptr;
  }

  std::string ConfigurationFile;
  TPluginLauncher* Launcher = nullptr;
  std::string CurrentUser;
  std::string AppVersion;
  // The theme the screens load their files from first; empty without screens.
  std::string ThemeFolder;
  ComPtr<TDictionary> CommandLine = TDictionary::CreateCounted();

  // Without an engine the caller gets null and nothing is added to Made.
  void CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties, ISolvanScreen** screen) override {
    *screen = Keep(name, engine_ ? engine_->NewScreen(owner, name, properties, nullptr) : nullptr);
  }
  void CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                         double height, const std::string& horizontal, const std::string& vertical,
                         ISolvanScreen** screen) override {
    *screen = Keep(name, engine_ ? engine_->NewPopupScreen(owner, name, properties, width, height, horizontal, vertical)
                                 : nullptr);
  }

  // The screens given out, by name, in order.
  std::vector<std::pair<std::string, ComPtr<ISolvanScreen>>> Made;

 private:
  // Two references come out of this: the copy in Made, which keeps the screen alive for
  // MadeScreen, and the one Detach hands to the plug-in. A name may occur more than once.
  ISolvanScreen* Keep(const std::string& name, ComPtr<ISolvanScreen> screen) {
    if (screen) Made.emplace_back(name, screen);
    return screen.Detach();
  }

  TScreenEngine* engine_;
};

// Members go in reverse order of declaration, so the registry and the folder, declared first,
// outlast everything that may read them. The plain TPlugin pointers only refer to records handed
// to the queue and are not deleted through here.
struct PluginTestHost::State {
  solvan::registry::ScopedTestRegistry registry;
  TempFolder folder{"solvan-plugin-host"};
  TStringList main_lines, debug_lines;
  // Read while State is being built, before the constructor's body replaces the global loggers;
  // the destructor puts these back.
  ComPtr<ILogger> saved_main = MainLogger, saved_debug = DebugLogger;
  TManualTimers timers{1'800'000'000'000};
  std::unique_ptr<TInstalledPluginList> plugins;
  std::unique_ptr<TMessageQueue> queue;
  TPlugin* main = nullptr;
  TPluginHostRecord* test = nullptr;
  TPlugin* passed_on = nullptr;
  TPlugin* plugin = nullptr;
  uint32_t plugin_handle = 0;
  std::unique_ptr<TPluginLauncher> launcher;
  std::unique_ptr<TPluginScreenHost> screen_host;
  std::unique_ptr<TScreenEngine> engine;
  ComPtr<TPluginHostServices> services;
};

// The first value of that name wins. A missing name and an empty value look the same to the
// caller; a test that must tell them apart has to search values itself.
std::string PluginTestHost::Message::Value(const std::string& name) const {
  for (const auto& [own, text] : values)
    if (own == name) return text;
  return {};
}

PluginTestHost::PluginTestHost(const std::string& plugins_folder, bool screens, const std::string& theme_folder,
                               std::pair<int, int> screen_size)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  if (!stage) throw std::runtime_error("SOLVAN_STAGE_DIR is not set");
  // The plug-in finds the suite's library in the registry, as in the program.
  const std::string suite = std::string(stage) + "/SolvanSuite.tlb";
  solvan::objects::UseSuiteTypeLibraryFile(suite);
  if (FAILED(RegisterTypeLib(LoadTypeLibFile(suite).get(), suite)))
    throw std::runtime_error("Cannot register " + suite);
  // Replaced before the plug-ins folder is read, so that lines logged during discovery also reach
  // MainLog and DebugLog.
  MainLogger = MakeCom<TStringsLogger>(&s.main_lines);
  DebugLogger = MakeCom<TStringsLogger>(&s.debug_lines);
  const std::string plugins = plugins_folder.empty() ? StagedPlugins() : plugins_folder;
  RegKey key = RegKey::Create(RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath));
  key.SetString("root", std::string(stage) + "/");
  key.SetString("plugins", plugins);
  // The folders are made first and then registered with a closing "/", the form that DataFolder
  // returns too.
  for (const char* f : {"data", "library"}) {
    std::filesystem::create_directories(s.folder.Path() + f);
    key.SetString(f, s.folder.Path() + f + "/");
  }
  TSystem::Install();
  s.plugins = std::make_unique<TInstalledPluginList>("", plugins);
  // Starts the numbering again for each host, so handles do not depend on hosts that ran earlier
  // in the process. It must not start at 0, which here means no plug-in yet and, as a target,
  // everyone.
  TMessageQueue::SetNextHandle(1);
  s.queue = std::make_unique<TMessageQueue>(1, solvan::bus::MessageTransportFactory{});
  // Keeps only what is addressed to it, such as the plug-in's requests to the host. It comes
  // before the launcher, which is given a reference to it.
  s.main = new TPluginHostRecord(sent_, s.plugin_handle, "system", true);
  s.queue->AddPlugin(s.main);
  s.test = new TPluginHostRecord(sent_, s.plugin_handle);
  s.queue->AddPlugin(s.test);
  s.launcher = std::make_unique<TPluginLauncher>(*s.queue, *s.main, *s.plugins);
  if (screens) {
    // The size and monitors are set before the engine exists, so its window is made for the screen
    // the test asked for.
    solvan::ui::SetHeadlessScreenSize({screen_size.first, screen_size.second});
    solvan::ui::SetHeadlessMonitors({});
    s.screen_host = std::make_unique<TPluginScreenHost>(*s.queue);
    // The program's control types, as the program registers them before its first screen.
    solvan::program::RegisterScreenControls();
    s.engine = std::make_unique<TScreenEngine>();
    s.engine->SetHost(s.screen_host.get());
    const std::string theme = std::string(stage) + "/themes/default/";
    s.engine->LoadTheme(theme, theme_folder.empty() ? theme : theme_folder);
  }
  // The engine pointer is null without screens, which the services check before each use. This has
  // to follow the engine's creation, as the pointer is not updated later.
  s.services = MakeCom<TPluginHostServices>(s.engine.get());
  if (screens) s.services->ThemeFolder = theme_folder.empty() ? std::string(stage) + "/themes/default/" : theme_folder;
  s.launcher->InternalSystem = s.services;
}

PluginTestHost::~PluginTestHost() {
  State& s = *state_;
  // What the test kept goes before the plug-in and the screens it came from.
  sent_.clear();
  // Made holds references to screens, and these must be dropped while the engine that made them
  // still exists.
  s.services->Made.clear();
  // The launcher holds references to the queue, the main record and the plug-in list, so it goes
  // before them.
  s.launcher.reset();
  if (s.engine && s.engine->MainWindow()) s.engine->MainWindow()->TerminateWhenEmpty = false;
  // The plug-ins go while queue and engine are still there for them to use. The records also write
  // to sent_ and passed_on_, which are destroyed before state_; ending them here keeps those
  // references valid.
  s.queue->DestroyPlugins();
  s.queue.reset();
  s.engine.reset();
  // Restored after the teardown, so that what the plug-ins log on their way out still goes to this
  // host's lists and not to the loggers of the surrounding program.
  MainLogger = s.saved_main;
  DebugLogger = s.saved_debug;
}

int32_t PluginTestHost::Discovered() const { return state_->plugins->Count(); }

bool PluginTestHost::Load(const std::string& plugin_id,
                          const std::vector<std::pair<std::string, std::string>>& settings) {
  State& s = *state_;
  ComPtr<TDictionary> configured = TDictionary::CreateCounted();
  for (const auto& [name, text] : settings) configured->SetValue(name, Variant(text));
  return Adopt(s.launcher->LaunchPlugin(plugin_id, configured.get(), nullptr, nullptr));
}

// Unlike the setting texts of Load, the launch values keep their Variant types. The plug-in is
// configured with an empty dictionary, so no setting is given a text here.
bool PluginTestHost::LoadWithData(const std::string& plugin_id, solvan::kit::MessageValues launch_values) {
  State& s = *state_;
  ComPtr<TDictionary> configured = TDictionary::CreateCounted();
  ComPtr<TDictionary> data = TDictionary::CreateCounted();
  for (const auto& [name, value] : launch_values) data->SetValue(std::string(name), value);
  return Adopt(s.launcher->LaunchPlugin(plugin_id, configured.get(), nullptr, data.get()));
}

bool PluginTestHost::LoadObject(const std::string& plugin_id, ISolvanPlugin* plugin,
                                const std::vector<std::pair<std::string, std::string>>& settings) {
  return LaunchObject(plugin_id, plugin, settings, nullptr);
}

bool PluginTestHost::LoadObjectWithData(const std::string& plugin_id, ISolvanPlugin* plugin,
                                        solvan::kit::MessageValues launch_values) {
  ComPtr<TDictionary> data = TDictionary::CreateCounted();
  for (const auto& [name, value] : launch_values) data->SetValue(std::string(name), value);
  return LaunchObject(plugin_id, plugin, {}, data.get());
}

// Follows the launcher's steps for an object that already exists: find the description, bind the
// object to a record, build the property values from the texts, hand them over, then queue the
// record.
bool PluginTestHost::LaunchObject(const std::string& plugin_id, ISolvanPlugin* plugin,
                                  const std::vector<std::pair<std::string, std::string>>& settings,
                                  ISolvanItem* launch_values) {
  State& s = *state_;
  ComPtr<IPlugindescription> description = s.plugins->FindDescription(plugin_id);
  if (!description) return false;
  std::unique_ptr<TExternalPlugin> record = BindPlugin(description->Get_Pluginname(), plugin);
  record->Description = description;
  ComPtr<TDictionary> configured = TDictionary::CreateCounted();
  for (const auto& [setting, text] : settings) configured->SetValue(setting, Variant(text));
  ComPtr<ISolvanItem> values = GetPropertyDefinitions(*record)->BuildValues(configured.get());
  std::string error_text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The record still belongs to the unique_ptr here, so a refusal destroys it and nothing has
  // entered the queue.
  if (FAILED(record->SetProperties(values.get(), &error_text, &ok)) || !ok) return false;
  // Ownership leaves the unique_ptr just before the record is queued; the plain pointer is then
  // used for Adopt.
  TPlugin* launched = record.release();
  s.launcher->AddToQueue(launched, true, launch_values);
  return Adopt(launched);
}

bool PluginTestHost::ApplySettings(const std::vector<std::pair<std::string, std::string>>& settings) {
  // A cast from null gives null, so this one test covers both no plug-in loaded and a record that
  // is not an external plug-in.
  auto* record = dynamic_cast<TExternalPlugin*>(state_->plugin);
  if (!record) return false;
  ComPtr<TDictionary> configured = TDictionary::CreateCounted();
  for (const auto& [name, text] : settings) configured->SetValue(name, Variant(text));
  ComPtr<ISolvanItem> values = GetPropertyDefinitions(*record)->BuildValues(configured.get());
  std::string error_text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // A failed call is raised as an error, while a refusal comes back through ok. Deliver runs after
  // a refusal as well, so whatever the plug-in posted about it can be seen.
  OleCheck(record->SetProperties(values.get(), &error_text, &ok));
  Deliver();
  return ok != VARIANT_FALSE;
}

bool PluginTestHost::Adopt(TPlugin* plugin) {
  State& s = *state_;
  s.plugin = plugin;
  if (!s.plugin) return false;
  // The handle and the hand-driven timers must be in place before Deliver: the plug-in may answer
  // "plugin.loaded" at once, and with the handle still 0 the records would drop that answer.
  s.plugin_handle = s.plugin->Handle();
  if (auto* system = dynamic_cast<TSystem*>(s.plugin->SystemObject()))
    system->Timers().UseBackend(s.timers.Factory(), &s.timers);
  Deliver();
  return true;
}

bool PluginTestHost::LoadRootMenuItem(const std::string& configuration_file) {
  State& s = *state_;
  // An unreadable configuration becomes a log line and false, not an exception in the test, and
  // leaves the services as they were.
  try {
    s.launcher->Configuration = LoadConfiguration(configuration_file);
  } catch (const std::exception& e) {
    MainLogger->Log(e.what());
    return false;
  }
  // Set before the launch, because the plug-in may ask for the file name or launch a menu item
  // while it is starting.
  s.services->ConfigurationFile = configuration_file;
  s.services->Launcher = s.launcher.get();
  ComPtr<IMenu> menu = s.launcher->Configuration->Get_Menu();
  ComPtr<IMenuitem> root = menu ? menu->Get_Menuitem() : nullptr;
  if (!root) return false;
  return Adopt(s.launcher->LaunchFromMenuItem(root.get(), nullptr));
}

void PluginTestHost::SetCurrentUser(const std::string& user_name) { state_->services->CurrentUser = user_name; }

void PluginTestHost::SetAppVersion(const std::string& version) { state_->services->AppVersion = version; }

// Replaces the whole set instead of adding to it: after {"a"} and then {"b"} only "b" is an
// option. A dictionary already handed out is not changed.
void PluginTestHost::SetCommandLineOptions(const std::vector<std::string>& options) {
  state_->services->CommandLine = TDictionary::CreateCounted();
  for (const std::string& option : options) state_->services->CommandLine->SetValue(option, Variant(""));
}

// Comes from the main record, not the test's, so WatchPassedOn's record does not list it.
void PluginTestHost::SendSystemLoaded() {
  ComPtr<ISolvanMessage> message;
  OleCheck(state_->main->CreateSystemMessage("plugin.system-loaded", VARIANT_TRUE, message.put()));
  OleCheck(message->Send());
  Deliver();
}

void PluginTestHost::Send(const std::string& subject, solvan::kit::MessageValues values, bool broadcast,
                          const std::vector<Entry>& list) {
  State& s = *state_;
  ComPtr<ISolvanMessage> message;
  OleCheck(s.test->CreateMessage(subject, "", message.put()));
  solvan::kit::SetValues(message.get(), values);
  // The entries are added to the list object the message gives out, so this has to be done before
  // the message is sent.
  if (!list.empty()) {
    ComPtr<ISolvanItemList> items;
    OleCheck(message->get_Lists(items.put()));
    for (const Entry& entry : list) {
      ComPtr<ISolvanItem> item;
      OleCheck(items->AddNew(item.put()));
      for (const auto& [name, text] : entry) OleCheck(item->put_Values(Variant(name), Variant(text)));
    }
  }
  if (broadcast)
    OleCheck(message->Send());
  else
    OleCheck(message->SendTo(static_cast<int32_t>(s.plugin_handle)));
  Deliver();
}

// The source is the screen's handle and not the test record's, so the plug-in can tell which of
// its screens the event belongs to.
void PluginTestHost::SendControlEvent(ISolvanScreen* screen, const std::string& control, const std::string& subject,
                                      solvan::kit::MessageValues values) {
  State& s = *state_;
  int32_t handle = 0;
  OleCheck(screen->get_Handle(&handle));
  ComPtr<ISolvanMessage> message =
      TSolvanMessage::New(s.queue->Sender(), false, subject, control, static_cast<uint32_t>(handle));
  solvan::kit::SetValues(message.get(), values);
  OleCheck(message->SendTo(static_cast<int32_t>(s.plugin_handle)));
  Deliver();
}

// Command("BACK") broadcasts subject "command" with a value "command" of "BACK". As a message of
// the test record it is also listed by PassedOn when nothing consumes it.
void PluginTestHost::Command(const std::string& command) {
  State& s = *state_;
  ComPtr<ISolvanMessage> message;
  OleCheck(s.test->CreateMessage("command", "", message.put()));
  OleCheck(message->put_Values(Variant("command"), Variant(command)));
  OleCheck(message->Send());
  Deliver();
}

void PluginTestHost::WatchPassedOn() {
  State& s = *state_;
  // Further calls keep the first record, so no subject is listed twice.
  if (!s.passed_on) {
    s.passed_on = new TPassedOnRecord(passed_on_, s.test->Handle());
    s.queue->InsertPlugin(0, s.passed_on);  // the records are offered a message from the last to the first
  }
}

void PluginTestHost::AdvanceTimers(int64_t ms) {
  state_->timers.Advance(ms, true);
  Deliver();
}

void PluginTestHost::OnTimerClockMove(std::function<void(int64_t moved_ms)> moved) {
  // The lambda keeps its own last time, starting from now: if the clock moves on by 100 and then
  // by 150, moved gets 100 and 150, not the totals. Calling again replaces the earlier function.
  state_->timers.OnMove = [moved = std::move(moved), last = state_->timers.NowMs()](int64_t now_ms) mutable {
    if (moved) moved(now_ms - last);
    last = now_ms;
  };
}

void PluginTestHost::Deliver() {
  State& s = *state_;
  // Handling a message can post more, so the pass is repeated until none is pending. The body runs
  // at least once, which drains the timers even when the queue is empty.
  do {
    TManualTimers::Drain();
    s.queue->Deliver();
  } while (s.queue->PendingCount() > 0);
}

int32_t PluginTestHost::PluginHandle() const { return static_cast<int32_t>(state_->plugin_handle); }

int32_t PluginTestHost::TestHandle() const { return static_cast<int32_t>(state_->test->Handle()); }

std::vector<std::string> PluginTestHost::MainLog() const { return LogTexts(state_->main_lines); }

std::vector<std::string> PluginTestHost::DebugLog() const { return LogTexts(state_->debug_lines); }

std::string PluginTestHost::DataFolder() const { return state_->folder.Path() + "data/"; }

std::string PluginTestHost::FocusedControl() const {
  TScreenForm* window = state_->engine ? state_->engine->MainWindow() : nullptr;
  solvan::ui::Control* active = window ? window->ActiveControl() : nullptr;
  return active ? active->Name() : std::string();
}

ComPtr<ISolvanScreen> PluginTestHost::MadeScreen(const std::string& name) const {
  const auto& made = state_->services->Made;
  // Searched from the end, so a screen made again under the same name hides the earlier one.
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (it->first == name) return it->second;
  return nullptr;
}

ComPtr<ISolvanScreen> PluginTestHost::FocusedScreen() const {
  TScreenForm* window = state_->engine ? state_->engine->MainWindow() : nullptr;
  // Gives null for no window, no active control or an active control that is not a TBaseControl;
  // each of these ends in a null screen.
  auto* active = dynamic_cast<TBaseControl*>(window ? window->ActiveControl() : nullptr);
  solvan::controls::TControlScreen* screen = active ? active->OwnerScreen() : nullptr;
  return ComPtr<ISolvanScreen>(screen ? screen->ScreenInterface() : nullptr);
}

}  // namespace solvan::testing
