// The real program on a virtual X server: the home menu launches the wizard
// host module on the scripted fixture wizard, whose steps are one of every
// type; arrows, Return and Escape alone, with the on-screen keyboards for
// the texts, walk it to Finish, and the home menu is back. The fixture
// journals what the module wrote back into each step. CTest runs it at
// 1920x1080 and at 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_display.h"
#include "wizards/host/framework/tests/fixtures/scripted_wizard.h"

namespace {

namespace fs = std::filesystem;

using solvan::testing::ReadTextFile;

const char* const kHostId = "{2F2568D6-FD2C-4647-A116-35268BD53C82}";
const std::string kWizardId = solvan::com::GuidToString(CLSID_EarlyWizardFixture);

class WizardHostDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  WizardHostDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "wizard-host-display") {}

  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    LinkPlugin(WIZARD_HOST_FOLDER, "WizardHostModule",
               {"WizardHostModule.so", "WizardHostModule.plugin", "WizardHostModule.tlb"});
    // The wizard reads its script beside its own file: a copy, not a link.
    const std::string wizard = base_ + "plugins/wizard/";
    fs::create_directories(wizard);
    fs::copy_file(std::string(WIZARD_FIXTURE_SOURCES) + "/EarlyWizardFixture.plugin", wizard + "EarlyWizardFixture.plugin");
    fs::copy_file(EARLY_WIZARD_FIXTURE, wizard + "EarlyWizardFixture.so");
    std::ofstream(wizard + kWizardScriptFile) << "journal " << Journal() << "\n" << kScript;
    // The home menu's only entry runs the module on the fixture wizard.
    AddRootMenuItems(std::string("<menu-item id=\"17901\" caption=\"Setup\" image=\"group-extras\" plugin-id=\"") +
                     kHostId + "\"><plugin-properties><plugin-property name=\"wizard-plugin-id\">" + kWizardId +
                     "</plugin-property></plugin-properties></menu-item>");
    // The documents folder is one of the test's own, with one file: the folder
    // chooser's first row and the file browser's last root.
    fs::create_directories(base_ + "config");
    std::ofstream(base_ + "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << Documents() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", (base_ + "config").c_str(), 1);
    fs::create_directories(Documents());
    std::ofstream(Documents() + "/clip.mpg") << "x";
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ProgramDisplayTest::TearDown();
  }

  // One step of every type; "answers=1" journals what the module wrote back.
  static constexpr const char* kScript =
      "step start title=Welcome help=This%20wizard%20sets%20up%20the%20system type=1 buttons=4 next=pick\n"
      "step pick title=Choose%20one type=2 buttons=4 answers=1 choice=First>multi>0 choice=Second>multi>0\n"
      "step multi title=Choose%20any type=3 buttons=6 answers=1 next=props choice=Red>x>0 choice=Green>x>0\n"
      "step props title=Settings type=4 buttons=6 answers=1 next=scan property=size>Picture%20size>m"
      " pchoice=Small>s pchoice=Medium>m pchoice=Large>l\n"
      "step scan title=Scanning type=5 next=folder progress=Scanning>50>Channel%201\n"
      "step folder title=One%20folder type=6 buttons=6 answers=1 next=folders property=f>Folder>/srv\n"
      "step folders title=Folders type=7 buttons=6 answers=1 next=file property=f>Folders>\"/a%20b\"\n"
      "step file title=A%20file type=8 buttons=6 answers=1 next=name\n"
      "step name title=Your%20name type=9 buttons=6 answers=1 next=signin property=t>Name>\n"
      "step signin title=Sign%20in type=10 buttons=6 answers=1 next=done property=u>User%20id>"
      " property=p>Password>\n"
      "step done title=Done help=All%20set type=1 buttons=8\n";

  std::string Journal() const { return base_ + "wizard.journal"; }
  std::string Documents() const { return base_ + "documents"; }
  std::string Diagnosis() const override { return ReadTextFile(Journal()) + ProgramDisplayTest::Diagnosis(); }
  ::testing::AssertionResult Journaled(const std::string& line, size_t count = 1) {
    if (!Holds(Journal(), line + "\n", count))
      return ::testing::AssertionFailure() << "no \"" << line << "\" #" << count << "\n" << Diagnosis();
    return ::testing::AssertionSuccess();
  }
  std::vector<std::string> Answers() const {
    std::vector<std::string> out;
    for (const std::string& line : solvan::testing::ReadJournal(Journal()))
      if (line.rfind("wizard Answers ", 0) == 0) out.push_back(line);
    return out;
  }
  // The `count`th time the step is prepared, once the screen has shown it.
  ::testing::AssertionResult AtStep(const std::string& name, size_t count = 1) {
    return Shown("wizard PrepareStep " + name, count);
  }
  // A step shown after the journal's `count`th such line.
  ::testing::AssertionResult Shown(const std::string& line, size_t count = 1) {
    ::testing::AssertionResult journaled = Journaled(line, count);
    if (!journaled) return journaled;
    // Each step shown asks the screen to refocus.
    if (!Holds(DebugLog(), "DELIVER : screen.refocus : TO screen.WizardHost", ++shown_))
      return ::testing::AssertionFailure() << "nothing shown after " << line << "\n" << Diagnosis();
    Settle();
    return ::testing::AssertionSuccess();
  }
  // DOWN until the focus leaves the content for the toolbar's Next.
  void ToToolbar() {
    for (int i = 0; i < 40 && Focused() != "the-toolbar-next"; ++i) Press({XK_Down});
    EXPECT_EQ(FocusOn("the-toolbar-next"), "the-toolbar-next");
  }
  // UP from the toolbar until the focus is in the content named with
  // `part`: a folder list fills on a thread of its own, and UP finds nothing
  // to focus while it is empty (at most 10 s).
  void UpInto(const std::string& part) {
    for (int i = 0; i < 40; ++i) {
      Press({XK_Up});
      if (Focused().find(part) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  void Press(std::initializer_list<KeySym> keys) { PressHandled(keys); }
  // The control that took the focus last, by its "enter" event.
  std::string Focused() {
    const std::string log = ReadTextFile(DebugLog());
    size_t at = log.rfind(".enter : FROM ");
    if (at == std::string::npos) return "";
    at += 14;
    return log.substr(at, log.find(' ', at) - at);
  }
  // The focus once it is on `name`, or where it stands after `seconds`: the
  // module moves the focus by messages of its own, which a busy machine may
  // deliver after the key's log has gone quiet.
  std::string FocusOn(const std::string& name, int seconds = 10) {
    std::string now = Focused();
    for (int i = 0; now != name && i < seconds * 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = Focused();
    }
    return now;
  }

  size_t shown_ = 0;
};

TEST_F(WizardHostDisplayTest, KeysAloneWalkAWizardOfEveryStepTypeToFinishAndBackToTheMenu) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  Press({XK_Return});
  ASSERT_TRUE(Showing("WizardHost", 1));
  ASSERT_TRUE(AtStep("start"));
  // A plain step: the focus starts on the left toolbar (Cancel); DOWN reaches Next.
  ASSERT_EQ(FocusOn("the-toolbar-back"), "the-toolbar-back");
  Press({XK_Down});
  EXPECT_EQ(FocusOn("the-toolbar-next"), "the-toolbar-next");
  Press({XK_Return});
  ASSERT_TRUE(AtStep("pick"));
  // UP from the toolbar returns to the content; OK on a single choice moves on at once.
  Press({XK_Up, XK_Down});
  EXPECT_EQ(FocusOn("choices"), "choices");
  Press({XK_Return});
  ASSERT_TRUE(AtStep("multi"));
  // Back (Escape) returns to the previous step.
  Press({XK_Escape});
  ASSERT_TRUE(Shown("wizard OnStepButton multi 2"));
  Press({XK_Up, XK_Down, XK_Return});
  ASSERT_TRUE(AtStep("multi", 2));
  // OK only ticks on a multiple choice; DOWN past the last one reaches Next.
  Press({XK_Return, XK_Down, XK_Return, XK_Down});
  EXPECT_EQ(FocusOn("the-toolbar-next"), "the-toolbar-next");
  Press({XK_Return});
  ASSERT_TRUE(AtStep("props"));
  // OK presses the up-down's up arrow: Medium becomes Large.
  Press({XK_Up});
  EXPECT_EQ(FocusOn("prop-ud-0"), "prop-ud-0");
  Press({XK_Return, XK_Down, XK_Return});
  // The progress step runs by itself.
  ASSERT_TRUE(AtStep("folder"));
  // The first row of the chooser is the documents folder: LEFT reaches its box, OK ticks it.
  for (const char* step : {"folders", "file"}) {
    UpInto("folder");
    EXPECT_NE(Focused().find("folder"), std::string::npos) << Focused();
    Press({XK_Left, XK_Return});
    ToToolbar();
    Press({XK_Return});
    ASSERT_TRUE(AtStep(step));
  }
  // The browser's last root is the documents folder: DOWN past it reaches the
  // toolbar, UP returns to it, OK opens it, and OK on its file moves on.
  UpInto("single-file");
  EXPECT_EQ(FocusOn("single-file"), "single-file");
  ToToolbar();
  Press({XK_Up, XK_Return, XK_Down, XK_Return});
  ASSERT_TRUE(AtStep("name"));
  // The full keyboard, its focus on its first key: two rows down is "q", then "w".
  Press({XK_Up});
  EXPECT_EQ(FocusOn("keyboard"), "keyboard");
  Press({XK_Down, XK_Down, XK_Return, XK_Right, XK_Return});
  ToToolbar();
  Press({XK_Return});
  ASSERT_TRUE(AtStep("signin"));
  // Without both texts Next is hidden and the rows have the focus; OK on a row
  // types into it with the keyboard below, UP past its top returns to the rows.
  EXPECT_EQ(FocusOn("userpwd-fields"), "userpwd-fields");
  Press({XK_Return});
  EXPECT_EQ(FocusOn("userpwd-keyboard"), "userpwd-keyboard");
  Press({XK_Down, XK_Down, XK_Return, XK_Right, XK_Return, XK_Up, XK_Up, XK_Up});
  EXPECT_EQ(FocusOn("userpwd-fields"), "userpwd-fields");
  Press({XK_Down, XK_Return});
  EXPECT_EQ(FocusOn("userpwd-keyboard"), "userpwd-keyboard");
  // From "del": "1", "w" below it, then "2" beside the "1".
  Press({XK_Down, XK_Return, XK_Down, XK_Return, XK_Up, XK_Right, XK_Return});
  ToToolbar();
  Press({XK_Return});
  ASSERT_TRUE(AtStep("done"));
  // Finish ends the wizard and the module: the home menu is back.
  EXPECT_EQ(FocusOn("the-toolbar-next"), "the-toolbar-next");
  Press({XK_Return});
  EXPECT_TRUE(Journaled("wizard OnStepButton done 8"));
  EXPECT_TRUE(Holds(DebugLog(), "screen.showing : FROM screen.OrvelMainGroup ", 2)) << Diagnosis();

  EXPECT_EQ(Answers(), (std::vector<std::string>{
                           "wizard Answers pick  01",
                           "wizard Answers multi  00",  // Back, on the first visit
                           "wizard Answers pick  01",
                           "wizard Answers multi  11",
                           "wizard Answers props l ",
                           "wizard Answers folder " + Documents() + " ",
                           "wizard Answers folders \"/a b\"," + Documents() + " ",
                           "wizard Answers file " + Documents() + "/clip.mpg ",
                           "wizard Answers name qw ",
                           "wizard Answers signin qw|1w2 ",
                       }));
  // The password typed is in no log.
  for (const std::string& log : {DebugLog(), run_.UiLog()})
    EXPECT_EQ(ReadTextFile(log).find("1w2"), std::string::npos) << log;
  EXPECT_FALSE(Ended()) << "the home menu never closes\n" << Diagnosis();
}

}  // namespace
