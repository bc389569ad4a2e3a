// The staged server as other deliverables meet it: registered by its own
// DllRegisterServer, created by class identifier through the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::GuidToString;
using solvan::com::InprocServerPath;
using solvan::com::LoadComLibrary;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::CallByName;
using solvan::files::kInstallKeyPath;

namespace {

// Follows the server through its whole life in one process: load, registration, use and
// unregistration. The unload answer is checked before, during and after use, so a reference kept
// by mistake anywhere in between shows up at the end.
TEST(TVServerTest, EveryCreationMakesANewSystemObject) {
  // Must come first, since the registrations below go to the registry that is current, and its
  // folder holds the files the test causes to be made.
  ScopedTestRegistry registry;
  // The schedule manager opens the run-time property block there.
  setenv("SOLVAN_RUNTIME_DIR", (registry.folder() + "run").c_str(), 1);
  // The lineups live below the registry's library folder.
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("library", registry.folder() + "library");
  // The server acquires the engine's type library from a static object while it is being loaded,
  // so the libraries have to be registered before LoadComLibrary runs.
  for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(file).get(), file)));

  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_TV_SERVER);
  // Both entry points are called through these pointers below, so the test stops here if either is
  // absent.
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

  // No engine object exists yet, which gives the starting point for the later unload checks.
  EXPECT_EQ(server->can_unload_now()(), S_OK);
  {
    ComPtr<ISolvanTVSystem> first = CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ISolvanTVSystem> second = CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    second = nullptr;
    // Only the second object was released. The first still lives, so the server must refuse to
    // unload.
    EXPECT_EQ(server->can_unload_now()(), S_FALSE);

    // Late-bound callers reach the object through the engine's library.
    ComPtr<IDispatch> late = first.As<IDispatch>();
    ASSERT_TRUE(late);
    // Written in lower case on purpose: the name lookup must ignore case, as Automation clients
    // expect.
    const std::string name = "getlineups";
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(late->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 207);
    // Every call answers a new collection.
    ComPtr<ITVLineups> lineups, again;
    ASSERT_EQ(first->GetLineups(lineups.put()), S_OK);
    ASSERT_EQ(first->GetLineups(again.put()), S_OK);
    ASSERT_TRUE(lineups && again);
    EXPECT_NE(lineups.get(), again.get());
    Variant late_lineups = CallByName(late.get(), "GetLineups", DISPATCH_METHOD, {});
    ASSERT_NE(late_lineups.dispatch(), nullptr);
    EXPECT_EQ(VariantToInt32(CallByName(late_lineups.dispatch(), "Count", DISPATCH_PROPERTYGET, {})), 0);
    // The variant holds a reference to its collection, and clearing it gives that reference back.
    late_lineups.Clear();
    // Using the lineups has created their file, below the library folder set at the start of the
    // test.
    EXPECT_TRUE(std::filesystem::exists(registry.folder() + "library/tv/lineups.dat"));
    lineups = nullptr;
    again = nullptr;
    // A new schedule manager on every call; the host creates the same by its
    // plug-in identifier.
    ComPtr<ITVScheduleManager> manager, other;
    ASSERT_EQ(first->GetScheduleManager(manager.put()), S_OK);
    ASSERT_EQ(first->GetScheduleManager(other.put()), S_OK);
    ASSERT_TRUE(manager && other);
    EXPECT_NE(manager.get(), other.get());
    // The pointer is a temporary, so this manager is released again at the end of the statement.
    EXPECT_TRUE(CreateComObject<ISolvanPlugin>(CLSID_TVScheduleManagerPlugin));
    manager = nullptr;
    other = nullptr;
    // The schedule screen makes its own screens through the registered class.
    ComPtr<ITVScheduleScreen> screen;
    ASSERT_EQ(first->CreateScheduleScreen(nullptr, nullptr, screen.put()), S_OK);
    EXPECT_TRUE(screen);
    screen = nullptr;
  }
  // The block has ended and its smart pointers are gone, so one leaked reference would turn this
  // answer into S_FALSE.
  EXPECT_EQ(server->can_unload_now()(), S_OK);
  EXPECT_EQ(server->unregister_server()(), S_OK);
  EXPECT_EQ(InprocServerPath(CLSID_SolvanTVSystem), "");
  // The environment belongs to the whole process and would otherwise carry over into later tests.
  unsetenv("SOLVAN_RUNTIME_DIR");
}

}  // namespace
