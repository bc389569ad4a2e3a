// Shared set-up of the wizard tests: the suite's type library, a registry of
// the test's own, and a plug-ins folder into which the fixture wizards are
// installed (description, a registered copy of the module, the script).
// The test program defines EARLY_WIZARD_FIXTURE, DISPATCH_WIZARD_FIXTURE and
// WIZARD_FIXTURE_SOURCES (target solvan_test_wizards gives them).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/plugins/installed_plugins.h"
#include "platform/registry/testing.h"
#include "wizards/host/framework/tests/fixtures/scripted_wizard.h"
#include "wizards/host/framework/tests/fixtures/wizard_journal.h"

namespace solvan::testing {

enum class WizardFixture { Early, Dispatch };

inline std::string WizardFixtureId(WizardFixture kind) {
  return solvan::com::GuidToString(kind == WizardFixture::Early ? CLSID_EarlyWizardFixture
                                                                : CLSID_DispatchWizardFixture);
}

// The message of a failed result; "" for success.
inline std::string ResultError(HRESULT hr) {
  try {
    solvan::objects::OleCheck(hr);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class TWizardTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* stage = std::getenv("SOLVAN_STAGE_DIR");
    solvan::objects::UseSuiteTypeLibraryFile(std::string(stage ? stage : SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
  }

  void SetUp() override {
    plugins_ = registry_.folder() + "plugins/";
    journal_ = registry_.folder() + "journal.txt";
    std::filesystem::create_directories(plugins_);
  }

  // Installs a fixture wizard in plugins/<folder>/ with the script (the
  // journal line naming this test's journal comes first); answers the
  // folder, ending in "/". The script is read by each new wizard object.
  std::string InstallWizard(WizardFixture kind, const std::string& folder, const std::string& script) {
    const bool early = kind == WizardFixture::Early;
    const std::string name = early ? "EarlyWizardFixture" : "DispatchWizardFixture";
    const std::string dir = plugins_ + folder + "/";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::string(WIZARD_FIXTURE_SOURCES) + "/" + name + ".plugin", dir + name + ".plugin",
                               std::filesystem::copy_options::overwrite_existing);
    // A copy already there may be loaded: it is never written over.
    if (!std::filesystem::exists(dir + name + ".so"))
      std::filesystem::copy_file(early ? EARLY_WIZARD_FIXTURE : DISPATCH_WIZARD_FIXTURE, dir + name + ".so");
    std::ofstream(dir + kWizardScriptFile) << "journal " << journal_ << "\n" << script;
    RegisterComFile(dir + name + ".so");
    return dir;
  }

  std::vector<std::string> Journal() const { return ReadJournal(journal_); }
  void ClearJournal() const { std::filesystem::remove(journal_); }

  solvan::registry::ScopedTestRegistry registry_;
  std::string plugins_;
  std::string journal_;
};

}  // namespace solvan::testing
