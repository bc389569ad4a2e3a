// For display tests of the real program with the portal: the home menu and
// the portal base service linked into the installation, the global-properties
// server registered, and a loopback portal over plain http named by the
// installation, answering the start's version check and bandwidth page. A
// subclass links its own plug-in and sets its own fixtures after SetUp.
// Header only; the test links solvan_test_program, solvan_portal_loopback,
// solvan_portal_web_api, X11 and Xtst.
#pragma once

#include <string>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/program_display.h"

namespace solvan::portal::testing {

class TPortalDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  struct Folders {
    std::string MainMenu;            // where OrvelMainMenuModule is staged
    std::string BaseService;         // where OrvelBaseService is staged
    std::string GlobalPropertiesServer;  // the server library itself
  };
  TPortalDisplayTest(const std::string& program, std::string_view stem, Folders folders)
      : ProgramDisplayTest(program, stem), folders_(std::move(folders)) {}

  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkMainMenu(folders_.MainMenu);
    LinkPlugin(folders_.BaseService, "OrvelBaseService",
               {"OrvelBaseService.so", "OrvelBaseService.plugin", "OrvelBaseService.tlb"});
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, folders_.GlobalPropertiesServer,
                                      "GlobalProperties Object");
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), Portal());
    portal_.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
    portal_.Set("/rate/rate-256k.html", Body(std::string(1024, 'x')));
  }

  static TFixture Body(const std::string& body) {
    TFixture f;
    f.Body = body;
    return f;
  }
  std::string Portal() const { return "http://127.0.0.1:" + std::to_string(portal_.Port()); }
  std::string Diagnosis() const override {
    std::string asked;
    for (const auto& r : portal_.Log()) asked += r.Path + (r.Query.empty() ? "" : "?" + r.Query) + "\n";
    return asked + ProgramDisplayTest::Diagnosis();
  }
  // Waits until the portal was asked for the path (with that query, when given).
  bool Asked(const std::string& path, const char* query = nullptr) {
    return Eventually([&] {
      for (const auto& r : portal_.Log())
        if (r.Path == path && (!query || r.Query == query)) return true;
      return false;
    });
  }
  // Waits until the portal was asked for the path with a query holding the part.
  bool AskedWith(const std::string& path, const std::string& query_part) {
    return Eventually([&] {
      for (const auto& r : portal_.Log())
        if (r.Path == path && r.Query.find(query_part) != std::string::npos) return true;
      return false;
    });
  }

  TLoopbackPortal portal_{false};

 private:
  Folders folders_;
};

}  // namespace solvan::portal::testing
