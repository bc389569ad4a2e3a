/*
 * Passes the calls of plug-in records on to the main object: screens to its screen engine, menu
 * items and users to its launcher, plug-in launches to LaunchConfigured, and several others
 * straight to its fields. main_ is a plain pointer that Detach clears, so the methods that use it
 * test it first, and then the launcher or screen engine, which may be absent as well. After Detach
 * a call goes to detached_, gives an empty text or does nothing.
 */
#include "host/runtime/program/internal_system.h"

#include "foundation/objects/intf_object.h"
#include "host/runtime/plugins/launch.h"
#include "host/runtime/program/main_object.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::SafeCall;
using solvan::plugins::NamedItemCopy;

TInternalSystem::TInternalSystem(TMainObject* main_object) : main_(main_object) {}

ComPtr<TInternalSystem> TInternalSystem::Create(TMainObject* main_object) {
  return MakeCom<TInternalSystem>(main_object);
}

void TInternalSystem::CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                   ISolvanScreen** screen) {
  if (!main_) return detached_->CreateScreen(owner, name, properties, screen);
  // Cleared first, so the caller sees null when there is no screen engine to make a screen.
  if (screen) *screen = nullptr;
  if (main_->screen_ && screen) main_->screen_->CreateScreen(owner, name, properties, screen);
}

void TInternalSystem::CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties,
                                        double width, double height, const std::string& horizontal_alignment,
                                        const std::string& vertical_alignment, ISolvanScreen** screen) {
  if (!main_)
    return detached_->CreatePopupScreen(owner, name, properties, width, height, horizontal_alignment,
                                        vertical_alignment, screen);
  if (screen) *screen = nullptr;
  if (main_->screen_ && screen)
    main_->screen_->CreatePopupScreen(owner, name, properties, width, height, horizontal_alignment,
                                      vertical_alignment, screen);
}

void TInternalSystem::GetConfigurationFile(std::string* path) {
  *path = main_ ? main_->configuration_file_ : std::string();
}

// In the service role the call is dropped without an error, as in Login and Logout below; GetUsers
// and GetCurrentUser still ask the launcher there.
void TInternalSystem::LaunchMenuItem(int32_t menu_item_id, const std::string& pin, ISolvanItem* parameters) {
  if (main_ && !main_->service_role_ && main_->launcher_)
    main_->launcher_->LaunchMenuItem(menu_item_id, pin, parameters);
}

// Detach hands the list's reference to the caller, who must release it; otherwise the temporary
// pointer would drop it at the end of the statement.
void TInternalSystem::GetUsers(ISolvanItemList** users) {
  if (!main_ || !main_->launcher_) return detached_->GetUsers(users);
  *users = main_->launcher_->GetUsers().Detach();
}

void TInternalSystem::Login(const std::string& user_name) {
  if (main_ && !main_->service_role_ && main_->launcher_) main_->launcher_->Login(user_name);
}

void TInternalSystem::Logout() {
  if (main_ && !main_->service_role_ && main_->launcher_) main_->launcher_->Logout();
}

void TInternalSystem::GetCurrentUser(std::string* user_name) {
  *user_name = main_ && main_->launcher_ ? main_->launcher_->GetCurrentUser() : std::string();
}

// Answered by the null object even while the main object is attached.
void TInternalSystem::FindSoundFile(const std::string& sound_name, std::string* path) {
  detached_->FindSoundFile(sound_name, path);
}

void TInternalSystem::GetAppVersion(std::string* version) {
  if (!main_) return detached_->GetAppVersion(version);
  *version = main_->version_;
}

void TInternalSystem::GetThemeID(std::string* theme_id) {
  *theme_id = main_ ? main_->theme_id_ : std::string();
}

// Changes the id alone: theme_folder_ keeps its value, and the next LoadTheme sets the id anew
// from the configuration or to the default.
void TInternalSystem::SetThemeID(const std::string& theme_id) {
  if (main_) main_->theme_id_ = theme_id;
}

void TInternalSystem::LaunchPlugin(const std::string& plugin_id, ISolvanItem* properties) {
  if (main_) main_->LaunchConfigured(plugin_id, properties);
}

HRESULT TInternalSystem::GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width,
                                       int32_t* height) {
  if (!main_) return detached_->GetMainWindow(window, left, top, width, height);
  return SafeCall(
      GUID_NULL,
      [&] {
        // The rectangle is read into locals and copied out when MainWindowRect reports a window,
        // so without one the caller gets zeros whatever the call wrote.
        int l = 0, t = 0, w = 0, h = 0;
        const bool exists = main_->screen_ && main_->screen_->MainWindowRect(&l, &t, &w, &h);
        *window = 0;
        *left = exists ? l : 0;
        *top = exists ? t : 0;
        *width = exists ? w : 0;
        *height = exists ? h : 0;
      },
      window, left, top, width, height);
}

void TInternalSystem::GetThemeFolder(std::string* folder) {
  *folder = main_ ? main_->theme_folder_ : std::string();
}

void TInternalSystem::FlushImageCache(const std::string&) {}

// The settings may not exist yet, in which case NamedItemCopy gets null in their place. The caller
// takes over the reference of the copy.
void TInternalSystem::GetNamedItem(const std::string& name, ISolvanItem** item) {
  if (!main_) return detached_->GetNamedItem(name, item);
  *item = NamedItemCopy(name, main_->command_line_.get(), main_->settings_ ? main_->settings_->Values() : nullptr)
              .Detach();
}
