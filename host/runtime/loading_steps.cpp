/*
 * Supplies the steps that bring the main object up. OpenConfiguration fills configuration_, which
 * LoadTheme and StartConfiguredPlugins read, and DiscoverPlugins fills installed_, without which
 * StartConfiguredPlugins finds nothing to start, so those two go first. Screen work goes through
 * callbacks in screen_, and those not set are skipped. With service_role_ set, the same code runs
 * as the service instance and leaves some steps out. ReviewConfiguration later reloads a changed
 * file and launches or unloads plug-ins to match.
 */
#include "host/runtime/loading_steps.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "foundation/host_interfaces.h"
#include "foundation/install_folders.h"
#include "foundation/item.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/runtime/command_line.h"
#include "host/runtime/main_object.h"
#include "host/runtime/message.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"

extern char** environ;

// Visits the menu tree depth first and stores each non-empty jump target with its item's id.
// Children are visited even if their parent has no target. A null item ends the branch; targets
// must not be null.
void AddJumpTargets(IMenuitem* item, ISolvanItem* targets) {
  if (!item) return;
  const std::string target = item->Get_Jumptarget();
  if (!target.empty()) targets->put_Values(Variant(target), Variant(item->Get_Id()));
  ComPtr<IMenuitems> children = item->Get_Menuitems();
  if (!children) return;
  for (int32_t i = 0; i < children->GetCount(); ++i) AddJumpTargets(children->Get_Item(i).get(), targets);
}

std::string LanguageFileName(const std::string& setting, const std::string& data_folder) {
  std::string file = setting;
  if (!file.empty() && file.find('/') == std::string::npos) file = data_folder + file;
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) file = data_folder + "english.language";
  return file;
}

// Zero or less gives 0; a positive value is raised to at least 2, so 1 gives 2 and 50 stays 50.
int ImageCacheCapacity(int option_value) { return option_value > 0 ? std::max(option_value, 2) : 0; }

std::string TrimVersionZeros(const std::string& version) {
  std::string v = version;
  while (v.size() >= 2 && v.compare(v.size() - 2, 2, ".0") == 0) v.resize(v.size() - 2);
  return v;
}

// ---- The loading steps of the main object ----

namespace {

constexpr CLSID CLSID_MediaLibraryClass = MakeGuid("{3A29F7EA-25AD-4D28-B7BF-A6856BDD7236}");
constexpr const char* kDefaultThemeId = "{5C8F6723-2116-4D74-ABC7-124BCDA11B1E}";

// Null properties give an empty item instead of null, so callers can read from the result without
// a check.
ComPtr<ISolvanItem> PropertiesItem(IPluginproperties* properties) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  if (properties)
    for (const auto& [name, text] : ReadPluginProperties(properties)) item->SetValue(name, Variant(text));
  return ComPtr<ISolvanItem>(item.get());
}

// "True"/"False"; an empty value counts as false, no attribute as true.
bool ElementEnabled(IXMLNode* element) {
  if (!element->HasAttribute("enabled")) return true;
  return VarToBoolDef(Variant(element->GetAttribute("enabled")), false);
}

}  // namespace

void TMainObject::OpenConfiguration() {
  TOpenedConfiguration opened =
      OpenConfigurationFile(OptionText(command_line_.get(), "config"), GetDataFolder(), GetRootFolder());
  // Set before the try block, so that the error text below can name the file.
  configuration_file_ = opened.FileName;
  try {
    configuration_ = opened.Configuration;
    // ReviewConfiguration compares the file's current time with this one to decide whether to
    // reload.
    configuration_time_ = GetFileAge(configuration_file_);
    MainLogger->LogFmt("Loaded configuration file \"%s\"", {configuration_file_});
    ComPtr<IMenu> menu = configuration_->Get_Menu();
    if (menu && menu->GetHasChildNodes()) {
      jump_targets_->Clear();
      AddJumpTargets(menu->Get_Menuitem().get(), jump_targets_.get());
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to open configuration file \"" + configuration_file_ + "\" : " + e.what());
  }
}

// Gathers the paths first and loads the descriptions afterwards. A folder that can't be read sets
// ec and ends the walk without an exception; descriptions without a plug-in id are left out.
void TMainObject::DiscoverPlugins() {
  installed_.clear();
  std::error_code ec;
  const std::string root = GetPluginsFolder();
  std::vector<std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && SameText(it->path().extension().string(), ".plugin"))
      files.push_back(it->path().string());
  }
  // Directory order is unspecified. StartConfiguredPlugins takes the first description with a
  // matching id, so sorting makes the lowest path win among duplicates.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    // The try sits inside the loop, so a description that fails to load costs only itself.
    try {
      ComPtr<IPlugindescription> d = LoadPlugindescription(file);
      if (!d || d->Get_Pluginid().empty()) continue;
      installed_.push_back({d, std::filesystem::path(file).parent_path().string() + "/"});
    } catch (const std::exception& e) {
      DebugLogger->LogFmt("%s : %s", {file, std::string(e.what())});
    }
  }
}

// Starts from the default folder and changes it only when a description of type "theme" carries
// the configured id. In safe mode, or without a match, the folder stays the default and the id is
// reset to kDefaultThemeId.
void TMainObject::LoadTheme() {
  MainLogger->Log("Loading resources...");
  const std::string default_folder = GetThemesFolder() + "default/";
  theme_folder_ = default_folder;
  theme_id_ = configuration_ ? configuration_->Get_Theme() : std::string();
  if (safe_mode_) {
    theme_id_ = kDefaultThemeId;
  } else {
    bool found = false;
    try {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(GetThemesFolder(), ec);
           !ec && it != std::filesystem::recursive_directory_iterator() && !found; it.increment(ec)) {
        if (!it->is_regular_file(ec) || !SameText(it->path().extension().string(), ".plugin")) continue;
        ComPtr<IPlugindescription> d = LoadPlugindescription(it->path().string());
        if (d && d->Get_Plugintype() == "theme" && d->Get_Pluginid() == theme_id_) {
          theme_folder_ = it->path().parent_path().string() + "/";
          found = true;
        }
      }
    } catch (const std::exception&) {
    }
    if (!found) theme_id_ = kDefaultThemeId;
  }
  if (screen_.LoadTheme) screen_.LoadTheme(default_folder, theme_folder_);
}

void TMainObject::ApplyDisplayOptions() {
  if (service_role_) return;
  // The cell-border, screen-data, idle and control-information switches and
  // the image time-out are read by the screen engine from the command line
  // and the settings.
  const int size = OptionInteger(command_line_.get(), "image-cache-size", 50);
  image_cache_capacity_ = ::ImageCacheCapacity(size);
  if (screen_.SetImageCache) screen_.SetImageCache(image_cache_capacity_);
  // A positive size is logged as the capacity in use, so 1 shows as 2; zero or less is logged as
  // given.
  MainLogger->LogFmt("Image cache size is %d", {size > 0 ? image_cache_capacity_ : size});
}

void TMainObject::OpenLanguageFile() {
  const std::string file = LanguageFileName(settings_->Text("language-file"), GetDataFolder());
  MainLogger->LogFmt("Using language file \"%s\"", {file});
  // The translator of the built-ins replaces the do-nothing one once it is linked in.
  translator_ = CreateNullTranslator();
  Translator = translator_;
}

// With the cache off the screen is still called, but with an empty folder and quality 0.
void TMainObject::OpenThumbnails() {
  const bool cache = settings_->Bool("thumb-cache", true);
  if (!cache) MainLogger->Log("Not using cached thumbnails");
  if (screen_.OpenThumbnails)
    screen_.OpenThumbnails(cache, cache ? GetDataFolder() + "thumbnails/" : std::string(),
                           cache ? settings_->Int("thumb-quality", 65) : 0);
}

void TMainObject::LoadBuiltIns() {
  // The built-in plug-ins serve the user-interface instance; they join the
  // queue once their library is linked into the program.
}

// Does nothing if the service is disabled or already answers a ping. Otherwise it spawns
// program_path_ with "-service" and polls for an answer. A failed start or a silent service is
// only logged, so the caller carries on.
void TMainObject::StartService() {
  if (service_role_) return;
  if (!service_enabled_) {
    MainLogger->Log("Service is disabled, it will not be started automatically");
    return;
  }
  DebugLogger->Log("Finding service process");
  if (PingService(500)) {
    DebugLogger->Log("No need to run service process because it is already running and responding to pings");
    return;
  }
  DebugLogger->Log("Attempting to start service process");
  std::vector<std::string> args{program_path_, "-service"};
  if (HasOption(command_line_.get(), "debug")) args.push_back("-debug");
  // posix_spawn wants a null-terminated array of char pointers. These point into the strings of
  // args, so args must be complete before this loop and outlive the spawn call.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string folder = std::filesystem::path(program_path_).parent_path().string();
  // Changes the folder in the child only; this process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program_path_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno, so strerror gets rc.
  if (rc != 0) {
    MainLogger->LogFmt("Failed to start service process : %s", {std::string(std::strerror(rc))});
    return;
  }
  DebugLogger->LogFmt("Service process started : pid = %u", {static_cast<uint32_t>(pid)});
  DebugLogger->Log("Waiting for process to initialize");
  DebugLogger->Log("Process is not ready yet, will try to ping");
  // Up to four pings, each failure followed by a pause. If the events exist but no pong comes,
  // that takes about 4 x (500 + 500) ms = 4 s; if they don't exist, pings fail at once and it
  // takes about 2 s.
  for (int i = 0; i < 4; ++i) {
    if (PingService(500)) {
      DebugLogger->Log("Service process is running and responding to pings");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  MainLogger->Log("Service process is not responding to pings");
}

// Sets the ping event and waits up to timeout_ms for the pong. An event that did not exist before
// Create has no other holder to answer it, so the call then fails without waiting. An exception
// counts as no answer too.
bool TMainObject::PingService(int timeout_ms) {
  if (service_role_) return false;
  DebugLogger->Log("Pinging service process");
  try {
    NamedEvent ping = NamedEvent::Create("solvan.service.ping", false, false);
    if (!ping.already_existed()) {
      DebugLogger->Log("Service process ping failed because ping event does not already exist");
      return false;
    }
    ping.Set();
    NamedEvent pong = NamedEvent::Create("solvan.service.pong", false, false);
    if (!pong.already_existed()) {
      DebugLogger->Log("Service process ping failed because pong event does not already exist");
      return false;
    }
    if (pong.Wait(timeout_ms)) {
      DebugLogger->Log("Got pong from service process. OK.");
      return true;
    }
    DebugLogger->Log("Service process ping timed out");
  } catch (const std::exception& e) {
    DebugLogger->LogFmt("Unable to create service ping event : %s", {std::string(e.what())});
  }
  return false;
}

void TMainObject::RunStartupImports(int, int) {
  MainLogger->Log("Running startup imports");
  ComPtr<ISolvanLibrary> library;
  const HRESULT hr =
      CoCreateInstance(CLSID_MediaLibraryClass, nullptr, CLSCTX_INPROC_SERVER, ISolvanLibrary::kIID, library.put_void());
  // An unregistered library is logged like one that answers no interface.
  if (FAILED(hr) || !library) {
    MainLogger->Log("Failed to get media library.");
    return;
  }
  // The library's import list is not declared as an interface yet, so no
  // import can be asked for its schedule.
  MainLogger->Log("No startup imports to run");
}

// Without a Launcher each request is logged and gives null. The callers here ignore the result, so
// a failed start doesn't hold up the next plug-in.
TPlugin* TMainObject::LaunchConfigured(const std::string& plugin_id, ISolvanItem* properties) {
  if (Launcher) return Launcher(plugin_id, properties);
  MainLogger->LogFmt("Failed to start plug-in \"%s\" : no plug-in launcher in this build", {plugin_id});
  return nullptr;
}

void TMainObject::StartConfiguredPlugins(int from, int to) {
  if (!configuration_) return;
  ComPtr<IPlugins> plugins = configuration_->Get_Plugins();
  ComPtr<IInput> input = configuration_->Get_Input();
  ComPtr<IPlugins> input_plugins = input ? input->Get_Plugins() : nullptr;
  const int plain = plugins ? plugins->GetCount() : 0;
  const int total = plain + (input_plugins ? input_plugins->GetCount() : 0);
  // Each started plug-in moves progress by an equal share. From 10 to 50 with three plain and one
  // input plug-in, step is 40 / 4 = 10, and progress shows 10, 20, 30, 40. Skipped elements count
  // in total but don't move position.
  const double step = plain == 0 || total == 0 ? 0.0 : double(to - from) / total;
  double position = from;
  auto run = [&](IPlugins* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      ComPtr<IPlugin> element = list->Get_Item(i);
      if (!element || !ElementEnabled(element.get())) continue;
      const std::string id = element->Get_Pluginid();
      auto it = std::find_if(installed_.begin(), installed_.end(),
                             [&](const TInstalledDescription& d) { return d.Description->Get_Pluginid() == id; });
      if (it == installed_.end()) continue;
      const std::string name = it->Description->Get_Pluginname();
      MainLogger->LogFmt("Starting plug-in \"%s\"", {name});
      SetProgress(static_cast<int>(position), name);
      position += step;
      ComPtr<ISolvanItem> properties = PropertiesItem(element->Get_Pluginproperties().get());
      LaunchConfigured(id, properties.get());
    }
  };
  // The service instance leaves the input plug-ins out; elsewhere they start before the plain
  // ones.
  if (!service_role_) run(input_plugins.get());
  run(plugins.get());
}

void TMainObject::StartPluginServer() {
  if (!settings_->Bool("plugin-server-enabled", false)) {
    MainLogger->Log("Network plugin server is disabled");
    return;
  }
  if (settings_->Text("plugin-server-password").empty()) {
    MainLogger->Log("Network plugin server failed to start : no password is set");
    return;
  }
  MainLogger->Log("Network plugin server failed to start : the server is not part of this build");
}

// After a reload, an enabled service-mode plug-in that isn't running is launched, and a running
// one that is disabled or not in service mode is unloaded. Input plug-ins aren't looked at. If the
// reload throws, no plug-in is touched.
void TMainObject::ReviewConfiguration() {
  DebugLogger->Log("Reviewing config");
  if (!configuration_) return;
  const int32_t age = GetFileAge(configuration_file_);
  // A recorded time of -1 never counts as unchanged, so the file is then loaded again.
  if (age == configuration_time_ && configuration_time_ != -1) {
    DebugLogger->Log("Config file has not changed");
    return;
  }
  DebugLogger->Log("Config file has changed, reloading");
  OpenConfiguration();
  ComPtr<IPlugins> plugins = configuration_->Get_Plugins();
  if (!plugins) return;
  for (int32_t i = 0; i < plugins->GetCount(); ++i) {
    ComPtr<IPlugin> element = plugins->Get_Item(i);
    if (!element) continue;
    TPlugin* running = queue_->FindByPluginId(element->Get_Pluginid());
    if (ElementEnabled(element.get())) {
      ComPtr<ISolvanItem> properties = PropertiesItem(element->Get_Pluginproperties().get());
      Variant mode;
      properties->get_Values(Variant("service-mode"), &mode);
      const bool service_mode = VarToBoolDef(mode, false);
      if (service_mode && !running) LaunchConfigured(element->Get_Pluginid(), properties.get());
      if (running && !service_mode) UnloadPlugin(running);
    } else if (running) {
      // Logged first, because running may no longer be valid after UnloadPlugin.
      DebugLogger->LogFmt("Shutting down %s", {running->Name()});
      UnloadPlugin(running);
    }
  }
}

// The review request goes out before any shutdown request. A null message is skipped.
void TMainObject::QueuePeerConnected() {
  if (ComPtr<ISolvanMessage> review = NewMessage("service.review-config", false)) review->Send();
  if (!service_enabled_)
    if (ComPtr<ISolvanMessage> shutdown = NewMessage("service.shutdown", false)) shutdown->Send();
}
