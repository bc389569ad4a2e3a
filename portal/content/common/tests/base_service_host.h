// The real portal base service in the plug-in test host, against a loopback
// portal on 127.0.0.1 that the installation names as its portal: the
// version check is answered (so the service is online) and the global
// properties server, where the service keeps its sign-in tokens, is
// registered. A test sets its fixtures, calls Start, then loads the plug-in
// under test.
//
// Threading: the test's thread, which is the host's loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"

namespace content_test {

inline constexpr const char* kBaseServiceId = "{164DF71C-B2AF-4F66-8A80-99D351422A70}";

inline solvan::portal::testing::TFixture Body(const std::string& body) {
  solvan::portal::testing::TFixture f;
  f.Body = body;
  return f;
}

class TBaseServiceHost {
 public:
  // plugins_folder: where the host discovers plug-ins (empty: the staged
  // ones); it holds the base service and the plug-in under test. The
  // screens come from theme_folder's files before the default theme's.
  explicit TBaseServiceHost(const std::string& global_properties_server, const std::string& plugins_folder = "",
                            const std::string& theme_folder = "")
      : host(std::make_unique<solvan::testing::PluginTestHost>(plugins_folder, true, theme_folder)),
        site("http://127.0.0.1:" + std::to_string(portal.Port())) {
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, global_properties_server, "GlobalProperties Object");
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), site);
    portal.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
  }

  solvan::com::ComPtr<ISolvanGlobalProperties> Store() const {
    solvan::com::ComPtr<ISolvanGlobalProperties> store;
    EXPECT_EQ(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                               reinterpret_cast<void**>(store.put())),
              S_OK);
    return store;
  }
  ::testing::AssertionResult Start() {
    if (host->Load(kBaseServiceId)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(host->MainLog());
  }
  // Delivers what arrives until done; false when it is not done within 30 s.
  bool DeliverUntil(const std::function<bool()>& done) {
    return solvan::loop::MessageLoop::Instance().RunUntil(
        [&] {
          host->Deliver();
          return done();
        },
        30000);
  }

  // The portal outlives the host, whose service may still be fetching.
  solvan::portal::testing::TLoopbackPortal portal{false};
  std::unique_ptr<solvan::testing::PluginTestHost> host;
  const std::string site;
};

}  // namespace content_test
