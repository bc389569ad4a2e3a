// The wizard host module in the plug-in test host, on the default theme's
// screen "WizardHost" and the headless screen engine, running the scripted
// fixture wizard through the real runner. Commands reach the focused control
// as a remote sends them; what the module wrote back into a step is read
// from the wizard's journal ("answers=1").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/placeholders/placeholders.h"
#include "host/controls/grid/grid_control.h"
#include "host/controls/grid/layout_cells.h"
#include "host/controls/label/label_control.h"
#include "host/controls/updown/updown_control.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/resources/text_format_resource.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "foundation/plugins/installed_plugins.h"
#include "foundation/plugins/plugin_props.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screens.h"
#include "interfaces/slider.h"
#include "interfaces/updown.h"
#include "testing/plugin_host.h"
#include "testing/screen_probe.h"
#include "testing/temp_folder.h"
#include "wizards/host/framework/tests/fixtures/scripted_wizard.h"
#include "wizards/host/framework/tests/fixtures/wizard_journal.h"

using solvan::com::ComPtr;
using solvan::com::GuidToString;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;

namespace {

// The plug-in id that Start loads the module by; the settings test at the end creates a second
// instance from the same id.
const char* const kHostId = "{2F2568D6-FD2C-4647-A116-35268BD53C82}";
const std::string kWizardId = GuidToString(CLSID_EarlyWizardFixture);

// One plug-ins folder per process (the deliverables read theirs once): the
// module and the early-bound fixture wizard, whose script each test writes.
const std::string& PluginsFolder() {
  // Both statics are set up on the first call and last until the process ends, so every test
  // shares one folder. Folder comes before path because the lambda asks it for its root, to which
  // names are appended without a separator.
  static TempFolder folder("solvan-wizard-host-plugins");
  static const std::string path = [] {
    const std::string root = folder.Path();
    const std::string module = std::string(WIZARD_HOST_FOLDER) + "/";
    std::filesystem::create_directories(root + "WizardHostModule");
    // Links are enough for the module. The wizard below is copied instead, because it looks for
    // its script beside its own file and each Start writes that script into this folder.
    for (const char* f : {"WizardHostModule.so", "WizardHostModule.plugin", "WizardHostModule.tlb"})
      std::filesystem::create_symlink(module + f, root + "WizardHostModule/" + f);
    const std::string wizard = root + "wizard/";
    std::filesystem::create_directories(wizard);
    std::filesystem::copy_file(std::string(WIZARD_FIXTURE_SOURCES) + "/EarlyWizardFixture.plugin",
                               wizard + "EarlyWizardFixture.plugin");
    std::filesystem::copy_file(EARLY_WIZARD_FIXTURE, wizard + "EarlyWizardFixture.so");
    return root;
  }();
  return path;
}

// Each test calls Start with a script, drives the screen through the helpers, and checks two
// sides: the page, the actions and the texts that the screen shows, and the journal lines that the
// wizard wrote. Start may be called several times in one test, and each call begins with a fresh
// host and an empty journal.
class WizardHostTest : public ::testing::Test {
 protected:
  // Writes the wizard's script and loads the module for the wizard id.
  bool Start(const std::string& script, const std::string& wizard_id = kWizardId,
             std::pair<int, int> screen_size = {1920, 1080}) {
    const std::string folder = PluginsFolder();
    journal_ = folder + "journal.txt";
    // JournalLine returns the first match, so lines left by an earlier Start, in this test or
    // another, would answer for the new run.
    std::filesystem::remove(journal_);
    // The script's first line tells the wizard where to journal. The stream is a temporary that is
    // closed at the end of this statement, so the whole script is on disk before the module loads.
    std::ofstream(folder + "wizard/" + kWizardScriptFile) << "journal " << journal_ << "\n" << script;
    // The reset has to be a statement of its own: assigning the new host directly would construct
    // it while the old one was still alive.
    host.reset();  // one host at a time: each takes over the process's loggers
    host = std::make_unique<PluginTestHost>(folder, true, "", screen_size);
    RegisterComFile(folder + "wizard/EarlyWizardFixture.so");
    // True does not mean that the wizard runs. With an unknown wizard id Load succeeds too, and
    // the failure shows only in the messages sent and in ClosedMe.
    return host->Load(kHostId, {{"wizard-plugin-id", wizard_id}});
  }

  // Asks for the focused screen anew on each call and keeps the reference in screen_, so the raw
  // pointer holds until the next call. It is null when no screen has the focus, as after a wizard
  // that could not be loaded.
  ISolvanScreen* Screen() {
    screen_ = host->FocusedScreen();
    return screen_.get();
  }
  template <class I>
  ComPtr<I> Control(const std::string& name) {
    return solvan::testing::ScreenControl<I>(Screen(), name);
  }
  std::string Data(const std::string& name) { return solvan::testing::ScreenDataText(Screen(), name); }
  std::string Page() { return solvan::testing::ShownPage(Screen()); }
  bool ActionVisible(const std::string& action) { return solvan::testing::ScreenActionVisible(Screen(), action); }
  // Which of cancel, skip, back and next show, as "1" and "0".
  std::string Actions() {
    // One digit for each action in the order of the list, so "1101" reads: Cancel, Skip and Next
    // show, Back does not.
    std::string out;
    for (const char* a : {"wizard.cancel", "wizard.skip", "wizard.back", "wizard.next"})
      out += ActionVisible(a) ? "1" : "0";
    return out;
  }
  bool Visible(const std::string& control) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Control<ISolvanControl>(control)->get_Visible(&visible));
    return visible != VARIANT_FALSE;
  }
  // Delivers the messages after the focus change, so that a command sent next reaches this control
  // and not the one focused before.
  void Focus(const std::string& control) {
    OleCheck(Control<ISolvanControl>(control)->SetFocus());
    host->Deliver();
  }
  // OK on the toolbar button of the action, as the remote presses it.
  void PressAction(const std::string& toolbar, int32_t index) {
    // On "the-toolbar-back" index 0 is Cancel, 1 is Skip and 2 is Back; "the-toolbar-next" has its
    // one action at index 0. The index must be set before SELECT, which acts on the selected
    // button.
    Focus(toolbar);
    OleCheck(Control<ISolvanMenu>(toolbar)->put_SelectedIndex(index));
    host->Command("SELECT");
  }
  // Presses Finish as well: a step with the Finish bit shows it as the state "finish" of the same
  // action.
  void Next() { PressAction("the-toolbar-next", 0); }

  std::vector<std::string> Journal() const { return solvan::testing::ReadJournal(journal_); }
  // The wizard's journal line that starts with the prefix; "" when none.
  std::string JournalLine(const std::string& prefix) const {
    // The earliest match wins, and rfind with position 0 accepts a match only at the start of the
    // line. Once a step has journaled several such lines, the prefix has to be longer: "wizard
    // OnStepButton two" keeps finding "two 2" after "two 1" has been added.
    for (const std::string& line : Journal())
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }
  // Whether the module asked the host to unload it (CloseMe sends
  // "plugin.close" to the host's own record, which the debug log shows).
  bool ClosedMe() const {
    for (const std::string& line : host->DebugLog())
      if (line.find("RECEIVE : plugin.close") != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> SentSubjects() const {
    std::vector<std::string> out;
    for (const auto& m : host->Sent()) out.push_back(m.subject);
    return out;
  }
  // Looks through everything sent since the host was made or since ClearSent, so a test that cares
  // about one press clears the list first.
  bool WasSent(const std::string& subject) const {
    const auto s = SentSubjects();
    return std::find(s.begin(), s.end(), subject) != s.end();
  }

  std::unique_ptr<PluginTestHost> host;
  // Declared after host and so destroyed before it: the reference to the screen is released while
  // the host still exists.
  ComPtr<ISolvanScreen> screen_;
  std::string journal_;
};

// ---- Each step type as the screen shows it and as it is read back ----------

TEST_F(WizardHostTest, EachStepTypeShowsItsPageActionsAndTextsAndIsReadBack) {
  // One row for each step type. The content flag tells whether the page uses the content cell,
  // which a plain step hides; empty answers mean that the case ends before Next is pressed.
  struct Case {
    const char* name;
    std::string step;     // keys of the step "start" after its type
    const char* page;
    const char* actions;  // cancel, skip, back, next
    const char* state;
    bool content;
    const char* answers;  // the journal's Answers line after Next
  };
  // The button bits are 1 Skip, 2 Back, 4 Next and 8 Finish; Cancel has none. So 5 gives "1101",
  // while 14 (2+4+8) gives "0001", as Finish hides the rest. An Answers line holds the step, the
  // property values joined by "|", a space and one digit for each choice: hence two spaces before
  // "01" when there are no properties, and a trailing space after "m" when there are no choices.
  const Case cases[] = {
      {"plain", "type=1 buttons=5", "plain", "1101", "next", false, "wizard Answers start  "},
      {"finish wins", "type=1 buttons=14", "plain", "0001", "finish", false, ""},
      {"single choice", "type=2 buttons=4 choice=A>end>0 choice=B>end>1", "choices", "1001", "next", true,
       "wizard Answers start  01"},
      {"multiple choice", "type=3 buttons=4 choice=A>a>1 choice=B>b>1", "choices", "1001", "next", true,
       "wizard Answers start  11"},
      {"properties", "type=4 buttons=4 property=p>Size>m pchoice=Small>s pchoice=Medium>m", "properties", "1001",
       "next", true, "wizard Answers start m "},
      {"single folder", "type=6 buttons=4 property=f>Folder>/tmp", "single-folder", "1001", "next", true,
       "wizard Answers start /tmp "},
      {"multiple folder", "type=7 buttons=4 property=f>Folders>/a,/b", "multiple-folder-page", "1001", "next",
       true, "wizard Answers start /a,/b "},
      {"file", "type=8 buttons=4", "single-file", "1001", "next", true, ""},
      {"free text", "type=9 buttons=4 property=t>Name>hello", "free-text", "1001", "next", true,
       "wizard Answers start hello "},
      {"sign-in", "type=10 buttons=4 property=u>User>ann property=p>Password>pw", "user-password", "1001", "next",
       true, "wizard Answers start ann|pw "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script does not describe "end"; the fixture still prepares it, as a plain step, which is
    // enough to show that the run moved on. The case's text starts with the type and is appended
    // to the keys common to all cases.
    ASSERT_TRUE(Start("step start title=Hello help=Some%20help answers=1 next=end " + c.step + "\n"));
    EXPECT_EQ(Page(), c.page);
    EXPECT_EQ(Actions(), c.actions);
    std::string state;
    OleCheck(Screen()->get_ActionState("wizard.next", &state));
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(Visible("content-cell"), c.content);
    EXPECT_EQ(Data("title"), "Hello");
    EXPECT_EQ(Data("wizard.step-help"), "Some help");
    // Without expected answers Next is not pressed: "finish" would end the run, and the file case
    // has no file chosen to read back.
    if (*c.answers == '\0') continue;
    Next();
    EXPECT_EQ(JournalLine("wizard Answers"), c.answers);
    // Preparing the next step shows that the wizard accepted Next, not only that the answers were
    // written.
    EXPECT_EQ(JournalLine("wizard PrepareStep end"), "wizard PrepareStep end");
  }
}

TEST_F(WizardHostTest, ALaterStepOffersBackAndSkipAndTheirButtonsPressThem) {
  // The two steps have different types so that Page can tell which one is on top. Both ask for 7
  // (Skip, Back and Next), so the missing Back on the first is the host's or the runner's doing
  // and not the script's.
  ASSERT_TRUE(Start("step start type=9 buttons=7 next=two\nstep two type=1 buttons=7 next=three\n"));
  EXPECT_EQ(Actions(), "1101");  // the first step never keeps Back
  Next();
  EXPECT_EQ(Page(), "plain");
  EXPECT_EQ(Actions(), "1111");
  // Back takes "two" off and shows "start" again, so the following Next prepares "two" once more
  // before Skip is pressed on it.
  PressAction("the-toolbar-back", 2);
  EXPECT_EQ(JournalLine("wizard OnStepButton two"), "wizard OnStepButton two 2");
  EXPECT_EQ(Page(), "free-text");
  Next();
  PressAction("the-toolbar-back", 1);
  // Skip is the wizard's to act on: the runner only tells it.
  EXPECT_EQ(JournalLine("wizard OnStepButton two 1"), "wizard OnStepButton two 1");
}

// ---- Choices ----------------------------------------------------------------

TEST_F(WizardHostTest, SelectOnASingleChoiceMarksOnlyThatItemAndMovesOnAtOnce) {
  // A and C start marked, which a single choice should not have, so the test sees old marks being
  // cleared: "101" must become "010", not "111".
  ASSERT_TRUE(Start("step start type=2 buttons=4 answers=1 next=end choice=A>a>1 choice=B>b>0 choice=C>c>1\n"));
  ComPtr<ISolvanMenu> choices = Control<ISolvanMenu>("choices");
  Focus("choices");
  OleCheck(choices->put_SelectedIndex(1));
  // Next is not pressed anywhere in this test; this one command has to mark B, write the answers
  // back and move the run on.
  host->Command("SELECT");
  EXPECT_EQ(JournalLine("wizard Answers"), "wizard Answers start  010");
  // The wizard is asked for the next step with the id of the chosen item, "b", and not with its
  // caption or its index.
  EXPECT_EQ(JournalLine("wizard GetNextStepName"), "wizard GetNextStepName start b");
  EXPECT_EQ(Page(), "plain");
}

TEST_F(WizardHostTest, SelectOnAMultipleChoiceOnlyTogglesTheMark) {
  ASSERT_TRUE(Start("step start type=3 buttons=4 answers=1 next=end choice=A>a>1 choice=B>b>0\n"));
  ComPtr<ISolvanMenu> choices = Control<ISolvanMenu>("choices");
  Focus("choices");
  // Starts at A=1, B=0. The first SELECT clears A, and the three on B set, clear and set it again,
  // which leaves "01". An even number on B would end where it began and could not show that
  // toggling works.
  for (int32_t index : {0, 1, 1, 1}) {
    OleCheck(choices->put_SelectedIndex(index));
    host->Command("SELECT");
  }
  // Four SELECTs have not left the page; only Next below does.
  EXPECT_EQ(Page(), "choices");
  ComPtr<ISolvanItem> item;
  // The mark is drawn through the item's "image" value, so a marked choice must carry the image's
  // name there.
  OleCheck(choices->get_Items(1, item.put()));
  Variant image;
  OleCheck(item->get_Values(Variant("image"), &image));
  EXPECT_EQ(VariantToString(image), "choice-indicator-img");
  Next();
  EXPECT_EQ(JournalLine("wizard Answers"), "wizard Answers start  01");
}

// ---- Properties -------------------------------------------------------------

TEST_F(WizardHostTest, SevenPropertiesShowFiveRowsAndReadBackSkipsTheTwoWithoutARow) {
  // Seven properties with the value "b" each, two more than the page has rows for.
  std::string step = "step start type=4 buttons=4 answers=1 next=end";
  for (int i = 0; i < 7; ++i) {
    const std::string n = std::to_string(i);
    step += " property=p" + n + ">Row%20" + n + ">b pchoice=A>a pchoice=B>b";
  }
  ASSERT_TRUE(Start(step + "\n"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Visible("prop-ud-" + std::to_string(i)));
    EXPECT_EQ(Data("prop-label-" + std::to_string(i)), "Row " + std::to_string(i));
  }
  // Index 0 is choice A with the id "a", so only the third answer changes. The sixth and seventh
  // have no up-down to be read from and must keep "b"; reading a row that does not exist would
  // lose or shift them.
  OleCheck(Control<ISolvanUpDown>("prop-ud-2")->put_SelectedIndex(0));
  Next();
  EXPECT_EQ(JournalLine("wizard Answers"), "wizard Answers start b|b|a|b|b|b|b ");
}

TEST_F(WizardHostTest, AnEmptyValueSelectsNothingWhileZeroSelectsTheChoiceWithThatId) {
  // On has the id 0 and stands at index 1, so an empty value that was converted to the number 0
  // would select it. The third property has no choices at all.
  ASSERT_TRUE(Start("step start type=4 buttons=4 property=e>Empty><empty> pchoice=Off>1 pchoice=On>0"
                    " property=z>Zero>0 pchoice=Off>1 pchoice=On>0 property=x>Hidden>1\n"));
  int32_t index = 0;
  OleCheck(Control<ISolvanUpDown>("prop-ud-0")->get_SelectedIndex(&index));
  // The first row's index is kept to be compared with the second's: "0" selects On at index 1, and
  // the empty value must not do the same.
  const int32_t unselected = index;
  OleCheck(Control<ISolvanUpDown>("prop-ud-1")->get_SelectedIndex(&index));
  EXPECT_EQ(index, 1);
  EXPECT_NE(unselected, 1);
  // A property without choices still gets its row; the rows after the last property hide both
  // their up-down and their label.
  EXPECT_TRUE(Visible("prop-ud-2"));
  EXPECT_FALSE(Visible("prop-ud-3"));
  EXPECT_FALSE(Visible("prop-label-4"));
}

// ---- Folders ----------------------------------------------------------------

TEST_F(WizardHostTest, AFolderListIsCommaTextBothWays) {
  // The quotes keep the comma inside the second name, so the text holds two folders, "/a" and "/d,
  // e", and not three.
  ASSERT_TRUE(Start("step start type=7 buttons=4 answers=1 next=end property=f>Folders>/a,\"/d,%20e\"\n"));
  ComPtr<ISolvanFolders> folders = Control<ISolvanFolders>("multiple-folder");
  ComPtr<ISolvanItem> selected;
  OleCheck(folders->get_SelectedFolders(selected.put()));
  int32_t count = 0;
  OleCheck(selected->get_Count(&count));
  ASSERT_EQ(count, 2);
  std::vector<std::string> names(2);
  for (int32_t i = 0; i < 2; ++i) OleCheck(selected->get_Names(i, &names[static_cast<size_t>(i)]));
  // Sorted because the test does not rely on the order in which the control lists its folders. The
  // control names them with a trailing slash, which the text in the script does not have.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/a/", "/d, e/"}));

  // Ticked in the tree: the returned item serves as a fresh one.
  ComPtr<ISolvanItem> item = selected;
  OleCheck(item->Clear());
  OleCheck(item->put_Values(Variant("/x y"), Variant(true)));
  OleCheck(item->put_Values(Variant("/z"), Variant(true)));
  OleCheck(folders->put_SelectedFolders(item.get()));
  Next();
  // Only the name with a space is quoted on the way back; "/z" needs no quotes.
  EXPECT_EQ(JournalLine("wizard Answers"), "wizard Answers start \"/x y\",/z ");
}

// ---- Progress ---------------------------------------------------------------

TEST_F(WizardHostTest, AnUnknownPositionMovesTheBarOnByFiveAndWrapsPastTheEnd) {
  // The script reports 90 first, then -1 for "unknown" the given number of times. Each adds 5: 95,
  // then 100, which is still within the bar. The third would make 105 and goes to 0, not to 5, and
  // the fourth counts on from there.
  const struct {
    int unknown_reports;
    double position;
  } cases[] = {{1, 95}, {2, 100}, {3, 0}, {4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unknown_reports);
    std::string step = "step p type=5 next=end progress=Scan>90>s";
    for (int i = 0; i < c.unknown_reports; ++i) step += " progress=Scan>-1>s";
    ASSERT_TRUE(Start("step start type=1 buttons=4 next=p\n" + step + "\n"));
    Next();
    double position = -1;
    // The progress step runs inside the press and the run then goes on to "end"; the bar is read
    // afterwards and still has the position of the last report.
    OleCheck(Control<ISolvanSlider>("progress-bar")->get_Position(&position));
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(Data("progress-title"), "Scan");
  }
}

TEST_F(WizardHostTest, BeginProgressHidesTheFourActionsBeforeTheWorkStarts) {
  // The step asks for all four buttons (15), so "0000" below can only come from BeginProgress.
  // Making the work fail stops the run on this step; otherwise it would move on and the page would
  // be gone before it could be checked.
  ASSERT_TRUE(Start("step start type=1 buttons=4 next=p\nstep p type=5 buttons=15 fail=ExecuteProgressStep\n"));
  EXPECT_EQ(Actions(), "1001");
  Next();
  EXPECT_EQ(JournalLine("wizard ExecuteProgressStep"), "wizard ExecuteProgressStep p");
  EXPECT_EQ(Page(), "progress");
  EXPECT_EQ(Actions(), "0000");
}

// ---- Focus ------------------------------------------------------------------

TEST_F(WizardHostTest, DownPastTheContentMovesTheFocusToTheToolbarAndUpDoesNot) {
  // With two choices, index 1 is the last and index 0 the first, so each command is sent at the
  // edge where the list itself has nowhere left to go.
  const struct {
    const char* buttons;
    int32_t index;
    const char* command;
    const char* focused;
  } cases[] = {
      {"4", 1, "DOWN", "the-toolbar-next"},
      {"0", 1, "DOWN", "the-toolbar-back"},  // no Next: its button cannot take the focus
      {"4", 0, "UP", "choices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.buttons) + " " + c.command);
    ASSERT_TRUE(Start(std::string("step start type=3 choice=A>a>0 choice=B>b>0 buttons=") + c.buttons + "\n"));
    Focus("choices");
    OleCheck(Control<ISolvanMenu>("choices")->put_SelectedIndex(c.index));
    host->Command(c.command);
    EXPECT_EQ(host->FocusedControl(), c.focused);
  }
}

TEST_F(WizardHostTest, SelectingAFileMovesOnButAFolderOrTheBackMarkerDoesNot) {
  TempFolder files("solvan-wizard-host-files");
  std::filesystem::create_directories(files.Path() + "sub");
  std::ofstream(files.Path() + "sub/clip.mpg") << "x";
  ASSERT_TRUE(Start("step start type=8 buttons=4 answers=1 next=end\n"));
  ComPtr<ISolvanFileBrowser> browser = Control<ISolvanFileBrowser>("single-file");
  // The browser is pointed at the test's own folder, and Reset makes it list that folder, so the
  // rows do not depend on the machine.
  OleCheck(browser->put_RootFolders(files.Path()));
  OleCheck(browser->Reset());
  Focus("single-file");
  // Selects the first row whose caption contains the text and presses OK on it. Returns false when
  // there is none, so a missing row fails at the ASSERT instead of pressing whatever happened to
  // be selected.
  auto select = [&](const std::string& caption) {
    ComPtr<ISolvanMenu> menu = browser.As<ISolvanMenu>();
    int32_t count = 0;
    OleCheck(menu->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu->get_Items(i, item.put()));
      Variant text;
      OleCheck(item->GetValueDef("caption", Variant(""), &text));
      if (VariantToString(text).find(caption) == std::string::npos) continue;
      OleCheck(menu->put_SelectedIndex(i));
      host->Command("SELECT");
      return true;
    }
    return false;
  };
  ASSERT_TRUE(select("sub"));    // a folder: opens it
  EXPECT_EQ(Page(), "single-file");
  ComPtr<ISolvanItem> first;
  // Inside an opened folder the first row is the marker that leads back up; it is checked before
  // it is pressed, so that the test cannot pass by selecting some other row.
  OleCheck(browser.As<ISolvanMenu>()->get_Items(0, first.put()));
  Variant marker;
  OleCheck(first->GetValueDef("back-marker", Variant(false), &marker));
  ASSERT_TRUE(solvan::oleauto::VariantToBool(marker));
  OleCheck(browser.As<ISolvanMenu>()->put_SelectedIndex(0));
  host->Command("SELECT");      // the back marker: up again
  // Neither opening the folder nor going back up has reached the wizard as a button.
  EXPECT_EQ(JournalLine("wizard OnStepButton"), "");
  ASSERT_TRUE(select("sub"));
  ASSERT_TRUE(select("clip"));   // a file: Next at once
  EXPECT_EQ(JournalLine("wizard Answers"), "wizard Answers start " + files.Path() + "sub/clip.mpg ");
  EXPECT_EQ(Page(), "plain");
}

// ---- Outcomes ---------------------------------------------------------------

TEST_F(WizardHostTest, AnUnknownWizardShowsTheFailureAndUnloadsWithoutAScreen) {
  const std::string id = "{00000000-0000-0000-0000-0000000000AB}";
  ASSERT_TRUE(Start("", id));
  ASSERT_FALSE(host->Sent().empty());
  // The failure dialog has to be the first message sent. The id is quoted in its description, so
  // the user can tell which wizard is meant.
  const auto& dialog = host->Sent().front();
  EXPECT_EQ(dialog.subject, "dialogbox.show");
  EXPECT_EQ(dialog.Value("caption"), "Failed to initialize the wizard");
  EXPECT_EQ(dialog.Value("description"), "Unable to find wizard plugin with id \"" + id + "\"");
  EXPECT_EQ(host->FocusedScreen(), nullptr);
  EXPECT_TRUE(ClosedMe());
}

TEST_F(WizardHostTest, AnAcceptedFinishUnloadsTheModule) {
  // The refuse key takes button bits: 8 makes the wizard refuse Finish, and then the module must
  // stay loaded. The wizard hears of the button in both cases.
  const struct {
    const char* refuse;
    bool unloaded;
  } cases[] = {{"0", true}, {"8", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse);
    ASSERT_TRUE(Start(std::string("step start type=1 buttons=8 refuse=") + c.refuse + "\n"));
    Next();
    EXPECT_EQ(JournalLine("wizard OnStepButton"), "wizard OnStepButton start 8");
    EXPECT_EQ(ClosedMe(), c.unloaded);
  }
}

TEST_F(WizardHostTest, WithoutItsScreenTheModuleUnloadsBeforeTheWizardStarts) {
  const std::string folder = PluginsFolder();
  std::ofstream(folder + "wizard/" + kWizardScriptFile) << "journal " << folder << "journal.txt\n";
  std::filesystem::remove(folder + "journal.txt");
  host.reset();
  // Start cannot be used here because it makes its host with true as the second argument; with
  // false the module does not find its screen.
  host = std::make_unique<PluginTestHost>(folder, false);
  RegisterComFile(folder + "wizard/EarlyWizardFixture.so");
  ASSERT_TRUE(host->Load(kHostId, {{"wizard-plugin-id", kWizardId}}));
  journal_ = folder + "journal.txt";
  // An empty journal shows that the wizard was not called at all, so the module looked for its
  // screen before starting the run.
  EXPECT_TRUE(Journal().empty());
  EXPECT_FALSE(WasSent("dialogbox.show"));
  EXPECT_TRUE(ClosedMe());
}

TEST_F(WizardHostTest, CancelLeavesTheModuleThroughTheScreen) {
  ASSERT_TRUE(Start("step start type=1 buttons=4 answers=1\n"));
  PressAction("the-toolbar-back", 0);
  EXPECT_TRUE(ClosedMe());
  // Cancel is not a wizard button: the module unloads and the wizard is not told.
  EXPECT_EQ(JournalLine("wizard OnStepButton"), "");
}

TEST_F(WizardHostTest, CloseShutsTheProgramDown) {
  // The wizard answers "close:" as its next step, which the runner reads as the verb that calls
  // the host's Close.
  ASSERT_TRUE(Start("step start type=1 buttons=4 goto=close:\n"));
  // Forgets what loading the module sent, so that the shutdown found below comes from the press.
  host->ClearSent();
  Next();
  EXPECT_TRUE(WasSent("system.shutdown"));
}

// ---- Masked entry -----------------------------------------------------------

TEST_F(WizardHostTest, PasswordsAreReadBackButShownAsStarsAndNeverLogged) {
  // The first step masks its second field by its type, the second step by the property
  // "is-password"; both ways are covered. The buttons 12 are Next and Finish together.
  ASSERT_TRUE(Start(
      "step start type=10 buttons=4 answers=1 next=pin property=u>User%20id> property=p>Password>\n"
      "step pin type=9 buttons=12 answers=1 property=t>PIN> property=is-password>>\n"));
  EXPECT_EQ(Page(), "user-password");
  EXPECT_EQ(Data("userpwd-label-0"), "User id");
  EXPECT_EQ(Data("userpwd-label-1"), "Password");
  EXPECT_FALSE(ActionVisible("wizard.next"));
  ComPtr<ISolvanMenu> fields = Control<ISolvanMenu>("userpwd-fields");
  // SELECT on a row moves the focus to the keyboard below, so the digits that follow go into that
  // row. Focus returns to the rows on each call, since the previous one left it on the keyboard.
  auto type_into = [&](int32_t row, const std::string& digits) {
    Focus("userpwd-fields");
    OleCheck(fields->put_SelectedIndex(row));
    host->Command("SELECT");
    for (char d : digits) host->Command(std::string(1, d));
  };
  // One of the two texts is not enough: Next stays hidden until the password has been typed as
  // well.
  type_into(0, "12");
  EXPECT_FALSE(ActionVisible("wizard.next"));
  type_into(1, "4711");
  EXPECT_EQ(Data("userpwd-text-0"), "12");
  EXPECT_EQ(Data("userpwd-text-1"), "****");
  EXPECT_EQ(Data("entering-pwd"), "True");
  ASSERT_TRUE(ActionVisible("wizard.next"));
  Next();
  // The wizard gets the text as typed; the stars exist only in what the screen shows.
  EXPECT_EQ(JournalLine("wizard Answers start"), "wizard Answers start 12|4711 ");

  EXPECT_EQ(Page(), "free-text");
  Focus("keyboard");
  for (char d : std::string("8642")) host->Command(std::string(1, d));
  EXPECT_EQ(Data("keyboard-text"), "****");
  PressAction("the-toolbar-next", 0);
  // The value after "|" is that of "is-password", which is empty, so the line ends with the
  // separator and a space.
  EXPECT_EQ(JournalLine("wizard Answers pin"), "wizard Answers pin 8642| ");

  // First makes sure that keyboard events are in the log at all; without that, the search for the
  // typed digits would also succeed on a log that recorded nothing.
  const std::vector<std::string> log = host->DebugLog();
  // The keyboard's events are logged, their text masked.
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) { return l.find("control.keyboard.text") != std::string::npos; }),
            log.end());
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("4711"), std::string::npos) << line;
    EXPECT_EQ(line.find("8642"), std::string::npos) << line;
  }
}

// ---- Legibility -------------------------------------------------------------

// Whether the text is legible in the box it is drawn in: at its format's own
// size (a wrapping format may take lines, within the height) or, for a format
// that shrinks texts to fit, at no less than three quarters of it, as the
// drawing shrinks it; else why not. Any rectangle with width and height will do.
template <class Box>
std::string Misfit(TTextFormatResource& format, const std::string& text, const Box& box) {
  constexpr double kLeastScale = 0.75;
  if (text.empty()) return "";
  // Only lends the measuring a graphics context; nothing is drawn, so one pixel will do.
  solvan::gfx::Bitmap scratch(1, 1);
  solvan::gfx::Graphics g(scratch);
  constexpr int kHuge = 1 << 20;
  // A wrapping format is measured within the box's width, any other on an unbounded line to get
  // its natural width. The height is taken at the box's width in both cases.
  const bool wraps = !format.StringFormat.Has(solvan::gfx::StringFormatFlags::NoWrap);
  const int width = wraps ? format.MeasureText(g, text, {0, 0, box.width, kHuge}).width
                          : format.MeasureText(g, text, {0, 0, kHuge, kHuge}).width;
  const int height = format.MeasureText(g, text, {0, 0, box.width, kHuge}).height;
  double scale = 1;
  if (width > box.width || height > box.height) {
    // The tighter direction decides. A text of 400x30 in a box of 320x40 gets min(0.8, 1.33) = 0.8
    // and passes if MaxShrink is below that; at 500 wide it gets 0.64 and is reported. A format
    // that does not shrink gets 0 and so always fails here.
    scale = format.Shrink ? std::min(double(box.width) / width, double(box.height) / height) : 0;
    if (scale >= kLeastScale && scale > format.MaxShrink) return "";
  } else {
    return "";
  }
  return "\"" + text + "\" needs " + std::to_string(width) + "x" + std::to_string(height) + " in " +
         std::to_string(box.width) + "x" + std::to_string(box.height) + " (scale " + std::to_string(scale) + ")";
}

// The misfits of the template's labels, laid out in the box, for the item.
std::string TemplateMisfits(TLayoutCells& cells, ISolvanItem* item) {
  // Goes down into nested cells and joins their reports, so an empty string means that every label
  // fits. Inner is only meaningful after Layout has been called on the outermost cells.
  // Placeholders are expanded first because the item's own text is what gets drawn.
  std::string out;
  for (const auto& cell : cells.Cells()) {
    if (cell->Kind == TLayoutCell::Content::Cells) out += TemplateMisfits(*cell->Cells, item);
    if (cell->Kind == TLayoutCell::Content::Label && cell->TextFormat)
      out += Misfit(*cell->TextFormat, ExpandPlaceholders(cell->Caption, item), cell->Inner);
  }
  return out;
}

// Gives the object behind a control's interface, or null when the interface is null, is of another
// kind or has outlived its control. The pointer carries no reference, so it is good only as long
// as the screen keeps the control.
TBaseControl* ControlOf(ISolvanControl* control) {
  auto* link = dynamic_cast<TControlLink*>(control);
  return link != nullptr && link->Alive() ? &link->Control() : nullptr;
}

TEST_F(WizardHostTest, EveryTextOfEveryPageFitsItsPlaceAt1080And720) {
  // Texts as long as a setup wizard's tend to be.
  const std::string script =
      "step start type=1 buttons=5 next=pick title=Set%20up%20the%20TV%20tuners%20and%20the%20guide"
      " help=This%20wizard%20finds%20the%20tuners%20of%20this%20computer,%20scans%20for%20channels%20and"
      "%20loads%20the%20programme%20guide.%20It%20takes%20a%20few%20minutes.\n"
      "step pick type=2 buttons=7 next=props title=Where%20do%20you%20watch%20TV? help=Pick%20one."
      " choice=Cable%20or%20satellite%20through%20a%20set-top%20box>props>0 choice=Aerial>props>1\n"
      "step props type=4 buttons=7 next=folders title=Recording%20settings help=Change%20a%20value%20with%20OK."
      " property=a>Recording%20quality>h pchoice=Highest%20quality>h pchoice=Standard>s"
      " property=b>Start%20recordings%20early>2 pchoice=2%20minutes%20before>2"
      " property=c>End%20recordings%20late>5 pchoice=5%20minutes%20after>5"
      " property=d>Keep%20recordings>u pchoice=Until%20space%20is%20needed>u"
      " property=e>Recording%20drive>r pchoice=Recorded%20TV%20(D:)>r\n"
      "step folders type=7 buttons=7 next=file title=Folders%20for%20your%20recordings"
      " help=Tick%20each%20folder%20that%20may%20hold%20recordings. property=f>Folders>/srv\n"
      "step file type=8 buttons=7 next=name title=Choose%20a%20channel%20list%20file"
      " help=Open%20a%20folder%20with%20OK%20and%20choose%20the%20file.\n"
      "step name type=9 buttons=7 next=signin title=Name%20this%20TV help=Type%20the%20name%20with%20the%20keys."
      " property=t>Name>Living%20room%20television\n"
      "step signin type=10 buttons=7 next=scan title=Sign%20in%20to%20the%20listings%20service"
      " help=The%20user%20id%20and%20password%20of%20your%20listings%20account."
      " property=u>User%20id>viewer.name@example.org property=p>Password>correct-horse-battery\n"
      "step scan type=5 buttons=7 next=end title=Scanning%20for%20channels help=This%20takes%20a%20while."
      " progress=Scanning%20for%20channels>40>Channel%2027%20of%2069:%203%20found\n"
      // A step the screen cannot show: the progress page stays as it was.
      "step end type=0\n";
  // Each page with the labels and the grids it shows (the folder rows, which
  // draw captions of their own, left out), besides the title, the help and
  // the toolbars.
  const struct {
    const char* page;
    std::vector<std::string> labels, grids;
  } pages[] = {
      {"plain", {}, {}},
      {"choices", {}, {"choices"}},
      {"properties", {"prop-label-0", "prop-label-1", "prop-label-2", "prop-label-3", "prop-label-4"}, {}},
      {"multiple-folder-page", {}, {}},
      {"single-file", {}, {}},
      {"free-text", {"keyboard-text"}, {"keyboard"}},
      {"user-password", {}, {"userpwd-fields", "userpwd-keyboard"}},
      {"progress", {"progress-title", "progress-subtitle"}, {}},
  };
  for (const auto& size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{1280, 720}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    ASSERT_TRUE(Start(script, kWizardId, size));
    int shown = 0;
    // The pages stand in the order of the script's steps, because each round ends with Next; a
    // step added to one must be added to the other at the same place.
    for (const auto& p : pages) {
      SCOPED_TRACE(p.page);
      ASSERT_EQ(Page(), p.page);
      // The screen fills the display: the title spans most of its panel, 86 % of the width.
      auto* title = ControlOf(Control<ISolvanControl>("title").get());
      ASSERT_TRUE(title);
      EXPECT_GT(title->ClientRect().width, size.first / 2);
      std::vector<std::string> labels = {"title", "step-help"}, grids = {"the-toolbar-back", "the-toolbar-next"};
      labels.insert(labels.end(), p.labels.begin(), p.labels.end());
      grids.insert(grids.end(), p.grids.begin(), p.grids.end());
      for (const std::string& name : labels) {
        auto* label = dynamic_cast<TLabelControl*>(ControlOf(Control<ISolvanControl>(name).get()));
        ASSERT_TRUE(label) << name;
        auto format = GetTextFormatResource(*label->ThemeStack(),
                                            solvan::controls::ItemText(label->Properties(), "text_format"), true);
        ASSERT_TRUE(format) << name;
        // Misfit accepts an empty text, so a label that shows nothing would pass unnoticed without
        // this check.
        EXPECT_FALSE(label->ShownText().empty()) << name;
        EXPECT_EQ(Misfit(*format, label->ShownText(), label->ClientRect()), "") << name;
        ++shown;
      }
      for (const std::string& name : grids) {
        auto* grid = dynamic_cast<TGridControl*>(ControlOf(Control<ISolvanControl>(name).get()));
        ASSERT_TRUE(grid) << name;
        const TGridMode* mode = grid->CurrentGridMode();
        // A grid draws its items either by a template of cells or as a plain caption in one
        // format; the template is preferred, and a grid with neither could not be measured.
        TLayoutCells* cells = mode != nullptr ? mode->UnselectedTemplate.get() : nullptr;
        TTextFormatResource* format = grid->Resources().UnselectedTextFormat.get();
        ASSERT_TRUE(cells || format) << name;
        // Keeps the division and the remainder below from using zero columns.
        const int columns = std::max(grid->Columns(), 1);
        for (int32_t i = 0; i < grid->Items().Count(); ++i) {
          // The row within the visible page: with 3 columns and TopRow 1, item 7 is in row 7/3-1 =
          // 1 and column 1. Items scrolled out of view are skipped, as they have no place to fit
          // into.
          const int row = i / columns - grid->TopRow();
          if (row < 0 || row >= grid->RowsPerPage()) continue;
          TGridItem* item = grid->Items().Get(i);
          const auto area = grid->ItemAreas(grid->GetCellRect(i % columns, row), cells != nullptr).Caption;
          if (cells != nullptr) {
            // The cells are laid out at the origin, as only their sizes matter for the fit. This
            // has to happen for each item before its template is measured.
            cells->Layout({0, 0, area.width, area.height});
            EXPECT_EQ(TemplateMisfits(*cells, item), "") << name << " " << i;
          } else {
            EXPECT_EQ(Misfit(*format, solvan::controls::ItemText(item, "caption"), area), "") << name << " " << i;
          }
          ++shown;
        }
      }
      // The page is a C string, so it is compared through std::string; comparing the pointers
      // would not compare the text.
      for (int i = 0; i < 5 && p.page == std::string("properties"); ++i) {
        auto* updown = dynamic_cast<TUpDownControl*>(
            ControlOf(Control<ISolvanControl>("prop-ud-" + std::to_string(i)).get()));
        ASSERT_TRUE(updown);
        auto format = GetTextFormatResource(*updown->ThemeStack(),
                                            solvan::controls::ItemText(updown->Properties(), "text_format"), true);
        ASSERT_TRUE(format);
        // Measured in the box between the arrows' space and the edge that the control reserves for
        // its value, not in the whole control.
        EXPECT_EQ(Misfit(*format, updown->FormatValue(), updown->TextBox()), "") << i;
        ++shown;
      }
      // The last page stays, since the step after it cannot be shown and there is nothing further
      // to press.
      if (p.page != std::string("progress")) Next();
    }
    // Counts the texts measured, so that empty grids or rows skipped by mistake cannot let the
    // test pass with little checked.
    EXPECT_GT(shown, 100);
  }
}

// ---- Settings ---------------------------------------------------------------

TEST_F(WizardHostTest, TheSettingListsTheInstalledWizardsAsChoices) {
  ASSERT_TRUE(Start("step start type=1\n"));
  // A separate instance made from the installed list, as its settings can be asked for without
  // loading it into the host.
  ComPtr<ISolvanPlugin> plugin =
      TInstalledPluginList("", PluginsFolder()).CreatePluginById(kHostId).As<ISolvanPlugin>();
  ASSERT_TRUE(plugin);
  ComPtr<TPluginProp> definition = TPluginProp::Create();
  VARIANT_BOOL more = VARIANT_FALSE;
  // The last argument tells whether there is a property at this index: index 1 is the wizard's id,
  // and index 2 below answers false, which ends the list.
  OleCheck(plugin->GetProperty(1, definition.get(), &more));
  EXPECT_TRUE(more);
  std::string name;
  OleCheck(definition->get_Name(&name));
  EXPECT_EQ(name, "wizard-plugin-id");
  VARIANT_BOOL flag = VARIANT_FALSE;
  OleCheck(definition->get_Flag(&flag));
  EXPECT_TRUE(flag);
  ComPtr<ISolvanItem> captions;
  OleCheck(definition->get_ChoiceCaptions(captions.put()));
  int32_t count = 0;
  OleCheck(captions->get_Count(&count));
  // The folder holds two plug-ins, the module and the fixture, and only the fixture is a wizard.
  // The captions are keyed by wizard id, so the chosen key is what "wizard-plugin-id" stores.
  ASSERT_EQ(count, 1);
  Variant caption;
  OleCheck(captions->get_Values(Variant(kWizardId), &caption));
  EXPECT_EQ(VariantToString(caption), "Early wizard fixture");
  OleCheck(plugin->GetProperty(2, TPluginProp::Create().get(), &more));
  EXPECT_FALSE(more);
}

}  // namespace
