// For the setup wizards' tests: a test installation (root, data and
// library folders named in the test's registry, a runtime folder of its
// own), the suite's type library registered, a staged wizard installed from
// the build, the real TV engine registered on demand and an empty headless
// clipboard. The test program defines TV_TYPELIB and SOLVAN_TV_SERVER.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/install_folders.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "platform/ui/clipboard.h"
#include "wizards/host/framework/tests/wizard_test_env.h"

namespace solvan::testing {

class TSetupWizardTestBase : public TWizardTestBase {
 protected:
  void SetUp() override {
    TWizardTestBase::SetUp();
    root_ = registry_.folder() + "root/";
    data_ = registry_.folder() + "data/";
    for (const std::string& f : {root_, data_ + "tv", data_ + "logs", registry_.folder() + "library",
                                 registry_.folder() + "run"})
      std::filesystem::create_directories(f);
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                                std::string(solvan::files::kInstallKeyPath));
    key.SetString("root", root_);
    key.SetString("plugins", plugins_);
    key.SetString("data", data_);
    key.SetString("library", registry_.folder() + "library/");
    // The engine's import marks are per user: tests side by side keep apart.
    setenv("SOLVAN_RUNTIME_DIR", (registry_.folder() + "run").c_str(), 1);
    const std::string suite = std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb";
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(suite).get(), suite)));
    solvan::ui::SetHeadlessClipboardText(std::nullopt);
  }
  void TearDown() override {
    solvan::ui::SetHeadlessClipboardAvailable(true);
    unsetenv("SOLVAN_RUNTIME_DIR");
  }

  // Copies NAME.so, .plugin and .tlb from the staged folder into
  // plugins/NAME/ and registers the module; answers the module's path.
  std::string InstallStagedWizard(const std::string& staged_folder, const std::string& name) {
    const std::string dir = plugins_ + name + "/";
    std::filesystem::create_directories(dir);
    for (const char* ext : {".so", ".plugin", ".tlb"})
      std::filesystem::copy_file(staged_folder + "/" + name + ext, dir + name + ext);
    RegisterComFile(dir + name + ".so");
    return dir + name + ".so";
  }

  void RegisterEngine() {
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB)));
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);
  }

  std::string root_, data_;
  std::shared_ptr<solvan::com::ComLibrary> server_;
};

}  // namespace solvan::testing
