// For the setup wizards' display tests: the real program with the home
// menu, the wizard host screen module and one staged setup wizard, over the
// TV modules' test installation (a file-backed tuner, one lineup). Header
// only; the test is made with solvan_tv_module_display_test and defines
// WIZARD_HOST_FOLDER.
#pragma once

#include <string>

#include "tv/modules/common/tests/module_display_fixture.h"

namespace solvan::testing {

class TWizardHostDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  using ModuleDisplayTest::ModuleDisplayTest;

  // False when the test skips or failed; staged_folder holds NAME.so,
  // .plugin and .tlb.
  bool SetUpWizard(const std::string& staged_folder, const std::string& name) {
    if (!SetUpModule(WIZARD_HOST_FOLDER, "WizardHostModule",
                     {"WizardHostModule.so", "WizardHostModule.plugin", "WizardHostModule.tlb"}))
      return false;
    const std::string files[] = {name + ".so", name + ".plugin", name + ".tlb"};
    LinkPlugin(staged_folder, name, {files[0].c_str(), files[1].c_str(), files[2].c_str()});
    return true;
  }

  // The `count`th step shown on the screen, settled.
  ::testing::AssertionResult StepShown(size_t count) {
    if (!Holds(DebugLog(), "DELIVER : screen.refocus : TO screen.WizardHost", count))
      return ::testing::AssertionFailure() << "no step #" << count << "\n" << Diagnosis();
    Settle();
    return ::testing::AssertionSuccess();
  }
};

}  // namespace solvan::testing
