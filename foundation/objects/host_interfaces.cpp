/*
 * Gives the host interfaces' calls neutral answers, so that code holding one of these objects can
 * call it without first asking whether a host is there. Results go out through pointers, which are
 * mostly reset by the two ClearOut overloads.
 */
#include "foundation/objects/host_interfaces.h"

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::objects::SafeCall;

namespace {

// Overwrites the pointer without releasing it: as usual for a COM out parameter, its old content
// counts as uninitialized. A string pointer does not match T** and takes the overload below.
template <class T>
void ClearOut(T** p) {
  if (p) *p = nullptr;
}
void ClearOut(std::string* p) {
  if (p) p->clear();
}

}  // namespace

void TNullInternalSystem::CreateScreen(int32_t, const std::string&, ISolvanItem*, ISolvanScreen** screen) {
  ClearOut(screen);
}

void TNullInternalSystem::CreatePopupScreen(int32_t, const std::string&, ISolvanItem*, double, double,
                                            const std::string&, const std::string&, ISolvanScreen** screen) {
  ClearOut(screen);
}

void TNullInternalSystem::GetConfigurationFile(std::string* path) { ClearOut(path); }

void TNullInternalSystem::GetUsers(ISolvanItemList** users) {
  if (!users) return;
  *users = nullptr;
  // The pointer was nulled first, so if creating the list throws, the caller is left with null and
  // not with a stray value.
  CopyToOut(TSolvanItemList::Create(), users);
}

void TNullInternalSystem::GetCurrentUser(std::string* user_name) { ClearOut(user_name); }
void TNullInternalSystem::FindSoundFile(const std::string&, std::string* path) { ClearOut(path); }
void TNullInternalSystem::GetAppVersion(std::string* version) { ClearOut(version); }
void TNullInternalSystem::GetThemeID(std::string* theme_id) { ClearOut(theme_id); }
void TNullInternalSystem::GetThemeFolder(std::string* folder) { ClearOut(folder); }
void TNullInternalSystem::GetNamedItem(const std::string&, ISolvanItem** item) { ClearOut(item); }

HRESULT TNullInternalSystem::GetMainWindow(int32_t* window, int32_t* left, int32_t* top, int32_t* width,
                                           int32_t* height) {
  return SafeCall(
      GUID_NULL, [&] { *window = *left = *top = *width = *height = 0; }, window, left, top, width, height);
}

void TNullTranslator::Translate(const std::string& text, std::string* translated) {
  // Both may be the same string; self-assignment leaves it as it is.
  if (translated) *translated = text;
}

ComPtr<IMessageQueue> solvan::objects::CreateNullMessageQueue() { return MakeCom<TNullMessageQueue>(); }
ComPtr<IInternalSystem> solvan::objects::CreateNullInternalSystem() { return MakeCom<TNullInternalSystem>(); }
ComPtr<ITranslator> solvan::objects::CreateNullTranslator() { return MakeCom<TNullTranslator>(); }
