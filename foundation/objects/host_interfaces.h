// The do-nothing stand-ins for the three narrow host interfaces a plug-in
// record holds until the host wires it: the queue drops messages, the
// internal system answers nil, empty texts, an empty user list and a zero
// main window, and the translator returns texts unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "interfaces/host.h"
#include "platform/com/com_object.h"

// A counted object of one identifier-less interface: only IUnknown can be
// asked for, since these interfaces are handed over directly.
template <class I>
using TNullObject = solvan::com::TComObject<I>;

class TNullMessageQueue final : public TNullObject<IMessageQueue> {
 public:
  void Post(ISolvanMessage*, int32_t) override {}  // the message is dropped
  void RemovePlugin(int32_t) override {}
};

// Not final: a test host answers screens and keeps the rest.
class TNullInternalSystem : public TNullObject<IInternalSystem> {
 public:
  void CreateScreen(int32_t, const std::string&, ISolvanItem*, ISolvanScreen** screen) override;
  void CreatePopupScreen(int32_t, const std::string&, ISolvanItem*, double, double, const std::string&,
                         const std::string&, ISolvanScreen** screen) override;
  void GetConfigurationFile(std::string* path) override;
  void LaunchMenuItem(int32_t, const std::string&, ISolvanItem*) override {}
  // A new empty list.
  void GetUsers(ISolvanItemList** users) override;
  void Login(const std::string&) override {}
  void Logout() override {}
  void GetCurrentUser(std::string* user_name) override;
  void FindSoundFile(const std::string&, std::string* path) override;
  void GetAppVersion(std::string* version) override;
  void GetThemeID(std::string* theme_id) override;
  void SetThemeID(const std::string&) override {}
  void LaunchPlugin(const std::string&, ISolvanItem*) override {}
  // All five 0 and S_OK.
  HRESULT GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width, int32_t* height) override;
  void GetThemeFolder(std::string* folder) override;
  void FlushImageCache(const std::string&) override {}
  void GetNamedItem(const std::string&, ISolvanItem** item) override;
};

class TNullTranslator final : public TNullObject<ITranslator> {
 public:
  // The text unchanged.
  void Translate(const std::string& text, std::string* translated) override;
};

namespace solvan::objects {

// New do-nothing objects, one reference held by the result.
solvan::com::ComPtr<IMessageQueue> CreateNullMessageQueue();
solvan::com::ComPtr<IInternalSystem> CreateNullInternalSystem();
solvan::com::ComPtr<ITranslator> CreateNullTranslator();

}  // namespace solvan::objects
