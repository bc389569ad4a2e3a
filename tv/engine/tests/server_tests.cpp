// The staged server as other deliverables meet it: registered by its own
// DllRegisterServer, created by class identifier through the registry.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

namespace {

TEST(TVServerTest, EveryCreationMakesANewSystemObject) {
  ScopedTestRegistry registry;
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(file).get(), file)));

  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_TV_SERVER);
  ASSERT_TRUE(server->register_server() && server->can_unload_now());
  ASSERT_EQ(server->register_server()(), S_OK);
  EXPECT_EQ(InprocServerPath(CLSID_SolvanTVSystem), std::filesystem::path(SOLVAN_TV_SERVER).lexically_normal().string());
  const std::string clsid_key = "CLSID\\" + GuidToString(CLSID_SolvanTVSystem);
  auto inproc = RegKey::Open(RegRoot::ClassesRoot, clsid_key + "\\InprocServer32");
  ASSERT_TRUE(inproc);
  EXPECT_EQ(inproc->QueryString("ThreadingModel").value, "Apartment");
  auto typelib = RegKey::Open(RegRoot::ClassesRoot, clsid_key + "\\TypeLib");
  ASSERT_TRUE(typelib);
  EXPECT_EQ(typelib->QueryString("").value, GuidToString(LIBID_SolvanTV));

  EXPECT_EQ(server->can_unload_now()(), S_OK);
  {
    ComPtr<ISolvanTVSystem> first = CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ISolvanTVSystem> second = CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    second = nullptr;
    EXPECT_EQ(server->can_unload_now()(), S_FALSE);

    // Late-bound callers reach the object through the engine's library; a
    // class this build lacks fails as its construction would, with a nil result.
    ComPtr<IDispatch> late = first.As<IDispatch>();
    ASSERT_TRUE(late);
    const std::string name = "getlineups";
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(late->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 207);
    EXPECT_THROW(CallByName(late.get(), "GetLineups", DISPATCH_METHOD, {}), ComError);
    ITVLineups* lineups = reinterpret_cast<ITVLineups*>(first.get());
    EXPECT_TRUE(FAILED(first->GetLineups(&lineups)));
    EXPECT_EQ(lineups, nullptr);
    ITVScheduleScreen* screen = reinterpret_cast<ITVScheduleScreen*>(first.get());
    EXPECT_TRUE(FAILED(first->CreateScheduleScreen(nullptr, nullptr, &screen)));
    EXPECT_EQ(screen, nullptr);
  }
  EXPECT_EQ(server->can_unload_now()(), S_OK);
  EXPECT_EQ(server->unregister_server()(), S_OK);
  EXPECT_EQ(InprocServerPath(CLSID_SolvanTVSystem), "");
}

}  // namespace
