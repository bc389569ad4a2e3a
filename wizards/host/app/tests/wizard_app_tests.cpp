// The wizard dialog on a virtual X server, with the fixture wizards installed
// in a plug-ins folder of the test's own: the three ways to start, each step
// type shown and read back through the widgets' own state, the buttons, the
// progress bar and the Enter keys. CTest runs this under its own server;
// without a display the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "testing/missing_tool.h"
#include "wizards/host/app/wizard_form.h"
#include "wizards/host/framework/tests/wizard_test_env.h"

using solvan::testing::WizardFixture;
using solvan::testing::WizardFixtureId;

namespace {

class WizardApp : public solvan::testing::TWizardTestBase {
 protected:
  void SetUp() override {
    if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
    TWizardTestBase::SetUp();
  }
  // The dialog on a fixture wizard running the script; shown.
  TForm1& Start(const std::string& script) {
    InstallWizard(WizardFixture::Early, "w", script);
    return Open({WizardFixtureId(WizardFixture::Early)});
  }
  TForm1& Open(const std::vector<std::string>& args) {
    form_ = std::make_unique<TForm1>(args, plugins_);
    form_->Terminate = [this] { ++terminated_; };
    form_->OnError = [this](const std::string& text) { errors_.push_back(text); };
    form_->Show();
    return *form_;
  }
  // The journal's "Answers" lines.
  std::vector<std::string> Answers() const {
    std::vector<std::string> lines;
    for (const std::string& line : Journal())
      if (line.find(" Answers ") != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<TForm1> form_;
  int terminated_ = 0;
  std::vector<std::string> errors_;
};

TEST_F(WizardApp, StartsWithoutAWizardOnAnUnknownOneAndOnAFixture) {
  TForm1& none = Open({});
  EXPECT_EQ(none.lblStepTitle.Text(), "No wizard to run");
  EXPECT_EQ(none.lblHelpText.Text(),
            "This application does not contain any wizards itself. You must pass it the plug-in ID of an existing "
            "wizard plug-in.");
  EXPECT_FALSE(none.btnCancel.Visible() || none.btnSkip.Visible() || none.btnBack.Visible());
  EXPECT_EQ(none.btnNext.Caption(), "Close");
  none.btnNext.Click();
  EXPECT_EQ(terminated_, 1) << "Close ends the program";

  const std::string unknown = "{00000000-0000-0000-0000-0000000000AB}";
  TForm1& failed = Open({unknown});
  const std::string help = "There was a problem starting this wizard.\n\r\n\rThe error message was \"Unable to find "
                           "wizard plugin with id \"" + unknown + "\"\".";
  EXPECT_EQ(failed.lblStepTitle.Text(), "Problem starting wizard");
  EXPECT_EQ(failed.lblHelpText.Text(), help + " This message has been copied to the clipboard.");
  // GTK's readers get each line end as a line feed.
  EXPECT_EQ(solvan::ui::ClipboardText().value_or(""),
            "There was a problem starting this wizard.\n\n\nThe error message was \"Unable to find wizard plugin "
            "with id \"" + unknown + "\"\".");
  EXPECT_EQ(failed.btnNext.Caption(), "Close");
  EXPECT_FALSE(failed.btnCancel.Visible());

  InstallWizard(WizardFixture::Early, "w", "step start title=First help=Hello buttons=7 type=1\n");
  TForm1& started = Open({"  " + WizardFixtureId(WizardFixture::Early) + " "});
  EXPECT_EQ(started.lblStepTitle.Text(), "First");
  EXPECT_EQ(started.lblHelpText.Text(), "Hello");
  EXPECT_TRUE(started.btnSkip.Visible() && started.btnCancel.Visible());
  EXPECT_FALSE(started.btnBack.Visible()) << "the first step offers no Back";
  EXPECT_EQ(started.btnNext.Caption(), "Next >");
  EXPECT_EQ(started.NextTag(), 4);
  EXPECT_FALSE(started.PC.Visible()) << "a plain step has no input area";
}

TEST_F(WizardApp, ChoicesShowAsRadiosOrADropDownAndReadBack) {
  TForm1& form = Start(
      "step start type=2 buttons=4 answers=1 next=six choice=A>x>0 choice=B>x>0 choice=C>x>0 choice=D>x>0 "
      "choice=E>x>0\n"
      "step six type=2 buttons=4 answers=1 choice=A>x>0 choice=B>x>0 choice=C>x>1 choice=D>x>0 "
      "choice=E>x>0 choice=F>multi>0\n"
      "step multi type=3 buttons=4 answers=1 next=end choice=A>a>1 choice=B>b>0\n");
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsSingleChoice);
  for (const auto& radio : form.rbnChoice) {
    EXPECT_TRUE(radio->Visible());
    EXPECT_FALSE(radio->Checked());
  }
  EXPECT_EQ(form.rbnChoice[4]->Caption(), "E");
  form.btnNext.Click();
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsSingleChoiceEx);
  EXPECT_EQ(form.cmbSingleChoiceEx.Count(), 6);
  EXPECT_EQ(form.cmbSingleChoiceEx.ItemIndex(), 2);
  form.cmbSingleChoiceEx.SetItemIndex(5);
  form.btnNext.Click();
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsMultipleChoice);
  EXPECT_TRUE(form.lbxMultiChoice.Checked(0));
  form.btnCheckAll.Click();
  form.btnNext.Click();
  EXPECT_EQ(Answers(), (std::vector<std::string>{"wizard Answers start  00000", "wizard Answers six  000001",
                                                 "wizard Answers multi  11"}));
}

TEST_F(WizardApp, PropertiesFilesTextsFoldersAndSignIn) {
  std::string seven = "step start type=4 buttons=4 answers=1 next=file property=p0>P0>zz pchoice=One>1 pchoice=Two>2";
  for (int i = 1; i < 7; ++i)
    seven += " property=p" + std::to_string(i) + ">P" + std::to_string(i) + ">v pchoice=V>v pchoice=W>w";
  TForm1& form = Start(seven +
                       "\nstep file type=8 buttons=4 next=file2 property=f>Pick>/a.x\n"
                       "step file2 type=8 buttons=4 next=text choicex=a>*.x>0 choicex=b>*.y;*.z>0\n"
                       "step text type=9 buttons=4 answers=1 next=secret property=t>Name>hello\n"
                       "step secret type=9 buttons=4 next=folders property=is-password>Secret>\n"
                       "step folders type=7 buttons=4 answers=1 next=sign property=f>Folders>\"/x%20y\",/z\n"
                       "step sign type=10 buttons=4 answers=1 next=end property=u>User> property=p>Password>\n");
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsProperties);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(form.cmbProp[static_cast<size_t>(i)]->Visible()) << i;
  EXPECT_EQ(form.lblProp[0]->Text(), "P0");
  EXPECT_EQ(form.cmbProp[0]->ItemIndex(), 0) << "a value matching no choice shows the first";
  form.cmbProp[4]->SetItemIndex(1);
  form.btnNext.Click();

  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsFile);
  EXPECT_EQ(form.FileFilter(), "All files|*.*");
  EXPECT_EQ(form.lblFileCaption.Text(), "Pick");
  EXPECT_EQ(form.edtFile.Text(), "/a.x");
  form.btnNext.Click();
  EXPECT_EQ(form.FileFilter(), "a|*.x|b|*.y;*.z");
  form.btnNext.Click();

  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsFreeText);
  EXPECT_EQ(form.edtFreeTextValue.Text(), "hello");
  EXPECT_FALSE(form.edtFreeTextValue.Masked());
  form.edtFreeTextValue.SetText("typed");
  form.edtFreeTextValue.PressEnter();  // acts on Next
  EXPECT_TRUE(form.edtFreeTextValue.Masked()) << "a property named is-password masks";
  form.btnNext.Click();

  EXPECT_EQ(form.lbFolderList.Items(), (std::vector<std::string>{"/x y", "/z"}));
  form.btnNext.Click();

  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsUserPwd);
  EXPECT_EQ(form.lblUserID.Text(), "User");
  EXPECT_FALSE(form.btnNext.Enabled());
  form.edtUserID.SetText("ann");
  EXPECT_FALSE(form.btnNext.Enabled()) << "the password is still empty";
  form.edtUserID.PressEnter();
  form.edtPWD.SetText("pw");
  EXPECT_TRUE(form.btnNext.Enabled());
  form.edtPWD.PressEnter();  // acts on Next
  EXPECT_EQ(Answers(), (std::vector<std::string>{"wizard Answers start 1|v|v|v|w|v|v ", "wizard Answers text typed ",
                                                 "wizard Answers folders \"/x y\",/z ", "wizard Answers sign ann|pw "}));
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(WizardApp, FinishClosesOnlyWhenAcceptedAndErrorsKeepTheStep) {
  TForm1& form = Start("step start type=1 buttons=10 refuse=8\n");
  EXPECT_EQ(form.btnNext.Caption(), "Finish");
  EXPECT_EQ(form.NextTag(), 8);
  EXPECT_FALSE(form.btnCancel.Visible());
  form.btnNext.Click();
  EXPECT_EQ(terminated_, 0) << "a refused Finish keeps the window";

  TForm1& failing = Start("step start type=1 buttons=4 title=Kept fail=OnStepButton\n");
  failing.btnNext.Click();
  EXPECT_EQ(errors_, (std::vector<std::string>{"OnStepButton failed on start"}));
  EXPECT_EQ(failing.lblStepTitle.Text(), "Kept");
  EXPECT_EQ(terminated_, 0);
}

TEST_F(WizardApp, ProgressMovesTheBarAndButtonsComeBack) {
  TForm1& form = Start("step start type=1 buttons=7 next=p\nstep p type=5 buttons=7 next=after progress=Work>-1>sub\n"
                       "step after type=1 buttons=7\n");
  form.btnNext.Click();  // the progress step runs, then the next step shows
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(form.lblProgressTitle.Text(), "Work");
  EXPECT_EQ(form.pgbProgress.Position(), 5) << "-1 moves the bar on by 5";
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsPlain);
  EXPECT_TRUE(form.btnSkip.Enabled() && form.btnBack.Enabled()) << "enabled again after the progress step";

  form.BeginProgress(nullptr);
  EXPECT_FALSE(form.btnNext.Enabled() || form.btnBack.Enabled() || form.btnSkip.Enabled());
  EXPECT_TRUE(form.btnCancel.Enabled());
  form.pgbProgress.SetPosition(90);
  EXPECT_TRUE(form.Progress(nullptr, "T", -1, "S"));
  EXPECT_EQ(form.pgbProgress.Position(), 95);
  form.Progress(nullptr, "T", -1, "S");
  EXPECT_EQ(form.pgbProgress.Position(), 0) << "at the maximum it starts again";
  form.Progress(nullptr, "T", -7, "S");
  EXPECT_EQ(form.pgbProgress.Position(), 0);
  form.Progress(nullptr, "T", 40, "S");
  EXPECT_EQ(form.pgbProgress.Position(), 40);
  EXPECT_EQ(form.lblProgressSubtitle.Text(), "S");
  form.btnCancel.Click();
  EXPECT_EQ(terminated_, 1) << "Cancel works during the progress";
}

}  // namespace
