// Launching plug-ins and menu items, the queue insertion by kind, page
// stamps, the users and the login stack, and TInternalSystem, the host's
// services as every plug-in record reaches them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/xml/configuration.h"
#include "foundation/objects/host_interfaces.h"
#include "foundation/plugins/installed_plugins.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/bus/plugin_record.h"

// A new item of name -> text from the "plugin-property" children; a name
// that repeats keeps the last text.
ComPtr<ISolvanItem> PropertiesToItem(IPluginproperties* properties);

// The item itself when its "id" equals id, else the first hit in its
// sub-items, depth first; null when none.
ComPtr<IMenuitem> FindMenuItem(IMenuitem* item, int32_t id);

// What the main object keeps for launching. The queue's first record is the
// main object's own (handle 1); messages the launcher makes come from it.
class TPluginLauncher {
 public:
  TPluginLauncher(TMessageQueue& queue, TPlugin& main_record, TInstalledPluginList& plugins);

  // The instance's role and its settings.
  bool ServiceInstance = false;
  bool ServiceEnabled = false;
  bool SafeMode = false;
  // Whether the service instance answers a ping (within 500 ms).
  std::function<bool()> PingService;
  // The plug-ins admitted in safe mode; none when unset.
  std::function<bool(IPlugindescription*)> SafeModeAdmits;
  // The loaded configuration (menu and users); may be null.
  ComPtr<IConfiguration> Configuration;
  // Handed to every record that is sent "plugin.loaded".
  ComPtr<IInternalSystem> InternalSystem = CreateNullInternalSystem();
  ComPtr<ITranslator> Translator = CreateNullTranslator();

  // The new record (owned by the queue), or null after logging why not.
  TPlugin* LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties, IMenuitem* menu_item,
                        ISolvanItem* parameters);
  TPlugin* LaunchWithProperties(const std::string& plugin_id, IPluginproperties* properties, IMenuitem* menu_item,
                                ISolvanItem* parameters);
  TPlugin* LaunchFromMenuItem(IMenuitem* menu_item, ISolvanItem* parameters);
  // Launches the item when it has no PIN or the PIN given matches; otherwise
  // broadcasts "pin.enter" with the item's id and a title (never the PIN).
  void LaunchMenuItem(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters);
  // Inserts the record after every record of its kind or a lower kind.
  void AddToQueue(TPlugin* record, bool send_loaded, ISolvanItem* parameters);
  void SendPageStamps(IMenuitem* menu_item);
  ComPtr<ISolvanMessage> NewSystemMessage(const std::string& subject, bool is_system);

  // The configuration's users (none in the service instance).
  ComPtr<ISolvanItemList> GetUsers();
  void Login(const std::string& user_name);
  void Logout();
  std::string GetCurrentUser() const;
  const std::vector<std::string>& LoginStack() const { return login_stack_; }

  bool HasHomeModule() const { return home_module_set_; }
  // At start-up and at a reboot: the next module launched from a menu item
  // becomes the home module, and nobody is logged in.
  void Reset();

 private:
  ComPtr<IMenuitem> RootMenuItem() const;

  TMessageQueue& queue_;
  TPlugin& main_record_;
  TInstalledPluginList& plugins_;
  bool home_module_set_ = false;
  std::vector<std::string> login_stack_;
};

// The main object's services that plug-in records reach through
// IInternalSystem; the main object implements them.
class IMainObjectServices {
 public:
  virtual void NewScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                         ISolvanScreen** screen) = 0;
  virtual void NewPopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                              double height, const std::string& horizontal_alignment,
                              const std::string& vertical_alignment, ISolvanScreen** screen) = 0;
  virtual std::string GetConfigurationFile() = 0;
  virtual void LaunchMenuItem(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) = 0;
  virtual ComPtr<ISolvanItemList> GetUsers() = 0;
  virtual void Login(const std::string& user_name) = 0;
  virtual void Logout() = 0;
  virtual std::string GetCurrentUser() = 0;
  virtual std::string FindSoundFile(const std::string& sound_name) = 0;
  virtual std::string GetAppVersion() = 0;
  virtual std::string GetThemeID() = 0;
  virtual void SetThemeID(const std::string& theme_id) = 0;
  virtual void LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties) = 0;
  // Raises when the window cannot be asked.
  virtual void GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) = 0;
  virtual std::string GetThemeFolder() = 0;
  virtual void FlushImageCache(const std::string& source) = 0;
  virtual ComPtr<ISolvanItem> GetNamedItem(const std::string& name) = 0;

 protected:
  ~IMainObjectServices() = default;
};

// Forwards every call to the main object. The main object keeps one
// reference and each launched record another; when the main object goes it
// calls Detach, and later calls answer as the do-nothing internal system.
class TInternalSystem final : public TNullObject<IInternalSystem> {
 public:
  static ComPtr<TInternalSystem> Create(IMainObjectServices* main_object);
  void Detach() { main_ = nullptr; }

  void CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties, ISolvanScreen** screen) override;
  void CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                         double height, const std::string& horizontal_alignment,
                         const std::string& vertical_alignment, ISolvanScreen** screen) override;
  void GetConfigurationFile(std::string* path) override;
  void LaunchMenuItem(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) override;
  void GetUsers(ISolvanItemList** users) override;
  void Login(const std::string& user_name) override;
  void Logout() override;
  void GetCurrentUser(std::string* user_name) override;
  void FindSoundFile(const std::string& sound_name, std::string* path) override;
  void GetAppVersion(std::string* version) override;
  void GetThemeID(std::string* theme_id) override;
  void SetThemeID(const std::string& theme_id) override;
  void LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties) override;
  // A failure of the main object becomes the error result.
  HRESULT GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) override;
  void GetThemeFolder(std::string* folder) override;
  void FlushImageCache(const std::string& source) override;
  void GetNamedItem(const std::string& name, ISolvanItem** item) override;

 private:
  template <class T, class... Args>
  friend ComPtr<T> MakeCom(Args&&... args);
  explicit TInternalSystem(IMainObjectServices* main_object);

  IMainObjectServices* main_;
  ComPtr<IInternalSystem> detached_ = CreateNullInternalSystem();
};

// The item GetNamedItem answers: a copy of the command-line options for
// "command-line" (any letter case), of the general settings for
// "general-settings", and an empty item for any other name.
ComPtr<ISolvanItem> NamedItemCopy(const std::string& name, ISolvanItem* command_line, ISolvanItem* general_settings);
