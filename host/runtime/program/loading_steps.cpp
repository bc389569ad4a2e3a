/*
 * Carries out start-up steps of the main object, with the small text and number helpers they use.
 * OpenConfiguration sets configuration_, from which the theme, some built-ins and the configured
 * plug-ins are then read; DiscoverPlugins builds the launcher that LoadBuiltIns needs and
 * LaunchConfigured normally uses. Language file, thumbnails and plug-in server take their values
 * from settings_, which must exist by then. In the service role the display options, the built-ins
 * and the input plug-ins are left out.
 */
#include "host/runtime/program/loading_steps.h"


#include <algorithm>
#include <chrono>
#include <filesystem>

#include "foundation/objects/host_interfaces.h"
#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"

#include "host/runtime/program/command_line.h"
#include "host/runtime/builtins/data_feed.h"
#include "host/runtime/builtins/input_mapping.h"
#include "host/runtime/builtins/jumper.h"
#include "host/runtime/builtins/keyboard_builtin.h"
#include "host/runtime/builtins/launcher.h"
#include "host/runtime/builtins/screen_builtins.h"
#include "host/runtime/netserver/network_plugin.h"
#include "foundation/plugins/installed_plugins.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/program/main_object.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/ipc/service_instance.h"
#include "host/runtime/program/startup_imports.h"
#include "host/runtime/builtins/translator.h"
#include "host/runtime/builtins/volume_builtin.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/ui/application.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::xml::LoadPlugindescription;
using solvan::xml::OpenConfigurationFile;
using solvan::xml::TOpenedConfiguration;
using solvan::text::SameText;
using solvan::ipc::AnnounceToNewPeer;
using solvan::ipc::ServiceOwnsServiceModePlugins;
using solvan::builtins::CreateTranslator;
using solvan::program::HasOption;
using solvan::program::ImageCacheCapacity;
using solvan::program::LanguageFileName;
using solvan::program::OptionInteger;
using solvan::program::OptionText;

// Walks the menu tree depth first and maps a jump target to the id of its item: item 12 with
// target "movies" adds movies = 12. An item without a target adds nothing, but its children are
// still visited.
void AddJumpTargets(IMenuitem* item, ISolvanItem* targets) {
  if (!item) return;
  const std::string target = item->Get_Jumptarget();
  if (!target.empty()) targets->put_Values(Variant(target), Variant(item->Get_Id()));
  ComPtr<IMenuitems> children = item->Get_Menuitems();
  if (!children) return;
  for (int32_t i = 0; i < children->GetCount(); ++i) AddJumpTargets(children->Get_Item(i).get(), targets);
}

// With data folder "/d/", "german.language" becomes "/d/german.language", while a setting with a
// slash is taken as a path as it stands. An empty setting, or a file that is missing or cannot be
// checked, gives "/d/english.language", which is not checked itself. The folder must end in a
// slash.
std::string solvan::program::LanguageFileName(const std::string& setting, const std::string& data_folder) {
  std::string file = setting;
  if (!file.empty() && file.find('/') == std::string::npos) file = data_folder + file;
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) file = data_folder + "english.language";
  return file;
}

// A size of 1 is raised to 2, 50 stays 50, and 0 or less gives 0.
int solvan::program::ImageCacheCapacity(int option_value) { return option_value > 0 ? std::max(option_value, 2) : 0; }

std::string solvan::program::TrimVersionZeros(const std::string& version) {
  std::string v = version;
  while (v.size() >= 2 && v.compare(v.size() - 2, 2, ".0") == 0) v.resize(v.size() - 2);
  return v;
}

// ---- The loading steps of the main object ----

namespace {

// "True"/"False"; an empty value counts as false, no attribute as true.
bool ElementEnabled(IXMLNode* element) {
  if (!element->HasAttribute("enabled")) return true;
  return VarToBoolDef(Variant(element->GetAttribute("enabled")), false);
}

}  // namespace

void TMainObject::OpenConfiguration() {
  TOpenedConfiguration opened =
      OpenConfigurationFile(OptionText(command_line_.get(), "config"), GetDataFolder(), GetRootFolder());
  // Set before the try, so that the error text below can name the file.
  configuration_file_ = opened.FileName;
  try {
    configuration_ = opened.Configuration;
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

void TMainObject::DiscoverPlugins() {
  installed_.clear();
  // The launcher is built over *plugin_list_, so it has to go before the list is replaced.
  launcher_.reset();
  plugin_list_ = std::make_unique<TInstalledPluginList>();
  for (int32_t i = 0; i < plugin_list_->Count(); ++i)
    installed_.push_back({plugin_list_->GetDescription(i), plugin_list_->GetFolder(i)});
  launcher_ = std::make_unique<TPluginLauncher>(*queue_, *this, *plugin_list_);
  launcher_->ServiceInstance = service_role_;
  launcher_->ServiceEnabled = service_enabled_;
  launcher_->SafeMode = safe_mode_;
  launcher_->PingService = [] { return ServiceOwnsServiceModePlugins(); };
  launcher_->Configuration = configuration_;
  // The launcher gets the translator of this moment. OpenLanguageFile does not pass a new one on,
  // so it has to run before this step for the launcher to have it; the configuration is set again
  // in LaunchConfigured.
  launcher_->Translator = translator_;
  launcher_->InternalSystem = ComPtr<IInternalSystem>(internal_system_.get());
}

void TMainObject::LoadTheme() {
  MainLogger->Log("Loading resources...");
  const std::string default_folder = GetThemesFolder() + "default/";
  theme_folder_ = default_folder;
  theme_id_ = configuration_ ? configuration_->Get_Theme() : std::string();
  if (safe_mode_) {
    theme_id_ = kCLSIDText_DefaultTheme;
  } else {
    bool found = false;
    try {
      std::error_code ec;
      // The error-code forms make an unreadable folder end the search instead of raising, and the
      // test of found stops it at the first description of type "theme" with the wanted id.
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
    // Reached with found still false when no description matches or reading one raised.
    // theme_folder_ then still holds the default folder set above, so id and folder agree.
    if (!found) theme_id_ = kCLSIDText_DefaultTheme;
  }
  if (screen_) screen_->LoadTheme(default_folder, theme_folder_);
}

void TMainObject::ApplyDisplayOptions() {
  if (service_role_) return;
  // The cell-border, screen-data, idle and control-information switches and
  // the image time-out are read by the screen engine from the command line
  // and the settings.
  const int size = OptionInteger(command_line_.get(), "image-cache-size", 50);
  image_cache_capacity_ = ::ImageCacheCapacity(size);
  if (screen_) {
    screen_->ApplyDisplayOptions(command_line_.get());
    screen_->SetImageCache(image_cache_capacity_);
  }
  // A size of 0 or less is logged as given, although the capacity is then 0: -1 logs -1, while 1
  // logs the raised 2.
  MainLogger->LogFmt("Image cache size is %d", {size > 0 ? image_cache_capacity_ : size});
}

void TMainObject::OpenLanguageFile() {
  const std::string file = LanguageFileName(settings_->Text("language-file"), GetDataFolder());
  MainLogger->LogFmt("Using language file \"%s\"", {file});
  translator_ = CreateTranslator(file, true);
  Translator = translator_;
  // Text functions ("translate", "nicedate") translate with it from now on.
  solvan::text::SetProgramTranslator(translator_.get());
}

void TMainObject::OpenThumbnails() {
  const bool cache = settings_->Bool("thumb-cache", true);
  if (!cache) MainLogger->Log("Not using cached thumbnails");
  if (screen_)
    screen_->OpenThumbnails(cache, cache ? GetDataFolder() + "thumbnails/" : std::string(),
                           cache ? settings_->Int("thumb-quality", 65) : 0);
}

void TMainObject::LoadBuiltIns() {
  // DiscoverPlugins must have run: the records are created for the launcher's queue, so without a
  // launcher none is made.
  if (service_role_ || !launcher_) return;
  const bool display = solvan::ui::UsingGtk();
  std::vector<TPlugin*> builtins{new TKeyboardBuiltin(display), new TInputMapperBuiltin(configuration_.get()),
                                 new TProgramLauncherBI(), new TDataFeedBuiltin(),
                                 new TJumperBuiltin(configuration_.get())};
  builtins.push_back(new TDialogBoxBI());
  builtins.push_back(new TVolumeOSDBI());
  builtins.push_back(new TOSKBI());
  builtins.push_back(new TFileBrowserBI());
  for (TPlugin* record : builtins) launcher_->AddToQueue(record, true, nullptr);
}

void TMainObject::StartService() {
  if (service_role_) return;
  // Not with the variables GTK reads while the display opens.
  solvan::ui::UsingGtk();
  ::StartService({service_enabled_, program_path_, HasOption(command_line_.get(), "debug")});
}

// The :: picks the free function; without it the method would call itself. In the service role the
// answer is false and no ping is sent.
bool TMainObject::PingService(int timeout_ms) { return !service_role_ && ::PingService(timeout_ms); }

void TMainObject::RunStartupImports(int from, int to) {
  try {
    ::RunStartupImports(
        from, to, [this](int percent, const std::string& text) { SetProgress(percent, text); },
        [this](const std::string& text) {
          std::string translated = text;
          if (translator_) translator_->Translate(text, &translated);
          return translated;
        },
        MainLogger.get());
  } catch (const std::exception& e) {
    // A library that cannot be created leaves the start-up going.
    MainLogger->Log("Running startup imports");
    MainLogger->Log("Failed to get media library.");
    DebugLogger->LogFmt("Media library : %s", {std::string(e.what())});
  }
}

TPlugin* TMainObject::LaunchConfigured(const std::string& plugin_id, ISolvanItem* properties) {
  if (Launcher) return Launcher(plugin_id, properties);
  if (!launcher_) return nullptr;
  // Set before each launch, because OpenConfiguration may have replaced configuration_ since
  // DiscoverPlugins built the launcher.
  launcher_->Configuration = configuration_;
  return launcher_->LaunchPlugin(plugin_id, properties, nullptr, nullptr);
}

void TMainObject::StartConfiguredPlugins(int from, int to) {
  if (!configuration_) return;
  ComPtr<IPlugins> plugins = configuration_->Get_Plugins();
  ComPtr<IInput> input = configuration_->Get_Input();
  ComPtr<IPlugins> input_plugins = input ? input->Get_Plugins() : nullptr;
  const int plain = plugins ? plugins->GetCount() : 0;
  const int total = plain + (input_plugins ? input_plugins->GetCount() : 0);
  // The range is shared over both lists: from 40 to 50 with three elements gives a step of 3.33
  // and reports 40, 43 and 46. The position stays a double so that the cut-off fractions do not
  // add up. With no plain plug-ins the step is 0 and the reports stay at `from`.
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
      // Disabled elements and ids without an installed description are passed over without a log
      // line. They count in the total but do not move the position, so the last report may stay
      // further below `to`.
      if (it == installed_.end()) continue;
      const std::string name = it->Description->Get_Pluginname();
      MainLogger->LogFmt("Starting plug-in \"%s\"", {name});
      SetProgress(static_cast<int>(position), name);
      position += step;
      ComPtr<ISolvanItem> properties = PropertiesToItem(element->Get_Pluginproperties().get());
      LaunchConfigured(id, properties.get());
    }
  };
  // Input plug-ins start before the plain ones.
  if (!service_role_) run(input_plugins.get());
  run(plugins.get());
}

void TMainObject::StartPluginServer() {
  // Destroys the old server first; the assignment below alone would build the new one while the
  // old one still stood.
  plugin_server_.reset();
  // The callback looks at launcher_ when a record arrives, because DiscoverPlugins may replace the
  // launcher while the server lives.
  plugin_server_ = std::make_unique<TNetworkPluginServer>(*queue_, [this](TPlugin* record) {
    if (launcher_) launcher_->AddToQueue(record, true, nullptr);
  });
  PluginServerSettings settings;
  settings.Enabled = settings_->Bool("plugin-server-enabled", false);
  settings.Port = settings_->Int("plugin-server-port", 7500);
  settings.Password = settings_->Text("plugin-server-password");
  settings.Log = settings_->Bool("plugin-server-log", true);
  plugin_server_->StartPluginServer(settings);
}

void TMainObject::ReviewConfiguration() {
  TConfigurationReview review;
  review.Loaded = configuration_ != nullptr;
  review.FileName = configuration_file_;
  // Given by address, so that the time OpenConfiguration stores during a Reopen is the one the
  // review sees.
  review.RecordedTime = &configuration_time_;
  review.Reopen = [this] { OpenConfiguration(); };
  // Reads configuration_ when called, so after a Reopen it lists the plug-ins of the new
  // configuration. Disabled ones are listed too, with their flag.
  review.Plugins = [this] {
    std::vector<TConfiguredPlugin> list;
    ComPtr<IPlugins> plugins = configuration_ ? configuration_->Get_Plugins() : nullptr;
    for (int32_t i = 0; plugins && i < plugins->GetCount(); ++i) {
      ComPtr<IPlugin> element = plugins->Get_Item(i);
      if (element)
        list.push_back({element->Get_Pluginid(), ElementEnabled(element.get()),
                        PropertiesToItem(element->Get_Pluginproperties().get())});
    }
    return list;
  };
  ::ReviewConfiguration(review, ServiceHost());
}

void TMainObject::QueuePeerConnected() { AnnounceToNewPeer(ServiceHost(), service_enabled_); }
