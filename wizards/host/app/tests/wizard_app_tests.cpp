// The wizard dialog on a virtual X server, with the fixture wizards installed
// in a plug-ins folder of the test's own: the three ways to start, each step
// type shown and read back through the widgets' own state, the buttons, the
// progress bar and the Enter keys. CTest runs this under its own server;
// without a display the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/process/child_process.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "testing/missing_tool.h"
#include "testing/temp_folder.h"
#include "testing/x11_tools.h"
#include "wizards/host/app/wizard_form.h"
#include "wizards/host/framework/tests/wizard_test_env.h"

using solvan::testing::PollUntil;
using solvan::testing::RunX11Tool;
using solvan::testing::WizardFixture;
using solvan::testing::WizardFixtureId;

namespace {

// Each dialog a test opens replaces the one before in form_, while terminated_ and errors_ go on
// adding up over all the dialogs of the test. An expectation on them therefore covers the earlier
// dialogs too.
class WizardApp : public solvan::testing::TWizardTestBase {
 protected:
  void SetUp() override {
    // Asked before the base sets up, so without a display no wizard environment is prepared. GTK
    // must also be in use before Open builds a form.
    if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display");
    TWizardTestBase::SetUp();
  }
  // The dialog on a fixture wizard running the script; shown.
  TForm1& Start(const std::string& script) {
    // Each script line is one step: the word step, its name, then key=value fields parted by
    // spaces. The run begins at the step named start.
    InstallWizard(WizardFixture::Early, "w", script);
    return Open({WizardFixtureId(WizardFixture::Early)});
  }
  // Builds and shows a dialog for the given program arguments. The reference holds only until the
  // next Open or Start, which destroys this form once the new one is built.
  TForm1& Open(const std::vector<std::string>& args) {
    form_ = std::make_unique<TForm1>(args, plugins_);
    // The handlers are set after the constructor has run, so only what the form reports from here
    // on is counted. Counting instead of ending the loop lets a test go on after Close, Finish or
    // Cancel.
    form_->Terminate = [this] { ++terminated_; };
    form_->OnError = [this](const std::string& text) { errors_.push_back(text); };
    form_->Show();
    return *form_;
  }
  // The journal's "Answers" lines.
  std::vector<std::string> Answers() const {
    std::vector<std::string> lines;
    // A line reads "wizard Answers <step> <text> <choices>". A choice step has no text, which
    // leaves two spaces ("start  00000"); a text step has no choices, which leaves a space at the
    // end ("text typed ").
    for (const std::string& line : Journal())
      if (line.find(" Answers ") != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<TForm1> form_;
  int terminated_ = 0;
  std::vector<std::string> errors_;
};

// An icon file of one square 32-bit picture of one colour.
std::string IconFile(int size, uint32_t argb) {
  std::string b;
  // The icon format is little-endian, so the low byte goes first whatever machine runs the test.
  auto u16 = [&](uint32_t v) { b += {static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255)}; };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // After the pixels comes a mask of one bit per pixel, each row padded to 32 bits. For size 16:
  // 16 * 16 * 4 = 1024 bytes of pixels and ((16 + 31) / 32) * 4 * 16 = 64 bytes of mask.
  const uint32_t n = static_cast<uint32_t>(size), pixels = n * n * 4, mask = ((n + 31) / 32) * 4 * n;
  u16(0), u16(1), u16(1);  // an icon file of one picture
  // Width and height have one byte each in the directory entry, so the helper is for small sizes
  // such as the 16 and 24 used here.
  b += {static_cast<char>(size), static_cast<char>(size), 0, 0};
  // The picture's length is its 40-byte header, pixels and mask: 40 + 1024 + 64 = 1128 for size
  // 16. It starts at byte 22, after the 6 bytes of file header and this 16-byte entry.
  u16(1), u16(32), u32(40 + pixels + mask), u32(22);
  // The picture's header gives twice the height, because it counts the rows of the pixels and of
  // the mask together.
  u32(40), u32(n), u32(n * 2), u16(1), u16(32), u32(0), u32(pixels + mask), u32(0), u32(0), u32(0), u32(0);
  // Low byte first, 0xFF2060C0 is stored as C0 60 20 FF, the blue, green, red, alpha order a
  // 32-bit picture wants.
  for (uint32_t i = 0; i < n * n; ++i) u32(argb);
  // A mask of zero bits hides no pixel.
  return b.append(mask, '\0');
}

// The window's icon as the window system has it: "(W x H)", or "none".
std::string WindowIcon(TForm1& form) {
  std::string props;
  // Up to 200 tries with a pause of 50 ms give the window at least 10 seconds to get its icon.
  for (int i = 0; i < 200; ++i) {
    form.Form.Repaint();
    const std::string id = std::to_string(form.Form.Handle());
    // A handle of 0 means there is no window to ask about yet, so the try is passed over.
    if (id != "0" && RunX11Tool({"xprop", "-id", id, "_NET_WM_ICON"}, &props)) {
      const size_t at = props.find("Icon (");
      // xprop prints "Icon (16 x 16):". Skipping 5 characters lands on the opening bracket, and
      // the length runs up to and including the closing one, giving "(16 x 16)".
      if (at != std::string::npos) return props.substr(at + 5, props.find(')', at) - at - 4);
      // The property may be set a little after the window appears, so its absence is believed only
      // from the twelfth try on, after more than half a second.
      if (props.find("not found") != std::string::npos && i > 10) return "none";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // When the time is up the last output of xprop is returned, so the failed expectation shows what
  // was there.
  return props;
}

// First: the installation's folders are read once in a process, and this test sets its root.
TEST_F(WizardApp, TheIconComesFromTheWizardThenFromTheBrand) {
  if (!RunX11Tool({"xprop", "-root", "-len", "1"})) SOLVAN_MISSING_TOOL("no xprop");
  const std::string root = registry_.folder() + "root/";
  // Must be written before the first dialog opens, since the root is not read again later in the
  // process.
  solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
      .SetString("root", root);
  const std::string folder = InstallWizard(WizardFixture::Early, "w", "step start type=1 buttons=4\n");
  // The stream is a temporary, closed at the end of the statement, so the file is whole on disk
  // before the next dialog looks for it. The same holds for the other files written this way.
  std::ofstream(folder + "wizard.ico") << "not an icon";
  EXPECT_EQ(WindowIcon(Open({WizardFixtureId(WizardFixture::Early)})), "none") << "a damaged icon is passed over";
  std::ofstream(folder + "wizard.ico", std::ios::binary) << IconFile(16, 0xFF2060C0);
  EXPECT_EQ(WindowIcon(Open({WizardFixtureId(WizardFixture::Early)})), "(16 x 16)");
  // The brand is added only after two dialogs have opened, so the third also shows that the brand
  // is looked up for each dialog, unlike the root.
  std::filesystem::create_directories(root + "brand");
  std::ofstream(root + "brand/brand.ini") << "[main]\nicon.32=brand.ico\n";
  // The brand's icon is 24 wide and the wizard's 16, so the size alone tells which was taken. The
  // wizard's icon is still in place, which makes this a test of precedence.
  std::ofstream(root + "brand/brand.ico", std::ios::binary) << IconFile(24, 0xFFC06020);
  EXPECT_EQ(WindowIcon(Open({WizardFixtureId(WizardFixture::Early)})), "(24 x 24)") << "the brand's icon wins";
}

// The three starts follow one another in one test: no argument, a well-formed identifier that no
// plug-in has, and an installed fixture.
TEST_F(WizardApp, StartsWithoutAWizardOnAnUnknownOneAndOnAFixture) {
  TForm1& none = Open({});
  EXPECT_EQ(none.lblStepTitle.Text(), "No wizard to run");
  EXPECT_EQ(none.lblHelpText.Text(),
            "This application does not contain any wizards itself. You must pass it the plug-in ID of an existing "
            "wizard plug-in.");
  EXPECT_FALSE(none.btnCancel.Visible() || none.btnSkip.Visible() || none.btnBack.Visible());
  EXPECT_EQ(none.btnNext.Caption(), "Close");
  // With no wizard behind the dialog, the Next button serves as Close and goes straight to
  // Terminate.
  none.btnNext.Click();
  EXPECT_EQ(terminated_, 1) << "Close ends the program";

  const std::string unknown = "{00000000-0000-0000-0000-0000000000AB}";
  TForm1& failed = Open({unknown});
  // The message breaks its lines with "\n\r", line feed first. Of the two quotes at its end, the
  // first closes the identifier and the second the error message.
  const std::string help = "There was a problem starting this wizard.\n\r\n\rThe error message was \"Unable to find "
                           "wizard plugin with id \"" + unknown + "\"\".";
  EXPECT_EQ(failed.lblStepTitle.Text(), "Problem starting wizard");
  // The sentence about the clipboard is added to the shown text only; the copied text, checked
  // next, ends before it.
  EXPECT_EQ(failed.lblHelpText.Text(), help + " This message has been copied to the clipboard.");
  // GTK's readers get each line end as a line feed.
  EXPECT_EQ(solvan::ui::ClipboardText().value_or(""),
            "There was a problem starting this wizard.\n\n\nThe error message was \"Unable to find wizard plugin "
            "with id \"" + unknown + "\"\".");
  EXPECT_EQ(failed.btnNext.Caption(), "Close");
  EXPECT_FALSE(failed.btnCancel.Visible());

  InstallWizard(WizardFixture::Early, "w", "step start title=First help=Hello buttons=7 type=1\n");
  // The spaces around the identifier must be ignored for the wizard to be found.
  TForm1& started = Open({"  " + WizardFixtureId(WizardFixture::Early) + " "});
  EXPECT_EQ(started.lblStepTitle.Text(), "First");
  EXPECT_EQ(started.lblHelpText.Text(), "Hello");
  EXPECT_TRUE(started.btnSkip.Visible() && started.btnCancel.Visible());
  EXPECT_FALSE(started.btnBack.Visible()) << "the first step offers no Back";
  EXPECT_EQ(started.btnNext.Caption(), "Next >");
  // The tag is the button value Next sends: 4 here, and 8 when the button stands as Finish. The
  // buttons field of a step adds such values up, so 7 contains the 4.
  EXPECT_EQ(started.NextTag(), 4);
  EXPECT_FALSE(started.PC.Visible()) << "a plain step has no input area";
}

TEST_F(WizardApp, AWizardMarkedDotNetFailsToStart) {
  const std::string folder = InstallWizard(WizardFixture::Early, "w", "step start type=1 buttons=4\n");
  const std::string description = folder + "EarlyWizardFixture.plugin";
  std::string xml = solvan::testing::ReadFile(description);
  // Replacing no characters inserts the mark before the closing tag. If the tag were not there,
  // find would give npos and replace would throw, so the test cannot go on with an unmarked
  // plug-in.
  xml.replace(xml.find("</program-details>"), 0, "<is-dot-net-simple>YES</is-dot-net-simple>");
  std::ofstream(description) << xml;
  TForm1& form = Open({WizardFixtureId(WizardFixture::Early)});
  EXPECT_EQ(form.lblStepTitle.Text(), "Problem starting wizard");
  EXPECT_NE(form.lblHelpText.Text().find("The error message was \"Failed to create Solvan .NET Plugin Connector : "),
            std::string::npos)
      << form.lblHelpText.Text();
  EXPECT_EQ(Journal(), std::vector<std::string>{}) << "the wizard's own module is never called";
}

// Up to five choices fit the radio buttons and a sixth brings the drop-down, so the first two
// steps stand on either side of that limit.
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
  // Next works with no radio checked; the answer is then a 0 for each choice, "00000".
  form.btnNext.Click();
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsSingleChoiceEx);
  EXPECT_EQ(form.cmbSingleChoiceEx.Count(), 6);
  // Only C, the third choice, ends in 1 in the script, so the list opens at index 2.
  EXPECT_EQ(form.cmbSingleChoiceEx.ItemIndex(), 2);
  // Step six has no next field of its own; picking F, whose middle field is multi, leads on to
  // that step. Its answer is "000001".
  form.cmbSingleChoiceEx.SetItemIndex(5);
  form.btnNext.Click();
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsMultipleChoice);
  EXPECT_TRUE(form.lbxMultiChoice.Checked(0));
  // A was checked by the script and B was not, so the answer "11" shows that the button checked
  // the rest.
  form.btnCheckAll.Click();
  form.btnNext.Click();
  EXPECT_EQ(Answers(), (std::vector<std::string>{"wizard Answers start  00000", "wizard Answers six  000001",
                                                 "wizard Answers multi  11"}));
}

// One run through the steps that take text. Only steps with answers=1 leave a line in the journal,
// so the two file steps and the secret one are missing from the list at the end.
TEST_F(WizardApp, PropertiesFilesTextsFoldersAndSignIn) {
  std::string seven = "step start type=4 buttons=4 answers=1 next=file property=p0>P0>zz pchoice=One>1 pchoice=Two>2";
  // Makes p1 to p6, each with the value v and the choices v and w. With p0 there are seven
  // properties, two more than the page has drop-downs for.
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
  // The fifth drop-down belongs to p4, so the answer is "1|v|v|v|w|v|v": p0 gives the first choice
  // it fell back to, p4 the new one, and p5 and p6, which have no control, keep their values.
  form.cmbProp[4]->SetItemIndex(1);
  form.btnNext.Click();

  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsFile);
  // A file step without choices of its own gets the filter for all files; in file2 the choices are
  // joined with bars into one filter.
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
  // The same edit box serves the next step, so the masking has to be set anew for each step.
  EXPECT_TRUE(form.edtFreeTextValue.Masked()) << "a property named is-password masks";
  form.btnNext.Click();

  // The %20 stands for a space, which would end the field in the script. The list is read back
  // with the first folder in quotes: "/x y",/z.
  EXPECT_EQ(form.lbFolderList.Items(), (std::vector<std::string>{"/x y", "/z"}));
  form.btnNext.Click();

  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsUserPwd);
  EXPECT_EQ(form.lblUserID.Text(), "User");
  // Next stays disabled until both the user id and the password hold text, and is checked again as
  // each one changes.
  EXPECT_FALSE(form.btnNext.Enabled());
  form.edtUserID.SetText("ann");
  EXPECT_FALSE(form.btnNext.Enabled()) << "the password is still empty";
  EXPECT_TRUE(form.edtUserID.Focused());
  form.edtUserID.PressEnter();
  EXPECT_TRUE(form.edtPWD.Focused()) << "Enter in the user id moves to the password";
  form.edtPWD.SetText("pw");
  EXPECT_TRUE(form.btnNext.Enabled());
  form.edtPWD.PressEnter();  // acts on Next
  EXPECT_EQ(Answers(), (std::vector<std::string>{"wizard Answers start 1|v|v|v|w|v|v ", "wizard Answers text typed ",
                                                 "wizard Answers folders \"/x y\",/z ", "wizard Answers sign ann|pw "}));
  // The text after << is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// The name is compared whole and by case: is-password2 shows that a matching beginning is not
// enough.
TEST_F(WizardApp, OnlyIsPasswordInItsOwnCaseMasks) {
  const struct {
    const char* name;
    bool masked;
  } cases[] = {{"is-password", true}, {"Is-Password", false}, {"IS-PASSWORD", false}, {"is-password2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TForm1& form = Start(std::string("step start type=9 buttons=4 answers=1 next=end property=") + c.name +
                         ">Secret>x\n");
    // A fatal failure leaves the whole test, not just this round of the loop.
    ASSERT_EQ(form.PC.VisiblePage(), &form.tbsFreeText);
    EXPECT_EQ(form.edtFreeTextValue.Masked(), c.masked);
  }
}

TEST_F(WizardApp, EnterDoesNothingWhileNextIsDisabled) {
  // A free-text step without Next: Next shows disabled (the run would
  // refuse the press too).
  TForm1& text = Start("step start type=9 buttons=2 answers=1 title=Stays next=end property=t>Name>hello\n");
  ASSERT_FALSE(text.btnNext.Enabled());
  // Enter must obey the button's state. The unchanged title and the empty journal together show
  // that the press neither moved the step nor reached the wizard.
  text.edtFreeTextValue.PressEnter();
  EXPECT_EQ(text.lblStepTitle.Text(), "Stays");
  EXPECT_EQ(Answers(), std::vector<std::string>{});

  // A sign-in step whose password is still empty.
  TForm1& sign = Start("step start type=10 buttons=4 answers=1 title=Stays next=end property=u>User> "
                       "property=p>Password>\n");
  sign.edtUserID.SetText("ann");
  ASSERT_FALSE(sign.btnNext.Enabled());
  sign.edtPWD.PressEnter();
  EXPECT_EQ(sign.lblStepTitle.Text(), "Stays");
  EXPECT_EQ(Answers(), std::vector<std::string>{});
  sign.edtPWD.SetText("pw");
  // The same key in the same box now works, so it was the empty password that held it back before.
  sign.edtPWD.PressEnter();
  EXPECT_EQ(Answers(), std::vector<std::string>{"wizard Answers start ann|pw "});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(WizardApp, ASingleFolderStepShowsAndReadsTheTreesFolder) {
  const std::string folder = registry_.folder() + "pick";
  // The folder must exist on disk, as the chooser shows real folders.
  std::filesystem::create_directories(folder);
  TForm1& form = Start("step start type=6 buttons=4 answers=1 next=end property=f>Folder>" + folder + "\n");
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsSingleFolder);
  // The chooser lists the folder's parent in the background.
  EXPECT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil(
      [&] { return form.tvSingleFolder.Folder() == folder; }, 20000))
      << form.tvSingleFolder.Folder();
  // Pressed only after the tree has reached the folder, since the answer is read from the tree.
  form.btnNext.Click();
  EXPECT_EQ(Answers(), std::vector<std::string>{"wizard Answers start " + folder + " "});
}

TEST_F(WizardApp, FinishClosesOnlyWhenAcceptedAndErrorsKeepTheStep) {
  // The 10 is 8 for Finish plus 2; refuse=8 makes the wizard turn that button down.
  TForm1& form = Start("step start type=1 buttons=10 refuse=8\n");
  EXPECT_EQ(form.btnNext.Caption(), "Finish");
  EXPECT_EQ(form.NextTag(), 8);
  EXPECT_FALSE(form.btnCancel.Visible());
  form.btnNext.Click();
  EXPECT_EQ(terminated_, 0) << "a refused Finish keeps the window";

  TForm1& failing = Start("step start type=1 buttons=4 title=Kept fail=OnStepButton\n");
  failing.btnNext.Click();
  // The whole list is compared, so this also shows that the refused Finish before it was not
  // reported as an error.
  EXPECT_EQ(errors_, (std::vector<std::string>{"OnStepButton failed on start"}));
  EXPECT_EQ(failing.lblStepTitle.Text(), "Kept");
  EXPECT_EQ(terminated_, 0);
}

TEST_F(WizardApp, ProgressMovesTheBarAndButtonsComeBack) {
  TForm1& form = Start("step start type=1 buttons=7 next=p\nstep p type=5 buttons=7 next=after progress=Work>-1>sub\n"
                       "step after type=1 buttons=7\n");
  // Click returns only after the work is done and the next step is shown, so the checks below need
  // no waiting.
  form.btnNext.Click();  // the progress step runs, then the next step shows
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(form.lblProgressTitle.Text(), "Work");
  // The bar and its title keep their last values after the progress page is left, which is why
  // they can be read here.
  EXPECT_EQ(form.pgbProgress.Position(), 5) << "-1 moves the bar on by 5";
  EXPECT_EQ(form.PC.VisiblePage(), &form.tbsPlain);
  EXPECT_TRUE(form.btnSkip.Enabled() && form.btnBack.Enabled()) << "enabled again after the progress step";

  // From here the test calls the form's progress methods itself, without a wizard, to see the
  // state in the middle of the work.
  form.BeginProgress(nullptr);
  EXPECT_FALSE(form.btnNext.Enabled() || form.btnBack.Enabled() || form.btnSkip.Enabled());
  // Cancel must stay usable, being the way to stop work that is under way.
  EXPECT_TRUE(form.btnCancel.Enabled());
  form.pgbProgress.SetPosition(90);
  EXPECT_TRUE(form.Progress(nullptr, "T", -1, "S"));
  EXPECT_EQ(form.pgbProgress.Position(), 95);
  // 95 + 5 reaches the maximum of 100, so the bar goes back to 0 instead of standing full.
  form.Progress(nullptr, "T", -1, "S");
  EXPECT_EQ(form.pgbProgress.Position(), 0) << "at the maximum it starts again";
  // Only -1 moves the bar on by 5; another negative number leaves it at 0 here.
  form.Progress(nullptr, "T", -7, "S");
  EXPECT_EQ(form.pgbProgress.Position(), 0);
  // A number from 0 up is the position itself and is not added to the old one.
  form.Progress(nullptr, "T", 40, "S");
  EXPECT_EQ(form.pgbProgress.Position(), 40);
  EXPECT_EQ(form.lblProgressSubtitle.Text(), "S");
  form.btnCancel.Click();
  EXPECT_EQ(terminated_, 1);
}

TEST_F(WizardApp, CancelDuringTheWorkOfAProgressStepClosesTheWindow) {
  TForm1& form = Start("step start type=1 buttons=4 next=p\nstep p type=5 buttons=4 next=after "
                       "progress=One>10>a progress=Two>20>b\nstep after type=1 buttons=4\n");
  // Handled while the work reports its progress.
  solvan::loop::MessageLoop::Instance().Post([&] { form.btnCancel.Click(); });
  // This call does not return until the step's work has ended, so the Cancel click had to be
  // queued before it.
  form.btnNext.Click();
  EXPECT_EQ(terminated_, 1);
  EXPECT_FALSE(form.Form.Visible());
}

// The program itself, driven like a user: keys typed and buttons clicked with
// xdotool, the clipboard read with xclip.
class WizardAppProgram : public WizardApp {
 protected:
  void SetUp() override {
    WizardApp::SetUp();
    // A skip in the base's SetUp leaves only that function, so it must be asked for here before
    // going on.
    if (IsSkipped()) return;
    if (!RunX11Tool({"xdotool", "version"})) SOLVAN_MISSING_TOOL("no xdotool");
    if (!RunX11Tool({"xclip", "-version"})) SOLVAN_MISSING_TOOL("no xclip");
    // The program is a process of its own and cannot be handed the plug-ins folder as Open does,
    // so it gets it from the registry.
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString("plugins", plugins_);
    // As an installation has it registered.
    const char* stage = std::getenv("SOLVAN_STAGE_DIR");
    // The environment variable, when set, goes before the folder built into the test.
    const std::string suite = std::string(stage ? stage : SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb";
    solvan::com::ComPtr<ITypeLib> lib;
    // A fatal failure in SetUp keeps the test's body from running.
    ASSERT_EQ(LoadTypeLib(suite, lib.put()), S_OK);
    ASSERT_EQ(RegisterTypeLib(lib.get(), suite), S_OK);
  }
  // Starts the program; answers its window once shown ("" when none shows).
  std::string StartProgram(const std::string& argument) {
    program_ = std::make_unique<solvan::process::TChildProcess>(
        solvan::process::TChildOptions{{WIZARD_HOST_APP, argument}, "", false});
    const std::string pid = std::to_string(program_->pid());
    std::string window;
    // Up to 600 tries 50 ms apart, at least 30 seconds, for the program to start and show its
    // window.
    for (int i = 0; i < 600 && window.empty(); ++i) {
      // xdotool fails while no window matches; whatever it printed then is not taken for a window.
      if (!RunX11Tool({"xdotool", "search", "--onlyvisible", "--pid", pid}, &window)) window.clear();
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The search may print several windows, one to a line; the first is used.
    return window.substr(0, window.find('\n'));
  }
  // Clicks the far-right button of the bottom bar (Next, Finish or Close).
  void ClickNext(const std::string& window) {
    // The point is counted from the window's corner and relies on the fixed size of 599 by 451
    // that the first test below checks. A click that comes too early does nothing, so the callers
    // repeat it.
    RunX11Tool({"xdotool", "mousemove", "--window", window, "553", "433", "click", "1"});
  }
  std::unique_ptr<solvan::process::TChildProcess> program_;
};

TEST_F(WizardAppProgram, ARunByKeysAndClicksEndsWithFinish) {
  InstallWizard(WizardFixture::Early, "w",
                "step start type=9 buttons=4 answers=1 next=done property=t>Name>\n"
                "step done type=1 buttons=8 answers=1\n");
  const std::string window = StartProgram(WizardFixtureId(WizardFixture::Early));
  ASSERT_FALSE(window.empty());
  std::string info;
  EXPECT_TRUE(RunX11Tool({"xwininfo", "-id", window}, &info));
  EXPECT_NE(info.find("Width: 599\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 451\n"), std::string::npos) << info;
  // Keys typed without naming a window go to the one with the focus, so the focus must have
  // arrived before typing starts.
  RunX11Tool({"xdotool", "windowfocus", "--sync", window});
  RunX11Tool({"xdotool", "type", "--delay", "20", "typed"});
  RunX11Tool({"xdotool", "key", "Return"});  // Enter in the free text acts on Next
  // The journal is written by the other process, so the line has to be waited for.
  EXPECT_TRUE(PollUntil([&] { return !Answers().empty(); }));
  EXPECT_EQ(Answers(), std::vector<std::string>{"wizard Answers start typed "});
  // Clicks until the program has ended, giving it 200 ms after each click.
  EXPECT_TRUE(PollUntil([&] {
    ClickNext(window);
    return program_->Wait(200);
  }));
  EXPECT_EQ(program_->ExitCode(), 0);
  EXPECT_EQ(Answers().size(), 2u) << "Finish was pressed";
}

TEST_F(WizardAppProgram, AStartFailureIsOnTheClipboardForOtherPrograms) {
  const std::string unknown = "{00000000-0000-0000-0000-0000000000CD}";
  const std::string window = StartProgram(unknown);
  ASSERT_FALSE(window.empty());
  std::string text;
  // The X clipboard is served by the program that owns it, so it is read while the dialog is still
  // open.
  EXPECT_TRUE(PollUntil([&] { return RunX11Tool({"xclip", "-selection", "clipboard", "-o"}, &text); }));
  // xclip gives the text as it was stored, with "\n\r" kept, where GTK's own reader turned the
  // same breaks into three line feeds.
  EXPECT_EQ(text, "There was a problem starting this wizard.\n\r\n\rThe error message was \"Unable to find wizard "
                  "plugin with id \"" + unknown + "\"\".");
  EXPECT_TRUE(PollUntil([&] {
    ClickNext(window);
    return program_->Wait(200);
  }));
  EXPECT_EQ(program_->ExitCode(), 0) << "Close ends the program";
}

}  // namespace
