/*
 * Covers how an installed wizard is found by its id and how its object is then called. Fixture
 * wizards and hand-written descriptions are put under the plugins folder first; a wizard list
 * built on that folder then finds the id, and LoadWizard wraps the object it creates. The wrapper
 * calls through an interface or through IDispatch, and the last test runs one script through both
 * and expects the same answers, errors and journal.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "wizards/host/framework/tests/wizard_test_env.h"
#include "wizards/host/framework/wizard_classes.h"
#include "wizards/host/framework/wizard_plugin.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::testing::ResultError;
using solvan::testing::TWizardTestBase;
using solvan::testing::WizardFixture;
using solvan::testing::WizardFixtureId;

namespace {

class WizardPlugins : public TWizardTestBase {
 protected:
  // A description of its own in plugins/<folder>/.
  void WriteDescription(const std::string& folder, const std::string& name, const std::string& id,
                        const std::string& extra_details = "") {
    // plugins_ is joined without a separator, so it must end in one. The folder may be nested, as
    // "other/deeper" is; missing parents are created.
    const std::string dir = plugins_ + folder + "/";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the description is complete
    // before a list reads it. The arguments go in unescaped: name and id must not contain XML
    // markup, while extra_details is meant to.
    std::ofstream(dir + "wizard.plugin") << "<?xml version=\"1.0\"?>\n<plugin-description version=\"1\">"
                                         << "<plugin-name>" << name << "</plugin-name><plugin-id>" << id
                                         << "</plugin-id><short-description>d</short-description>"
                                         << "<plugin-version>1.0</plugin-version><plugin-type>Wizard</plugin-type>"
                                         << "<program-details><main-file>w.so</main-file>" << extra_details
                                         << "</program-details></plugin-description>\n";
  }
};

// Offers IUnknown alone, which gives the wrapper an object it has no way to call.
class TNeither final : public solvan::com::TComObject<IUnknown> {};

TEST_F(WizardPlugins, LoadWizardFindsTheExactIdAndCreatesItsObject) {
  const std::string early_dir = InstallWizard(WizardFixture::Early, "early", "");
  const std::string dispatch_dir = InstallWizard(WizardFixture::Dispatch, "late", "");
  // Deeper than the first one, so later in the scan.
  WriteDescription("other/deeper", "Duplicate of the early wizard", WizardFixtureId(WizardFixture::Early));
  const std::string dot_net = "{A5F3C1E2-9B64-4D8A-8E21-6C0D7B3F4A90}";
  WriteDescription("dotnet", "Assembly wizard", dot_net, "<is-dot-net-simple>Yes</is-dot-net-simple>");
  // The same id in lower case. The lookup compares characters exactly, so it must not be found.
  std::string lower = WizardFixtureId(WizardFixture::Dispatch);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    const char* label;
    std::string id;
    std::string name, folder;  // the wrapper's, when it loads
    bool early;
    std::string error;  // the start of the error, when it fails
  };
  // A braced id is 38 characters long, so substr(1, 36) drops just the braces. The .NET id is
  // found and fails at a later stage, hence its different message.
  const Case cases[] = {
      {"early", WizardFixtureId(WizardFixture::Early), "Early wizard fixture", early_dir, true, ""},
      {"late", WizardFixtureId(WizardFixture::Dispatch), "Dispatch wizard fixture", dispatch_dir, false, ""},
      {"letter case", lower, "", "", false, "Unable to find wizard plugin with id \"" + lower + "\""},
      {"no braces", lower.substr(1, 36), "", "", false, "Unable to find wizard plugin with id \"" + lower.substr(1, 36) + "\""},
      {".NET", dot_net, "", "", false, "Failed to create Solvan .NET Plugin Connector : "},
  };
  TInstalledWizardList wizards(plugins_);
  // Two installed fixtures and two bare descriptions; the duplicate id is counted, not merged.
  EXPECT_EQ(wizards.Count(), 4);
  for (const Case& c : cases) {
    if (!c.error.empty()) {
      try {
        wizards.LoadWizard(c.id);
        ADD_FAILURE() << c.label << ": loaded";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << c.label;
      }
      continue;
    }
    ComPtr<TWizardPlugin> wizard = wizards.LoadWizard(c.id);
    EXPECT_EQ(wizard->Name(), c.name) << c.label;
    // For the early wizard this also shows that the first match wins, since the duplicate lies in
    // other/deeper.
    EXPECT_EQ(wizard->Folder(), c.folder) << c.label;
    EXPECT_EQ(wizard->IsEarlyBound(), c.early) << c.label;
  }
  // Each load is a new object.
  EXPECT_NE(wizards.LoadWizard(WizardFixtureId(WizardFixture::Early)).get(),
            wizards.LoadWizard(WizardFixtureId(WizardFixture::Early)).get());
}

TEST_F(WizardPlugins, WrapperRefusesObjectsItCannotCall) {
  struct Case {
    IUnknown* object;
    const char* error;
  };
  // Keeps the object alive while the table below holds its bare pointer.
  ComPtr<TNeither> neither = MakeCom<TNeither>();
  const Case cases[] = {{nullptr, "Trying to create wizard plugin with nil IUnknown"},
                        {neither.get(), "Wizard object supports neither ISolvanWizardPlugin nor IDispatch"}};
  for (const Case& c : cases) {
    try {
      TWizardPlugin wrapper(c.object, "n", "/f/");
      ADD_FAILURE() << c.error;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The same script answered through the interface and by name: the wrapper
// gives the same answers, by-reference arguments and errors included.
TEST_F(WizardPlugins, BothBindingsForwardArgumentsAnswersAndErrors) {
  // The step called other is not in the script, so it gets the plain answers: the candidate name
  // is left as it is and progress succeeds.
  const std::string script =
      "step s1 refuse=8 goto=back:\n"
      "step s2 fail=PrepareStep\n"
      "step s3 fail=OnStepButton\n";
  for (WizardFixture kind : {WizardFixture::Early, WizardFixture::Dispatch}) {
    const bool early = kind == WizardFixture::Early;
    SCOPED_TRACE(early ? "early" : "dispatch");
    // Both rounds are compared with the same full list of lines, so the second must not see those
    // of the first.
    ClearJournal();
    InstallWizard(kind, early ? "early" : "late", script);
    // The list is a temporary that is gone after this line, yet the wizard goes on being used.
    ComPtr<TWizardPlugin> wizard = TInstalledWizardList(plugins_).LoadWizard(WizardFixtureId(kind));
    ComPtr<TSolvanWizardStep> s1 = MakeCom<TSolvanWizardStep>("s1");
    ComPtr<TSolvanWizardStep> s2 = MakeCom<TSolvanWizardStep>("s2");
    ComPtr<TSolvanWizardStep> s3 = MakeCom<TSolvanWizardStep>("s3");
    ComPtr<TSolvanWizardStep> other = MakeCom<TSolvanWizardStep>("other");

    OleCheck(wizard->PrepareStep(s1.get()));
    VARIANT_BOOL proceed = VARIANT_FALSE;
    OleCheck(wizard->OnStepButton(s1.get(), 4, &proceed));
    EXPECT_EQ(proceed, VARIANT_TRUE);
    OleCheck(wizard->OnStepButton(s1.get(), 8, &proceed));
    EXPECT_EQ(proceed, VARIANT_FALSE);

    // The name goes in as the candidate and comes out as the answer. The first call leaves it
    // alone, so the second sends "candidate" again, as the journal shows.
    std::string name = "candidate";
    OleCheck(wizard->GetNextStepName(other.get(), &name));
    EXPECT_EQ(name, "candidate");
    OleCheck(wizard->GetNextStepName(s1.get(), &name));
    EXPECT_EQ(name, "back:");

    VARIANT_BOOL ok = VARIANT_FALSE;
    OleCheck(wizard->ExecuteProgressStep(other.get(), &ok));
    EXPECT_EQ(ok, VARIANT_TRUE);

    EXPECT_EQ(ResultError(wizard->PrepareStep(s2.get())), "PrepareStep failed on s2");
    EXPECT_EQ(ResultError(wizard->OnStepButton(s3.get(), 2, &proceed)), "OnStepButton failed on s3");
    // Failing calls are listed too: they reached the wizard before the error came back.
    EXPECT_EQ(Journal(), (std::vector<std::string>{
                             "wizard PrepareStep s1", "wizard OnStepButton s1 4", "wizard OnStepButton s1 8",
                             "wizard GetNextStepName other candidate", "wizard GetNextStepName s1 candidate",
                             "wizard ExecuteProgressStep other", "wizard PrepareStep s2",
                             "wizard OnStepButton s3 2"}));
  }
}

}  // namespace
