/*
 * Runs the null message queue, internal system and translator through their calls and checks that
 * each one answers harmlessly. Screens, window numbers and the system's strings are seeded with
 * other values first, so a call that leaves its output untouched is caught.
 */
#include "foundation/objects/host_interfaces.h"

#include <gtest/gtest.h>

#include "foundation/objects/tests/item_test_env.h"

using solvan::com::ComPtr;

namespace {

class NullHostTest : public ItemTestBase {};

TEST_F(NullHostTest, AnUnwiredRecordGetsNothingAndNothingFails) {
  ComPtr<IMessageQueue> queue = CreateNullMessageQueue();
  queue->Post(nullptr, 0);
  queue->RemovePlugin(3);

  ComPtr<IInternalSystem> system = CreateNullInternalSystem();
  // The seeded address is only compared, so it needs to be no real screen. It tells a null written
  // by the call from a pointer that was left alone.
  ISolvanScreen* screen = reinterpret_cast<ISolvanScreen*>(&system);  // anything not null
  system->CreateScreen(1, "main", nullptr, &screen);
  EXPECT_EQ(screen, nullptr);
  screen = reinterpret_cast<ISolvanScreen*>(&system);
  system->CreatePopupScreen(1, "popup", nullptr, 0.5, 0.5, "center", "center", &screen);
  EXPECT_EQ(screen, nullptr);

  ComPtr<ISolvanItemList> users;
  system->GetUsers(users.put());
  ASSERT_TRUE(users);
  int32_t count = -1;
  ASSERT_EQ(users->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  int32_t window = 9, left = 9, top = 9, width = 9, height = 9;
  EXPECT_EQ(system->GetMainWindow(&window, &left, &top, &width, &height), S_OK);
  // The OR is 0 only if all five nines were overwritten with 0.
  EXPECT_EQ(window | left | top | width | height, 0);
  EXPECT_EQ(system->GetMainWindow(nullptr, &left, &top, &width, &height), E_POINTER);

  using Getter = void (IInternalSystem::*)(std::string*);
  for (Getter g : {&IInternalSystem::GetConfigurationFile, &IInternalSystem::GetCurrentUser,
                   &IInternalSystem::GetAppVersion, &IInternalSystem::GetThemeID, &IInternalSystem::GetThemeFolder}) {
    std::string text = "stale";
    (system.get()->*g)(&text);
    EXPECT_EQ(text, "");
  }
  std::string sound = "stale";
  system->FindSoundFile("click", &sound);
  EXPECT_EQ(sound, "");
  ComPtr<ISolvanItem> named;
  system->GetNamedItem("anything", named.put());
  EXPECT_FALSE(named);

  ComPtr<ITranslator> translator = CreateNullTranslator();
  std::string out;
  translator->Translate("Back", &out);
  EXPECT_EQ(out, "Back");

  void* p = nullptr;
  EXPECT_EQ(translator->QueryInterface(GUID_NULL, &p), E_NOINTERFACE);
  EXPECT_EQ(translator->QueryInterface(IUnknown::kIID, &p), S_OK);
  // A successful QueryInterface hands over a reference, and a raw pointer does not give it back by
  // itself.
  static_cast<IUnknown*>(p)->Release();
}

}  // namespace
