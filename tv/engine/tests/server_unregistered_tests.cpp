// The server loaded into a process whose registry lacks the engine's type
// library: start-up says why, and no engine object can be made.
#include <gtest/gtest.h>

#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"

using solvan::com::ComLibrary;
using solvan::com::LoadComLibrary;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;

namespace {

TEST(TVServerUnregisteredTest, LoadReportsTheMissingLibraryAndCreationFails) {
  ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));

  testing::internal::CaptureStderr();
  std::shared_ptr<ComLibrary> server = LoadComLibrary(SOLVAN_TV_SERVER);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to load type library : Library not registered"), std::string::npos) << log;

  // Registration registers the library beside the server, but this load
  // has already gone on without it.
  ASSERT_EQ(server->register_server()(), S_OK);
  std::string path;
  EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_SolvanTV, 1, 0, 0, &path), S_OK);
  EXPECT_EQ(path, TV_TYPELIB);
  ISolvanTVSystem* system = reinterpret_cast<ISolvanTVSystem*>(server.get());
  HRESULT hr = CoCreateInstance(CLSID_SolvanTVSystem, nullptr, CLSCTX_INPROC_SERVER, IID_ISolvanTVSystem,
                                reinterpret_cast<void**>(&system));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(system, nullptr);
  EXPECT_EQ(server->can_unload_now()(), S_OK);
  EXPECT_EQ(server->unregister_server()(), S_OK);
  EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_SolvanTV, 1, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
