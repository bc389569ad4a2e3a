// Launching plug-ins and menu items, the queue insertion by kind, page
// stamps, the users and the login stack.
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
solvan::com::ComPtr<ISolvanItem> PropertiesToItem(IPluginproperties* properties);

// The item itself when its "id" equals id, else the first hit in its
// sub-items, depth first; null when none.
solvan::com::ComPtr<IMenuitem> FindMenuItem(IMenuitem* item, int32_t id);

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
  solvan::com::ComPtr<IConfiguration> Configuration;
  // Handed to every record that is sent "plugin.loaded".
  solvan::com::ComPtr<IInternalSystem> InternalSystem = solvan::objects::CreateNullInternalSystem();
  solvan::com::ComPtr<ITranslator> Translator = solvan::objects::CreateNullTranslator();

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
  solvan::com::ComPtr<ISolvanMessage> NewSystemMessage(const std::string& subject, bool is_system);

  // The configuration's users (none in the service instance).
  solvan::com::ComPtr<ISolvanItemList> GetUsers();
  void Login(const std::string& user_name);
  void Logout();
  std::string GetCurrentUser() const;
  const std::vector<std::string>& LoginStack() const { return login_stack_; }

  bool HasHomeModule() const { return home_module_set_; }
  // At start-up and at a reboot: the next module launched from a menu item
  // becomes the home module, and nobody is logged in.
  void Reset();

 private:
  solvan::com::ComPtr<IMenuitem> RootMenuItem() const;

  TMessageQueue& queue_;
  TPlugin& main_record_;
  TInstalledPluginList& plugins_;
  bool home_module_set_ = false;
  std::vector<std::string> login_stack_;
};

namespace solvan::plugins {

// The item GetNamedItem answers: a copy of the command-line options for
// "command-line" (any letter case), of the general settings for
// "general-settings", and an empty item for any other name.
solvan::com::ComPtr<ISolvanItem> NamedItemCopy(const std::string& name, ISolvanItem* command_line, ISolvanItem* general_settings);

}  // namespace solvan::plugins
