/*
 * Runs the COM runtime against real shared libraries: a test server registers itself, its class is
 * created through the registry, and the library must stay mapped exactly as long as something
 * needs it. The fixture begins with the test server unloaded and frees unused libraries again
 * afterwards, because loaded libraries outlive a single test. Since dropping an object never
 * unloads its library, the tests release their pointers first, then call CoFreeUnusedLibraries,
 * and only then ask IsLoaded. Further tests cover the failure codes and unregistration.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/com/com_runtime.h"
#include "platform/com/tests/test_server.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"

using solvan::com::CoCreateInstanceWithReason;
using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::GuidToString;
using solvan::com::InprocServerPath;
using solvan::com::LoadComLibrary;
using solvan::com::MakeGuid;
using solvan::com::RegisterInprocServer;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::RegistryReadString;
using solvan::registry::ScopedTestRegistry;

namespace {

// Whether the process has the library mapped, without loading it.
bool IsLoaded(const char* path) {
  // RTLD_NOLOAD yields a handle only for a library that is already mapped. That handle counts as a
  // reference, so it is closed again; otherwise this check would itself keep the library loaded.
  void* h = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

class ComRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what earlier tests left behind, since the unload checks mean nothing if the library
    // is already mapped at the start.
    CoFreeUnusedLibraries();
    ASSERT_FALSE(IsLoaded(TEST_SERVER_PATH));
  }
  // The test body's pointers are gone by now, so their libraries can be unloaded.
  void TearDown() override { CoFreeUnusedLibraries(); }

  static void RegisterTestServer() {
    // Holds the library during the call into it and lets go on return. A failed ASSERT here leaves
    // only this helper, not the calling test.
    auto lib = LoadComLibrary(TEST_SERVER_PATH);
    ASSERT_TRUE(lib->register_server());
    ASSERT_EQ(lib->register_server()(), S_OK);
  }

  // A member, so it is built before SetUp and destroyed after TearDown, and covers all
  // registrations of the test.
  ScopedTestRegistry registry_;
};

TEST_F(ComRuntime, RegisteredServerIsCreatedByClassAndUnloadedWhenUnused) {
  RegisterTestServer();
  EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH)) << "registering alone keeps nothing loaded";
  // The server registers its own absolute, normalised path, so TEST_SERVER_PATH must be spelled in
  // that form as well.
  EXPECT_EQ(InprocServerPath(CLSID_TestGreeter), TEST_SERVER_PATH);
  EXPECT_EQ(RegistryReadString(RegRoot::ClassesRoot, "Solvan.TestGreeter\\CLSID", "").value,
            GuidToString(CLSID_TestGreeter));

  ComPtr<ITestGreeter> greeter = CreateComObject<ITestGreeter>(CLSID_TestGreeter);
  std::string text;
  ASSERT_EQ(greeter->Greet("Ann", &text), S_OK);
  EXPECT_EQ(text, "Hello, Ann");

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(greeter->QueryInterface(IUnknown::kIID, unknown.put_void()), S_OK);
  ComPtr<IClassFactory> not_there;
  EXPECT_EQ(greeter->QueryInterface(IClassFactory::kIID, not_there.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(not_there);
  EXPECT_FALSE(greeter.As<IClassFactory>());

  // A second object and a held factory share the one loaded library; each
  // keeps it loaded.
  ComPtr<ITestGreeter> second;
  // CLSCTX_ALL also names kinds that do not exist here; its in-process bit is enough.
  ASSERT_EQ(CoCreateInstance(CLSID_TestGreeter, nullptr, CLSCTX_ALL, ITestGreeter::kIID, second.put_void()), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestGreeter, CLSCTX_INPROC_SERVER, IClassFactory::kIID, factory.put_void()), S_OK);

  // Both pointers refer to one object, so both must go before it is freed. The module's lock count
  // then falls from 3 to 2: the second object and the factory.
  greeter = nullptr;
  unknown = nullptr;
  CoFreeUnusedLibraries();
  ASSERT_TRUE(IsLoaded(TEST_SERVER_PATH));
  EXPECT_EQ(second->Greet("Bo", &text), S_OK);
  second = nullptr;
  CoFreeUnusedLibraries();
  ASSERT_TRUE(IsLoaded(TEST_SERVER_PATH)) << "the factory is still held";
  ComPtr<ITestGreeter> from_factory;
  // The new object takes its own lock, so the count is 2 until the factory and the object are
  // released; at 0 the library may go.
  ASSERT_EQ(factory->CreateInstance(nullptr, ITestGreeter::kIID, from_factory.put_void()), S_OK);
  factory = nullptr;
  from_factory = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));

  // Loaded again on demand.
  EXPECT_EQ(CreateComObject<ITestGreeter>(CLSID_TestGreeter)->Greet("Cy", &text), S_OK);
}

TEST_F(ComRuntime, LockServerAndLoadComLibraryKeepTheLibrary) {
  RegisterTestServer();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestGreeter, CLSCTX_INPROC_SERVER, IClassFactory::kIID, factory.put_void()), S_OK);
  // The factory reference and this lock make a count of 2; dropping the factory leaves 1, which
  // alone keeps the library.
  factory->LockServer(true);
  factory = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
  ASSERT_EQ(CoGetClassObject(CLSID_TestGreeter, CLSCTX_INPROC_SERVER, IClassFactory::kIID, factory.put_void()), S_OK);
  // The lock count belongs to the module, so a newly fetched factory pointer can undo the lock
  // taken through the earlier one.
  factory->LockServer(false);
  factory = nullptr;

  // The server's count is 0 from here on, so only this reference keeps the library loaded.
  auto held = LoadComLibrary(TEST_SERVER_PATH);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH)) << "a LoadComLibrary holder keeps it";
  EXPECT_EQ(held->can_unload_now()(), S_OK);
  // Unloads at once, without another CoFreeUnusedLibraries: the runtime must not have kept a
  // reference of its own after the call above.
  held.reset();
  EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));
}

TEST_F(ComRuntime, EachServerLibraryCountsItsOwnObjects) {
  RegisterTestServer();
  // The temporary library reference lasts until the end of the statement, so the code stays mapped
  // while it runs.
  ASSERT_EQ(LoadComLibrary(SECOND_SERVER_PATH)->register_server()(), S_OK);
  EXPECT_EQ(InprocServerPath(CLSID_SecondGreeter), SECOND_SERVER_PATH);
  EXPECT_EQ(InprocServerPath(CLSID_TestGreeter), TEST_SERVER_PATH);

  ComPtr<ITestGreeter> first = CreateComObject<ITestGreeter>(CLSID_TestGreeter);
  ComPtr<ITestGreeter> second = CreateComObject<ITestGreeter>(CLSID_SecondGreeter);
  // The second module's count drops to 0 while the first stays at 1. If the two libraries shared
  // one module object, the second would see that 1 and stay loaded.
  second = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
  EXPECT_FALSE(IsLoaded(SECOND_SERVER_PATH)) << "the first library's object must not hold the second";
}

TEST_F(ComRuntime, FailuresAnswerTheirCodes) {
  RegisterTestServer();
  const CLSID unknown = MakeGuid("{00000000-1111-2222-3333-444444444444}");
  const CLSID missing_file = MakeGuid("{00000000-1111-2222-3333-000000000001}");
  const CLSID not_a_server = MakeGuid("{00000000-1111-2222-3333-000000000002}");
  const CLSID not_served = MakeGuid("{00000000-1111-2222-3333-000000000003}");
  const CLSID no_inproc = MakeGuid("{00000000-1111-2222-3333-000000000004}");
  RegisterInprocServer(missing_file, "/nonexistent/server.so", "Missing");
  RegisterInprocServer(not_a_server, NOT_A_SERVER_PATH, "No exports");
  // A working server whose class list lacks this CLSID, so the refusal comes from the library and
  // not from the registry.
  RegisterInprocServer(not_served, TEST_SERVER_PATH, "Not served by its library");
  // The class key exists, but without InprocServer32 beneath it.
  RegKey::Create(RegRoot::ClassesRoot, "CLSID\\" + GuidToString(no_inproc)).SetString("", "No server key");

  // Each row fails at a different point: registry lookup, loading, finding the export, the class
  // list, the context or the final interface query.
  struct Case {
    const char* what;
    CLSID clsid;
    IUnknown* outer;
    uint32_t context;
    IID iid;
    HRESULT expected;
  } cases[] = {
      {"unknown class", unknown, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIID, REGDB_E_CLASSNOTREG},
      {"no InprocServer32", no_inproc, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIID, REGDB_E_CLASSNOTREG},
      {"library missing", missing_file, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIID, CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", not_a_server, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIID, CO_E_ERRORINDLL},
      {"class not in library", not_served, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIID, CLASS_E_CLASSNOTAVAILABLE},
      {"local server only", CLSID_TestGreeter, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::kIID, REGDB_E_CLASSNOTREG},
      {"interface not answered", CLSID_TestGreeter, nullptr, CLSCTX_INPROC_SERVER, IClassFactory::kIID,
       E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    // Starts non-null, so the check below proves that a failure clears it.
    void* out = reinterpret_cast<void*>(1);
    std::string reason;
    EXPECT_EQ(CoCreateInstanceWithReason(c.clsid, c.outer, c.context, c.iid, &out, &reason), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_NE(reason.find(GuidToString(c.clsid)), std::string::npos) << c.what << ": " << reason;
  }

  // Any non-null outer will do: ComCreateObject refuses it before it makes an object.
  ComPtr<ITestGreeter> outer = CreateComObject<ITestGreeter>(CLSID_TestGreeter);
  ComPtr<IUnknown> aggregate;
  EXPECT_EQ(CoCreateInstance(CLSID_TestGreeter, outer.get(), CLSCTX_INPROC_SERVER, IUnknown::kIID,
                             aggregate.put_void()),
            CLASS_E_NOAGGREGATION);

  // The throwing wrapper must carry both the code and the reason text, here recognised by the
  // library path.
  try {
    CreateComObject<ITestGreeter>(missing_file);
    ADD_FAILURE() << "no error";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), CO_E_DLLNOTFOUND);
    EXPECT_NE(std::string(e.what()).find("/nonexistent/server.so"), std::string::npos) << e.what();
  }
  EXPECT_THROW(LoadComLibrary("/nonexistent/server.so"), ComError);
}

TEST_F(ComRuntime, UnregisteringRemovesTheClassAndItsProgId) {
  RegisterTestServer();
  // A ProgID that names another class and must survive the unregistration.
  RegKey::Create(RegRoot::ClassesRoot, "Other.Class\\CLSID").SetString("", "{00000000-0000-0000-0000-000000000009}");
  ASSERT_EQ(LoadComLibrary(TEST_SERVER_PATH)->unregister_server()(), S_OK);
  EXPECT_FALSE(RegKey::Exists(RegRoot::ClassesRoot, "CLSID\\" + GuidToString(CLSID_TestGreeter)));
  EXPECT_FALSE(RegKey::Exists(RegRoot::ClassesRoot, "Solvan.TestGreeter"));
  EXPECT_TRUE(RegKey::Exists(RegRoot::ClassesRoot, "Other.Class"));
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(CLSID_TestGreeter, nullptr, CLSCTX_INPROC_SERVER, IUnknown::kIID, object.put_void()),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
