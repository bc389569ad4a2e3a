// TInternalSystem, the host's services as every plug-in record reaches them.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/objects/host_interfaces.h"

class TMainObject;

// Answers from the main object's state. The main object keeps one reference
// and each launched record another; when the main object goes it calls
// Detach, and later calls answer as the do-nothing internal system.
class TInternalSystem final : public TNullObject<IInternalSystem> {
 public:
  static solvan::com::ComPtr<TInternalSystem> Create(TMainObject* main_object);
  void Detach() { main_ = nullptr; }

  // Screens come with the screen engine; until then none is made.
  void CreateScreen(int32_t owner, const std::string& name, ISolvanItem* properties, ISolvanScreen** screen) override;
  void CreatePopupScreen(int32_t owner, const std::string& name, ISolvanItem* properties, double width,
                         double height, const std::string& horizontal_alignment,
                         const std::string& vertical_alignment, ISolvanScreen** screen) override;
  void GetConfigurationFile(std::string* path) override;
  // Menu items, logins and logouts are the user-interface instance's.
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
  // The main window's place, all 0 while there is none; a failure becomes
  // the error result.
  HRESULT GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) override;
  void GetThemeFolder(std::string* folder) override;
  void FlushImageCache(const std::string& source) override;
  void GetNamedItem(const std::string& name, ISolvanItem** item) override;

 private:
  template <class T, class... Args>
  friend solvan::com::ComPtr<T> solvan::com::MakeCom(Args&&... args);
  explicit TInternalSystem(TMainObject* main_object);

  TMainObject* main_;
  solvan::com::ComPtr<IInternalSystem> detached_ = CreateNullInternalSystem();
};
