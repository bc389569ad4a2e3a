// The application object of the main program: one per process, for its whole
// life. It is also the host's own plug-in record ("system", handle 1), which
// answers the "system.*" subjects in the user-interface instance and the
// "service.*" subjects in the service instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xml/configuration.h"
#include "foundation/xml/plugin_description.h"
#include "host/runtime/program/general_settings.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/program/internal_system.h"
#include "host/runtime/program/screen_engine.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/bus/plugin_record.h"
#include "platform/kernel/kernel.h"

// A refused start: the program ends silently.
class EAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


// The installed description files found at start-up.
struct TInstalledDescription {
  solvan::com::ComPtr<IPlugindescription> Description;
  std::string Folder;  // ends in "/"
};

class TPingThread;
class TInstalledPluginList;
class TPluginLauncher;
class TNetworkPluginServer;
class TSplashForm;
class TIniFile;
struct TServiceHost;

class TMainObject : public TPlugin {
 public:
  // The construction with the arguments after the program path. Raises
  // EAbort to refuse a start, any other exception for a failed start (the
  // partly built object is shut down first).
  // The screen engine (may be null) stays the caller's and outlives the object.
  TMainObject(const std::string& program_path, const std::vector<std::string>& arguments,
              IScreenEngine* screen_engine = nullptr);
  ~TMainObject() override;

  // The process's main object; null outside its life.
  static TMainObject* Instance();

  void LoadStages(bool first_load);
  void SetProgress(int percent, const std::string& text);
  bool OtherInstanceRunning();

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;
  bool HandleServiceMessage(ISolvanMessage* message);

  void ClosePlugin(uint32_t handle);
  void UnloadPlugin(TPlugin* record);
  void GoHome();
  // A screen record of a plug-in that is no module is closed; true for every screen record.
  bool CloseScreenOfPlugin(TPlugin* record);
  void Jump(ISolvanMessage* message);
  void SendPluginStack(uint32_t requester);
  void SendPluginToTop(ISolvanMessage* message);
  void LaunchBrowser(ISolvanMessage* message);
  void Padding(ISolvanMessage* message);
  void EndSession();
  void Reboot();
  void CloseSystem();

  // The loading steps.
  void OpenConfiguration();
  void LoadTheme();
  void ApplyDisplayOptions();
  void OpenLanguageFile();
  void OpenThumbnails();
  void LoadBuiltIns();
  void StartService();
  bool PingService(int timeout_ms);
  void RunStartupImports(int from, int to);
  void StartConfiguredPlugins(int from, int to);
  void StartPluginServer();
  void ReviewConfiguration();
  void QueuePeerConnected();

  TMessageQueue* Queue() const { return queue_.get(); }
  ISolvanItem* CommandLine() const { return command_line_.get(); }
  TGeneralSettings* Settings() const { return settings_.get(); }
  IConfiguration* Configuration() const { return configuration_.get(); }
  ISolvanItem* JumpTargets() const { return jump_targets_.get(); }
  const std::string& ConfigurationFileName() const { return configuration_file_; }
  const std::string& Version() const { return version_; }
  const std::string& LogFileName() const { return log_file_; }
  bool ServiceRole() const { return service_role_; }
  bool SafeMode() const { return safe_mode_; }
  int ImageCacheCapacity() const { return image_cache_capacity_; }
  const std::vector<TInstalledDescription>& InstalledPlugins() const { return installed_; }
  IScreenEngine* ScreenEngine() const { return screen_; }
  TPluginLauncher* PluginLauncher() const { return launcher_.get(); }
  ITranslator* CurrentTranslator() const { return translator_.get(); }
  // The small icon file that brand.ini names; empty when none.
  const std::string& BrandSmallIcon() const { return brand_small_icon_; }
  // How a configured plug-in is started; the plug-in runtime installs it.
  // Answers the new record (owned by the queue) or null after logging why not.
  std::function<TPlugin*(const std::string& plugin_id, ISolvanItem* properties)> Launcher;

  // "vtable" or "dispatch" for an external record; the plug-in runtime installs it.
  std::function<std::string(TPlugin* record)> BindingOf;

  // The product's fixed texts.
  static constexpr const char* kProductTitle = "Solvan";
  static constexpr const char* kProductCaption = "Solvan Media Centre";

 private:
  // The internal system answers from the main object's state.
  friend class TInternalSystem;

  void Construct(const std::vector<std::string>& arguments);
  void Destroy();
  void DiscoverPlugins();
  solvan::com::ComPtr<ISolvanMessage> NewMessage(const std::string& subject, bool is_system);
  // Offers a closing broadcast to every record now, from the newest.
  void BroadcastNow(ISolvanMessage* message);
  int UserCount();
  std::string BindingName(TPlugin* record) const;
  TServiceHost ServiceHost();
  TPlugin* LaunchConfigured(const std::string& plugin_id, ISolvanItem* properties);

  std::string program_path_;
  IScreenEngine* screen_ = nullptr;
  solvan::com::ComPtr<ISolvanItem> command_line_;
  std::unique_ptr<TMessageQueue> queue_;
  std::optional<solvan::kernel::NamedMutex> instance_mutex_;
  bool instance_checked_ = false;
  bool other_instance_ = false;
  bool service_role_ = false;
  bool service_enabled_ = false;
  std::unique_ptr<TPingThread> ping_thread_;
  bool safe_mode_ = false;
  solvan::com::ComPtr<IConfiguration> configuration_;
  std::string configuration_file_;
  std::vector<TInstalledDescription> installed_;
  std::unique_ptr<TInstalledPluginList> plugin_list_;
  std::unique_ptr<TPluginLauncher> launcher_;
  solvan::com::ComPtr<TInternalSystem> internal_system_;
  std::unique_ptr<TNetworkPluginServer> plugin_server_;
  std::unique_ptr<TIniFile> brand_;
  std::unique_ptr<TSplashForm> splash_;
  std::string brand_small_icon_;
  std::unique_ptr<TGeneralSettings> settings_;
  TPlugin* home_module_ = nullptr;
  solvan::com::ComPtr<ITranslator> translator_;
  solvan::com::ComPtr<ISolvanItem> jump_targets_;
  std::string version_;
  std::string theme_id_;
  std::string theme_folder_;
  int32_t configuration_time_ = -1;
  std::string log_file_;
  bool startup_imports_run_ = false;
  int image_cache_capacity_ = 0;
  uint32_t screensaver_cookie_ = 0;
  unsigned signal_sources_[2] = {0, 0};
};

namespace solvan::program {

// Halts the process: the exit procedure frees the main object, flushes the
// logs, and the process ends with `code`. Never returns.
[[noreturn]] void HaltProgram(int code);
// Frees the main object and flushes the logs; what a halt runs.
void RunExitProcedure();
// Sets the main object that the exit procedure frees.
void SetMainObject(TMainObject* main_object);

}  // namespace solvan::program

// Inhibits (false) or allows (true) the desktop's screensaver over D-Bus;
// `cookie` keeps the inhibition. False when the desktop cannot be asked.
bool SetScreenSaverActive(bool active, uint32_t* cookie);
