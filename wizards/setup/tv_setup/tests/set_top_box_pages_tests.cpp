// The set-top box pages of the TV setup wizard on the analogue test card:
// the changer, code file and port pages, the options, the live test through
// the real changers (the infrared driver over a pseudo-terminal transceiver,
// a stand-in program) and the connection pages, up to the saved card.
#include <map>
#include <optional>

#include "drivers/ir/tests/pty_transceiver.h"
#include "foundation/loggers.h"
#include "platform/process/child_process.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/service/stv_tuner_manager.h"
#include "wizards/setup/tv_setup/tests/tv_setup_wizard_test.h"

namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;

// The longest wait for bytes at the transceiver and for the child tool to end. It is in
// milliseconds because the process wait takes a plain int of them, passed as count().
constexpr auto kPatience = std::chrono::milliseconds(30000);
// These three captions are both chosen by and compared with what the pages show, so they have to
// match the wizard's wording exactly.
const std::string kExternal = "Yes, it is connected to a set-top box";
const std::string kCoax = "It is connected using a coax cable";
const std::string kOtherInput = "It is connected to a different input";

// A learned remote whose signal for each command is "S" and its digit, or
// "SE" for CHANNELENTER: the transceiver receives "[PS<digit>]" per code.
std::string RemoteFile() {
  // Builds eleven lines, from "CHANNEL0 S0" to "CHANNEL9 S9" and then "CHANNELENTER SE". The digit
  // in the signal lets a test read the order of the codes straight from the received bytes.
  std::string text;
  for (char d = '0'; d <= '9'; ++d) text += std::string("CHANNEL") + d + " S" + d + "\n";
  return text + "CHANNELENTER SE\n";
}

// The saved card's tuner properties by name (the attributes left out).
std::map<std::string, std::string> SavedProperties(const std::vector<TSavedTuner>& tuners) {
  std::map<std::string, std::string> out;
  // With no saved card, or more than one, the result is empty, so the comparisons made by the
  // tests fail instead of looking at the wrong tuner.
  if (tuners.size() != 1) return out;
  // The first four entries of a saved tuner are its attributes; the "name=value" properties start
  // at index 4.
  for (size_t i = 4; i < tuners[0].size(); ++i) {
    // The split is at the first '=', so a value may contain further ones. An entry without any
    // would appear with its whole text as both name and value, because npos + 1 wraps to 0.
    const size_t equals = tuners[0][i].find('=');
    out[tuners[0][i].substr(0, equals)] = tuners[0][i].substr(equals + 1);
  }
  return out;
}

class SetTopBoxPagesTest : public TvSetupWizardTest {
 protected:
  // Every test starts with one analogue card and a codes folder that exists but has no files from
  // this fixture. Tests that pick a code file write it themselves before they reach its page.
  void SetUp() override {
    TvSetupWizardTest::SetUp();
    InstallAnalogueGraphs();
    UseCards({TunerCard()});
    fs::create_directories(CodesFolder());
  }

  // A new analogue card, on the page that asks how the box changes channel.
  void ToChangers() {
    // A failed ASSERT in these helpers leaves only the helper, not the test that called it, so
    // tests assert the page name again where the following steps depend on it.
    AddCard("v4l2-mpeg");
    ASSERT_EQ(Name(), "choose-tuning-type");
    ChooseNext(kExternal);
    ASSERT_EQ(Name(), "start-external-tuning");
  }
  // The configured card again, its stored tuning mode kept.
  void ToChangersOfSavedCard() {
    ToCardPage(kChange);
    ChooseNext("v4l2-mpeg ");
    // The graph page is answered only when it comes up, so the helper serves both routes to the
    // tuning type page.
    if (Name() == "choose-graph") ChooseNext("v4l2-mpeg");
    ASSERT_EQ(Name(), "choose-tuning-type");
    // Nothing is chosen here: the stored mode has to be selected already for Next to pass. A
    // configuration written for this helper therefore needs "tuning-mode" set to "external".
    ASSERT_EQ(Shown().SelectedCaptions(), Strings{kExternal});
    Run("next");
    ASSERT_EQ(Name(), "start-external-tuning");
  }
  // A new card with the transceiver on COM1 and the code file "box", on the
  // options page.
  void ToQuillon2Options() {
    // Needs a "box.tvr" in the codes folder and port 1 mapped beforehand. Otherwise there is no
    // "box" to choose, or the page for missing ports appears instead of "com-port".
    ToChangers();
    ChooseNext("Quillon2");
    ASSERT_EQ(Name(), "quillon2-tuning");
    ChooseNext("box");
    ASSERT_EQ(Name(), "com-port");
    ChooseNext("COM1");
    ASSERT_EQ(Name(), "external-tuner-props");
  }
  // Next on the options page with no pause between codes.
  void ToTestPage() {
    // The default delay is 100 ms, so it is set to None first. The other options stay as the page
    // has them, which for a new card means three digits and an enter code.
    Run("pick change-delay=None\nnext");
    ASSERT_EQ(Name(), "external-tuner-test");
  }
  // Two checks show that Next was refused: the page name is the same, and the host has gone
  // through no further step. The count also catches a second page of the same name, which the name
  // alone would miss.
  void ExpectTypedTextKeepsThePage(const std::string& text) {
    const std::string name = Name();
    const size_t shown = host_->Steps().size();
    Run("type " + text + "\nnext");
    EXPECT_EQ(host_->Steps().size(), shown) << text;
    EXPECT_EQ(host_->Current()->Name(), name) << text;
  }
  std::string FailedText(const std::string& message) const {
    return "There was a problem attempting to change channels. This could be due to incorrect settings. The error "
           "message was \"" +
           message + "\"." + kBreak + "Click \"Back\" to try again, change settings or skip the test.";
  }
  // Takes the configuration as it is at the moment of the call, so the tests call it only after
  // they have reached "device-config-done".
  std::map<std::string, std::string> Saved() const { return SavedProperties(SavedTuners(ConfigFile())); }
};

TEST_F(SetTopBoxPagesTest, ReturningToTheChangerPageShowsTheStoredChoices) {
  const Strings changers = {"USB-UIRT",
                            "ACTiSYS IR200L",
                            "Quillon2",
                            "PVR-150 IR Blaster",
                            "DirecTV receiver (serial)",
                            "Motorola DCT2000 (serial)",
                            "External executable",
                            "None of the above"};
  ToChangers();
  EXPECT_EQ(Shown().Title, "Changing channels on the set-top box");
  EXPECT_EQ(Shown().Type, WizardStepType::SingleChoice);
  EXPECT_EQ(Shown().Captions(), changers);
  // A choice carries two hidden values: the id is what gets saved as "channel-changer", and
  // next-step names the page that Next opens.
  EXPECT_EQ(Shown().Choice("Motorola DCT2000 (serial)").Value("id"), "motoroladct2000");
  EXPECT_EQ(Shown().Choice("Motorola DCT2000 (serial)").Value("next-step"), "com-port");
  // A new card gets no suggestion, so the user has to pick a changer before Next works.
  EXPECT_TRUE(Shown().SelectedCaptions().empty());
  ExpectNextNeedsAChoice();

  // The stored properties, the changer caption they must preselect, and the page behind it. An
  // empty selected_there means that the choices on that next page are not checked.
  struct Case {
    std::vector<std::pair<std::string, std::string>> stored;
    std::string changer, next_page, selected_there;
  };
  // In the second case two stored values matter on two pages: "dtv" selects the DirecTV changer
  // here, and "command-set" = "old" selects "Use old command set" on the page after it.
  for (const Case& c : {Case{{{"channel-changer", "quillon2"}}, "Quillon2", "quillon2-tuning", ""},
                        Case{{{"channel-changer", "dtv"}, {"command-set", "old"}},
                             "DirecTV receiver (serial)", "dtv-command-set", "Use old command set"}}) {
    SCOPED_TRACE(c.changer);
    auto stored = c.stored;
    // Added to both cases because ToChangersOfSavedCard expects the external tuning mode to be
    // preselected.
    stored.insert(stored.begin(), {"tuning-mode", "external"});
    WriteAnalogueConfig(stored);
    ToChangersOfSavedCard();
    EXPECT_EQ(Shown().SelectedCaptions(), Strings{c.changer});
    Run("next");
    ASSERT_EQ(Name(), c.next_page);
    if (!c.selected_there.empty()) {
      EXPECT_EQ(Shown().Captions(), (Strings{"Use new command set", "Use old command set"}));
      EXPECT_EQ(Shown().SelectedCaptions(), Strings{c.selected_there});
    }
  }
}

TEST_F(SetTopBoxPagesTest, ThePortPageOffersTheMappedPortsAndNamesTheDevice) {
  WriteCodeFile("box.tvr", RemoteFile());
  PtyTransceiver com3, com1;
  // Port 3 is mapped before port 1 and the page is expected to show COM3 first, so a list sorted
  // by rising number would fail.
  MapPort(3, com3.DevicePath());
  MapPort(1, com1.DevicePath());
  // How each changer reaches the port page, and its sentence there.
  struct Case {
    // The choice made on the page between the changer and the port page. It is empty for the
    // Motorola box, which goes straight to the ports.
    std::string changer, between, sentence;
  };
  for (const Case& c : {Case{"Quillon2", "box", " that the Quillon2 is connected to."},
                        Case{"ACTiSYS IR200L", "box", " that the ACTiSYS IR200L is connected to."},
                        Case{"DirecTV receiver (serial)", "Use new command set",
                             " that the DirecTV receiver is connected to."},
                        Case{"Motorola DCT2000 (serial)", "", " that the Motorola DCT2000 is connected to."}}) {
    SCOPED_TRACE(c.changer);
    ToChangers();
    ChooseNext(c.changer);
    if (!c.between.empty()) ChooseNext(c.between);
    ASSERT_EQ(Name(), "com-port");
    EXPECT_EQ(Shown().Title, "Serial port");
    EXPECT_EQ(Shown().Help, "Please specify the serial port (COM port)" + c.sentence);
    EXPECT_EQ(Shown().Captions(), (Strings{"COM3", "COM1"}));
    // The id is the bare port number, the form in which "serial-port" is stored, while the caption
    // adds "COM".
    EXPECT_EQ(Shown().Choice("COM3").Value("id"), "3");
    EXPECT_EQ(Shown().Choice("COM1").Value("id"), "1");
    EXPECT_EQ(Shown().Choice("COM1").Value("next-step"), "external-tuner-props");
    EXPECT_TRUE(Shown().SelectedCaptions().empty());
    ExpectNextNeedsAChoice();
  }
  // The stored port is preselected.
  WriteAnalogueConfig({{"tuning-mode", "external"}, {"channel-changer", "motoroladct2000"}, {"serial-port", "1"}});
  ToChangersOfSavedCard();
  Run("next");
  ASSERT_EQ(Name(), "com-port");
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{"COM1"});

  UnmapPorts();
  // The card saved above has to go, so that ToChangers adds a new one from the start.
  fs::remove(ConfigFile());
  ToChangers();
  ChooseNext("Motorola DCT2000 (serial)");
  ASSERT_EQ(Name(), "no-com-ports");
  EXPECT_EQ(Shown().Title, "No serial ports found");
  EXPECT_EQ(Shown().Help, "The wizard did not find any serial (COM) ports installed on this computer.");
  // Without a port this branch cannot go on, so Back is the only button and leads to another
  // changer.
  EXPECT_EQ(Shown().Buttons, WizardButton::Back);
}

TEST_F(SetTopBoxPagesTest, TheOptionsStartAtTheDefaultsOrTheStoredValues) {
  WriteCodeFile("remote.usbuirt", "<codes/>");
  // Pairs of caption and stored value, the value being plain milliseconds. The order counts in the
  // comparison, and the last step jumps from 500 to 600.
  const Choices delays = {{"None", "0"},     {"50 ms", "50"},   {"100 ms", "100"}, {"150 ms", "150"},
                          {"200 ms", "200"}, {"250 ms", "250"}, {"300 ms", "300"}, {"350 ms", "350"},
                          {"400 ms", "400"}, {"450 ms", "450"}, {"500 ms", "500"}, {"600 ms", "600"}};
  struct Case {
    const char* name;
    // Called inside the loop and not while the table is built, because all cases drive the same
    // wizard and each has to start when the one before is done.
    std::function<void()> reach;
    Strings properties;
    Strings values;
  };
  const std::vector<Case> cases = {
      {"fresh card", [this] { ToChangers(); ChooseNext("PVR-150 IR Blaster"); },
       {"channel-digits", "change-delay", "send-enter"}, {"3", "100", "yes"}},
      {"USB-UIRT", [this] { ToChangers(); ChooseNext("USB-UIRT"); ChooseNext("remote"); },
       {"channel-digits", "change-delay", "send-enter", "repeat-count"}, {"3", "100", "yes", "1"}},
      {"stored values",
       [this] {
         // "repeat-count" is stored on purpose although the PVR-150 has no such option: the page
         // must still show three properties and leave the 4 out.
         WriteAnalogueConfig({{"tuning-mode", "external"}, {"channel-changer", "pvr150"}, {"channel-digits", "2"},
                              {"change-delay", "600"}, {"send-enter", "no"}, {"repeat-count", "4"}});
         ToChangersOfSavedCard();
         Run("next");
       },
       {"channel-digits", "change-delay", "send-enter"}, {"2", "600", "no"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.reach();
    ASSERT_EQ(Name(), "external-tuner-props");
    EXPECT_EQ(Shown().Title, "Additional settings");
    EXPECT_EQ(Shown().Type, WizardStepType::Properties);
    EXPECT_EQ(Shown().PropertyNames(), c.properties);
    Strings values;
    for (const auto& p : Shown().Properties) values.push_back(p.Value);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(Shown().Property("channel-digits").Caption, "# of digits");
    EXPECT_EQ(Shown().Property("channel-digits").Choices,
              (Choices{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}));
    EXPECT_EQ(Shown().Property("change-delay").Caption, "Delay");
    EXPECT_EQ(Shown().Property("change-delay").Choices, delays);
    EXPECT_EQ(Shown().Property("send-enter").Choices, (Choices{{"Yes", "yes"}, {"No", "no"}}));
    // Only the USB-UIRT case has a fourth property. Its ten choices hold the values 1 to 10, so
    // the choice at index i stands for i + 1, with "Send once" in place of a repeat for the first.
    if (c.properties.size() == 4) {
      EXPECT_EQ(Shown().Property("repeat-count").Caption, "Repeat Count");
      const Choices& repeats = Shown().Property("repeat-count").Choices;
      ASSERT_EQ(repeats.size(), 10u);
      EXPECT_EQ(repeats[0], (std::pair<std::string, std::string>{"Send once", "1"}));
      EXPECT_EQ(repeats[1], (std::pair<std::string, std::string>{"Repeat twice", "2"}));
      EXPECT_EQ(repeats[9], (std::pair<std::string, std::string>{"Repeat 10 times", "10"}));
    }
  }
}

TEST_F(SetTopBoxPagesTest, TheTestSendsTheChannelThroughTheTransceiverAndFreesThePort) {
  InstallTransceiverDriver();
  WriteCodeFile("box.tvr", RemoteFile());
  // Present() gives a transceiver that answers the driver; one made without it stays silent and
  // the port cannot be opened.
  PtyTransceiver sim(PtyTransceiver::Present());
  MapPort(1, sim.DevicePath());
  ToQuillon2Options();
  ToTestPage();
  EXPECT_EQ(Shown().Title, "Test channel changes");
  EXPECT_EQ(Shown().Type, WizardStepType::FreeText);
  EXPECT_EQ(Shown().Property("").Caption, "Enter channel number to test");
  EXPECT_EQ(Shown().Property("").Value, "");
  // The spaces around the number are typed on purpose. The next page must name channel "12"
  // without them.
  Run("type  12 \nnext");
  ASSERT_EQ(Name(), "external-tuner-test-ok");
  EXPECT_EQ(Shown().Title, "Channel change sent");
  EXPECT_EQ(Shown().Help,
            "The channel change was sent successfully. Check that your set-top box now shows channel \"12\"." +
                std::string(kBreak) +
                "If the channel did not change correctly, you can click \"Back\" to try again or change settings. "
                "Otherwise, click \"Next\" to continue.");
  // Three digits are the default, so 12 is sent as 0, 1, 2 and the enter code follows. One "[I]"
  // comes before the codes of a channel change.
  const std::string sent = "[I][PS0][PS1][PS2][PSE]";
  EXPECT_EQ(sim.Received(sent.size(), kPatience), sent);
  EXPECT_TRUE(sim.PortIsFree());
  // Back for another try: what is no channel keeps the page, nothing skips it.
  Run("back");
  ASSERT_EQ(Name(), "external-tuner-test");
  for (const char* text : {"abc", "-1", "1x"}) ExpectTypedTextKeepsThePage(text);
  // The received bytes are unchanged, so the three refused texts sent nothing to the box.
  EXPECT_EQ(sim.Received(), sent);
  // A blank entry skips the test: the wizard goes on to the connection page and nothing more is
  // sent.
  Run("type   \nnext");
  EXPECT_EQ(Name(), "external-tuner-connection");
  EXPECT_EQ(sim.Received(), sent);
}

TEST_F(SetTopBoxPagesTest, AChangerThatFailsShowsItsOwnMessage) {
  InstallTransceiverDriver();
  WriteCodeFile("box.tvr", RemoteFile());
  WriteCodeFile("remote.usbuirt", "<codes/>");
  PtyTransceiver silent;  // answers nothing
  // The port is mapped, so the page offers COM1 and the wizard gets as far as the test. Only
  // opening the device fails.
  MapPort(1, silent.DevicePath());
  struct Case {
    const char* name;
    std::function<void()> reach;
    // Only the beginning of the message is fixed. The rest is taken from the page itself, so the
    // test does not depend on its wording.
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"silent transceiver", [this] { ToQuillon2Options(); }, "Failed to open device on COM1"},
      // No USB-UIRT driver exists on this system.
      {"USB-UIRT",
       [this] {
         ToChangers();
         ChooseNext("USB-UIRT");
         ChooseNext("remote");
       },
       "Failed to load USBUIRT DLL \"" + root_ + "tv/tuning/"},
      {"PVR-150", [this] { ToChangers(); ChooseNext("PVR-150 IR Blaster"); },
       "Failed to load PVR150 IR Blaster device driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.reach();
    ASSERT_EQ(Name(), "external-tuner-props");
    ToTestPage();
    Run("type 7\nnext");
    ASSERT_EQ(Name(), "external-tuner-test-failed");
    EXPECT_EQ(Shown().Title, "Failed to change channels");
    EXPECT_EQ(Shown().Buttons, WizardButton::Back);
    // The page holds the changer's message whole.
    const std::string& help = Shown().Help;
    const std::string lead = "The error message was \"";
    // The end is searched from the back because a message can contain quotes of its own, as the
    // USB-UIRT one does around its path.
    const size_t from = help.find(lead) + lead.size(), to = help.rfind("\"." + std::string(kBreak));
    ASSERT_LT(from, to) << help;
    const std::string message = help.substr(from, to - from);
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    // The page text is rebuilt around the extracted message, which checks every word before and
    // after it.
    EXPECT_EQ(help, FailedText(message));
    Run("back");
    EXPECT_EQ(Name(), "external-tuner-test");
  }
  // The failed open left the port to others.
  EXPECT_TRUE(silent.PortIsFree());
}

TEST_F(SetTopBoxPagesTest, TheProgramGetsItsParametersAsArgumentsWithoutAShell) {
  const std::string bin = root_ + "bin/";
  fs::create_directories(bin);
  // The script writes its arguments one per line to a temporary name and then renames it, so
  // "args.txt" never exists half written. Both names are relative, yet the file is expected in
  // "bin/", so the program has to run in its own folder.
  std::ofstream(bin + "tune.sh") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.part\nmv args.part args.txt\n";
  fs::permissions(bin + "tune.sh", fs::perms::owner_all);
  ToChangers();
  ChooseNext("External executable");
  ASSERT_EQ(Name(), "exe-tuning");
  EXPECT_EQ(Shown().Title, "External executable");
  EXPECT_EQ(Shown().Type, WizardStepType::File);
  // Unlike the channel to test, the program path cannot be left blank.
  for (const char* blank : {"", "   "}) ExpectTypedTextKeepsThePage(blank);
  Run("type  " + bin + "tune.sh \nnext");
  ASSERT_EQ(Name(), "exe-tuning-parameters");
  EXPECT_EQ(Shown().Type, WizardStepType::FreeText);
  EXPECT_EQ(Shown().Property("").Caption, "Command-line parameters for \"tune.sh\"");
  // One line for four cases: spaces at both ends, the {channel} placeholder, text that a shell
  // would execute, and a quoted part with a space in it.
  const std::string parameters = " --ch {channel} $(touch x) 'a b' ";
  Run("type " + parameters + "\nnext");
  ASSERT_EQ(Name(), "external-tuner-props");
  ToTestPage();
  Run("type 5\nnext");
  ASSERT_EQ(Name(), "external-tuner-test-ok");
  // Polls for the program's file for at most 3000 times 10 ms, which is 30 seconds, and stops as
  // soon as it is there.
  for (int i = 0; i < 3000 && !fs::exists(bin + "args.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Channel 5 fills the placeholder as "005" because of the three digits. The quotes are dropped
  // but keep "a b" together, while "$(touch x)" is merely split at its space into two arguments.
  EXPECT_EQ(FileBytes(bin + "args.txt"), "--ch\n005\n$(touch\nx)\na b\n");
  // A shell would have run the touch command and left a file "x" in this folder.
  EXPECT_FALSE(fs::exists(bin + "x"));
  // Saved as typed: the program path trimmed, its parameters not.
  Run("next");
  ChooseNext(kOtherInput);
  ASSERT_EQ(Name(), "device-props");
  Run("next");
  ASSERT_EQ(Name(), "device-config-done");
  const auto saved = Saved();
  EXPECT_EQ(saved.at("channel-changer"), "exe");
  EXPECT_EQ(saved.at("exe-changer-file"), bin + "tune.sh");
  EXPECT_EQ(saved.at("exe-changer-params"), parameters);
}

TEST_F(SetTopBoxPagesTest, CodeFilesAreListedInNameOrderWithTheStoredOneSelected) {
  // An empty folder leaves nothing to choose.
  ToChangers();
  ChooseNext("Quillon2");
  ASSERT_EQ(Name(), "quillon2-tuning");
  EXPECT_EQ(Shown().Title, "Configure the Quillon2");
  EXPECT_TRUE(Shown().Choices.empty());
  // An empty list still demands a choice, so Next cannot leave the page until a code file exists.
  ExpectNextNeedsAChoice();

  // The files are created out of order, so the sorted list below cannot come from the order of
  // creation.
  WriteCodeFile("c.tvr");
  WriteCodeFile("a.tvr");
  // The extension matches in capitals too, and the caption drops it. The full path is kept because
  // that is what "code-file" stores.
  const std::string b = WriteCodeFile("b.TVR");
  WriteCodeFile("d.usbuirt");
  fs::create_directories(CodesFolder() + "sub");
  // Neither this file in a subfolder nor the one with the other extension may appear in the list.
  WriteCodeFile("sub/e.tvr");
  WriteAnalogueConfig({{"tuning-mode", "external"}, {"channel-changer", "quillon2"}, {"code-file", b}});
  ToChangersOfSavedCard();
  Run("next");
  ASSERT_EQ(Name(), "quillon2-tuning");
  EXPECT_EQ(Shown().Captions(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{"b"});
  // The id is the full path of the file, ready to be saved as it is.
  EXPECT_EQ(Shown().Choice("a").Value("id"), CodesFolder() + "a.tvr");
  EXPECT_EQ(Shown().Choice("a").Value("next-step"), "");
  // The stored path in another case names another file.
  WriteAnalogueConfig({{"tuning-mode", "external"}, {"channel-changer", "ir200l"}, {"code-file", CodesFolder() + "A.tvr"}});
  // The stored "A.tvr" differs from the existing "a.tvr" only in case, so nothing may be selected.
  ToChangersOfSavedCard();
  Run("next");
  ASSERT_EQ(Name(), "ir200l-tuning");
  EXPECT_EQ(Shown().Title, "Configure the ACTiSYS IR200L");
  EXPECT_TRUE(Shown().SelectedCaptions().empty());
  Run("back\nchoose USB-UIRT\nnext");
  ASSERT_EQ(Name(), "usbuirt-tuning");
  EXPECT_EQ(Shown().Captions(), Strings{"d"});
}

TEST_F(SetTopBoxPagesTest, TheConnectionDecidesWhatTheCardIsSavedWith) {
  // A box on another input: no tuner type or country, the tuner unused.
  ToChangers();
  ChooseNext("None of the above");
  ASSERT_EQ(Name(), "none-tuning");
  EXPECT_EQ(Shown().Title, "No way to change channels");
  Run("next");
  ASSERT_EQ(Name(), "external-tuner-connection");
  EXPECT_EQ(Shown().Captions(), (Strings{kCoax, kOtherInput}));
  ExpectNextNeedsAChoice();
  ChooseNext(kOtherInput);
  ASSERT_EQ(Name(), "device-props");
  // With the box on another input only the two crossbar settings are asked for. On the antenna
  // input below, the tuner input and the country take their place.
  EXPECT_EQ(Shown().PropertyNames(), (Strings{"crossbar-0", "crossbar-1"}));
  Run("next");
  ASSERT_EQ(Name(), "device-config-done");
  auto saved = Saved();
  // The map is not const here, so a property that was not saved reads as an empty string and fails
  // its comparison.
  EXPECT_EQ(saved["channel-changer"], "none");
  EXPECT_EQ(saved["connection-type"], "alt");
  EXPECT_EQ(saved["tuner-input"], "none");
  EXPECT_EQ(saved["country-code"], "0");
  // Neither options nor a test on the way.
  EXPECT_EQ(saved.count("channel-digits"), 0u);
  // The names of the steps the host went through, used to show that the test page was never among
  // them.
  const Strings names = host_->Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "external-tuner-test"), 0);

  // On the antenna input: the channel the card tunes to for the box.
  fs::remove(ConfigFile());
  ToChangers();
  ChooseNext("None of the above");
  Run("next");
  ChooseNext(kCoax);
  ASSERT_EQ(Name(), "external-tuner-tuner-input");
  EXPECT_EQ(Shown().Title, "Set-top box output channel");
  EXPECT_EQ(Shown().Property("tuner-channel").Caption, "Enter set-top box output channel");
  // The output channel has to be a whole number and not negative. Empty text is refused as well,
  // while on the test page it means to skip.
  for (const char* text : {"", "-1", "x", "3.5"}) ExpectTypedTextKeepsThePage(text);
  Run("type 3 \nnext");
  ASSERT_EQ(Name(), "device-props");
  EXPECT_EQ(Shown().PropertyNames(), (Strings{"tuner-input", "country-code"}));
  Run("pick tuner-input=Antenna\npick country-code=Canada\nnext");
  ASSERT_EQ(Name(), "device-config-done");
  saved = Saved();
  EXPECT_EQ(saved["stb-channel"], "3");
  EXPECT_EQ(saved["connection-type"], "tuner");
  EXPECT_EQ(saved["tuner-input"], "antenna");
}

TEST_F(SetTopBoxPagesTest, TheQuillon2BranchSavesWhatTheTunerServiceReadsAndItChangesChannel) {
  InstallTransceiverDriver();
  const std::string codes = WriteCodeFile("box.tvr", RemoteFile());
  PtyTransceiver sim(PtyTransceiver::Present());
  MapPort(1, sim.DevicePath());
  ToQuillon2Options();
  // All three options differ from their defaults, so the saved card and the codes sent both show
  // whether the choices were used.
  Run("pick channel-digits=2\npick send-enter=No\npick change-delay=None\nnext");
  ASSERT_EQ(Name(), "external-tuner-test");
  Run("type 12\nnext");
  ASSERT_EQ(Name(), "external-tuner-test-ok");
  Run("next");
  ChooseNext(kCoax);
  Run("type 3\nnext");
  Run("pick tuner-input=Cable\npick country-code=Canada\nnext");
  ASSERT_EQ(Name(), "device-config-done");
  const auto saved = Saved();
  // The whole map is compared, so a property too many fails as well as a missing or wrong one.
  // "Canada" is saved as country code 1.
  EXPECT_EQ(saved, (std::map<std::string, std::string>{{"tuning-mode", "external"},
                                                       {"channel-changer", "quillon2"},
                                                       {"code-file", codes},
                                                       {"serial-port", "1"},
                                                       {"channel-digits", "2"},
                                                       {"change-delay", "0"},
                                                       {"send-enter", "no"},
                                                       {"connection-type", "tuner"},
                                                       {"stb-channel", "3"},
                                                       {"tuner-input", "cable"},
                                                       {"country-code", "1"},
                                                       {"crossbar-0", "0"},
                                                       {"crossbar-1", "3"}}));
  // Two digits and no enter code: channel 12 is now just 1 and 2. This text is the start of the
  // longer ones below, since the transceiver keeps all it has received.
  const std::string tested = "[I][PS1][PS2]";
  ASSERT_EQ(sim.Received(tested.size(), kPatience), tested);
  ASSERT_TRUE(sim.PortIsFree());

  // The tuner library's changer, made in a program of its own from the saved
  // properties alone, drives the same transceiver.
  solvan::process::TChildOptions options;
  options.argv = {STVTOOL, "changer"};
  // Each saved property becomes a "--prop name=value" pair, so the tool gets nothing from the
  // wizard beyond these values.
  for (const auto& [name, value] : saved) {
    options.argv.push_back("--prop");
    options.argv.push_back(name + "=" + value);
  }
  options.argv.insert(options.argv.end(), {"--channel", "7"});
  options.idle_priority = false;
  // The output is piped so that it can be shown if the exit code is not 0.
  options.output = solvan::process::TChildOutput::Pipe;
  solvan::process::TChildProcess tool(options);
  ASSERT_TRUE(tool.Wait(static_cast<int>(kPatience.count())));
  EXPECT_EQ(tool.ExitCode(), 0) << tool.ReadAllOutput();
  // Channel 7 is filled up to the two saved digits and sent as 0 and 7.
  const std::string all = tested + "[I][PS0][PS7]";
  EXPECT_EQ(sim.Received(all.size(), kPatience), all);
  // The port has to be free again here, because the tuner below opens the same one.
  ASSERT_TRUE(sim.PortIsFree());

  // A tuner of the tuner service, made from the saved file without a
  // manager, changes the box's channel through the same transceiver. It
  // finds the installation's folders as a program does, once per process.
  solvan::tv::testing::InstallChannelPlans(root_);
  solvan::tv::testing::TScopedTestV4L2 cards({TunerCard()});
  solvan::tv::devices::TSTVTunerConfig config;
  ASSERT_EQ(config.ConfiguredCount(), 1);
  // Declared before the settings because their logger holds a pointer to this list; it is then
  // destroyed after them.
  TStringList tuner_log;
  solvan::tv::service::TSTVTunerManagerSettings settings;
  settings.Logger = ComPtr<ILogger>(new TStringsLogger(&tuner_log));
  settings.TimeShiftFolder = data_ + "timeshift/";
  settings.RecordingFolder = data_ + "recordings/";
  settings.BufferBlocks = 6;
  fs::create_directories(settings.TimeShiftFolder);
  {
    // The inner block ends the tuner's life before the last check, which expects the port to be
    // released.
    solvan::tv::service::TSTVTuner tuner(nullptr, config.Configured(0), settings, false);
    ASSERT_TRUE(tuner.ChannelChanger());
    // The card itself sits on the box's output channel.
    EXPECT_EQ(cards->Card(0).Frequencies.empty(), false);
    tuner.SetChannel(CreateAnalogChannel(9).get());
    // Channel 9 goes to the box as 0 and 9, again with the two digits read from the saved file.
    const std::string changed = all + "[I][PS0][PS9]";
    EXPECT_EQ(sim.Received(changed.size(), kPatience), changed);
    // The tuner reports the channel asked of the box, 9, and not the output channel 3 that the
    // card itself is tuned to.
    EXPECT_EQ(tuner.GetChannel().As<ISTVAnalogChannel>()->GetChannel(), 9);
  }
  EXPECT_TRUE(sim.PortIsFree());
}

}  // namespace
