/*
 * Turns a plug-in id or a menu item id into a plug-in record placed in the message queue. A menu
 * launch finds the item in the configuration, compares its PIN, converts its properties to an item
 * and ends in LaunchPlugin. That method applies the safe mode and service mode gates, creates and
 * binds the object, sets its properties and passes the record to AddToQueue, which inserts it
 * before "plugin.loaded" goes to its handle. The home module flag and the login stack last between
 * calls until Reset clears them.
 */
#include "host/runtime/plugins/launch.h"

#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/loggers.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "host/runtime/plugins/plugin_binding.h"
#include "foundation/plugins/plugin_props.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::plugins::StringsToCommaText;
using solvan::objects::OleCheck;
using solvan::xml::ReadPluginProperties;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// Null properties and a failed read both count as not set. A general plug-in without the value is
// therefore left out by the service instance and launched by the other one.
bool ServiceModeSet(ISolvanItem* properties) {
  if (!properties) return false;
  Variant value;
  if (FAILED(properties->GetValueDef("service-mode", Variant(false), &value))) return false;
  return VarToBoolDef(value, false);
}

void PutValue(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

}  // namespace

ComPtr<ISolvanItem> PropertiesToItem(IPluginproperties* properties) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  // Null properties give an empty item, not a null one.
  if (properties)
    for (const auto& [name, text] : ReadPluginProperties(properties)) item->SetValue(name, Variant(text));
  return ComPtr<ISolvanItem>(item.get());
}

// Accepting null lets LaunchMenuItem pass the root straight in, even when no configuration is
// loaded, and covers a null child in the recursion.
ComPtr<IMenuitem> FindMenuItem(IMenuitem* item, int32_t id) {
  if (!item) return nullptr;
  if (item->Get_Id() == id) return ComPtr<IMenuitem>(item);
  ComPtr<IMenuitems> children = item->Get_Menuitems();
  if (!children) return nullptr;
  for (int32_t i = 0; i < children->GetCount(); ++i)
    if (ComPtr<IMenuitem> hit = FindMenuItem(children->Get_Item(i).get(), id)) return hit;
  return nullptr;
}

// ---- TPluginLauncher ----

TPluginLauncher::TPluginLauncher(TMessageQueue& queue, TPlugin& main_record, TInstalledPluginList& plugins)
    : queue_(queue), main_record_(main_record), plugins_(plugins) {}

// Touches only the launcher's own state: records already in the queue stay there and keep their
// IsHomeModule value.
void TPluginLauncher::Reset() {
  home_module_set_ = false;
  login_stack_.clear();
}

// The message is created but not sent; the caller adds its values and then picks Send or SendTo.
ComPtr<ISolvanMessage> TPluginLauncher::NewSystemMessage(const std::string& subject, bool is_system) {
  ComPtr<ISolvanMessage> message;
  OleCheck(main_record_.CreateSystemMessage(subject, ToVariantBool(is_system), message.put()));
  return message;
}

TPlugin* TPluginLauncher::LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties, IMenuitem* menu_item,
                                       ISolvanItem* parameters) {
  try {
    ComPtr<IPlugindescription> description = plugins_.FindDescription(plugin_id);
    // The throw leads to the catch at the end, so an unknown id is logged like other launch errors
    // and the caller gets null.
    if (!description) throw std::runtime_error(Format("Unable to find plugin with ID \"%s\"", {plugin_id}));
    const std::string plugin_name = description->Get_Pluginname();

    // SafeModeAdmits is tested before it is called because calling an empty std::function throws.
    if (SafeMode && !(SafeModeAdmits && SafeModeAdmits(description.get()))) {
      MainLogger->LogFmt("SAFE MODE : will NOT start plugin \"%s\"", {plugin_name});
      return nullptr;
    }
    const bool general = description->Get_Plugintype() == "general";
    const bool service_mode = ServiceModeSet(properties);
    // The ping comes last because it may wait; the cheaper tests rule out most of the need for it.
    // If the service is enabled but does not answer, the plug-in is launched here instead of being
    // skipped.
    if (!ServiceInstance && ServiceEnabled && general && service_mode && PingService && PingService()) {
      MainLogger->LogFmt("Skipping %s. It is set to run in service mode", {plugin_name});
      return nullptr;
    }
    // The opposite gate for the service instance. Plug-ins whose type is not "general" pass both
    // gates, whatever their service-mode value.
    if (ServiceInstance && general && !service_mode) {
      MainLogger->LogFmt("Skipping %s. It is NOT set to run in service mode", {plugin_name});
      return nullptr;
    }

    ComPtr<IUnknown> object = plugins_.CreatePluginFor(description.get());
    std::unique_ptr<TExternalPlugin> record = BindPlugin(plugin_name, object.get());
    // Gives up the local reference, so this function works with the object only through the record
    // from here on.
    object.reset();

    {
      std::unique_ptr<TPluginPropList> definitions = GetPropertyDefinitions(*record);
      ComPtr<ISolvanItem> values = definitions->BuildValues(properties);
      std::string error_text;
      VARIANT_BOOL ok = VARIANT_FALSE;
      // Two kinds of failure are told apart: a failed result code goes to OleCheck, while a false
      // ok is only logged and the launch goes on.
      OleCheck(record->SetProperties(values.get(), &error_text, &ok));
      if (!ok) MainLogger->LogFmt("Failed to set plug-in properties for %s : %s", {record->Name(), error_text});
    }

    record->Description = description;
    record->MenuItem = ComPtr<IMenuitem>(menu_item);
    // Reached only once the object is bound and its properties are handled, so a menu launch that
    // was skipped or failed earlier leaves the home role to the next one.
    if (menu_item && !home_module_set_) {
      home_module_set_ = true;
      record->IsHomeModule = true;
    }
    record->LogDebug(Format("Launched plugin \"%s\" : %s (%d)",
                            {plugin_name, record->Name(), static_cast<int32_t>(record->Handle())}));

    // Until this point an exception destroys the record through the unique_ptr; afterwards the
    // queue owns it and the raw pointer is only borrowed.
    TPlugin* launched = record.release();
    AddToQueue(launched, true, parameters);
    if (menu_item) SendPageStamps(menu_item);
    return launched;
  } catch (const std::exception& e) {
    MainLogger->LogFmt("Failed to launch plugin \"%s\" : %s", {plugin_id, e.what()});
    return nullptr;
  }
}

TPlugin* TPluginLauncher::LaunchWithProperties(const std::string& plugin_id, IPluginproperties* properties,
                                               IMenuitem* menu_item, ISolvanItem* parameters) {
  // The local keeps the item alive for the whole launch, since LaunchPlugin takes a plain pointer.
  ComPtr<ISolvanItem> configured = PropertiesToItem(properties);
  return LaunchPlugin(plugin_id, configured.get(), menu_item, parameters);
}

// The menu item must not be null, as it is dereferenced at once.
TPlugin* TPluginLauncher::LaunchFromMenuItem(IMenuitem* menu_item, ISolvanItem* parameters) {
  return LaunchWithProperties(menu_item->Get_Pluginid(), menu_item->Get_Pluginproperties().get(), menu_item,
                              parameters);
}

ComPtr<IMenuitem> TPluginLauncher::RootMenuItem() const {
  if (!Configuration) return nullptr;
  ComPtr<IMenu> menu = Configuration->Get_Menu();
  return menu ? menu->Get_Menuitem() : nullptr;
}

void TPluginLauncher::LaunchMenuItem(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) {
  if (ServiceInstance) {
    MainLogger->Log("Cannot launch menu items in service mode");
    return;
  }
  ComPtr<IMenuitem> item = FindMenuItem(RootMenuItem().get(), menu_item_id);
  if (!item) {
    MainLogger->LogFmt("Failed to find menu item %d", {menu_item_id});
    return;
  }
  ComPtr<IPermissions> permissions = item->Get_Permissions();
  const std::string item_pin = permissions ? permissions->Get_PIN() : std::string();
  // An item without permissions or with an empty PIN launches whatever was passed. The comparison
  // is on text, so "42" does not match "0042".
  if (!item_pin.empty() && pin != item_pin) {
    // The PIN stays here: the message reaches every plug-in, the other
    // instance and network clients, and the item is checked again when the
    // asking plug-in launches it with what the user typed.
    ComPtr<ISolvanMessage> message = NewSystemMessage("pin.enter", false);
    std::string title;
    Translator->Translate("Please enter the PIN for", &title);
    OleCheck(message->put_Values(Variant("menu-item-id"), Variant(menu_item_id)));
    OleCheck(message->put_Values(Variant("title"), Variant(title + " " + item->Get_Caption())));
    OleCheck(message->Send());
    return;
  }
  LaunchFromMenuItem(item.get(), parameters);
}

// Relies on the queue already being ordered by kind, as the scan stops at the first higher one.
// With kinds 1, 1, 3, a new 1 goes to position 2, and a new 3 finds nothing higher and is
// appended.
void TPluginLauncher::AddToQueue(TPlugin* record, bool send_loaded, ISolvanItem* parameters) {
  const uint32_t kind = static_cast<uint32_t>(record->GetKind());
  int position = -1;
  for (int i = 0; i < queue_.PluginCount(); ++i) {
    if (static_cast<uint32_t>(queue_.PluginAt(i)->GetKind()) > kind) {
      position = i;
      break;
    }
  }
  if (position >= 0)
    queue_.InsertPlugin(position, record);
  else
    queue_.AddPlugin(record);
  if (!send_loaded) return;
  // Both are set before "plugin.loaded" is sent, so the plug-in has them when it handles that
  // message.
  record->InternalSystem = InternalSystem;
  record->Translator = Translator;
  ComPtr<ISolvanMessage> message = NewSystemMessage("plugin.loaded", true);
  if (parameters) OleCheck(message->CopyFrom(parameters));
  OleCheck(message->SendTo(static_cast<int32_t>(record->Handle())));
}

// Sends one message for each non-empty part of the comma-separated "ospid" attribute. For "12, ,7"
// the parts are "12", a blank that is skipped, and "7", so two messages go out.
void TPluginLauncher::SendPageStamps(IMenuitem* menu_item) {
  try {
    const std::string stamps = menu_item->HasAttribute("ospid") ? menu_item->GetAttribute("ospid") : std::string();
    std::string part;
    size_t start = 0;
    while (start <= stamps.size()) {
      size_t comma = stamps.find(',', start);
      if (comma == std::string::npos) comma = stamps.size();
      part = Trim(std::string_view(stamps).substr(start, comma - start));
      // Advancing before the blank check keeps the continue from looping forever. After the last
      // part, start is one past the length, which ends the loop.
      start = comma + 1;
      if (part.empty()) continue;
      ComPtr<ISolvanMessage> message = NewSystemMessage("orvel-base.page-stamp", false);
      OleCheck(message->put_Values(Variant("space-id"), Variant(part)));
      OleCheck(message->Send());
    }
  } catch (const std::exception&) {
    // A page stamp is worth no failure of the launch.
  }
}

ComPtr<ISolvanItemList> TPluginLauncher::GetUsers() {
  ComPtr<TSolvanItemList> list = TSolvanItemList::Create();
  // The service instance, or a missing configuration, yields an empty list and not null.
  if (ServiceInstance || !Configuration) return ComPtr<ISolvanItemList>(list.get());
  ComPtr<IUsers> users = Configuration->Get_Users();
  for (int32_t i = 0; users && i < users->GetCount(); ++i) {
    ComPtr<IUser> user = users->Get_Item(i);
    ComPtr<ISolvanItem> item = list->AddNewItem();
    PutValue(item.get(), "user", Variant(user->Get_Name()));
    PutValue(item.get(), "caption", Variant(user->Get_Name()));
    PutValue(item.get(), "pin", Variant(user->Get_PIN()));
    PutValue(item.get(), "image", Variant(user->Get_Image()));
  }
  return ComPtr<ISolvanItemList>(list.get());
}

// Names are stacked, not replaced: after logins of "a" and "b", one Logout makes "a" current
// again.
void TPluginLauncher::Login(const std::string& user_name) {
  if (ServiceInstance) return;
  login_stack_.push_back(user_name);
  main_record_.LogDebug(Format("login \"%s\" : %s", {user_name, StringsToCommaText(login_stack_)}));
}

void TPluginLauncher::Logout() {
  if (ServiceInstance) return;
  // The check is needed because pop_back on an empty vector is undefined; a surplus logout only
  // writes the log line.
  if (!login_stack_.empty()) login_stack_.pop_back();
  main_record_.LogDebug(Format("logout : %s", {StringsToCommaText(login_stack_)}));
}

std::string TPluginLauncher::GetCurrentUser() const { return login_stack_.empty() ? "" : login_stack_.back(); }

// A null source gives an empty item, just as an unknown name does. "general-settings" is compared
// exactly, so "General-Settings" also comes back empty.
ComPtr<ISolvanItem> solvan::plugins::NamedItemCopy(const std::string& name, ISolvanItem* command_line, ISolvanItem* general_settings) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  ISolvanItem* source = nullptr;
  if (SameText(name, "command-line"))
    source = command_line;
  else if (name == "general-settings")
    source = general_settings;
  if (source) OleCheck(item->CopyFrom(source));
  return ComPtr<ISolvanItem>(item.get());
}
